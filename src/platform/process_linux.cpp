/*
 * Reads this process's own arguments from /proc, checks that a relaunch path names a regular file,
 * and starts a detached process through posix_spawn in a session of its own.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/process.hpp"

extern char** environ;

namespace platform {

// /proc/self/cmdline ends each argument with a NUL, so "a\0b\0" splits into {"a","b"}; an
// unreadable file gives an empty list.
std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A final argument without a trailing NUL is still kept.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> relaunch_target(const std::filesystem::path& executable) {
  struct stat st {};
  // stat follows symlinks; an empty path, a failing stat or a directory gives nullopt.
  if (executable.empty() || ::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return executable.string();
}

bool start_in_background(const std::string& target, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = target;
  argv.push_back(program.data());
  // argv needs mutable char*, so these copies must live until posix_spawn returns.
  std::vector<std::string> kopia = args;
  for (auto& a : kopia) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // A session of its own: the new process outlives this one and its terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // Target is an exact path with no PATH search; the child's pid is neither returned nor waited
  // for.
  const int rc = posix_spawn(&pid, target.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

}  // namespace platform
