// The client's methods against the scripted stand-in: how replies decode, and what
// connecting says when nobody listens.
#include "velk/proc/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "proc_standin.hpp"
#include "process.hpp"

namespace velk::proc {
namespace {

// Calls one method against a stand-in that answers it with `answer` and renders the
// decoded result, or gives the error's message form.
using Caller = std::function<std::string(ProcClient&)>;

std::string connect_and_call(std::string socket, Caller caller) {
  ProcTarget where = target::Socket{std::move(socket)};
  auto client = connect_proc(std::move(where));
  if (!client) return "connect: " + client.error().text;
  std::string shown = caller(*client);
  return shown;
}

std::string call_once(const std::string& method, const std::string& answer, Caller caller) {
  testing::TempDir dir;
  // The script is a JSON object that maps the method to a list with one answer. For "service.stop"
  // and the answer {"result":[0]} it reads {"service.stop":[{"result":[0]}]}.
  testing::ProcStandin standin(dir.path(), dir.path() / "p.sock",
                               R"({")" + method + R"(":[)" + answer + "]}");
  return connect_and_call(standin.socket().string(), std::move(caller));
}

// An absent value becomes "-", which keeps it apart from a zero. The `if constexpr` is needed
// because std::to_string has no overload for a std::string, so that branch must not be
// instantiated for text.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else {
    return std::to_string(*v);
  }
}

std::string status(ProcClient& client) {
  auto r = client.service_status("svc");
  if (!r) return "error: " + r.error().message();
  // The five values are shown in the order in which the array form of a reply carries them:
  // [1,"svc",-4,0,"exited"] becomes "1 svc -4 0 exited". A reply with nothing but a state gives
  // four dashes and then the state.
  return show(r->current_run_id) + " " + show(r->name) + " " + show(r->pid) + " " +
         show(r->restarts) + " " + show(r->state);
}

std::string restart(ProcClient& client) {
  auto r = client.service_restart("svc");
  if (!r) return "error: " + r.error().message();
  return std::to_string(r->job_id) + " " + (r->ok ? "true" : "false");
}

std::string stop(ProcClient& client) {
  auto r = client.service_stop("svc");
  if (!r) return "error: " + r.error().message();
  // `ok` is shown next to the count because a reply with `ok` false is still a decoded result and
  // not an error.
  return std::to_string(r->cancelled) + " " + (r->ok ? "true" : "false");
}

std::string action_set(ProcClient& client) {
  ActionSpec spec = new_action_spec("a", "b");
  auto r = client.action_set(std::move(spec));
  if (!r) return "error: " + r.error().message();
  return r->ok ? "true" : "false";
}

std::string service_set(ProcClient& client) {
  ServiceConfig config{"c", ServiceDefinition{.name = "n"}};
  auto r = client.service_set(std::move(config));
  if (!r) return "error: " + r.error().message();
  return r->ok ? "true" : "false";
}

// One row of the decoding table: `caller` must send the request named by `method`, since the
// script answers under that name.
struct Case {
  const char* name;
  const char* method;
  Caller caller;
  std::string answer;     // one scripted answer
  std::string want;       // the rendering, or "error: " and the start of the message
  // The empty default is found at position 0 of whatever text is searched, so a row without a part
  // passes that check.
  std::string part = "";  // for an error: a part of the message that must appear too
};

// Must stay above `kCases`: both are initialized at run time in the order they are written, and
// the table copies this string.
const std::string kDeser = "error: Deserialization error: Failed to deserialize result: ";

// The rows fix where decoding is lenient and where it is strict. Unknown members are skipped, null
// counts as absent for the optional status members, and a record may arrive as an array, but then
// its length must match exactly. Numbers are not coerced: 1.5, "42" and 18446744073709551615,
// which is above the signed 64-bit maximum of 9223372036854775807, are all refused as a pid. The
// rows with "body" spell out the whole reply as text, one to repeat a member and one to carry a
// result and an error together.
const Case kCases[] = {
    {"state only", "service.status", status, R"({"result":{"state":"running"}})",
     "- - - - running"},
    {"null state", "service.status", status, R"({"result":{"state":null,"pid":7}})", "- - 7 - -"},
    {"all five, other members skipped", "service.status", status,
     R"({"result":{"x":{"y":[1,{}]},"restarts":2,"pid":9,"name":"svc","current_run_id":3,"state":"ok"}})",
     "3 svc 9 2 ok"},
    {"as an array", "service.status", status, R"({"result":[1,"svc",-4,0,"exited"]})",
     "1 svc -4 0 exited"},
    {"array of nulls", "service.status", status, R"({"result":[null,null,null,null,null]})",
     "- - - - -"},
    {"short array", "service.status", status, R"({"result":[1,"svc",4,0]})", kDeser,
     "invalid length 4, expected struct ServiceStatusOutput with 5 elements"},
    {"fractional pid", "service.status", status, R"({"result":{"pid":1.5}})", kDeser},
    {"pid beyond i64", "service.status", status, R"({"result":{"pid":18446744073709551615}})",
     kDeser},
    {"pid as text", "service.status", status, R"({"result":{"pid":"42"}})", kDeser},
    {"state twice", "service.status", status,
     R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":{\"state\":\"a\",\"state\":\"b\"},\"id\":1}"})",
     kDeser, "duplicate field `state`"},
    {"not an object", "service.status", status, R"({"result":"running"})", kDeser},
    {"restart as an array", "service.restart", restart, R"({"result":[12,true]})", "12 true"},
    {"restart without ok", "service.restart", restart, R"({"result":{"job_id":1}})", kDeser,
     "missing field `ok`"},
    {"restart array too long", "service.restart", restart, R"({"result":[1,true,3]})", kDeser},
    {"stop not ok still decodes", "service.stop", stop, R"({"result":{"ok":false,"cancelled":0}})",
     "0 false"},
    {"stop without cancelled", "service.stop", stop, R"({"result":{"ok":true}})", kDeser,
     "missing field `cancelled`"},
    {"action set", "action.set", action_set, R"({"result":{"ok":true}})", "true"},
    {"action set ok as text", "action.set", action_set, R"({"result":{"ok":"yes"}})", kDeser},
    {"service set as an array", "service.set", service_set, R"({"result":[false]})", "false"},
    {"service set empty array", "service.set", service_set, R"({"result":[]})", kDeser,
     "struct ServiceSetOutput with 1 element"},
    {"error wins over result", "service.set", service_set,
     R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":[true],\"error\":{\"code\":-32000,\"message\":\"boom\"},\"id\":1}"})",
     "error: RPC error -32000: boom"},
};

