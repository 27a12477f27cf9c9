#include "velk/json/list_index.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velk/json/pretty.hpp"

namespace velk::json {
namespace {

struct Fields {
  static constexpr std::array<std::string_view, 2> texts = {"id", "name"};
  static constexpr std::array<std::string_view, 1> flags = {"on"};
};

// What the index gives for `text` is what the generic reading gives: failures with the
// reader's message and position; per element the texts and flags; kept by a test, the
// objects it keeps, each with its own text.
void expect_agreement(std::string_view text);

// The kind of text member `f` of `got` is that of member `name` of `e`, and its JSON text
// reads as that member's value.
void expect_kind(const ListElement& got, std::size_t f, const nlohmann::json& e,
                 const std::string& name) {
  ValueKind want = ValueKind::missing;
  if (e.is_object() && e.contains(name)) {
    const nlohmann::json& v = e[name];
    want = v.is_string() ? ValueKind::string
           : v.is_null() ? ValueKind::null
           : v == true   ? ValueKind::true_value
           : v == false  ? ValueKind::false_value
                         : ValueKind::other;
  }
  EXPECT_EQ(got.kind(f), want) << name;
  if (want == ValueKind::string || want == ValueKind::other) {
    EXPECT_EQ(nlohmann::json::parse(got.json(f)), e[name]) << name << " " << got.json(f);
  } else {
    EXPECT_EQ(got.json(f), "") << name;
  }
}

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
      R"([{"id":"a","on":)",
      R"([{"id":)",
      R"([{"id": )",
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
      R"([{"id":"\ud83d\ude00 \u00e9\u0000 a\/b","on":true}])",
      R"([{"id":"\ud83d","on":true}])",
      R"([{"id":"\udc00"}])",
      R"([{"id":"\ud83d\u0041"}])",
      R"([{"id":"\ud83dx"}])",
      R"([{"id":"\u00zz"}])",
      R"([{"id":"\u12)",
      R"([{"id":"a","n":-0,"m":0,"k":-1234567890123456789}])",
      "[{\"id\":\"a\"}\t,\r\n{ \"id\" :\"b\" , \"on\":true }]",
      R"([{"id":[1,{"a":"}"}],"name":null},{"id":false,"name":{"x":"y"}},{"id":true,"name":-1.5e3}])",
      R"([{"id":1,"id":"late"},{"id":"early","id":[ ]},{"id" : [ 1 , "a\"]" ] ,"name":7}])",
      R"([{"name":"\u0041","id":{"deep":{"er":[true,false,null]}}}])",
  };
  for (const std::string_view text : kCases) {
    SCOPED_TRACE(text);
    // In a buffer of its own size, so that a read past the text's end is one past the buffer.
    const std::vector<char> exact(text.begin(), text.end());
    expect_agreement({exact.data(), exact.size()});
  }
}

// Many elements: runs of elements that keep nothing between those that do, texts far from
// where their element starts, more records than fit one block of the index.
TEST(ListIndex, ManyElementsOfEveryShape) {
  std::mt19937 rng(11);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  constexpr std::string_view kPlain[] = {"0", "null", "[]", "{}", R"({"x":1})", R"("id")"};
  std::string list = "[";
  for (int e = 0; e < 40000; ++e) {
    if (e != 0) list += ',';
    if (pick(3) == 0) {
      list += kPlain[pick(std::size(kPlain))];
      continue;
    }
    list += '{';
    const std::size_t pad = e % 5000 == 1 ? 70000 : pick(4) == 0 ? pick(300) : 0;
    if (pad != 0) list += R"("pad":")" + std::string(pad, 'p') + R"(",)";
    list += pick(2) == 0 ? R"("on":true,)" : R"("on":false,)";
    if (pick(2) == 0) list += R"("name":"n)" + std::to_string(e) + R"(",)";
    list += R"("id":"i)" + std::to_string(e) + R"("})";
  }
  list += ']';
  expect_agreement(list);
}

