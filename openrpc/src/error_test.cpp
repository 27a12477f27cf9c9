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
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(OpenRpcError, KindNamesInOrder) {
  const std::string_view names[] = {"Connection", "Serialization", "Deserialization", "Transport",
                                    "RpcError",   "Timeout",       "InvalidResponse"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kind_name(static_cast<ErrorKind>(i)), names[i]);
}

}  // namespace
}  // namespace velk::rpc
