// The server commands end to end: the built tool against the proxy stand-in, checking
// standard output, standard error, the exit status and the request the stand-in got.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

// A row that check() runs. args leave out the program's path, and out, err and sent are compared
// whole, so a stray blank, line end or reordered JSON member fails the row.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
  std::string sent;  // the whole request body
};

class Commands : public ProxyFixture {
 protected:
  // The tool with `args`, VELK_PROFILE set to `variable` (nullopt: unset).
  RunResult run_with_profile(std::vector<std::string> args, std::optional<std::string> variable) {
    // options() gives a separate RunOptions here, so setting the variable in it affects this run
    // and not the ones after it.
    RunOptions opts = options();
    opts.env["VELK_PROFILE"] = std::move(variable);
    args.insert(args.begin(), roomdeck_binary().string());
    return run_process(args, opts);
  }
  // With `bash -c`, the word after the script becomes $0, not $1. Scripts passed here therefore
  // start the tool as "$0", quoted so that a path with blanks stays one word. Redirections and
  // pipes in the script are bash's own, which run() has no way to express.
  RunResult shell(const std::string& script) {
    return run_process({"bash", "-c", script, roomdeck_binary().string()}, options());
  }

  // Each row against a stand-in fresh from the seed, so that no row depends on another.
  void check(const std::vector<Case>& cases) {
    // The ASSERT in this loop returns from check() and not from the calling test: the remaining
    // rows are skipped, but statements after the check() call still run.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The restart is also what makes the count of one request below hold: without it the second
      // row would find the first row's request still on record.
      restart();
      const auto r = run(c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
      // One call per command, never a second.
      ASSERT_EQ(proxy_->requests().size(), 1u);
      EXPECT_EQ(last_sent(), c.sent);
    }
  }

  // The stand-in answers every request with `body` (a JSON-RPC answer text).
  void answer_with(const std::string& body) {
    std::string quoted = "\"";
    for (const char ch : body) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    // The closing \"} ends both the string opened in quoted and the behaviour object, so nothing
    // may be appended to quoted after the loop.
    proxy_->behave(R"({"body":)" + quoted + "\"}");
  }
};

const std::string kUsersJson = R"([
  {
    "deactivated": false,
    "is_admin": true,
    "user_id": "@admin:main.test"
  },
  {
    "deactivated": true,
    "is_admin": false,
    "user_id": "@gone:main.test"
  },
  {
    "deactivated": true,
    "is_admin": true,
    "user_id": "@both:main.test"
  },
  {
    "user_id": "@plain:main.test"
  },
  {
    "deactivated": 1,
    "is_admin": "true",
    "user_id": "@strings:main.test"
  },
  {
    "is_admin": true,
    "user_id": 42
  },
  "not an object",
  {
    "displayname": "Zo\u00eb \"Z\" \\ \u00fcn\u00efcode",
    "z": {
      "user_id": "nested"
    }
  }
]
)";

TEST_F(Commands, EveryCommandInBothModes) {
  // Escaped for the raw string above; the tool writes non-ASCII as UTF-8.
  std::string users_json = kUsersJson;
  for (auto [from, to] : {std::pair{"\\u00eb", "\xc3\xab"}, std::pair{"\\u00fc", "\xc3\xbc"},
                          std::pair{"\\u00ef", "\xc3\xaf"}}) {
    // from is a plain char pointer, so its length is taken through string_view; the replaced span
    // is the six characters of the escape.
    users_json.replace(users_json.find(from), std::string_view(from).size(), to);
  }
  // A user line is the id, a blank, the admin marker or nothing, a blank, the deactivated marker
  // or nothing. That is why a plain user ends in two blanks and an admin in one, and why the
  // element with id 42 prints as " (admin) ". Among the rooms, a missing, null or numeric name
  // gives (unnamed), while an empty text stays empty. A plain messages call sends limit 50; the
  // others add a member only when its option is given.
  check({
      {"health",
       {"health"},
       "Server: OK\nMatrix: reachable\nServer name: main.test\nVersion: 1.0.0\nProfile: main\n",
       "",
       0,
       request("health", "{}")},
      {"health json",
       {"health", "--json"},
       "{\n  \"healthy\": true,\n  \"profile\": \"main\",\n  \"server_name\": \"main.test\",\n"
       "  \"server_reachable\": true,\n  \"version\": \"1.0.0\"\n}\n",
       "",
       0,
       request("health", "{}")},
      {"unhealthy is reported, not a failure",
       {"--profile", "empty", "health"},
       "Server: UNHEALTHY\nMatrix: unreachable\nServer name: empty.test\nVersion: 0.1\n"
       "Profile: empty\n",
       "",
       0,
       request("health", R"({"profile":"empty"})")},
      {"stats",
       {"stats"},
       "Server: main.test\nVersion: 1.0.0\nUsers: 8\nRooms: 7\nMemory: 12 MB\n",
       "",
       0,
       request("server_stats", "{}")},
      {"stats json",
       {"stats", "--json"},
       "{\n  \"memory_usage\": \"12 MB\",\n  \"server_name\": \"main.test\",\n  \"total_rooms\": "
       "7,\n"
       "  \"total_users\": 8,\n  \"version\": \"1.0.0\"\n}\n",
       "",
       0,
       request("server_stats", "{}")},
      {"stats without memory",
       {"stats", "--profile", "empty"},
       "Server: empty.test\nVersion: 0.1\nUsers: 0\nRooms: 1\n",
       "",
       0,
       request("server_stats", R"({"profile":"empty"})")},
      {"profiles",
       {"profiles", "list"},
       "main\nempty\n2 profiles\n",
       "",
       0,
       request("list_profiles", "{}")},
      {"profiles json, no profile member to carry it",
       {"--profile", "empty", "profiles", "list", "--json"},
       "[\n  \"main\",\n  \"empty\"\n]\n",
       "",
       0,
       request("list_profiles", "{}")},
      {"users",
       {"users", "list"},
       "@admin:main.test (admin) \n@gone:main.test  (deactivated)\n"
       "@both:main.test (admin) (deactivated)\n@plain:main.test  \n@strings:main.test  \n"
       " (admin) \n  \n  \n8 users total\n",
       "",
       0,
       request("list_users", "{}")},
      {"users json", {"users", "list", "--json"}, users_json, "", 0, request("list_users", "{}")},
      {"no users",
       {"users", "list", "--profile", "empty"},
       "0 users total\n",
       "",
       0,
       request("list_users", R"({"profile":"empty"})")},
      {"no users json",
       {"users", "list", "--profile", "empty", "--json"},
       "[]\n",
       "",
       0,
       request("list_users", R"({"profile":"empty"})")},
      {"rooms",
       {"rooms", "list"},
       "!named:main.test Named\n!noname:main.test (unnamed)\n!nullname:main.test (unnamed)\n"
       "!numname:main.test (unnamed)\n!empty:main.test \n (unnamed)\n!chat:main.test Chat\n"
       "7 rooms total\n",
       "",
       0,
       request("list_rooms", "{}")},
      {"rooms json",
       {"--json", "rooms", "list", "--profile", "empty"},
       "[\n  {\n    \"name\": \"Quiet\",\n    \"room_id\": \"!quiet:empty.test\"\n  }\n]\n",
       "",
       0,
       request("list_rooms", R"({"profile":"empty"})")},
      {"messages",
       {"messages", "--room-id", "!chat:main.test"},
       "[$1] @admin:main.test: first\n[$2] @gone:main.test: second\twith tab\n[$3] : \n[] : \n",
       "",
       0,
       request("get_messages", R"({"room_id":"!chat:main.test","limit":50})")},
      {"messages json",
       {"messages", "--room-id", "!chat:main.test", "--limit", "2", "--json"},
       "[\n  {\n    \"body\": 3,\n    \"event_id\": \"$3\"\n  },\n  \"odd\"\n]\n",
       "",
       0,
       request("get_messages", R"({"room_id":"!chat:main.test","limit":2})")},
      {"no messages",
       {"messages", "--room-id", "!quiet:empty.test", "--profile", "empty"},
       "",
       "",
       0,
       request("get_messages", R"({"room_id":"!quiet:empty.test","limit":50,"profile":"empty"})")},
      {"create",
       {"users", "create", "--username", "new", "--password", "s3cret pw"},
       "Created user: @new:main.test\n",
       "",
       0,
       request("create_user", R"({"username":"new","password":"s3cret pw","admin":false})")},
      {"create admin json",
       {"users", "create", "--username", "root2", "--password", "p", "--admin", "--json"},
       "{\n  \"deactivated\": false,\n  \"is_admin\": true,\n  \"user_id\": "
       "\"@root2:main.test\"\n}\n",
       "",
       0,
       request("create_user", R"({"username":"root2","password":"p","admin":true})")},
      {"delete",
       {"users", "delete", "--user-id", "@plain:main.test"},
       "Deleted user\n",
       "",
       0,
       request("delete_user", R"({"user_id":"@plain:main.test"})")},
      {"delete json",
       {"users", "delete", "--user-id", "@strings:main.test", "--json"},
       "Deleted user\n",
       "",
       0,
       request("delete_user", R"({"user_id":"@strings:main.test"})")},
      {"reset",
       {"users", "reset-password", "--user-id", "@admin:main.test", "--new-password", "n"},
       "Password reset\n",
       "",
       0,
       request("reset_password", R"({"user_id":"@admin:main.test","new_password":"n"})")},
      {"reset json",
       {"--json", "users", "reset-password", "--user-id", "@admin:main.test", "--new-password",
        "m"},
       "Password reset\n",
       "",
       0,
       request("reset_password", R"({"user_id":"@admin:main.test","new_password":"m"})")},
      {"disable, the same line with --json",
       {"rooms", "disable", "--room-id", "!named:main.test", "--json"},
       "Disabled room\n",
       "",
       0,
       request("disable_room", R"({"room_id":"!named:main.test"})")},
      {"enable",
       {"rooms", "enable", "--room-id", "!named:main.test"},
       "Enabled room\n",
       "",
       0,
       request("enable_room", R"({"room_id":"!named:main.test"})")},
      {"send",
       {"send", "--room-id", "!chat:main.test", "--message", "hi"},
       "Sent: $roomdeck1:main.test\n",
       "",
       0,
       request("send_message", R"({"room_id":"!chat:main.test","body":"hi"})")},
      {"send json",
       {"send", "--room-id", "!chat:main.test", "--message", "again", "--json"},
       "Sent: $roomdeck1:main.test\n",
       "",
       0,
       request("send_message", R"({"room_id":"!chat:main.test","body":"again"})")},
  });
}

