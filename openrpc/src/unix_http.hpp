#pragma once
// HTTP/1.1 over a Unix socket: one request, one whole response, one connection, all on
// the calling thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

/// The end of one call's time, when it has a limit.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(std::optional<std::chrono::nanoseconds> limit = std::nullopt);
  bool bounded() const { return limit_.has_value(); }
  bool passed() const;
  /// Time left, at least zero; meaningful only when bounded.
  Clock::duration left() const;
  Clock::time_point at() const { return at_; }
  /// Timeout "No answer from {socket_path} within {N}s".
  OpenRpcError error(const std::string& socket_path) const;

 private:
  std::optional<std::chrono::nanoseconds> limit_;
  Clock::time_point at_{};
};

/// A connected socket descriptor, closed with the object.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// A final (non-1xx) response.
struct HttpAnswer {
  unsigned status = 0;
  /// The whole body of a 2xx answer; of any other, only the start an error quotes.
  std::string body;
  std::uint64_t body_size = 0;  ///< bytes the server sent in the body
};

/// Opens and closes one connection to `socket_path`, as connect_socket does.
RpcResult<void> probe_socket(const std::string& socket_path, const UnixOptions& options);

/// Sends POST `target` with `body` on the connected socket `fd` and reads the whole final
/// answer, skipping up to 32 1xx interim responses. Transport "Request failed: ..." up to
/// the head, "Failed to read response body: ..." after it; Timeout with an empty text when
/// `deadline` passes while it waits. A blocking or a non-blocking descriptor will do.
RpcResult<HttpAnswer> exchange(int fd, std::string_view target, std::string_view body,
                               const HttpLimits& limits = {},
                               const Deadline& deadline = Deadline{});

/// One exchange on a fresh connection; the body of a 2xx answer, else Transport
/// "HTTP {status} from {target}: {body}", the body quoted as quote_server_text does.
/// Connecting waits for a listener whose queue is full.
RpcResult<std::string> post_unix(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options = {});

}  // namespace velk::rpc::detail
