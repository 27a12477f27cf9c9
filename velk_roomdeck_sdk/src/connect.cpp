#include "velk/roomdeck/connect.hpp"

#include "velk/openrpc/transport.hpp"
#include "velk/paths/trust.hpp"

namespace velk::roomdeck {

boost::asio::awaitable<rpc::RpcResult<rpc::OpenRpcTransport>> connect_server(
    paths::SocketLocation where, std::optional<std::chrono::nanoseconds> timeout) {
  // A named local (why: OpenRpcTransport::call).
  const rpc::UnixOptions options{.timeout = timeout,
                                 .named_location = paths::named_by_user(where.origin)};
  auto transport = co_await rpc::OpenRpcTransport::connect_unix(std::move(where.path), options);
  co_return transport;
}

}  // namespace velk::roomdeck
