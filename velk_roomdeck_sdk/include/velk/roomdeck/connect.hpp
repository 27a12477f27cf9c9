#pragma once
// Making the proxy server's client.
#include <chrono>
#include <optional>
#include <string_view>

#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/paths/paths.hpp"

namespace velk::roomdeck {

/// The transport every method uses, on the socket at `where` (paths::server_socket_path()),
/// connected with one probe. Every connection refuses a place another user could have
/// planted and a server of another user (Connection "refusing {path}: ...", see
/// velk/paths/trust.hpp); `where.origin` says whether a shared directory the user named
/// may hold it. `timeout` bounds the probe and each call.
rpc::RpcResult<rpc::OpenRpcTransport> connect_server(
    paths::SocketLocation where, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace velk::roomdeck
