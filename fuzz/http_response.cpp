// Arbitrary bytes as a server's answer to one request: the response reader must end
// with a value (an answer or a Transport error), never crash, hang or hold more than
// its limits allow; read in pieces, it must end with the same answer or the same error.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "http_exchange.hpp"
#include "socket_io.hpp"
#include "velk/text/utf8.hpp"

namespace {

namespace detail = velk::rpc::detail;

// The answer `data` gives to one exchange, read whole or, with `pieces`, in pieces.
velk::rpc::RpcResult<detail::HttpAnswer> answer(const std::uint8_t* data, std::size_t size,
                                                const detail::PieceSink* pieces) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const detail::Socket client(pair[0]), server(pair[1]);
  // The server side: the bytes, then the end of the stream, so every input ends; it
  // still takes the request.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  // Small limits, so that a body cap is reached within libFuzzer's input sizes.
  const detail::HttpLimits limits{1024, 4096};
  return detail::exchange(client.fd(), "/rpc", "{}", limits, detail::Deadline{}, pieces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs beyond what a socket buffer surely holds are skipped, so that the server's
  // write below never blocks.
  if (size > 64 * 1024) return 0;
  const auto held = answer(data, size, nullptr);
  if (held) {
    (void)detail::status_text(held->status);
    (void)velk::text::to_text_lossy(held->body);
  }
  // The same bytes read in pieces: the same answer or the same error, except that a
  // body read in pieces is not held to the body cap.
  std::string body;
  const detail::PieceSink pieces = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  const auto in_pieces = answer(data, size, &pieces);
  if (!held && held.error().text.find("response body larger than") != std::string::npos) return 0;
  if (held.has_value() != in_pieces.has_value()) std::abort();
  if (!held) {
    if (held.error().text != in_pieces.error().text) std::abort();
    return 0;
  }
  if (held->status != in_pieces->status || held->body_size != in_pieces->body_size) std::abort();
  const bool success = held->status >= 200 && held->status <= 299;
  if (success ? body != held->body : (!body.empty() || in_pieces->body != held->body)) std::abort();
  return 0;
}
