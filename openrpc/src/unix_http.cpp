#include "unix_http.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "call_events.hpp"
#include "velk/paths/trust.hpp"
#include "velk/text/os_error.hpp"

namespace velk::rpc::detail {
namespace http = boost::beast::http;

namespace {

// A server that keeps sending 1xx answers is not going to send a final one.
constexpr int kMaxInterim = 32;
// What a failure body keeps: what an error quotes, and room to finish a UTF-8 sequence.
constexpr std::size_t kKeptFailureBody = kQuotedServerBytes + 3;
// What one read takes at most.
constexpr std::size_t kReadRoom = 64 * 1024;
// A body this large gets huge pages where the kernel offers them: its page faults, not
// the copy, are most of the read's time.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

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
  return ec.message();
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

// Waits until `fd` is ready for `events`; false once the deadline has passed first.
bool wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    timespec limit{};
    if (deadline.bounded()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.left());
      if (left.count() <= 0) return false;
      limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      limit.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    const int n = ::ppoll(&p, 1, deadline.bounded() ? &limit : nullptr, nullptr);
    // An error or a hang-up shows in the read or write that follows.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;
    if (deadline.passed()) return false;
  }
}

// What one read or write of the socket came to: bytes moved, or an error.
struct Moved {
  std::size_t bytes = 0;
  int error = 0;           // errno
  bool timed_out = false;  // the deadline passed while waiting
};

// After a read or write that failed: whether to try again (interrupted, or the socket is
// ready once more within the deadline); otherwise `moved` says why it ended.
bool try_again(int fd, short events, const Deadline& deadline, Moved& moved) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN) {
    moved.error = errno;
    return false;
  }
  if (wait_ready(fd, events, deadline)) return true;
  moved.timed_out = true;
  return false;
}

// Reads up to `n` bytes, all of them when `all` unless the stream ends first; 0 bytes
// and no error is the end of the stream.
Moved receive(int fd, char* to, std::size_t n, bool all, const Deadline& deadline) {
  Moved got;
  while (got.bytes < n) {
    const ssize_t r = ::recv(fd, to + got.bytes, n - got.bytes, all ? MSG_WAITALL : 0);
    if (r > 0) {
      got.bytes += static_cast<std::size_t>(r);
      if (!all) break;
      continue;
    }
    if (r == 0 || !try_again(fd, POLLIN, deadline, got)) break;
  }
  return got;
}

