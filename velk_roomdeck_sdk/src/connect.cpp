#include "velk/roomdeck/connect.hpp"

#include "velk/openrpc/transport.hpp"

namespace velk::roomdeck {

boost::asio::awaitable<rpc::RpcResult<rpc::OpenRpcTransport>> connect_server(
    paths::SocketLocation where, std::optional<std::chrono::nanoseconds> timeout,
    std::string_view tmp_root) {
  if (auto why = paths::refusal(where, tmp_root))
    co_return std::unexpected(rpc::OpenRpcError::connection(std::move(*why)));
  // A named local (why: OpenRpcTransport::call).
  const rpc::UnixOptions options{.timeout = timeout,
                                 .trusted_peer_only = where.origin == paths::Origin::tmp};
  auto transport = co_await rpc::OpenRpcTransport::connect_unix(std::move(where.path), options);
  co_return transport;
}

}  // namespace velk::roomdeck
