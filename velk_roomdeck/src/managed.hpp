#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "outcome.hpp"
#include "velk/proc/client.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/message_error.hpp"

namespace velk::roomdeck {

/// Registers the server and the UI with the process manager, restarts the service and
/// waits until it runs. While it waits, standard error shows the progress line when it
/// is a terminal. `timeout` bounds each call. Ends with the started line on standard
/// output, or status 1 and "Failed to start velk_roomdeck: " and why (with a hint on a
/// terminal).
Outcome start_managed_services(const Console& console,
                               std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// Stops the managed service and waits until it has stopped, with the progress line.
/// `timeout` bounds each call.
Outcome stop_managed_services(const Console& console,
                              std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// Asks the process manager once for the state of the managed service, for `--status`: a
/// line of the state (`--json`: the record), status 0 while it runs, 3 when it does not
/// or is not registered, 4 when the reply names no state, 1 when the manager cannot be
/// asked or answers nonsense. `timeout` bounds the call.
Outcome managed_status(bool json, const Console& console,
                       std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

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
