/*
 * Drives the logger from outside: a test starts one on a temporary directory with a clock it sets
 * by hand, logs, shuts down, then reads the daily files back and compares them with the drop
 * counters. The recurring rule is that a record is either written whole or counted under a reason.
 * The clock is a process-wide value, so tests that check a dated file set it before logging. Files
 * are read after shutdown, which drains the queue, except where the idle flush itself is under
 * test. Several tests also count threads, measure address space or capture standard error.
 */
#include "velk/logger/logger.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "velk/logger/line.hpp"

namespace velk::log {
namespace {

namespace fs = std::filesystem;

using velk::testing::read_file;

// A clock the test moves; one per test process, so tests stay independent under ctest.
std::atomic<std::uint64_t> g_now{1735689599};  // 2024-12-31 23:59:59 UTC, a leap year
// Seconds since the epoch. The value is atomic because producer threads may be logging while it is
// in use.
std::uint64_t test_clock() {
  return g_now.load();
}

// Leaves every setting but the directory at its default, including the limit of 200 records per
// source. Tests that log more than that from one source clear the limit themselves.
LoggerConfig config_in(const fs::path& dir) {
  LoggerConfig c;
  c.log_dir = dir;
  return c;
}

// The two records are one second apart but fall on either side of midnight UTC, so each must land
// in the file named after its own day, in the same source directory.
TEST(Logger, StartCreatesNothingAndRecordsReachDailyFiles) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  auto logger = Logger::start(config_in(root), &test_clock);
  ASSERT_TRUE(logger) << logger.error().debug();
  // A successful start leaves the disk untouched; the directories appear only once a record is
  // written.
  EXPECT_FALSE(fs::exists(root));

  g_now = 1735689599;
  (*logger)->log("roomdeck.cli", Level::info, "last of the year");
  g_now = 1735689600;
  (*logger)->log("roomdeck.cli", Level::error, "first\tof\nthe next");
  (*logger)->shutdown();

  // Tab-separated fields: the clock's seconds, a zero, the level's code, a dash and the message.
  // The codes seen in these tests are debug 0, info 10, warn 30 and error 254.
  EXPECT_EQ(read_file(root / "roomdeck/cli/12-31.log"), "1735689599\t0\t10\t-\tlast of the year\n");
  // The tab inside the message became a space and the newline became [BR], so a message can
  // neither add a field nor split its record over two lines.
  EXPECT_EQ(read_file(root / "roomdeck/cli/01-01.log"),
            "1735689600\t0\t254\t-\tfirst of[BR]the next\n");
  EXPECT_EQ((*logger)->drops().total(), 0u);
}

using velk::testing::Threads;

// The process's threads, and how many of them are the logger's writer.
Threads threads_now() {
  return velk::testing::threads_now("velk-logger");
}

// The threads once a joined writer has left.
Threads threads_after_exit(const std::function<bool(const Threads&)>& done) {
  // The kernel may still list a thread for a moment after join returns, so counting at once could
  // see a writer that has already finished. The caller passes the state to wait for and checks the
  // returned counts itself.
  return velk::testing::threads_once(done, "velk-logger");
}

// The process's address space in KiB.
std::uint64_t mapped_kib() {
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    // The prefix is 7 characters long; stoull skips the blanks after it and stops at the unit.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7));
  }
  ADD_FAILURE() << "no VmSize";
  return 0;
}

TEST(Logger, WriterThreadAndQueueComeWithTheFirstRecord) {
  testing::TempDir tmp;
  const Threads before = threads_now();
  const std::uint64_t kib = mapped_kib();
  auto logger = *Logger::start(config_in(tmp.path()), &test_clock);  // 100000 slots
  EXPECT_EQ(threads_now().all, before.all);
  // VmSize counts address space as soon as it is mapped, even if no page has been touched, so a
  // queue mapped by start would show up here.
  EXPECT_LT(mapped_kib() - kib, 1024u);  // no sign of a 25 MB queue

  g_now = 1735689600;
  logger->log("first", Level::info, "starts it");
  const Threads running = threads_now();
  EXPECT_EQ(running.all, before.all + 1);
  EXPECT_EQ(running.named, 1u);
  // 100000 slots of 256 bytes are 25000 KiB, the least the mapping can add once the first record
  // has opened the queue.
  EXPECT_GE(mapped_kib() - kib, 100000u * 256 / 1024);
  logger->log("first", Level::info, "uses it");
  logger->shutdown();
  EXPECT_EQ(threads_after_exit([&](const Threads& t) { return t.all == before.all; }).all,
            before.all);
  EXPECT_EQ(read_file(tmp.path() / "first" / "01-01.log"),
            "1735689600\t0\t10\t-\tstarts it\n1735689600\t0\t10\t-\tuses it\n");
}