// The changing commands change what the server holds, as the next command sees.
TEST_F(Commands, ChangesReachTheServer) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"users", "create", "--username", "new", "--password", "pw"},
           {"users", "create", "--username", "root2", "--password", "p", "--admin"},
           {"users", "delete", "--user-id", "@plain:main.test"},
           {"send", "--room-id", "!chat:main.test", "--message", "hi"}}) {
    const auto r = run(args);
    // Stops the test at the first failed change, since each expectation further down assumes that
    // all four went through.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto r = run({"users", "list"});
  // The seed's eight users and the two created make ten. Deleting @plain does not shorten the
  // list: the entry stays in place and gains the deactivated marker. New users are appended in the
  // order they were created.
  EXPECT_EQ(r.out,
            "@admin:main.test (admin) \n@gone:main.test  (deactivated)\n"
            "@both:main.test (admin) (deactivated)\n@plain:main.test  (deactivated)\n"
            "@strings:main.test  \n (admin) \n  \n  \n@new:main.test  \n"
            "@root2:main.test (admin) \n10 users total\n");
  r = run({"messages", "--room-id", "!chat:main.test", "--limit", "1"});
  EXPECT_EQ(r.out, "[$roomdeck1:main.test] @bot:main.test: hi\n");
}

// --exit-code: the same output, and whether all is well as the status, for monitoring.
TEST_F(Commands, HealthExitCodeTellsWhetherAllIsWell) {
  const std::string unwell =
      "Server: UNHEALTHY\nMatrix: unreachable\nServer name: empty.test\nVersion: 0.1\n"
      "Profile: empty\n";
  // The status separates two kinds of bad news: 3 when the server answered and is not well, 1 when
  // the call itself failed and there is no answer to judge. The answer is printed in full with
  // status 3, in text and in JSON alike.
  check({
      {"healthy and reachable",
       {"health", "--exit-code"},
       "Server: OK\nMatrix: reachable\nServer name: main.test\nVersion: 1.0.0\nProfile: main\n",
       "",
       0,
       request("health", "{}")},
      {"unhealthy",
       {"--profile", "empty", "health", "--exit-code"},
       unwell,
       "",
       3,
       request("health", R"({"profile":"empty"})")},
      {"unhealthy, as JSON",
       {"health", "--exit-code", "--json", "--profile", "empty"},
       "{\n  \"healthy\": false,\n  \"profile\": \"empty\",\n  \"server_name\": "
       "\"empty.test\",\n  \"server_reachable\": false,\n  \"version\": \"0.1\"\n}\n",
       "",
       3,
       request("health", R"({"profile":"empty"})")},
      {"the call failed, as ever",
       {"--profile", "nosuch", "health", "--exit-code"},
       "",
       "Error: RpcError { code: -32000, message: \"Profile not found: nosuch\", data: "
       "Some(Object {\"profile\": String(\"nosuch\")}) }\n",
       1,
       request("health", R"({"profile":"nosuch"})")},
  });
  // Either half of the news is enough; without the flag the status stays 0.
  struct Answer {
    std::string result;
    // The status expected with --exit-code; the run without the flag is expected to end in 0 for
    // each answer.
    int with_flag;
  };
  // All four combinations of the two booleans. Status 0 needs both to be true, so a server that is
  // healthy but cannot reach Matrix still gives 3.
  const Answer answers[] = {
      {R"({"healthy":true,"server_reachable":true})", 0},
      {R"({"healthy":true,"server_reachable":false})", 3},
      {R"({"healthy":false,"server_reachable":true})", 3},
      {R"({"healthy":false,"server_reachable":false})", 3},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.result);
    // Both members are present in each answer, since health refuses one that lacks either. The
    // optional members are left out, so the text output is just the Server and Matrix lines.
    answer_with(R"({"jsonrpc":"2.0","id":1,"result":)" + a.result + "}");
    const auto flagged = run({"health", "--exit-code"});
    EXPECT_EQ(flagged.status, a.with_flag) << flagged.err;
    EXPECT_EQ(flagged.err, "");
    const auto plain = run({"health"});
    EXPECT_EQ(plain.status, 0);
    // The flag may change the status and nothing else, so the two outputs are compared with each
    // other and no text has to be spelled out.
    EXPECT_EQ(plain.out, flagged.out);
  }
}

