/*
 * Starts, stops and queries the tool's two programs, the server and the UI, as one service of a
 * process manager. Each of the three commands connects first and ends there with its own failure
 * text if it cannot. A start then finds the programs beside the running executable, checks them,
 * builds their definitions, registers them, restarts the service and waits; the order matters, as
 * the restart is to use what was just registered. Start and stop wait through a Watch, whose
 * progress line is erased before the result is returned. A status query asks once and maps the
 * reply to an exit status.
 */
#include "managed.hpp"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "program.hpp"
#include "progress.hpp"

#include "velk/json/record.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/paths/paths.hpp"
#include "velk/paths/trust.hpp"
#include "velk/proc/client.hpp"
#include "velk/proc/lifecycle.hpp"
#include "velk/text/os_error.hpp"

namespace velk::roomdeck {
namespace {

constexpr const char* kServiceName = "velk_roomdeck";
constexpr const char* kServerName = "velk_roomdeck_server";
constexpr const char* kUiName = "velk_roomdeck_ui";
constexpr std::uint64_t kStartTimeoutS = 30;
// In seconds, while the action's times are in milliseconds. It is longer than the stop_timeout_ms
// of 10000, so a program that uses up that time can still be seen to stop, with 5 seconds to
// spare.
constexpr std::uint64_t kStopTimeoutS = 15;

// `name` is at once the action's name, the file name inside `program_dir` and the action its
// health check belongs to, so the three cannot disagree. `check` is taken by value because its
// action is filled in here before it is moved into the spec.
proc::ActionSpec action(const std::filesystem::path& program_dir, const std::string& name,
                        const std::string& socket, proc::HealthCheck check,
                        const std::optional<std::string>& socket_dir) {
  proc::ActionSpec spec =
      proc::new_action_spec(name, paths::to_text(paths::join(program_dir, name)));
  if (socket_dir) spec.env = std::map<std::string, std::string>{{"VELK_SOCKET_DIR", *socket_dir}};
  spec.interpreter = "exec";
  spec.stop_signal = "SIGTERM";
  spec.stop_timeout_ms = 10000;
  spec.retry_policy = proc::RetryPolicy{.backoff = true,
                                        .delay_ms = 2000,
                                        .max_attempts = 5,
                                        .max_delay_ms = 60000,
                                        .stability_period_ms = std::nullopt,
                                        .start_timeout_ms = 30000};
  spec.is_process = true;
  spec.kill_other = proc::KillOther{.socket = std::vector<std::string>{socket}};
  check.action = name;
  spec.health_checks = std::vector<proc::HealthCheck>{std::move(check)};
  return spec;
}

// Both arguments are in milliseconds. The server passes 2000 and 3000, the UI 3000 and 5000; the
// retries and the timeout are the same for the two.
proc::HealthCheckPolicy policy(std::int64_t interval_ms, std::int64_t start_period_ms) {
  return {.interval_ms = interval_ms,
          .retries = 3,
          .start_period_ms = start_period_ms,
          .timeout_ms = 5000};
}

// "Failed to start velk_roomdeck: " and why, then what `hint` adds.
Outcome failed(const Console& console, std::string_view action, const proc::MessageError& error,
               std::string hint = {}) {
  Outcome end = Outcome::failure("Failed to " + std::string{action} + " " + std::string{kProgram} +
                                 ": " + console.quoted(error.text));
  // Appended as it stands, after the quoting above, so the caller must make the hint fit to print;
  // programs_hint passes the directory through one_line for that.
  end.err += hint;
  return end;
}

// What a wait shows on standard error and what it saw last.
struct Watch {
  explicit Watch(const Console& console) : progress(console) {}

  ProgressLine progress;
  // Absent until the first status arrives, so a wait that fails before then never compares equal
  // to "failed" and a start gives no hint.
  std::optional<std::string> last_state;

