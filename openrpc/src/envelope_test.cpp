/*
 * Pins the exact bytes of encoded requests and the value or error text that each response body
 * decodes to. Three small records, declared to the codec at the top, serve as params and results.
 * The encoding tests compare whole requests; a table of bodies then runs through decode_response
 * in one loop, and the last tests look at what the table cannot show: the fields of a server
 * error, results that are not records, and the raw result text.
 */
#include "velk/openrpc/envelope.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace probe {

// A record without members, which must still be written as {} and not left out of the request.
struct Empty {};

// One required and two optional members, so that a request can show both an optional that is set
// and one that is absent.
struct Named {
  std::string name;
  std::optional<std::string> profile;
  std::optional<bool> admin;
};

// The result type of the decoding table: a body without healthy fails, while one without version
// decodes.
struct Health {
  bool healthy = false;
  std::optional<std::string> version;
};

}  // namespace probe

// The specialisations stand ahead of the tests because each must be declared before the first use
// that would instantiate Record for its type.
template <>
struct velk::json::Record<probe::Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto members = std::tuple{};
};

template <>
struct velk::json::Record<probe::Named> {
  using T = probe::Named;
  static constexpr std::string_view name = "Named";
  // The tuple's order is the order of writing: name, profile, admin, as the expected requests
  // show.
  static constexpr auto members = std::tuple{
      member("name", &T::name), member("profile", &T::profile), member("admin", &T::admin)};
};

template <>
struct velk::json::Record<probe::Health> {
  using T = probe::Health;
  // This name ends up in error texts, as in "expected struct Health".
  static constexpr std::string_view name = "Health";
  // The order counts for reading as well: a record may arrive as an array, whose first element is
  // then healthy and whose second is version.
  static constexpr auto members =
      std::tuple{member("healthy", &T::healthy), member("version", &T::version)};
};

namespace velk::rpc {
namespace {

TEST(EncodeRequest, ExactBytes) {
  const std::pair<RpcResult<std::string>, std::string_view> cases[] = {
      {encode_request("health", probe::Empty{}, 1),
       R"({"jsonrpc":"2.0","method":"health","params":{},"id":1})"},
      {encode_request("service.status", probe::Named{"svc", std::nullopt, false},
                      18446744073709551615ULL),
       R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"svc","admin":false},"id":18446744073709551615})"},
      {encode_request("m", probe::Named{"q\"\\\n\t\r\b\f\x01/\xc3\xa9", "p", std::nullopt}, 2),
       R"({"jsonrpc":"2.0","method":"m","params":{"name":"q\"\\\n\t\r\b\f\u0001/)"
       "\xc3\xa9"
       R"(","profile":"p"},"id":2})"},
  };
  for (const auto& [encoded, expected] : cases) {
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(*encoded, expected);
  }
}

// The index counts bytes of the whole request from 0: 17 for the opening brace and jsonrpc member,
// 23 for the method member with its comma, 10 up to the params brace, 7 for the name key and 4 for
// the quote and "bad" make 61, where \xff stands.
TEST(EncodeRequest, InvalidUtf8IsASerializationError) {
  auto encoded =
      encode_request("create_user", probe::Named{"bad\xff", std::nullopt, std::nullopt}, 1);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().kind, ErrorKind::Serialization);
  EXPECT_EQ(encoded.error().message(),
            "Serialization error: invalid utf-8 sequence of 1 bytes from index 61");
}

// One row of the decoding table. An empty message marks a body that must decode, and the loop then
// compares written and ignores kind, which is why those rows leave kind as {}.
struct DecodeCase {
  std::string_view name;
  std::string body;
  ErrorKind kind;
  std::string message;  // empty: decodes, `written` the result written back
  // Has a default so that the failing rows can end at their message.
  std::string written = {};
};

