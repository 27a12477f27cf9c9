#pragma once
// Making the proxy server's client.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>

#include "velk/openrpc/error.hpp"
#include "velk/paths/paths.hpp"

namespace velk::rpc {
class OpenRpcTransport;
}

namespace velk::roomdeck {

/// The transport every method uses, on the socket at `where` (paths::server_socket_path()):
/// refuses a place another user could have planted (Connection "refusing {dir}: ...",
/// see paths::refusal; below /tmp also a server of another user), then connects with
/// one probe. `timeout` bounds the probe and each call. `tmp_root` stands in for /tmp
/// in tests.
boost::asio::awaitable<rpc::RpcResult<rpc::OpenRpcTransport>> connect_server(
    paths::SocketLocation where, std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
    std::string_view tmp_root = paths::kTmp);

}  // namespace velk::roomdeck