TEST(Logger, RecordsRefusedBeforeTheQueueStartNothing) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  const Threads before = threads_now();
  auto logger = *Logger::start(config_in(root), &test_clock);
  // One byte over the limit of 2048. This refusal and the next happen before a record reaches the
  // queue, so neither may start the writer.
  logger->log("a", Level::info, std::string(2049, 'x'));  // oversized
  logger->log("a..b", Level::info, "m");                  // invalid source
  EXPECT_EQ(threads_now().all, before.all);
  logger->shutdown();
  logger->log("a", Level::info, "after");
  EXPECT_EQ(threads_now().all, before.all);
  EXPECT_FALSE(fs::exists(root));
  auto d = logger->drops();
  EXPECT_EQ(d.dropped_oversized, 1u);
  // The invalid source and the record logged after shutdown; both share this counter.
  EXPECT_EQ(d.dropped_other, 2u);
}

TEST(Logger, FirstRecordsOfManyThreadsStartOneWriter) {
  testing::TempDir tmp;
  auto cfg = config_in(tmp.path());
  // 8 threads times 100 records gives 800 from a single source, far above the default limit of
  // 200.
  cfg.rate_limit_per_sec = std::nullopt;
  g_now = 1735689600;
  auto logger = *Logger::start(cfg, &test_clock);
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  // Releases all threads together, so that their first calls compete to start the writer.
  std::barrier go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) logger->log("many", Level::info, "m");
    });
  }
  for (auto& th : threads) th.join();
  // Must be counted before shutdown, while the writer is still alive.
  EXPECT_EQ(threads_now().named, 1u);
  logger->shutdown();
  auto text = read_file(tmp.path() / "many" / "01-01.log");
  // All 800 records fit in the default queue, so none may be dropped even if the writer lags.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kEach);
  EXPECT_EQ(logger->drops().total(), 0u);
}

// A first record racing with shutdown is either written or counted, never lost.
TEST(Logger, FirstRecordRacingShutdownIsWrittenOrCounted) {
  g_now = 1735689600;
  // Which side wins varies with scheduling; repeating the race gives both outcomes a chance to
  // occur.
  for (int round = 0; round < 50; ++round) {
    testing::TempDir tmp;
    auto logger = *Logger::start(config_in(tmp.path()), &test_clock);
    std::thread producer([&] { logger->log("race", Level::info, "m"); });
    logger->shutdown();
    producer.join();
    // When shutdown wins there may be no file at all; the count then relies on read_file giving
    // text without a newline.
    auto text = read_file(tmp.path() / "race" / "01-01.log");
    auto written = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(written + logger->drops().dropped_other, 1u) << round;
    // Waits for this round's writer to disappear, so it cannot be mistaken for one of the next
    // round.
    EXPECT_EQ(threads_after_exit([](const Threads& t) { return t.named == 0; }).named, 0u);
  }
}

TEST(Logger, RejectedRecordsAreCountedByReason) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  // 1000 seconds after the epoch is still 1 January 1970, hence the file 01-01.log below.
  g_now = 1000;
  auto logger = *Logger::start(config_in(root), &test_clock);
  // Exactly at the size limit, so it is accepted and is the first of the 200 allowed records.
  logger->log("a", Level::info, std::string(2048, 'x'));
  logger->log("a", Level::info, std::string(2049, 'x'));             // oversized
  logger->log("a..b", Level::info, "m");                             // invalid source
  logger->log("a.b.c.d", Level::info, "m");                          // too deep
  for (int i = 0; i < 199; ++i) logger->log("a", Level::info, "m");  // 200 with the first
  logger->log("a", Level::info, "over");                             // rate-limited
  logger->shutdown();
  auto d = logger->drops();
  EXPECT_EQ(d.dropped_oversized, 1u);
  EXPECT_EQ(d.dropped_other, 2u);
  EXPECT_EQ(d.dropped_rate_limited, 1u);
  EXPECT_EQ(d.dropped_full_debug + d.dropped_full_info, 0u);
  auto text = read_file(root / "a" / "01-01.log");
  // A full 200 lines shows that the oversized record, though it also named source "a", used up
  // none of that source's allowance.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
}

