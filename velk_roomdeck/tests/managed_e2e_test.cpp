// Managed start and stop as a user runs them: the tool against the process-manager
// stand-in, which really starts the proxy and UI stand-ins installed beside a copy of the
// tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "managed_requests.hpp"
#include "proc_standin.hpp"
#include "process.hpp"

namespace velk::roomdeck {
namespace {
namespace fs = std::filesystem;

// A directory laid out as an installation: a copy of the tool (a link would resolve
// elsewhere) with the two stand-ins beside it under the names the tool registers.
class Installation {
 public:
  // With with_ui false the UI wrapper is left out, while the tool still registers both programs.
  // That is how the tests get a start in which one of the registered programs does not exist.
  explicit Installation(bool with_ui = true) {
    fs::create_directories(bin());
    fs::copy_file(testing::roomdeck_binary(), tool());
    write_wrapper("velk_roomdeck_server", "testing/proxy/server.py");
    if (with_ui) write_wrapper("velk_roomdeck_ui", "testing/ui/server.py");
  }

  // These accessors only compute paths under the temporary directory. Nothing below sockets() is
  // created here, so without a manager the connection fails because the socket file is missing.
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path tool() const { return bin() / "velk_roomdeck"; }
  fs::path sockets() const { return dir_.path() / "s"; }
  // The place where the tool looks for the manager by default once VELK_SOCKET_DIR names
  // sockets(). NoProcessManager checks this same path in the error text, so the two must stay in
  // step.
  fs::path proc_socket() const { return sockets() / "velk_proc" / "rpc.sock"; }
  const fs::path& root() const { return dir_.path(); }

  testing::EnvChanges env() const { return testing::standin_env(dir_.path() / "home", sockets()); }

  testing::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), tool().string());
    testing::RunOptions options;
    options.env = env();
    return testing::run_process(args, options);
  }

  // The tool with its standard error on a pseudo-terminal: `err` is what the terminal
  // received, where a line feed arrives as CR LF.
  testing::RunResult run_on_terminal(std::vector<std::string> args,
                                     const testing::EnvChanges& more = {}) const {
    // Both insertions go to the front, so the later one ends up first. {"--start"} becomes the
    // tool and --start, then python3, on_terminal.py, the tool and --start.
    args.insert(args.begin(), tool().string());
    args.insert(args.begin(),
                {"python3", (testing::source_dir() / "testing/support/on_terminal.py").string()});
    testing::RunOptions options;
    options.env = env();
    options.env["TERM"] = "xterm";
    // Applied last so that a caller can replace what was set above, as FinalLinesWithoutProgress
    // does when it sets TERM to "dumb".
    for (const auto& [name, value] : more) options.env[name] = value;
    return testing::run_process(args, options);
  }

 private:
  void write_wrapper(const std::string& name, const std::string& standin) {
    const fs::path file = bin() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // script is therefore complete, and no longer open for writing, before anything tries to run
    // it; Linux refuses to execute a file that is still open for writing.
    std::ofstream(file) << "#!/bin/sh\nexec python3 " << (testing::source_dir() / standin).string()
                        << " \"$@\"\n";
    // Adds the owner's bits to those the file already has. Without the execute bit the manager
    // could not start the program.
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  }

  testing::TempDir dir_;
};

// Processes whose environment names this socket directory (the stand-in excluded).
std::vector<pid_t> processes_using(const fs::path& sockets, pid_t except) {
  // The whole variable is compared, not a part of it, so a directory whose path merely begins with
  // this one does not match.
  const std::string mark = "VELK_SOCKET_DIR=" + sockets.string();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the directories of /proc with all-digit names are processes; this also keeps std::stoi
    // below from meeting a name it cannot convert.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended since the listing, or whose environment may not be read, gives a
    // stream that fails at once. The loop below then runs zero times and the process is passed
    // over.
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string var;
    // The entries of environ are separated by NUL bytes, not by line feeds, hence the explicit
    // delimiter.
    while (std::getline(in, var, '\0')) {
      if (var == mark) {
        const pid_t pid = std::stoi(name);
        if (pid != except) found.push_back(pid);
        // Leaving at the first match lists a process once, even if its environment held the
        // variable twice. The tests compare the size of the result with the number of programs.
        break;
      }
    }
  }
  return found;
}

