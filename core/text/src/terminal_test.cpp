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
      // U+202A..U+202E and U+2066..U+2069; their neighbours U+202F, U+2065 and U+206A
      // stay.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"(\u{202a}\u{202e}\u{2066}\u{2069})"},
      {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // The directional marks and the separators, which reorder or break a line too; their
      // neighbours U+200D, U+2010 and U+061B stay.
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9",
       R"(\u{200e}\u{200f}\u{61c}\u{2028}\u{2029})"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b"},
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

// A text of several lines whose line ends are the writer's keeps them; every other
// control is escaped as before.
TEST(Terminal, LinesKeepTheirLineFeeds) {
  EXPECT_EQ(visible("Error: a\x1b[2J\r\nhint: b\xe2\x80\xae\n", {.keep_line_feeds = true}),
            "Error: a\\u{1b}[2J\\r\nhint: b\\u{202e}\n");
}

// JSON for a terminal: the same value, none of the characters that drive one.
TEST(Terminal, JsonKeepsItsValue) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {"{\n  \"a\": \"x\x7fy\xc2\x9b\"\n}\n", "{\n  \"a\": \"x\\u007fy\\u009b\"\n}\n"},
      {"[\"\xe2\x80\xae\xe2\x80\xa8\xd8\x9c\xe2\x81\xa6\"]", R"(["\u202e\u2028\u061c\u2066"])"},
      // Already escaped, printable or not named: as it is.
      {R"(["\u001b\n", "caf\u00e9"])", R"(["\u001b\n", "caf\u00e9"])"},
      {"[\"caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0\"]", "[\"caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    write_json_visible(out, c.json);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace velk::text
