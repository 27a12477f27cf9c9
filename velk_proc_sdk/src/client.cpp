/*
 * Opens a transport to the process manager and sends typed requests over it. `connect_proc`
 * chooses a Unix socket or an HTTP URL and hands the resulting transport to a `ProcClient`, whose
 * methods each pack their argument into a params record and leave the call and the decoding of the
 * reply to the transport. Connect failures are flattened into one MessageError text, while call
 * failures keep the transport's own error type.
 */
#include "velk/proc/client.hpp"

#include "velk/openrpc/transport.hpp"
#include "velk/paths/trust.hpp"

namespace velk::proc {

ProcClient::ProcClient(rpc::OpenRpcTransport transport)
    : transport_(std::make_unique<rpc::OpenRpcTransport>(std::move(transport))) {}
// Defined here, where the transport type is complete, because destroying what a unique_ptr owns
// needs that. A moved-from client holds a null `transport_`, so calling its request methods is
// undefined.
ProcClient::ProcClient(ProcClient&&) noexcept = default;
ProcClient& ProcClient::operator=(ProcClient&&) noexcept = default;
ProcClient::~ProcClient() = default;

rpc::RpcResult<ActionSetOutput> ProcClient::action_set(ActionSpec spec) {
  const ActionSetParams params{std::move(spec), {}};
  return transport_->call<ActionSetOutput>("action.set", params);
}

rpc::RpcResult<ServiceSetOutput> ProcClient::service_set(ServiceConfig config) {
  const ServiceSetParams params{std::move(config)};
  return transport_->call<ServiceSetOutput>("service.set", params);
}

rpc::RpcResult<ServiceStatusOutput> ProcClient::service_status(std::string name) {
  const ServiceNameParams params{std::move(name), {}};
  return transport_->call<ServiceStatusOutput>("service.status", params);
}

rpc::RpcResult<ServiceRestartOutput> ProcClient::service_restart(std::string name) {
  const ServiceNameParams params{std::move(name), {}};
  return transport_->call<ServiceRestartOutput>("service.restart", params);
}

rpc::RpcResult<ServiceStopOutput> ProcClient::service_stop(std::string name) {
  const ServiceStopParams params{std::move(name), {}, {}};
  return transport_->call<ServiceStopOutput>("service.stop", params);
}

namespace {

ProcResult<ProcClient> connect_socket(paths::SocketLocation where, const ConnectOptions& options,
                                      std::string context) {
  // Moves out of `context`, so it can give the right text only once; the one use below returns its
  // result at once.
  const auto fail = [&](const rpc::OpenRpcError& error) {
    return std::unexpected(MessageError{std::move(context) + where.path + ": " + error.message()});
  };
  const rpc::UnixOptions unix_options{.timeout = options.timeout,
                                      .named_location = paths::named_by_user(where.origin)};
  auto transport = rpc::OpenRpcTransport::connect_unix(where.path, unix_options);
  if (!transport) return fail(transport.error());
  return ProcClient(std::move(*transport));
}

}  // namespace

ProcResult<ProcClient> connect_proc(ProcTarget where, ConnectOptions options) {
  if (auto* socket = std::get_if<target::Socket>(&where)) {
    paths::SocketLocation given{std::move(socket->path), paths::Origin::proc_socket};
    return connect_socket(std::move(given), options, "failed to connect to socket ");
  }
  if (auto* url = std::get_if<target::Url>(&where)) {
    // `url->url` is passed on without a move because the error text below reads it again.
    auto transport = rpc::OpenRpcTransport::connect_http(url->url);
    if (!transport) {
      return std::unexpected(
          MessageError{"failed to connect to " + url->url + ": " + transport.error().message()});
    }
    return ProcClient(std::move(*transport));
  }
  // Reached when the target is neither a socket nor a URL. The "default socket" wording tells this
  // failure from that of a socket the caller gave.
  auto default_socket = paths::proc_socket_path(options.tmp_root);
  return connect_socket(std::move(default_socket), options, "failed to connect to default socket ");
}

}  // namespace velk::proc