std::string cmdline(pid_t pid) {
  // The arguments come separated by NUL bytes, so a search in the result can match text within one
  // argument but not a phrase that spans two.
  return testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

// The pid of the started line, or -1.
pid_t started_pid(const std::string& out) {
  const std::string prefix = "velk_roomdeck started (pid: Some(";
  // Both ends are checked, so extra output before or after the line gives -1, as does a start
  // reported with "pid: None". For "velk_roomdeck started (pid: Some(77))" and a line feed,
  // std::stoi reads 77 and stops at the parenthesis.
  if (!out.starts_with(prefix) || !out.ends_with("))\n")) return -1;
  return std::stoi(out.substr(prefix.size()));
}

// The requests of each invocation of the tool: each starts again at id 1.
std::vector<std::vector<testing::ProcRequest>> by_invocation(
    const std::vector<testing::ProcRequest>& requests) {
  std::vector<std::vector<testing::ProcRequest>> runs;
  for (const auto& r : requests) {
    // Ids 1, 2, 3, 1, 2 become two runs of three and two requests. The test for an empty list
    // opens a run even when the first request has another id, because back() needs an element.
    if (r.id == 1u || runs.empty()) runs.emplace_back();
    runs.back().push_back(r);
  }
  return runs;
}

// Builds the request byte for byte, with the members in this order and no spaces, since the tests
// compare whole bodies as text. The params are pasted in as they are and must already be JSON.
std::string body(const std::string& method, const std::string& params, std::size_t id) {
  return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" +
         std::to_string(id) + "}";
}

// The process manager runs with an environment of its own: the programs it starts learn
// the socket directory from their registered definitions.
TEST(ManagedStartStop, TheProgramsListenInTheSocketDirectoryOfTheStart) {
  Installation inst;
  auto manager_env = inst.env();
  // Replaces the directory that inst.env() puts in. If the manager had it, the programs could
  // simply inherit it, and the test would pass even when their definitions did not carry it.
  manager_env["VELK_SOCKET_DIR"] = std::nullopt;
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, manager_env);
  auto started = inst.run({"--start"});
  ASSERT_EQ(started.status, 0) << started.err << manager.log();
  // The tool reports success only after its wait for the service, so both sockets are expected to
  // exist already, with no further polling here.
  EXPECT_TRUE(fs::exists(inst.sockets() / "velk_roomdeck" / "rpc.sock"));
  EXPECT_TRUE(fs::exists(inst.sockets() / "velk_roomdeck" / "ui.sock"));
  auto stopped = inst.run({"--stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
}

TEST(ManagedStartStop, StartsAndStopsRealProcesses) {
  Installation inst;
  // The manager is declared after the installation and so is destroyed before it, while the
  // directory it works in still exists. The other tests keep this order too.
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());

  auto started = inst.run({"--start"});
  ASSERT_EQ(started.status, 0) << started.err << manager.log();
  EXPECT_EQ(started.err, "");
  const pid_t server = started_pid(started.out);
  ASSERT_GT(server, 0) << started.out;
  EXPECT_NE(cmdline(server).find("testing/proxy/server.py"), std::string::npos);
  // One process for the proxy and one for the UI. The manager has the same variable in its
  // environment here, so it has to be excluded by pid or the count would be three.
  EXPECT_EQ(processes_using(inst.sockets(), manager.pid()).size(), 2u);

  // This call goes to the proxy and not to the manager, so it adds no run to the four that are
  // counted at the end of the test.
  auto health = inst.run({"health"});
  EXPECT_EQ(health.status, 0) << health.err;
  EXPECT_NE(health.out, "");

  // Starting a running service registers it again and restarts it.
  auto restarted = inst.run({"--start"});
  ASSERT_EQ(restarted.status, 0) << restarted.err << manager.log();
  const pid_t server2 = started_pid(restarted.out);
  ASSERT_GT(server2, 0) << restarted.out;
  EXPECT_NE(server2, server);
  EXPECT_TRUE(testing::process_gone(server));
  // Taken before the stop: once the processes have ended, /proc no longer tells which pids they
  // had, and the check after the stop needs them.
  const auto running = processes_using(inst.sockets(), manager.pid());
  EXPECT_EQ(running.size(), 2u);

  auto stopped = inst.run({"--stop"});
  ASSERT_EQ(stopped.status, 0) << stopped.err << manager.log();
  EXPECT_EQ(stopped.out, "velk_roomdeck stopped\n");
  EXPECT_EQ(stopped.err, "");
  for (pid_t pid : running) EXPECT_TRUE(testing::process_gone(pid)) << pid;
  EXPECT_FALSE(fs::exists(inst.sockets() / "velk_roomdeck" / "ui.sock"));

  auto again = inst.run({"--stop"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "velk_roomdeck is already stopped\n");

  // What the manager received: per start the registration as documented, the restart
  // and the polls; per stop a status, the stop and the polls; then a lone status.
  const std::string d = inst.bin().string();
  const std::string s = inst.sockets().string() + "/velk_roomdeck/rpc.sock";
  const std::string u = inst.sockets().string() + "/velk_roomdeck/ui.sock";
  const std::string name = R"({"name":"velk_roomdeck"})";
  const std::vector<std::string> registration = {
      body("action.set", fill(kServerParams, d, s, u, inst.sockets().string()), 1),
      body("action.set", fill(kUiParams, d, s, u, inst.sockets().string()), 2),
      body("service.set", kServiceParams, 3),
      body("service.restart", name, 4),
  };
  auto runs = by_invocation(manager.requests());
  // Start, second start, stop and second stop, in that order. The indexes used below rely on it,
  // so another call to the manager in this test would shift them.
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE("start " + std::to_string(n + 1));
    ASSERT_GT(runs[n].size(), 4u);
    for (std::size_t i = 0; i < runs[n].size(); ++i) {
      // Requests 0 to 3 are the registration and the restart, with ids 1 to 4. From index 4 on
      // each one must be a status poll, the first with id 5. The number of polls depends on
      // timing, so only a minimum of one is asked for above.
      EXPECT_EQ(runs[n][i].body, i < 4 ? registration[i] : body("service.status", name, i + 1));
    }
  }
  ASSERT_GE(runs[2].size(), 3u);
  for (std::size_t i = 0; i < runs[2].size(); ++i) {
    // Index 0 asks for the state, index 1 sends the stop, and everything from index 2 on polls
    // until the service has ended. The minimum of three requests guarantees at least one poll
    // after the stop.
    EXPECT_EQ(runs[2][i].body, body(i == 1 ? "service.stop" : "service.status", name, i + 1));
  }
  // A service that is already down is recognised from its state alone: one query, and no stop
  // request after it.
  ASSERT_EQ(runs[3].size(), 1u);
  EXPECT_EQ(runs[3][0].body, body("service.status", name, 1));
}

TEST(ManagedStartStop, MissingProgramFailsTheStart) {
  // The proxy is installed and could run, yet one missing program is enough for the whole start to
  // count as failed.
  Installation inst(/*with_ui=*/false);
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());
  auto got = inst.run({"--start"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "Failed to start velk_roomdeck: velk_roomdeck: startup failed \u2014 state 'failed'\n");
}

// The manager would run the programs as this user: where another user could put one
// first, or change one, nothing is registered.
TEST(ManagedStartStop, RefusesProgramsAnotherUserCouldPlantOrChange) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& bin)> plant;
    std::string refused;  // "{B}" stands for the directory of the tool
    bool needs_root = false;
  };
  const Case kCases[] = {
      {"a copy of the tool in a sticky directory anyone may write",
       [](const fs::path& bin) {
         // With the UI absent its name is free in the directory. The sticky bit keeps users from
         // removing or renaming each other's files, but not from creating new ones, so the tool
         // must refuse the directory itself.
         fs::remove(bin / "velk_roomdeck_ui");
         // Without an option fs::permissions replaces the mode instead of adding to it, so the
         // directory ends up with exactly 1777.
         fs::permissions(bin, fs::perms::all | fs::perms::sticky_bit);
       },
       "refusing {B}: writable by others"},
      {"a server of another user",
       [](const fs::path& bin) {
         // Giving a file to another user takes root, hence needs_root. A failed assertion inside
         // the lambda returns only from the lambda; the test body goes on, already marked as
         // failed.
         ASSERT_EQ(::lchown((bin / "velk_roomdeck_server").c_str(), 65534, 65534), 0);
       },
       "refusing {B}/velk_roomdeck_server: owned by uid 65534", true},
      {"a UI anyone may change",
       [](const fs::path& bin) {
         // Only the write bit for others is added. The file keeps its owner and stays executable,
         // so the refusal can come from nothing but that bit.
         fs::permissions(bin / "velk_roomdeck_ui", fs::perms::others_write, fs::perm_options::add);
       },
       "refusing {B}/velk_roomdeck_ui: writable by others"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Leaves out this one case and carries on with the rest, so a run without root still covers
    // the others.
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    Installation inst;
    testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());
    c.plant(inst.bin());
    auto got = inst.run({"--start"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Failed to start velk_roomdeck: " +
                           replace_all(c.refused, "{B}", inst.bin().string()) + "\n");
    // The manager is up and reachable, so an empty list shows that the tool checked the programs
    // before sending its first request, not that it failed to connect.
    EXPECT_EQ(manager.methods(), std::vector<std::string>{});
  }
}

