#include "velk/json/pretty.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "list_elements.hpp"
#include "velk/json/reader.hpp"

namespace velk::json {
namespace {

std::string pretty(std::string_view list) {
  std::string out;
  write_pretty_list(list, out, [] { return true; });
  return out;
}

std::string reference(std::string_view list) {
  nlohmann::json value;
  Reader reader(list);
  EXPECT_TRUE(reader.read_value(value)) << reader.error().message;
  return value.dump(2) + "\n";
}

using velk::testing::element_texts;

// Each element written compact, a line each, against the generic value's dump().
void expect_compact_agreement(std::string_view list) {
  std::string out, want;
  CompactElements writer(out);
  for (const std::string_view text : element_texts(list)) {
    writer.element(text);
    out += '\n';
  }
  nlohmann::json value;
  Reader reader(list);
  ASSERT_TRUE(reader.read_value(value));
  for (const auto& e : value) want += e.dump() + "\n";
  EXPECT_EQ(out, want);
}

// Lists whose elements repeat, or almost repeat, the member names of the element
// before: a printer that reuses what it found for one element must notice each change.
constexpr std::string_view kNeighbours[] = {
    R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6}])",
    R"([{"b":1,"a":2},{"a":3,"b":4}])",
    R"([{"ab":1,"a":2},{"a":3,"a":4},{"abc":5,"a":6},{"a":7,"ab":8}])",
    R"([{"a":1,"b":2},{"a":1},{"a":1,"b":2,"c":3},{"a":1,"b":2}])",
    R"([{"a":1,"a":2},{"a":3,"a":4},{"a":5}])",
    R"([{"a":1,"b":2},{"a":{"x":1},"b":2},{"a":1,"b":2}])",
    R"([{"a":1,"b":2},{"a":1.5,"b":2},{"a":1,"b":2.5e3}])",
    R"([{"a":"x","b":2},{"a":"\u00e9\/","b":2},{"a":"\n\"\\","b":"\ud83d\udc4b"}])",
    R"([{"a":-0,"b":18446744073709551615},{"a":-9223372036854775808,"b":18446744073709551616}])",
    R"([{"a":1},{"\u0061":2},{"a":3}])",
    R"([{"a" : 1 , "b":true},{ "a":null,"b" :false } , {}, { } ,{"a":""}])",
    R"([{"a":1},2,"a",[{"a":1}],null,{"a":1}])",
    R"([{"a name well past sixteen bytes":1,"b":2},{"a name well past sixteen bytes":3,"b":4},)"
    R"({"a name well past sixteen bytez":5,"b":6}])",
    "[{\"\xc3\xa9\":1,\"e\":2,\"\x7f\":3},{\"\xc3\xa9\":\"\xe6\x97\xa5\",\"e\":2,\"\x7f\":\"\x7f\"}"
    "]",
    R"([{"a":1,"b":2},{"a":1,"b":2}])",
};

TEST(Pretty, NeighboursAgreeWithTheGenericValue) {
  for (const std::string_view list : kNeighbours) {
    SCOPED_TRACE(list);
    EXPECT_EQ(pretty(list), reference(list));
    // The same elements each in a text of its own, which ends where the element does.
    std::vector<std::string> texts;
    for (const auto& e : nlohmann::json::parse(list)) texts.push_back(e.dump());
    std::string out;
    PrettyList writer(out);
    for (const std::string& text : texts) writer.element(text);
    writer.finish();
    EXPECT_EQ(out, reference(list));
    expect_compact_agreement(list);
  }
}

// Many elements of more name lists than the printer keeps, in random order, so that
// what it keeps is replaced while it prints; names long and short, values of every kind.
TEST(Pretty, ManyShapesAgreeWithTheGenericValue) {
  static constexpr std::string_view kNames[] = {"id", "name", "a_name_of_twenty_bytes", "x", "é"};
  static constexpr std::string_view kValues[] = {
      "1", "-0", "true", "null", R"("text")", R"("\u0041\/")", "0.5", "[1]", R"({"k":"v"})"};
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 50; ++round) {
    std::string list = "[";
    for (int e = 0; e < 40; ++e) {
      if (e != 0) list += ',';
      list += '{';
      const std::size_t members = pick(5);
      for (std::size_t m = 0; m < members; ++m) {
        if (m != 0) list += ',';
        list += '"';
        list += kNames[pick(std::size(kNames))];
        list += "\":";
        // Mostly plain values, so that most elements take the copying way.
        list += kValues[pick(10) < 8 ? pick(5) : pick(std::size(kValues))];
      }
      list += '}';
    }
    list += ']';
    ASSERT_EQ(pretty(list), reference(list)) << list;
    expect_compact_agreement(list);
  }
}

// Elements of other shapes: nested, with blanks, numbers only the generic value prints.
TEST(Pretty, CompactElementsOfEveryShapeAgreeWithTheGenericValue) {
  constexpr std::string_view kLists[] = {
      R"([ { "b" : [ 1 , { "y" : 2 , "x" : "a b" } ] , "a" : { } } , [ ] , { } ])",
      R"([{"a":1.50,"b":1e2,"c":-0.0},{"a":123456789012345678901234},0.1,"s p",true,null])",
      R"([{"k":{"z":1,"z":2,"a":[{"q":"é\/"}]}},{"b":1,"a":2}])",
      "[ {\"a\"\t:\r\n\"x\" }\n]",
  };
  for (const std::string_view list : kLists) {
    SCOPED_TRACE(list);
    expect_compact_agreement(list);
  }
}

}  // namespace
}  // namespace velk::json
