// The tool's logging as a user sees it: echo lines, the daily file under $HOME, nothing at
// all without -v, a broken standard output, a planted log file or a signal that must not
// cost the log, and passwords that never show.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/logger/line.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;
using velk::testing::ProxyStandin;
using velk::testing::RunOptions;
using velk::testing::TempDir;

using velk::testing::read_file;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A home directory and a proxy stand-in on its own socket directory.
struct LoggedRun {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path sockets = tmp.path() / "s";
  std::optional<ProxyStandin> proxy;

  LoggedRun() {
    fs::create_directories(home);
    fs::create_directories(sockets / "velk_roomdeck");
    proxy.emplace(tmp.path(), "{}", std::nullopt, sockets / "velk_roomdeck" / "rpc.sock");
  }
  fs::path log_root() const { return home / "velk/var/logs"; }
  RunOptions options(std::optional<std::string> filter = std::nullopt) const {
    RunOptions o;
    o.env = velk::testing::standin_env(home, sockets);
    o.env["VELK_LOG"] = filter;
    return o;
  }
  // The log lines of roomdeck.cli, each checked to sit in the file of its own UTC date.
  std::vector<std::string> cli_lines() const {
    std::vector<std::string> lines;
    auto dir = log_root() / "roomdeck" / "cli";
    if (!fs::exists(dir)) return lines;
    for (const auto& f : fs::directory_iterator(dir)) {
      for (auto& line : split_lines(read_file(f.path()))) {
        auto secs = std::stoull(line.substr(0, line.find('\t')));
        auto md = log::utc_month_day(secs);
        char name[16];
        std::snprintf(name, sizeof name, "%02u-%02u.log", md.month, md.day);
        EXPECT_EQ(f.path().filename(), name) << line;
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }
};

// The message field of a log line with the given level code, in the order written.
std::vector<std::string> messages(const std::vector<std::string>& lines, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto fields = std::vector<std::string>{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      auto tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    EXPECT_EQ(fields[1], "0") << line;
    EXPECT_EQ(fields[3], "-") << line;
    if (fields[2] == code) out.push_back(line.substr(at));
  }
  return out;
}

std::vector<std::string> echoed(const std::string& out, std::string_view tag) {
  std::vector<std::string> found;
  std::string prefix = "[" + std::string(tag) + "] ";
  for (auto& line : split_lines(out)) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

TEST(LoggingEndToEnd, VerboseEchoesAndWritesEveryDebugLine) {
  LoggedRun s;
  auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "-v", "health"},
                                      s.options());
  ASSERT_EQ(r.status, 0) << r.err;
  auto echoes = echoed(r.err, "DEBUG");
  ASSERT_FALSE(echoes.empty()) << r.out;
  EXPECT_TRUE(echoed(r.err, "TRACE").empty());
  // The run ends right after its last event, well inside the idle flush interval: only a
  // drain at the end of the run puts the last lines in the file.
  EXPECT_EQ(messages(s.cli_lines(), "0"), echoes);
}

TEST(LoggingEndToEnd, VerboseLeavesStandardOutputToTheResult) {
  LoggedRun s;
  for (const char* verbose : {"-v", "-vv"}) {
    SCOPED_TRACE(verbose);
    auto r = velk::testing::run_process(
        {velk::testing::roomdeck_binary().string(), verbose, "health", "--json"}, s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    EXPECT_FALSE(echoed(r.err, "DEBUG").empty()) << r.err;
  }
}

TEST(LoggingEndToEnd, ABareLevelInTheVariableCoversTheTransport) {
  LoggedRun s;
  auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "health"},
                                      s.options("debug"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto echoes = echoed(r.err, "DEBUG");
  ASSERT_FALSE(echoes.empty()) << r.err;
  EXPECT_TRUE(echoes.front().starts_with("probe connected to ")) << echoes.front();
  EXPECT_EQ(messages(s.cli_lines(), "0"), echoes);
}

TEST(LoggingEndToEnd, AFailedProbeIsShownLikeASuccessfulOne) {
  LoggedRun s;
  RunOptions o = s.options();
  const fs::path nowhere = s.tmp.path() / "nowhere";
  o.env["VELK_SOCKET_DIR"] = nowhere.string();
  auto r =
      velk::testing::run_process({velk::testing::roomdeck_binary().string(), "-v", "health"}, o);
  EXPECT_EQ(r.status, 1);
  const std::string why = "Failed to connect to " + nowhere.string() +
                          "/velk_roomdeck/rpc.sock: No such file or directory (os error 2)";
  EXPECT_EQ(echoed(r.err, "DEBUG"), std::vector<std::string>{"probe failed: " + why});
  EXPECT_TRUE(r.err.ends_with("Error: Connection(\"" + why + "\")\n")) << r.err;
  EXPECT_EQ(messages(s.cli_lines(), "0"), echoed(r.err, "DEBUG"));
}

TEST(LoggingEndToEnd, WithoutVerboseNothingIsEchoedOrCreated) {
  LoggedRun s;
  auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "health"},
                                      s.options());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("[DEBUG]"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("[DEBUG]"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s.home / "velk" / "var" / "logs"));
}

