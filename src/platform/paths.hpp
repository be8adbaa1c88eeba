// Places the OS gives the application.
#pragma once

#include <filesystem>

namespace platform {

// The per-user folder where applications keep their data, without the application identifier
// ($XDG_DATA_HOME or ~/.local/share here, ~/Library/Application Support on macOS);
// "." when the home folder cannot be determined.
std::filesystem::path app_data_base();

// The running executable's path.
std::filesystem::path executable_path();

}  // namespace platform
