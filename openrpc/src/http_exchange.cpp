#include "http_exchange.hpp"

#include <algorithm>
#include <boost/beast/http/parser.hpp>
#include <cstring>
#include <memory>
#include <optional>

#include "answer_body.hpp"
#include "huge_pages.hpp"
#include "velk/openrpc/transport.hpp"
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

OpenRpcError request_failure(const std::string& why) {
  return OpenRpcError::transport("Request failed: " + why);
}

OpenRpcError body_failure(const std::string& why) {
  return OpenRpcError::transport("Failed to read response body: " + why);
}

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

// How a read of `wanted` bytes of a sized body went wrong, if it did.
std::optional<OpenRpcError> sized_read_failure(const Moved& got, std::size_t wanted,
                                               const Deadline& deadline) {
  if (got.timed_out) return deadline.error();
  if (got.error != 0) return body_failure(text::os_error_text(got.error));
  if (got.bytes < wanted) return body_failure(http_error_text(http::error::partial_message));
  return std::nullopt;
}

// Takes up to `n` bytes that the head's read brought along into `to`.
std::size_t take_early(ReadBuffer& buffer, char* to, std::size_t n) {
  const std::size_t early = std::min(n, buffer.pending().size());
  std::memcpy(to, buffer.pending().data(), early);
  buffer.consume(early);
  return early;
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
    advise_huge_pages(to, n);
    const std::size_t early = take_early(buffer, to, n);
    got = receive(fd, to + early, n - early, true, deadline);
    got.bytes += early;
    return got.bytes;
  });
  answer.body_size = answer.body.size();
  if (auto failure = sized_read_failure(got, length, deadline))
    return std::unexpected(std::move(*failure));
  return answer;
}

// The same, a piece at a time, each piece handed on once it is whole.
RpcResult<HttpAnswer> read_sized_pieces(unsigned status, std::uint64_t length, ReadBuffer& buffer,
                                        int fd, const Deadline& deadline, const PieceSink& pieces) {
  HttpAnswer answer{status, {}, 0};
  const auto piece = std::make_unique_for_overwrite<char[]>(kBodyPieceBytes);
  while (answer.body_size < length) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBodyPieceBytes, length - answer.body_size));
    const std::size_t early = take_early(buffer, piece.get(), n);
    Moved got = receive(fd, piece.get() + early, n - early, true, deadline);
    got.bytes += early;
    answer.body_size += got.bytes;
    if (auto failure = sized_read_failure(got, n, deadline))
      return std::unexpected(std::move(*failure));
    if (!pieces({piece.get(), n})) {
      answer.stopped = true;
      break;
    }
  }
  return answer;
}

}  // namespace

RpcResult<HttpAnswer> exchange(int fd, std::string_view target, std::string_view body,
                               const HttpLimits& limits, const Deadline& deadline,
                               const PieceSink* pieces) {
  // As Beast's serializer wrote it: the fields in the order they were set.
  std::string head;
  head.reserve(128);
  head.append("POST ").append(target).append(" HTTP/1.1\r\n");
  head.append("Content-Type: application/json\r\nHost: localhost\r\nContent-Length: ");
  head.append(std::to_string(body.size())).append("\r\n\r\n");
  const Moved sent = send_all(fd, head, body, deadline);
  if (sent.timed_out) return std::unexpected(deadline.error());
  if (sent.error != 0) {
    return std::unexpected(request_failure(text::os_error_text(sent.error)));
  }

  ReadBuffer buffer(limits.head);
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterim) {
      return std::unexpected(
          request_failure("more than " + std::to_string(kMaxInterim) + " interim responses"));
    }
    Parser parser;
    parser.header_limit(limits.head);
    // The announced length is checked here rather than by the parser so that it is
    // reported as a body failure; chunked and close-delimited bodies meet the limit as
    // they arrive.
    parser.body_limit(boost::none);
    const auto head_read =
        feed(parser, buffer, fd, deadline, limits, [&] { return parser.is_header_done(); });
    if (head_read.timed_out) return std::unexpected(deadline.error());
    if (head_read.failed()) {
      const std::string why = head_read.os_error != 0
                                  ? text::os_error_text(head_read.os_error)
                                  : http_error_text(*head_read.parse_error, limits);
      return std::unexpected(request_failure(why));
    }
    const unsigned status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;

    const auto body_fail = [](const std::string& why) {
      return std::unexpected(body_failure(why));
    };
    const bool success = status >= 200 && status <= 299;
    const PieceSink* sink = success ? pieces : nullptr;
    const auto length = parser.content_length();
    if (length && *length > limits.body && !sink) {
      return body_fail(http_error_text(http::error::body_limit, limits));
    }
    if (success && length && !parser.is_done()) {
      if (sink) return read_sized_pieces(status, *length, buffer, fd, deadline, *sink);
      return read_sized_body(status, *length, buffer, fd, deadline);
    }
    if (sink) {
      parser.get().body().pieces = sink;
    } else {
      parser.body_limit(limits.body);
      parser.get().body().keep = success ? limits.body : kKeptFailureBody;
    }
    parser.eager(true);
    const auto body_read =
        feed(parser, buffer, fd, deadline, limits, [&] { return parser.is_done(); });
    if (parser.get().body().stopped) {
      return HttpAnswer{status, {}, parser.get().body().size, true};
    }
    if (body_read.timed_out) return std::unexpected(deadline.error());
    if (!body_read.bound.empty()) return body_fail(body_read.bound);
    if (body_read.os_error != 0) return body_fail(text::os_error_text(body_read.os_error));
    if (body_read.parse_error) return body_fail(http_error_text(*body_read.parse_error, limits));
    auto answer = parser.release();
    return HttpAnswer{status, std::move(answer.body().bytes), answer.body().size};
  }
}

}  // namespace velk::rpc::detail
