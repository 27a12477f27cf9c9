#include "render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "list_elements.hpp"
#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/json/reader.hpp"

namespace velk::roomdeck::render {
namespace {

// For tests that want the full rendering: returning false would end it after the current element.
const EachElement kAll = [] { return true; };

// The renderings of a list read into its listing's index, as the list calls read it.
void render(Listing&& listing, std::string_view array, Text out, const EachElement& each) {
  // The listing must be filled before write, which renders from the index alone. ASSERT_TRUE
  // returns from this helper only, so after a failed read the calling test goes on and compares an
  // `out` to which nothing was added.
  json::Reader r(array);
  ASSERT_TRUE(listing.index().read(r) && r.finish()) << r.error().with_position();
  listing.write(out, each);
}
// The empty braces are a filter that sets no condition. A plain std::string passed as `out`
// converts to a Text with `terminal` false, so values come out unescaped unless the caller writes
// {out, true}.
void list_text(ListKind kind, std::string_view array, Text out, const EachElement& each) {
  render(Listing(kind, {}, false), array, out, each);
}
// The kind is fixed to Users although the inputs are often not users at all: the JSON form prints
// whole elements, so scalars and objects with other members must come out too.
void list_json(std::string_view array, std::string& out, const EachElement& each) {
  render(Listing(ListKind::Users, {}, true), array, out, each);
}

// What the generic value of the whole list prints: the reference the streaming renderer
// must match byte for byte.
std::string generic_dump(std::string_view text) {
  // The reference value is read by the same json::Reader as the listing, so a difference points at
  // the rendering and not at two parsers reading a number or a duplicate differently. EXPECT_TRUE
  // is needed here because ASSERT_TRUE cannot be used in a function that returns a value.
  nlohmann::json value;
  json::Reader reader(text);
  EXPECT_TRUE(reader.read_value(value)) << reader.error().message;
  return value.dump(2) + "\n";
}

// `name` serves only to label a failure through SCOPED_TRACE.
struct Case {
  std::string_view name, input;
};

constexpr Case kLists[] = {
    {"empty", "[]"},
    {"empty with blanks", " [ \n ] "},
    {"scalars", R"([1, -2, true, false, null, "x", ""])"},
    {"users", R"([{"user_id":"@a:x","is_admin":true,"deactivated":false},{"user_id":"@b:x"}])"},
    {"members sorted by byte", R"([{"b":1,"a":2,"B":3,"_":4,"é":5,"z":6}])"},
    {"last duplicate wins", R"([{"a":1,"b":2,"a":3},{"k":{"x":1},"k":{"y":[2]}}])"},
    {"escaped keys sort by text", R"([{"\u0062":1,"a":2,"\u0061\u0062":3,"c\"d":4}])"},
    {"escaped key duplicates a plain one", R"([{"a":1,"\u0061":2}])"},
    {"nested", R"([{"o":{"z":{},"a":[[],{}],"m":[1,[2,[3,{"q":null}]]]}}])"},
    {"escapes", R"(["\"\\\/\b\f\n\r\t\u0001\u001f\u007f\u00e9\ud83d\udc4b"])"},
    {"raw non-ASCII and DEL", "[\"h\xc3\xa9llo \x7f \xe2\x82\xac\"]"},
    {"integer edges", "[18446744073709551615, -9223372036854775808, 0, -0]"},
    {"integers beyond 64 bits",
     "[18446744073709551616, -9223372036854775809, 1234567890123456789012]"},
    {"floats", "[1e100, 0.1, 1.0, -0.0, 1E2, 2.5e-10, 1e308, 123456.789e3]"},
    {"float deep inside", R"([{"a":{"b":[1,{"c":0.5}]},"d":"x"}, {"e":1}])"},
    {"whitespace everywhere", " [ { \"a\" : [ 1 , 2 ] , \"b\" :\t{ } } , \n 3 ] "},
};

