// The built velk_roomdeck run as a user runs it: standard output, standard error, status.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "process.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;
using velk::testing::RunOptions;
using velk::testing::TempDir;

// A bare listener on the proxy's socket path: it accepts connections and either closes
// them at once or holds them open without ever answering.
class Listener {
 public:
  enum class Mode { close, hold };

  Listener(const fs::path& path, Mode mode) : mode_(mode) {
    fs::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) throw std::runtime_error("path too long");
    std::copy(path.native().begin(), path.native().end(), addr.sun_path);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + path.string());
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  /// Connections accepted so far, waiting up to five seconds for at least `at_least`.
  std::size_t accepted(std::size_t at_least = 0) const {
    for (int i = 0; i < 500 && accepted_ < at_least; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return accepted_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (mode_ == Mode::hold) {
        held_.push_back(conn);
      } else {
        ::close(conn);
      }
      ++accepted_;
    }
  }

  Mode mode_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Every run gets its own home, socket directory and process-manager socket, so that
// nothing of the machine's own set-up is touched and tests run in parallel.
struct Sandbox {
  TempDir dir;
  fs::path sockets = dir.path() / "sockets";
  fs::path server_socket = sockets / "velk_roomdeck" / "rpc.sock";

  velk::testing::EnvChanges env() const {
    auto env = velk::testing::standin_env(dir.path() / "home", sockets);
    env["VELK_PROC_SOCKET"] = (dir.path() / "no-proc.sock").string();
    return env;
  }
  velk::testing::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), velk::testing::roomdeck_binary().string());
    RunOptions options;
    options.env = env();
    return velk::testing::run_process(args, options);
  }
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out_has;  // empty: standard output must be empty
  std::string err_has;  // empty: standard error must be empty
};

TEST(CliEndToEnd, ParserOutcomesReachTheRightStreamAndStatus) {
  const std::vector<Case> cases = {
      {"version", {"--version"}, 0, "velk_roomdeck 0.1.0\n", ""},
      {"help", {"--help"}, 0, "CLI for managing Matrix servers via multi-profile proxy", ""},
      {"help sub-command", {"help", "rooms"}, 0, "Room management", ""},
      {"group alone", {"users"}, 2, "", "User management"},
      {"usage error", {"--start", "--stop"}, 2, "", "Run with --help for more information."},
      {"start after the command", {"health", "--start"}, 2, "", "unexpected argument '--start'"},
      {"missing required option", {"users", "delete"}, 2, "", "--user-id <USER_ID>"},
      {"invalid limit", {"messages", "--room-id", "r", "--limit", "-1"}, 2, "", "--limit"},
  };
  Sandbox sandbox;
  Listener listener{sandbox.server_socket, Listener::Mode::close};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sandbox.run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.out_has.empty()) {
      EXPECT_EQ(r.out, "");
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // Nothing of the parser's outcomes gets as far as the server.
  EXPECT_EQ(listener.accepted(), 0u);
}

TEST(CliEndToEnd, VersionPrintsExactlyOneLine) {
  Sandbox sandbox;
  for (const char* flag : {"--version", "-V"}) {
    auto r = sandbox.run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "velk_roomdeck 0.1.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliEndToEnd, NoServerIsAConnectionErrorBeforeTheMissingCommand) {
  Sandbox sandbox;
  auto r = sandbox.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix =
      "Error: Connection(\"Failed to connect to " + sandbox.server_socket.string() + ": ";
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_TRUE(r.err.ends_with("\")\n")) << r.err;
  EXPECT_EQ(r.err.find("No command specified"), std::string::npos) << r.err;
}

TEST(CliEndToEnd, NoCommandWithAServerProbesOnceThenFails) {
  Sandbox sandbox;
  Listener listener{sandbox.server_socket, Listener::Mode::close};
  auto r = sandbox.run({"--json", "-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.size() - 44), "No command specified. Use --help for usage.\n")
      << r.err;
  EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
  // The tool may exit before the listener thread has taken its probe off the queue.
  EXPECT_EQ(listener.accepted(1), 1u);
}

TEST(CliEndToEnd, StartAndStopRunInsteadOfTheCommand) {
  const std::vector<Case> cases = {
      {"start", {"--start", "health"}, 1, "", "Failed to start velk_roomdeck: "},
      {"stop", {"--stop", "users", "list"}, 1, "", "Failed to stop velk_roomdeck: "},
  };
  Sandbox sandbox;
  Listener listener{sandbox.server_socket, Listener::Mode::close};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sandbox.run(c.args);  // the process manager's socket does not exist
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.starts_with(c.err_has)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(listener.accepted(), 0u);
  // No logging on these paths: nothing was written under the home directory.
  EXPECT_FALSE(fs::exists(sandbox.dir.path() / "home"));
}

std::size_t count_lines(std::string_view text, std::string_view prefix_pattern = {}) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    if (prefix_pattern.empty() || line.starts_with(prefix_pattern)) ++n;
    at = end + 1;
  }
  return n;
}

std::size_t logged_lines(const fs::path& home) {
  std::size_t n = 0;
  auto dir = home / "velk" / "var" / "logs";
  if (!fs::exists(dir)) return 0;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    n += count_lines(text);
  }
  return n;
}

