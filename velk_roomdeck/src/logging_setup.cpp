#include "logging_setup.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "tool_events.hpp"
#include "velk/events/events.hpp"
#include "velk/logger/bridge.hpp"
#include "velk/logger/config.hpp"
#include "velk/logger/logger.hpp"
#include "velk/text/write_all.hpp"

namespace velk::roomdeck {
namespace {

constexpr std::string_view kSource = "roomdeck.cli";
constexpr int kDrainSignals[] = {SIGINT, SIGTERM};

std::string_view level_for(std::uint8_t verbose) {
  if (verbose == 0) return "info";
  if (verbose == 1) return "debug";
  return "trace";
}

sigset_t drain_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kDrainSignals) ::sigaddset(&set, signal);
  return set;
}

// Holds SIGINT and SIGTERM back on this thread for its lifetime; a signal that came
// meanwhile is handled when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = drain_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &was_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t was_;
};

std::atomic<log::Logger*> g_draining_logger{nullptr};

// Puts every line already accepted into the log file, then ends the process as the
// signal would have (status 130 or 143 for a shell). The handler never interrupts the
// logger itself: the tool's thread holds these signals back while it is inside it, and
// the writer thread is started with them held back for good.
extern "C" void drain_and_end(int signal) {
  // A second signal while the queue drains ends the process at once.
  ::signal(signal, SIG_DFL);
  if (log::Logger* logger = g_draining_logger.exchange(nullptr)) logger->shutdown();
  // Delivered, with the default action, once this handler returns.
  ::raise(signal);
}

// A signal the tool was started with ignored (`nohup`, `cmd &` in a script) stays
// ignored.
void drain_on_signal(log::Logger& logger) {
  g_draining_logger.store(&logger);
  for (int signal : kDrainSignals) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction now {};
    now.sa_handler = drain_and_end;
    now.sa_flags = SA_RESTART;
    ::sigemptyset(&now.sa_mask);
    ::sigaction(signal, &now, nullptr);
  }
}

// The handler installed for the run: makes the logger and its bridge for the first event
// that passes the filter, so that a run that logs nothing never makes them.
class LazyBridge final : public events::Handler {
 public:
  void on_event(const events::Event& event) override {
    const HeldSignals held;
    std::call_once(made_, [this] {
      auto logger = log::Logger::start(log::LoggerConfig{});
      if (!logger) {
        // Nothing can be logged: say why once, as a logger that cannot start its writer does.
        (void)text::write_all(STDERR_FILENO, "Error: " + logger.error().debug() + "\n");
        return;
      }
      logger_ = std::move(*logger);
      bridge_.emplace(bridge_to(logger_));
      drain_on_signal(*logger_);
    });
    if (bridge_) bridge_->on_event(event);
  }

  // Writes every line the logger holds and stops it; a signal that comes meanwhile ends
  // the process once the lines are written. From here on an event is only echoed: made
  // now, a logger would start its writer and make the log directory while the process
  // ends, and which of the two finishes first would be chance.
  void drain() {
    const HeldSignals held;
    std::call_once(made_, [this] { bridge_.emplace(bridge_to(nullptr)); });
    if (!logger_) return;
    g_draining_logger.store(nullptr);
    logger_->shutdown();
  }

 private:
  // Standard output carries the command's results alone, so that they stay readable by
  // programs at any -v.
  static log::EventBridge bridge_to(std::shared_ptr<log::Logger> logger) {
    return log::EventBridge(std::string(kSource), std::move(logger),
                            log::EchoStream::standard_error);
  }

  std::once_flag made_;
  std::shared_ptr<log::Logger> logger_;
  std::optional<log::EventBridge> bridge_;
};

}  // namespace

// Releasing the guard drains the logger to disk even though the installed handler keeps
// the logger alive until the process ends: without it, lines queued just before exit
// are lost.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<LazyBridge> bridge) : bridge_(std::move(bridge)) {}
  LoggingGuard(const LoggingGuard&) = delete;
  LoggingGuard& operator=(const LoggingGuard&) = delete;
  ~LoggingGuard() { bridge_->drain(); }

 private:
  std::shared_ptr<LazyBridge> bridge_;
};

std::expected<std::shared_ptr<LoggingGuard>, Outcome> setup_logging(
    std::uint8_t verbose, const Console& console, const events::Secrets& secrets) {
  const auto failed = [](const auto& error) {
    return std::unexpected(Outcome::failure("Error: " + error.debug()));
  };
  const std::string level(level_for(verbose));

  events::Filter filter;
  // The transport reports under "openrpc"; -v shows its events at the same level as ours.
  // Without -v no directive names it, so that a bare level in the variable covers it too.
  if (verbose > 0) {
    auto transport = events::parse_directive("openrpc=" + level);
    if (!transport) return failed(transport.error());
    filter.add(std::move(*transport));
  }
  if (const std::string warning = events::add_env_directives(filter); !warning.empty()) {
    // It quotes the variable, which may hold anything.
    (void)console.write_err(warning);
  }
  auto own = events::parse_directive(std::string{kEventTarget} + "=" + level);
  if (!own) return failed(own.error());
  filter.add(std::move(*own));

  auto bridge = std::make_shared<LazyBridge>();
  // A second set-up in one process keeps the handler installed first.
  (void)events::install(std::move(filter), bridge, secrets);
  return std::make_shared<LoggingGuard>(std::move(bridge));
}

}  // namespace velk::roomdeck
