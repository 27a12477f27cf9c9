#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace velk::log {

/// Settings of one logger; the default constructor gives the fixed defaults.
struct LoggerConfig {
  std::filesystem::path log_dir = default_log_dir();
  std::optional<std::uint32_t> rate_limit_per_sec = 100;  // absent or 0: no rate limiting
  std::uint64_t channel_capacity = 100000;                // 0: hand-off, no buffer
  std::uint64_t flush_interval_ms = 100;                  // below 1 counts as 1
  std::uint64_t write_buffer_bytes = 262144;
  std::uint64_t max_open_files = 128;  // below 1 counts as 1
  std::uint64_t max_file_bytes = 268435456;
  std::uint64_t rotate_keep = 8;     // 0: never keep generations
  std::uint64_t max_sources = 4096;  // below 1 counts as 1
  std::uint32_t burst = 200;         // below 1 counts as 1
  std::uint32_t grace_secs = 3;      // below 1 counts as 1
  std::uint32_t block_secs = 30;     // below 1 counts as 1
  bool fsync_on_shutdown = false;

  /// $HOME (when set and not empty), else the user database's home of the current user,
  /// else /tmp; then velk/var/logs.
  static std::filesystem::path default_log_dir();
};

}  // namespace velk::log
