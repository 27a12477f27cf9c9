#include "velk/proc/lifecycle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>

// GCC 12 pairs the aligned_alloc behind Asio's coroutine-frame operator new with the
// frame's operator delete and warns, though Asio releases the frame with the matching
// call (a known false positive once both are inlined).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace velk::proc {
namespace asio = boost::asio;

namespace {

MessageError with_context(std::string prefix, const rpc::OpenRpcError& error) {
  return MessageError{std::move(prefix) + error.message()};
}

void print_line(const WaitOptions& options, const std::string& line) {
  std::ostream& out = options.out != nullptr ? *options.out : std::cout;
  out << line << '\n' << std::flush;
}

bool is_one_of(const std::optional<std::string>& state, std::span<const std::string_view> set) {
  if (!state) return false;
  for (std::string_view s : set) {
    if (*state == s) return true;
  }
  return false;
}

constexpr std::string_view kFailed[] = {"error", "failed"};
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
asio::awaitable<ProcResult<ServiceStatusOutput>> poll_until(ProcClient& client,
                                                            const std::string& name,
                                                            std::uint64_t timeout_s,
                                                            const WaitOptions& options, Goal goal) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.second * static_cast<std::int64_t>(timeout_s);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (Clock::now() > deadline) {
      co_return std::unexpected(MessageError{name + ": " + std::string(goal.phase) + " timeout (" +
                                             std::to_string(timeout_s) + "s)"});
    }
    auto status = co_await client.service_status(name);
    if (!status) co_return std::unexpected(with_context("service_status failed: ", status.error()));
    if (is_one_of(status->state, goal.settled)) co_return std::move(*status);
    if (is_one_of(status->state, kFailed)) {
      co_return std::unexpected(MessageError{name + ": " + std::string(goal.phase) +
                                             " failed \u2014 state '" + *status->state + "'"});
    }
    timer.expires_after(options.poll_interval);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

asio::awaitable<ProcResult<void>> register_service(ProcClient& client, ServiceConfig config,
                                                   std::vector<ActionSpec> actions,
                                                   std::string name) {
  for (const ActionSpec& spec : actions) {
    auto set = co_await client.action_set(spec);
    if (!set)
      co_return std::unexpected(
          with_context("action_set failed for " + spec.name + ": ", set.error()));
  }
  auto set = co_await client.service_set(std::move(config));
  if (!set)
    co_return std::unexpected(with_context("service_set failed for " + name + ": ", set.error()));
  co_return ProcResult<void>{};
}

asio::awaitable<ProcResult<void>> restart_service(ProcClient& client, std::string name) {
  auto restarted = co_await client.service_restart(name);
  if (!restarted) {
    co_return std::unexpected(
        with_context("service_restart failed for " + name + ": ", restarted.error()));
  }
  co_return ProcResult<void>{};
}

asio::awaitable<ProcResult<void>> wait_until_running(ProcClient& client, std::string name,
                                                     std::uint64_t timeout_s, WaitOptions options) {
  auto status = co_await poll_until(client, name, timeout_s, options, kStartup);
  if (!status) co_return std::unexpected(std::move(status.error()));
  const std::string pid = status->pid ? "Some(" + std::to_string(*status->pid) + ")" : "None";
  print_line(options, name + " started (pid: " + pid + ")");
  co_return ProcResult<void>{};
}

asio::awaitable<ProcResult<void>> wait_until_stopped(ProcClient& client, std::string name,
                                                     std::uint64_t timeout_s, WaitOptions options) {
  auto status = co_await poll_until(client, name, timeout_s, options, kStop);
  if (!status) co_return std::unexpected(std::move(status.error()));
  print_line(options, name + " stopped");
  co_return ProcResult<void>{};
}

asio::awaitable<ProcResult<void>> stop_service(ProcClient& client, std::string name,
                                               std::uint64_t timeout_s, WaitOptions options) {
  auto status = co_await client.service_status(name);
  if (!status) {
    co_return std::unexpected(
        with_context("service_status failed for " + name + ": ", status.error()));
  }
  if (is_one_of(status->state, kNotRunning)) {
    print_line(options, name + " is already stopped");
    co_return ProcResult<void>{};
  }
  auto stopped = co_await client.service_stop(name);
  if (!stopped) {
    co_return std::unexpected(
        with_context("service_stop failed for " + name + ": ", stopped.error()));
  }
  co_return co_await wait_until_stopped(client, std::move(name), timeout_s, std::move(options));
}

}  // namespace velk::proc
