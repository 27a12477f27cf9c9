// What a terminal receives of hostile text: a proxy and a process manager that answer with
// escape sequences, C1 controls, bidirectional overrides and line separators, and a command
// line that carries them. On a terminal every stream shows them as escapes; piped, the
// output is the same bytes as ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc_standin.hpp"
#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

// OSC (retitle), BEL, a screen clear, CSI as one C1 character, U+202E, U+2028, DEL.
const std::string kHostile =
    "E\x1b]0;PWNED\a\x1b[2J\xc2\x9b"
    "31m\xe2\x80\xae\xe2\x80\xa8\x7f!";
// The same as the terminal rule writes it.
const std::string kHostileShown =
    R"(E\u{1b}]0;PWNED\u{7}\u{1b}[2J\u{9b}31m\u{202e}\u{2028}\u{7f}!)";

// The first character at or after `from` that a terminal obeys rather than shows: C0
// controls other than the line end a terminal makes of a line feed, DEL, C1, and the
// bidirectional controls and separators; npos when there is none.
std::size_t first_driving(std::string_view shown, std::size_t from = 0) {
  for (std::size_t i = from; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return i;
    const std::string_view rest = shown.substr(i);
    for (std::string_view bad : {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xe2\x80\xae", "\xe2\x80\xa8",
                                 "\xe2\x80\xa9", "\xe2\x81\xa6"}) {
      if (rest.starts_with(bad)) return i;
    }
  }
  return std::string_view::npos;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class OnATerminal : public ProxyFixture {
 protected:
  // The tool with standard output (or standard error) on a pseudo-terminal: what the
  // terminal received is the result's `out` (or `err`).
  RunResult shown(std::vector<std::string> args, bool on_stdout) {
    std::vector<std::string> argv = {"python3",
                                     (source_dir() / "testing/support/on_terminal.py").string()};
    if (on_stdout) argv.push_back("--stdout");
    argv.push_back(roomdeck_binary().string());
    argv.insert(argv.end(), args.begin(), args.end());
    auto o = options();
    o.env["TERM"] = "xterm";
    return run_process(argv, o);
  }

  // A process manager that answers as `script` says.
  void manager(const std::string& script) {
    fs::create_directories(dir_.path() / "velk_proc");
    fs::create_directories(dir_.path() / "proc");
    proc_.emplace(dir_.path() / "proc", dir_.path() / "velk_proc" / "rpc.sock", script,
                  standin_env(dir_.path(), dir_.path()));
  }

  std::optional<ProcStandin> proc_;
};

// Standard error on a terminal: the error lines of a server command, of --start and of
// --stop, and a usage error quoting argv. Each shows the hostile text escaped, and piped it
// is exactly the line it always was.
TEST_F(OnATerminal, ErrorLinesShowServerAndArgvTextEscaped) {
  const std::string rpc_error =
      nlohmann::json{
          {"jsonrpc", "2.0"},
          {"id", 1},
          {"error", {{"code", -32000}, {"message", kHostile}, {"data", {{"m", kHostile}}}}}}
          .dump();
  const std::string proc_error =
      nlohmann::json{{"error", {{"code", -32000}, {"message", kHostile}}}}.dump();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string proxy, proc;  // the stand-ins' behaviour; empty: as seeded
    std::string piped, terminal;
  };
  const std::vector<Case> cases = {
      {"server error",
       {"health"},
       nlohmann::json{{"body", rpc_error}}.dump(),
       "",
       "Error: RpcError { code: -32000, message: \"E\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J\\u{9b}31m"
       "\xe2\x80\xae\xe2\x80\xa8\\u{7f}!\", data: Some(Object {\"m\": String(\"E\\u{1b}]0;PWNED"
       "\\u{7}\\u{1b}[2J\\u{9b}31m\xe2\x80\xae\xe2\x80\xa8\\u{7f}!\")}) }\n",
       "Error: RpcError { code: -32000, message: \"" + kHostileShown +
           "\", data: Some(Object {\"m\": String(\"" + kHostileShown + "\")}) }\r\n"},
      {"--start failure",
       {"--start"},
       "",
       R"({"service.restart":[)" + proc_error + "]}",
       "Failed to start velk_roomdeck: service_restart failed for velk_roomdeck: RPC error "
       "-32000: " +
           kHostile + "\n",
       "Failed to start velk_roomdeck: service_restart failed for velk_roomdeck: RPC error "
       "-32000: " +
           kHostileShown + "\r\n"},
      {"--stop failure",
       {"--stop"},
       "",
       R"({"service.status":[)" + proc_error + "]}",
       "Failed to stop velk_roomdeck: service_status failed for velk_roomdeck: RPC error -32000: " +
           kHostile + "\n",
       "Failed to stop velk_roomdeck: service_status failed for velk_roomdeck: RPC error -32000: " +
           kHostileShown + "\r\n"},
      {"usage error quoting argv", {"he\x1b]0;T\aalth\xe2\x80\xae"}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.proxy.empty()) proxy_->behave(c.proxy);
    if (!c.proc.empty()) manager(c.proc);
    const auto piped = run(c.args);
    const auto terminal = shown(c.args, /*on_stdout=*/false);
    EXPECT_EQ(piped.status, terminal.status);
    EXPECT_EQ(first_driving(terminal.err), std::string::npos)
        << ::testing::PrintToString(terminal.err);
    if (c.piped.empty()) {
      // A usage error: the argument quoted raw when piped, escaped on the terminal.
      EXPECT_EQ(piped.status, 2);
      EXPECT_NE(piped.err.find("he\x1b]0;T\aalth\xe2\x80\xae"), std::string::npos) << piped.err;
      EXPECT_NE(terminal.err.find(R"(he\u{1b}]0;T\u{7}alth\u{202e})"), std::string::npos)
          << terminal.err;
      const std::string typed = c.args[0];
      std::string want = piped.err;
      want.replace(want.find(typed), typed.size(), R"(he\u{1b}]0;T\u{7}alth\u{202e})");
      EXPECT_EQ(terminal.err, with_crlf(want));
    } else {
      EXPECT_EQ(piped.err, c.piped);
      EXPECT_EQ(terminal.err, c.terminal);
    }
    proc_.reset();
    restart();
  }
}