TEST(Render, ListJsonMatchesTheGenericValue) {
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.name);
    std::string out;
    list_json(c.input, out, kAll);
    EXPECT_EQ(out, generic_dump(c.input));
  }
}

// Random values from a fixed seed: few member names, so duplicates are common, and the
// strings and numbers whose printed forms differ from their input.
std::string random_value(std::mt19937& rng, int depth) {
  static constexpr std::string_view kNames[] = {"a",       "b",        "\\u0061", "B",
                                                "\\u00e9", "\xc3\xa9", "a\\n"};
  // Includes both ends of the 64-bit integer range, an integer beyond it, exponents, and strings
  // whose escapes are not the ones a dump would write, such as \/ for a plain slash.
  static constexpr std::string_view kScalars[] = {"0",
                                                  "-0",
                                                  "17",
                                                  "-9223372036854775808",
                                                  "18446744073709551615",
                                                  "1e2",
                                                  "0.1",
                                                  "-1.5E-3",
                                                  "123456789012345678901234",
                                                  "true",
                                                  "false",
                                                  "null",
                                                  R"("")",
                                                  R"("x\/y")",
                                                  R"("\u0000\u001f\u007f")",
                                                  R"("\ud83d\udc4b \" \\")",
                                                  "\"\xe6\x97\xa5\""};
  // Gives an index from 0 to n - 1. `n` must be at least 1, as n - 1 would wrap for 0. The
  // standard fixes the sequence of mt19937 but not the algorithm of the distribution, so one seed
  // can yield other lists with another standard library.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // 0 is an array, 1 an object, 2 a scalar. Forcing a scalar beyond depth 4 is what ends the
  // recursion: called with depth 1, containers can sit at depths 1 to 4 and depth 5 holds scalars
  // only.
  const std::size_t kind = depth > 4 ? 2 : pick(3);
  if (kind == 2) return std::string(kScalars[pick(std::size(kScalars))]);
  const std::size_t n = pick(5);
  std::string out(1, kind == 0 ? '[' : '{');
  for (std::size_t i = 0; i < n; ++i) {
    // About one separator in four has blanks around it, which the rendering must not carry over.
    if (i) out += pick(4) == 0 ? " , " : ",";
    if (kind == 1) out += "\"" + std::string(kNames[pick(std::size(kNames))]) + "\":";
    out += random_value(rng, depth + 1);
  }
  out += kind == 0 ? ']' : '}';
  return out;
}

TEST(Render, RandomListsMatchTheGenericValue) {
  std::mt19937 rng(20261221);
  for (int i = 0; i < 2000; ++i) {
    std::string list = "[";
    // Elements start at depth 1, the enclosing list being depth 0. Each list has exactly four
    // elements; empty lists are covered by kLists.
    for (int n = 0; n < 4; ++n) list += (n ? "," : "") + random_value(rng, 1);
    list += "]";
    std::string out;
    list_json(list, out, kAll);
    ASSERT_EQ(out, generic_dump(list)) << list;
  }
}

// The text rendering read off the generic value, as the rule says it: a text member is the
// member's string when the element is an object that has it as a string.
std::string users_from_generic(std::string_view list) {
  // Builds the expected text by plain lookups in the parsed value, where the last of duplicate
  // members has already won and escaped names are already decoded.
  nlohmann::json value;
  json::Reader reader(list);
  EXPECT_TRUE(reader.read_value(value));
  std::string out;
  for (const auto& e : value) {
    const auto text = [&](const char* name) {
      // The order of the checks matters: `e` is const, and operator[] on a const value must not be
      // given a name that is absent. An element that is no object, or a member that is no string,
      // gives an empty text.
      return e.is_object() && e.contains(name) && e[name].is_string() ? e[name].get<std::string>()
                                                                      : std::string();
    };
    const auto is_true = [&](const char* name) {
      // Comparing with true holds for the JSON boolean only, so 1 and "true" set no marker.
      return e.is_object() && e.contains(name) && e[name] == true;
    };
    // Both separating blanks are written even when the markers are empty: a user with only an id
    // "u" gives "u", two blanks and a line feed, and an element without an id gives just the two
    // blanks.
    out += text("user_id") + " " + (is_true("is_admin") ? "(admin)" : "") + " " +
           (is_true("deactivated") ? "(deactivated)" : "") + "\n";
  }
  // Counts all elements, including those that are not objects, since each of them has a line of
  // its own.
  return out + std::to_string(value.size()) + " users total\n";
}

