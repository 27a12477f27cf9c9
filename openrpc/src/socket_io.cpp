#include "socket_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velk::rpc::detail {

namespace {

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

}  // namespace

Deadline::Deadline(std::optional<std::chrono::nanoseconds> limit, std::string peer)
    : limit_(limit), peer_(std::move(peer)) {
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

OpenRpcError Deadline::error() const {
  return OpenRpcError::timeout("No answer from " + peer_ + " within " +
                               seconds_text(limit_.value_or(std::chrono::nanoseconds::zero())));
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

}  // namespace velk::rpc::detail
