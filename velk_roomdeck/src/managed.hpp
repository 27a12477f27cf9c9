#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velk/openrpc/error.hpp"
#include "velk/proc/client.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/message_error.hpp"

namespace velk::roomdeck {

/// How a managed start or stop ended, for the entry to print.
struct ManagedEnd {
  /// The line for standard output ("velk_roomdeck started (pid: Some(4242))\n"), or
  /// the failure.
  proc::ProcResult<std::string> result;
  /// What standard error gets after the failure line: a hint when it is a terminal.
  std::string hint;
};

/// Registers the server and the UI with the process manager, restarts the service and
/// waits until it runs. While it waits, standard error shows the progress line when it
/// is a terminal. `timeout` bounds each call.
ManagedEnd start_managed_services(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// Stops the managed service and waits until it has stopped, with the progress line.
/// `timeout` bounds each call.
ManagedEnd stop_managed_services(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// How a status query ends: the exit status and the texts for standard output and error.
struct StatusEnd {
  int status = 0;
  std::string out;
  std::string err;
};

/// The outcome of one service.status query for `--status`: a line of the state (`--json`:
/// the record), status 0 while it runs, 3 when it does not or is not registered, 4 when
/// the reply names no state, 1 when the manager cannot be asked or answers nonsense.
StatusEnd status_end(const rpc::RpcResult<proc::ServiceStatusOutput>& reply, bool json);

/// Asks the process manager once for the state of the managed service. `timeout` bounds
/// the call.
StatusEnd managed_status(bool json, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// What a start registers: the service and its two actions, server first.
struct ManagedDefinitions {
  proc::ServiceConfig config;
  std::vector<proc::ActionSpec> actions;
};

/// The definitions for programs in `program_dir` serving on the given socket texts;
/// with `socket_dir`, both programs are started with VELK_SOCKET_DIR set to it, so that
/// they listen where the health checks look.
ManagedDefinitions managed_definitions(const std::filesystem::path& program_dir,
                                       const std::string& server_socket,
                                       const std::string& ui_socket,
                                       const std::optional<std::string>& socket_dir = std::nullopt);

/// The directory of the running executable (/proc/self/exe, links resolved); fails with
/// the system's error text or "Cannot determine executable directory".
proc::ProcResult<std::filesystem::path> program_directory();

}  // namespace velk::roomdeck