TEST(ManagedStartStop, StartedThroughALinkRegistersTheLinkedDirectory) {
  Installation inst;
  // The scripted state is "running" from the first poll, so the start succeeds at once. Only what
  // was registered matters here, not whether a process exists.
  testing::ProcStandin manager(inst.root(), inst.proc_socket(),
                               R"({"service.status":[{"result":{"state":"running","pid":3}}]})",
                               inst.env());
  const fs::path link = inst.root() / "link";
  fs::create_directories(link);
  fs::create_symlink(inst.tool(), link / "velk_roomdeck");
  testing::RunOptions options;
  options.env = inst.env();
  auto got = testing::run_process({(link / "velk_roomdeck").string(), "--start"}, options);
  EXPECT_EQ(got.status, 0) << got.err;
  auto requests = manager.requests();
  ASSERT_GE(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string program = i == 0 ? "velk_roomdeck_server" : "velk_roomdeck_ui";
    // The first two requests register the server and then the UI. Each must name the program in
    // the directory of the real tool; in the directory of the link there is nothing but the link.
    EXPECT_NE(requests[i].body.find(R"("script":")" + (inst.bin() / program).string() + R"(")"),
              std::string::npos)
        << requests[i].body;
  }
}

// Standard error as a case expects it: exactly, or, for a text ending in "...", one line
// that starts with the rest.
void expect_error_line(const std::string& err, std::string_view want) {
  if (want.ends_with("...")) {
    want.remove_suffix(3);
    EXPECT_TRUE(err.starts_with(want)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  } else {
    // This branch also serves an empty expectation, which then demands that nothing at all was
    // written to standard error.
    EXPECT_EQ(err, want);
  }
}

TEST(ManagedStartStop, NoProcessManager) {
  Installation inst;
  const std::string path = inst.proc_socket().string();
  for (const char* action : {"--start", "--stop"}) {
    SCOPED_TRACE(action);
    auto got = inst.run({action});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    const std::string verb = std::string(action) == "--start" ? "start" : "stop";
    const std::string want = "Failed to " + verb +
                             " velk_roomdeck: failed to connect to default socket " + path +
                             ": Connection error: Failed to connect to " + path + ": ";
    EXPECT_TRUE(got.err.starts_with(want)) << got.err;
    // Error 2 is ENOENT: the socket file does not exist, as opposed to a file on which nobody
    // listens, which would give a refused connection.
    EXPECT_TRUE(got.err.ends_with(" (os error 2)\n")) << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1);
  }
}

