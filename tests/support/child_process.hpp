// This test binary started again as a child process, with one test selected: for behaviour that
// spans processes (restarts, a second start of the application, per-process settings).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Starts the child with `test` selected; the given environment entries come before (and so win
// over) this process's own. Answers its pid, or -1.
inline pid_t start_child(const std::string& test, const std::vector<std::string>& env,
                         const std::vector<std::string>& extra_args = {}) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + test};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

// Waits for the child; its exit code, or -1 when it did not exit by itself.
inline int wait_child(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run_child(const std::string& test, const std::vector<std::string>& env,
                     const std::vector<std::string>& extra_args = {}) {
  return wait_child(start_child(test, env, extra_args));
}

}  // namespace testing_support
