#include "velk/logger/limits.hpp"

#include <cstdlib>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::log {
namespace {

struct SrcCase {
  std::string_view src;
  std::vector<std::string_view> parts;  // empty: refused
  std::string_view error;               // debugging form when refused
};

const SrcCase kSrc[] = {
    {"roomdeck.cli", {"roomdeck", "cli"}, ""},
    {"a", {"a"}, ""},
    {"a.b.c", {"a", "b", "c"}, ""},
    {"with space.caf\xc3\xa9", {"with space", "caf\xc3\xa9"}, ""},
    {"a.b.c.d", {}, R"(SrcTooDeep { src: "a.b.c.d", parts: 4 })"},
    {"a.b.c.d.e", {}, R"(SrcTooDeep { src: "a.b.c.d.e", parts: 5 })"},
    {"", {}, R"(InvalidSrc(""))"},
    {".", {}, R"(InvalidSrc("."))"},
    {".a", {}, R"(InvalidSrc(".a"))"},
    {"a.", {}, R"(InvalidSrc("a."))"},
    {"a..b", {}, R"(InvalidSrc("a..b"))"},
    {"a/b", {}, R"(InvalidSrc("a/b"))"},
    {"a.b\\c", {}, R"(InvalidSrc("a.b\\c"))"},
    {"..", {}, R"(InvalidSrc(".."))"},
    // Emptiness is found before depth.
    {"a.b.c.", {}, R"(InvalidSrc("a.b.c."))"},
};

TEST(SrcCheck, PartsOrError) {
  for (const auto& c : kSrc) {
    SCOPED_TRACE(c.src);
    auto r = check_src(c.src);
    if (c.parts.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().debug(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(std::vector<std::string_view>(r->begin(), r->end()), c.parts);
    }
  }
}

TEST(SrcCheck, DirectoryFollowsParts) {
  EXPECT_EQ(src_dir("/logs", *check_src("roomdeck.cli")), "/logs/roomdeck/cli");
  EXPECT_EQ(src_dir("/logs", *check_src("x")), "/logs/x");
}

TEST(SizeCheck, LimitIs2048Bytes) {
  EXPECT_TRUE(fits_size(""));
  EXPECT_TRUE(fits_size(std::string(2048, 'x')));
  EXPECT_FALSE(fits_size(std::string(2049, 'x')));
}

TEST(LoggerError, TextsOfTheErrorsCallersGet) {
  struct Case {
    std::expected<SrcParts, LoggerError> result;
    std::string_view text;
  };
  const Case cases[] = {
      {check_src("a..b"), "invalid log src 'a..b'"},
      {check_src("a.b.c.d"), "log src 'a.b.c.d' has 4 parts, max is 3"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message(), c.text);
  }
  // What start returns when the writer thread cannot be made; the run prints the debug form.
  const LoggerError io{LoggerError::Io{std::error_code(EAGAIN, std::system_category())}};
  EXPECT_EQ(io.message(), "logger I/O error: Resource temporarily unavailable");
  EXPECT_EQ(io.debug(), R"(Io(Os { code: 11, message: "Resource temporarily unavailable" }))");
}

TEST(LoggerConfig, Defaults) {
  LoggerConfig c;
  EXPECT_EQ(c.rate_limit_per_sec, 100u);
  EXPECT_EQ(c.channel_capacity, 100000u);
  EXPECT_EQ(c.flush_interval_ms, 100u);
  EXPECT_EQ(c.write_buffer_bytes, 262144u);
  EXPECT_EQ(c.max_open_files, 128u);
  EXPECT_EQ(c.max_file_bytes, 268435456u);
  EXPECT_EQ(c.rotate_keep, 8u);
  EXPECT_EQ(c.max_sources, 4096u);
  EXPECT_EQ(c.burst, 200u);
  EXPECT_EQ(c.grace_secs, 3u);
  EXPECT_EQ(c.block_secs, 30u);
  EXPECT_FALSE(c.fsync_on_shutdown);
}

TEST(LoggerConfig, LogDirFromHome) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(LoggerConfig{}.log_dir, "/home/u/velk/var/logs");
  // An empty HOME falls back to the user database, which always names some directory here.
  ::setenv("HOME", "", 1);
  auto fallback = LoggerConfig{}.log_dir;
  EXPECT_TRUE(fallback.is_absolute());
  EXPECT_EQ(fallback.filename(), "logs");
  EXPECT_NE(fallback, "/velk/var/logs");
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

// A sequence of records at given seconds and what the limiter must answer.
struct Step {
  std::uint64_t now;
  int count;    // records at this second
  int allowed;  // how many of them pass
};

struct LimiterCase {
  std::string_view name;
  std::uint32_t rate;
  std::uint32_t burst;
  std::uint32_t grace;
  std::uint32_t block;
  std::vector<Step> steps;
};

const LimiterCase kLimiter[] = {
    {"burst then refill", 100, 200, 3, 30, {{1000, 201, 200}, {1001, 101, 100}}},
    {"refill capped at burst", 100, 200, 3, 30, {{1000, 200, 200}, {1100, 250, 200}}},
    {"no refill within a second", 5, 3, 3, 30, {{10, 3, 3}, {10, 2, 0}, {11, 6, 3}}},
    // grace 2: a forward clock refills every second, so the source is never blocked.
    {"grace keeps it unblocked", 1, 1, 2, 30, {{10, 5, 1}, {11, 5, 1}, {12, 5, 1}, {13, 5, 1}}},
    // grace 1: the first denial blocks until now + block; then a full bucket.
    {"block and its end", 1, 4, 1, 30, {{100, 5, 4}, {101, 3, 0}, {129, 3, 0}, {130, 5, 4}}},
    {"clock backwards", 10, 2, 3, 30, {{100, 2, 2}, {90, 3, 0}, {101, 11, 2}}},
};

TEST(RateLimiter, Sequences) {
  for (const auto& c : kLimiter) {
    SCOPED_TRACE(c.name);
    LoggerConfig cfg;
    cfg.rate_limit_per_sec = c.rate;
    cfg.burst = c.burst;
    cfg.grace_secs = c.grace;
    cfg.block_secs = c.block;
    RateLimiter limiter(cfg);
    for (const auto& s : c.steps) {
      int allowed = 0;
      for (int i = 0; i < s.count; ++i) allowed += limiter.check("a.b", s.now);
      EXPECT_EQ(allowed, s.allowed) << "at " << s.now;
    }
  }
}

// How many of `count` records of `src` at second `now` pass.
int allowed(RateLimiter& limiter, std::string_view src, std::uint64_t now, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += limiter.check(src, now);
  return n;
}

TEST(RateLimiter, ABlockLastsItsLengthThenTheSourceStartsWithAFullBucket) {
  LoggerConfig cfg;
  cfg.rate_limit_per_sec = 1;
  cfg.burst = 2;
  cfg.grace_secs = 3;
  cfg.block_secs = 10;
  // With grace 3, only a clock that went back (no refill) lets denials add up to a block.
  RateLimiter limiter(cfg);
  EXPECT_EQ(allowed(limiter, "s", 100, 2), 2);
  EXPECT_EQ(allowed(limiter, "s", 90, 1), 0);
  EXPECT_EQ(allowed(limiter, "s", 92, 1), 0);  // out of tokens for 3 seconds: blocked until 102
  // A second later than the last refill would give a token; the block denies it.
  EXPECT_EQ(allowed(limiter, "s", 101, 1), 0);
  EXPECT_EQ(allowed(limiter, "s", 102, 3), 2);

  cfg.grace_secs = 1;
  RateLimiter strict(cfg);
  EXPECT_EQ(allowed(strict, "s", 1000, 3), 2);  // the first denial blocks until 1010
  EXPECT_EQ(allowed(strict, "s", 1001, 1), 0);
  EXPECT_EQ(allowed(strict, "s", 1009, 1), 0);
  EXPECT_EQ(allowed(strict, "s", 1010, 3), 2);

  // A block that would end past the largest second ends at it instead of wrapping to a
  // time already passed.
  const auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(allowed(strict, "late", kMax - 3, 3), 2);
  EXPECT_EQ(allowed(strict, "late", kMax - 1, 1), 0);
}

TEST(RateLimiter, EvictsLeastRecentlySeen) {
  LoggerConfig cfg;
  cfg.max_sources = 2;
  cfg.burst = 1;
  cfg.grace_secs = 1;
  cfg.block_secs = 30;
  // Each source is blocked by its second record: a denial shows that it is still tracked,
  // a pass that it was evicted and came back with a full bucket.
  RateLimiter limiter(cfg);
  EXPECT_EQ(allowed(limiter, "a", 10, 2), 1);
  EXPECT_EQ(allowed(limiter, "b", 11, 2), 1);
  EXPECT_FALSE(limiter.check("a", 12));  // a seen again, now b is the oldest
  EXPECT_TRUE(limiter.check("c", 13));   // evicts b
  EXPECT_EQ(limiter.tracked(), 2u);
  EXPECT_FALSE(limiter.check("a", 13));
  EXPECT_TRUE(limiter.check("b", 13));
}

TEST(RateLimiter, DisabledPassesAllAndKeepsNoTable) {
  for (std::optional<std::uint32_t> rate :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}}) {
    LoggerConfig cfg;
    cfg.rate_limit_per_sec = rate;
    cfg.burst = 1;
    RateLimiter limiter(cfg);
    EXPECT_FALSE(limiter.enabled());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.check("a", 5));
    EXPECT_EQ(limiter.tracked(), 0u);
  }
}

TEST(RateLimiter, ClampsParametersBelowOne) {
  LoggerConfig cfg;
  cfg.rate_limit_per_sec = 1;
  cfg.burst = 0;
  cfg.grace_secs = 0;
  cfg.block_secs = 0;
  cfg.max_sources = 0;
  RateLimiter limiter(cfg);
  EXPECT_EQ(allowed(limiter, "a", 1, 2), 1);  // burst 1; grace 1: blocked until 2
  EXPECT_EQ(allowed(limiter, "a", 2, 2), 1);  // a block of 1 second, then a full bucket of 1
  EXPECT_TRUE(limiter.check("b", 2));         // max_sources 1: a evicted
  EXPECT_EQ(limiter.tracked(), 1u);
  EXPECT_TRUE(limiter.check("a", 2));  // back with a full bucket
}

}  // namespace
}  // namespace velk::log