TEST(Render, RandomUserListsAsTextMatchTheGenericValue) {
  std::mt19937 rng(42);
  const std::string_view names[] = {"user_id", "is_admin", "deactivated", "user\\u005fid", "x"};
  // The last two values carry field names inside a nested array and object. As members they must
  // not be mistaken for the user's own fields; the object can also be picked as a whole element,
  // and then its fields do count.
  const std::string_view values[] = {R"("u1")",
                                     R"("a\"b\u00e9")",
                                     "true",
                                     "false",
                                     "1",
                                     "null",
                                     R"(["user_id","x"])",
                                     R"({"user_id":"in","is_admin":true})"};
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int i = 0; i < 2000; ++i) {
    std::string list = "[";
    for (std::size_t n = 0, count = pick(4); n < count; ++n) {
      if (n) list += ",";
      // About one element in six is a bare value instead of an object built from members.
      if (pick(6) == 0) {
        list += values[pick(std::size(values))];
        continue;
      }
      list += "{";
      for (std::size_t m = 0, members = pick(5); m < members; ++m) {
        list += (m ? "," : "") + ("\"" + std::string(names[pick(std::size(names))]) + "\":") +
                std::string(values[pick(std::size(values))]);
      }
      list += "}";
    }
    list += "]";
    std::string out;
    list_text(ListKind::Users, list, out, kAll);
    ASSERT_EQ(out, users_from_generic(list)) << list;
  }
}

using velk::testing::element_texts;

// Whether a user element passes `filter`, read off its generic value as the filters say.
bool passes(const nlohmann::json& e, const ListFilter& filter) {
  // Under a filter an element that is no object is dropped, even if the only condition is
  // `deactivated` false. Callers must therefore test filter.any() first, because an unfiltered
  // list keeps such elements.
  if (!e.is_object()) return false;
  const auto is_true = [&](const char* name) { return e.contains(name) && e[name] == true; };
  if (filter.admins && !is_true("is_admin")) return false;
  // A missing `deactivated`, or one that is not the boolean true, counts as not deactivated: the
  // filter {.deactivated = false} keeps {"user_id":"@u1:x"} and drops only users marked true.
  if (filter.deactivated && is_true("deactivated") != *filter.deactivated) return false;
  if (filter.match.empty()) return true;
  for (const char* name : {"user_id", "displayname"}) {
    if (!e.contains(name) || !e[name].is_string()) continue;
    std::string text = e[name];
    // Only the element's text is lowered, so filter.match has to be in lower case already: "u1"
    // finds the value ending in "U1", while "U1" would find nothing. The cast to unsigned char is
    // required because tolower is undefined for negative values, which bytes above 0x7f can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find(filter.match) != std::string::npos) return true;
  }
  return false;
}

