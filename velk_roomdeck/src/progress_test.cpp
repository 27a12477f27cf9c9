/*
 * Pins down what a progress line may put on a terminal: the composed text and its cut, the
 * escaping by `Console::one_line` that it relies on, and silence when standard error is a pipe.
 * The first two tests run tables through functions that return text; the last drives a real
 * `ProgressLine` and reads back what reached its descriptor.
 */
#include "progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk::roomdeck {
namespace {

using std::chrono::milliseconds;

// 4999 ms gives 4s, since the division truncates. An empty state still gets its ": ", unlike an
// absent one.
TEST(Progress, TextOfAWait) {
  struct {
    std::optional<std::string> state;
    milliseconds waited;
    std::size_t columns;
    const char* want;
  } cases[] = {
      {"starting", milliseconds{4999}, 80, "waiting for velk_roomdeck: starting (4s)"},
      {std::nullopt, milliseconds{0}, 0, "waiting for velk_roomdeck (0s)"},
      {"", milliseconds{30000}, 80, "waiting for velk_roomdeck:  (30s)"},
      // Cut one short of the width, so that the cursor stays on the line's row.
      {"starting", milliseconds{1000}, 20, "waiting for velk_ro"},
      {"\x1b]0;pwned\a\x1b[31m", milliseconds{0}, 0,
       R"(waiting for velk_roomdeck: \u{1b}]0;pwned\u{7}\u{1b}[31m (0s))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text("velk_roomdeck", c.state, c.waited, c.columns), c.want);
  }
}

// Malformed UTF-8 gives one U+FFFD per bad byte here, so the encoded surrogate ED A0 80 gives
// three. The "\xc2\x9b" literal is split because a hex escape would otherwise take in the "31"
// too.
TEST(Progress, VisibleText) {
  struct {
    std::string_view text;
    const char* ascii_only;
    const char* with_unicode;
  } cases[] = {
      {"plain /opt/tools", "plain /opt/tools", "plain /opt/tools"},
      {"a\nb\tc\x7f", R"(a\u{a}b\u{9}c\u{7f})", R"(a\u{a}b\u{9}c\u{7f})"},
      {"caf\xc3\xa9", R"(caf\u{e9})", "caf\xc3\xa9"},
      {"\xc2\x9b"
       "31m",
       R"(\u{9b}31m)", R"(\u{9b}31m)"},
      {"x\xe2\x80\xaey\xe2\x81\xa6z", R"(x\u{202e}y\u{2066}z)", R"(x\u{202e}y\u{2066}z)"},
      {"\xf0\x9f\x99\x82", R"(\u{1f642})", "\xf0\x9f\x99\x82"},
      {"bad\xff\xc3", R"(bad\u{fffd}\u{fffd})", R"(bad\u{fffd}\u{fffd})"},
      {"\xed\xa0\x80", R"(\u{fffd}\u{fffd}\u{fffd})", R"(\u{fffd}\u{fffd}\u{fffd})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string{c.text}));
    EXPECT_EQ(Console::one_line(c.text, true), c.ascii_only);
    EXPECT_EQ(Console::one_line(c.text, false), c.with_unicode);
  }
}

// On anything but a terminal the line writes nothing at all.
TEST(Progress, SilentOffATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ProgressLine line(Console(STDIN_FILENO, STDOUT_FILENO, fds[1]));
    line.show("velk_roomdeck", std::string{"starting"}, milliseconds{500});
    line.erase();
  }
  ::close(fds[1]);
  char buf[16];
  // Zero is end of file, reached without blocking only because the write end is closed by now.
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace velk::roomdeck