// Gives a response whose result is that many nested arrays, the innermost one empty. The envelope
// object adds one level, so 126 makes 127 in all. The text before the first bracket is 33 bytes
// long, which puts the 127th bracket at column 160, where the recursion limit is reported.
std::string deep_result(int levels) {
  return R"({"jsonrpc":"2.0","id":1,"result":)" +
         std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

// The rows fix which finding wins. A server error beats a result, even one of the wrong type such
// as 7, but a syntax fault inside the result, as in [1,], fails the whole parse although a valid
// error follows. A null result counts as none, and a null error does not hide a result. Number
// limits are tried on both sides: an id of 18446744073709551615 is accepted, while one more is
// read as floating point and refused. With 127 levels the envelope still parses, and the failure
// comes from healthy being given an array.
const DecodeCase kDecodeCases[] = {
    {"plain result",
     R"({"jsonrpc":"2.0","result":{"healthy":true},"id":1})",
     {},
     "",
     R"({"healthy":true})"},
    {"whitespace around and a final line feed",
     " \t{\"jsonrpc\":\"2.0\",\"result\":{\"healthy\":false},\"id\":1}\r\n",
     {},
     "",
     R"({"healthy":false})"},
    {"other jsonrpc and id accepted",
     R"({"jsonrpc":"1.0","result":{"healthy":true},"id":99})",
     {},
     "",
     R"({"healthy":true})"},
    {"extra members ignored",
     R"({"x":{"deep":[{"a":null}]},"jsonrpc":"2.0","y":1,"result":{"healthy":true},"id":1,"z":"w"})",
     {},
     "",
     R"({"healthy":true})"},
    {"array envelope",
     R"(["2.0",{"healthy":true,"version":"v"},null,7])",
     {},
     "",
     R"({"healthy":true,"version":"v"})"},
    {"error wins over result",
     R"({"jsonrpc":"2.0","result":{"healthy":true},"error":{"code":-32000,"message":"boom"},"id":1})",
     ErrorKind::RpcError, "RPC error -32000: boom"},
    {"malformed result type with an error",
     R"({"jsonrpc":"2.0","result":7,"error":{"code":-32000,"message":"boom"},"id":1})",
     ErrorKind::RpcError, "RPC error -32000: boom"},
    {"error data rendered in name order",
     R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":{"m":"x","a":1}},"id":1})",
     ErrorKind::RpcError, R"(RPC error -32601: Method not found (data: {"a":1,"m":"x"}))"},
    {"null data is no data",
     R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"boom","data":null},"id":1})",
     ErrorKind::RpcError, "RPC error -32000: boom"},
    {"error as array", R"({"jsonrpc":"2.0","error":[5,"m",[1]],"id":1})", ErrorKind::RpcError,
     "RPC error 5: m (data: [1])"},
    {"null error and a result",
     R"({"jsonrpc":"2.0","error":null,"result":{"healthy":true},"id":1})",
     {},
     "",
     R"({"healthy":true})"},
    {"null result", R"({"jsonrpc":"2.0","result":null,"id":1})", ErrorKind::InvalidResponse,
     "Invalid response: Response contains neither result nor error"},
    {"neither result nor error", R"({"jsonrpc":"2.0","id":1})", ErrorKind::InvalidResponse,
     "Invalid response: Response contains neither result nor error"},
    {"id as string", R"({"jsonrpc":"2.0","result":1,"id":"1"})", ErrorKind::Deserialization,
     R"(Deserialization error: Failed to parse response: invalid type: string "1", expected u64 at line 1 column 34)"},
    {"negative id", R"({"jsonrpc":"2.0","id":-1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: integer `-1`, expected u64 at "
     "line 1 column 23"},
    {"fractional id", R"({"jsonrpc":"2.0","id":1.5})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: floating point `1.5`, "
     "expected u64 at line 1 column 23"},
    {"jsonrpc not a string", R"({"jsonrpc":2,"id":1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: integer `2`, expected a "
     "string at line 1 column 12"},
    {"missing jsonrpc", R"({"result":1,"id":1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `jsonrpc` at line 1 column "
     "19"},
    {"missing id", R"({"jsonrpc":"2.0","result":1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `id` at line 1 column 28"},
    {"jsonrpc reported before id", "{}", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `jsonrpc` at line 1 column 2"},
    {"duplicate jsonrpc", R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: duplicate field `jsonrpc` at line 1 column "
     "28"},
    {"second value after the body", R"({"jsonrpc":"2.0","result":1,"id":1}{})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: trailing characters at line 1 column 36"},
    {"empty body", "", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: EOF while parsing a value at line 1 column "
     "1"},
    {"blank body", " \n\t", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: EOF while parsing a value at line 2 column "
     "2"},
    {"envelope not an object", "7", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: integer `7`, expected struct "
     "JsonRpcResponse at line 1 column 1"},
    {"short envelope array", R"(["2.0",1,null])", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid length 3, expected struct "
     "JsonRpcResponse with 4 elements at line 1 column 14"},
    {"long envelope array", R"(["2.0",1,null,1,2])", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid length 5, expected fewer elements "
     "in array at line 1 column 17"},
    {"error not an object", R"({"jsonrpc":"2.0","error":"bad","id":1})", ErrorKind::Deserialization,
     R"(Deserialization error: Failed to parse response: invalid type: string "bad", expected struct JsonRpcError at line 1 column 26)"},
    {"short error array", R"({"jsonrpc":"2.0","error":[1],"id":1})", ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid length 1, expected struct "
     "JsonRpcError with 3 elements at line 1 column 28"},
    {"error without code or message", R"({"jsonrpc":"2.0","error":{},"id":1})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `code` at line 1 column 27"},
    {"error without message", R"({"jsonrpc":"2.0","error":{"code":1},"id":1})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `message` at line 1 column "
     "35"},
    {"code one beyond i64",
     R"({"jsonrpc":"2.0","error":{"code":9223372036854775808,"message":"m"},"id":1})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: integer "
     "`9223372036854775808`, expected i64 at line 1 column 34"},
    {"code at i64 min",
     R"({"jsonrpc":"2.0","error":{"code":-9223372036854775808,"message":"m"},"id":1})",
     ErrorKind::RpcError, "RPC error -9223372036854775808: m"},
    {"id at u64 max",
     R"({"jsonrpc":"2.0","result":{"healthy":true},"id":18446744073709551615})",
     {},
     "",
     R"({"healthy":true})"},
    {"id one beyond u64", R"({"jsonrpc":"2.0","result":1,"id":18446744073709551616})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid type: floating point "
     "`18446744073709551616`, expected u64 at line 1 column 34"},
    {"malformed result before a valid error",
     R"({"jsonrpc":"2.0","result":[1,],"error":{"code":1,"message":"m"},"id":1})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: trailing comma at line 1 column 30"},
    {"result precedes a malformed error",
     R"({"jsonrpc":"2.0","result":{"healthy":true},"error":{"code":"1","message":"m"},"id":1})",
     ErrorKind::Deserialization,
     R"(Deserialization error: Failed to parse response: invalid type: string "1", expected i64 at line 1 column 60)"},
    {"error before a missing id", R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"}})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: missing field `id` at line 1 column 50"},
    {"result missing a member", R"({"jsonrpc":"2.0","result":{"version":"1"},"id":1})",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to deserialize result: missing field `healthy`"},
    {"result of the wrong type", R"({"jsonrpc":"2.0","result":"x","id":1})",
     ErrorKind::Deserialization,
     R"(Deserialization error: Failed to deserialize result: invalid type: string "x", expected struct Health)"},
    {"result member of the wrong type",
     "{\"jsonrpc\":\"2.0\",\n\"result\":{\"healthy\":1},\"id\":1}", ErrorKind::Deserialization,
     "Deserialization error: Failed to deserialize result: invalid type: integer `1`, expected a "
     "boolean"},
    {"127 levels including the envelope", deep_result(126), ErrorKind::Deserialization,
     "Deserialization error: Failed to deserialize result: invalid type: sequence, expected a "
     "boolean"},
    {"128 levels", deep_result(127), ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: recursion limit exceeded at line 1 column "
     "160"},
    {"invalid UTF-8 in a skipped member", "{\"jsonrpc\":\"2.0\",\"x\":\"\xc0\x80\",\"id\":1}",
     ErrorKind::Deserialization,
     "Deserialization error: Failed to parse response: invalid UTF-8 in string at line 1 column "
     "23"},
};

// Positions in the expected texts count lines and columns from 1. A value of the wrong type is
// reported where it starts: in the row with id "1", 33 bytes come before the value, hence column
// 34. A missing field is reported at the closing bracket of its object, so {} gives column 2.
// Errors in the result's type carry no position at all.
TEST(DecodeResponse, StepsInOrderWithTheirTexts) {
  for (const auto& c : kDecodeCases) {
    // Names the row in any failure below, as all rows share the same assertions.
    SCOPED_TRACE(c.name);
    auto decoded = decode_response<probe::Health>(c.body);
    if (c.message.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().message();
      // Writing the value back checks all members at once, including that an absent version stays
      // absent.
      EXPECT_EQ(json::to_string(*decoded), c.written);
    } else {
      // A failed ASSERT leaves the test, so the remaining rows are not run; a failed EXPECT lets
      // the loop go on.
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, c.kind);
      EXPECT_EQ(decoded.error().message(), c.message);
    }
  }
}