TEST_F(Commands, ProfileReachesEveryMethodThatHasTheMember) {
  check({
      {"users",
       {"--profile", "empty", "users", "create", "--username", "a", "--password", "b"},
       "Created user: @a:empty.test\n",
       "",
       0,
       request("create_user",
               R"({"username":"a","password":"b","admin":false,"profile":"empty"})")},
      // The profile has no users: the server looked in the one asked for.
      {"delete",
       {"users", "delete", "--user-id", "@a:empty.test", "--profile", "empty"},
       "",
       "Error: RpcError { code: -32000, message: \"User not found: @a:empty.test\", data: "
       "Some(Object {\"user_id\": String(\"@a:empty.test\")}) }\n",
       1,
       request("delete_user", R"({"user_id":"@a:empty.test","profile":"empty"})")},
      {"reset",
       {"users", "reset-password", "--profile", "empty", "--user-id", "@a:empty.test",
        "--new-password", "c"},
       "",
       "Error: RpcError { code: -32000, message: \"User not found: @a:empty.test\", data: "
       "Some(Object {\"user_id\": String(\"@a:empty.test\")}) }\n",
       1,
       request("reset_password",
               R"({"user_id":"@a:empty.test","new_password":"c","profile":"empty"})")},
      {"send",
       {"send", "--profile", "empty", "--room-id", "!quiet:empty.test", "--message", "m"},
       "Sent: $roomdeck1:empty.test\n",
       "",
       0,
       request("send_message", R"({"room_id":"!quiet:empty.test","body":"m","profile":"empty"})")},
      {"messages",
       {"messages", "--room-id", "!quiet:empty.test", "--profile", "empty"},
       "",
       "",
       0,
       request("get_messages", R"({"room_id":"!quiet:empty.test","limit":50,"profile":"empty"})")},
      {"empty profile text is sent as typed",
       {"--profile=", "health"},
       "",
       "Error: RpcError { code: -32000, message: \"Profile not found: \", data: Some(Object "
       "{\"profile\": String(\"\")}) }\n",
       1,
       request("health", R"({"profile":""})")},
  });
}

TEST_F(Commands, DisplaynameIsSentAsTypedAndOnlyWhenGiven) {
  // Each pair holds the extra options and the parameters they must produce. When given,
  // displayname sits between password and admin; an empty one is sent as an empty text, not
  // dropped, and outer blanks are kept. The names u0 to u3 are written into the expected texts in
  // row order, so moving or inserting a row means renumbering them.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // Without the option the request is what it always was: three members.
      {{}, R"({"username":"u0","password":"pw","admin":false})"},
      {{"--displayname", "Zo\u00eb \"Z\" Quinn"},
       "{\"username\":\"u1\",\"password\":\"pw\",\"displayname\":\"Zo\u00eb \\\"Z\\\" "
       "Quinn\",\"admin\":false}"},
      {{"--displayname="}, R"({"username":"u2","password":"pw","displayname":"","admin":false})"},
      {{"--admin", "--displayname=  Ops  "},
       R"({"username":"u3","password":"pw","displayname":"  Ops  ","admin":true})"},
  };
  int n = 0;
  for (const auto& [extra, sent] : cases) {
    SCOPED_TRACE(sent);
    std::vector<std::string> args = {
        "users", "create", "--username", "u" + std::to_string(n++), "--password", "pw"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_sent(), request("create_user", sent));
  }
  // Checks the way back as well: the created user's displayname is part of what the server answers
  // and --json prints it, sorted between deactivated and is_admin.
  const auto r = run({"users", "create", "--username", "u9", "--password", "pw", "--displayname",
                      "Nine", "--json"});
  EXPECT_EQ(r.out,
            "{\n  \"deactivated\": false,\n  \"displayname\": \"Nine\",\n  \"is_admin\": false,\n"
            "  \"user_id\": \"@u9:main.test\"\n}\n");
}

// Pins down the order of precedence by looking at the request alone: a --profile on the command
// line wins even when empty, then a non-empty VELK_PROFILE counts, and otherwise the member is
// left out.
TEST_F(Commands, DefaultProfileFromTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    std::vector<std::string> args;
    std::string sent;
  };
  // Empty means different things in the two places. VELK_PROFILE="" acts as if unset and sends {},
  // while --profile= is a choice in its own right and sends "profile":"". In the last row the same
  // empty option overrides the variable for a method that has no such member, so the command is
  // accepted and sends just the room.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, {"health"}, request("health", "{}")},
      {"set", "empty", {"health"}, request("health", R"({"profile":"empty"})")},
      {"empty counts as unset", "", {"health"}, request("health", "{}")},
      {"--profile wins",
       "empty",
       {"--profile", "main", "health"},
       request("health", R"({"profile":"main"})")},
      {"an empty --profile still wins",
       "empty",
       {"--profile=", "health"},
       request("health", R"({"profile":""})")},
      {"a method without the member, with the empty --profile that it takes",
       "empty",
       {"--profile=", "rooms", "enable", "--room-id", "!chat:main.test"},
       request("enable_room", R"({"room_id":"!chat:main.test"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions opts = options();
    opts.env["VELK_PROFILE"] = c.variable;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), roomdeck_binary().string());
    // The result is dropped on purpose: some rows name a profile the server does not have, and
    // what matters here is which request went out, not how it ended.
    run_process(args, opts);
    EXPECT_EQ(last_sent(), c.sent);
  }
}

// The requests of rooms disable and enable have no profile member: given a profile, they
// would act on the server's default one and say they succeeded. Nothing is sent.
TEST_F(Commands, RoomsDisableAndEnableRefuseAProfile) {
  struct Refused {
    std::string name;
    std::optional<std::string> variable;
    std::vector<std::string> args;
    std::string said;  // what follows "cannot take one: "
  };
  // The message has to name the source of the profile, the option or the variable, since that
  // tells the user what to change. When both are set, the option is the one blamed, as the last
  // row shows.
  const std::vector<Refused> refused = {
      {"--profile before the command",
       std::nullopt,
       {"--profile", "empty", "rooms", "disable", "--room-id", "!chat:main.test"},
       "--profile is 'empty'"},
      {"--profile after it",
       std::nullopt,
       {"rooms", "enable", "--room-id", "!chat:main.test", "--profile=nosuchprofile"},
       "--profile is 'nosuchprofile'"},
      {"a profile the server has not, from the environment",
       "nosuchprofile",
       {"rooms", "disable", "--room-id", "!chat:main.test"},
       "VELK_PROFILE is 'nosuchprofile'"},
      {"--profile over VELK_PROFILE",
       "empty",
       {"rooms", "enable", "--profile", "main", "--room-id", "!chat:main.test"},
       "--profile is 'main'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    RunOptions opts = options();
    opts.env["VELK_PROFILE"] = c.variable;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), roomdeck_binary().string());
    const auto r = run_process(args, opts);
    // Finds the sub-command for the expected message. With args starting at "rooms" it is args[1];
    // otherwise "--profile", "empty", "rooms", "disable" puts it at args[3]. A new row has to keep
    // to one of these two layouts, so a leading --profile=name in one word would pick the wrong
    // element.
    const std::string path = "rooms " + std::string{c.args[c.args[0] == "rooms" ? 1 : 3]};
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: '" + path +
                  "' acts on the proxy server's default profile and cannot take one: " + c.said +
                  "\n  tip: --profile= (empty) runs it on the default profile\n"
                  "Usage: velk_roomdeck " +
                  path + " [OPTIONS]\nRun with --help for more information.\n");
    // Status 2, the same as for a usage error: the command is turned down for what was typed, not
    // for what a server answered.
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_TRUE(proxy_->requests().empty());
  // Stronger than the line above: not even a connection without a request was made, so the refusal
  // comes before the tool turns to the server at all.
  EXPECT_EQ(proxy_->connections(), 0u);

  // The default profile, by an empty --profile over VELK_PROFILE or with neither; profiles
  // list names no profile, so one given there is harmless.
  struct Accepted {
    std::optional<std::string> variable;
    std::vector<std::string> args;
    std::string out, sent;
  };
  // The counterpart to the refusals. An empty option overrides a variable that would be refused
  // alone, an empty variable counts as none, and profiles list accepts a name the server does not
  // have because its request carries none.
  const std::vector<Accepted> accepted = {
      {"empty",
       {"--profile=", "rooms", "disable", "--room-id", "!chat:main.test"},
       "Disabled room\n",
       request("disable_room", R"({"room_id":"!chat:main.test"})")},
      {"",
       {"rooms", "enable", "--room-id", "!chat:main.test"},
       "Enabled room\n",
       request("enable_room", R"({"room_id":"!chat:main.test"})")},
      {"nosuchprofile",
       {"profiles", "list", "--profile", "nosuchprofile"},
       "main\nempty\n2 profiles\n",
       request("list_profiles", "{}")},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.sent);
    RunOptions opts = options();
    opts.env["VELK_PROFILE"] = c.variable;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), roomdeck_binary().string());
    const auto r = run_process(args, opts);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(last_sent(), c.sent);
  }
}