TEST(ManagedStartStop, BadAnswersFromTheManager) {
  struct Case {
    const char* name;
    const char* action;
    const char* script;
    const char* err;  // the whole standard error, or its start when it ends in "..."
    const char* out = "";
  } cases[] = {
      {"state failed", "--start", R"({"service.status":[{"result":{"state":"failed"}}]})",
       "Failed to start velk_roomdeck: velk_roomdeck: startup failed \u2014 state 'failed'\n"},
      {"pid that is not a number", "--start",
       R"({"service.status":[{"result":{"state":"running","pid":"12"}}]})",
       "Failed to start velk_roomdeck: service_status failed: Deserialization error: Failed to "
       "deserialize result: ..."},
      {"restart reply with members missing", "--start", R"({"service.restart":[{"result":{}}]})",
       "Failed to start velk_roomdeck: service_restart failed for velk_roomdeck: Deserialization "
       "error: Failed to deserialize result: missing field `job_id`\n"},
      {"connection closed on registration", "--start", R"({"action.set":[{"close":true}]})",
       "Failed to start velk_roomdeck: action_set failed for velk_roomdeck_server: Transport "
       "error: Request failed: ..."},
      {"start with a command runs only the start", "--start health",
       R"({"service.status":[{"result":{"state":"ok","pid":77}}]})", "",
       "velk_roomdeck started (pid: Some(77))\n"},
      {"status refused before a stop", "--stop",
       R"({"service.status":[{"error":{"code":-32001,"message":"Service not found"}}]})",
       "Failed to stop velk_roomdeck: service_status failed for velk_roomdeck: RPC error -32001: "
       "Service not found\n"},
      {"unknown state at the first check is stopped", "--stop",
       R"({"service.status":[{"result":{"state":"weird"}},{"result":{"state":"halted"}}]})", "",
       "velk_roomdeck stopped\n"},
      {"stop ends in error", "--stop",
       R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"error"}}]})",
       "Failed to stop velk_roomdeck: velk_roomdeck: stop failed \u2014 state 'error'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    testing::ProcStandin manager(inst.root(), inst.proc_socket(), c.script, inst.env());
    std::vector<std::string> args;
    // Splits the action at blanks, so "--start health" reaches the tool as two arguments and not
    // as one.
    std::istringstream words(c.action);
    for (std::string w; words >> w;) args.push_back(w);
    auto got = inst.run(args);
    // An empty error text marks the cases that succeed, so the expected exit status needs no field
    // of its own.
    const bool ok = *c.err == '\0';
    EXPECT_EQ(got.status, ok ? 0 : 1);
    EXPECT_EQ(got.out, c.out);
    expect_error_line(got.err, c.err);
  }
}

