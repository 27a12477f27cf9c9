/*
 * Checks how an event's message is built, which stream its echo takes and which record, if any,
 * ends up in the day's log file. Events go straight into a bridge while standard output and
 * standard error are captured, so echo and file can be compared separately. The file is written by
 * the logger's own thread, so a test shuts the logger down before it reads the file; shutdown
 * waits until everything queued is written. A fixed clock keeps the file name and the time field
 * constant.
 */
#include "velk/logger/bridge.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

namespace velk::log {
namespace {

namespace fs = std::filesystem;
using events::Field;
using events::Level;

using velk::testing::read_file;

// Time never advances between records, so the rate limiter sees them all in the same second. The
// value is midnight UTC, which puts the records in 01-01.log.
std::uint64_t fixed_clock() {
  return 1735689600;
}  // 2025-01-01

struct MessageCase {
  std::string_view name;
  std::vector<Field> fields;
  std::string_view want;
};

// Fields are taken in order: a text is appended, any other value first discards what was gathered.
// So 7 then "b" gives "7b", because the text is added to the number's form, while "a" then true
// gives just "true".
const MessageCase kMessages[] = {
    {"no fields", {}, ""},
    {"text verbatim", {{"message", std::string_view("say \"hi\"\n")}}, "say \"hi\"\n"},
    {"other fields ignored",
     {{"password", std::string_view("hunter2")}, {"message", std::string_view("m")}},
     "m"},
    {"number replaces", {{"message", std::int64_t{42}}}, "42"},
    {"text then number", {{"message", std::string_view("a")}, {"message", true}}, "true"},
    {"number then text", {{"message", std::uint64_t{7}}, {"message", std::string_view("b")}}, "7b"},
    {"two texts", {{"message", std::string_view("a")}, {"message", std::string_view("b")}}, "ab"},
    {"debug value", {{"message", events::DebugText{"Some(\"x\")"}}}, "Some(\"x\")"},
};

TEST(EventMessage, OnlyTheMessageFieldCounts) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_message({Level::info, "t", c.fields}), c.want);
  }
}

// Member order matters: the bridge is built from the logger, and the logger writes below tmp.
// Destruction runs in reverse, so the bridge and the fixture's logger reference go before the
// directory object does.
struct Fixture {
  testing::TempDir tmp;
  std::shared_ptr<Logger> logger;
  EventBridge bridge;
  explicit Fixture(LoggerConfig cfg = {})
      : logger(start(tmp.path(), std::move(cfg))), bridge("roomdeck.cli", logger) {}
  // Static because it runs in the initializer list, before the logger member exists. It overrides
  // any log_dir the caller set. The result is dereferenced unchecked, since start fails only for a
  // queue capacity that no memory could hold.
  static std::shared_ptr<Logger> start(const fs::path& dir, LoggerConfig cfg) {
    cfg.log_dir = dir / "logs";
    return *Logger::start(std::move(cfg), &fixed_clock);
  }
  // Each part of the source "roomdeck.cli" becomes one directory level.
  fs::path file() const { return tmp.path() / "logs/roomdeck/cli/01-01.log"; }
  // Echoes captured while `emit` runs.
  template <class F>
  std::pair<std::string, std::string> capture(F emit) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    emit();
    auto out = ::testing::internal::GetCapturedStdout();
    auto err = ::testing::internal::GetCapturedStderr();
    return {out, err};
  }
  // The field and the span over it live only for this call. That is enough because on_event copies
  // the text into its own buffer before it echoes or logs.
  void event(Level level, std::string_view message) {
    const Field f{"message", message};
    bridge.on_event({level, "velk_roomdeck", std::span<const Field>(&f, 1)});
  }
};

