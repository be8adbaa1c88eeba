// The shell's own error texts, shared by every backend and by the recording shell of the tests.
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace platform {

std::string command_not_found_error(std::string_view command) {
  return "Neznámy príkaz: " + std::string(command);
}

}  // namespace platform
