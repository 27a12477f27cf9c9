#include "velk/text/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace velk::text {

int write_all(int fd, std::string_view bytes, std::size_t* written) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor (a pipe its reader left so) is waited for, not given up.
      if (errno == EAGAIN) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    // Only a device that will never take more answers a non-empty write with nothing;
    // trying again would spin.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (written) *written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace velk::text
