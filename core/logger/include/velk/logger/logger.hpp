#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "velk/logger/config.hpp"
#include "velk/logger/error.hpp"

namespace velk::log {

/// The level of a record, written as its number in the line's third field. Trace events
/// are written as debug. No other value is a level: `log` drops a record that has one.
enum class Level : std::uint8_t { debug = 0, info = 10, warn = 30, error = 254 };

/// Records dropped instead of written, by reason.
struct DropCounts {
  std::uint64_t dropped_full_debug = 0;
  std::uint64_t dropped_full_info = 0;
  std::uint64_t dropped_other = 0;
  std::uint64_t dropped_rate_limited = 0;
  std::uint64_t dropped_oversized = 0;
  std::uint64_t total() const {
    return dropped_full_debug + dropped_full_info + dropped_other + dropped_rate_limited +
           dropped_oversized;
  }
};

/// The background logger: producers format and queue lines without waiting; one thread,
/// "velk-logger", owns every file.
class Logger {
 public:
  /// Seconds since the epoch; replaceable so tests can steer dates and the rate limiter.
  using Clock = std::uint64_t (*)();

  /// Makes a logger; creates no thread, queue memory, directory or file. The writer
  /// thread and its queue start with the first record accepted; when they cannot, that
  /// record and every later one count as `dropped_other` (reported once on standard error).
  /// Fails with `Io` only for a queue capacity no memory could hold.
  static std::expected<std::shared_ptr<Logger>, LoggerError> start(LoggerConfig config,
                                                                   Clock clock = nullptr);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  /// Shuts down (see `shutdown`).
  ~Logger();

  /// One record of `src` at `level`: checked against shutdown, size, rate, source and
  /// level, formatted and queued. Never waits and never fails: a rejected record is
  /// counted in `drops()`. The first record refused for its source, its size or its level
  /// is also named on standard error ("velk-logger: record not written: invalid log src
  /// 'a..b' ..."), once per reason; later ones are only counted.
  void log(std::string_view src, Level level, std::string_view message);

  /// Stops taking records, lets the writer write and flush everything queued, and joins
  /// it; with no record ever accepted there is no writer and nothing to do. Idempotent;
  /// records after it count as `dropped_other`.
  void shutdown();
  bool is_shut_down() const;

  DropCounts drops() const;
  const LoggerConfig& config() const;

 private:
  struct State;
  explicit Logger(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velk::log
