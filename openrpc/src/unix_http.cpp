#include "unix_http.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "call_events.hpp"
#include "velk/paths/trust.hpp"
#include "velk/text/os_error.hpp"

namespace velk::rpc::detail {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A server that keeps sending 1xx answers is not going to send a final one.
constexpr int kMaxInterim = 32;
// What a failure body keeps: what an error quotes, and room to finish a UTF-8 sequence.
constexpr std::size_t kKeptFailureBody = kQuotedServerBytes + 3;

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

using Clock = std::chrono::steady_clock;

// "2s", "0.5s", "1.25s".
std::string seconds_text(std::chrono::nanoseconds limit) {
  std::string digits = std::to_string(limit.count() / 1'000'000'000);
  if (auto fraction = limit.count() % 1'000'000'000; fraction != 0) {
    std::string decimals = std::to_string(fraction);
    decimals.insert(0, 9 - decimals.size(), '0');
    decimals.erase(decimals.find_last_not_of('0') + 1);
    digits += "." + decimals;
  }
  return digits + "s";
}

// The end of one call's time, when it has a limit.
class Deadline {
 public:
  explicit Deadline(std::optional<std::chrono::nanoseconds> limit) : limit_(limit) {
    if (limit_) at_ = Clock::now() + *limit_;
  }
  bool bounded() const { return limit_.has_value(); }
  bool passed() const { return limit_ && Clock::now() >= at_; }
  Clock::duration left() const { return at_ - Clock::now(); }
  Clock::time_point at() const { return at_; }
  OpenRpcError error(const std::string& socket_path) const {
    return OpenRpcError::timeout("No answer from " + socket_path + " within " +
                                 seconds_text(*limit_));
  }

 private:
  std::optional<std::chrono::nanoseconds> limit_;
  Clock::time_point at_{};
};

// Closes the socket when the deadline passes, so that whatever waits on it returns. Its
// timer runs on the same strand as the call, so the close never races the call's own
// use of the socket.
class Watchdog {
 public:
  Watchdog(UnixSocket& socket, const Deadline& deadline)
      : state_(std::make_shared<State>(State{&socket, false})), timer_(socket.get_executor()) {
    if (!deadline.bounded()) return;
    timer_.expires_at(deadline.at());
    timer_.async_wait([state = state_](const boost::system::error_code& ec) {
      if (ec || state->socket == nullptr) return;
      state->fired = true;
      boost::system::error_code ignored;
      state->socket->close(ignored);
    });
  }
  ~Watchdog() { state_->socket = nullptr; }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool fired() const { return state_->fired; }

 private:
  struct State {
    UnixSocket* socket;
    bool fired;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// A time limit's timer closes the socket from a handler of its own: with several
// threads running the context, that handler and the call must not run at once.
template <class T, class Op>
asio::awaitable<T> serialised(bool bounded, Op op) {
  if (!bounded) co_return co_await op();
  co_return co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor), op(),
                                    asio::use_awaitable);
}

// The connect itself is the trust rule's (velk/paths/trust.hpp): the walk, the wait for a
// busy listener and the peer check.
asio::awaitable<RpcResult<UnixSocket>> connect_socket(const std::string& socket_path,
                                                      const UnixOptions& options,
                                                      const Deadline& deadline) {
  paths::ConnectOptions connect{.named = options.named_location};
  if (deadline.bounded()) connect.deadline = deadline.at();
  connect.on_busy = [&] {
    if (on(EventLevel::debug))
      emit(EventLevel::debug, "listener busy at " + socket_path + ", waiting");
  };
  auto fd = paths::connect_socket(socket_path, connect);
  if (!fd) {
    switch (fd.error().kind) {
      case paths::ConnectError::Kind::refused:
        co_return std::unexpected(OpenRpcError::connection(std::move(fd.error().text)));
      case paths::ConnectError::Kind::timed_out:
        co_return std::unexpected(deadline.error(socket_path));
      case paths::ConnectError::Kind::failed:
        break;
    }
    co_return std::unexpected(
        OpenRpcError::connection("Failed to connect to " + socket_path + ": " + fd.error().text));
  }
  UnixSocket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), *fd, ec);
  if (ec) {
    ::close(*fd);
    co_return std::unexpected(
        OpenRpcError::connection("Failed to connect to " + socket_path + ": " + os_error_text(ec)));
  }
  co_return socket;
}

