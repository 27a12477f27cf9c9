/*
 * Checks the text of log lines, the UTC date arithmetic and the daily file paths against tables of
 * exact results. Each table row goes through one call with no shared state, so rows can be added
 * or reordered freely. SCOPED_TRACE names the row that failed.
 */
#include "velk/logger/line.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace velk::log {
namespace {

struct LineCase {
  std::string_view name;
  std::uint32_t time;
  // Written as its number: the rows below expect 0 for debug, 10 for info, 30 for warn and 254 for
  // error.
  Level level;
  // No tags print as "-", but a tag that strips to nothing leaves an empty place: " " and "t" give
  // ",t".
  std::vector<std::string_view> tags;
  std::string_view message;
  std::string_view want;
};

// In the controls row the literal is split after \x9b because a hex escape would otherwise take in
// the digits 31 that follow. The row of unchanged bytes ends in a cut-off UTF-8 sequence, which
// must pass through as it is.
const LineCase kLines[] = {
    {"plain info", 1700000000, Level::info, {}, "hello", "1700000000\t0\t10\t-\thello\n"},
    {"two lines", 7, Level::info, {}, "one\ntwo", "7\t0\t10\t-\tone[BR]two\n"},
    {"every break kind", 1, Level::debug, {}, "a\r\nb\nc\rd", "1\t0\t0\t-\ta[BR]b[BR]c[BR]d\n"},
    {"LF CR is two breaks", 1, Level::debug, {}, "a\n\rb", "1\t0\t0\t-\ta[BR][BR]b\n"},
    {"breaks at the ends", 1, Level::debug, {}, "\r\nx\r", "1\t0\t0\t-\t[BR]x[BR]\n"},
    {"tab becomes space", 0, Level::warn, {}, "k\tv\t", "0\t0\t30\t-\tk v \n"},
    {"empty message", 4294967295u, Level::error, {}, "", "4294967295\t0\t254\t-\t\n"},
    {"other bytes unchanged",
     1,
     Level::info,
     {},
     "caf\xc3\xa9 [BR] \\n \xe2\x80\x94 \xc2\xa0 \xd8\x9b \xe2\x80",
     "1\t0\t10\t-\tcaf\xc3\xa9 [BR] \\n \xe2\x80\x94 \xc2\xa0 \xd8\x9b \xe2\x80\n"},
    // What would drive the terminal of someone reading the log with `cat` or `less`.
    {"controls escaped",
     1,
     Level::info,
     {},
     "\x1b]0;T\x07 \x01\x7f \xc2\x9b"
     "31m \xe2\x80\xae \xe2\x81\xa6 \xe2\x80\xa8 \xe2\x80\x8f \xd8\x9c.",
     "1\t0\t10\t-\t\\u{1b}]0;T\\u{7} \\u{1}\\u{7f} \\u{9b}31m \\u{202e} \\u{2066} \\u{2028} "
     "\\u{200f} \\u{61c}.\n"},
    {"tags stripped and joined",
     1,
     Level::info,
     {"a b", "c,d", " e\t\n"},
     "m",
     "1\t0\t10\tab,cd,e\tm\n"},
    {"unicode whitespace in tags",
     1,
     Level::info,
     {"x\xc2\xa0y\xe2\x80\x83z\xe3\x80\x80"},
     "m",
     "1\t0\t10\txyz\tm\n"},
    {"tag left empty", 1, Level::info, {" ", "t"}, "m", "1\t0\t10\t,t\tm\n"},
};

TEST(FormatLine, Fields) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_line(c.time, 0, c.level, c.tags, c.message), c.want);
  }
  // The table always passes 0 for the second field; a nonzero value shows that it lands between
  // time and level.
  EXPECT_EQ(format_line(1, 42, Level::info, {}, "m"), "1\t42\t10\t-\tm\n");
}

// Month and day count from 1. The year is not part of the result, so the rows carry it in their
// comments.
struct DateCase {
  std::uint64_t secs;
  unsigned month, day;
};

// Seconds since the epoch and their UTC dates.
const DateCase kDates[] = {
    {0, 1, 1},             // 1970-01-01
    {86399, 1, 1},         // 1970-01-01 23:59:59
    {86400, 1, 2},         //
    {951782399, 2, 28},    // 2000-02-28 23:59:59 (2000 is a leap year)
    {951782400, 2, 29},    // 2000-02-29
    {951868800, 3, 1},     // 2000-03-01
    {4107542399, 2, 28},   // 2100-02-28 23:59:59 (2100 is not)
    {4107542400, 3, 1},    // 2100-03-01
    {1709164800, 2, 29},   // 2024-02-29
    {1735689599, 12, 31},  // 2024-12-31 23:59:59, a leap year's last second
    {1735689600, 1, 1},    // 2025-01-01
    {1740787200, 3, 1},    // 2025-03-01 (2025 has no 29 February)
    {1740787199, 2, 28},   // 2025-02-28 23:59:59
    {1703980800, 12, 31},  // 2023-12-31
    {13574563200, 2, 29},  // 2400-02-29
    {4294967295, 2, 7},    // 2106-02-07, the last second that fits 32 bits
};

// The rows sit on both sides of day, month and year ends, and cover century years with a leap day
// (2000, 2400) and without one (2100).
TEST(UtcDate, MonthAndDay) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(c.secs);
    auto md = utc_month_day(c.secs);
    EXPECT_EQ(md.month, c.month);
    EXPECT_EQ(md.day, c.day);
  }
}

TEST(TargetPath, PartsThenDailyFile) {
  auto parts = *check_src("roomdeck.cli");
  // This and the next call are one second apart across a new year, so the file name moves from
  // 12-31 to 01-01. The second directory ends in a slash, which must not be doubled.
  EXPECT_EQ(target_path("/h/velk/var/logs", parts, 1735689599),
            "/h/velk/var/logs/roomdeck/cli/12-31.log");
  EXPECT_EQ(target_path("/h/velk/var/logs/", parts, 1735689600),
            "/h/velk/var/logs/roomdeck/cli/01-01.log");
  // Day 40 counted from 0 is 10 February: January takes days 0 to 30, so day 31 is the 1st.
  EXPECT_EQ(target_path("/l", *check_src("a.b.c"), 86400 * 40), "/l/a/b/c/02-10.log");
}

}  // namespace
}  // namespace velk::log
