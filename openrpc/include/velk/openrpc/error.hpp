#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velk::rpc {

/// The seven ways a remote call can fail, in their fixed order.
enum class ErrorKind {
  Connection,
  Serialization,
  Deserialization,
  Transport,
  RpcError,
  Timeout,
  InvalidResponse,
};

/// The `data` of a server error, rendered once when the error is made so that the
/// error stays a plain value without a JSON tree behind it.
struct ErrorData {
  std::string compact;     ///< compact JSON, object members in name order
  std::string diagnostic;  ///< Null, Bool(true), Number(1), String("x"), Array [..], Object {..}
};

/// The error of every remote call.
struct OpenRpcError {
  ErrorKind kind = ErrorKind::Transport;
  std::string text;               ///< the payload of the text kinds; `message` of RpcError
  std::int64_t code = 0;          ///< RpcError only
  std::optional<ErrorData> data;  ///< RpcError only

  static OpenRpcError connection(std::string text);
  static OpenRpcError serialization(std::string text);
  static OpenRpcError deserialization(std::string text);
  static OpenRpcError transport(std::string text);
  static OpenRpcError timeout(std::string text);
  static OpenRpcError invalid_response(std::string text);
  static OpenRpcError rpc(std::int64_t code, std::string message, std::optional<ErrorData> data);

  /// "Connection error: ...", "RPC error -32601: Method not found (data: {...})", ...
  std::string message() const;
  /// One line for the entry to print: Connection("...") or
  /// RpcError { code: .., message: "..", data: None }
  std::string diagnostic() const;
};

/// How much of a text from a server an error quotes.
inline constexpr std::size_t kQuotedServerBytes = 4096;

/// A text from a server as an error quotes it: at most its first kQuotedServerBytes bytes
/// (cut before a UTF-8 sequence rather than through it), invalid UTF-8 replaced by U+FFFD,
/// and for a longer text "… (N more bytes)". `size` is the whole text's size when `text`
/// holds only its start.
std::string quote_server_text(std::string_view text, std::uint64_t size);
std::string quote_server_text(std::string_view text);

/// The name of a kind as the diagnostic form writes it.
std::string_view kind_name(ErrorKind kind);

template <class T>
using RpcResult = std::expected<T, OpenRpcError>;

}  // namespace velk::rpc
