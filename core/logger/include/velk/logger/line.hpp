#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "velk/logger/limits.hpp"
#include "velk/logger/logger.hpp"

namespace velk::log {

/// time, reserved, level, tags ("-" when none; whitespace and "," removed, joined by ","),
/// message (tab as space, CR LF, LF and CR as "[BR]"), tab-separated, ending in "\n".
std::string format_line(std::uint32_t time, std::uint32_t reserved, Level level,
                        std::span<const std::string_view> tags, std::string_view message);
/// `format_line` appended to `out`, for callers that reuse a buffer.
void append_line(std::string& out, std::uint32_t time, std::uint32_t reserved, Level level,
                 std::span<const std::string_view> tags, std::string_view message);

struct MonthDay {
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

/// The UTC calendar date (proleptic Gregorian) of `secs` seconds since the epoch.
MonthDay utc_month_day(std::uint64_t secs);

/// log_dir / parts / MM-DD.log for the UTC date of `secs`.
std::filesystem::path target_path(const std::filesystem::path& log_dir, const SrcParts& parts,
                                  std::uint64_t secs);
/// `target_path` appended to `out` as text.
void append_target_path(std::string& out, std::string_view log_dir, const SrcParts& parts,
                        std::uint64_t secs);

}  // namespace velk::log
