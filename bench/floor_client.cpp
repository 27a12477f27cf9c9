// The least a client of the proxy can do: one blocking connection, the request written
// as given, the answer read to its end and its body written to standard output. Linked
// statically and free of the C++ library, so that its start-up is the machine's floor.
//
//   bench_floor_client <socket path> <request bytes>
//
// Exit status 0 when the answer's status line is 200, 1 otherwise.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The value of Content-Length in the head [head, end), or -1 without one.
long content_length(const char* head, const char* end) {
  static constexpr char kName[] = "content-length:";
  const std::size_t name_size = sizeof kName - 1;
  for (const char* p = head; p + name_size <= end; ++p) {
    if (::strncasecmp(p, kName, name_size) == 0) return std::strtol(p + name_size, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  if (!write_all(fd, argv[2], std::strlen(argv[2]))) return 1;

  // The head is read into a small buffer; the body goes straight on to standard output.
  char buf[65536];
  std::size_t have = 0;
  const char* body = nullptr;
  while (body == nullptr) {
    if (have == sizeof buf) return 1;
    const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n <= 0) return 1;
    have += static_cast<std::size_t>(n);
    if (void* at = ::memmem(buf, have, "\r\n\r\n", 4)) body = static_cast<char*>(at) + 4;
  }
  const bool ok = have > 12 && std::strncmp(buf + 8, " 200", 4) == 0;
  const long length = content_length(buf, body);
  long left = length - (buf + have - body);
  if (!write_all(STDOUT_FILENO, body, static_cast<std::size_t>(buf + have - body))) return 1;
  while (length < 0 || left > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return 1;
    if (n == 0) break;
    if (!write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(n))) return 1;
    left -= n;
  }
  ::close(fd);
  return ok && left <= 0 ? 0 : 1;
}
