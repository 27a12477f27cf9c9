/*
 * Sends a JSON-RPC request to a Unix socket or an HTTP URL and returns the answer's body, held
 * whole or handed out in pieces. request() takes the next id and encodes the text; the alternative
 * held in endpoint_ then decides who posts it. call_body puts a UTF-8 check of the full body on
 * top of exchange, which returns the bytes unchecked, while list_pieces builds on call_pieces and
 * feeds each piece to a reader that fills an index. Calls are const and share the atomic id
 * counter, so concurrent calls take distinct ids.
 */
#include "velk/openrpc/transport.hpp"

#include <optional>

#include "call_events.hpp"
#include "curl_client.hpp"
#include "list_pieces.hpp"
#include "post_unix.hpp"
#include "utf8_pieces.hpp"
#include "velk/text/utf8.hpp"

namespace velk::rpc {

namespace {

constexpr std::string_view kRpcPath = "/rpc";
// A cut at this count may split a character, which the lossy conversion in trace_response allows
// for.
constexpr std::size_t kTracedResponseBytes = 1000;

std::unexpected<OpenRpcError> not_utf8(const text::Utf8Check& check) {
  return std::unexpected(OpenRpcError::deserialization("Response is not valid UTF-8: " +
                                                       text::describe_utf8_error(check)));
}

}  // namespace

// An atomic cannot be moved, so the counter lives on the heap and the transport moves with its
// pointer; numbering goes on where it stood, from 1 at the start.
OpenRpcTransport::OpenRpcTransport(std::variant<UnixEndpoint, HttpEndpoint> endpoint)
    : endpoint_(std::move(endpoint)), next_id_(std::make_unique<std::atomic<std::uint64_t>>(1)) {}

const std::string& OpenRpcTransport::endpoint() const {
  if (const auto* unix_endpoint = std::get_if<UnixEndpoint>(&endpoint_))
    return unix_endpoint->socket_path;
  return std::get<HttpEndpoint>(endpoint_).url;
}

RpcResult<OpenRpcTransport> OpenRpcTransport::connect_unix(std::string socket_path,
                                                           UnixOptions options) {
  auto probe = detail::probe_socket(socket_path, options);
  if (!probe) {
    // Said as a success would be: with -v, the run shows what it tried either way.
    if (detail::on(detail::EventLevel::debug))
      detail::emit(detail::EventLevel::debug, "probe failed: " + probe.error().text);
    return std::unexpected(std::move(probe.error()));
  }
  if (detail::on(detail::EventLevel::debug))
    detail::emit(detail::EventLevel::debug, "probe connected to " + socket_path);
  return OpenRpcTransport(
      UnixEndpoint{std::move(socket_path), std::string(kRpcPath), std::move(options)});
}

RpcResult<OpenRpcTransport> OpenRpcTransport::connect_http(std::string url) {
  // The URL is stored as given and not tried here, so one that cannot be reached shows at the
  // first call.
  auto client = detail::make_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return OpenRpcTransport(HttpEndpoint{std::move(url), std::move(*client)});
}

namespace detail {

// An invalid byte anywhere in the body outranks the reader's own error, even when the reader
// stopped before reaching it; with a valid body `error` comes back unchanged.
OpenRpcError reading_failure(std::string_view body, OpenRpcError error) {
  // The reader checks UTF-8 where it reads strings, so a body it accepts is UTF-8 through
  // and through; only a failed reading needs the pass that says where the body is not.
  if (const auto check = text::check_utf8(body); !check.valid) return not_utf8(check).error();
  return error;
}

}  // namespace detail

RpcResult<std::string> OpenRpcTransport::request(std::string_view method,
                                                 std::string_view params_json) const {
  using detail::EventLevel;
  // The id is spent before encoding, so a request that fails leaves a gap in the numbers. Relaxed
  // order is enough: ids must differ, and no other data hangs on them.
  const std::uint64_t id = next_id_->fetch_add(1, std::memory_order_relaxed);
  auto encoded = encode_request_json(method, params_json, id);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  if (detail::on(EventLevel::debug)) {
    detail::emit(EventLevel::debug,
                 "call " + std::string(method) + " id " + std::to_string(id) + " on " + endpoint());
  }
  if (detail::on(EventLevel::trace)) detail::emit(EventLevel::trace, "request " + *encoded);
  return encoded;
}

void OpenRpcTransport::trace_response(std::string_view body_start) const {
  using detail::EventLevel;
  if (!detail::on(EventLevel::trace)) return;
  detail::emit(EventLevel::trace,
               "response " + text::to_text_lossy(body_start.substr(0, kTracedResponseBytes)));
}

RpcResult<std::string> OpenRpcTransport::call_body(std::string_view method,
                                                   std::string_view params_json) const {
  auto body = exchange(method, params_json);
  if (body) {
    if (const auto check = text::check_utf8(*body); !check.valid) return not_utf8(check);
  }
  return body;
}

RpcResult<std::string> OpenRpcTransport::exchange(std::string_view method,
                                                  std::string_view params_json) const {
  const auto request_text = request(method, params_json);
  if (!request_text) return std::unexpected(request_text.error());

  RpcResult<std::string> body;
  if (const auto* unix_endpoint = std::get_if<UnixEndpoint>(&endpoint_)) {
    body = detail::post_unix(unix_endpoint->socket_path, unix_endpoint->rpc_path, *request_text,
                             unix_endpoint->options);
  } else {
    const auto& http = std::get<HttpEndpoint>(endpoint_);
    body = detail::http_post(*http.http_client, http.url, *request_text);
  }
  // A body that is not UTF-8 ends the call before its answer is shown, as it always has.
  if (body && detail::on(detail::EventLevel::trace) && text::check_utf8(*body).valid)
    trace_response(*body);
  return body;
}

RpcResult<void> OpenRpcTransport::call_pieces(std::string_view method, std::string_view params_json,
                                              const BodyPieces& take) const {
  const auto request_text = request(method, params_json);
  if (!request_text) return std::unexpected(request_text.error());

  if (const auto* http = std::get_if<HttpEndpoint>(&endpoint_)) {
    // This body is held whole before the first piece goes out, so a failed post hands out none.
    const auto body = detail::http_post(*http->http_client, http->url, *request_text);
    if (!body) return std::unexpected(body.error());
    trace_response(*body);
    // Cuts by byte count, so a character may straddle two pieces. The last piece is what remains,
    // and for an empty body `take` is not called.
    for (std::size_t at = 0; at < body->size(); at += kBodyPieceBytes) {
      if (auto took = take(std::string_view(*body).substr(at, kBodyPieceBytes)); !took) return took;
    }
    return {};
  }

  const auto& unix_endpoint = std::get<UnixEndpoint>(endpoint_);
  const bool tracing = detail::on(detail::EventLevel::trace);
  std::string traced;
  detail::Utf8Pieces utf8;
  std::optional<OpenRpcError> refused;  // what `take` said
  std::uint64_t received = 0;
  const detail::PieceSink sink = [&](std::string_view piece) {
    received += piece.size();
    if (tracing && traced.size() < kTracedResponseBytes)
      traced.append(piece.substr(0, kTracedResponseBytes - traced.size()));
    // Checked before `take` sees it, so a piece with a bad byte is not handed out, and checked
    // even after a refusal, because a UTF-8 fault outranks what `take` said.
    const bool valid = utf8.check(piece);
    if (valid && !refused) {
      if (auto took = take(piece); !took) refused = std::move(took.error());
    }
    // Past a fault, the rest is read only to learn how the answer ends, as far as a held
    // read would go.
    return (valid && !refused) || received <= detail::HttpLimits{}.body;
  };
  const auto stopped = detail::post_unix_pieces(unix_endpoint.socket_path, unix_endpoint.rpc_path,
                                                *request_text, unix_endpoint.options, sink);
  if (!stopped) return std::unexpected(stopped.error());
  // Only a body read to its end can end inside a character; where the sink broke off, an open
  // character proves nothing.
  if (!*stopped) utf8.finish();
  // The order sets which error wins: a failed read first, then bad UTF-8, then the refusal. On
  // this path only an answer past all three is traced.
  if (!utf8.result().valid) return not_utf8(utf8.result());
  if (refused) return std::unexpected(std::move(*refused));
  trace_response(traced);
  return {};
}

RpcResult<std::string> OpenRpcTransport::list_pieces(std::string_view method,
                                                     std::string_view params_json,
                                                     json::ListIndex& held,
                                                     const ElementRuns& runs) const {
  detail::ListPieces answer(held, runs);
  if (auto read = call_pieces(method, params_json,
                              [&](std::string_view piece) { return answer.take(piece); });
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::move(answer).finish();
}

}  // namespace velk::rpc