// One service.status for --status, and the exit status a service script reads from it.
TEST(ManagedStatus, EveryStateTheManagerReports) {
  struct Case {
    const char* name;
    const char* answer;  // the scripted answer to service.status
    // 0 for "running" and "ok", 3 for any other state and for a service that is not registered, 4
    // for an answer without a state, and 1 when the query itself failed.
    int status;
    const char* out;
    const char* json_out;  // with --json
    const char* err = "";  // its start when it ends in "..."
  } cases[] = {
      {"running", R"({"result":{"state":"running","pid":4242,"restarts":0}})", 0,
       "velk_roomdeck: running (pid 4242)\n",
       "{\n  \"pid\": 4242,\n  \"restarts\": 0,\n  \"state\": \"running\"\n}\n"},
      {"ok", R"({"result":{"state":"ok"}})", 0, "velk_roomdeck: ok\n",
       "{\n  \"state\": \"ok\"\n}\n"},
      {"stopped", R"({"result":{"state":"stopped"}})", 3, "velk_roomdeck: stopped\n",
       "{\n  \"state\": \"stopped\"\n}\n"},
      {"exited", R"({"result":{"state":"exited"}})", 3, "velk_roomdeck: exited\n",
       "{\n  \"state\": \"exited\"\n}\n"},
      {"halted", R"({"result":{"state":"halted","pid":9}})", 3, "velk_roomdeck: halted (pid 9)\n",
       "{\n  \"pid\": 9,\n  \"state\": \"halted\"\n}\n"},
      {"created", R"({"result":{"state":"created"}})", 3, "velk_roomdeck: created\n",
       "{\n  \"state\": \"created\"\n}\n"},
      {"starting is not running yet", R"({"result":{"state":"starting"}})", 3,
       "velk_roomdeck: starting\n", "{\n  \"state\": \"starting\"\n}\n"},
      {"failed", R"({"result":{"state":"failed"}})", 3, "velk_roomdeck: failed\n",
       "{\n  \"state\": \"failed\"\n}\n"},
      {"letter case counts", R"({"result":{"state":"Running"}})", 3, "velk_roomdeck: Running\n",
       "{\n  \"state\": \"Running\"\n}\n"},
      {"controls in the state stay on one line", R"({"result":{"state":"up\nDOWN\u001b[2J"}})", 3,
       "velk_roomdeck: up\\u{a}DOWN\\u{1b}[2J\n", "{\n  \"state\": \"up\\nDOWN\\u001b[2J\"\n}\n"},
      {"no state", R"({"result":{"pid":7}})", 4, "velk_roomdeck: no state reported (pid 7)\n",
       "{\n  \"pid\": 7\n}\n"},
      {"not registered", R"({"error":{"code":-32001,"message":"Service not found"}})", 3,
       "velk_roomdeck: not registered (Service not found)\n", "",
       "velk_roomdeck: not registered (Service not found)\n"},
      {"a question the manager does not understand",
       R"({"error":{"code":-32601,"message":"Method not found"}})", 1, "", "",
       "Failed to get the status of velk_roomdeck: service_status failed for velk_roomdeck: RPC "
       "error -32601: Method not found\n"},
      {"a pid that is not a number", R"({"result":{"state":"running","pid":"12"}})", 1, "", "",
       "Failed to get the status of velk_roomdeck: service_status failed for velk_roomdeck: "
       "Deserialization error: Failed to deserialize result: ..."},
      {"not JSON at all", R"({"body":"<html>busy</html>"})", 1, "", "",
       "Failed to get the status of velk_roomdeck: service_status failed for velk_roomdeck: ..."},
      {"connection closed", R"({"close":true})", 1, "", "",
       "Failed to get the status of velk_roomdeck: service_status failed for velk_roomdeck: "
       "Transport error: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    testing::ProcStandin manager(inst.root(), inst.proc_socket(),
                                 std::string{R"({"service.status":[)"} + c.answer + "]}",
                                 inst.env());
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "--json" : "text");
      auto got = json ? inst.run({"--status", "--json"}) : inst.run({"--status"});
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.out, json ? c.json_out : c.out);
      // Matters for the service that is not registered: as text the report goes to standard output
      // and standard error stays empty; with --json standard output is empty and the same line
      // goes to standard error. The other cases with status 3 have no error text either way.
      expect_error_line(got.err, !json && c.status == 3 ? "" : c.err);
    }
    // One query per run, and nothing else.
    const std::vector<std::string> expected(2, "service.status");
    // Two entries because the loop above ran the tool twice. Each run numbers its requests afresh,
    // which is why every body below carries id 1.
    EXPECT_EQ(manager.methods(), expected);
    for (const auto& r : manager.requests())
      EXPECT_EQ(r.body, body("service.status", R"({"name":"velk_roomdeck"})", 1));
  }
}