// The standard signals (1 to 31) a process catches, from /proc/PID/status; the C library's own
// real-time ones for its threads left out.
std::uint64_t caught_signals(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("SigCgt:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 7), nullptr, 16) & ((1ull << 31) - 1);
}

// Counted while the tool waits for a slow answer: without -v nothing is logged, so the
// logger starts no writer thread, and the run makes no event loop (epoll, eventfd, timer
// descriptors) and catches no signal; a logging run catches SIGINT and SIGTERM to drain.
TEST(LoggingEndToEnd, OnlyALoggingRunStartsTheWriterThread) {
  struct Case {
    std::vector<std::string> args;
    std::size_t threads;
    std::uint64_t caught;
  };
  const std::uint64_t drain = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  const Case cases[] = {{{"health"}, 1, 0}, {{"-v", "health"}, 2, drain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    LoggedRun s;
    s.proxy->behave(R"({"delay_ms": 1500})");
    std::vector<std::string> argv = {velk::testing::roomdeck_binary().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    velk::testing::BackgroundProcess tool(argv, s.options().env);
    // The second connection is the call's: the probe before it was already logged, so a
    // logging run has started its writer by then.
    ASSERT_GE(s.proxy->connections(2), 2u);
    std::size_t threads = 0;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(tool.pid()) + "/task")) {
      (void)task;
      ++threads;
    }
    EXPECT_EQ(threads, c.threads);
    // A sanitizer's runtime catches signals of its own (SIGSEGV, SIGBUS, SIGFPE).
    EXPECT_EQ(caught_signals(tool.pid()) & drain, c.caught);
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(tool.pid()) + "/fd")) {
      std::error_code ec;
      const auto target = fs::read_symlink(fd.path(), ec).string();
      EXPECT_FALSE(target.starts_with("anon_inode:")) << fd.path() << " -> " << target;
    }
    EXPECT_EQ(tool.wait(std::chrono::seconds(60)), 0);
  }
}

TEST(LoggingEndToEnd, FilterVariableAddsDirectivesAndNamesRefusedOnes) {
  LoggedRun s;
  auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "health"},
                                      s.options("openrpc=debug,openrpc=loud"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ignoring invalid VELK_LOG directives: \"openrpc=loud\""), std::string::npos)
      << r.err;
  auto echoes = echoed(r.err, "DEBUG");
  EXPECT_FALSE(echoes.empty());
  EXPECT_EQ(messages(s.cli_lines(), "0"), echoes);
}

TEST(LoggingEndToEnd, ABrokenStandardOutputCostsNeitherTheRunNorTheLog) {
  LoggedRun s;
  // The child's standard output is a pipe whose reader is already gone; Python hands the
  // child the default SIGPIPE action, so only the tool itself can keep it alive.
  const std::string script =
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
      "sys.stdout.write(str(p.returncode))\n";
  auto r = velk::testing::run_process(
      {"python3", "-c", script, velk::testing::roomdeck_binary().string(), "-v", "health"},
      s.options());
  EXPECT_NE(r.out, "-13") << "killed by SIGPIPE";
  EXPECT_FALSE(messages(s.cli_lines(), "0").empty());
}

TEST(LoggingEndToEnd, TraceLinesNeverCarryThePassword) {
  LoggedRun s;
  auto r =
      velk::testing::run_process({velk::testing::roomdeck_binary().string(), "-vv", "users",
                                  "create", "--username", "alice", "--password", "Hunter2-secret"},
                                 s.options());
  EXPECT_FALSE(echoed(r.err, "TRACE").empty()) << r.out << r.err;
  auto lines = s.cli_lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find("Hunter2-secret"), std::string::npos) << line;
  EXPECT_EQ(r.out.find("Hunter2-secret"), std::string::npos);
  EXPECT_EQ(r.err.find("Hunter2-secret"), std::string::npos);
}