// Levels are a type of their own: a number is not one, and a value forced into the type
// that names no level is refused like a bad source.
static_assert(std::is_invocable_v<decltype(&Logger::log), Logger&, std::string_view, Level,
                                  std::string_view>);
// Level does not convert implicitly from an integer, so passing one fails to compile; only an
// explicit cast gets a wrong value as far as the run-time check.
static_assert(
    !std::is_invocable_v<decltype(&Logger::log), Logger&, std::string_view, int, std::string_view>);
static_assert(!std::is_invocable_v<decltype(&Logger::log), Logger&, std::string_view, std::uint8_t,
                                   std::string_view>);

// A developer whose records vanish sees why on standard error: the first refusal for each
// reason is named there, later ones are only counted.
TEST(Logger, RefusedRecordsAreNamedOnceEach) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  g_now = 1735689600;
  auto logger = *Logger::start(config_in(root), &test_clock);
  ::testing::internal::CaptureStderr();
  logger->log("a..b", Level::info, "m");
  logger->log("a.b.c.d", Level::info, "m");  // the same reason: a source
  logger->log("a", Level::info, std::string(3000, 'x'));
  logger->log("a", Level::info, std::string(2049, 'x'));
  logger->log("a", static_cast<Level>(42), "m");
  // Lies between debug (0) and info (10) but names neither: codes are matched exactly, not rounded
  // to a nearby level.
  logger->log("a", static_cast<Level>(1), "m");
  logger->log("bad\x1b[2J..src", Level::info, "m");  // already reported: a source
  logger->log("a", Level::warn, "kept");
  logger->shutdown();
  // Seven refusals give three lines, one for each reason, and each line quotes the first offender:
  // 'a..b', 3000 bytes and level 42.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk-logger: record not written: invalid log src 'a..b' (reported once; later ones "
            "are only counted)\n"
            "velk-logger: record not written: log message too large: 3000 bytes (max 2048) "
            "(reported once; later ones are only counted)\n"
            "velk-logger: record not written: invalid log level 42 (reported once; later ones "
            "are only counted)\n");
  const DropCounts d = logger->drops();
  // Three bad sources and two bad levels. Being reported only once does not stop the counting.
  EXPECT_EQ(d.dropped_other, 5u);
  EXPECT_EQ(d.dropped_oversized, 2u);
  EXPECT_EQ(read_file(root / "a" / "01-01.log"), "1735689600\t0\t30\t-\tkept\n");
}

// What a report shows of a source is what a terminal can show harmlessly.
TEST(Logger, ARefusedSourceIsReportedWithItsControlsEscaped) {
  testing::TempDir tmp;
  auto logger = *Logger::start(config_in(tmp.path() / "logs"), &test_clock);
  ::testing::internal::CaptureStderr();
  logger->log("a\x1b[2J/b", Level::info, "m");
  logger->shutdown();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  // Checks only the text before the control character, which leaves the exact form of the escape
  // open.
  EXPECT_TRUE(err.starts_with("velk-logger: record not written: invalid log src 'a")) << err;
}

TEST(Logger, ShutdownWritesEverythingAndLaterRecordsTouchNothing) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  auto cfg = config_in(root);
  cfg.flush_interval_ms = 3'600'000;  // only shutdown can have written the file
  g_now = 1735689600;
  auto logger = *Logger::start(cfg, &test_clock);
  logger->log("x", Level::debug, "before");
  logger->shutdown();
  EXPECT_TRUE(logger->is_shut_down());
  auto file = root / "x" / "01-01.log";
  EXPECT_EQ(read_file(file), "1735689600\t0\t0\t-\tbefore\n");

  logger->log("x", Level::debug, "after");
  logger->log("y", Level::info, "after");
  logger->shutdown();  // a second shutdown does nothing
  EXPECT_EQ(logger->drops().dropped_other, 2u);
  EXPECT_EQ(read_file(file), "1735689600\t0\t0\t-\tbefore\n");
  // A record refused after shutdown must not even create its source's directory.
  EXPECT_FALSE(fs::exists(root / "y"));
}