TEST(ManagedStatus, NoProcessManager) {
  Installation inst;
  auto got = inst.run({"--status"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(
      got.err.starts_with("Failed to get the status of velk_roomdeck: failed to connect "
                          "to default socket " +
                          inst.proc_socket().string() + ": "))
      << got.err;
}

TEST(ManagedStatus, ARealServiceFromRegistrationToStop) {
  Installation inst;
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());
  auto before = inst.run({"--status"});
  EXPECT_EQ(before.status, 3);
  EXPECT_EQ(before.out, "velk_roomdeck: not registered (Service not found)\n");

  auto started = inst.run({"--start"});
  ASSERT_EQ(started.status, 0) << started.err << manager.log();
  auto running = inst.run({"--status"});
  EXPECT_EQ(running.status, 0) << running.err;
  // The pid must be the one the start printed, so both commands are shown to speak of the same
  // process.
  EXPECT_EQ(running.out,
            "velk_roomdeck: running (pid " + std::to_string(started_pid(started.out)) + ")\n");

  auto stopped = inst.run({"--stop"});
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  auto after = inst.run({"--status"});
  EXPECT_EQ(after.status, 3);
  EXPECT_EQ(after.out, "velk_roomdeck: exited\n");
}

TEST(ManagedStatus, ConflictsWithTheOtherActionsAndACommand) {
  Installation inst;
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());
  const std::vector<std::vector<std::string>> lines = {{"--status", "--start"},
                                                       {"--stop", "--status"},
                                                       {"--status", "health"},
                                                       {"--status", "users", "list"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args.back());
    auto got = inst.run(args);
    // Status 2 marks a command line that was not accepted, apart from the 1 of a failed action.
    // The pairs put --status both first and last, so the conflict must not depend on the order.
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with("error: the argument '--")) << got.err;
  }
  // The manager was listening all along, so the conflict was found before either action sent
  // anything.
  EXPECT_TRUE(manager.requests().empty());
}

// What a terminal showed while the tool waited: the texts of the progress line in the
// order drawn, each drawn over the one before; "" when the line was never drawn. Fails
// the test unless every drawing is "\r{text}\x1b[K" and the last one was erased.
std::vector<std::string> progress_frames(std::string_view terminal) {
  std::vector<std::string> frames;
  if (terminal.empty()) return frames;
  EXPECT_TRUE(terminal.ends_with("\r\x1b[K")) << ::testing::PrintToString(terminal);
  // The final erasure is four bytes: carriage return, escape, bracket and K. It has to go first,
  // or the loop would count it as one more frame with an empty text.
  terminal.remove_suffix(4);
  while (!terminal.empty()) {
    EXPECT_EQ(terminal.front(), '\r') << ::testing::PrintToString(terminal);
    const std::size_t end = terminal.find("\x1b[K");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "unterminated frame: " << ::testing::PrintToString(terminal);
      // Without an end mark there is no next frame to step to: end + 3 would wrap round to 2 and
      // the loop would go on from the middle of the text.
      break;
    }
    // For a carriage return, "abc" and the erase sequence, end is 4: the text is the 3 bytes from
    // index 1, and end + 3 drops 7 bytes, the whole frame.
    frames.emplace_back(terminal.substr(1, end - 1));
    terminal.remove_prefix(end + 3);
  }
  return frames;
}