// Every format of fields, with and without chosen fields and filters, written from what
// the index noted in its one pass, against each element's text read again by the writer
// of single records, and whole elements in jsonl against the generic value's dump().
TEST(Render, RandomUserListsInTheFormatsOfFieldsMatchTheElementsReadAgain) {
  std::mt19937 rng(2812);
  // creation_ts and x are not among the four user fields. They must stay out of cells and chosen
  // fields, yet still appear in whole jsonl elements.
  const std::string_view names[] = {"user_id",       "displayname", "is_admin", "deactivated",
                                    "user\\u005fid", "creation_ts", "x"};
  // Chosen to need work in at least one format: tabs, quotes, line ends and backslashes for tsv
  // and csv, blanks inside nested values, and numbers such as 1.50 that cells keep as written but
  // a dump prints as 1.5.
  const std::string_view values[] = {R"("@u1:x")",
                                     R"("tab\there, \"quoted\"\r\n\\ \u00e9\/")",
                                     R"("a longer value, well past sixteen bytes, U1")",
                                     "true",
                                     "false",
                                     "null",
                                     "1.50",
                                     "-0",
                                     "1e5",
                                     R"([ 1 , "a\tb" , { "k" : null } ])",
                                     R"({ "user_id" : "in" , "is_admin" : true })",
                                     "\"h\xc3\xa9 \x7f\""};
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Indexes into format::kUserFields, whose order is user_id, displayname, is_admin, deactivated.
  // {2, 0} asks for is_admin and then user_id, so the order of choice is tested too; the empty
  // choice means all fields, or whole elements in jsonl.
  const std::vector<std::vector<std::size_t>> choices = {{}, {2, 0}, {1, 3, 0, 2}, {3}};
  const ListFilter filters[] = {{}, {.admins = true}, {.deactivated = false}, {.match = "u1"}};
  for (int i = 0; i < 1500; ++i) {
    std::string list = "[";
    for (std::size_t n = 0, count = pick(5); n < count; ++n) {
      if (n) list += " ,";
      if (pick(6) == 0) {
        list += values[pick(std::size(values))];
        continue;
      }
      list += "{";
      for (std::size_t m = 0, members = pick(6); m < members; ++m) {
        list += (m ? ", " : "") + ("\"" + std::string(names[pick(std::size(names))]) + "\" :") +
                std::string(values[pick(std::size(values))]);
      }
      list += "}";
    }
    list += "]";
    nlohmann::json generic;
    json::Reader reader(list);
    ASSERT_TRUE(reader.read_value(generic)) << list;
    // texts[k] and generic[k] must be the same element, since the filter is judged on the generic
    // value and the text is what gets written.
    const auto texts = element_texts(list);
    const auto format =
        std::array{format::Format::Tsv, format::Format::Csv, format::Format::Jsonl}[pick(3)];
    const auto& chosen = choices[pick(choices.size())];
    const ListFilter& filter = filters[pick(std::size(filters))];
    const format::Shape shape{.format = format, .names = format::kUserFields, .chosen = chosen};

    std::vector<std::string_view> kept;
    std::string want;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // The test of any() comes first because passes() refuses elements that are not objects, and
      // without a filter those have to be kept.
      if (!filter.any() || passes(generic[k], filter)) {
        kept.push_back(texts[k]);
        want += generic[k].dump() + "\n";
      }
    }
    // The dumps gathered above are the expectation only for jsonl with no chosen fields. Any other
    // combination is replaced by what write_elements makes of the kept texts, including the header
    // line of tsv and csv.
    if (format != format::Format::Jsonl || !chosen.empty()) {
      want.clear();
      format::write_elements(shape, kept, want, kAll);
    }
    std::string out;
    render(Listing(ListKind::Users, filter, shape), list, out, kAll);
    ASSERT_EQ(out, want) << list << "\nformat " << format::name(format) << ", " << chosen.size()
                         << " fields chosen, filtered " << filter.any();
  }
}

