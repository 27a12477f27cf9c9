/*
 * Pins the exact wording of errors: the sentence form, the diagnostic form, the cutting of server
 * text and the names of the kinds. Expected strings are written out in full and compared byte for
 * byte, so a change of punctuation, escaping or limit fails here. The cutting is tested twice,
 * through an RPC error and directly on quote_server_text, where the edges around 4096 bytes are
 * easier to hit.
 */
#include "velk/openrpc/error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velk/openrpc/envelope.hpp"

namespace velk::rpc {
namespace {

using namespace std::string_literals;

struct Case {
  OpenRpcError error;
  std::string message, diagnostic;
};

TEST(OpenRpcError, MessageAndDiagnosticForms) {
  // The raw strings use the delimiter d because the diagnostic form itself contains )". In the
  // control character case the s suffix keeps the text going past its zero byte; the sentence form
  // passes such bytes through, while the diagnostic form escapes them and leaves the printable
  // two-byte character alone. Data of JSON null is still data and shows as Some(Null), whereas
  // nullopt shows as None. Object keys come out sorted, so "m" before "a" in the input is
  // reversed.
  const Case cases[] = {
      {OpenRpcError::connection(
           "Failed to connect to /tmp/s.sock: No such file or directory (os error 2)"),
       "Connection error: Failed to connect to /tmp/s.sock: No such file or directory (os error 2)",
       R"d(Connection("Failed to connect to /tmp/s.sock: No such file or directory (os error 2)"))d"},
      {OpenRpcError::serialization("bad"), "Serialization error: bad", R"d(Serialization("bad"))d"},
      {OpenRpcError::deserialization("Failed to parse response: x"),
       "Deserialization error: Failed to parse response: x",
       R"d(Deserialization("Failed to parse response: x"))d"},
      {OpenRpcError::transport("HTTP 500 Internal Server Error from /rpc: oops"),
       "Transport error: HTTP 500 Internal Server Error from /rpc: oops",
       R"d(Transport("HTTP 500 Internal Server Error from /rpc: oops"))d"},
      {OpenRpcError::timeout("operation timed out"), "Timeout: operation timed out",
       R"d(Timeout("operation timed out"))d"},
      {OpenRpcError::invalid_response("Response contains neither result nor error"),
       "Invalid response: Response contains neither result nor error",
       R"d(InvalidResponse("Response contains neither result nor error"))d"},
      {OpenRpcError::transport("say \"hi\"\\\n\r\t\x01\x7f\xc2\x85\xc3\xa9\0end"s),
       "Transport error: say \"hi\"\\\n\r\t\x01\x7f\xc2\x85\xc3\xa9\0end"s,
       R"d(Transport("say \"hi\"\\\n\r\t\u{1}\u{7f}\u{85})d"
       "\xc3\xa9"
       R"d(\0end"))d"},
      {OpenRpcError::rpc(-32601, "Method not found", std::nullopt),
       "RPC error -32601: Method not found",
       R"d(RpcError { code: -32601, message: "Method not found", data: None })d"},
      {OpenRpcError::rpc(-32601, "Method not found", make_error_data(R"d({"m":"x","a":1})d")),
       R"d(RPC error -32601: Method not found (data: {"a":1,"m":"x"}))d",
       R"d(RpcError { code: -32601, message: "Method not found", data: Some(Object {"a": Number(1), "m": String("x")}) })d"},
      {OpenRpcError::rpc(7, "line\nbreak", make_error_data(R"d([1.5,-2,"q\"",null,false,[],{}])d")),
       "RPC error 7: line\nbreak (data: [1.5,-2,\"q\\\"\",null,false,[],{}])",
       R"d(RpcError { code: 7, message: "line\nbreak", data: Some(Array [Number(1.5), Number(-2), String("q\""), Null, Bool(false), Array [], Object {}]) })d"},
      {OpenRpcError::rpc(0, "", make_error_data("null")), "RPC error 0:  (data: null)",
       R"d(RpcError { code: 0, message: "", data: Some(Null) })d"},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since the expectations are shared by the whole table.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(OpenRpcError, AServerErrorQuotesAtMost4KiBOfWhatTheServerWrote) {
  const std::string long_message(5000, 'm');
  // A JSON string literal: 6000 characters and two quotes make 6002 bytes.
  const std::string long_data = R"(")" + std::string(6000, 'd') + R"(")";
  const auto e = OpenRpcError::rpc(-32000, long_message, make_error_data(long_data));
  // 5000 - 4096 = 904.
  EXPECT_EQ(e.text, std::string(4096, 'm') + "\u2026 (904 more bytes)");
  ASSERT_TRUE(e.data);
  // The opening quote counts towards the limit, so 6002 - 4096 = 1906 bytes are left out.
  EXPECT_EQ(e.data->compact, long_data.substr(0, 4096) + "\u2026 (1906 more bytes)");
  // The diagnostic form wraps the same string in String( and ), eight bytes more than the compact
  // form, hence 6010 - 4096 = 1914.
  EXPECT_TRUE(e.data->diagnostic.ends_with("\u2026 (1914 more bytes)")) << e.data->diagnostic;
}

TEST(QuoteServerText, CutsAt4KiBBeforeACharacterNotThroughIt) {
  struct Case {
    std::string name, text, quoted;
  };
  // One byte short of the limit, so a two-byte character placed after it straddles the cut.
  const std::string k4095(4095, 'x');
  // In the four-byte case, 4094 + 4 = 4098 bytes are cut at 4094, and the whole character is
  // counted as missing. The invalid UTF-8 literals are split before "b" because a hex escape would
  // otherwise take that letter as another digit.
  const Case kCases[] = {
      {"short", "short", "short"},
      {"exactly 4 KiB", std::string(4096, 'x'), std::string(4096, 'x')},
      {"one byte more", std::string(4097, 'x'), std::string(4096, 'x') + "\u2026 (1 more bytes)"},
      {"a two-byte character across the cut", k4095 + "\u00e9" + "yy",
       k4095 + "\u2026 (4 more bytes)"},
      {"a four-byte character across the cut", std::string(4094, 'x') + "\U0001F600",
       std::string(4094, 'x') + "\u2026 (4 more bytes)"},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_server_text(c.text), c.quoted);
  }
  // Only the start kept: the count is of the whole text.
  EXPECT_EQ(quote_server_text(std::string(4099, 'z'), 1'000'000),
            std::string(4096, 'z') + "\u2026 (995904 more bytes)");
}

TEST(OpenRpcError, KindNamesInOrder) {
  const std::string_view names[] = {"Connection", "Serialization", "Deserialization", "Transport",
                                    "RpcError",   "Timeout",       "InvalidResponse"};
  // Casting 0 to 6 ties the enumerators' numeric values to this order, so reordering them fails
  // even if each name still matches its kind.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kind_name(static_cast<ErrorKind>(i)), names[i]);
}

}  // namespace
}  // namespace velk::rpc