// Sends the head and the body whole, without a SIGPIPE for a peer that went away.
Moved send_all(int fd, std::string_view head, std::string_view body, const Deadline& deadline) {
  Moved sent;
  const std::size_t total = head.size() + body.size();
  while (sent.bytes < total) {
    iovec parts[2];
    int count = 0;
    if (sent.bytes < head.size()) {
      parts[count++] = {const_cast<char*>(head.data() + sent.bytes), head.size() - sent.bytes};
    }
    const std::size_t body_at = sent.bytes > head.size() ? sent.bytes - head.size() : 0;
    if (body_at < body.size()) {
      parts[count++] = {const_cast<char*>(body.data() + body_at), body.size() - body_at};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t w = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (w >= 0) {
      sent.bytes += static_cast<std::size_t>(w);
      continue;
    }
    if (!try_again(fd, POLLOUT, deadline, sent)) break;
  }
  return sent;
}

OpenRpcError timed_out() {
  return OpenRpcError::timeout("");
}

// The body of an answer. A 2xx body goes into one buffer, grown no further than the
// limit; of any other only what an error quotes is kept, so that a huge failure body
// costs no memory.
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

using Parser = http::response_parser<AnswerBody>;

// Bytes read from the socket and not yet taken by the parser, at the front of a buffer
// of fixed size.
class ReadBuffer {
 public:
  // A head at the limit, and the few bytes past it that show it is over the limit.
  explicit ReadBuffer(std::size_t head_limit)
      : capacity_(std::max(head_limit, kReadRoom) + 1024), data_(new char[capacity_]) {}
  std::string_view pending() const { return {data_.get(), size_}; }
  bool full() const { return size_ == capacity_; }
  void consume(std::size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  Moved fill(int fd, const Deadline& deadline) {
    Moved got = receive(fd, data_.get() + size_, capacity_ - size_, false, deadline);
    size_ += got.bytes;
    return got;
  }

 private:
  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Which part of chunked coding `pending` (what the parser has not taken, beginning at a
// chunk's own line) is stuck in: the size line, its extensions or the trailer.
std::string stuck_chunk_part(std::string_view pending, std::size_t limit) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const std::string bound = std::to_string(limit) + " bytes";
  const auto eol = pending.find("\r\n");
  if (eol != std::string_view::npos) return "trailer larger than " + bound;
  if (pending.find(';') != std::string_view::npos) return "chunk extensions longer than " + bound;
  return "chunk-size line longer than " + bound;
}

// Feeds the parser from the buffer and the socket until `done` says so. Errors come
// back as the parser's, the operating system's or a bound's text.
struct Feed {
  std::optional<boost::system::error_code> parse_error;
  std::string bound;  // a limit of ours that the answer passed
  int os_error = 0;
  bool timed_out = false;
  bool failed() const { return parse_error || !bound.empty() || os_error != 0 || timed_out; }
};

template <class Done>
Feed feed(Parser& parser, ReadBuffer& buffer, int fd, const Deadline& deadline,
          const HttpLimits& limits, Done done) {
  Feed out;
  while (!done()) {
    if (!buffer.pending().empty()) {
      boost::system::error_code ec;
      const auto pending = buffer.pending();
      const std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more) {
        out.parse_error = ec;
        return out;
      }
      if (done()) break;
      if (!ec && used > 0) continue;
      // The parser waits for more of a line that is already over the limit.
      if (parser.is_header_done() && buffer.pending().size() > limits.head) {
        out.bound = stuck_chunk_part(buffer.pending(), limits.head);
        return out;
      }
      if (buffer.full()) {
        out.parse_error =
            parser.is_header_done() ? http::error::buffer_overflow : http::error::header_limit;
        return out;
      }
    }
    const Moved got = buffer.fill(fd, deadline);
    if (got.timed_out) {
      out.timed_out = true;
      return out;
    }
    if (got.error != 0) {
      out.os_error = got.error;
      return out;
    }
    if (got.bytes == 0) {
      boost::system::error_code ec = http::error::end_of_stream;
      if (parser.got_some()) parser.put_eof(ec);
      if (ec) {
        out.parse_error = ec;
        return out;
      }
    }
  }
  return out;
}

// Reads a 2xx body of a known length straight into one buffer of that size: what the
// head's read brought along first, then the rest in one call where the socket allows.
RpcResult<HttpAnswer> read_sized_body(unsigned status, std::uint64_t length, ReadBuffer& buffer,
                                      int fd, const Deadline& deadline) {
  HttpAnswer answer{status, {}, 0};
  Moved got;
  // The operation is handed the capacity, which may be more than the length asked for.
  answer.body.resize_and_overwrite(length, [&](char* to, std::size_t) {
    const std::size_t n = length;
    if (n >= 2 * kHugePage) {
      // The buffer's whole pages; nothing changes where huge pages are not offered.
      const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      const auto from = (reinterpret_cast<std::uintptr_t>(to) + page - 1) & ~(page - 1);
      const auto end = (reinterpret_cast<std::uintptr_t>(to) + n) & ~(page - 1);
      if (end > from) ::madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
    }
    const std::size_t early = std::min(n, buffer.pending().size());
    std::memcpy(to, buffer.pending().data(), early);
    got = receive(fd, to + early, n - early, true, deadline);
    got.bytes += early;
    return got.bytes;
  });
  answer.body_size = answer.body.size();
  const auto fail = [](std::string why) {
    return std::unexpected(OpenRpcError::transport("Failed to read response body: " + why));
  };
  if (got.timed_out) return std::unexpected(timed_out());
  if (got.error != 0) return fail(text::os_error_text(got.error));
  if (answer.body.size() < length) return fail(http_error_text(http::error::partial_message));
  return answer;
}

}  // namespace

Deadline::Deadline(std::optional<std::chrono::nanoseconds> limit) : limit_(limit) {
  if (!limit_) return;
  // A limit past the clock's range (--timeout 9223372035) is no limit in practice; the sum
  // would overflow and end the call at once.
  const auto now = Clock::now();
  at_ = *limit_ < Clock::time_point::max() - now ? now + *limit_ : Clock::time_point::max();
}

bool Deadline::passed() const {
  return limit_ && Clock::now() >= at_;
}

Deadline::Clock::duration Deadline::left() const {
  return std::max(at_ - Clock::now(), Clock::duration::zero());
}

OpenRpcError Deadline::error(const std::string& socket_path) const {
  return OpenRpcError::timeout("No answer from " + socket_path + " within " +
                               seconds_text(*limit_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string status_text(unsigned status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

namespace {

// The connect itself is the trust rule's (velk/paths/trust.hpp): the walk, the wait for a
// busy listener and the peer check. For an exchange without a deadline the socket then
// blocks, so that each read and write is one call; with one it stays non-blocking and
// every wait is bounded by poll.
RpcResult<Socket> connect_socket(const std::string& socket_path, const UnixOptions& options,
                                 const Deadline& deadline, bool for_exchange) {
  paths::ConnectOptions connect{.named = options.named_location};
  if (deadline.bounded()) connect.deadline = deadline.at();
  connect.on_busy = [&] {
    if (on(EventLevel::debug))
      emit(EventLevel::debug, "listener busy at " + socket_path + ", waiting");
  };
  auto fd = paths::connect_socket(socket_path, connect);
  const auto fail = [&](const std::string& why) {
    return std::unexpected(
        OpenRpcError::connection("Failed to connect to " + socket_path + ": " + why));
  };
  if (!fd) {
    switch (fd.error().kind) {
      case paths::ConnectError::Kind::refused:
        return std::unexpected(OpenRpcError::connection(std::move(fd.error().text)));
      case paths::ConnectError::Kind::timed_out:
        return std::unexpected(deadline.error(socket_path));
      case paths::ConnectError::Kind::failed:
        break;
    }
    return fail(fd.error().text);
  }
  Socket socket(*fd);
  if (for_exchange && !deadline.bounded()) {
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return fail(text::os_error_text(errno));
  }
  return socket;
}

}  // namespace

RpcResult<void> probe_socket(const std::string& socket_path, const UnixOptions& options) {
  const Deadline deadline(options.timeout);
  auto socket = connect_socket(socket_path, options, deadline, false);
  if (!socket) return std::unexpected(std::move(socket.error()));
  return {};
}

RpcResult<HttpAnswer> exchange(int fd, std::string_view target, std::string_view body,
                               const HttpLimits& limits, const Deadline& deadline) {
  // As Beast's serializer wrote it: the fields in the order they were set.
  std::string head;
  head.reserve(128);
  head.append("POST ").append(target).append(" HTTP/1.1\r\n");
  head.append("Content-Type: application/json\r\nHost: localhost\r\nContent-Length: ");
  head.append(std::to_string(body.size())).append("\r\n\r\n");
  const Moved sent = send_all(fd, head, body, deadline);
  if (sent.timed_out) return std::unexpected(timed_out());
  if (sent.error != 0) {
    return std::unexpected(
        OpenRpcError::transport("Request failed: " + text::os_error_text(sent.error)));
  }

  ReadBuffer buffer(limits.head);
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterim) {
      return std::unexpected(OpenRpcError::transport(
          "Request failed: more than " + std::to_string(kMaxInterim) + " interim responses"));
    }
    Parser parser;
    parser.header_limit(limits.head);
    // The announced length is checked here rather than by the parser so that it is
    // reported as a body failure; chunked and close-delimited bodies meet the limit as
    // they arrive.
    parser.body_limit(boost::none);
    const auto head_read =
        feed(parser, buffer, fd, deadline, limits, [&] { return parser.is_header_done(); });
    if (head_read.timed_out) return std::unexpected(timed_out());
    if (head_read.failed()) {
      const std::string why = head_read.os_error != 0
                                  ? text::os_error_text(head_read.os_error)
                                  : http_error_text(*head_read.parse_error, limits);
      return std::unexpected(OpenRpcError::transport("Request failed: " + why));
    }
    const unsigned status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;

    const auto body_fail = [&](const std::string& why) {
      return std::unexpected(OpenRpcError::transport("Failed to read response body: " + why));
    };
    const auto length = parser.content_length();
    if (length && *length > limits.body) {
      return body_fail(http_error_text(http::error::body_limit, limits));
    }
    const bool success = status >= 200 && status <= 299;
    if (success && length && !parser.is_done()) {
      return read_sized_body(status, *length, buffer, fd, deadline);
    }
    parser.body_limit(limits.body);
    parser.get().body().keep = success ? limits.body : kKeptFailureBody;
    parser.eager(true);
    const auto body_read =
        feed(parser, buffer, fd, deadline, limits, [&] { return parser.is_done(); });
    if (body_read.timed_out) return std::unexpected(timed_out());
    if (!body_read.bound.empty()) return body_fail(body_read.bound);
    if (body_read.os_error != 0) return body_fail(text::os_error_text(body_read.os_error));
    if (body_read.parse_error) return body_fail(http_error_text(*body_read.parse_error, limits));
    auto answer = parser.release();
    return HttpAnswer{status, std::move(answer.body().bytes), answer.body().size};
  }
}

RpcResult<std::string> post_unix(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options) {
  const bool debug = on(EventLevel::debug);
  const auto started = std::chrono::steady_clock::now();
  const Deadline deadline(options.timeout);
  auto socket = connect_socket(socket_path, options, deadline, true);
  if (!socket) {
    if (debug) emit(EventLevel::debug, "connect failed: " + socket.error().text);
    return std::unexpected(std::move(socket.error()));
  }
  if (debug) emit(EventLevel::debug, "connected to " + socket_path);
  auto answer = exchange(socket->fd(), target, body, {}, deadline);
  if (!answer) {
    if (answer.error().kind == ErrorKind::Timeout)
      return std::unexpected(deadline.error(socket_path));
    return std::unexpected(std::move(answer.error()));
  }
  *socket = Socket{};

  if (debug) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    emit(EventLevel::debug, "HTTP " + std::to_string(answer->status) + ", " +
                                std::to_string(answer->body_size) + " body bytes in " +
                                std::to_string(us.count()) + " us");
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(OpenRpcError::transport(
        "HTTP " + status_text(answer->status) + " from " + std::string(target) + ": " +
        quote_server_text(answer->body, answer->body_size)));
  }
  return std::move(answer->body);
}

}  // namespace velk::rpc::detail
