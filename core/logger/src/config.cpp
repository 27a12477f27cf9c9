/*
 * Puts the default log directory at velk/var/logs under the home directory.
 */
#include "velk/logger/config.hpp"

#include "velk/paths/paths.hpp"

namespace velk::log {

std::filesystem::path LoggerConfig::default_log_dir() {
  return paths::home_dir().dir / "velk" / "var" / "logs";
}

}  // namespace velk::log