// Looks at the separate fields of a server error, which the table sees only joined into one
// message.
TEST(DecodeResponse, RpcErrorCarriesCodeMessageAndData) {
  auto decoded = decode_response<probe::Health>(
      R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method \"x\"","data":{"m":"x","a":1,"l":[null,true,1.5,"s",{}]}},"id":1})");
  ASSERT_FALSE(decoded);
  const OpenRpcError& e = decoded.error();
  EXPECT_EQ(e.kind, ErrorKind::RpcError);
  EXPECT_EQ(e.code, -32601);
  // The text is the decoded message with a plain quote in it; diagnostic escapes the quote again
  // below.
  EXPECT_EQ(e.text, "Method \"x\"");
  ASSERT_TRUE(e.data);
  // The members arrive as m, a, l and are kept as a, l, m. Array elements stay in the order they
  // came in.
  EXPECT_EQ(e.data->compact, R"({"a":1,"l":[null,true,1.5,"s",{}],"m":"x"})");
  // The diagnostic form names the kind of every JSON value, so 1 and "s" show as Number(1) and
  // String("s"). The two raw literals are joined into one expected line.
  EXPECT_EQ(
      e.diagnostic(),
      R"(RpcError { code: -32601, message: "Method \"x\"", data: Some(Object {"a": Number(1), )"
      R"("l": Array [Null, Bool(true), Number(1.5), String("s"), Object {}], "m": String("x")}) })");
}