  // The callback holds `this`, so the Watch must stay alive and in place for the whole wait; both
  // callers keep it as a local across the call. It records the state of every status it is given,
  // the final one included, but draws progress only while the wait goes on.
  proc::WaitOptions options() {
    return {.on_status = [this](const proc::WaitStatus& status) {
      last_state = status.state;
      if (status.verdict == proc::WaitStatus::Verdict::KeepWaiting) {
        progress.show(status.name, status.state, status.waited);
      }
    }};
  }
};

// After a start that the manager gave up on: the programs it was told to run and where,
// naming those that are not there to be run.
std::string programs_hint(const std::filesystem::path& program_dir) {
  std::string missing;
  for (const char* program : {kServerName, kUiName}) {
    // Any failure counts as missing: no file, no execute permission, or a directory on the way
    // that cannot be searched.
    if (::access(paths::join(program_dir, program).c_str(), X_OK) == 0) continue;
    missing += missing.empty() ? "" : ", ";
    missing += program;
  }
  std::string hint = "hint: " + std::string{kServerName} + " and " + kUiName +
                     " were registered to run from " +
                     Console::one_line(paths::to_text(program_dir));
  if (!missing.empty()) hint += "; not there or not executable: " + missing;
  return hint + "\n";
}

// The manager's own errors (JSON-RPC's server-error range) answer a query about a service
// it does not hold; the protocol's fixed codes (unknown method, bad params) mean the
// question itself was not understood.
bool names_no_service(const rpc::OpenRpcError& error) {
  // Both ends belong to the range. For example, -32001 means no such service, while -32601
  // (unknown method) lies below -32099 and is a failure of the query. An error of another kind is
  // refused whatever its code.
  return error.kind == rpc::ErrorKind::RpcError && error.code >= -32099 && error.code <= -32000;
}

Outcome status_failure(const Console& console, const std::string& error) {
  return Outcome::failure("Failed to get the status of " + std::string{kServiceName} + ": " +
                          console.quoted(error));
}

Outcome status_end(const rpc::RpcResult<proc::ServiceStatusOutput>& reply, bool json,
                   const Console& console) {
  const std::string name = kServiceName;
  if (!reply) {
    if (!names_no_service(reply.error())) {
      return status_failure(console,
                            "service_status failed for " + name + ": " + reply.error().message());
    }
    // No record to print: with --json standard output stays empty.
    std::string line = name + ": not registered (" + Console::one_line(reply.error().text) + ")\n";
    // The reason is kept either way: it goes to standard error with --json and to standard output
    // without.
    return json ? Outcome{kStatusUnwell, "", std::move(line), true}
                : Outcome{kStatusUnwell, std::move(line), ""};
  }
  const auto& state = reply->state;
  // No state gives 4, "running" and "ok" give 0, and any other text, such as "failed", gives
  // kStatusUnwell. With --json the status is the same; only the output differs.
  const int status = !state ? 4 : *state == "running" || *state == "ok" ? 0 : kStatusUnwell;
  if (json) {
    std::string out;
    json::write_pretty(out, *reply);
    return {status, out + "\n", "", true};
  }
  // One line whatever the manager sent, so that a script reading it sees one.
  std::string line = name + ": " + (state ? Console::one_line(*state) : "no state reported");
  // With a pid the line reads, for example, "velk_roomdeck: running (pid 4321)".
  if (reply->pid) line += " (pid " + std::to_string(*reply->pid) + ")";
  return {status, line + "\n", ""};
}

}  // namespace

Outcome managed_status(bool json, const Console& console,
                       std::optional<std::chrono::nanoseconds> timeout) {
  const proc::ConnectOptions options{.timeout = timeout};
  auto client = proc::connect_proc(proc::target::Default{}, options);
  if (!client) return status_failure(console, client.error().text);
  auto reply = client->service_status(kServiceName);
  return status_end(reply, json, console);
}

ManagedDefinitions managed_definitions(const std::filesystem::path& program_dir,
                                       const std::string& server_socket,
                                       const std::string& ui_socket,
                                       const std::optional<std::string>& socket_dir) {
  proc::HealthCheck server_check;
  server_check.health_check_policy = policy(2000, 3000);
  server_check.openrpc_socket = server_socket;
  proc::HealthCheck ui_check;
  ui_check.health_check_policy = policy(3000, 5000);
  // HTTP over a Unix socket: "/run/s/velk_roomdeck/ui.sock" becomes
  // "unix:/run/s/velk_roomdeck/ui.sock:/health".
  ui_check.http_url = "unix:" + ui_socket + ":/health";

  proc::ServiceBuilder builder{
      .context_name = "core",
      .name = kServiceName,
      .description = "Velk Roomdeck \u2014 multi-profile Matrix server management",
      .status = "start",
      .class_ = "user",
  };
  // The builder is moved in and assigned back on each call. The order of the calls sets the order
  // of the actions, server first.
  builder = proc::add_action(std::move(builder), action(program_dir, kServerName, server_socket,
                                                        server_check, socket_dir));
  builder = proc::add_action(std::move(builder),
                             action(program_dir, kUiName, ui_socket, ui_check, socket_dir));
  auto [config, actions] = proc::build(std::move(builder));
  return {std::move(config), std::move(actions)};
}

proc::ProcResult<std::filesystem::path> program_directory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(proc::MessageError{text::os_error_text(ec.value())});
  }
  // The parent of "/" is "/" itself, not an empty path, so the check below tests for the root
  // separately; a bare "tool" does give an empty one.
  std::filesystem::path dir = exe.parent_path();
  // A root or a bare file name has no directory to find the other programs in.
  if (dir.empty() || exe == exe.root_path()) {
    return std::unexpected(proc::MessageError{"Cannot determine executable directory"});
  }
  return dir;
}