// The proxy SDK names the secret members; the transport hides them by their decoded
// names, so an escaped spelling in the server's answer is hidden as well.
TEST(LoggingEndToEnd, TraceHidesSecretMembersSpelledWithEscapes) {
  LoggedRun s;
  s.proxy->behave(R"({"body":"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[{\"user_id\":\"@a:x\",)"
                  R"(\"pass\\u0077ord\":\"hunter2\"}]}"})");
  auto r = velk::testing::run_process(
      {velk::testing::roomdeck_binary().string(), "-vv", "users", "list"}, s.options());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find(R"("pass\u0077ord":"***")"), std::string::npos) << all;
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  for (const auto& line : s.cli_lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// Someone else's FIFO or link where the day's log file goes: the run neither hangs nor
// writes through it, says so once with the path, and still succeeds.
TEST(LoggingEndToEnd, APlantedLogFileIsRefusedOnceAndTheRunGoesOn) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "symlink");
    LoggedRun s;
    TempDir other;
    const auto dir = s.log_root() / "roomdeck/cli";
    fs::create_directories(dir);
    // Today's file and tomorrow's, so that a run across midnight meets a planted one too.
    const auto now = static_cast<std::uint64_t>(::time(nullptr));
    for (std::uint64_t secs : {now, now + 86400}) {
      auto md = log::utc_month_day(secs);
      char name[16];
      std::snprintf(name, sizeof name, "%02u-%02u.log", md.month, md.day);
      if (fifo) {
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
      } else {
        fs::create_symlink(other.path() / name, dir / name);
      }
    }
    auto options = s.options();
    options.timeout = std::chrono::seconds(20);
    auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "-v", "health"},
                                        options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(echoed(r.err, "DEBUG").empty()) << r.err;
    const std::string reason =
        fifo ? ": refusing it: not a regular file\n" : ": refusing it: a symbolic link\n";
    const auto at = r.err.find("velk-logger: write failed: " + dir.string() + "/");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason, at), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("velk-logger:", at + 1), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(other.path()));
  }
}

// Ctrl-C or SIGTERM while the call waits: the lines already echoed are in the file, and
// the run ends with the signal's status.
TEST(LoggingEndToEnd, ASignalMidRunKeepsEveryEchoedLine) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}}) {
    SCOPED_TRACE(c.signal);
    LoggedRun s;
    s.proxy->behave(R"({"delay_ms": 10000})");
    const auto err = s.tmp.path() / "err";
    velk::testing::BackgroundProcess run(
        {velk::testing::roomdeck_binary().string(), "-v", "health"}, s.options().env, std::nullopt,
        err);
    // The call is on its way once its connection is echoed; the writer has had no idle
    // pause yet to write the lines out by itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(err).find("[DEBUG] connected to ") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(::kill(run.pid(), c.signal), 0);
    auto status = run.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, c.status);
    auto echoes = echoed(read_file(err), "DEBUG");
    ASSERT_GE(echoes.size(), 3u) << read_file(err);
    EXPECT_EQ(messages(s.cli_lines(), "0"), echoes);
  }
}

// A server that quotes what it was sent, in a JSON-RPC error or in the body of an HTTP
// 500, must not get the password onto standard error, the echo or the log file.
TEST(LoggingEndToEnd, APasswordAServerQuotesBackIsMaskedEverywhere) {
  const std::string password = "H\xc3\xbc\"nter2-secret";  // a quote and U+00FC
  const nlohmann::json params = {{"username", "alice"}, {"password", password}};
  const std::string request = params.dump();
  const nlohmann::json rpc_error = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"error",
       {{"code", -32602},
        // As a Python server writes it: non-ASCII as \u escapes, the request quoted.
        {"message", "invalid params: " + nlohmann::json(request).dump(-1, ' ', true)},
        {"data", params}}}};
  struct Case {
    std::string_view name;
    nlohmann::json behaviour;
    int status;
  };
  const Case cases[] = {
      {"JSON-RPC error quoting the request", {{"body", rpc_error.dump(-1, ' ', true)}}, 1},
      {"HTTP 500 echoing the body", {{"status", 500}, {"body", request}}, 1},
      {"answer quoting the password",
       {{"body", nlohmann::json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"result",
                                 {{"user_id", "@alice:example.org"},
                                  {"is_admin", false},
                                  {"deactivated", false},
                                  {"displayname", password}}}}
                     .dump()}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedRun s;
    s.proxy->behave(c.behaviour.dump());
    auto r = velk::testing::run_process(
        {velk::testing::roomdeck_binary().string(), "-vv", "--json", "users", "create",
         "--username", "alice", "--password", password},
        s.options());
    EXPECT_FALSE(echoed(r.err, "TRACE").empty()) << r.err;
    auto lines = s.cli_lines();
    EXPECT_FALSE(lines.empty());
    // Every form the password could take holds these characters unescaped.
    for (const auto& line : lines) EXPECT_EQ(line.find("nter2-secret"), std::string::npos) << line;
    EXPECT_EQ(r.err.find("nter2-secret"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("nter2-secret"), std::string::npos) << r.out;
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(R"("displayname": "***")"), std::string::npos) << r.out;
    }
  }
}