TEST(Logger, IdleFlushWritesWithoutShutdown) {
  testing::TempDir tmp;
  auto cfg = config_in(tmp.path());
  cfg.flush_interval_ms = 0;  // counts as 1
  auto logger = *Logger::start(cfg, &test_clock);
  // Written only by the flush: the line is far smaller than the file's buffer.
  auto dir = tmp.path() / "idle";
  // inotify can only watch a path that exists, so the directory is made here rather than by the
  // writer.
  fs::create_directories(dir);
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Set before the record is logged, so the write cannot slip by unseen. IN_MODIFY fires when data
  // reaches a file in the directory, not when an empty file is created.
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MODIFY), 0);
  g_now = 1735689600;
  logger->log("idle", Level::info, "soon");
  pollfd written{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&written, 1, 60'000), 1);  // a guard against a hang, not a time limit
  ::close(watch);
  EXPECT_FALSE(logger->is_shut_down());
  EXPECT_EQ(read_file(dir / "01-01.log"), "1735689600\t0\t10\t-\tsoon\n");
}

TEST(Logger, UnwritableDirectoryIsReportedOnceWithThePath) {
  testing::TempDir tmp;
  auto blocker = tmp.path() / "file";
  // A regular file in the middle of the path makes creating the directories fail even for root,
  // which permission bits would not.
  std::ofstream(blocker) << "not a directory";
  auto logger = *Logger::start(config_in(blocker / "logs"), &test_clock);
  g_now = 1735689600;
  ::testing::internal::CaptureStderr();
  logger->log("a.b", Level::info, "one");
  logger->log("a.b", Level::info, "two");
  logger->shutdown();
  // The line names both the log file that was wanted and the path component that stood in the way.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk-logger: write failed: " + (blocker / "logs/a/b/01-01.log").string() + ": " +
                blocker.string() + ": Not a directory\n");
  // Both records are counted as lost although only the first failure was reported.
  EXPECT_EQ(logger->drops().dropped_other, 2u);
  EXPECT_EQ(read_file(blocker), "not a directory");
}

// A hand-off logger writes what its waiting writer took and counts the rest: the first
// record always (the writer waits for it), then whatever found the writer busy.
TEST(Logger, HandOffWritesWhatTheWaitingWriterTookAndCountsTheRest) {
  testing::TempDir tmp;
  auto cfg = config_in(tmp.path());
  // Capacity zero turns the queue into a single slot guarded by a token. The waiting writer offers
  // the token and a producer must take it to push; without it, try_push returns full at once
  // instead of blocking.
  cfg.channel_capacity = 0;
  cfg.rate_limit_per_sec = std::nullopt;
  auto logger = *Logger::start(cfg, &test_clock);
  g_now = 1735689600;
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) logger->log("h", Level::info, "r" + std::to_string(i));
  logger->shutdown();
  std::istringstream text(read_file(tmp.path() / "h" / "01-01.log"));
  std::vector<int> written;
  for (std::string line; std::getline(text, line);) {
    ASSERT_TRUE(line.starts_with("1735689600\t0\t10\t-\tr")) << line;
    // The message's 'r' is the only one in the line, so "r17" yields 17.
    written.push_back(std::stoi(line.substr(line.rfind('r') + 1)));
  }
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), 0);
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
  // In a sorted list duplicates are neighbours, so this shows that no record was written twice.
  EXPECT_EQ(std::adjacent_find(written.begin(), written.end()), written.end());
  auto d = logger->drops();
  EXPECT_EQ(written.size() + d.dropped_full_info, std::size_t{kRecords});
  // Finding the writer busy is the only permitted reason for a loss here.
  EXPECT_EQ(d.total(), d.dropped_full_info);
}

TEST(Logger, ShutdownOfAnIdleHandOffLoggerWritesItsRecord) {
  testing::TempDir tmp;
  auto cfg = config_in(tmp.path());
  cfg.channel_capacity = 0;
  // On each timeout the writer takes its token back, and it offers it again on the next wait.
  // Shutdown has to catch the token while it is on offer, so it polls until it gets it.
  cfg.flush_interval_ms = 1;  // the writer keeps timing out and offering again
  auto logger = *Logger::start(cfg, &test_clock);
  g_now = 1735689600;
  logger->log("h", Level::info, "one");
  // Shows that the reset below really dropped the last reference, and that the writer thread does
  // not keep the logger alive.
  std::weak_ptr<Logger> weak = logger;
  auto file = tmp.path() / "h" / "01-01.log";
  logger.reset();  // the last reference: shuts down
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(read_file(file), "1735689600\t0\t10\t-\tone\n");
  EXPECT_EQ(threads_now().named, 0u);
}

