#pragma once
// Bringing a managed service up and down. Progress lines go to `WaitOptions::out`;
// failures come back as a MessageError naming the service or the call.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "velk/proc/client.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/message_error.hpp"

namespace velk::proc {

/// How the waits pace themselves. Tests shorten `second` and `poll_interval` so that a
/// 30-second limit passes in a fraction of a second, with the texts unchanged.
struct WaitOptions {
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds second{1000};  ///< the length of one second of a timeout
  std::ostream* out = nullptr;             ///< progress lines; nullptr: standard output
};

/// Sends action.set for each action in order, then service.set. Stops at the first
/// failure: "action_set failed for {action}: {error}" or "service_set failed for
/// {name}: {error}".
boost::asio::awaitable<ProcResult<void>> register_service(ProcClient& client, ServiceConfig config,
                                                          std::vector<ActionSpec> actions,
                                                          std::string name);

/// service.restart; "service_restart failed for {name}: {error}".
boost::asio::awaitable<ProcResult<void>> restart_service(ProcClient& client, std::string name);

/// Polls service.status until "running" or "ok" (prints "{name} started (pid: ...)"),
/// "error" or "failed", or `timeout_s` seconds after the first check.
boost::asio::awaitable<ProcResult<void>> wait_until_running(ProcClient& client, std::string name,
                                                            std::uint64_t timeout_s,
                                                            WaitOptions options = {});

/// Stops the service unless its first status says it is not running ("{name} is
/// already stopped"), then waits through `wait_until_stopped`.
boost::asio::awaitable<ProcResult<void>> stop_service(ProcClient& client, std::string name,
                                                      std::uint64_t timeout_s,
                                                      WaitOptions options = {});

/// Polls service.status until "exited" or "halted" (prints "{name} stopped"), "error"
/// or "failed", or `timeout_s` seconds after the first check.
boost::asio::awaitable<ProcResult<void>> wait_until_stopped(ProcClient& client, std::string name,
                                                            std::uint64_t timeout_s,
                                                            WaitOptions options = {});

}  // namespace velk::proc
