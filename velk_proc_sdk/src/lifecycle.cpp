/*
 * Drives a service through its life by calls on a ProcClient: sets its actions and configuration,
 * restarts it, polls until it runs or has stopped, and words the outcome as a line of text. A
 * failed client call comes back as a MessageError whose text names the call. Both waits share one
 * polling loop and differ in the states they accept; stopping asks for the state first and enters
 * that loop only after its stop request went through. A caller starting a service registers,
 * restarts, then waits, since no function here does the earlier steps for it.
 */
#include "velk/proc/lifecycle.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <thread>

namespace velk::proc {

namespace {

// The prefix brings its own separator: "service_set failed for svc: " gives "service_set failed
// for svc: RPC error 1: no".
MessageError with_context(std::string prefix, const rpc::OpenRpcError& error) {
  return MessageError{std::move(prefix) + error.message()};
}

class SteadyClock final : public WaitClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }
};

// An absent state belongs to no set, so a reply without one neither settles nor fails a wait. The
// match is exact: "Running" is not "running".
bool is_one_of(const std::optional<std::string>& state, std::span<const std::string_view> set) {
  if (!state) return false;
  for (std::string_view s : set) {
    if (*state == s) return true;
  }
  return false;
}

constexpr std::string_view kFailed[] = {"error", "failed"};
// "created" is missing from kStopped: as the first answer it makes a stop request needless, but
// once one was sent it keeps the wait going until the timeout.
constexpr std::string_view kNotRunning[] = {"created", "exited", "halted"};
constexpr std::string_view kRunning[] = {"running", "ok"};
constexpr std::string_view kStopped[] = {"exited", "halted"};

// What one wait looks for, and the word its failure texts use.
struct Goal {
  std::span<const std::string_view> settled;
  std::string_view phase;  // "startup" or "stop"
};
constexpr Goal kStartup{kRunning, "startup"};
constexpr Goal kStop{kStopped, "stop"};

// The polling loop shared by both waits. The deadline is checked before every query,
// never between a reply and its evaluation, so a late reply still counts.
ProcResult<ServiceStatusOutput> poll_until(ProcClient& client, const std::string& name,
                                           std::uint64_t timeout_s, const WaitOptions& options,
                                           Goal goal) {
  SteadyClock steady;
  WaitClock& clock = options.clock != nullptr ? *options.clock : steady;
  const auto first = clock.now();
  const auto deadline = first + std::chrono::seconds(static_cast<std::int64_t>(timeout_s));
  for (;;) {
    // Strictly greater, so a query can fall on the deadline itself: 30 s in steps of 500 ms gives
    // 61 queries, from 0 to 30.0 s, if replies take no time.
    if (clock.now() > deadline) {
      return std::unexpected(MessageError{name + ": " + std::string(goal.phase) + " timeout (" +
                                          std::to_string(timeout_s) + "s)"});
    }
    auto status = client.service_status(name);
    if (!status) return std::unexpected(with_context("service_status failed: ", status.error()));
    using Verdict = WaitStatus::Verdict;
    // States in neither set, such as "exited" during startup, keep the wait going rather than
    // failing it.
    const Verdict verdict = is_one_of(status->state, goal.settled) ? Verdict::Settled
                            : is_one_of(status->state, kFailed)    ? Verdict::Failed
                                                                   : Verdict::KeepWaiting;
    if (options.on_status) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - first);
      options.on_status(WaitStatus{name, status->state, waited, verdict});
    }
    if (verdict == Verdict::Settled) return std::move(*status);
    if (verdict == Verdict::Failed) {
      // A Failed verdict needs a state that matched kFailed, so the optional holds a value here.
      return std::unexpected(MessageError{name + ": " + std::string(goal.phase) +
                                          " failed \u2014 state '" + *status->state + "'"});
    }
    // The full interval is slept even when less time is left, so a timeout is reported after the
    // deadline, not on it.
    clock.sleep(options.poll_interval);
  }
}

}  // namespace

std::string report_line(const Report& report) {
  switch (report.kind) {
    case Report::Kind::Started: {
      const std::string pid = report.pid ? "Some(" + std::to_string(*report.pid) + ")" : "None";
      return report.name + " started (pid: " + pid + ")\n";
    }
    case Report::Kind::Stopped:
      return report.name + " stopped\n";
    case Report::Kind::AlreadyStopped:
      return report.name + " is already stopped\n";
  }
  return {};
}

ProcResult<void> register_service(ProcClient& client, ServiceConfig config,
                                  std::vector<ActionSpec> actions, std::string name) {
  // The first refusal ends the registration: actions already set are not withdrawn, and the
  // service itself is not sent.
  for (const ActionSpec& spec : actions) {
    auto set = client.action_set(spec);
    if (!set)
      return std::unexpected(
          with_context("action_set failed for " + spec.name + ": ", set.error()));
  }
  auto set = client.service_set(std::move(config));
  if (!set)
    return std::unexpected(with_context("service_set failed for " + name + ": ", set.error()));
  return ProcResult<void>{};
}

ProcResult<void> restart_service(ProcClient& client, std::string name) {
  auto restarted = client.service_restart(name);
  if (!restarted) {
    return std::unexpected(
        with_context("service_restart failed for " + name + ": ", restarted.error()));
  }
  return ProcResult<void>{};
}

ProcResult<Report> wait_until_running(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                      WaitOptions options) {
  auto status = poll_until(client, name, timeout_s, options, kStartup);
  if (!status) return std::unexpected(std::move(status.error()));
  return Report{Report::Kind::Started, std::move(name), status->pid};
}

ProcResult<Report> wait_until_stopped(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                      WaitOptions options) {
  auto status = poll_until(client, name, timeout_s, options, kStop);
  if (!status) return std::unexpected(std::move(status.error()));
  return Report{Report::Kind::Stopped, std::move(name), std::nullopt};
}

ProcResult<Report> stop_service(ProcClient& client, std::string name, std::uint64_t timeout_s,
                                WaitOptions options) {
  auto status = client.service_status(name);
  if (!status) {
    return std::unexpected(
        with_context("service_status failed for " + name + ": ", status.error()));
  }
  if (is_one_of(status->state, kNotRunning)) {
    return Report{Report::Kind::AlreadyStopped, std::move(name), std::nullopt};
  }
  // Only a failed call ends the stop here. The reply's fields are not looked at; whether the
  // service has stopped is left to the wait.
  auto stopped = client.service_stop(name);
  if (!stopped) {
    return std::unexpected(with_context("service_stop failed for " + name + ": ", stopped.error()));
  }
  // The timeout starts counting inside this wait, so the two calls above use up none of it.
  return wait_until_stopped(client, std::move(name), timeout_s, std::move(options));
}

}  // namespace velk::proc
