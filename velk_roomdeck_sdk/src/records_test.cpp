/*
 * Pins how result records are decoded from JSON and how parameter records are written to it,
 * without a server. Results are wrapped in a response envelope and sent through decode_response,
 * so the error kinds and texts are those a caller would see. Most tests walk a table and name the
 * current row with SCOPED_TRACE, so a failure tells which input caused it. Error texts are
 * compared literally, so rewording one in the decoder breaks these tests.
 */
#include "velk/roomdeck/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velk/openrpc/envelope.hpp"

namespace velk::roomdeck {
namespace {

// Decodes `result` as the `result` member of an answer, as a call does.
template <class T>
rpc::RpcResult<T> decode(std::string_view result) {
  // The text is spliced in as it stands, so it must be JSON itself: a string result has to bring
  // its own quotes.
  return rpc::decode_response<T>(R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) +
                                 "}");
}

// Gives the error text of a decode that should fail, checking its kind on the way. An unexpected
// success gives "decoded", which matches none of the expected texts, so the caller's comparison
// fails.
template <class T>
std::string error_of(std::string_view result) {
  auto r = decode<T>(result);
  if (r) return "decoded";
  EXPECT_EQ(r.error().kind, rpc::ErrorKind::Deserialization);
  return r.error().text;
}

// One bad input: name labels the trace, result is the JSON, and text is the expected error after
// kPrefix, or just its ending in the wrong-type table.
struct Rejected {
  std::string_view name, result, text;
};

const std::string kPrefix = "Failed to deserialize result: ";

TEST(Records, HealthDecodesOptionalMembersAndWritesBackTheSame) {
  // The last row shows the member order used for arrays: healthy, profile, server_name,
  // server_reachable, version. Its null falls on profile, which is then left out of the written
  // form rather than written as null.
  struct Case {
    std::string_view name, result, written;
  } const cases[] = {
      {"two members", R"({"healthy":true,"server_reachable":false})",
       R"({"healthy":true,"server_reachable":false})"},
      {"null version is absent", R"({"server_reachable":true,"version":null,"healthy":false})",
       R"({"healthy":false,"server_reachable":true})"},
      {"all members, others skipped",
       R"({"x":[1,{"y":2}],"version":"1.2","profile":"p","server_name":"s","healthy":true,"server_reachable":true})",
       R"({"healthy":true,"profile":"p","server_name":"s","server_reachable":true,"version":"1.2"})"},
      {"array in member order", R"([true,null,"srv",true,"1.0"])",
       R"({"healthy":true,"server_name":"srv","server_reachable":true,"version":"1.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode<HealthOutput>(c.result);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(json::to_string(*r), c.written);
  }
}

TEST(Records, ObjectResultsRejectWhatIsNotTheirShape) {
  // An object without healthy and server_reachable is reported for the first only. An array needs
  // a place for all five members, optional ones included: one element is too few and six are too
  // many.
  const Rejected health[] = {
      {"missing healthy", R"({"server_reachable":true})", "missing field `healthy`"},
      {"both missing names healthy", R"({"version":"1"})", "missing field `healthy`"},
      {"duplicate", R"({"healthy":true,"healthy":true,"server_reachable":true})",
       "duplicate field `healthy`"},
      {"short array", "[true]", "invalid length 1, expected struct HealthOutput with 5 elements"},
      {"long array", R"([true,null,null,true,null,1])",
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : health) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of<HealthOutput>(c.result), kPrefix + std::string(c.text));
  }
  // Wrong types: the found value is the reader's wording, the expected one is fixed.
  const Rejected typed[] = {
      {"health as text", R"("ok")", "expected struct HealthOutput"},
      {"healthy as text", R"({"healthy":"true","server_reachable":true})", "expected a boolean"},
      {"version as number", R"({"healthy":true,"server_reachable":true,"version":1})",
       "expected a string"},
  };
  for (const auto& c : typed) {
    SCOPED_TRACE(c.name);
    const auto text = error_of<HealthOutput>(c.result);
    EXPECT_TRUE(text.starts_with(kPrefix + "invalid type: ")) << text;
    EXPECT_TRUE(text.ends_with(c.text)) << text;
  }

  // The first row lacks version as well, yet the error names total_rooms, which comes earlier.
  const Rejected stats[] = {
      {"first missing in member order", R"({"server_name":"s","total_users":1})",
       "missing field `total_rooms`"},
      {"short array", R"([null,"s"])",
       "invalid length 2, expected struct ServerStatsOutput with 5 elements"},
  };
  for (const auto& c : stats) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of<ServerStatsOutput>(c.result), kPrefix + std::string(c.text));
  }
  // Counts must be whole numbers in the signed 64-bit range: 1.5 has a fraction,
  // 9223372036854775808 is one above the maximum, and a quoted 3 is text.
  for (const auto* users : {"1.5", "9223372036854775808", "\"3\""}) {
    SCOPED_TRACE(users);
    const auto text = error_of<ServerStatsOutput>(
        R"({"server_name":"s","total_rooms":1,"version":"v","total_users":)" + std::string(users) +
        "}");
    EXPECT_TRUE(text.starts_with(kPrefix)) << text;
    EXPECT_NE(text, "decoded");
  }
  EXPECT_EQ(error_of<CreateUserOutput>("[false]"),
            kPrefix + "invalid length 1, expected struct CreateUserOutput with 4 elements");
}

