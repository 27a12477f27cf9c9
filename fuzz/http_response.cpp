// Arbitrary bytes as a server's answer to one request: the response reader must end
// with a value (an answer or a Transport error), never crash, hang or hold more than
// its limits allow.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_common.hpp"
#include "unix_http.hpp"
#include "velk/text/utf8.hpp"

namespace asio = boost::asio;
using velk::rpc::detail::UnixSocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context io;
  io.restart();
  UnixSocket client(io), server(io);
  asio::local::connect_pair(client, server);
  const std::string_view answer(reinterpret_cast<const char*>(data), size);

  // The server side: the bytes, then the end of the stream, so every input ends. Inputs
  // beyond what a socket buffer surely holds are skipped, so this write never blocks.
  if (size > 64 * 1024) return 0;
  boost::system::error_code ec;
  asio::write(server, asio::buffer(answer), ec);
  server.shutdown(UnixSocket::shutdown_send, ec);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Small limits, so that a body cap is reached within libFuzzer's input sizes.
        const velk::rpc::detail::HttpLimits limits{1024, 4096};
        auto got = co_await velk::rpc::detail::exchange(client, "/rpc", "{}", limits);
        if (got) {
          (void)velk::rpc::detail::status_text(got->status);
          (void)velk::text::to_text_lossy(got->body);
        }
      },
      asio::detached);
  io.run();
  return 0;
}