TEST(ManagedOnATerminal, ProgressLineWhileStarting) {
  Installation inst;
  testing::ProcStandin manager(inst.root(), inst.proc_socket(),
                               R"({"service.status":[{"result":{"state":"created"}},
                                   {"result":{"state":"starting"}},{"result":{"state":"starting"}},
                                   {"result":{"state":"running","pid":5}}]})",
                               inst.env());
  auto got = inst.run_on_terminal({"--start"});
  EXPECT_EQ(got.status, 0) << got.err;
  // Only standard error is on the terminal, so this line still ends in a plain line feed, without
  // the carriage return a terminal would add.
  EXPECT_EQ(got.out, "velk_roomdeck started (pid: Some(5))\n");
  // The replies come half a second apart; how many whole seconds a slow machine shows
  // for each varies, their order does not.
  const auto frames = progress_frames(got.err);
  ASSERT_GE(frames.size(), 2u) << ::testing::PrintToString(got.err);
  EXPECT_EQ(frames[0], "waiting for velk_roomdeck: created (0s)");
  const std::regex starting{R"(waiting for velk_roomdeck: starting \(([0-9]+)s\))"};
  int last_seconds = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    std::smatch m;
    // After the first frame nothing but "starting" may appear: "created" must not come back, and
    // "running" ends the wait without being drawn.
    ASSERT_TRUE(std::regex_match(frames[i], m, starting)) << frames[i];
    const int seconds = std::stoi(m[1]);
    EXPECT_GE(seconds, last_seconds) << frames[i];
    // Frame 1 follows the "created" frame, and the match above has already shown it to differ.
    // From frame 2 on both texts say "starting", so only the seconds can tell them apart.
    if (i > 1) {
      EXPECT_NE(frames[i], frames[i - 1]) << "drawn again unchanged";
    }
    last_seconds = seconds;
  }
}

TEST(ManagedOnATerminal, ProgressLineWhileStopping) {
  Installation inst;
  testing::ProcStandin manager(inst.root(), inst.proc_socket(),
                               R"({"service.status":[{"result":{"state":"running"}},
                                   {"result":{}},{"result":{"state":"halted"}}]})",
                               inst.env());
  auto got = inst.run_on_terminal({"--stop"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "velk_roomdeck stopped\n");
  // The first answer only decides that there is something to stop, so nothing is drawn for it. The
  // second has no state, which leaves the name and the seconds; "halted" then ends the wait and
  // erases the line.
  EXPECT_EQ(got.err, "\rwaiting for velk_roomdeck (0s)\x1b[K\r\x1b[K");
}