TEST(Records, StatsAndCreatedUserDecode) {
  // The largest signed 64-bit value must survive exactly, and a negative room count is accepted as
  // it is, since decoding checks the type and not whether the number makes sense.
  auto stats = decode<ServerStatsOutput>(
      R"({"server_name":"s","total_rooms":-2,"total_users":9223372036854775807,"version":"v","memory_usage":"1 GB"})");
  ASSERT_TRUE(stats) << stats.error().text;
  EXPECT_EQ(stats->total_users, 9223372036854775807);
  EXPECT_EQ(stats->total_rooms, -2);
  EXPECT_EQ(stats->memory_usage, "1 GB");

  auto user = decode<CreateUserOutput>(
      R"({"user_id":"@u:x","is_admin":false,"deactivated":false,"extra":{"a":1}})");
  ASSERT_TRUE(user) << user.error().text;
  // The unknown member is dropped and the rest is written in member order, not in the order it
  // arrived.
  EXPECT_EQ(json::to_string(*user), R"({"deactivated":false,"is_admin":false,"user_id":"@u:x"})");
}

TEST(Records, SingleValueResults) {
  auto profiles = decode<ListProfilesOutput>(R"(["a","b"])");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(*profiles, (ListProfilesOutput{"a", "b"}));
  // rfind from position 0 can match only at the very start, so a result of 0 means the text begins
  // with the prefix.
  EXPECT_EQ(error_of<ListProfilesOutput>("[1]").rfind(kPrefix + "invalid type: ", 0), 0u);
  EXPECT_TRUE(error_of<ListProfilesOutput>("[1]").ends_with("expected a string"));

  // A list result must be an array; a lone object or scalar is not taken as a list of one.
  for (const auto* not_a_list : {R"({"user_id":"u"})", "\"u\"", "1"}) {
    SCOPED_TRACE(not_a_list);
    const auto text = error_of<ListUsersOutput>(not_a_list);
    EXPECT_TRUE(text.starts_with(kPrefix + "invalid type: ")) << text;
    EXPECT_TRUE(text.ends_with("expected a sequence")) << text;
  }
  auto users = decode<ListUsersOutput>(R"([{"b":1,"a":2,"b":3},7,null])");
  ASSERT_TRUE(users);
  // Elements are not checked, so 7 and null stay. Of the two values for b the later one, 3, wins,
  // and the keys come out sorted.
  EXPECT_EQ(nlohmann::json(*users).dump(), R"([{"a":2,"b":3},7,null])");

  auto sent = decode<SendMessageOutput>(R"("$ev:x")");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "$ev:x");
  EXPECT_TRUE(error_of<SendMessageOutput>("5").ends_with("expected a string"));

  // Whatever scalar the server sends for the results the tool does not read is success.
  for (const auto* scalar : {"true", "false", "0", "1", "-7", "0.5", "\"done\"", "{}"}) {
    SCOPED_TRACE(scalar);
    EXPECT_TRUE(decode<DeleteUserOutput>(scalar));
    EXPECT_TRUE(decode<DisableRoomOutput>(scalar));
  }
  // Even a result nobody reads must not be null: the answer is then refused as InvalidResponse,
  // not as a Deserialization error.
  EXPECT_EQ(decode<EnableRoomOutput>("null").error().kind, rpc::ErrorKind::InvalidResponse);
}

TEST(Records, ParametersOnTheWire) {
  // Parameters are written in member order, so username precedes admin. displayname has three
  // states: nullopt leaves the key out, an empty Nullable writes null, and a filled one writes its
  // text. The other optional members are simply left out when unset, but an empty string such as
  // the last row's room_id is still written.
  struct Case {
    std::string_view name;
    std::string written, expected;
  } const cases[] = {
      {"empty", json::to_string(EmptyParams{}), "{}"},
      {"no profile", json::to_string(ProfileParams{}), "{}"},
      {"profile", json::to_string(ProfileParams{"work"}), R"({"profile":"work"})"},
      {"create without displayname",
       json::to_string(CreateUserParams{"u", "p", std::nullopt, false, std::nullopt}),
       R"({"username":"u","password":"p","admin":false})"},
      {"create with null displayname",
       json::to_string(CreateUserParams{"u", "p", json::Nullable<std::string>{}, true, "w"}),
       R"({"username":"u","password":"p","displayname":null,"admin":true,"profile":"w"})"},
      {"create with displayname",
       json::to_string(CreateUserParams{"u", "p", json::Nullable<std::string>{"U"}, std::nullopt,
                                        std::nullopt}),
       R"({"username":"u","password":"p","displayname":"U"})"},
      {"user id", json::to_string(UserIdParams{"@u:x", std::nullopt}), R"({"user_id":"@u:x"})"},
      {"reset", json::to_string(ResetPasswordParams{"@u:x", "n", "w"}),
       R"({"user_id":"@u:x","new_password":"n","profile":"w"})"},
      {"room", json::to_string(RoomIdParams{"!r"}), R"({"room_id":"!r"})"},
      {"send", json::to_string(SendMessageParams{"!r", "hi", std::nullopt}),
       R"({"room_id":"!r","body":"hi"})"},
      {"messages", json::to_string(GetMessagesParams{"R", 50, std::nullopt}),
       R"({"room_id":"R","limit":50})"},
      {"messages without limit", json::to_string(GetMessagesParams{"R", std::nullopt, "w"}),
       R"({"room_id":"R","profile":"w"})"},
      {"text escaped", json::to_string(SendMessageParams{"", "q\"b\\s/\n\t\x01\x7f\xc3\xa9", {}}),
       "{\"room_id\":\"\",\"body\":\"q\\\"b\\\\s/\\n\\t\\u0001\x7f\xc3\xa9\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

}  // namespace
}  // namespace velk::roomdeck