TEST(ProcClient, DecodesRepliesLeniently) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string got = call_once(c.method, c.answer, c.caller);
    // The expected text itself selects the check. An error is compared by its start and by `part`,
    // which leaves the rest of the message free to change; a decoded value has to match
    // completely.
    if (c.want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << got;
      EXPECT_NE(got.find(c.part), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

std::string connect_only(ProcTarget target) {
  auto client = connect_proc(std::move(target));
  return client ? std::string("connected") : client.error().text;
}

std::string connect_text(ProcTarget target) {
  return connect_only(std::move(target));
}

TEST(ConnectProc, NamesTheSocketNobodyListensOn) {
  testing::TempDir dir;
  const std::string base = dir.path().string();
  // Where the default lands when only VELK_SOCKET_DIR is set: with the base /tmp/x it is
  // /tmp/x/s/velk_proc/rpc.sock. The directory "s" is not created by the test, so the connection
  // has nothing to find there.
  const std::string derived = base + "/s/velk_proc/rpc.sock";
  const std::string given = base + "/p.sock";
  // Each expected text holds the path twice, once from the prefix that `connect_proc` adds and
  // once from the transport's own message.
  struct Row {
    const char* name;
    std::optional<std::string> proc_socket;
    ProcTarget target;
    std::string want;  // up to the operating system's reason
  } rows[] = {
      {"default, from the socket directory", std::nullopt, target::Default{},
       "failed to connect to default socket " + derived +
           ": Connection error: Failed to connect to " + derived + ": "},
      {"default, VELK_PROC_SOCKET used as is", given, target::Default{},
       "failed to connect to default socket " + given +
           ": Connection error: Failed to connect to " + given + ": "},
      {"a given socket", std::nullopt, target::Socket{given},
       "failed to connect to socket " + given + ": Connection error: Failed to connect to " +
           given + ": "},
  };
  // Stays set for all rows, so the second row also shows that VELK_PROC_SOCKET takes precedence
  // over the socket directory.
  const testing::ScopedEnv socket_dir({{"VELK_SOCKET_DIR", base + "/s"}});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Scoped to one pass of the loop, so that a row's value does not reach the next one.
    const testing::ScopedEnv proc_socket({{"VELK_PROC_SOCKET", row.proc_socket}});
    std::string got = connect_text(row.target);
    EXPECT_TRUE(got.starts_with(row.want)) << got;
    // Error 2 is ENOENT: the socket file is missing. A socket file without a listener would give a
    // different number.
    EXPECT_NE(got.find("(os error 2)"), std::string::npos) << got;
  }
}

// The default socket below /tmp, for a user the user database does not know and
// without HOME, so that only the /tmp fallback is left; the tree was planted by uid
// 65534.
TEST(ConnectProc, TheDefaultSocketBelowTmpRefusesAPlantedTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  testing::TempDir tmp;
  const std::string root = tmp.path().string();
  const std::string sockets = root + "/velk/var/sockets";
  std::filesystem::create_directories(sockets + "/velk_proc");
  ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
  // Only "sockets" changes owner, not the "velk_proc" directory created below it, so the expected
  // message has to name "sockets".
  ASSERT_EQ(::chown(sockets.c_str(), 65534, 65534), 0);
  const testing::ScopedEnv env({{"HOME", std::nullopt},
                                {"VELK_SOCKET_DIR", std::nullopt},
                                {"VELK_PROC_SOCKET", std::nullopt}});
  // The connection is tried under uid 54321, which is neither root nor the 65534 that owns the
  // directory, so the owner found there is a foreign one.
  const std::string got = testing::run_as_user(54321, [&] {
    const ConnectOptions options{.tmp_root = root};
    auto client = connect_proc(target::Default{}, options);
    return client ? std::string("connected") : client.error().text;
  });
  // The whole text can be compared because it ends with the refusal and carries no reason from the
  // operating system.
  EXPECT_EQ(got, "failed to connect to default socket " + sockets +
                     "/velk_proc/rpc.sock: Connection error: refusing " + sockets +
                     ": owned by uid 65534");
}

// The test starts no HTTP server, yet connecting has to succeed. For a URL target, "connected"
// therefore says nothing about whether a manager can be reached; that shows only in a later call.
TEST(ConnectProc, UrlTargetOpensNothing) {
  EXPECT_EQ(connect_text(target::Url{"http://127.0.0.1:9/rpc"}), "connected");
}

}  // namespace
}  // namespace velk::proc
