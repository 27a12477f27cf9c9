// Arbitrary bytes as a server's answer to one request: the response reader must end
// with a value (an answer or a Transport error), never crash, hang or hold more than
// its limits allow.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_common.hpp"
#include "http_exchange.hpp"
#include "socket_io.hpp"
#include "velk/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs beyond what a socket buffer surely holds are skipped, so that the server's
  // write below never blocks.
  if (size > 64 * 1024) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const velk::rpc::detail::Socket client(pair[0]), server(pair[1]);
  // The server side: the bytes, then the end of the stream, so every input ends; it
  // still takes the request.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  // Small limits, so that a body cap is reached within libFuzzer's input sizes.
  const velk::rpc::detail::HttpLimits limits{1024, 4096};
  auto got = velk::rpc::detail::exchange(client.fd(), "/rpc", "{}", limits);
  if (got) {
    (void)velk::rpc::detail::status_text(got->status);
    (void)velk::text::to_text_lossy(got->body);
  }
  return 0;
}
