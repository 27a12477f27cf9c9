#pragma once
// Bringing a managed service up and down. The operations print nothing: success comes
// back as a `Report` whose line the caller prints, every status reply of a wait can be
// watched through `WaitOptions::on_status`, and failures come back as a MessageError
// naming the service or the call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk/proc/client.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/message_error.hpp"

namespace velk::proc {

/// The time the waits read and the sleep between their polls. The default is the
/// monotonic clock and a plain sleep of the calling thread.
class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds length) = 0;
};

/// One status reply of a wait and what the wait makes of it.
struct WaitStatus {
  enum class Verdict { KeepWaiting, Settled, Failed };
  const std::string& name;
  const std::optional<std::string>& state;  ///< as received; absent when the reply has none
  std::chrono::milliseconds waited;         ///< since the wait's first check
  Verdict verdict;
};

struct WaitOptions {
  std::chrono::milliseconds poll_interval{500};
  WaitClock* clock = nullptr;  ///< nullptr: the monotonic clock and a real sleep
  std::function<void(const WaitStatus&)> on_status;  ///< may be empty
};

/// What a successful start or stop achieved.
struct Report {
  enum class Kind { Started, Stopped, AlreadyStopped };
  Kind kind;
  std::string name;
  std::optional<std::int64_t> pid;  ///< what the running service reported; Started only
};

/// The line that tells a report, line feed included: "{name} started (pid: Some(4242))"
/// (or "(pid: None)"), "{name} stopped", "{name} is already stopped".
std::string report_line(const Report& report);

/// Sends action.set for each action in order, then service.set. Stops at the first
/// failure: "action_set failed for {action}: {error}" or "service_set failed for
/// {name}: {error}".
ProcResult<void> register_service(ProcClient& client, ServiceConfig config,
                                  std::vector<ActionSpec> actions, std::string name);

/// service.restart; "service_restart failed for {name}: {error}".
ProcResult<void> restart_service(ProcClient& client, std::string name);

/// Polls service.status until "running" or "ok" (a Started report), "error" or "failed",
/// or `timeout_s` seconds after the first check.
ProcResult<Report> wait_until_running(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                      WaitOptions options = {});

/// Stops the service unless its first status says it is not running (an AlreadyStopped
/// report), then waits through `wait_until_stopped`.
ProcResult<Report> stop_service(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                WaitOptions options = {});

/// Polls service.status until "exited" or "halted" (a Stopped report), "error" or
/// "failed", or `timeout_s` seconds after the first check.
ProcResult<Report> wait_until_stopped(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                      WaitOptions options = {});

}  // namespace velk::proc
