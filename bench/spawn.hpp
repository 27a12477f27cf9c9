#pragma once
// One program run as a whole process, the way the benchmarks time them: spawned with its
// standard output and error on /dev/null, reaped with its resource usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velk::bench {

struct Finished {
  int status;         // the exit status, or 128 + the signal that ended it
  double ms;          // from spawn to reaped
  long max_rss_kb;    // the child's peak resident memory
  double cpu_ms;      // the child's user + system time: less disturbed by a busy machine
  long minor_faults;  // the child's page faults served without I/O
};

struct SpawnOptions {
  const char* standard_input = nullptr;  // a file the program reads; none: the bench's own
  bool new_session = false;              // no controlling terminal, so nothing can be asked
};

// `argv[0]` is looked up in PATH; a program that cannot be started ends the benchmark.
inline Finished spawn_and_wait(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               const SpawnOptions& options = {}) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.standard_input != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 0, options.standard_input, O_RDONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, a[0], &actions, &attributes, a.data(), e.data()) != 0) {
    std::perror(a[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  const auto cpu = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ms, usage.ru_maxrss,
          cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_minflt};
}

}  // namespace velk::bench
