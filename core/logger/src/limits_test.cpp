#include "velk/logger/limits.hpp"

#include <cstdlib>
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

TEST(LoggerError, TextsAndDebuggingForms) {
  using E = LoggerError;
  struct Case {
    E error;
    std::string_view text;
    std::string_view debug;
  };
  const Case cases[] = {
      {{E::InvalidSrc{"a..b"}}, "invalid log src 'a..b'", R"(InvalidSrc("a..b"))"},
      {{E::SrcTooDeep{"a.b.c.d", 4}},
       "log src 'a.b.c.d' has 4 parts, max is 3",
       R"(SrcTooDeep { src: "a.b.c.d", parts: 4 })"},
      {{E::Io{std::error_code(ENOENT, std::system_category())}},
       "logger I/O error: No such file or directory",
       R"(Io(Os { code: 2, message: "No such file or directory" }))"},
      {{E::ChannelClosed{}}, "logger channel closed", "ChannelClosed"},
      {{E::AlreadyShutdown{}}, "logger already shut down", "AlreadyShutdown"},
      {{E::MessageTooLarge{3000, 2048}},
       "log message too large: 3000 bytes (max 2048)",
       "MessageTooLarge { len: 3000, limit: 2048 }"},
      {{E::RateLimited{"x.y", 30}},
       "log source 'x.y' rate-limited (retry after 30s)",
       R"(RateLimited { src: "x.y", retry_after_secs: 30 })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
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

TEST(RateLimiter, BlockFields) {
  LoggerConfig cfg;
  cfg.rate_limit_per_sec = 1;
  cfg.burst = 1;
  cfg.grace_secs = 3;
  cfg.block_secs = 10;
  // With grace 3, only a clock that went back (no refill) lets denials add up to a block.
  RateLimiter limiter(cfg);
  EXPECT_TRUE(limiter.check("s", 100));
  EXPECT_FALSE(limiter.check("s", 90));
  EXPECT_EQ(limiter.bucket("s")->exhausted_since, 90u);
  EXPECT_EQ(limiter.bucket("s")->blocked_until, 0u);
  EXPECT_FALSE(limiter.check("s", 92));  // sustained 2: blocked until 102
  EXPECT_EQ(limiter.bucket("s")->blocked_until, 102u);
  EXPECT_FALSE(limiter.check("s", 101));
  EXPECT_TRUE(limiter.check("s", 102));

  cfg.grace_secs = 1;
  RateLimiter strict(cfg);
  EXPECT_TRUE(strict.check("s", 1000));
  EXPECT_FALSE(strict.check("s", 1000));
  auto b = *strict.bucket("s");
  EXPECT_EQ(b.blocked_until, 1010u);
  EXPECT_EQ(b.tokens, 0);
  EXPECT_FALSE(b.exhausted_since);
  EXPECT_FALSE(strict.check("s", 1009));
  EXPECT_TRUE(strict.check("s", 1010));
  EXPECT_EQ(strict.bucket("s")->blocked_until, 0u);

  // Saturating block end.
  const auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(strict.check("late", kMax - 3));
  EXPECT_FALSE(strict.check("late", kMax - 3));
  EXPECT_EQ(strict.bucket("late")->blocked_until, kMax);
}

TEST(RateLimiter, EvictsLeastRecentlySeen) {
  LoggerConfig cfg;
  cfg.max_sources = 3;
  cfg.burst = 1;
  RateLimiter limiter(cfg);
  EXPECT_TRUE(limiter.check("a", 10));
  EXPECT_TRUE(limiter.check("b", 11));
  EXPECT_TRUE(limiter.check("c", 12));
  limiter.check("a", 13);               // a seen again, now b is the oldest
  EXPECT_TRUE(limiter.check("d", 13));  // evicts b
  EXPECT_EQ(limiter.tracked(), 3u);
  EXPECT_FALSE(limiter.bucket("b"));
  EXPECT_TRUE(limiter.bucket("a"));
  EXPECT_TRUE(limiter.check("b", 13));  // back with a full bucket, evicting c
  EXPECT_FALSE(limiter.bucket("c"));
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
  EXPECT_TRUE(limiter.check("a", 1));   // burst 1
  EXPECT_FALSE(limiter.check("a", 1));  // grace 1: blocked until 2
  EXPECT_EQ(limiter.bucket("a")->blocked_until, 2u);
  EXPECT_TRUE(limiter.check("b", 1));  // max_sources 1: a evicted
  EXPECT_EQ(limiter.tracked(), 1u);
}

}  // namespace
}  // namespace velk::log
