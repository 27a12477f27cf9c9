#include "velk/json/element_cuts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace velk::json {
namespace {

struct Case {
  std::string name;
  std::string text;  // after the array's `[`
  std::size_t cut;
  bool ended;
};

std::string twice(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Where the cut lies, whole or a byte at a time: just past the last comma that is
// followed by the start of an element, never inside a string, whatever it holds.
TEST(ElementCuts, JustPastTheLastCommaBeforeABegunElement) {
  const std::string long_string = R"({"a":")" + twice(",]}{[", 40) + R"("})";
  const std::string escapes = R"({"a":"\"],\\"})";
  const std::string long_escapes = R"({"a":")" + twice(R"(\\\"],\"{)", 12) + R"(\\"})";
  const Case cases[] = {
      {"nothing yet", "", 0, false},
      {"one element begun", R"({"a":1)", 0, false},
      {"a comma with nothing after it", R"({"a":1},)", 0, false},
      {"the next element begun", R"({"a":1},{"b")", 8, false},
      {"brackets in strings", R"({"a":"},{"},{"b":2})", 12, false},
      // A scalar's start is not looked for: its comma is a cut once the next comma shows it.
      {"scalars: the last one may go on", "1,22,333", 2, false},
      {"scalars ended", "1,22,333]", 5, true},
      {"a trailing comma is no cut", "1,2, \n ]", 2, true},
      {"an empty element ends the cuts", "1,,2,{}", 0, true},
      {"blanks and a comma end the cuts", R"({},{}, ,{})", 3, true},
      {"a leading comma ends the cuts", ",{}", 0, true},
      {"a brace closing nothing", "1,}", 0, true},
      {"an empty array", " ]", 0, true},
      {"escapes", escapes + "," + escapes + ",[", 2 * (escapes.size() + 1), false},
      {"strings longer than the scan's blocks", long_string + "," + long_string + ",[",
       2 * (long_string.size() + 1), false},
      {"escapes in strings longer than the scan's blocks",
       long_escapes + "," + escapes + "," + long_escapes + ",{",
       2 * (long_escapes.size() + 1) + escapes.size() + 1, false},
      {"nested", R"([[1,2],{"a":[3,{"b":4}]}],5,)" + long_string + "]", 28, true},
      {"the end of the array", R"({},{}],"id":1,{})", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementCuts whole;
    whole.scan(c.text);
    EXPECT_EQ(whole.cut(), c.cut);
    EXPECT_EQ(whole.ended(), c.ended);
    ElementCuts bytes;
    for (std::size_t n = 1; n <= c.text.size(); ++n) {
      // Each time in a buffer of its own size, so that a read past it is a fault the
      // sanitizer build reports.
      const auto buffer = std::make_unique<char[]>(n);
      c.text.copy(buffer.get(), n);
      bytes.scan(std::string_view(buffer.get(), n));
    }
    EXPECT_EQ(bytes.cut(), c.cut);
    EXPECT_EQ(bytes.ended(), c.ended);
    // Blanks before the first element put every byte at every place of the scan's blocks.
    for (std::size_t blanks = 1; blanks <= 64; ++blanks) {
      ElementCuts moved;
      moved.scan(std::string(blanks, ' ') + c.text);
      EXPECT_EQ(moved.cut(), c.cut == 0 ? 0 : c.cut + blanks) << blanks;
      EXPECT_EQ(moved.ended(), c.ended) << blanks;
    }
  }
}

// Dropping the text before each cut as it comes leaves the scan where it was.
TEST(ElementCuts, DroppedRunsLeaveTheRestAsItWas) {
  const std::string element = R"({"a":"x,]","b":[1,{}]})";
  std::string whole;
  for (int i = 0; i < 50; ++i) whole += (i > 0 ? "," : "") + element;
  whole += "]";
  ElementCuts cuts;
  std::string text;
  std::size_t dropped = 0, runs = 0;
  for (std::size_t at = 0; at < whole.size(); at += 7) {
    text += whole.substr(at, 7);
    cuts.scan(text);
    if (cuts.cut() > 0) {
      EXPECT_EQ((dropped + cuts.cut()) % (element.size() + 1), 0u);
      dropped += cuts.cut();
      text.erase(0, cuts.cut());
      cuts.dropped();
      ++runs;
    }
  }
  EXPECT_TRUE(cuts.ended());
  // All but the last element, which the array's end leaves to the reader of the rest.
  EXPECT_EQ(dropped, 49 * (element.size() + 1));
  EXPECT_GT(runs, 30u);
}

}  // namespace
}  // namespace velk::json