TEST(EventBridge, EchoesByLevelAndWritesLevelCodes) {
  struct Case {
    Level level;
    std::string_view out, err, line;
  };
  // The record's fields are time, reserved, level, tags and message. Trace has no level number of
  // its own and shares 0 with debug; only the echo's tag tells them apart.
  const Case cases[] = {
      {Level::trace, "[TRACE] m\n", "", "1735689600\t0\t0\t-\tm\n"},
      {Level::debug, "[DEBUG] m\n", "", "1735689600\t0\t0\t-\tm\n"},
      {Level::info, "[INFO] m\n", "", "1735689600\t0\t10\t-\tm\n"},
      {Level::warn, "", "[WARN] m\n", "1735689600\t0\t30\t-\tm\n"},
      {Level::error, "", "[ERROR] m\n", "1735689600\t0\t254\t-\tm\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(events::level_name(c.level));
    // A new fixture for each level gives each its own directory, so the file holds exactly one
    // line.
    Fixture fx;
    auto [out, err] = fx.capture([&] { fx.event(c.level, "m"); });
    fx.logger->shutdown();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(read_file(fx.file()), c.line);
  }
}

TEST(EventBridge, WithoutALoggerOnlyEchoes) {
  // A null logger is a valid state: on_event skips the record and still echoes.
  EventBridge bridge("roomdeck.cli", nullptr, EchoStream::standard_error);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (Level level : {Level::debug, Level::error}) {
    const Field f{"message", events::level_name(level)};
    bridge.on_event({level, "velk_roomdeck", std::span<const Field>(&f, 1)});
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[DEBUG] debug\n[ERROR] error\n");
}

TEST(EventBridge, EchoOfEveryLevelCanGoToStandardError) {
  testing::TempDir tmp;
  LoggerConfig cfg;
  cfg.log_dir = tmp.path() / "logs";
  auto logger = *Logger::start(cfg, &fixed_clock);
  EventBridge bridge("roomdeck.cli", logger, EchoStream::standard_error);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
    const Field f{"message", events::level_name(level)};
    bridge.on_event({level, "velk_roomdeck", std::span<const Field>(&f, 1)});
  }
  const auto out = ::testing::internal::GetCapturedStdout();
  const auto err = ::testing::internal::GetCapturedStderr();
  logger->shutdown();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[TRACE] trace\n[DEBUG] debug\n[INFO] info\n[WARN] warn\n[ERROR] error\n");
  // The file is the same whichever stream the echo took.
  EXPECT_EQ(read_file(tmp.path() / "logs/roomdeck/cli/01-01.log"),
            "1735689600\t0\t0\t-\ttrace\n1735689600\t0\t0\t-\tdebug\n"
            "1735689600\t0\t10\t-\tinfo\n1735689600\t0\t30\t-\twarn\n"
            "1735689600\t0\t254\t-\terror\n");
}

TEST(EventBridge, EchoIsRawAndLineEscaped) {
  Fixture fx;
  auto [out, err] = fx.capture([&] {
    fx.event(Level::info, "a\tb\r\nc");
    // An event without fields still gives an echo and a record, both with an empty message. It
    // also shows that the text of the event before it does not linger in the reused buffers.
    fx.bridge.on_event({Level::info, "velk_roomdeck", {}});
    const Field replaced[] = {{"message", std::string_view("text")}, {"message", std::int64_t{42}}};
    fx.bridge.on_event({Level::info, "velk_roomdeck", replaced});
  });
  fx.logger->shutdown();
  EXPECT_EQ(out, "[INFO] a\tb\r\nc\n[INFO] \n[INFO] 42\n");
  // In the file the tab becomes a space and CR LF becomes a single [BR], so one record stays one
  // line.
  EXPECT_EQ(read_file(fx.file()),
            "1735689600\t0\t10\t-\ta b[BR]c\n1735689600\t0\t10\t-\t\n"
            "1735689600\t0\t10\t-\t42\n");
}

TEST(EventBridge, OversizedIsEchoedButNotWritten) {
  Fixture fx;
  // 3000 bytes exceed the 2048 a record may carry. The record is refused before it is queued, so
  // no file appears.
  const std::string big(3000, 'z');
  auto [out, err] = fx.capture([&] { fx.event(Level::info, big); });
  fx.logger->shutdown();
  EXPECT_EQ(out, "[INFO] " + big + "\n");
  EXPECT_EQ(fx.logger->drops().dropped_oversized, 1u);
  EXPECT_FALSE(fs::exists(fx.file()));
}

TEST(EventBridge, AfterShutdownEchoesAndCountsDrops) {
  Fixture fx;
  fx.logger->shutdown();
  auto [out, err] = fx.capture([&] { fx.event(Level::info, "late"); });
  EXPECT_EQ(out, "[INFO] late\n");
  EXPECT_EQ(fx.logger->drops().dropped_other, 1u);
  // The directory is missing because the writer starts only with the first accepted record, and
  // here there was none.
  EXPECT_FALSE(fs::exists(fx.tmp.path() / "logs"));
}

TEST(EventBridge, RateLimitedRecordsAreStillEchoed) {
  LoggerConfig cfg;
  // Two records use up the burst, and with the clock standing still the third finds no token:
  // three echoes, one drop.
  cfg.burst = 2;
  Fixture fx(cfg);
  auto [out, err] = fx.capture([&] {
    for (int i = 0; i < 3; ++i) fx.event(Level::info, "r");
  });
  fx.logger->shutdown();
  EXPECT_EQ(out, "[INFO] r\n[INFO] r\n[INFO] r\n");
  EXPECT_EQ(fx.logger->drops().dropped_rate_limited, 1u);
}

TEST(EventBridge, InvalidSourceIsCountedAndWritesNothing) {
  testing::TempDir tmp;
  LoggerConfig cfg;
  cfg.log_dir = tmp.path() / "logs";
  auto logger = *Logger::start(cfg, &fixed_clock);
  // The two dots leave an empty middle part, which makes the source invalid. The bridge accepts it
  // at construction; the logger refuses it for each record and counts it under dropped_other.
  EventBridge bridge("bad..source", logger);
  const Field f{"message", std::string_view("m")};
  ::testing::internal::CaptureStdout();
  bridge.on_event({Level::info, "t", std::span<const Field>(&f, 1)});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[INFO] m\n");
  logger->shutdown();
  EXPECT_EQ(logger->drops().dropped_other, 1u);
  EXPECT_FALSE(fs::exists(tmp.path() / "logs"));
}

TEST(EventBridge, FieldsOtherThanMessageNeverReachTheLog) {
  Fixture fx;
  const Field fields[] = {
      {"message", std::string_view("reset_password id=3 params={\"new_password\":\"***\"}")},
      {"new_password", std::string_view("s3cret-value")},
      {"password", std::string_view("s3cret-value")}};
  auto [out, err] = fx.capture([&] { fx.bridge.on_event({Level::debug, "openrpc", fields}); });
  fx.logger->shutdown();
  auto file = read_file(fx.file());
  // The message arrives already masked; the bridge does no masking itself. Finding the mask proves
  // the record was written, so the absence checks below do not pass merely on an empty file.
  EXPECT_NE(file.find("\"***\""), std::string::npos);
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace velk::log
