#pragma once
#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc {
class OpenRpcTransport;
}

namespace velk::roomdeck {

/// Runs the one server command of `cli` through `transport` and prints its result on
/// standard output in one write; prints nothing when the call fails.
/// Everything written is masked through `secrets`.
boost::asio::awaitable<rpc::RpcResult<void>> run_command(const Cli& cli,
                                                         rpc::OpenRpcTransport& transport,
                                                         const events::Secrets& secrets);

}  // namespace velk::roomdeck
