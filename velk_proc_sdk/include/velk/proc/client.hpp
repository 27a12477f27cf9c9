#pragma once
// The process manager's client: its five methods, their records, and how to reach it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velk/json/record.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/message_error.hpp"

namespace velk::proc {

struct ActionSetParams {
  ActionSpec spec{};
  std::optional<std::string> context{};
};

struct ServiceSetParams {
  ServiceConfig config{};
};

struct ServiceNameParams {
  std::string name{};
  std::optional<std::string> context{};
};

struct ServiceStopParams {
  std::string name{};
  std::optional<std::string> context{};
  std::optional<bool> remove_jobs{};
};

struct ActionSetOutput {
  bool ok = false;
};

struct ServiceSetOutput {
  bool ok = false;
};

struct ServiceStopOutput {
  std::int64_t cancelled = 0;
  bool ok = false;
};

struct ServiceStatusOutput {
  std::optional<std::int64_t> current_run_id{};
  std::optional<std::string> name{};
  std::optional<std::int64_t> pid{};
  std::optional<std::int64_t> restarts{};
  std::optional<std::string> state{};
};

struct ServiceRestartOutput {
  std::int64_t job_id = 0;
  bool ok = false;
};

/// The process manager's client. Owns one transport, whose request counter all its
/// calls share; used by one thread at a time. Each method is exactly one call and gives
/// the call's error unchanged.
class ProcClient {
 public:
  explicit ProcClient(rpc::OpenRpcTransport transport);
  ProcClient(ProcClient&&) noexcept;
  ProcClient& operator=(ProcClient&&) noexcept;
  ~ProcClient();

  rpc::RpcResult<ActionSetOutput> action_set(ActionSpec spec);
  rpc::RpcResult<ServiceSetOutput> service_set(ServiceConfig config);
  rpc::RpcResult<ServiceStatusOutput> service_status(std::string name);
  rpc::RpcResult<ServiceRestartOutput> service_restart(std::string name);
  rpc::RpcResult<ServiceStopOutput> service_stop(std::string name);

 private:
  std::unique_ptr<rpc::OpenRpcTransport> transport_;
};

/// Where the process manager is.
namespace target {
/// Its standard socket: `VELK_PROC_SOCKET`, or <socket base>/velk_proc/rpc.sock.
struct Default {};
/// A given Unix socket.
struct Socket {
  std::string path{};
};
/// An HTTP endpoint.
struct Url {
  std::string url{};
};
}  // namespace target
using ProcTarget = std::variant<target::Default, target::Socket, target::Url>;

/// How the client's calls on a Unix socket are made.
struct ConnectOptions {
  /// Bounds the probe and each call on a Unix socket; Timeout when it passes.
  std::optional<std::chrono::nanoseconds> timeout{};
  /// Stands in for /tmp in tests.
  std::string_view tmp_root = "/tmp";
};

/// Connects to the process manager; a socket target is probed once, after the checks
/// against a planted socket (paths::refusal; below /tmp also a server of another
/// user). Fails with "failed to connect to default socket {path}: {error}", "failed to
/// connect to socket {path}: {error}" or "failed to connect to {url}: {error}".
ProcResult<ProcClient> connect_proc(ProcTarget target = target::Default{},
                                    ConnectOptions options = {});

}  // namespace velk::proc

template <>
struct velk::json::Record<velk::proc::ActionSetParams> {
  using T = velk::proc::ActionSetParams;
  static constexpr std::string_view name = "ActionSetParams";
  static constexpr auto members = std::tuple{
      velk::json::member("spec", &T::spec),
      velk::json::member("context", &T::context),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceSetParams> {
  using T = velk::proc::ServiceSetParams;
  static constexpr std::string_view name = "ServiceSetParams";
  static constexpr auto members = std::tuple{
      velk::json::member("config", &T::config),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceNameParams> {
  using T = velk::proc::ServiceNameParams;
  static constexpr std::string_view name = "ServiceNameParams";
  static constexpr auto members = std::tuple{
      velk::json::member("name", &T::name),
      velk::json::member("context", &T::context),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceStopParams> {
  using T = velk::proc::ServiceStopParams;
  static constexpr std::string_view name = "ServiceStopParams";
  static constexpr auto members = std::tuple{
      velk::json::member("name", &T::name),
      velk::json::member("context", &T::context),
      velk::json::member("remove_jobs", &T::remove_jobs),
  };
};

template <>
struct velk::json::Record<velk::proc::ActionSetOutput> {
  using T = velk::proc::ActionSetOutput;
  static constexpr std::string_view name = "ActionSetOutput";
  static constexpr auto members = std::tuple{
      velk::json::member("ok", &T::ok),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceSetOutput> {
  using T = velk::proc::ServiceSetOutput;
  static constexpr std::string_view name = "ServiceSetOutput";
  static constexpr auto members = std::tuple{
      velk::json::member("ok", &T::ok),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceStopOutput> {
  using T = velk::proc::ServiceStopOutput;
  static constexpr std::string_view name = "ServiceStopOutput";
  static constexpr auto members = std::tuple{
      velk::json::member("cancelled", &T::cancelled),
      velk::json::member("ok", &T::ok),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceStatusOutput> {
  using T = velk::proc::ServiceStatusOutput;
  static constexpr std::string_view name = "ServiceStatusOutput";
  static constexpr auto members = std::tuple{
      velk::json::member("current_run_id", &T::current_run_id),
      velk::json::member("name", &T::name),
      velk::json::member("pid", &T::pid),
      velk::json::member("restarts", &T::restarts),
      velk::json::member("state", &T::state),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceRestartOutput> {
  using T = velk::proc::ServiceRestartOutput;
  static constexpr std::string_view name = "ServiceRestartOutput";
  static constexpr auto members = std::tuple{
      velk::json::member("job_id", &T::job_id),
      velk::json::member("ok", &T::ok),
  };
};
