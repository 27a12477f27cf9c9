#include "velk/proc/client.hpp"

#include "velk/openrpc/transport.hpp"
#include "velk/paths/trust.hpp"

namespace velk::proc {
namespace asio = boost::asio;

ProcClient::ProcClient(rpc::OpenRpcTransport transport)
    : transport_(std::make_unique<rpc::OpenRpcTransport>(std::move(transport))) {}
ProcClient::ProcClient(ProcClient&&) noexcept = default;
ProcClient& ProcClient::operator=(ProcClient&&) noexcept = default;
ProcClient::~ProcClient() = default;

// The params are named locals (why: OpenRpcTransport::call).

asio::awaitable<rpc::RpcResult<ActionSetOutput>> ProcClient::action_set(ActionSpec spec) {
  const ActionSetParams params{std::move(spec), {}};
  auto result = co_await transport_->call<ActionSetOutput>("action.set", params);
  co_return result;
}

asio::awaitable<rpc::RpcResult<ServiceSetOutput>> ProcClient::service_set(ServiceConfig config) {
  const ServiceSetParams params{std::move(config)};
  auto result = co_await transport_->call<ServiceSetOutput>("service.set", params);
  co_return result;
}

asio::awaitable<rpc::RpcResult<ServiceStatusOutput>> ProcClient::service_status(std::string name) {
  const ServiceNameParams params{std::move(name), {}};
  auto result = co_await transport_->call<ServiceStatusOutput>("service.status", params);
  co_return result;
}

asio::awaitable<rpc::RpcResult<ServiceRestartOutput>> ProcClient::service_restart(
    std::string name) {
  const ServiceNameParams params{std::move(name), {}};
  auto result = co_await transport_->call<ServiceRestartOutput>("service.restart", params);
  co_return result;
}

asio::awaitable<rpc::RpcResult<ServiceStopOutput>> ProcClient::service_stop(std::string name) {
  const ServiceStopParams params{std::move(name), {}, {}};
  auto result = co_await transport_->call<ServiceStopOutput>("service.stop", params);
  co_return result;
}

namespace {

asio::awaitable<ProcResult<ProcClient>> connect_socket(paths::SocketLocation where,
                                                       const ConnectOptions& options,
                                                       std::string context) {
  const auto fail = [&](const rpc::OpenRpcError& error) {
    return std::unexpected(MessageError{std::move(context) + where.path + ": " + error.message()});
  };
  const rpc::UnixOptions unix_options{.timeout = options.timeout,
                                      .named_location = paths::named_by_user(where.origin)};
  auto transport = co_await rpc::OpenRpcTransport::connect_unix(where.path, unix_options);
  if (!transport) co_return fail(transport.error());
  co_return ProcClient(std::move(*transport));
}

}  // namespace

asio::awaitable<ProcResult<ProcClient>> connect_proc(ProcTarget where, ConnectOptions options) {
  if (auto* socket = std::get_if<target::Socket>(&where)) {
    paths::SocketLocation given{std::move(socket->path), paths::Origin::proc_socket};
    auto client =
        co_await connect_socket(std::move(given), options, "failed to connect to socket ");
    co_return client;
  }
  if (auto* url = std::get_if<target::Url>(&where)) {
    auto transport = rpc::OpenRpcTransport::connect_http(url->url);
    if (!transport) {
      co_return std::unexpected(
          MessageError{"failed to connect to " + url->url + ": " + transport.error().message()});
    }
    co_return ProcClient(std::move(*transport));
  }
  auto default_socket = paths::proc_socket_path(options.tmp_root);
  auto client = co_await connect_socket(std::move(default_socket), options,
                                        "failed to connect to default socket ");
  co_return client;
}

}  // namespace velk::proc
