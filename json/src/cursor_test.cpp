#include "velk/json/cursor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace velk::json {
namespace {

// The cursor trusts the shape of the text but not its end: cut anywhere, text that no
// reader accepted still ends every step at the end of the text. Each cut is copied to a
// buffer of its own size, so that a read past it is a fault the sanitizer build reports.
TEST(Cursor, EveryStepStopsAtTheEndOfTheText) {
  constexpr std::string_view kWhole =
      R"([{"a":"x\"y\\z\u00e9\ud83d\udc4b","b":[1,{"c":null}],"d":-12.5e3},"\t",true] )";
  for (std::size_t cut = 0; cut <= kWhole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const auto buffer = std::make_unique<char[]>(cut + 1);
    kWhole.copy(buffer.get(), cut);
    const std::string_view text(buffer.get(), cut);
    for (std::size_t at = 0; at <= cut; ++at) {
      Cursor c(text, at);
      c.skip_ws();
      const std::string_view v = c.value();
      EXPECT_LE(c.offset(), cut);
      EXPECT_EQ(v.data() + v.size(), text.data() + c.offset());
      Cursor s(text, at);
      if (s.peek() == '"') {
        std::string out;
        append_unescaped(s.string(), out);
        EXPECT_LE(s.offset(), cut);
      }
    }
  }
}

TEST(Cursor, ReadsAcceptedText) {
  Cursor c(R"( {"k" : ["v\n", 10, {"x":"}"}]} , "next")");
  const std::string_view first = c.value();
  EXPECT_EQ(first, R"({"k" : ["v\n", 10, {"x":"}"}]})");
  c.skip_ws();
  EXPECT_EQ(c.peek(), ',');
  c.advance();
  c.skip_ws();
  const StringToken t = c.string();
  EXPECT_EQ(t.raw, "next");
  EXPECT_FALSE(t.escaped);
  EXPECT_TRUE(c.at_end());
  EXPECT_EQ(c.peek(), '\0');

  struct Case {
    std::string_view raw, text;
  };
  constexpr Case kStrings[] = {
      {R"(plain)", "plain"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20ac)", "A\xc3\xa9\xe2\x82\xac"},
      {R"(\ud83d\udc4b!)", "\xf0\x9f\x91\x8b!"},
  };
  for (const auto& s : kStrings) {
    std::string out;
    append_unescaped({s.raw, true}, out);
    EXPECT_EQ(out, s.text) << s.raw;
  }
}

}  // namespace
}  // namespace velk::json
