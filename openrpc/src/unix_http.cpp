#include "unix_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>

#include "call_events.hpp"
#include "velk/json/utf8.hpp"

namespace velk::rpc::detail {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// sun_path holds 108 bytes including the terminating NUL.
constexpr std::size_t kMaxSocketPath = 107;

// Beast's names for a few errors read poorly once flattened into a sentence.
std::string http_error_text(const boost::system::error_code& ec, const HttpLimits& limits = {}) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
    return "connection closed before message completed";
  }
  if (ec == http::error::header_limit) {
    return "response head larger than " + std::to_string(limits.head) + " bytes";
  }
  if (ec == http::error::body_limit) {
    return "response body larger than " + std::to_string(limits.body) + " bytes";
  }
  return os_error_text(ec);
}

// The registered reason phrases; Beast's own table adds unofficial ones (599, ...).
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

}  // namespace

std::string status_text(unsigned status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string os_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return rpc::os_error_text(ec.value());
  }
  return ec.message();
}

asio::awaitable<RpcResult<UnixSocket>> connect_socket(const std::string& socket_path) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(
        OpenRpcError::connection("Failed to connect to " + socket_path + ": " + why));
  };
  if (socket_path.size() > kMaxSocketPath) co_return fail("path must be shorter than SUN_LEN");
  if (socket_path.find('\0') != std::string::npos) {
    co_return fail("path must not contain a NUL byte");
  }
  UnixSocket socket(co_await asio::this_coro::executor);
  auto [ec] =
      co_await socket.async_connect(asio::local::stream_protocol::endpoint(socket_path), kTuple);
  if (ec) co_return fail(os_error_text(ec));
  co_return socket;
}

asio::awaitable<RpcResult<HttpAnswer>> exchange(UnixSocket& socket, std::string_view target,
                                                std::string body, const HttpLimits& limits) {
  http::request<http::string_body> req{http::verb::post, target, 11, std::move(body)};
  req.set(http::field::content_type, "application/json");
  req.set(http::field::host, "localhost");
  req.content_length(req.body().size());

  auto [wec, written] = co_await http::async_write(socket, req, kTuple);
  if (wec)
    co_return std::unexpected(OpenRpcError::transport("Request failed: " + http_error_text(wec)));

  boost::beast::flat_buffer buffer;
  // Beast reads as much as the buffer has room for, at least 512 bytes: without room a
  // 20 MB answer takes 40,000 reads.
  buffer.reserve(64 * 1024);
  for (;;) {
    http::response_parser<http::string_body> parser;
    parser.header_limit(limits.head);
    // The announced length is checked here rather than by the parser so that it is
    // reported as a body failure; chunked and close-delimited bodies meet the limit as
    // they arrive.
    parser.body_limit(boost::none);
    auto [hec, hn] = co_await http::async_read_header(socket, buffer, parser, kTuple);
    if (hec)
      co_return std::unexpected(
          OpenRpcError::transport("Request failed: " + http_error_text(hec, limits)));
    const unsigned status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;

    const auto body_fail = [&](const boost::system::error_code& ec) {
      return std::unexpected(
          OpenRpcError::transport("Failed to read response body: " + http_error_text(ec, limits)));
    };
    if (const auto length = parser.content_length(); length && *length > limits.body) {
      co_return body_fail(http::error::body_limit);
    }
    parser.body_limit(limits.body);
    if (!parser.is_done()) {
      auto [bec, bn] = co_await http::async_read(socket, buffer, parser, kTuple);
      if (bec) co_return body_fail(bec);
    }
    co_return HttpAnswer{status, parser.release().body()};
  }
}

asio::awaitable<RpcResult<std::string>> post_unix(const std::string& socket_path,
                                                  std::string_view target, std::string body) {
  const bool debug = on(EventLevel::debug);
  const auto started = std::chrono::steady_clock::now();
  auto socket = co_await connect_socket(socket_path);
  if (!socket) co_return std::unexpected(std::move(socket.error()));
  if (debug) emit(EventLevel::debug, "connected to " + socket_path);

  auto answer = co_await exchange(*socket, target, std::move(body));
  boost::system::error_code ignored;
  socket->close(ignored);
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  if (debug) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    emit(EventLevel::debug, "HTTP " + std::to_string(answer->status) + ", " +
                                std::to_string(answer->body.size()) + " body bytes in " +
                                std::to_string(us.count()) + " us");
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(OpenRpcError::transport("HTTP " + status_text(answer->status) +
                                                      " from " + std::string(target) + ": " +
                                                      json::to_text_lossy(answer->body)));
  }
  co_return std::move(answer->body);
}

}  // namespace velk::rpc::detail
