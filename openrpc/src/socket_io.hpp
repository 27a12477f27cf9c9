#pragma once
// The socket's system calls: every wait bounded by the call's deadline, every read and
// write retried until it is done, interrupted or out of time.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velk/openrpc/error.hpp"

namespace velk::rpc::detail {

/// The end of one call's time, when it has a limit, and whom the call waits for.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  /// `peer` is the socket path the timeout error names.
  explicit Deadline(std::optional<std::chrono::nanoseconds> limit = std::nullopt,
                    std::string peer = {});
  bool bounded() const { return limit_.has_value(); }
  bool passed() const;
  /// Time left, at least zero; meaningful only when bounded.
  Clock::duration left() const;
  Clock::time_point at() const { return at_; }
  /// Timeout "No answer from {peer} within {N}s"; only for a bounded deadline.
  OpenRpcError error() const;

 private:
  std::optional<std::chrono::nanoseconds> limit_;
  Clock::time_point at_{};
  std::string peer_;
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

/// What one read or write of the socket came to: bytes moved, or why it stopped early.
struct Moved {
  std::size_t bytes = 0;
  int error = 0;           ///< errno
  bool timed_out = false;  ///< the deadline passed while waiting
};

/// Reads up to `n` bytes, all of them when `all` unless the stream ends first; 0 bytes
/// and no error is the end of the stream. A blocking or a non-blocking descriptor will do.
Moved receive(int fd, char* to, std::size_t n, bool all, const Deadline& deadline);

/// Sends `head` and `body` whole, in as few calls as the socket allows, without a SIGPIPE
/// for a peer that went away.
Moved send_all(int fd, std::string_view head, std::string_view body, const Deadline& deadline);

}  // namespace velk::rpc::detail
