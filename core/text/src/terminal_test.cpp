#include "velk/text/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velk::text {
namespace {

TEST(Terminal, EscapesWhatDrivesATerminal) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"plain \"quoted\" back\\slash", "plain \"quoted\" back\\slash"},
      {"\x1b]0;pwned\a\x1b[31mRED", R"(\u{1b}]0;pwned\u{7}\u{1b}[31mRED)"},
      {"one\ntwo\tthree\r\0"sv, R"(one\ntwo\tthree\r\0)"},
      {"\x7f\xc2\x85\xc2\xa0", "\\u{7f}\\u{85}\xc2\xa0"},
      // U+202A..U+202E and U+2066..U+2069; their neighbours U+2029, U+202F, U+2065 and
      // U+206A stay.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"(\u{202a}\u{202e}\u{2066}\u{2069})"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"caf\xc3\xa9 \xe2\x80", "caf\xc3\xa9 \xe2\x80"},
  };
  for (const auto& c : cases) {
    std::string out = "x=";
    write_visible(out, c.text);
    EXPECT_EQ(out, "x=" + std::string(c.want)) << c.text;
  }
}

TEST(Terminal, FormsForALineWhoseWidthIsCounted) {
  struct Case {
    std::string_view text;
    std::string_view unicode;  // replace_invalid, no named escapes
    std::string_view ascii;    // and ascii_only
  };
  const Case cases[] = {
      {"a\nb\tc\x7f", R"(a\u{a}b\u{9}c\u{7f})", R"(a\u{a}b\u{9}c\u{7f})"},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xf0\x9f\x99\x82", R"(caf\u{e9} \u{1f642})"},
      {"\xc2\x9b"
       "31m\xe2\x80\xae",
       R"(\u{9b}31m\u{202e})", R"(\u{9b}31m\u{202e})"},
      {"bad\xff\xc3", R"(bad\u{fffd}\u{fffd})", R"(bad\u{fffd}\u{fffd})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible(c.text, {.named_escapes = false, .replace_invalid = true}), c.unicode);
    EXPECT_EQ(
        visible(c.text, {.named_escapes = false, .replace_invalid = true, .ascii_only = true}),
        c.ascii);
  }
}

}  // namespace
}  // namespace velk::text