// A line feed typed inside an argument (a pasted name, a file name) is the argument's, not
// a line end of the message: on a terminal it shows as \n, so the message stays the lines
// it always was; piped it is the byte it always was.
TEST_F(OnATerminal, ALineFeedTypedInAnArgumentStaysInsideItsQuotes) {
  const std::string missing = (dir_.path() / "no\nsuch").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"unexpected argument", {"he\nalth"}, "he\nalth"},
      {"invalid value", {"messages", "--room-id", "!r:x", "--limit", "1\n2"}, "1\n2"},
      {"message file", {"send", "--room-id", "!r:x", "--message-file", missing}, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto piped = run(c.args);
    const auto terminal = shown(c.args, /*on_stdout=*/false);
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_EQ(terminal.status, 2) << terminal.err;
    std::string want = piped.err;
    const auto at = want.find("'" + c.typed + "'");
    ASSERT_NE(at, std::string::npos) << piped.err;
    std::string escaped = c.typed;
    escaped.replace(escaped.find('\n'), 1, "\\n");
    want.replace(at + 1, c.typed.size(), escaped);
    EXPECT_EQ(terminal.err, with_crlf(want));
  }
}

// -vv on a terminal: the trace of an answer with raw CR LF between its tokens and DEL, C1,
// U+202E and U+2028 in a string (JSON allows all of them raw) is one line with each of them
// escaped; piped, the trace carries the server's bytes as ever.
TEST_F(OnATerminal, TraceShowsTheServersTextEscaped) {
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\r\n\"id\":1,\"result\":{\"healthy\":true,\"server_reachable\":true,"
      "\"server_name\":\"\\u001b]0;PWNED\\u0007\xc2\x9b"
      "31m\xe2\x80\xae\xe2\x80\xa8\x7f!\"}}";
  proxy_->behave(nlohmann::json{{"body", body}}.dump());
  const auto piped = run({"-vv", "health"});
  const auto terminal = shown({"-vv", "health"}, /*on_stdout=*/false);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_NE(piped.err.find("[TRACE] response " + body + "\n"), std::string::npos) << piped.err;
  const std::string shown_body =
      R"({"jsonrpc":"2.0",\r\n"id":1,"result":{"healthy":true,"server_reachable":true,)"
      R"("server_name":"\u001b]0;PWNED\u0007\u{9b}31m\u{202e}\u{2028}\u{7f}!"}})";
  EXPECT_NE(terminal.err.find("[TRACE] response " + shown_body + "\r\n"), std::string::npos)
      << terminal.err;
  EXPECT_EQ(first_driving(terminal.err), std::string::npos)
      << ::testing::PrintToString(terminal.err);
}

