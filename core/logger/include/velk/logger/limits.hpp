#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velk/logger/config.hpp"
#include "velk/logger/error.hpp"

namespace velk::log {

/// The parts of a valid source, borrowed from the source text.
struct SrcParts {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  auto begin() const { return parts.begin(); }
  auto end() const { return parts.begin() + count; }
};

/// One to three non-empty parts separated by "."; no part holds "/" or "\".
/// Fails with `InvalidSrc` or `SrcTooDeep`.
std::expected<SrcParts, LoggerError> check_src(std::string_view src);

/// root / part 1 [/ part 2 [/ part 3]].
std::filesystem::path src_dir(const std::filesystem::path& root, const SrcParts& parts);

/// The largest message, in bytes, that a record may carry.
inline constexpr std::size_t kMaxMessageBytes = 2048;

inline bool fits_size(std::string_view message) {
  return message.size() <= kMaxMessageBytes;
}

/// Whole seconds since the Unix epoch from the system clock; 0 before the epoch.
std::uint64_t system_seconds();

/// A source's token bucket.
struct Bucket {
  double tokens = 0;
  std::uint64_t last_refill = 0;
  std::uint64_t last_seen = 0;
  std::uint64_t blocked_until = 0;  // 0: not blocked
  std::optional<std::uint64_t> exhausted_since;
};

/// Per-source token buckets with a grace period and blocks; safe to share between threads.
class RateLimiter {
 public:
  explicit RateLimiter(const LoggerConfig& config);

  /// True when limiting is on (`rate_limit_per_sec` present and not 0).
  bool enabled() const { return enabled_; }
  /// Whether a record of `src` at second `now` may pass; updates the table.
  /// Always true, without touching the table, when limiting is off.
  bool check(std::string_view src, std::uint64_t now);

  /// How many sources the table holds.
  std::size_t tracked() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool enabled_;
  double rate_;
  double burst_;
  std::uint64_t grace_secs_;
  std::uint64_t block_secs_;
  std::uint64_t max_sources_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket, Hash, std::equal_to<>> table_;
};

}  // namespace velk::log
