// The filter that the run sets up from -v and VELK_LOG, and what reaches the console and
// the log file. The event handler is installed once per process, so each case runs in a
// child process of its own.
#include "logging_setup.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "velk/events/events.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;
using events::Level;

using velk::testing::read_file;

struct Emitted {
  Level level;
  std::string_view target;
  std::string_view message;
};

struct Case {
  std::string_view name;
  std::uint8_t verbose;
  std::optional<std::string_view> filter_env;
  std::vector<Emitted> events;
  std::string_view echo;   // on standard error, in order; standard output stays empty
  std::string_view lines;  // "code message" per written line
};

const Case kCases[] = {
    {"default shows info and above of the tool",
     0,
     std::nullopt,
     {{Level::info, "velk_roomdeck", "i"},
      {Level::debug, "velk_roomdeck", "d"},
      {Level::warn, "velk_roomdeck::runner", "w"},
      {Level::error, "velk_roomdeck", "e"},
      {Level::info, "hyper", "dependency"},
      {Level::debug, "openrpc", "transport"}},
     "[INFO] i\n[WARN] w\n[ERROR] e\n",
     "10 i\n30 w\n254 e\n"},
    {"one -v adds debug, and the transport's debug",
     1,
     std::nullopt,
     {{Level::debug, "velk_roomdeck::runner", "d"},
      {Level::trace, "velk_roomdeck", "t"},
      {Level::debug, "openrpc", "call"},
      {Level::trace, "openrpc", "body"},
      {Level::debug, "hyper", "dependency"}},
     "[DEBUG] d\n[DEBUG] call\n",
     "0 d\n0 call\n"},
    {"two -v add trace",
     2,
     std::nullopt,
     {{Level::trace, "velk_roomdeck", "t"}, {Level::trace, "openrpc", "body"}},
     "[TRACE] t\n[TRACE] body\n",
     "0 t\n0 body\n"},
    {"the filter variable enables a dependency",
     0,
     "hyper=debug",
     {{Level::debug, "hyper::client", "h"}, {Level::debug, "velk_roomdeck", "d"}},
     "[DEBUG] h\n",
     "0 h\n"},
    {"a bare level in the variable covers the transport without -v",
     0,
     "debug",
     {{Level::debug, "openrpc", "call"},
      {Level::trace, "openrpc", "body"},
      {Level::debug, "velk_roomdeck", "d"},
      {Level::debug, "hyper", "h"}},
     "[DEBUG] call\n[DEBUG] h\n",
     "0 call\n0 h\n"},
    {"with -v the transport follows -v over a bare level",
     1,
     "trace",
     {{Level::trace, "openrpc", "body"}, {Level::debug, "openrpc", "call"}},
     "[DEBUG] call\n",
     "0 call\n"},
    {"the -v directive replaces the variable's for the tool",
     0,
     "velk_roomdeck=trace,openrpc=trace",
     {{Level::debug, "velk_roomdeck", "d"}, {Level::trace, "openrpc", "body"}},
     "[TRACE] body\n",
     "0 body\n"},
};

// Runs one case in a child; returns its standard output, standard error and log lines.
struct Seen {
  std::string out, err, lines;
  int status = -1;
  bool log_root = false;    // whether anything was created under the log root
  std::size_t threads = 0;  // the child's, once it is done
};

Seen run_case(const Case& c) {
  testing::TempDir tmp;
  const auto out = tmp.path() / "out";
  const auto err = tmp.path() / "err";
  // The child inherits the stdio buffers; unflushed, gtest's own output would be written
  // again by the child into the files it captures.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", tmp.path().c_str(), 1);
    if (c.filter_env) {
      ::setenv("VELK_LOG", std::string(*c.filter_env).c_str(), 1);
    } else {
      ::unsetenv("VELK_LOG");
    }
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    const events::Secrets secrets;  // until _exit
    auto guard = setup_logging(c.verbose, Console::standard(), secrets);
    if (!guard) ::_exit(3);
    for (const auto& ev : c.events) events::emit(ev.level, ev.target, ev.message);
    guard->reset();
    // After the run released logging: still echoed, never written.
    events::emit(Level::error, "velk_roomdeck", "late");
    const std::size_t threads =
        velk::testing::threads_once([](const velk::testing::Threads& t) { return t.all == 1; }).all;
    const std::string count = std::to_string(threads);
    const int t = ::open((tmp.path() / "threads").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (t < 0 || ::write(t, count.data(), count.size()) != static_cast<ssize_t>(count.size()))
      ::_exit(4);
    std::fflush(nullptr);
    ::_exit(0);
  }
  Seen seen;
  int status = 0;
  ::waitpid(pid, &status, 0);
  seen.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  seen.out = read_file(out);
  seen.err = read_file(err);
  seen.log_root = fs::exists(tmp.path() / "velk");
  const std::string threads = read_file(tmp.path() / "threads");
  if (!threads.empty()) seen.threads = std::stoul(threads);
  const auto dir = tmp.path() / "velk/var/logs/roomdeck/cli";
  if (fs::exists(dir)) {
    for (const auto& f : fs::directory_iterator(dir)) {
      std::istringstream in(read_file(f.path()));
      for (std::string line; std::getline(in, line);) {
        // time, reserved 0, code, "-", message
        auto t1 = line.find('\t');
        auto t2 = line.find('\t', t1 + 1);
        auto t3 = line.find('\t', t2 + 1);
        auto t4 = line.find('\t', t3 + 1);
        EXPECT_EQ(line.substr(t1 + 1, t2 - t1 - 1), "0");
        EXPECT_EQ(line.substr(t3 + 1, t4 - t3 - 1), "-");
        seen.lines += line.substr(t2 + 1, t3 - t2 - 1) + " " + line.substr(t4 + 1) + "\n";
      }
    }
  }
  return seen;
}

TEST(LoggingSetup, FilterEchoAndFileByVerbosityAndVariable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto seen = run_case(c);
    ASSERT_EQ(seen.status, 0);
    EXPECT_EQ(seen.out, "");
    EXPECT_EQ(seen.err, std::string(c.echo) + "[ERROR] late\n");
    EXPECT_EQ(seen.lines, c.lines);
  }
}

TEST(LoggingSetup, NoKeptEventNoDirectory) {
  const Case quiet{"quiet", 0, std::nullopt, {{Level::debug, "velk_roomdeck", "d"}}, "", ""};
  auto seen = run_case(quiet);
  ASSERT_EQ(seen.status, 0);
  EXPECT_FALSE(seen.log_root);
  EXPECT_EQ(seen.out, "");
  // The late event is echoed as ever, and starts no writer that could still make the
  // directory after the check above.
  EXPECT_EQ(seen.err, "[ERROR] late\n");
  EXPECT_EQ(seen.threads, 1u);
}

}  // namespace
}  // namespace velk::roomdeck