// The awkward elements by name: the last of duplicate members (one of them spelled with an
// escape), values of other kinds under the fields, a nested value with blanks, an element
// that is no object.
TEST(Render, CellsOfAwkwardElements) {
  constexpr std::string_view kList =
      R"([{"is_admin":false,"user_id":"@a:x","user\u005fid":"@b:x","displayname":[ 1 , "t\tb" ]},)"
      R"( {"displayname":null,"is_admin":"yes","deactivated":1.50,"user_id":"caf\u00e9"} , 3])";
  // user_id, displayname and deactivated, leaving out is_admin.
  const std::size_t some[] = {0, 1, 3};
  // The first element's user_id is "@b:x", as the later, escaped spelling wins. Its displayname
  // loses its blanks; tsv then doubles the backslash of \t, and csv wraps the cell in quotes and
  // doubles those inside. A null and a missing member both give an empty cell, but jsonl with
  // chosen fields writes the null and omits the missing one. There 1.50 keeps its digits, while
  // whole elements follow the dump: 1.5 and sorted members. The element 3 gives empty cells, {} or
  // 3.
  const struct {
    format::Format format;
    std::span<const std::size_t> chosen;
    std::string_view out;
  } cases[] = {
      {format::Format::Tsv,
       {},
       "user_id\tdisplayname\tis_admin\tdeactivated\n"
       "@b:x\t[1,\"t\\\\tb\"]\tfalse\t\n"
       "caf\xc3\xa9\t\tyes\t1.50\n"
       "\t\t\t\n"},
      {format::Format::Csv, some,
       "user_id,displayname,deactivated\r\n"
       "@b:x,\"[1,\"\"t\\tb\"\"]\",\r\n"
       "caf\xc3\xa9,,1.50\r\n"
       ",,\r\n"},
      {format::Format::Jsonl, some,
       "{\"user_id\":\"@b:x\",\"displayname\":[1,\"t\\tb\"]}\n"
       "{\"user_id\":\"caf\xc3\xa9\",\"displayname\":null,\"deactivated\":1.50}\n"
       "{}\n"},
      {format::Format::Jsonl,
       {},
       "{\"displayname\":[1,\"t\\tb\"],\"is_admin\":false,\"user_id\":\"@b:x\"}\n"
       "{\"deactivated\":1.5,\"displayname\":null,\"is_admin\":\"yes\",\"user_id\":\"caf\xc3\xa9\"}"
       "\n"
       "3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << format::name(c.format) << " " << c.chosen.size());
    std::string out;
    render(Listing(
               ListKind::Users, {},
               format::Shape{.format = c.format, .names = format::kUserFields, .chosen = c.chosen}),
           kList, out, kAll);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Render, DeepNestingMatchesTheGenericValue) {
  std::string deep = "[";
  // Even steps open an object and odd ones an array, so the closing loop has to run backwards to
  // pair them. With the outer list this makes 121 levels, and the innermost 1 is indented by 242
  // blanks.
  for (int i = 0; i < 120; ++i) deep += i % 2 ? "[" : "{\"k\":";
  deep += "1";
  for (int i = 119; i >= 0; --i) deep += i % 2 ? "]" : "}";
  deep += "]";
  std::string out;
  list_json(deep, out, kAll);
  EXPECT_EQ(out, generic_dump(deep));
}

// `kind` selects the line layout, and `expected` is the complete output, including the count line
// where the kind has one.
struct TextCase {
  std::string_view name;
  ListKind kind;
  std::string_view input, expected;
};

// "(unnamed)" stands for a name that is missing or not a string; an empty string is a name, so
// room !e ends in a blank instead. Messages have no count line, and an empty list of them renders
// as nothing. The line feed within "hi\nthere" stays raw because these cases are not for a
// terminal.
constexpr TextCase kTexts[] = {
    {"users", ListKind::Users,
     R"([{"user_id":"@a:x","is_admin":true,"deactivated":false},
         {"user_id":"@b:x","is_admin":false,"deactivated":true},
         {"user_id":"@c:x","is_admin":true,"deactivated":true},
         {"user_id":"@d:x"}])",
     "@a:x (admin) \n@b:x  (deactivated)\n@c:x (admin) (deactivated)\n@d:x  \n4 users total\n"},
    {"users empty", ListKind::Users, "[]", "0 users total\n"},
    {"admin only marker", ListKind::Users, R"([{"user_id":"u1","is_admin":true}])",
     "u1 (admin) \n1 users total\n"},
    {"non-objects", ListKind::Users, R"([1, "u", null, [{"user_id":"x"}]])",
     "  \n  \n  \n  \n4 users total\n"},
    {"markers only for true", ListKind::Users,
     R"([{"user_id":"u","is_admin":"true","deactivated":1},{"is_admin":{"a":true}}])",
     "u  \n  \n2 users total\n"},
    {"user_id not a string", ListKind::Users, R"([{"user_id":7},{"user_id":null}])",
     "  \n  \n2 users total\n"},
    {"last duplicate wins", ListKind::Users,
     R"([{"user_id":"a","user_id":"b","is_admin":true,"is_admin":false},{"user_id":"a","user_id":1}])",
     "b  \n  \n2 users total\n"},
    {"escaped member names and values", ListKind::Users,
     R"([{"\u0075ser_id":"caf\u00e9 \"q\"\t\\","deactivated":true}])",
     "caf\xc3\xa9 \"q\"\t\\  (deactivated)\n1 users total\n"},
    {"members nested deeper are not read", ListKind::Users,
     R"([{"x":{"user_id":"no","is_admin":true},"user_id":"yes"}])", "yes  \n1 users total\n"},
    {"rooms", ListKind::Rooms,
     R"([{"room_id":"!a","name":"General"},{"room_id":"!b"},{"room_id":"!c","name":null},
         {"room_id":"!d","name":5},{"room_id":"!e","name":""},"x"])",
     "!a General\n!b (unnamed)\n!c (unnamed)\n!d (unnamed)\n!e \n (unnamed)\n6 rooms total\n"},
    {"rooms empty", ListKind::Rooms, "[]", "0 rooms total\n"},
    {"messages", ListKind::Messages,
     R"([{"event_id":"$1","sender":"@a","body":"hi\nthere"},{"body":"b"},7])",
     "[$1] @a: hi\nthere\n[] : b\n[] : \n"},
    {"messages empty", ListKind::Messages, "[]", ""},
};

