#include "logging_setup.hpp"

namespace velk::roomdeck {

class LoggingGuard {};

// Until the logger exists a run simply emits no events, which is also what a run
// without -v and without VELK_LOG does.
std::expected<std::shared_ptr<LoggingGuard>, std::string> setup_logging(std::uint8_t) {
  return std::shared_ptr<LoggingGuard>{};
}

}  // namespace velk::roomdeck