// A profile the server has not: on a terminal the names it has follow its error, found by
// asking for the list once, bounded as the first call; piped, the error stands alone and
// nothing more is asked.
class ProfileHints : public Commands {
 protected:
  // The tool with standard error on a terminal, VELK_PROFILE as given.
  RunResult at_terminal(const std::vector<std::string>& args,
                        std::optional<std::string> variable = std::nullopt) {
    // on_terminal.py is the program being run and the tool is its argument. The tool's own
    // arguments follow, in the same order as for a direct run.
    std::vector<std::string> argv = {"python3",
                                     (source_dir() / "testing/support/on_terminal.py").string(),
                                     roomdeck_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts = options();
    opts.env["VELK_PROFILE"] = std::move(variable);
    // Ends a run that hangs. It must stay below the 30-second delay used in the timeout test, or a
    // list call without a bound could finish before this limit shows it.
    opts.timeout = std::chrono::milliseconds{15'000};
    return run_process(argv, opts);
  }

  // The full expected body of the follow-up call. Its id is 2 because it is the second call of the
  // same run, and params stays empty even when the command named a profile, since that profile is
  // the one not found.
  static std::string list_request() {
    return R"({"jsonrpc":"2.0","method":"list_profiles","params":{},"id":2})";
  }
};

TEST_F(ProfileHints, TheProxysNamesFollowTheError) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    std::vector<std::string> args;
    std::string hint;  // the terminal's last line; empty: no hint
  };
  // The suggestion depends on closeness: "mian" is two swapped letters away from main, while
  // "staging" resembles neither name and gets just the list. In the third row the profile exists
  // and the error is about a user. The list is still fetched there, but the name is found in it,
  // so no hint is printed.
  const std::vector<Case> cases = {
      {"a likely typo, from VELK_PROFILE",
       "mian",
       {"health"},
       "hint: the proxy's profiles are main, empty; did you mean 'main'?"},
      {"far from every name",
       std::nullopt,
       {"--profile", "staging", "users", "list"},
       "hint: the proxy's profiles are main, empty"},
      {"a profile it has, failing otherwise",
       std::nullopt,
       {"--profile", "empty", "users", "delete", "--yes", "--user-id", "@a:empty.test"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record of requests, so that the count of two below covers this run alone.
    restart();
    const auto shown = at_terminal(c.args, c.variable);
    EXPECT_EQ(shown.status, 1);
    EXPECT_TRUE(shown.err.starts_with("Error: RpcError {")) << shown.err;
    if (c.hint.empty()) {
      EXPECT_EQ(shown.err.find("hint:"), std::string::npos) << shown.err;
    } else {
      // Anchoring on "}\r\n" shows that the hint comes directly after the error's closing brace
      // with nothing in between. The carriage returns come from the terminal, which turns each
      // line end into \r\n.
      EXPECT_TRUE(shown.err.ends_with("}\r\n" + c.hint + "\r\n")) << shown.err;
    }
    // The list is asked for once, after the command's own call.
    const auto sent = bodies();
    // An ASSERT because sent[1] on the next line may be read only when there are two bodies.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], list_request());

    // Starts the record afresh for the piped run: the same command must now leave a single
    // request, which shows that the list is not fetched where no hint would be printed.
    restart();
    const auto piped = run_with_profile(c.args, c.variable);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err.find("hint:"), std::string::npos) << piped.err;
    EXPECT_EQ(proxy_->requests().size(), 1u);
  }
}

// At most 20 names, as the terminal rule writes them, then an ellipsis; the nearest name
// may be one of those left out.
TEST_F(ProfileHints, ManyNamesAreCutAndEscaped) {
  // Builds 23 profiles: one with a control character in its name, p01 to p21, and zeta-last.
  // Twenty are shown, so the list ends at p19, and p20, p21 and zeta-last are cut.
  nlohmann::json seed = {{"profiles", nlohmann::json::array()}};
  seed["profiles"].push_back({{"name", "bad\x1b[2Jname"}});
  for (int i = 1; i <= 21; ++i) {
    seed["profiles"].push_back({{"name", (i < 10 ? "p0" : "p") + std::to_string(i)}});
  }
  seed["profiles"].push_back({{"name", "zeta-last"}});
  const fs::path seed_file = dir_.path() / "many.json";
  {
    std::FILE* f = std::fopen(seed_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = seed.dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  proxy_.reset();
  proxy_.emplace(dir_.path(), "{}", seed_file, dir_.path() / "velk_roomdeck" / "rpc.sock");
  // The 20 names that fit, built by the same padding rule as the seed: the escaped one first, then
  // p01 to p19 from the loop.
  std::string names = "bad\\u{1b}[2Jname";
  for (int i = 1; i <= 19; ++i)
    names += ", " + std::string{i < 10 ? "p0" : "p"} + std::to_string(i);
  // "zeta-lats" is closest to zeta-last, the 23rd name. The suggestion therefore shows that the
  // search covers the whole answer and not just the 20 names printed.
  const auto shown = at_terminal({"--profile", "zeta-lats", "stats"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_TRUE(shown.err.ends_with("\r\nhint: the proxy's profiles are " + names +
                                  ", \u2026; did you mean 'zeta-last'?\r\n"))
      << shown.err;
}

// The list is asked for within the same --timeout: a proxy that answers the command and
// never the list leaves the error alone, in time.
TEST_F(ProfileHints, TheSecondCallIsBoundedByTheTimeout) {
  // The entries apply to requests in order: the empty one leaves the command's own call as usual,
  // and the second holds the list back for 30 seconds.
  proxy_->behave(R"({"requests": [{}, {"delay_ms": 30000}]})");
  const auto shown = at_terminal({"--timeout", "0.5", "--profile", "mian", "health"});
  // The 30-second delay is longer than the 15 seconds at_terminal() allows. Without a bound of its
  // own on the second call, the run would be cut off and this would be true.
  EXPECT_FALSE(shown.timed_out);
  EXPECT_EQ(shown.status, 1);
  EXPECT_TRUE(shown.err.starts_with("Error: RpcError {")) << shown.err;
  EXPECT_EQ(shown.err.find("hint:"), std::string::npos) << shown.err;
  // Two bodies show that the list really was asked for and then given up on, rather than skipped.
  EXPECT_EQ(bodies().size(), 2u);
}

// On a terminal, a user id the server does not find and that does not look like one
// gets a hint; the request still carries the id as typed.
TEST_F(Commands, AUserIdThatIsNotOneGetsAHintOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string id;
    bool hint;
  };
  // Each args ends in --user-id so that the loop can append the id as its value. The first three
  // ids lack the leading @, the :server part, or one of the two. The last has the right form and
  // is merely unknown, so the error stands without a hint.
  const std::vector<Case> cases = {
      {{"users", "delete", "--yes", "--user-id"}, "plain", true},
      {{"users", "delete", "--yes", "--user-id"}, "@plain", true},
      {{"users", "reset-password", "--new-password", "pw", "--user-id"}, "plain:main.test", true},
      {{"users", "delete", "--yes", "--user-id"}, "@nobody:main.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> argv = {"python3",
                                     (source_dir() / "testing/support/on_terminal.py").string(),
                                     roomdeck_binary().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(c.id);
    const auto shown = run_process(argv, options());
    EXPECT_EQ(shown.status, 1);
    EXPECT_TRUE(shown.err.starts_with("Error: RpcError {")) << shown.err;
    // Compares the two booleans, so a hint that appears where none belongs fails just as a missing
    // one does.
    EXPECT_EQ(shown.err.ends_with("\r\nhint: user ids look like @name:server\r\n"), c.hint)
        << shown.err;
    EXPECT_NE(last_sent().find(R"("user_id":")" + c.id + "\""), std::string::npos);
    // Piped, the error stands alone.
    std::vector<std::string> piped = c.args;
    piped.push_back(c.id);
    EXPECT_EQ(run(piped).err.find("hint:"), std::string::npos);
  }
}

TEST_F(Commands, LimitIsSentAsASignedIntegerSaturatingAtItsTop) {
  // The wire value is a signed 64-bit integer, whose top is 9223372036854775807. That number
  // passes unchanged; one more, and also the unsigned top 18446744073709551615, are sent as the
  // signed top instead of wrapping to a negative limit. With no option the limit is 50, and an
  // explicit 0 is sent as 0.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "50"},
      {{"--limit", "0"}, "0"},
      {{"--limit=7"}, "7"},
      {{"--limit", "9223372036854775807"}, "9223372036854775807"},
      {{"--limit", "9223372036854775808"}, "9223372036854775807"},
      {{"--limit", "18446744073709551615"}, "9223372036854775807"},
  };
  for (const auto& [limit, sent] : cases) {
    SCOPED_TRACE(sent);
    std::vector<std::string> args = {"messages", "--room-id", "!chat:main.test"};
    args.insert(args.end(), limit.begin(), limit.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_sent(),
              request("get_messages", R"({"room_id":"!chat:main.test","limit":)" + sent + "}"));
  }
}

TEST_F(Commands, TextValuesReachTheServerUnchanged) {
  struct Text {
    std::string name, typed, on_wire;
  };
  // typed is the argument and on_wire its JSON form. Quotes, backslashes and control characters
  // are escaped; a slash, DEL (7F) and UTF-8 bytes go out unchanged. The control characters are
  // split into several literals because a hex escape takes in all hex digits that follow it:
  // "\x07" joined to "esc" would read the e as part of the number.
  const std::vector<Text> texts = {
      {"empty", "", ""},
      {"quotes and backslashes", R"(say "hi" \ C:\dir\ /slash)",
       R"(say \"hi\" \\ C:\\dir\\ /slash)"},
      {"control characters",
       "tab\tnl\ncr\rbell\x07"
       "esc\x1b"
       "del\x7f",
       "tab\\tnl\\ncr\\rbell\\u0007esc\\u001bdel\x7f"},
      {"non-ASCII", "h\xc3\xa9llo \xf0\x9f\x91\x8b \xe6\x97\xa5\xe6\x9c\xac",
       "h\xc3\xa9llo \xf0\x9f\x91\x8b \xe6\x97\xa5\xe6\x9c\xac"},
      // As long as a message may be.
      {"very long", std::string(65536, 'x'), std::string(65536, 'x')},
      {"blanks kept", "  two  blanks  ", "  two  blanks  "},
  };
  int sent = 0;
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    auto r = run({"send", "--room-id", "!chat:main.test", "--message", t.typed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Sent: $roomdeck" + std::to_string(++sent) + ":main.test\n");
    EXPECT_EQ(last_sent(), request("send_message",
                                   R"({"room_id":"!chat:main.test","body":")" + t.on_wire + "\"}"));
    // And back, printed as plain text.
    r = run({"messages", "--room-id", "!chat:main.test", "--limit", "1"});
    // The stored text comes back unescaped, so a typed line end gives a real one in the output.
    // Together with the check on the request, this covers the path out and back.
    EXPECT_EQ(r.out, "[$roomdeck" + std::to_string(sent) +
                         ":main.test] @bot:main.test: " + t.typed + "\n");
  }
  // Covers the fields of another command: quotes in the username and a backslash, a line end and a
  // non-ASCII letter in the password. The username is printed with plain quotes on output although
  // it was escaped in the request.
  const auto r = run({"users", "create", "--username", "\"q\"", "--password", "p\\w\n\xc3\xa9"});
  EXPECT_EQ(r.out, "Created user: @\"q\":main.test\n");
  EXPECT_EQ(last_sent(), request("create_user", R"({"username":"\"q\"","password":"p\\w\n)"
                                                "\xc3\xa9"
                                                R"(","admin":false})"));
}

TEST_F(Commands, ServerErrorsPrintNothingOnStandardOutput) {
  // Each row reaches the server and fails there, so a request is expected along with status 1.
  // --json does not alter the error line, and standard output stays empty, so a program reading it
  // finds no partial JSON.
  check({
      {"unknown user",
       {"users", "delete", "--user-id", "@nobody:main.test"},
       "",
       "Error: RpcError { code: -32000, message: \"User not found: @nobody:main.test\", data: "
       "Some(Object {\"user_id\": String(\"@nobody:main.test\")}) }\n",
       1,
       request("delete_user", R"({"user_id":"@nobody:main.test"})")},
      {"unknown room",
       {"rooms", "disable", "--room-id", "!nope", "--json"},
       "",
       "Error: RpcError { code: -32000, message: \"Room not found: !nope\", data: Some(Object "
       "{\"room_id\": String(\"!nope\")}) }\n",
       1,
       request("disable_room", R"({"room_id":"!nope"})")},
      {"unknown profile on a list",
       {"users", "list", "--profile", "ghost", "--json"},
       "",
       "Error: RpcError { code: -32000, message: \"Profile not found: ghost\", data: Some(Object "
       "{\"profile\": String(\"ghost\")}) }\n",
       1,
       request("list_users", R"({"profile":"ghost"})")},
      {"unknown room for messages",
       {"messages", "--room-id", "!nope"},
       "",
       "Error: RpcError { code: -32000, message: \"Room not found: !nope\", data: Some(Object "
       "{\"room_id\": String(\"!nope\")}) }\n",
       1,
       request("get_messages", R"({"room_id":"!nope","limit":50})")},
  });
}

// What the server sends, whatever its shape, never crashes the tool or prints half.
TEST_F(Commands, AnswersOfEveryShape) {
  struct Shape {
    std::string name;
    std::vector<std::string> args;
    std::string result;  // the `result` member's text, or a whole body when it starts with '!'
    // An empty err together with a non-zero status does not mean silence: the loop then checks
    // just the common start of a deserialization error. Rows that state err are compared whole.
    std::string out, err;
    int status;
  };
  const std::string kDecode = "Error: Deserialization(\"Failed to deserialize result: ";
  // Covers answers that lack members, have the wrong type or are not JSON. In the array form,
  // values are taken by position and the null in second place prints nothing. For the number out
  // of range, column 56 is counted over the whole body: the wrapper up to "result": takes 33
  // characters, and the 1 of 1e400 is the 23rd after it. An integer one above the unsigned 64-bit
  // top is kept as a floating-point number, hence 1.8446744073709552e+19.
  const std::vector<Shape> shapes = {
      {"minimal health",
       {"health"},
       R"({"healthy":false,"server_reachable":false})",
       "Server: UNHEALTHY\nMatrix: unreachable\n",
       "",
       0},
      {"minimal health json",
       {"health", "--json"},
       R"({"server_reachable":false,"healthy":false,"x":1})",
       "{\n  \"healthy\": false,\n  \"server_reachable\": false\n}\n",
       "",
       0},
      {"health missing a member",
       {"health"},
       R"({"healthy":true})",
       "",
       kDecode + "missing field `server_reachable`\")\n",
       1},
      {"health as an array",
       {"health", "--json"},
       R"([true,null,"s",true,"v"])",
       "{\n  \"healthy\": true,\n  \"server_name\": \"s\",\n  \"server_reachable\": true,\n"
       "  \"version\": \"v\"\n}\n",
       "",
       0},
      {"stats count not an integer",
       {"stats"},
       R"({"server_name":"s","total_rooms":1,"total_users":1.5,"version":"v"})",
       "",
       "",
       1},
      {"users not a list", {"users", "list"}, R"({"user_id":"u"})", "", "", 1},
      {"users not a list json", {"users", "list", "--json"}, R"("u")", "", "", 1},
      {"a number no value holds",
       {"users", "list"},
       R"([{"user_id":"u"},{"n":1e400}])",
       "",
       "Error: Deserialization(\"Failed to parse response: number out of range at line 1 column "
       "56\")\n",
       1},
      {"numbers as a generic value prints them",
       {"users", "list", "--json"},
       R"([{"user_id":"u","score":0.1,"big":1e100,"n":-0,"huge":18446744073709551616}])",
       "[\n  {\n    \"big\": 1e+100,\n    \"huge\": 1.8446744073709552e+19,\n    \"n\": 0,\n"
       "    \"score\": 0.1,\n    \"user_id\": \"u\"\n  }\n]\n",
       "",
       0},
      {"markers only for true",
       {"users", "list"},
       R"([{"user_id":"a","is_admin":1,"deactivated":"true"},{"user_id":"b","is_admin":true,"deactivated":null}])",
       "a  \nb (admin) \n2 users total\n",
       "",
       0},
      {"profiles not texts", {"profiles", "list"}, R"(["a",1])", "", "", 1},
      {"no profiles", {"profiles", "list"}, "[]", "0 profiles\n", "", 0},
      {"no profiles json", {"profiles", "list", "--json"}, "[]", "[]\n", "", 0},
      {"profile names escaped as JSON",
       {"profiles", "list", "--json"},
       R"(["a\"b\\","\u00e9\u0001\/"])",
       "[\n  \"a\\\"b\\\\\",\n  \"\xc3\xa9\\u0001/\"\n]\n",
       "",
       0},
      {"texts printed as they are",
       {"health"},
       R"({"healthy":true,"server_reachable":true,"server_name":"tab\there \"q\" \u00e9","version":""})",
       "Server: OK\nMatrix: reachable\nServer name: tab\there \"q\" \xc3\xa9\nVersion: \n",
       "",
       0},
      {"sent not a text", {"send", "--room-id", "r", "--message", "m"}, "5", "", "", 1},
      {"deleted as a number", {"users", "delete", "--user-id", "u"}, "0", "Deleted user\n", "", 0},
      {"reset as a text",
       {"users", "reset-password", "--user-id", "u", "--new-password", "p"},
       R"("ok")",
       "Password reset\n",
       "",
       0},
      {"enabled as an object",
       {"rooms", "enable", "--room-id", "r"},
       "{}",
       "Enabled room\n",
       "",
       0},
      {"null result",
       {"rooms", "list"},
       "null",
       "",
       "Error: InvalidResponse(\"Response contains neither result nor error\")\n",
       1},
      {"error wins over result",
       {"users", "list"},
       R"(!{"jsonrpc":"2.0","id":1,"result":[],"error":{"code":-32000,"message":"boom"}})",
       "",
       "Error: RpcError { code: -32000, message: \"boom\", data: None }\n",
       1},
      {"not JSON", {"users", "list", "--json"}, "!not json", "", "", 1},
      {"truncated list", {"users", "list"}, R"(![{"user_id":"a"},)", "", "", 1},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    // A leading '!' is cut off and the rest sent as the entire body, for answers that are not a
    // plain result. Otherwise the text goes into a normal envelope, whose exact length the column
    // number in one row depends on.
    answer_with(s.result.starts_with('!')
                    ? s.result.substr(1)
                    : R"({"jsonrpc":"2.0","id":1,"result":)" + s.result + "}");
    const auto r = run(s.args);
    EXPECT_EQ(r.out, s.out);
    // The start "Failed to " covers both messages, failing to parse the response and failing to
    // deserialize the result, so these rows do not depend on the exact wording of the cause.
    if (s.err.empty() && s.status != 0) {
      EXPECT_TRUE(r.err.starts_with("Error: Deserialization(\"Failed to ")) << r.err;
    } else {
      EXPECT_EQ(r.err, s.err);
    }
    EXPECT_EQ(r.status, s.status);
    // A crash would end the run by a signal; this tells that apart from an ordinary failure
    // status.
    EXPECT_FALSE(r.signaled);
  }
}

