#include "velk/roomdeck/methods.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/openrpc/envelope.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::roomdeck {
namespace {

// Skips the HTTP head by finding the first blank line and stepping over its 4 bytes, so the
// request must contain one. The JSON library keeps object keys sorted, which makes the params text
// alphabetical whatever order was sent.
std::string method_of(const std::string& raw_request) {
  const auto body = nlohmann::json::parse(raw_request.substr(raw_request.find("\r\n\r\n") + 4));
  return body["method"].get<std::string>() + " " + body["params"].dump();
}

// Every operation of the catalogue against the stand-in: the method name and parameters
// it sends, and the result record it gives back.
TEST(Methods, EveryOperationCallsItsMethod) {
  testing::TempDir dir;
  testing::ProxyStandin proxy(dir.path(), "{}",
                              testing::source_dir() / "testing/proxy/test_seed.json");
  {
    // The transport lives in this inner block, so it is destroyed before the recorded requests are
    // read.
    auto t = rpc::OpenRpcTransport::connect_unix(proxy.socket().string());
    ASSERT_TRUE(t);
    const ProfileParams none;
    const ProfileParams empty{"empty"};
    const EmptyParams nothing;
    // The members are username, password, displayname, admin and profile; the two nullopt ones do
    // not appear in the request.
    const CreateUserParams create{"n", "pw", std::nullopt, true, std::nullopt};
    const UserIdParams user{"@n:main.test", std::nullopt};
    const ResetPasswordParams reset{"@n:main.test", "pw2", std::nullopt};
    const RoomIdParams room{"!chat:main.test"};
    const SendMessageParams send{"!chat:main.test", "hello", std::nullopt};
    const GetMessagesParams get{"!chat:main.test", 1, std::nullopt};

    // An unhealthy server is still a successful call: h holds a record, and healthy inside it is
    // false.
    auto h = health(*t, empty);
    EXPECT_TRUE(h && !h->healthy && h->profile == "empty");
    auto profiles = list_profiles(*t, nothing);
    EXPECT_TRUE(profiles && *profiles == (ListProfilesOutput{"main", "empty"}));
    auto rooms = list_rooms(*t, none);
    EXPECT_TRUE(rooms && rooms->size() == 7);
    auto users = list_users(*t, none);
    // Elements are kept as raw JSON, so an entry that is a plain string neither fails the call nor
    // gets dropped.
    EXPECT_TRUE(users && users->size() == 8 && (*users)[6] == "not an object");
    auto created = create_user(*t, create);
    EXPECT_TRUE(created && created->user_id == "@n:main.test" && created->is_admin);
    EXPECT_TRUE(delete_user(*t, user));
    EXPECT_TRUE(enable_room(*t, room));
    EXPECT_TRUE(disable_room(*t, room));
    auto refused = send_message(*t, send);  // the room is disabled now
    // RpcError means the server answered and refused, as opposed to the connection or the decoding
    // failing.
    EXPECT_TRUE(!refused && refused.error().kind == rpc::ErrorKind::RpcError);
    EXPECT_TRUE(enable_room(*t, room));
    auto sent = send_message(*t, send);
    EXPECT_TRUE(sent && sent->starts_with("$roomdeck"));
    auto messages = get_messages(*t, get);
    // With limit 1 the message just sent is the one that comes back, so this depends on the send
    // above.
    EXPECT_TRUE(messages && messages->size() == 1 && (*messages)[0]["body"] == "hello");
    auto stats = server_stats(*t, none);
    // The total is 9 although list_users gave 8 entries earlier and a user was created and deleted
    // in between.
    EXPECT_TRUE(stats && stats->total_users == 9 && stats->memory_usage == "12 MB");
    EXPECT_TRUE(reset_password(*t, reset));
    // The lists read into an index: the same elements, the texts asked for.
    static constexpr std::string_view kUserTexts[] = {"user_id"}, kRoomTexts[] = {"room_id"},
                                      kMessageTexts[] = {"body"};
    json::ListIndex user_list({.texts = kUserTexts}), room_list({.texts = kRoomTexts}),
        message_list({.texts = kMessageTexts});
    // An empty list gives empty text, because begin() must not be dereferenced there.
    const auto first = [](const json::ListIndex& list) {
      std::string text;
      if (list.size() > 0) list.begin()->append_text(0, "-", text);
      return text;
    };
    // The string each call returns is a temporary that lasts until the end of the full expression,
    // so the index is inspected while that string still exists.
    EXPECT_TRUE(list_users(*t, empty, user_list) && user_list.size() == 0);
    EXPECT_TRUE(list_rooms(*t, empty, room_list) && room_list.size() == 1 &&
                first(room_list) == "!quiet:empty.test");
    EXPECT_TRUE(get_messages(*t, get, message_list) && message_list.size() == 1 &&
                first(message_list) == "hello");
    // The stand-in answers as a server would where the tool never goes.
    auto unknown = t->call_body("no_such_method", "{}");
    // call_body succeeds because an answer arrived, even one carrying an error; decode_envelope is
    // what turns it into a failure. The check does not abort, so the comparison of requests below
    // still runs.
    EXPECT_TRUE(unknown);
    if (unknown) {
      const auto error = rpc::decode_envelope(*unknown).error();
      EXPECT_EQ(error.message(),
                R"(RPC error -32601: Method not found (data: {"method":"no_such_method"}))");
    }
  }

  std::vector<std::string> sent;
  for (const auto& r : proxy.requests()) sent.push_back(method_of(r));
  // The second list_users, list_rooms and get_messages entries come from the index overloads.
  const std::vector<std::string> expected = {
      R"(health {"profile":"empty"})",
      "list_profiles {}",
      "list_rooms {}",
      "list_users {}",
      R"(create_user {"admin":true,"password":"pw","username":"n"})",
      R"(delete_user {"user_id":"@n:main.test"})",
      R"(enable_room {"room_id":"!chat:main.test"})",
      R"(disable_room {"room_id":"!chat:main.test"})",
      R"(send_message {"body":"hello","room_id":"!chat:main.test"})",
      R"(enable_room {"room_id":"!chat:main.test"})",
      R"(send_message {"body":"hello","room_id":"!chat:main.test"})",
      R"(get_messages {"limit":1,"room_id":"!chat:main.test"})",
      "server_stats {}",
      R"(reset_password {"new_password":"pw2","user_id":"@n:main.test"})",
      R"(list_users {"profile":"empty"})",
      R"(list_rooms {"profile":"empty"})",
      R"(get_messages {"limit":1,"room_id":"!chat:main.test"})",
      "no_such_method {}",
  };
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace velk::roomdeck
