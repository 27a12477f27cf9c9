#include "logging_setup.hpp"

#include <unistd.h>

#include <string_view>

#include "velk/events/events.hpp"
#include "velk/logger/bridge.hpp"
#include "velk/logger/config.hpp"
#include "velk/logger/logger.hpp"
#include "velk/text/write_all.hpp"

namespace velk::roomdeck {

// Releasing the guard drains the logger to disk even though the installed bridge keeps the
// logger alive until the process ends: without it, lines queued just before exit are lost.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<log::Logger> logger) : logger_(std::move(logger)) {}
  LoggingGuard(const LoggingGuard&) = delete;
  LoggingGuard& operator=(const LoggingGuard&) = delete;
  ~LoggingGuard() { drain(); }
  void drain() { logger_->shutdown(); }

 private:
  std::shared_ptr<log::Logger> logger_;
};

namespace {

constexpr std::string_view kSource = "roomdeck.cli";

std::string_view level_for(std::uint8_t verbose) {
  if (verbose == 0) return "info";
  if (verbose == 1) return "debug";
  return "trace";
}

}  // namespace

std::expected<std::shared_ptr<LoggingGuard>, std::string> setup_logging(
    std::uint8_t verbose, std::shared_ptr<const events::Secrets> secrets) {
  const std::string level(level_for(verbose));

  auto logger = log::Logger::start(log::LoggerConfig{});
  if (!logger) return std::unexpected(logger.error().debug());

  events::Filter filter;
  // The transport reports under "openrpc"; -v shows its events at the same level as ours.
  // Without -v no directive names it, so that a bare level in the variable covers it too.
  if (verbose > 0) {
    auto transport = events::parse_directive("openrpc=" + level);
    if (!transport) return std::unexpected(transport.error().debug());
    filter.add(std::move(*transport));
  }
  if (const std::string warning = events::add_env_directives(filter); !warning.empty())
    (void)text::write_all(STDERR_FILENO, warning);
  auto own = events::parse_directive("velk_roomdeck=" + level);
  if (!own) return std::unexpected(own.error().debug());
  filter.add(std::move(*own));

  // Standard output carries the command's results alone, so that they stay readable by
  // programs at any -v.
  auto bridge = std::make_shared<log::EventBridge>(std::string(kSource), *logger,
                                                   log::EchoStream::standard_error);
  // A second set-up in one process keeps the handler installed first.
  (void)events::install(std::move(filter), std::move(bridge), std::move(secrets));
  return std::make_shared<LoggingGuard>(std::move(*logger));
}

void drain_logging(LoggingGuard& logging) {
  logging.drain();
}

}  // namespace velk::roomdeck
