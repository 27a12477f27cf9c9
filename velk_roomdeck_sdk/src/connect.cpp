/*
 * Opens the transport on a given socket location, passing the timeout through unchanged and
 * deriving from the origin whether the user named that place.
 */
#include "velk/roomdeck/connect.hpp"

#include "velk/openrpc/transport.hpp"
#include "velk/paths/trust.hpp"

namespace velk::roomdeck {

rpc::RpcResult<rpc::OpenRpcTransport> connect_server(
    paths::SocketLocation where, std::optional<std::chrono::nanoseconds> timeout) {
  return rpc::OpenRpcTransport::connect_unix(
      std::move(where.path),
      {.timeout = timeout, .named_location = paths::named_by_user(where.origin)});
}

}  // namespace velk::roomdeck