Outcome start_managed_services(const Console& console,
                               std::optional<std::chrono::nanoseconds> timeout) {
  constexpr std::string_view kAction = "start";
  const proc::ConnectOptions options{.timeout = timeout};
  auto client = proc::connect_proc(proc::target::Default{}, options);
  if (!client) return failed(console, kAction, client.error());
  auto dir = program_directory();
  if (!dir) return failed(console, kAction, dir.error());
  // The manager runs what is registered as this user: a program another user could put
  // there, or change, would run as this user too.
  for (const char* program : {kServerName, kUiName}) {
    // Both programs are checked before anything is registered, so a refused path leaves the
    // manager's definitions as they were.
    auto walked = paths::walk(paths::join(*dir, program).native(), {.program = true});
    if (!walked) return failed(console, kAction, proc::MessageError{std::move(walked.error())});
  }
  auto defs = managed_definitions(*dir, paths::registered_server_socket(), paths::ui_socket_path(),
                                  paths::socket_dir());

  auto registered = proc::register_service(*client, std::move(defs.config), std::move(defs.actions),
                                           kServiceName);
  if (!registered) return failed(console, kAction, registered.error());
  auto restarted = proc::restart_service(*client, kServiceName);
  if (!restarted) return failed(console, kAction, restarted.error());

  Watch watch(console);
  auto running = proc::wait_until_running(*client, kServiceName, kStartTimeoutS, watch.options());
  // Erased on success and on failure, so that the result does not land on a line still showing
  // progress.
  watch.progress.erase();
  if (running) return Outcome{0, proc::report_line(*running), ""};
  // The hint needs a terminal and a last state of "failed"; a wait that ran out in another state
  // gets the error alone.
  const bool hinted = console.err().terminal && watch.last_state == "failed";
  return failed(console, kAction, running.error(), hinted ? programs_hint(*dir) : "");
}

// Needs only the service's name, neither the program directory nor its checks, so it still works
// after the programs were moved or removed.
Outcome stop_managed_services(const Console& console,
                              std::optional<std::chrono::nanoseconds> timeout) {
  constexpr std::string_view kAction = "stop";
  const proc::ConnectOptions options{.timeout = timeout};
  auto client = proc::connect_proc(proc::target::Default{}, options);
  if (!client) return failed(console, kAction, client.error());
  Watch watch(console);
  auto stopped = proc::stop_service(*client, kServiceName, kStopTimeoutS, watch.options());
  watch.progress.erase();
  if (!stopped) return failed(console, kAction, stopped.error());
  return Outcome{0, proc::report_line(*stopped), ""};
}

}  // namespace velk::roomdeck
