#include "velk/text/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "velk/text/debug_string.hpp"
#include "velk/text/utf8.hpp"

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
      // U+202A..U+202E and U+2066..U+2069; their neighbour U+202F stays.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"(\u{202a}\u{202e}\u{2066}\u{2069})"},
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},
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

// Characters a terminal draws as nothing or as a blank, by which two user ids that differ
// look the same: each range's ends and a neighbour outside it. The joiners and the
// variation selectors, which emoji and several scripts need, stay as they are.
TEST(Terminal, EscapesDefaultIgnorableCharacters) {
  struct Case {
    char32_t code_point;
    bool escaped;
  };
  const Case cases[] = {
      {0x00ac, false},  {0x00ad, true},    {0x00ae, false}, {0x034f, true},   {0x0350, false},
      {0x115e, false},  {0x115f, true},    {0x1160, true},  {0x1161, false},  {0x17b3, false},
      {0x17b4, true},   {0x17b5, true},    {0x17b6, false}, {0x180b, false},  {0x180d, false},
      {0x180e, true},   {0x180f, false},   {0x200a, false}, {0x200b, true},   {0x200c, false},
      {0x200d, false},  {0x200e, true},    {0x2027, false}, {0x205f, false},  {0x2060, true},
      {0x2064, true},   {0x2065, true},    {0x206f, true},  {0x2070, false},  {0x3163, false},
      {0x3164, true},   {0x3165, false},   {0xfdff, false}, {0xfe00, false},  {0xfe0f, false},
      {0xfe10, false},  {0xfefe, false},   {0xfeff, true},  {0xff9f, false},  {0xffa0, true},
      {0xffa1, false},  {0xffef, false},   {0xfff0, true},  {0xfff8, true},   {0xfff9, false},
      {0xfffd, false},  {0x1bc9f, false},  {0x1bca0, true}, {0x1bca3, true},  {0x1bca4, false},
      {0x1d172, false}, {0x1d173, true},   {0x1d17a, true}, {0x1d17b, false}, {0xdffff, false},
      {0xe0000, true},  {0xe0001, true},   {0xe0020, true}, {0xe007f, true},  {0xe00ff, true},
      {0xe0100, false}, {0xe01ef, false},  {0xe01f0, true}, {0xe0fff, true},  {0xe1000, false},
      {0x1f600, false}, {0x10ffff, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c.code_point));
    EXPECT_EQ(escaped_for_terminal(c.code_point), c.escaped);
    std::string utf8(4, '\0');
    utf8.resize(encode_utf8(c.code_point, reinterpret_cast<unsigned char*>(utf8.data())));
    std::string escape;
    write_code_point_escape(escape, static_cast<unsigned>(c.code_point));
    EXPECT_EQ(visible("id" + utf8), "id" + (c.escaped ? escape : utf8));
  }
  // A flag, a skin tone and a family: the selectors and joiners that make them stay.
  const std::string emoji =
      "\xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 "
      "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7";
  EXPECT_EQ(visible(emoji),
            "\xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 "
            "\xf0\x9f\x8f\xb4\\u{e0067}");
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
      // Invisible ones too, a tag beyond U+FFFF as its surrogate pair; the joiner and the
      // selector of an emoji and the rest of CJK text stay.
      {"[\"a\xe2\x80\x8b\xc2\xad"
       "b\xef\xbb\xbf\xe3\x85\xa4\xf3\xa0\x80\x81\"]",
       R"(["a\u200b\u00adb\ufeff\u3164\udb40\udc01"])"},
      {"[\"\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xe3\x81\x82\xf0\x9f\x98\x80\"]",
       "[\"\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xe3\x81\x82\xf0\x9f\x98\x80\"]"},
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