// A start the manager gave up on: after the one-line error, the programs and where they
// were expected, naming the one that is not there; the progress line gone before either.
TEST(ManagedOnATerminal, FailedStartNamesTheProgramsAndTheirDirectory) {
  Installation inst(/*with_ui=*/false);
  testing::ProcStandin manager(inst.root(), inst.proc_socket(), std::nullopt, inst.env());
  auto got = inst.run_on_terminal({"--start"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  const std::string lines =
      "Failed to start velk_roomdeck: velk_roomdeck: startup failed \u2014 state 'failed'\r\n"
      "hint: velk_roomdeck_server and velk_roomdeck_ui were registered to run from " +
      inst.bin().string() + "; not there or not executable: velk_roomdeck_ui\r\n";
  ASSERT_TRUE(got.err.ends_with(lines)) << ::testing::PrintToString(got.err);
  // What remains before the final lines must be whole frames followed by an erasure, which
  // progress_frames checks. How many there are depends on how soon the manager gives up, and none
  // at all is accepted.
  for (const auto& frame : progress_frames(got.err.substr(0, got.err.size() - lines.size()))) {
    EXPECT_TRUE(frame.starts_with("waiting for velk_roomdeck: ")) << frame;
  }
}

// Ctrl-C while the line is drawn: the line is erased before the interrupt ends the tool,
// so that the shell's prompt does not come back on top of it.
TEST(ManagedOnATerminal, InterruptErasesTheProgressLine) {
  Installation inst;
  // The state never gets past "starting", so the tool is still waiting when the interrupt arrives
  // and cannot finish first.
  testing::ProcStandin manager(inst.root(), inst.proc_socket(),
                               R"({"service.status":[{"result":{"state":"starting"}}]})",
                               inst.env());
  // One step: once the text has appeared, send byte 3, which is what Ctrl-C types. The terminal
  // turns it into SIGINT, so the signal takes the same way as a user's.
  const nlohmann::json steps = {
      {{"expect", "waiting for velk_roomdeck: starting"}, {"send", "\x03"}}};
  testing::RunOptions options;
  options.env = inst.env();
  options.env["TERM"] = "xterm";
  const auto got = testing::run_process(
      {"python3", (testing::source_dir() / "velk_roomdeck/tests/pty_session.py").string(),
       steps.dump(), "--", inst.tool().string(), "--start"},
      options);
  // This is the exit status of the session script, not of the tool. How the tool ended is in the
  // report, where it must have died from SIGINT itself.
  ASSERT_EQ(got.status, 0) << got.err;
  const auto report = nlohmann::json::parse(got.out);
  EXPECT_TRUE(report["failure"].is_null()) << report.dump();
  EXPECT_EQ(report["signal"], SIGINT) << report.dump();
  const std::string shown = report["transcript"];
  const std::size_t last_frame = shown.rfind("waiting for");
  ASSERT_NE(last_frame, std::string::npos);
  // Each frame ends in an erase sequence too, but with its text directly before it. Only the final
  // erasure has the carriage return right in front, so the search cannot be satisfied by the last
  // frame itself.
  EXPECT_NE(shown.find("\r\x1b[K", last_frame), std::string::npos)
      << ::testing::PrintToString(shown);
}

// Runs that draw no progress line: what the terminal gets is the final failure line and,
// after a start the manager reports as failed, the hint ({D}: the program directory).
TEST(ManagedOnATerminal, FinalLinesWithoutProgress) {
  // The hint belongs to a start that ends in the state "failed". The state "error", a refused
  // restart and a failed stop end with the failure line alone.
  struct {
    const char* action;
    const char* script;
    const char* out;
    const char* err;
    const char* term = "xterm";
  } cases[] = {
      {"--start", R"({"service.status":[{"result":{"state":"failed"}}]})", "",
       "Failed to start velk_roomdeck: velk_roomdeck: startup failed \u2014 state 'failed'\r\n"
       "hint: velk_roomdeck_server and velk_roomdeck_ui were registered to run from {D}\r\n"},
      {"--start", R"({"service.status":[{"result":{"state":"error"}}]})", "",
       "Failed to start velk_roomdeck: velk_roomdeck: startup failed \u2014 state 'error'\r\n"},
      {"--start", R"({"service.restart":[{"error":{"code":-1,"message":"failed"}}]})", "",
       "Failed to start velk_roomdeck: service_restart failed for velk_roomdeck: RPC error -1: "
       "failed\r\n"},
      {"--stop",
       R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"failed"}}]})", "",
       "Failed to stop velk_roomdeck: velk_roomdeck: stop failed \u2014 state 'failed'\r\n"},
      // Settled at the first query, or on a terminal that cannot erase a line.
      {"--start", R"({"service.status":[{"result":{"state":"ok","pid":3}}]})",
       "velk_roomdeck started (pid: Some(3))\n", ""},
      {"--start",
       R"({"service.status":[{"result":{"state":"starting"}},{"result":{"state":"running"}}]})",
       "velk_roomdeck started (pid: None)\n", "", "dumb"},
      {"--stop", R"({"service.status":[{"result":{"state":"created"}}]})",
       "velk_roomdeck is already stopped\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Installation inst;
    testing::ProcStandin manager(inst.root(), inst.proc_socket(), c.script, inst.env());
    auto got = inst.run_on_terminal({c.action}, {{"TERM", c.term}});
    // The cases that succeed are those that print a result, so an empty output stands for exit
    // status 1.
    EXPECT_EQ(got.status, *c.out == '\0' ? 1 : 0);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, replace_all(c.err, "{D}", inst.bin().string()));
  }
}

}  // namespace
}  // namespace velk::roomdeck