// Runs that end in a failure right after their last event: the log must still hold every
// line that was echoed, because the run drains the logger before the process exits.
TEST(CliEndToEnd, FailedRunsStillWriteEveryEchoedLine) {
  const std::vector<Case> cases = {
      {"no command", {"-v"}, 1, "", "No command specified. Use --help for usage.\n"},
      {"command fails", {"-vv", "health"}, 1, "", "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    Listener listener{sandbox.server_socket, Listener::Mode::close};
    auto r = sandbox.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    std::size_t echoed = 0;
    for (const char* tag : {"[TRACE] ", "[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] "}) {
      echoed += count_lines(r.out, tag) + count_lines(r.err, tag);
    }
    EXPECT_GT(echoed, 0u) << r.out << r.err;
    EXPECT_EQ(logged_lines(sandbox.dir.path() / "home"), echoed) << r.out << r.err;
  }
}

std::string read_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every form the parser reads a secret value in is wiped, and nothing else is touched.
TEST(CliEndToEnd, PasswordsDisappearFromTheProcessList) {
  struct Secret {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // what the process list shows instead
  };
  const std::vector<Secret> cases = {
      {{"users", "create", "--username", "bob", "--password", "s3cret-pw"},
       {"users", "create", "--username", "bob", "--password", "xxxxxxxxx"}},
      {{"users", "reset-password", "--user-id", "@bob:x", "--new-password=n3w-pw"},
       {"users", "reset-password", "--user-id", "@bob:x", "--new-password=xxxxxx"}},
      {{"users", "create", "--username", "bob", "-v-password=ArgvSecret1"},
       {"users", "create", "--username", "bob", "-v-password=xxxxxxxxxxx"}},
      {{"users", "create", "--username", "bob", "-v-password", "ArgvSecret1"},
       {"users", "create", "--username", "bob", "-v-password", "xxxxxxxxxxx"}},
      {{"users", "create", "-vv-password=ArgvSecret1", "--username", "bob"},
       {"users", "create", "-vv-password=xxxxxxxxxxx", "--username", "bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Sandbox sandbox;
    // The server accepts and never answers, so the tool stays alive inside its call.
    Listener listener{sandbox.server_socket, Listener::Mode::hold};
    std::vector<std::string> argv{velk::testing::roomdeck_binary().string()};
    std::string expected = argv.front() + '\0';
    for (const auto& a : c.shown) expected += a + '\0';
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    velk::testing::BackgroundProcess tool{argv, sandbox.env()};
    // The probe, then the call: by then parsing is long over.
    ASSERT_EQ(listener.accepted(2), 2u);
    EXPECT_EQ(read_cmdline(tool.pid()), expected);
    tool.stop();
  }
}

TEST(CliEndToEnd, ClosedStandardOutputIsNotFatal) {
  // Python closes the read end first, so the tool's write meets a pipe without readers;
  // the child gets the default SIGPIPE disposition back from subprocess.
  const std::string script =
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "p = subprocess.run([sys.argv[1], '--help'], stdout=w, stderr=subprocess.DEVNULL)\n"
      "print(p.returncode)\n";
  auto r = velk::testing::run_process(
      {"python3", "-c", script, velk::testing::roomdeck_binary().string()});
  EXPECT_EQ(r.out, "0\n") << r.err;
}

}  // namespace
}  // namespace velk::roomdeck