// Eight producers, 64 sources, a small queue: every record is written whole or counted.
TEST(Logger, LoadEveryRecordWrittenOrCounted) {
  testing::TempDir tmp;
  auto root = tmp.path() / "logs";
  auto cfg = config_in(root);
  cfg.rate_limit_per_sec = std::nullopt;
  // 1.6 million records go through 1024 slots, so producers can outrun the writer and meet full
  // lanes.
  cfg.channel_capacity = 1024;
  g_now = 1735689600;
  auto logger = *Logger::start(cfg, &test_clock);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 200'000;
  constexpr int kSources = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string msg;
      for (int i = 0; i < kPerThread; ++i) {
        // Threads start 7 sources apart and cycle through all 64, so producers share files. Thread
        // 2 at i = 60 gives (14 + 60) % 64 = 10.
        int src = (t * 7 + i) % kSources;
        // The message carries its thread, index and source, so a line read back can be checked
        // without any other record of what was sent.
        msg = "t" + std::to_string(t) + " i" + std::to_string(i) + " s" + std::to_string(src) +
              " payload payload payload";
        logger->log("load.s" + std::to_string(src), i % 2 ? Level::info : Level::debug, msg);
      }
    });
  }
  for (auto& th : threads) th.join();
  logger->shutdown();

  // One flag for each record sent, to catch a record written twice.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kPerThread));
  std::uint64_t lines = 0;
  for (int s = 0; s < kSources; ++s) {
    auto text = read_file(root / "load" / ("s" + std::to_string(s)) / "01-01.log");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      int t = -1, i = -1, src = -1, code = -1;
      char tail[32] = {};
      // The scan set takes at most 31 characters, leaving room for the terminator in tail. Five
      // conversions must succeed, so a torn or interleaved line fails the next check.
      int n = std::sscanf(line.c_str(), "1735689600\t0\t%d\t-\tt%d i%d s%d %31[a-z ]", &code, &t,
                          &i, &src, tail);
      ASSERT_EQ(n, 5) << line;
      ASSERT_EQ(std::string(tail), "payload payload payload") << line;
      ASSERT_EQ(src, s) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kPerThread) << line;
      ASSERT_EQ(code, i % 2 ? 10 : 0) << line;
      ASSERT_FALSE(seen[t][i]) << "twice: " << line;
      seen[t][i] = true;
    }
    // A missing final newline would mean that the last record was cut short.
    ASSERT_TRUE(text.empty() || text.back() == '\n');
  }
  auto d = logger->drops();
  // Nothing but a full queue may cost a record in this test.
  EXPECT_EQ(d.dropped_other + d.dropped_oversized + d.dropped_rate_limited, 0u);
  EXPECT_EQ(lines + d.total(), std::uint64_t{kThreads} * kPerThread)
      << "lines " << lines << " full debug " << d.dropped_full_debug << " full info "
      << d.dropped_full_info;
  // Without this the sum above would also hold if every record had been dropped.
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace velk::log

namespace velk::log {
namespace {

TEST(Logger, StartFailsWithIoWhenTheQueueCannotBeMade) {
  testing::TempDir tmp;
  auto cfg = config_in(tmp.path());
  // Far above the 2^40 slots that Queue::representable accepts. A byte size computed from it would
  // overflow 64 bits, so the capacity has to be judged before it is multiplied by the slot size.
  cfg.channel_capacity = std::numeric_limits<std::uint64_t>::max();
  auto logger = Logger::start(cfg);
  ASSERT_FALSE(logger);
  // Error 12 is ENOMEM on Linux. It comes from start itself, although the queue is otherwise
  // mapped only with the first record.
  EXPECT_EQ(logger.error().debug(), R"(Io(Os { code: 12, message: "Cannot allocate memory" }))");
}

}  // namespace
}  // namespace velk::log