// A password that spells a JSON literal or a member name leaves them alone in --json
// output, which stays JSON; inside a string value it is masked as ever.
TEST(LoggingEndToEnd, JsonOutputStaysJsonWhateverThePasswordSpells) {
  for (const std::string password : {"false", "user_id", "is_admin"}) {
    SCOPED_TRACE(password);
    LoggedRun s;
    const nlohmann::json result = {{"user_id", "@alice:example.org"},
                                   {"is_admin", false},
                                   {"deactivated", false},
                                   {"displayname", "alice " + password}};
    s.proxy->behave(nlohmann::json{
        {"body", nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump()}}
                        .dump());
    const auto r =
        velk::testing::run_process({velk::testing::roomdeck_binary().string(), "--json", "users",
                                    "create", "--username", "alice", "--password", password},
                                   s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    nlohmann::json want = result;
    want["displayname"] = "alice ***";
    EXPECT_EQ(nlohmann::json::parse(r.out), want) << r.out;
  }
}

// Where a text from the server is cut (the trace's first 1,000 bytes of an answer, the
// 4 KiB an error quotes), the start of a password before the cut is not shown; a password
// too short to be masked by value is still hidden where the server quotes it under its
// member's name, in the error line as in the trace.
TEST(LoggingEndToEnd, NoPartOfAPasswordAtACutOrUnderItsName) {
  const std::string long_password = "Hunter2pass-secret";
  const auto answer = [](nlohmann::json result) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", std::move(result)}}.dump();
  };
  const auto rpc_error = [](std::string message, nlohmann::json data) {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"error", {{"code", -32602}, {"message", message}, {"data", data}}}}
        .dump(-1, ' ', true);
  };
  // An answer whose first 1,000 bytes end 6 bytes into the password; the errors below are
  // cut there too (the data after `Object {"echo": String("`).
  std::string traced = answer({{"user_id", "@alice:x"},
                               {"is_admin", false},
                               {"deactivated", false},
                               {"displayname", "{PAD}" + long_password}});
  traced.replace(traced.find("{PAD}"), 5, std::string(1000 - traced.find("{PAD}") - 6, 'x'));
  struct Case {
    std::string_view name;
    std::string password;
    nlohmann::json behaviour;
    std::string_view hidden;  // what must show nowhere
  };
  const Case cases[] = {
      {"trace cut inside the password", long_password, {{"body", traced}}, "Hunter"},
      {"error message cut inside the password",
       long_password,
       {{"body", rpc_error(std::string(4096 - 6, 'x') + long_password, nullptr)}},
       "Hunter"},
      {"error data cut inside the password",
       long_password,
       {{"body", rpc_error("no", {{"echo", std::string(4096 - 30, 'x') + long_password}})}},
       "Hunter"},
      {"short password in the error's data and message",
       "p3x",
       {{"body", rpc_error(R"(invalid params: {"username":"alice","password":"p3x"})",
                           {{"password", "p3x"}})}},
       "p3x"},
      {"short password in an HTTP 500 echoing the request",
       "p3x",
       {{"status", 500}, {"body", R"({"username":"alice","password":"p3x","admin":false})"}},
       "p3x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedRun s;
    s.proxy->behave(c.behaviour.dump());
    auto r = velk::testing::run_process({velk::testing::roomdeck_binary().string(), "-vv", "users",
                                         "create", "--username", "alice", "--password", c.password},
                                        s.options());
    EXPECT_FALSE(echoed(r.err, "TRACE").empty()) << r.err;
    EXPECT_EQ(r.err.find(c.hidden), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(c.hidden), std::string::npos) << r.out;
    for (const auto& line : s.cli_lines())
      EXPECT_EQ(line.find(c.hidden), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velk::roomdeck
