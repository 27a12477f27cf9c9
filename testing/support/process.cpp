/*
 * Gives tests their child processes and what surrounds them: temporary directories, environment
 * changes, files and thread counts. Both run_process and BackgroundProcess prepare an ExecImage
 * and hand it to spawn; the first serves the child's pipes until its output ends, the second keeps
 * the pid until wait or stop reaps it. A forked child that runs a function instead of a program
 * sends its text back through a pipe.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace velk::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Everything the child needs is prepared before fork, so that the child only calls
// async-signal-safe functions (the test binaries are multi-threaded).
struct ExecImage {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv_ptrs;
  std::vector<char*> env_ptrs;

  // args and env own the text that argv_ptrs and env_ptrs point into, so the pointers are taken
  // only once both vectors are full: growing them could move the strings. A copy of the image
  // would still point into the original.
  ExecImage(const std::vector<std::string>& argv, const EnvChanges& changes) : args(argv) {
    if (args.empty()) throw std::invalid_argument("run_process: empty argv");
    path = resolve(args[0]);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv{*e};
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      merged.emplace(std::string{kv.substr(0, eq)}, std::string{kv.substr(eq + 1)});
    }
    // Changes win over the inherited environment. With HOME=/root inherited, a change to /tmp/h
    // gives the child HOME=/tmp/h, and a nullopt gives it no HOME at all.
    for (const auto& [name, value] : changes) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    for (const auto& [name, value] : merged) env.push_back(name + "=" + value);
    for (auto& a : args) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (auto& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
  }

  // Searches PATH before the fork, as execve does not search. A name with a slash is used as it
  // stands, and an empty PATH entry means the current directory. A name not found is returned
  // unchanged and left to execve, whose failure shows as status 127.
  static std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path_var = std::getenv("PATH");
    std::string_view dirs = path_var != nullptr ? path_var : "/usr/bin:/bin";
    while (!dirs.empty()) {
      auto colon = dirs.find(':');
      auto dir = dirs.substr(0, colon);
      auto candidate = std::string{dir.empty() ? "." : dir} + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
    return program;
  }
};

// Folds both endings into one number as a shell does: exit(3) gives 3, death by SIGKILL (9) gives
// 137.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  // The -1 makes a second close harmless and tells the loop in run_process that this end is done.
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// The child can report a failed start only through its exit status: 126 when redirecting or
// changing directory fails, 127 when the exec does. The parent's descriptors stay open and are the
// caller's to close.
pid_t spawn(const ExecImage& image, int in_fd, int out_fd, int err_fd, const char* cwd) {
  pid_t pid = ::fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // A session of its own, without a controlling terminal, as under cron or CI: only a
    // test that makes a terminal gives the program one, whoever runs the tests.
    ::setsid();
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    // Only 0, 1 and 2 reach the program, whatever the test process (or ctest) left open.
    ::close_range(3, ~0U, 0);
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
    ::execve(image.path.c_str(), image.argv_ptrs.data(), image.env_ptrs.data());
    ::_exit(127);
  }
  return pid;
}

int open_or_throw(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno(std::string{"open "} + path);
  return fd;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string{base != nullptr && *base != '\0' ? base : "/tmp"} + "/velk.XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
void apply(const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}
}  // namespace

// Old values are copied before any change, since setenv may invalidate what getenv returned. A
// name that was unset is saved as nullopt, which apply turns back into an unset one.
ScopedEnv::ScopedEnv(const EnvChanges& changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  apply(changes);
}

ScopedEnv::~ScopedEnv() {
  apply(saved_);
}

EnvChanges standin_env(const std::filesystem::path& home, const std::filesystem::path& socket_dir) {
  return {{"HOME", home.string()},
          {"VELK_SOCKET_DIR", socket_dir.string()},
          {"VELK_PROC_SOCKET", std::nullopt},
          {"VELK_PROFILE", std::nullopt},
          {"VELK_LOG", std::nullopt}};
}

// The switch happens in a child, as the test process could not take it back. The group goes first:
// once setuid has given up root, setgid would be refused.
std::string run_as_user(unsigned uid, const std::function<std::string()>& body) {
  return run_in_child([&] {
    return ::setgid(uid) == 0 && ::setuid(uid) == 0 ? body() : "could not drop privileges";
  });
}

// Forks without an exec, so the body runs with the calling thread alone, and a lock held by
// another thread at the fork stays locked. The text is sent after the body returns; if the body
// crashes, the result is empty.
std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // What gtest has buffered must not be written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    for (std::string_view rest = text; !rest.empty();) {
      const auto n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting: a child with more text than the pipe holds would otherwise
  // block in write while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  // A child that ends before it read all of its input must not end the test with SIGPIPE:
  // the write then fails with EPIPE, which ends the input. Children get the default back.
  static const bool kPipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)kPipeIgnored;
  ExecImage image{argv, options.env};
  Pipe in, out, err;
  std::string cwd = options.cwd ? options.cwd->string() : std::string{};
  pid_t pid = spawn(image, in.fds[0], out.fds[1], err.fds[1], options.cwd ? cwd.c_str() : nullptr);
  // The parent must drop its copies of the child's ends: with a write end still open here, the
  // reads below would never see the end of the output.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  if (options.stdin_data.empty()) in.close_end(1);
  // POLLOUT promises only some room. A blocking write of a larger input could stall here while the
  // child itself waits for its output to be read.
  if (in.fds[1] >= 0) ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  const auto deadline = Clock::now() + options.timeout;
  char buffer[65536];
  // Runs until both outputs end, not until the child exits: a grandchild that holds one open keeps
  // the loop going up to the timeout.
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out.fds[0] >= 0) fds[n++] = {out.fds[0], POLLIN, 0};
    if (err.fds[0] >= 0) fds[n++] = {err.fds[0], POLLIN, 0};
    if (in.fds[1] >= 0) fds[n++] = {in.fds[1], POLLOUT, 0};
    // Rounded down to whole milliseconds, so 0.4 ms left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw_errno("poll");
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.fds[1]) {
        auto rc = ::write(in.fds[1], options.stdin_data.data() + written,
                          options.stdin_data.size() - written);
        if (rc > 0) written += static_cast<std::size_t>(rc);
        // Counting the input as written makes the next line close the pipe; the child's output is
        // still collected.
        if (rc < 0 && errno != EAGAIN && errno != EINTR) written = options.stdin_data.size();
        if (written == options.stdin_data.size()) in.close_end(1);
        continue;
      }
      auto& sink = fds[i].fd == out.fds[0] ? result.out : result.err;
      auto& pipe = fds[i].fd == out.fds[0] ? out : err;
      auto rc = ::read(fds[i].fd, buffer, sizeof buffer);
      if (rc > 0) {
        sink.append(buffer, static_cast<std::size_t>(rc));
      } else if (rc == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.close_end(0);
      }
    }
  }
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  result.signaled = WIFSIGNALED(raw);
  return result;
}

// Returns as soon as the child is forked. Both files may be the same one, because O_APPEND puts
// each write at its end.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                                     const std::optional<std::filesystem::path>& stdout_file,
                                     const std::optional<std::filesystem::path>& stderr_file) {
  ExecImage image{argv, env};
  int in_fd = open_or_throw("/dev/null", O_RDONLY);
  int out_fd = open_or_throw(stdout_file ? stdout_file->c_str() : "/dev/null",
                             O_WRONLY | O_CREAT | O_APPEND);
  int err_fd = open_or_throw(stderr_file ? stderr_file->c_str() : "/dev/null",
                             O_WRONLY | O_CREAT | O_APPEND);
  try {
    pid_ = spawn(image, in_fd, out_fd, err_fd, nullptr);
  } catch (...) {
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    throw;
  }
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
}

BackgroundProcess::~BackgroundProcess() {
  if (running()) stop();
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    if (running()) stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

// Polls, as waitpid has no timeout. A nullopt means that there was no process or that it still
// runs. Once the child is reaped, pid_ is cleared, so a number the system may reuse is not
// signalled later.
std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  if (!running()) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t rc = ::waitpid(pid_, &raw, WNOHANG);
    if (rc == pid_) {
      pid_ = -1;
      return decode_status(raw);
    }
    if (rc < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

// SIGTERM lets the program clean up; SIGKILL follows only when the grace has passed. A child that
// SIGTERM itself ends gives 143, 128 + 15.
int BackgroundProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return -1;
  pid_t pid = pid_;
  ::kill(pid, SIGTERM);
  if (auto status = wait(grace)) return *status;
  ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return decode_status(raw);
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Threads threads_now(std::string_view name) {
  Threads t;
  // The kernel ends comm with a newline and keeps at most 15 characters of a thread's name, so a
  // longer name matches nothing.
  const std::string comm = std::string{name} + "\n";
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++t.all;
    if (!name.empty()) t.named += read_file(task.path() / "comm") == comm;
  }
  return t;
}

// Looks up to 2000 more times, a millisecond or more apart. The last count is returned even if
// `done` never held, so the caller has to check it.
Threads threads_once(const std::function<bool(const Threads&)>& done, std::string_view name) {
  Threads t = threads_now(name);
  for (int i = 0; i < 2000 && !done(t); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t = threads_now(name);
  }
  return t;
}

bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    // An error while looking counts as absent, and the polling goes on.
    if (std::filesystem::exists(path, ec)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

namespace {
std::filesystem::path from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string{name} + " is not set; run the tests through ctest");
  }
  return value;
}
}  // namespace

std::filesystem::path build_dir() {
  return from_env("VELK_BUILD_DIR");
}
std::filesystem::path source_dir() {
  return from_env("VELK_SOURCE_DIR");
}
std::filesystem::path built_binary(const std::filesystem::path& relative) {
  return build_dir() / relative;
}
std::filesystem::path roomdeck_binary() {
  return built_binary("velk_roomdeck/velk_roomdeck");
}

}  // namespace velk::testing