void expect_agreement(std::string_view text) {
  {
    auto list = read<ListIndexOf<Fields>>(text);
    auto generic = read<std::vector<nlohmann::json>>(text);
    ASSERT_EQ(list.has_value(), generic.has_value());
    if (!list) {
      EXPECT_EQ(list.error().with_position(), generic.error().with_position());
      return;
    }
    ASSERT_EQ(list->size(), generic->size());
    std::size_t i = 0;
    for (const ListElement& got_element : *list) {
      ASSERT_LT(i, generic->size());
      const nlohmann::json& e = (*generic)[i];
      for (std::size_t f = 0; f < Fields::texts.size(); ++f) {
        const std::string name(Fields::texts[f]);
        std::string want = "-", got;
        if (e.is_object() && e.contains(name) && e[name].is_string()) want = e[name];
        got_element.append_text(f, "-", got);
        EXPECT_EQ(got, want) << i << " " << name;
        std::string scratch;
        EXPECT_EQ(got_element.text(f, scratch), want == "-" ? "" : want) << i << " " << name;
        expect_kind(got_element, f, e, name);
      }
      EXPECT_EQ(got_element.flag(0), e.is_object() && e.contains("on") && e["on"] == true) << i;
      ++i;
    }
    EXPECT_EQ(i, generic->size());
    std::string pretty;
    write_pretty_list(list->text(), pretty, [] { return true; });
    EXPECT_EQ(pretty, nlohmann::json(*generic).dump(2) + "\n");

    // Kept as read: the objects whose flag is on, each with its own text.
    Reader r(text);
    ListIndex kept(
        {.texts = Fields::texts, .flags = Fields::flags},
        [](const ListElement& e) { return e.flag(0); }, true);
    ASSERT_TRUE(json::read(r, kept) && r.finish());
    std::vector<nlohmann::json> want;
    for (const auto& e : *generic) {
      if (e.is_object() && e.contains("on") && e["on"] == true) want.push_back(e);
    }
    ASSERT_EQ(kept.size(), want.size());
    EXPECT_EQ(kept.total(), generic->size());
    pretty.clear();
    PrettyList writer(pretty);
    i = 0;
    for (const ListElement& e : kept) {
      EXPECT_TRUE(e.flag(0));
      EXPECT_EQ(nlohmann::json::parse(e.text()), want[i]) << i;
      std::string got,
          id = want[i].contains("id") && want[i]["id"].is_string() ? want[i]["id"] : "-";
      e.append_text(0, "-", got);
      EXPECT_EQ(got, id);
      for (std::size_t f = 0; f < Fields::texts.size(); ++f)
        expect_kind(e, f, want[i], std::string(Fields::texts[f]));
      writer.element(e.text());
      ++i;
    }
    writer.finish();
    EXPECT_EQ(pretty, nlohmann::json(want).dump(2) + "\n");

    // Members noted for the test alone are not kept: the test reads the name and the flag,
    // the rendering only the id.
    ListIndex tested({.texts = std::span(Fields::texts).first(1),
                      .tested_texts = std::span(Fields::texts).subspan(1),
                      .tested_flags = Fields::flags},
                     [](const ListElement& e) {
                       std::string scratch;
                       return e.flag(0) && !e.text(1, scratch).empty();
                     });
    Reader again(text);
    ASSERT_TRUE(json::read(again, tested) && again.finish());
    std::vector<std::string> ids;
    for (const auto& e : *generic) {
      const auto string = [&](const char* name) {
        return e.contains(name) && e[name].is_string() ? e[name].get<std::string>() : "";
      };
      if (e.is_object() && e.contains("on") && e["on"] == true && !string("name").empty())
        ids.push_back(e.contains("id") && e["id"].is_string() ? string("id") : "-");
    }
    ASSERT_EQ(tested.size(), ids.size());
    i = 0;
    for (const ListElement& e : tested) {
      std::string got, scratch;
      e.append_text(0, "-", got);
      EXPECT_EQ(got, ids[i++]);
      EXPECT_FALSE(e.flag(0));
      EXPECT_EQ(e.text(1, scratch), "");
    }
  }
}

// The start of an array still arriving: only elements followed by the start of another
// are taken, and the text from the first one not taken is left for a later reading that
// has more of it, or for the whole reading to fail on.
TEST(ListIndex, ARunTakesTheElementsKnownWhole) {
  struct Case {
    std::string_view text;
    std::vector<std::string> ids;  // of the elements taken
    std::string_view left;         // the text from `taken_to`
    bool ended;
  };
  const Case kCases[] = {
      {R"([)", {}, "", false},
      {R"([])", {}, "]", true},
      {R"([{"id":"a"})", {}, R"({"id":"a"})", false},
      {R"([{"id":"a"},)", {}, R"({"id":"a"},)", false},
      {R"([{"id":"a"}, {"id":"b"}, {"id":"c)", {"a", "b"}, R"({"id":"c)", false},
      {R"([{"id":"a"},{"id":"b"}])", {"a"}, R"({"id":"b"}])", true},
      // A number at the end may go on; so may a literal.
      {R"([{"id":"a"},12)", {"a"}, "12", false},
      {R"([1,{"id":"b"},tr)", {"-", "b"}, "tr", false},
      // A fault stays in the text left, for the whole reading to meet.
      {R"([{"id":"a"},])", {}, R"({"id":"a"},])", false},
      {R"([{"id":"a"},{"id":"b"},x,{"id":"d"})", {"a", "b"}, R"(x,{"id":"d"})", false},
      {R"([{"id":"a"},{"id":"b" "c"},{"id":"d"})", {"a"}, R"({"id":"b" "c"},{"id":"d"})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // In a buffer of its own size, so that a read past the text's end is one past the buffer.
    const std::vector<char> exact(c.text.begin(), c.text.end());
    const std::string_view text(exact.data(), exact.size());
    ListIndexOf<Fields> list;
    Reader r(text);
    const RunRead run = list.read_run(r);
    EXPECT_EQ(text.substr(run.taken_to), c.left);
    EXPECT_EQ(run.ended, c.ended);
    std::vector<std::string> ids;
    for (const ListElement& e : list) {
      std::string id;
      e.append_text(0, "-", id);
      ids.push_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(list.total(), c.ids.size());
  }
}

}  // namespace
}  // namespace velk::json