TEST_F(Commands, StandardOutputThatCannotBeWritten) {
  std::string many = R"({"jsonrpc":"2.0","id":1,"result":[)";
  // The listing has to be larger than a pipe can hold. Lines of 19 to 23 bytes add up to about
  // 1.14 MB for 50000 users, more than even a 1 MiB pipe takes, so the tool is still writing when
  // head leaves.
  for (int i = 0; i < 50000; ++i) {
    many += (i ? "," : "") + std::string(R"({"user_id":"@user)") + std::to_string(i) +
            R"(:main.test","is_admin":false})";
  }
  answer_with(many + "]}");
  // A reader that stops early has what it wanted: quiet, and a success.
  for (const auto* mode : {"", " --json"}) {
    SCOPED_TRACE(mode);
    // Without pipefail the pipeline would report head's status, and a failure of the tool would go
    // unseen.
    const auto r = shell(std::string("set -o pipefail; \"$0\" users list") + mode + " | head -n 2");
    // An empty mode string selects the text output. Two lines are what head passes on, which for
    // JSON are the opening bracket and the first brace.
    EXPECT_EQ(r.out, *mode ? "[\n  {\n" : "@user0:main.test  \n@user1:main.test  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // A full disk is a failure.
  const auto r = shell("\"$0\" users list > /dev/full");
  // Writes to /dev/full fail with "no space left on device", which stands in for a full disk
  // without filling one.
  EXPECT_EQ(r.err,
            "Error: Failed to write to standard output: No space left on device (os error 28)\n");
  EXPECT_EQ(r.status, 1);
}

// A descriptor 0, 1 or 2 closed at start reads and writes as /dev/null would: no socket or
// log file takes its number, so nothing meant for the terminal lands in one.
TEST_F(Commands, ClosedStandardDescriptorsActAsDevNull) {
  // The reference run: what the tool says and returns when its standard input is empty. The row
  // with a closed input is compared with this, so the wording of the error is not repeated here.
  const auto from_null = shell("\"$0\" users create --username u --password-stdin < /dev/null");
  // If reading a password from empty input were to succeed, the comparison below would show
  // nothing, so the test stops here.
  ASSERT_NE(from_null.status, 0);
  struct Row {
    std::string_view name;
    std::string script;
    int status;
    std::string err;
  };
  // In bash, <&- and >&- start the tool with that descriptor closed. The output row must still end
  // in 0, as a write to /dev/null would succeed. The last row fails at the server and has -v on,
  // so an error line and a log file are both in play while descriptor 2 is free.
  const Row rows[] = {
      {"standard input", "\"$0\" users create --username u --password-stdin <&-", from_null.status,
       from_null.err},
      {"standard output", "\"$0\" health >&-", 0, ""},
      {"standard error", "\"$0\" -v users delete --user-id @nobody:main.test 2>&-", 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = shell(row.script);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
  }
  // The failed delete's error line went nowhere, not into the log file.
  std::size_t logs = 0;
  // Searches the whole log tree, so the check does not depend on the log file's name or on the
  // directory below logs.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_.path() / "velk" / "var" / "logs")) {
    if (!entry.is_regular_file()) continue;
    ++logs;
    EXPECT_EQ(read_file(entry.path()).find("Error:"), std::string::npos) << entry.path();
  }
  // Makes sure the loop had something to read: with no log file at all, the search for "Error:"
  // would pass without proving anything.
  EXPECT_EQ(logs, 1u);
}

// A reader that leaves the pipe non-blocking and reads slowly gets the whole list.
TEST_F(Commands, ANonBlockingStandardOutputIsWaitedFor) {
  std::string many = R"({"jsonrpc":"2.0","id":1,"result":[)";
  for (int i = 0; i < 20000; ++i) {
    many += std::string(i ? "," : "") + R"({"user_id":"@user)" + std::to_string(i) +
            R"(:main.test","is_admin":false})";
  }
  answer_with(many + "]}");
  // Sets the write end non-blocking, so a write into a full pipe fails at once with EAGAIN instead
  // of waiting. The pause of 0.3 seconds lets the tool get ahead of the reader, which then takes
  // at most 4 KiB at a time. The parent closes its copy of w, since os.read() would otherwise not
  // report the end after the tool exits.
  const std::string script =
      "import fcntl, os, subprocess, sys, time\n"
      "r, w = os.pipe()\n"
      "fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
      "p = subprocess.Popen(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
      "os.close(w)\n"
      "time.sleep(0.3)\n"
      "out = b''\n"
      "while True:\n"
      "    chunk = os.read(r, 4096)\n"
      "    if not chunk: break\n"
      "    out += chunk\n"
      "    time.sleep(0.0005)\n"
      "err = p.stderr.read()\n"
      "sys.stdout.write('%d %d %s' % (p.wait(), out.count(b'\\n'), err.decode()))\n";
  const auto r = run_process({"python3", "-c", script, roomdeck_binary().string(), "users", "list"},
                             options());
  // Status 0, then 20000 user lines and one line with the total. The blank at the end belongs to
  // the format; the text after it is the tool's standard error, which must be empty.
  EXPECT_EQ(r.out, "0 20001 ");
}

