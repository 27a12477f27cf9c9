#include "velk/text/debug_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velk::text {
namespace {

TEST(DebugString, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\" \\ \n\r\t", R"("say \"hi\" \\ \n\r\t")"},
      {"a\0b"sv, R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      // C1 controls in UTF-8; the next byte after \xc2 decides, so \xc2\xa0 stays.
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u{80}\\u{9f}\xc2\xa0\""},
      // Other text, invalid UTF-8 and a lone \xc2 at the end included, is copied.
      {"caf\xc3\xa9 \xff\xc2", "\"caf\xc3\xa9 \xff\xc2\""},
  };
  for (const auto& c : cases) {
    std::string out = "x=";
    write_debug_string(out, c.text);
    EXPECT_EQ(out, "x=" + std::string(c.want)) << c.text;
    EXPECT_EQ(debug_string(c.text), c.want);
  }
}

}  // namespace
}  // namespace velk::text
