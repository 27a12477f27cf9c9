/*
 * Decides whether a record's source is well formed and whether it may log now. check_src splits
 * the dotted name, and src_dir turns the parts into nested directories. RateLimiter keeps a token
 * bucket per source in one table under a mutex, with time passed in as whole seconds by the
 * caller.
 */
#include "velk/logger/limits.hpp"

#include <time.h>

#include <algorithm>
#include <limits>

namespace velk::log {

std::expected<SrcParts, LoggerError> check_src(std::string_view src) {
  auto invalid = [&] {
    return std::unexpected(LoggerError{LoggerError::InvalidSrc{std::string(src)}});
  };
  if (src.empty()) return invalid();
  SrcParts out;
  std::uint64_t count = 0;
  std::string_view rest = src;
  while (true) {
    auto dot = rest.find('.');
    auto part = rest.substr(0, dot);
    // Parts become directory names, so separators are refused; ".." splits into empty parts and
    // fails here too.
    if (part.empty() || part.find_first_of("/\\") != std::string_view::npos) return invalid();
    if (count < out.parts.size()) out.parts[count] = part;
    ++count;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Depth is judged after the loop, so the error carries the full count and an empty part wins:
  // "a.b.c." is invalid, not too deep.
  if (count > out.parts.size()) {
    return std::unexpected(LoggerError{LoggerError::SrcTooDeep{std::string(src), count}});
  }
  out.count = count;
  return out;
}

std::filesystem::path src_dir(const std::filesystem::path& root, const SrcParts& parts) {
  auto dir = root;
  for (auto part : parts) dir /= part;
  return dir;
}

std::uint64_t system_seconds() {
  // The coarse clock is a plain memory read; whole seconds need no finer one.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ts.tv_sec > 0 ? static_cast<std::uint64_t>(ts.tv_sec) : 0;
}

RateLimiter::RateLimiter(const LoggerConfig& config)
    : enabled_(config.rate_limit_per_sec.value_or(0) != 0),
      rate_(static_cast<double>(config.rate_limit_per_sec.value_or(0))),
      burst_(static_cast<double>(std::max<std::uint32_t>(config.burst, 1))),
      grace_secs_(std::max<std::uint32_t>(config.grace_secs, 1)),
      block_secs_(std::max<std::uint32_t>(config.block_secs, 1)),
      max_sources_(std::max<std::uint64_t>(config.max_sources, 1)) {}

bool RateLimiter::check(std::string_view src, std::uint64_t now) {
  if (!enabled_) return true;
  std::lock_guard lock(mutex_);
  auto it = table_.find(src);
  if (it == table_.end()) {
    if (table_.size() >= max_sources_) {
      // A linear scan, run only when a new source meets a full table. Eviction also forgets a
      // block.
      auto oldest = std::min_element(
          table_.begin(), table_.end(),
          [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
      table_.erase(oldest);
    }
    it = table_.emplace(std::string(src), Bucket{burst_, now, now, 0, std::nullopt}).first;
  }
  Bucket& b = it->second;
  b.last_seen = now;
  if (now < b.blocked_until) return false;
  // Nonzero here means a block has just ended: the source restarts with a full bucket.
  if (b.blocked_until != 0) {
    b = Bucket{burst_, now, now, 0, std::nullopt};
  } else if (now > b.last_refill) {
    // At rate 100 and burst 200, 100 idle seconds would add 10000 tokens but stop at 200. A clock
    // that went back adds none.
    b.tokens = std::min(b.tokens + rate_ * static_cast<double>(now - b.last_refill), burst_);
    b.last_refill = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    b.exhausted_since.reset();
    return true;
  }
  if (!b.exhausted_since) b.exhausted_since = now;
  std::uint64_t sustained = now >= *b.exhausted_since ? now - *b.exhausted_since : 0;
  // Counts both end seconds: with grace 3, denials at 90 and 92 give 2 + 1 and block; grace 1
  // blocks at the first denial.
  if (sustained + 1 >= grace_secs_) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Saturates, since a wrapped sum would lie in the past and end the block at once.
    b.blocked_until = now > kMax - block_secs_ ? kMax : now + block_secs_;
    b.tokens = 0;
    b.exhausted_since.reset();
  }
  return false;
}

std::size_t RateLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace velk::log