// A hostile server's answer costs neither memory nor an endless line: chunked coding's
// lines are bounded like a header line, and a quoted value is cut at 4 KiB.
TEST_F(Commands, AHostileAnswerCostsLittleMemoryAndOneShortLine) {
  // Runs the tool as a child and prints its status and peak resident memory on the first line,
  // then its standard error. RUSAGE_CHILDREN covers children that have been waited for, which
  // subprocess.run() has done, and on Linux ru_maxrss is in KiB.
  const std::string kPeak =
      "import resource, subprocess, sys\n"
      "p = subprocess.run(sys.argv[1:], capture_output=True)\n"
      "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
      "sys.stdout.write('%d %d\\n' % (p.returncode, peak))\n"
      "sys.stdout.write(p.stderr.decode())\n";
  struct Row {
    std::string_view name;
    std::string behaviour;
    std::string err_start;
  };
  // The first answer goes on without end, so the tool must stop by itself, at 65536 bytes of
  // extension. The second is finite: of 10,000,000 characters the error quotes 4096 and counts the
  // other 9,995,904.
  const Row rows[] = {
      {"an endless chunk extension", R"({"endless":"chunk_extension"})",
       "Error: Transport(\"Failed to read response body: chunk extensions longer than 65536 "
       "bytes\")\n"},
      {"a 10 MB string where a boolean belongs",
       R"({"body":"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"healthy\":\")" +
           std::string(10'000'000, 'x') + R"(\"}}"})",
       "Error: Deserialization(\"Failed to deserialize result: invalid type: string \\\"" +
           std::string(4096, 'x') + "\\\"\u2026 (9995904 more bytes), expected a boolean\")\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    proxy_->behave(row.behaviour);
    const auto r =
        run_process({"python3", "-c", kPeak, roomdeck_binary().string(), "health"}, options());
    // Splits the script's two parts. What follows the first line end is the tool's standard error,
    // compared whole below.
    const auto first_line = r.out.find('\n');
    ASSERT_NE(first_line, std::string::npos) << r.out << r.err;
    std::size_t status = 0, peak_kib = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%zu %zu", &status, &peak_kib), 2) << r.out;
    EXPECT_EQ(status, 1u);
    // The limit is 100 MiB, which leaves room for the 10 MB answer and some copies of it, while
    // reading the endless answer without a bound would go past it.
    EXPECT_LT(peak_kib, 100u * 1024) << "peak resident memory in KiB";
    EXPECT_EQ(r.out.substr(first_line + 1), row.err_start);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC, and compilers that follow it, define this macro when AddressSanitizer is on.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
// Clang answers through __has_feature instead, which gives 1 or 0 and so can initialise the
// constant directly.
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Serves, on `socket`, every request with a 2xx answer whose result is the array of `count`
// copies of `element`, written from one small piece so that this process holds no copy of
// it. Runs in a child until the returned pid is killed.
pid_t serve_repeated_list(const fs::path& socket, std::string_view element, std::size_t count) {
  // The socket is bound and listening before the fork, so it can take connections as soon as this
  // function returns. A client that comes before the child reaches accept() waits in the queue,
  // and no sleep or retry is needed.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and at most one byte less than its size is copied, so the path always ends
  // in a zero byte.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 8) != 0) {
    throw std::runtime_error("cannot listen on " + socket.string());
  }
  const pid_t pid = ::fork();
  // The parent closes its copy of the listener and leaves; the child keeps its own and does not
  // return from here. The caller has to kill the pid and wait for it.
  if (pid != 0) {
    ::close(listener);
    return pid;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":[)", tail = "]}";
  std::string piece;
  // Repeats the element, each with its comma, 4096 times. For "0" the piece is 8192 bytes, which
  // is all of the list that the server holds in memory.
  for (int i = 0; i < 4096; ++i) (piece += element) += ',';
  // Each element takes its size plus a comma, except that the last has none, hence the -1. Three
  // elements "0" give 34 bytes of head, 5 for 0,0,0 and 2 of tail, 41 in all. This must match what
  // the loop below writes, because it is announced as Content-Length.
  const std::size_t body = head.size() + count * (element.size() + 1) - 1 + tail.size();
  // write() may take just part of the bytes, so the rest is offered again until nothing is left.
  // False tells the caller to give up on this connection.
  const auto send = [](int c, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(c, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // Takes one connection after another, which is enough because the tests run one tool at a time.
  for (;;) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    // The probe connection ends without a request; a call's request ends its head.
    std::string request;
    char buf[4096];
    ssize_t n;
    // Reads up to the blank line that ends an HTTP head, or until the other side closes. The
    // request's body is not looked at, since the answer is the same for each request.
    while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
      request.append(buf, static_cast<std::size_t>(n));
    if (request.find("\r\n\r\n") != std::string::npos) {
      // The head of the JSON goes out together with the HTTP header; the elements and the tail
      // follow separately.
      bool ok = send(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body) + "\r\n\r\n" + head);
      const std::size_t per_piece = piece.size() / (element.size() + 1);
      // left is lowered before the part is cut, so 0 marks the last part and its trailing comma is
      // dropped. For 5000 elements "0" the parts are 8192 bytes and then 904 * 2 - 1 = 1807,
      // together 9999, the same as 5000 * 2 - 1 in the announced length.
      for (std::size_t left = count; ok && left > 0;) {
        const std::size_t now = std::min(left, per_piece);
        left -= now;
        const std::string_view part(piece.data(), now * (element.size() + 1) - (left == 0 ? 1 : 0));
        ok = send(c, part);
      }
      if (ok) send(c, tail);
    }
    ::close(c);
  }
}

// An answer near the size bound costs about its size: what the listing keeps of each
// element is a few bytes at most, and nothing for an element it prints nothing of. Before,
// a list of 255 MiB of zeros took 1 GB (users), 2.2 GB (messages).
TEST(BigAnswers, ListInAboutTheMemoryOfTheAnswer) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
  // 255 MiB, just under the 268435456 bytes (256 MiB) that the tool accepts for an answer it
  // holds, so the answer is near the bound without being refused.
  constexpr std::size_t kAnswer = std::size_t{255} << 20;
  struct Row {
    std::string_view element;
    std::vector<std::string> args;
    std::string end;  // of standard output, given the number of elements
  };
  // How many elements fill the answer, each with its comma: 133693440 for "0" and 89128960 for
  // "{}". The server and the expected total both come from this, so they cannot drift apart.
  const auto count = [](std::string_view element) { return kAnswer / (element.size() + 1); };
  // The elements are as small as they can be, which makes their number, and any cost per element,
  // as large as possible. A 0 lists as a user with no id and no markers, two blanks, and as a
  // message with empty fields. The {} row also goes through --active, which keeps an element that
  // does not say it is deactivated.
  const Row rows[] = {
      {"0", {"users", "list"}, "\n  \n" + std::to_string(count("0")) + " users total\n"},
      {"0", {"messages", "--room-id", "r"}, "\n[] : \n[] : \n"},
      {"0", {"users", "list", "--json"}, "\n  0,\n  0\n]\n"},
      {"{}", {"users", "list", "--json", "--active"}, "\n  {},\n  {}\n]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1] + " of " + std::string(row.element));
    TempDir dir;
    fs::create_directories(dir.path() / "velk_roomdeck");
    // A server for each row, since the element differs; it is killed once the row's run is over.
    const pid_t server = serve_repeated_list(dir.path() / "velk_roomdeck" / "rpc.sock", row.element,
                                             count(row.element));
    RunOptions options;
    options.env = standin_env(dir.path(), dir.path());
    options.timeout = std::chrono::milliseconds{120'000};
    // The answer once, and as much again for everything else the run holds.
    std::vector<std::string> argv = {
        "bash", "-c",
        "set -o pipefail; prlimit --as=" + std::to_string(2 * kAnswer) + " -- \"$@\" | tail -c 32",
        "-", roomdeck_binary().string()};
    // The word "-" before these becomes $0 in bash, so the tool and its arguments are exactly
    // "$@". prlimit caps the address space at twice the answer, 510 MiB, tail keeps the last 32
    // bytes so that the huge listing is not collected here, and pipefail keeps the tool's status.
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto r = run_process(argv, options);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Just the end is compared. A correct end also shows that the listing ran to its last element
    // under the memory limit.
    EXPECT_TRUE(r.out.ends_with(row.end)) << r.out;
  }
}

// A listing rendered as the answer arrives holds what it prints rather than the answer:
// one larger than any answer the tool holds lists in text and ids, in less memory than
// the answer, and --json, which holds the answer, refuses it as before.
TEST(BigAnswers, AListLargerThanAnyHeldAnswerListsAsItArrives) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
  // 300 MiB is above the 256 MiB a held answer may have, so a listing that succeeds cannot have
  // gone through the path that holds it.
  constexpr std::size_t kAnswer = std::size_t{300} << 20;
  // The address space allowed is little more than half the answer's size, so keeping the whole
  // answer in any form of that size would fail.
  constexpr std::size_t kLimit = std::size_t{160} << 20;
  const std::string element = R"({"user_id":"@u:x","displayname":"a user of a long list"})";
  // The element is 56 bytes, 57 with its comma, which makes 5518821 users.
  const std::size_t count = kAnswer / (element.size() + 1);
  struct Row {
    std::vector<std::string> args;
    std::string pipe;  // what standard output goes through
    std::string out;
    int status;
    std::string err;
  };
  // --match nobody fits no user and prints just the count, which still requires the whole list to
  // be read. The ids output gives one line per user for wc -l to count. --json must be refused
  // with nothing written, so wc -c sees 0 bytes.
  const Row rows[] = {
      {{"users", "list", "--match", "nobody"},
       "tail -c 64",
       "0 of " + std::to_string(count) + " users\n",
       0,
       ""},
      {{"users", "list", "-o", "ids"}, "wc -l", std::to_string(count) + "\n", 0, ""},
      {{"users", "list", "--json"},
       "wc -c",
       "0\n",
       1,
       "Error: Transport(\"Failed to read response body: response body larger than 268435456 "
       "bytes\")\n"},
  };
  TempDir dir;
  fs::create_directories(dir.path() / "velk_roomdeck");
  // One server for all rows, as they ask for the same list.
  const pid_t server =
      serve_repeated_list(dir.path() / "velk_roomdeck" / "rpc.sock", element, count);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    RunOptions options;
    options.env = standin_env(dir.path(), dir.path());
    options.timeout = std::chrono::milliseconds{60'000};
    // Exits with the first command's status, the tool's own, rather than that of tail or wc. This
    // lets the --json row expect 1 while the filter after the pipe succeeds.
    std::vector<std::string> argv = {"bash", "-c",
                                     "prlimit --as=" + std::to_string(kLimit) + " -- \"$@\" | " +
                                         row.pipe + "; exit ${PIPESTATUS[0]}",
                                     "-", roomdeck_binary().string()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto r = run_process(argv, options);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, row.out);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
}

// Tells whether this process may have a pipe of at least size bytes, by trying it on a pipe of its
// own that is closed again. A failure to create the pipe counts as no.
bool can_have_pipe_of(int size) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // F_SETPIPE_SZ returns the size really set, which the kernel may round up, or -1 when refused.
  // The >= covers both.
  const bool done = ::fcntl(fds[1], F_SETPIPE_SZ, size) >= size;
  ::close(fds[0]);
  ::close(fds[1]);
  return done;
}

// A long answer into a pipe: the tool asks for a 1 MiB pipe so that it need not wait on
// the reader for every 64 KiB, leaves a larger one as it is, and writes the same bytes.
TEST_F(Commands, APipeOnStandardOutputIsWidened) {
  // Makes the pipe, sets its size if asked, and passes on what the tool writes. It reads to the
  // end before waiting, so a full pipe cannot leave both sides stuck. The size is asked of the
  // read end after the tool has gone: both ends share one buffer, so this shows what the tool set.
  const std::string script =
      "import fcntl, os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "if sys.argv[1] != '0': fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, int(sys.argv[1]))\n"
      "p = subprocess.Popen(sys.argv[2:], stdout=w)\n"
      "os.close(w)\n"
      "while chunk := os.read(r, 65536): sys.stdout.buffer.write(chunk)\n"
      "p.wait()\n"
      "print(p.returncode, fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), file=sys.stderr)\n";
  const std::vector<std::string> listing = {roomdeck_binary().string(), "users", "list"};
  // The reference output from the usual run, so the test does not need to repeat the listing's
  // text.
  const RunResult direct = run({"users", "list"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  struct Size {
    const char* name;
    std::string set;  // what the pipe is set to before the tool gets it; "0": left alone
    std::string after;
  };
  // The usual pipe and one of 4096 bytes must both end at 1048576; one of 4194304, tried where the
  // system allows it, must not be shrunk.
  std::vector<Size> sizes = {{"the default", "0", "1048576"}, {"a small one", "4096", "1048576"}};
  // Beyond the system's limit (1 MiB unless raised) only with CAP_SYS_RESOURCE.
  if (can_have_pipe_of(4 << 20)) sizes.push_back({"a larger one", "4194304", "4194304"});
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"python3", "-c", script, c.set};
    argv.insert(argv.end(), listing.begin(), listing.end());
    const auto r = run_process(argv, options());
    // The tool shares the script's standard error, so an exact match on the status and size also
    // shows that the tool itself printed nothing there.
    EXPECT_EQ(r.err, "0 " + c.after + "\n");
    EXPECT_EQ(r.out, direct.out);
  }
}

}  // namespace
}  // namespace velk::testing
