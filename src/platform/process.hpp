// Processes: the own command line, and starting the application anew in the background.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The process's command line, the program name first.
std::vector<std::string> command_line();

// What a background relaunch starts for this executable: on macOS the enclosing ".app" bundle
// (opened with "/usr/bin/open -g -j -n"), here the executable itself. nullopt when there is
// nothing to start; the caller then restarts through the shell.
std::optional<std::string> relaunch_target(const std::filesystem::path& executable);

// Starts the target with the arguments and does not wait for it; the new process does not
// belong to this one's session. false when it could not be started.
bool start_in_background(const std::string& target, const std::vector<std::string>& args);

// How the log names the relaunch, after the target.
#if defined(__APPLE__)
inline constexpr const char* kRelaunchHow = "cez open -g";
#else
inline constexpr const char* kRelaunchHow = "ako samostatný proces";
#endif

}  // namespace platform
