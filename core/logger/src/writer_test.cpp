#include "writer.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "process.hpp"

namespace velk::log::detail {
namespace {

namespace fs = std::filesystem;

using velk::testing::read_file;

LoggerConfig config_with(std::uint64_t max_open, std::uint64_t max_bytes, std::uint64_t keep) {
  LoggerConfig c;
  c.max_open_files = max_open;
  c.max_file_bytes = max_bytes;
  c.rotate_keep = keep;
  return c;
}

TEST(Writer, FirstLineCreatesTheChainAndLaterLinesReuseTheFile) {
  testing::TempDir tmp;
  Writer w(LoggerConfig{});
  auto f = (tmp.path() / "a" / "b" / "c" / "01-01.log").string();
  ASSERT_TRUE(w.write_line(f, "one\n"));
  ASSERT_TRUE(fs::exists(f));
  // Still open: the second line goes to the same (now unlinked) file, not a new one.
  fs::remove(f);
  ASSERT_TRUE(w.write_line(f, "two\n"));
  w.flush_all();
  EXPECT_FALSE(fs::exists(f));
}

TEST(Writer, AppendsToAnExistingFile) {
  testing::TempDir tmp;
  auto f = tmp.path() / "x.log";
  std::ofstream(f) << "old\n";
  Writer w(LoggerConfig{});
  ASSERT_TRUE(w.write_line(f.string(), "new\n"));
  w.flush_all();
  EXPECT_EQ(read_file(f), "old\nnew\n");
}

TEST(Writer, CacheOfTwoEvictsLeastRecentlyWrittenAfterFlushingIt) {
  testing::TempDir tmp;
  Writer w(config_with(2, 1 << 20, 8));
  auto path = [&](std::string_view n) { return (tmp.path() / n).string(); };
  struct Step {
    std::string_view file, line;
    std::string_view a, b, c;  // contents on disk after the step
  };
  const Step steps[] = {
      {"a", "a1\n", "", "", ""},         {"b", "b1\n", "", "", ""},
      {"c", "c1\n", "a1\n", "", ""},      // a was least recent: flushed and closed
      {"b", "b2\n", "a1\n", "", ""},      // b still open
      {"a", "a2\n", "a1\n", "", "c1\n"},  // a reopened; c now least recent
      {"b", "b3\n", "a1\n", "", "c1\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    ASSERT_TRUE(w.write_line(path(s.file), s.line));
    EXPECT_EQ(read_file(path("a")), s.a);
    EXPECT_EQ(read_file(path("b")), s.b);
    EXPECT_EQ(read_file(path("c")), s.c);
  }
  w.flush_all();
  EXPECT_EQ(read_file(path("a")), "a1\na2\n");
  EXPECT_EQ(read_file(path("b")), "b1\nb2\nb3\n");
}

TEST(Writer, BufferFillsThenWritesOutAndLongLinesGoDirect) {
  testing::TempDir tmp;
  LoggerConfig c;
  c.write_buffer_bytes = 8;
  Writer w(c);
  auto f = (tmp.path() / "f").string();
  ASSERT_TRUE(w.write_line(f, "12345\n"));
  EXPECT_EQ(read_file(f), "");
  ASSERT_TRUE(w.write_line(f, "abc\n"));  // does not fit: the buffer goes out first
  EXPECT_EQ(read_file(f), "12345\n");
  ASSERT_TRUE(w.write_line(f, "longer than eight\n"));
  EXPECT_EQ(read_file(f), "12345\nabc\nlonger than eight\n");
}

// Lines of 40 bytes against a 100-byte threshold: every third line rotates.
std::string line_n(int n) {
  std::string s = "line " + std::to_string(n);
  s.resize(39, '.');
  return s + "\n";
}

std::string lines(int from, int to) {
  std::string s;
  for (int n = from; n <= to; ++n) s += line_n(n);
  return s;
}

TEST(Writer, RotationKeepsTwoGenerations) {
  testing::TempDir tmp;
  Writer w(config_with(128, 100, 2));
  auto f = (tmp.path() / "f.log").string();
  struct Expect {
    int after;  // lines written so far
    std::string f, f1, f2;
  };
  const Expect expect[] = {
      {2, "", "", ""},  // buffered
      {3, "", lines(1, 3), ""},
      {4, "", lines(1, 3), ""},
      {6, "", lines(4, 6), lines(1, 3)},
      {9, "", lines(7, 9), lines(4, 6)},  // third rotation dropped the oldest
  };
  int written = 0;
  for (const auto& e : expect) {
    while (written < e.after) ASSERT_TRUE(w.write_line(f, line_n(++written)));
    SCOPED_TRACE(e.after);
    EXPECT_EQ(fs::exists(f), e.after % 3 != 0);
    EXPECT_EQ(read_file(f), e.f);
    EXPECT_EQ(read_file(f + ".1"), e.f1);
    EXPECT_EQ(read_file(f + ".2"), e.f2);
    EXPECT_FALSE(fs::exists(f + ".3"));
  }
  ASSERT_TRUE(w.write_line(f, line_n(10)));
  w.flush_all();
  EXPECT_EQ(read_file(f), line_n(10));
}

TEST(Writer, RotationCountsWhatTheFileAlreadyHeld) {
  testing::TempDir tmp;
  auto f = tmp.path() / "f.log";
  std::ofstream(f) << std::string(98, 'x') << "\n";
  Writer w(config_with(128, 100, 2));
  ASSERT_TRUE(w.write_line(f.string(), "y\n"));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(read_file(f.string() + ".1"), std::string(98, 'x') + "\ny\n");
}

TEST(Writer, KeepZeroOnlyClosesAndAppendsOn) {
  testing::TempDir tmp;
  Writer w(config_with(128, 100, 0));
  auto f = (tmp.path() / "f.log").string();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(w.write_line(f, line_n(n)));
  EXPECT_EQ(read_file(f), lines(1, 3));  // closed (and flushed) at the threshold
  for (int n = 4; n <= 7; ++n) ASSERT_TRUE(w.write_line(f, line_n(n)));
  w.flush_all();
  EXPECT_EQ(read_file(f), lines(1, 7));
  EXPECT_FALSE(fs::exists(f + ".1"));
}

TEST(Writer, OpenFailureIsTheResultAndNothingIsCached) {
  testing::TempDir tmp;
  auto blocker = tmp.path() / "plain";
  std::ofstream(blocker) << "";
  Writer w(LoggerConfig{});
  auto f = (blocker / "sub" / "f.log").string();
  for (int i = 0; i < 2; ++i) {
    auto r = w.write_line(f, "x\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), ENOTDIR);
  }
}

}  // namespace
}  // namespace velk::log::detail
