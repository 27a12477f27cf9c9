/*
 * Builds RPC errors and renders them either as a prefixed sentence or as an escaped, structured
 * form. What a server wrote into an RPC error is cut and made valid UTF-8 once, while the error is
 * built, so both renderings work from the same bounded copy. Errors of the other kinds keep their
 * text unchanged and are rendered from kind and text alone.
 */
#include "velk/openrpc/error.hpp"

#include <algorithm>

#include "velk/text/debug_string.hpp"
#include "velk/text/utf8.hpp"

namespace velk::rpc {
// Texts a server sent are cut alike wherever an error quotes them.
static_assert(kQuotedServerBytes == text::kQuotedServerBytes);

namespace {
OpenRpcError text_error(ErrorKind kind, std::string text) {
  OpenRpcError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::string_view message_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connection:
      return "Connection error: ";
    case ErrorKind::Serialization:
      return "Serialization error: ";
    case ErrorKind::Deserialization:
      return "Deserialization error: ";
    case ErrorKind::Transport:
      return "Transport error: ";
    case ErrorKind::RpcError:
      // No colon here, because message() puts the code next: "RPC error -32601: Method not found".
      return "RPC error ";
    case ErrorKind::Timeout:
      return "Timeout: ";
    case ErrorKind::InvalidResponse:
      return "Invalid response: ";
  }
  // Reached only by a value that is no enumerator. Without a default label, compiler warnings can
  // point out a kind that has no case.
  return "";
}
}  // namespace

OpenRpcError OpenRpcError::connection(std::string text) {
  return text_error(ErrorKind::Connection, std::move(text));
}
OpenRpcError OpenRpcError::serialization(std::string text) {
  return text_error(ErrorKind::Serialization, std::move(text));
}
OpenRpcError OpenRpcError::deserialization(std::string text) {
  return text_error(ErrorKind::Deserialization, std::move(text));
}
OpenRpcError OpenRpcError::transport(std::string text) {
  return text_error(ErrorKind::Transport, std::move(text));
}
OpenRpcError OpenRpcError::timeout(std::string text) {
  return text_error(ErrorKind::Timeout, std::move(text));
}
OpenRpcError OpenRpcError::invalid_response(std::string text) {
  return text_error(ErrorKind::InvalidResponse, std::move(text));
}
OpenRpcError OpenRpcError::rpc(std::int64_t code, std::string message,
                               std::optional<ErrorData> data) {
  OpenRpcError e = text_error(ErrorKind::RpcError, quote_server_text(message));
  e.code = code;
  if (data) {
    // The two forms differ in length, so each is cut on its own and reports its own count of
    // missing bytes. A compact form that was cut no longer parses as JSON.
    data->compact = quote_server_text(data->compact);
    data->diagnostic = quote_server_text(data->diagnostic);
  }
  e.data = std::move(data);
  return e;
}

std::string OpenRpcError::message() const {
  std::string out(message_prefix(kind));
  if (kind != ErrorKind::RpcError) return out + text;
  out += std::to_string(code);
  out += ": ";
  out += text;
  if (data) {
    out += " (data: ";
    out += data->compact;
    out += ')';
  }
  return out;
}

std::string OpenRpcError::diagnostic() const {
  std::string out(kind_name(kind));
  if (kind != ErrorKind::RpcError) {
    out += '(';
    text::write_debug_string(out, text);
    out += ')';
    return out;
  }
  out += " { code: ";
  out += std::to_string(code);
  out += ", message: ";
  text::write_debug_string(out, text);
  out += ", data: ";
  if (data) {
    out += "Some(";
    // This form was rendered earlier, so it goes in as it is; write_debug_string would escape its
    // quotes a second time.
    out += data->diagnostic;
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connection:
      return "Connection";
    case ErrorKind::Serialization:
      return "Serialization";
    case ErrorKind::Deserialization:
      return "Deserialization";
    case ErrorKind::Transport:
      return "Transport";
    case ErrorKind::RpcError:
      return "RpcError";
    case ErrorKind::Timeout:
      return "Timeout";
    case ErrorKind::InvalidResponse:
      return "InvalidResponse";
  }
  return "";
}

// `text` may be just the start of what the server sent, while `size` counts the whole. The size
// must not be smaller than the part kept, since the subtraction below is unsigned.
std::string quote_server_text(std::string_view text, std::uint64_t size) {
  if (size <= kQuotedServerBytes && text.size() == size) return text::to_text_lossy(text);
  // The cut falls before a character that crosses the limit: 4095 one-byte characters, a two-byte
  // one and two more bytes give a cut of 4095 and 4099 - 4095 = 4 more bytes. The count is of
  // original bytes, before replacing invalid ones changes the length.
  const std::size_t cut = text::utf8_cut(text, kQuotedServerBytes);
  return text::to_text_lossy(text.substr(0, cut)) + "\u2026 (" + std::to_string(size - cut) +
         " more bytes)";
}

std::string quote_server_text(std::string_view text) {
  return quote_server_text(text, text.size());
}

}  // namespace velk::rpc