TEST(Render, ListText) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.name);
    std::string out;
    list_text(c.kind, c.input, out, kAll);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Render, EachElementSeesEveryElementAndCanStop) {
  int seen = 0;
  std::string out;
  // The callback returns true after the first element and false after the second, so the third
  // must never be reported.
  list_json("[1,2,3]", out, [&] { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
  seen = 0;
  // `out` still holds the earlier JSON, which does no harm as only the calls are counted. The
  // elements are not rooms, yet each must trigger the callback.
  list_text(ListKind::Rooms, "[1,2,3]", out, [&] { return ++seen > 0; });
  EXPECT_EQ(seen, 3);
}

// The runner passes the text on in pieces between elements; the pieces must join up to
// what one piece would have been.
TEST(Render, PiecesJoinToTheWhole) {
  const std::string_view list = R"([{"user_id":"a","is_admin":true},2,{"user_id":"c"}])";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    std::string whole, out, pieces;
    // Empties the very string the rendering appends to, between two elements. The renderer must
    // not rely on earlier text still being in `out`.
    const EachElement flush = [&] {
      pieces += out;
      out.clear();
      return true;
    };
    if (json) {
      list_json(list, whole, kAll);
      list_json(list, out, flush);
    } else {
      list_text(ListKind::Users, list, whole, kAll);
      list_text(ListKind::Users, list, out, flush);
    }
    // What follows the last callback, such as the count line, is still in `out` and has to be
    // added to the pieces.
    EXPECT_EQ(pieces + out, whole);
  }
}

TEST(Render, Health) {
  std::string out;
  // An absent optional leaves out its line altogether. The second call shows the difference from
  // an empty string, for which "Server name: " is still printed.
  health_text({false, std::nullopt, std::nullopt, false, std::nullopt}, out);
  EXPECT_EQ(out, "Server: UNHEALTHY\nMatrix: unreachable\n");
  out.clear();
  health_text({true, "work", "", true, "1.2"}, out);
  EXPECT_EQ(out, "Server: OK\nMatrix: reachable\nServer name: \nVersion: 1.2\nProfile: work\n");
}

TEST(Render, Stats) {
  std::string out;
  // The values are given as memory, server name, rooms, users and version, but users are printed
  // before rooms. Different numbers for the two make a swap show up; the larger one is the
  // greatest signed 64-bit integer.
  stats_text({std::nullopt, "s", -3, 9223372036854775807, "v"}, out);
  EXPECT_EQ(out, "Server: s\nVersion: v\nUsers: 9223372036854775807\nRooms: -3\n");
  out.clear();
  stats_text({"1 GB", "s", 0, 0, "v"}, out);
  EXPECT_EQ(out, "Server: s\nVersion: v\nUsers: 0\nRooms: 0\nMemory: 1 GB\n");
}

TEST(Render, Profiles) {
  std::string out;
  // The count line is written even when there are no names.
  profiles_text({}, out);
  EXPECT_EQ(out, "0 profiles\n");
  out.clear();
  profiles_text({"work", "home"}, out);
  EXPECT_EQ(out, "work\nhome\n2 profiles\n");
}

// For a terminal every server value keeps its text but shows its controls; the layout's
// own line feeds and words stay as they are.
TEST(Render, ServerValuesForATerminal) {
  // Holds escape sequences that set a terminal's title and colour, a line feed, a tab, and U+202E
  // (bytes e2 80 ae), which reverses the direction of the text after it.
  const std::string hostile = "\x1b]0;pwned\a\x1b[31mRED\nnext\t\xe2\x80\xae";
  const std::string shown = R"(\u{1b}]0;pwned\u{7}\u{1b}[31mRED\nnext\t\u{202e})";
  std::string out;
  health_text({true, hostile, hostile, true, hostile}, {out, true});
  EXPECT_EQ(out, "Server: OK\nMatrix: reachable\nServer name: " + shown + "\nVersion: " + shown +
                     "\nProfile: " + shown + "\n");
  out.clear();
  stats_text({hostile, hostile, 1, 2, hostile}, {out, true});
  EXPECT_EQ(out, "Server: " + shown + "\nVersion: " + shown +
                     "\nUsers: 2\nRooms: 1\nMemory: " + shown + "\n");
  out.clear();
  profiles_text({hostile}, {out, true});
  EXPECT_EQ(out, shown + "\n1 profiles\n");

  struct Case {
    std::string_view name;
    ListKind kind;
    std::string_view input, want;
  };
  // Covers controls beyond ASCII's first 32: U+0085, the directional isolate U+2066, and DEL. The
  // CR LF within the message body becomes visible text, so the message keeps to one line.
  const Case cases[] = {
      {"users", ListKind::Users, R"([{"user_id":"@a\u001b[2J:x","is_admin":true}])",
       "@a\\u{1b}[2J:x (admin) \n1 users total\n"},
      {"rooms", ListKind::Rooms, R"([{"room_id":"!r\u0085:x","name":"a\nb"},{"room_id":"!s:x"}])",
       "!r\\u{85}:x a\\nb\n!s:x (unnamed)\n2 rooms total\n"},
      {"messages", ListKind::Messages,
       R"([{"event_id":"$e\u2066","sender":"@s\u007f","body":"one\r\ntwo"}])",
       "[$e\\u{2066}] @s\\u{7f}: one\\r\\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    list_text(c.kind, c.input, {out, true}, kAll);
    EXPECT_EQ(out, c.want);
    // Not for a terminal: the values as they are.
    std::string plain, generic;
    list_text(c.kind, c.input, plain, kAll);
    // Each input has at least one character that a terminal rendering escapes, so equal outputs
    // would mean the flag had no effect.
    EXPECT_NE(plain, out);
  }
}

// The tool with its standard output on a pseudo-terminal; what the terminal received.
velk::testing::RunResult run_on_terminal(const std::vector<std::string>& args,
                                         const velk::testing::RunOptions& options) {
  std::vector<std::string> argv = {
      "python3", (velk::testing::source_dir() / "testing/support/on_terminal.py").string(),
      "--stdout", velk::testing::roomdeck_binary().string()};
  // The arguments must come after the tool's path, so that they follow the command to be run on
  // the terminal.
  argv.insert(argv.end(), args.begin(), args.end());
  return velk::testing::run_process(argv, options);
}

TEST(RenderOnATerminal, MessagesCannotDriveTheTerminal) {
  velk::testing::TempDir tmp;
  const auto sockets = tmp.path() / "s";
  std::filesystem::create_directories(sockets / "velk_roomdeck");
  velk::testing::ProxyStandin proxy(tmp.path(), "{}",
                                    velk::testing::source_dir() / "testing/proxy/test_seed.json",
                                    sockets / "velk_roomdeck" / "rpc.sock");
  velk::testing::RunOptions options;
  // VELK_SOCKET_DIR names the parent directory, below which the socket sits as
  // velk_roomdeck/rpc.sock.
  options.env = {{"HOME", tmp.path().string()}, {"VELK_SOCKET_DIR", sockets.string()}};
  const auto tool = velk::testing::roomdeck_binary().string();
  const std::string room = "!named:main.test";
  // The second literal is split before "evil" because a hex escape takes all the hex digits that
  // follow: unsplit, \xae and the e would be read as one escape.
  for (const std::string message : {"\x1b]0;pwned\a\x1b[31mRED",
                                    "line one\nline two\t\xe2\x80\xae"
                                    "evil"}) {
    auto sent = velk::testing::run_process({tool, "send", "--room-id", room, "--message", message},
                                           options);
    ASSERT_EQ(sent.status, 0) << sent.err;
  }

  auto shown = run_on_terminal({"messages", "--room-id", room}, options);
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The terminal turns each line feed of the tool's own into CR LF.
  EXPECT_EQ(shown.out,
            "[$roomdeck1:main.test] @bot:main.test: \\u{1b}]0;pwned\\u{7}\\u{1b}[31mRED\r\n"
            "[$roomdeck2:main.test] @bot:main.test: line one\\nline two\\t\\u{202e}evil\r\n");

  // Piped, the output is what it always was; as JSON on a terminal, the same JSON with the
  // characters that JSON leaves raw and a terminal obeys written as escapes.
  auto piped = velk::testing::run_process({tool, "messages", "--room-id", room}, options);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "[$roomdeck1:main.test] @bot:main.test: \x1b]0;pwned\a\x1b[31mRED\n"
            "[$roomdeck2:main.test] @bot:main.test: line one\nline two\t\xe2\x80\xae"
            "evil\n");
  auto json_piped =
      velk::testing::run_process({tool, "messages", "--room-id", room, "--json"}, options);
  auto json_shown = run_on_terminal({"messages", "--room-id", room, "--json"}, options);
  ASSERT_EQ(json_shown.status, 0) << json_shown.err;
  std::string crlf;
  // Applies the terminal's change of LF to CR LF to the piped output, so that the two can be
  // compared. Line feeds inside messages are escaped in JSON, so only those of the layout are
  // affected.
  for (const char c : json_piped.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::size_t override_at = crlf.find("\xe2\x80\xae");
  ASSERT_NE(override_at, std::string::npos) << crlf;
  EXPECT_EQ(json_shown.out, crlf.replace(override_at, 3, "\\u202e"));
  // The controls are already escaped in piped JSON, since JSON strings may not hold them raw.
  EXPECT_NE(json_piped.out.find(R"(\u001b]0;pwned\u0007\u001b[31mRED)"), std::string::npos)
      << json_piped.out;
}

}  // namespace
}  // namespace velk::roomdeck::render