// Results need not be records: a list, a string and a lone scalar go through the same two steps.
TEST(DecodeResponse, SingleValueResults) {
  // The elements are an object and a number, which one vector can hold because nlohmann::json
  // takes any value.
  const std::string list =
      R"({"jsonrpc":"2.0","result":[{"user_id":"@a:x","b":1,"a":2},3],"id":1})";
  auto users = decode_response<std::vector<nlohmann::json>>(list);
  ASSERT_TRUE(users);
  // Members come back in name order: user_id, b, a is written as a, b, user_id.
  EXPECT_EQ(json::to_string(*users), R"([{"a":2,"b":1,"user_id":"@a:x"},3])");
  auto text = decode_response<std::string>(R"({"jsonrpc":"2.0","result":"$event","id":1})");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "$event");
  auto scalar = decode_response<nlohmann::json>(R"({"jsonrpc":"2.0","result":true,"id":1})");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar, nlohmann::json(true));

  // Here the container itself is wrong, so the text speaks of a map where a sequence was expected.
  auto not_a_list =
      decode_response<std::vector<nlohmann::json>>(R"({"jsonrpc":"2.0","result":{"a":1},"id":1})");
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().message(),
            "Deserialization error: Failed to deserialize result: invalid type: map, expected a "
            "sequence");
  // Here the list is right and its element is wrong; the text describes the element without giving
  // its index.
  auto not_names =
      decode_response<std::vector<std::string>>(R"({"jsonrpc":"2.0","result":[1],"id":1})");
  ASSERT_FALSE(not_names);
  EXPECT_EQ(not_names.error().message(),
            "Deserialization error: Failed to deserialize result: invalid type: integer `1`, "
            "expected a string");
}

TEST(DecodeEnvelope, GivesTheRawResultText) {
  // The body is a named string so that it outlives the view decode_envelope returns.
  const std::string body = R"({"jsonrpc":"2.0","result": [1, {"a" : "\n"}] ,"id":1})";
  auto raw = decode_envelope(body);
  ASSERT_TRUE(raw);
  // The spaces around the result are dropped, those inside it are kept, and \n remains a backslash
  // and an n: the text is cut out of the body, not written anew.
  EXPECT_EQ(*raw, R"([1, {"a" : "\n"}])");
}

}  // namespace
}  // namespace velk::rpc
