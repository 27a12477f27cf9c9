#include "velk/json/list_index.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velk/json/pretty.hpp"

namespace velk::json {
namespace {

struct Fields {
  static constexpr std::array<std::string_view, 2> texts = {"id", "name"};
  static constexpr std::array<std::string_view, 1> flags = {"on"};
};

// Elements in the form servers write take a faster way than the others; both must give
// what the generic reading gives, failures with the reader's message and position.
TEST(ListIndex, AgreesWithTheGenericReading) {
  constexpr std::string_view kCases[] = {
      "[]",
      R"([{"id":"a","name":"A","on":true},{"id":"b","on":false,"x":-0},{}])",
      R"([{"id":"a","id":"b","on":true,"on":null},{"id":"c","id":1}])",
      R"([1,"id",null,[{"id":"x"}],{"o":{"id":"y"}}])",
      R"([{"id":"\u0061\n","name":"caf\u00e9","on":true}])",
      "[{\"id\":\"h\xc3\xa9\",\"n\":123456789012345678901234,\"f\":1.5e3}]",
      R"([ { "id" : "a" , "on" : true } ])",
      R"([{"id":"a","n":999999999999999999,"m":-999999999999999999}])",
      R"([{"id":"a","n":01}])",
      R"([{"id":"a","n":-}])",
      R"([{"id":"a","n":1.}])",
      R"([{"id":"a","on":tru}])",
      R"([{"id":"a","on":truex}])",
      "[{\"id\":\"a\x01\"}]",
      "[{\"id\":\"a\xff\"}]",
      R"([{"id":"a"})",
      R"([{"id":"a")",
      R"([{"id":"a",}])",
      R"([{"id" "a"}])",
      R"([{id:"a"}])",
      R"({"id":"a"})",
      R"([{"id":"a"}] x)",
      R"([{"n":1e999}])",
      R"([{"id":"say \"hi\" \\ \/ \b\f\n\r\t","name":"x"}])",
      R"([{"id":"bad \x escape"}])",
      R"([{"id":"cut \)",
      "[{\"id\":\"\xe6\x97\xa5\xf0\x9f\x91\x8b\",\"on\":true}]",
      "[{\"id\":\"overlong \xc0\xaf\"}]",
      "[{\"id\":\"surrogate \xed\xa0\x80\"}]",
      "[{\"id\":\"cut \xe6\x97",
      "[{\"n\xc3\xa9\":\"x\",\"id\":\"y\"}]",
      R"([{"i\u0064":"escaped name","on":true}])",
  };
  for (const std::string_view text : kCases) {
    SCOPED_TRACE(text);
    auto list = read<ListIndexOf<Fields>>(text);
    auto generic = read<std::vector<nlohmann::json>>(text);
    ASSERT_EQ(list.has_value(), generic.has_value());
    if (!list) {
      EXPECT_EQ(list.error().with_position(), generic.error().with_position());
      continue;
    }
    ASSERT_EQ(list->size(), generic->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const nlohmann::json& e = (*generic)[i];
      for (std::size_t f = 0; f < Fields::texts.size(); ++f) {
        const std::string name(Fields::texts[f]);
        std::string want = "-", got;
        if (e.is_object() && e.contains(name) && e[name].is_string()) want = e[name];
        list->append_text(i, f, "-", got);
        EXPECT_EQ(got, want) << i << " " << name;
        std::string scratch;
        EXPECT_EQ(list->text(i, f, scratch), want == "-" ? "" : want) << i << " " << name;
      }
      EXPECT_EQ(list->flag(i, 0), e.is_object() && e.contains("on") && e["on"] == true) << i;
    }
    std::string pretty;
    write_pretty_list(list->text(), pretty, [] { return true; });
    EXPECT_EQ(pretty, nlohmann::json(*generic).dump(2) + "\n");

    // Kept as read: the objects whose flag is on, each with its own text.
    Reader r(text);
    ListIndex kept(
        Fields::texts, Fields::flags,
        [](const ListIndex& l, std::size_t i) { return l.flag(i, 0); }, true);
    ASSERT_TRUE(json::read(r, kept) && r.finish());
    std::vector<nlohmann::json> want;
    for (const auto& e : *generic) {
      if (e.is_object() && e.contains("on") && e["on"] == true) want.push_back(e);
    }
    ASSERT_EQ(kept.size(), want.size());
    EXPECT_EQ(kept.total(), generic->size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_TRUE(kept.flag(i, 0));
      EXPECT_EQ(nlohmann::json::parse(kept.element(i)), want[i]) << i;
      std::string got,
          id = want[i].contains("id") && want[i]["id"].is_string() ? want[i]["id"] : "-";
      kept.append_text(i, 0, "-", got);
      EXPECT_EQ(got, id);
    }
    pretty.clear();
    write_pretty_elements(kept.elements(), pretty, [] { return true; });
    EXPECT_EQ(pretty, nlohmann::json(want).dump(2) + "\n");
  }
}

}  // namespace
}  // namespace velk::json