// --json on a terminal: the same JSON value, with nothing in it that drives the terminal
// (JSON itself escapes C0 controls; DEL, C1, U+202E and U+2028 it leaves raw).
TEST_F(OnATerminal, JsonIsTheSameValueWithoutDrivingCharacters) {
  const std::string result = nlohmann::json{
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"result",
       {{"healthy", true},
        {"server_reachable", true},
        {"server_name", kHostile},
        {"version",
         "1\xe2\x81\xa6"}}}}.dump();
  proxy_->behave(nlohmann::json{{"body", result}}.dump());
  const auto piped = run({"--json", "health"});
  const auto terminal = shown({"--json", "health"}, /*on_stdout=*/true);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_NE(piped.out.find(kHostile.substr(12)), std::string::npos) << "piped stays raw";
  EXPECT_EQ(first_driving(terminal.out), std::string::npos)
      << ::testing::PrintToString(terminal.out);
  EXPECT_NE(terminal.out.find(R"(\u009b31m\u202e\u2028\u007f!)"), std::string::npos)
      << terminal.out;
  EXPECT_EQ(nlohmann::json::parse(terminal.out), nlohmann::json::parse(piped.out));
}

// Two user ids that differ only by characters a terminal draws as nothing or as a blank (a
// zero-width space, a byte order mark, a soft hyphen, the Hangul filler, a tag) look the
// same unless those characters show: on a terminal the listing writes them as escapes, in
// text and in JSON, and an emoji's joiner and selector stay; piped, the ids are the bytes
// the server sent.
TEST_F(OnATerminal, InvisibleCharactersInAUserIdShow) {
  const std::vector<std::string> ids = {
      "@ad\xe2\x80\x8b"
      "min:x",
      "@admin\xef\xbb\xbf\xc2\xad:x",
      "@\xe3\x85\xa4"
      "admin\xf3\xa0\x80\x81:x",
      "@\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x94\xa5:x",
  };
  nlohmann::json users = nlohmann::json::array();
  for (const auto& id : ids) users.push_back({{"user_id", id}});
  proxy_->behave(nlohmann::json{
      {"body", nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", users}}.dump()}}
                     .dump());
  const auto piped = run({"users", "list"});
  const auto terminal = shown({"users", "list"}, /*on_stdout=*/true);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  std::string want;
  for (const auto& id : ids) want += id + "  \n";
  want += "4 users total\n";
  EXPECT_EQ(piped.out, want);
  EXPECT_EQ(terminal.out, with_crlf(R"(@ad\u{200b}min:x  
@admin\u{feff}\u{ad}:x  
@\u{3164}admin\u{e0001}:x  
)" + ids[3] + "  \n4 users total\n"));

  const auto json = shown({"--json", "users", "list"}, /*on_stdout=*/true);
  ASSERT_EQ(json.status, 0) << json.err;
  for (const std::string_view escaped :
       {R"("@ad\u200bmin:x")", R"("@admin\ufeff\u00ad:x")", R"("@\u3164admin\udb40\udc01:x")"}) {
    EXPECT_NE(json.out.find(escaped), std::string::npos) << escaped << "\n" << json.out;
  }
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json::parse(run({"--json", "users", "list"}).out));
}

}  // namespace
}  // namespace velk::testing
