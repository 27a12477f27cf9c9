#pragma once
// Helpers for tests that run programs as a user would: temporary directories, running
// a program to completion with its output captured, background processes stopped by
// pid, and the locations of built binaries and of the source tree.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
/// Its path is short so that Unix socket paths below it stay within the 108-byte limit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Changes to the inherited environment: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// Changes this process's own environment as `changes` says, and puts back what was
/// there when it goes out of scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvChanges& changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  EnvChanges saved_;
};

/// The environment of a run against the stand-ins that touches nothing of the machine's
/// own set-up: HOME and VELK_SOCKET_DIR as given, VELK_PROC_SOCKET and VELK_LOG removed.
/// A test adds or replaces entries as it needs.
EnvChanges standin_env(const std::filesystem::path& home, const std::filesystem::path& socket_dir);

struct RunOptions {
  EnvChanges env;
  std::string stdin_data;  ///< written to the child's standard input, which is then closed
  std::optional<std::filesystem::path> cwd;
  /// After this long the child is killed with SIGKILL and `timed_out` is set.
  std::chrono::milliseconds timeout{60'000};
};

struct RunResult {
  int status = -1;  ///< the exit status, or 128 + the signal number when killed
  bool signaled = false;
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// Runs `argv` (argv[0] is the program path, searched in PATH when it has no '/') to
/// completion and captures its standard output and standard error.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

/// A program running in the background; standard output and error go to the files
/// given at start (or /dev/null). Stopped (SIGTERM, then SIGKILL) on destruction.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  /// Starts `argv`; throws std::runtime_error when it cannot be started.
  BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                    const std::optional<std::filesystem::path>& stdout_file = std::nullopt,
                    const std::optional<std::filesystem::path>& stderr_file = std::nullopt);
  ~BackgroundProcess();
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  /// Sends SIGTERM, waits up to `grace`, then SIGKILL; returns the status as RunResult does.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds{3000});
  /// Waits for the process to end by itself, up to `timeout`; nullopt if it is still running.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

/// Runs `body` in a forked child and gives what it returned: for tests that change what
/// only a process of their own may (its user, its mounts).
std::string run_in_child(const std::function<std::string()>& body);

/// Runs `body` in a forked child that first becomes `uid` (as its group too) and gives
/// what `body` returned, or "could not drop privileges". For tests that need a second
/// user; needs root.
std::string run_as_user(unsigned uid, const std::function<std::string()>& body);

/// Polls until `path` exists, up to `timeout`; false if it never appeared.
bool wait_for_path(const std::filesystem::path& path,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000});

/// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// This process's threads, and how many of them are named `name` (as /proc shows it).
struct Threads {
  std::size_t all = 0;
  std::size_t named = 0;
};
Threads threads_now(std::string_view name = {});

/// threads_now until `done` holds, for at most 2 s: a joined thread leaves the process's
/// task list only a moment after its join returns.
Threads threads_once(const std::function<bool(const Threads&)>& done, std::string_view name = {});

/// The build directory (VELK_BUILD_DIR, which the test registration sets).
std::filesystem::path build_dir();
/// The source tree (VELK_SOURCE_DIR).
std::filesystem::path source_dir();
/// A built binary by its path inside the build directory, e.g. "velk_roomdeck/velk_roomdeck".
std::filesystem::path built_binary(const std::filesystem::path& relative);
/// The tool's executable.
std::filesystem::path roomdeck_binary();

}  // namespace velk::testing
