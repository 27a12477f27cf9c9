#include "runner.hpp"

namespace velk::roomdeck {

boost::asio::awaitable<rpc::RpcResult<void>> run_command(const Cli&, rpc::OpenRpcTransport&) {
  co_return std::unexpected(rpc::OpenRpcError::transport("server commands are not built yet"));
}

}  // namespace velk::roomdeck