// The body of an answer. A 2xx body goes into one buffer, sized once by a
// Content-Length and otherwise grown no further than the limit; of any other only what
// an error quotes is kept, so that a huge failure body costs no memory.
struct AnswerBody {
  struct value_type {
    std::string bytes;
    std::uint64_t keep = 0;  // most bytes kept
    std::uint64_t size = 0;  // bytes received
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length) body_.bytes.reserve(std::min(*length, body_.keep));
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    void append(const char* data, std::size_t n) {
      body_.size += n;
      auto& bytes = body_.bytes;
      n = std::min<std::uint64_t>(n,
                                  body_.keep - std::min<std::uint64_t>(bytes.size(), body_.keep));
      if (n == 0) return;
      if (bytes.capacity() - bytes.size() < n) grow(bytes.size() + n);
      bytes.append(data, n);
    }

    // Capacities in powers of two up to the limit, each allocated exactly (std::string's
    // own growth doubles whatever capacity it has, past the limit): the copy into the
    // last buffer then starts from at most half the limit, so a body that passes the
    // limit never holds much more than the limit.
    void grow(std::uint64_t needed) {
      std::uint64_t capacity = 64 * 1024;
      while (capacity < needed) capacity *= 2;
      std::string bigger;
      bigger.reserve(std::min(capacity, body_.keep));
      bigger.append(body_.bytes);
      body_.bytes.swap(bigger);
    }

    value_type& body_;
  };
};

}  // namespace

std::string status_text(unsigned status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string os_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return text::os_error_text(ec.value());
  }
  return ec.message();
}

asio::awaitable<RpcResult<void>> probe_socket(const std::string& socket_path,
                                              const UnixOptions& options) {
  co_return co_await serialised<RpcResult<void>>(
      options.timeout.has_value(), [&]() -> asio::awaitable<RpcResult<void>> {
        const Deadline deadline(options.timeout);
        auto socket = co_await connect_socket(socket_path, options, deadline);
        if (!socket) co_return std::unexpected(std::move(socket.error()));
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return RpcResult<void>{};
      });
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
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterim) {
      co_return std::unexpected(OpenRpcError::transport(
          "Request failed: more than " + std::to_string(kMaxInterim) + " interim responses"));
    }
    http::response_parser<AnswerBody> parser;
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
    parser.get().body().keep = status >= 200 && status <= 299 ? limits.body : kKeptFailureBody;
    if (!parser.is_done()) {
      auto [bec, bn] = co_await http::async_read(socket, buffer, parser, kTuple);
      if (bec) co_return body_fail(bec);
    }
    auto answer = parser.release();
    co_return HttpAnswer{status, std::move(answer.body().bytes), answer.body().size};
  }
}

asio::awaitable<RpcResult<std::string>> post_unix(const std::string& socket_path,
                                                  std::string_view target, std::string body,
                                                  const UnixOptions& options) {
  const bool debug = on(EventLevel::debug);
  const auto started = std::chrono::steady_clock::now();
  auto answer = co_await serialised<RpcResult<HttpAnswer>>(
      options.timeout.has_value(), [&]() -> asio::awaitable<RpcResult<HttpAnswer>> {
        const Deadline deadline(options.timeout);
        auto socket = co_await connect_socket(socket_path, options, deadline);
        if (!socket) {
          if (debug) emit(EventLevel::debug, "connect failed: " + socket.error().text);
          co_return std::unexpected(std::move(socket.error()));
        }
        if (debug) emit(EventLevel::debug, "connected to " + socket_path);
        const Watchdog watchdog(*socket, deadline);
        auto answer = co_await exchange(*socket, target, std::move(body));
        if (!answer && watchdog.fired()) co_return std::unexpected(deadline.error(socket_path));
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return answer;
      });
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  if (debug) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    emit(EventLevel::debug, "HTTP " + std::to_string(answer->status) + ", " +
                                std::to_string(answer->body_size) + " body bytes in " +
                                std::to_string(us.count()) + " us");
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(OpenRpcError::transport(
        "HTTP " + status_text(answer->status) + " from " + std::string(target) + ": " +
        quote_server_text(answer->body, answer->body_size)));
  }
  co_return std::move(answer->body);
}

}  // namespace velk::rpc::detail
