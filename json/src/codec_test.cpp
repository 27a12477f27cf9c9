/*
 * Checks the record codec through its public `read`, `write_string`, `to_string` and
 * `to_pretty_string`, using small records declared here. Most tests run a table of inputs against
 * the exact text or error message expected, so a change of wording in the reader or codec shows up
 * here. Writing is tested first, because the reading tests often compare a result by writing it
 * back as compact JSON. The last tests cover lists around the length at which memory is reserved,
 * and full round trips.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velk/json/record.hpp"

// Records of the test's own, shaped like the ones the clients declare.
namespace probe {

// The two required members stand among optional ones, so the tests can tell which missing member
// is reported first and that absent ones leave no gap.
struct Status {
  bool healthy = false;
  std::optional<std::string> profile;
  std::optional<std::string> server_name;
  bool server_reachable = false;
  std::optional<std::string> version;
};

// Has a single member, for the singular "1 element" in the length message.
struct Ack {
  bool ok = false;
};

// Signed integers, one required and one optional. Tests fill this record by position, so
// reordering the fields changes what they set.
struct Counts {
  std::optional<std::string> label;
  std::int64_t total = 0;
  std::optional<std::int64_t> pid;
};

// With its only member absent it is written as `{}`, which must stay distinct from an absent
// policy.
struct Policy {
  std::optional<std::int64_t> interval_ms;
};

// A record inside a record, and the unsigned integer that must refuse negative input.
struct Check {
  std::optional<Policy> policy;
  std::optional<std::uint64_t> port;
};

// One required name, then an optional member of each larger kind: map, list of records, list of
// strings, nullable and generic value.
struct Job {
  std::string name;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::vector<Check>> checks;
  std::optional<std::vector<std::string>> tags;
  // Has three states: absent is left out, present but empty is written as null, and present with
  // text is written as a string.
  std::optional<velk::json::Nullable<std::string>> displayname;
  // As a plain optional, it reads null as absent, even though a generic value could hold null
  // itself.
  std::optional<nlohmann::json> extra;
};

// The zero-member case: the member table is empty and the writing loop does not run.
struct Empty {};

}  // namespace probe

template <>
struct velk::json::Record<probe::Status> {
  using T = probe::Status;
  static constexpr std::string_view name = "Status";
  // This order is the output order, the order of values in the array form, and the order in which
  // missing members are reported. Moving an entry changes the expected texts below.
  static constexpr auto members = std::tuple{
      member("healthy", &T::healthy),         member("profile", &T::profile),
      member("server_name", &T::server_name), member("server_reachable", &T::server_reachable),
      member("version", &T::version),
  };
};

template <>
struct velk::json::Record<probe::Ack> {
  static constexpr std::string_view name = "Ack";
  static constexpr auto members = std::tuple{member("ok", &probe::Ack::ok)};
};

template <>
struct velk::json::Record<probe::Counts> {
  using T = probe::Counts;
  static constexpr std::string_view name = "Counts";
  static constexpr auto members =
      std::tuple{member("label", &T::label), member("total", &T::total), member("pid", &T::pid)};
};

template <>
struct velk::json::Record<probe::Policy> {
  static constexpr std::string_view name = "Policy";
  static constexpr auto members = std::tuple{member("interval_ms", &probe::Policy::interval_ms)};
};

template <>
struct velk::json::Record<probe::Check> {
  static constexpr std::string_view name = "Check";
  static constexpr auto members =
      std::tuple{member("policy", &probe::Check::policy), member("port", &probe::Check::port)};
};

template <>
struct velk::json::Record<probe::Job> {
  using T = probe::Job;
  static constexpr std::string_view name = "Job";
  static constexpr auto members = std::tuple{
      member("name", &T::name),
      member("env", &T::env),
      member("checks", &T::checks),
      member("tags", &T::tags),
      member("displayname", &T::displayname),
      member("extra", &T::extra),
  };
};

template <>
struct velk::json::Record<probe::Empty> {
  static constexpr std::string_view name = "Empty";
  // Deduces an empty tuple, so the index sequence and the member array have length 0.
  static constexpr auto members = std::tuple{};
};

namespace velk::json {
namespace {

TEST(RecordWrite, CompactInDeclaredOrderLeavingOutAbsentMembers) {
  probe::Job full;
  full.name = "a";
  // Inserted as K, A but expected as A, K: the map sorts by name, and only record members keep
  // their declared order.
  full.env = std::map<std::string, std::string>{{"K", "v"}, {"A", "b"}};
  // The first check has a policy with nothing in it and gives `{"policy":{}}`; the second has no
  // policy at all and gives only its port.
  full.checks = std::vector<probe::Check>{{probe::Policy{}, std::nullopt}, {std::nullopt, 8080}};
  // Present but empty, so `[]` is written; only an absent list is left out.
  full.tags = std::vector<std::string>{};
  // Present without a value, the state that must come out as null.
  full.displayname = Nullable<std::string>{};
  // Pairs that start with a string make this an object, while `{true, nullptr, 1.5}` becomes an
  // array. The keys are written sorted, y before z.
  full.extra = nlohmann::json{{"z", 1}, {"y", {true, nullptr, 1.5}}};
  probe::Job named_display;
  named_display.name = "n";
  named_display.displayname = Nullable<std::string>{"D"};

  const std::pair<std::string, std::string> cases[] = {
      {to_string(probe::Empty{}), "{}"},
      {to_string(probe::Job{}), R"({"name":""})"},
      {to_string(named_display), R"({"name":"n","displayname":"D"})"},
      {to_string(full),
       R"({"name":"a","env":{"A":"b","K":"v"},"checks":[{"policy":{}},{"port":8080}],)"
       R"("tags":[],"displayname":null,"extra":{"y":[true,null,1.5],"z":1}})"},
      {to_string(probe::Counts{std::nullopt, -1, std::nullopt}), R"({"total":-1})"},
      {to_string(std::vector<nlohmann::json>{}), "[]"},
      {to_string(std::string("x")), R"("x")"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(RecordWrite, PrettyWithTwoSpaceIndent) {
  probe::Job job;
  job.name = "a";
  job.env = std::map<std::string, std::string>{};
  // The interval lies inside the job, the list, the check and the policy, so it is at depth 4 and
  // indented by 8 spaces.
  job.checks = std::vector<probe::Check>{{probe::Policy{5}, 1}};
  // Parsed with b before a and expected the other way round, since generic objects sort their
  // names. The empty array has to stay on one line.
  job.extra = nlohmann::json::parse(R"({"b":[],"a":{"c":[1,"x"]}})");
  EXPECT_EQ(to_pretty_string(job),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"env\": {},\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"policy\": {\n"
            "        \"interval_ms\": 5\n"
            "      },\n"
            "      \"port\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"extra\": {\n"
            "    \"a\": {\n"
            "      \"c\": [\n"
            "        1,\n"
            "        \"x\"\n"
            "      ]\n"
            "    },\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
  // An empty record gets no line break, and no line feed follows the last bracket.
  EXPECT_EQ(to_pretty_string(probe::Empty{}), "{}");
  EXPECT_EQ(to_pretty_string(std::vector<std::string>{"a"}), "[\n  \"a\"\n]");
}

// Uses the library's own `dump` as the reference for the separate generic writer. The inputs lean
// on number formats: exponents, negative zero, and the smallest signed and largest unsigned 64-bit
// integers, which are stored as different number types.
TEST(RecordWrite, GenericValuesMatchNlohmannDump) {
  const char* docs[] = {
      R"({"b":[1,-2,3.25,1e100,0.1,true,null],"a":{"x":"\u0001\u001f\"\\/\u007f\u00e9"}})",
      "[1e15,1e16,1e-5,0.0001,123456789012345678.0,-0.0]",
      "[]",
      "{}",
      "[[[]],{}]",
      R"({"":[{}]})",
      "-9223372036854775808",
      "18446744073709551615",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    const auto value = nlohmann::json::parse(doc);
    EXPECT_EQ(to_string(value), value.dump());
    // `dump(2)` means two spaces per level, the same indent as the pretty form.
    EXPECT_EQ(to_pretty_string(value), value.dump(2));
  }
}

TEST(WriteString, EscapesControlCharactersOnly) {
  // The row of control bytes passes its length explicitly because it begins with a zero byte. The
  // UTF-8 row is 7 bytes long, so it takes the path for single bytes. The last row has two plain
  // blocks of 8, then a quote, then another plain block and two bytes left over.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"0123456789abcdef\"0123456789", R"("0123456789abcdef\"0123456789")"},
  };
  for (const auto& [text, expected] : cases) {
    // A fresh string per case, since `write_string` appends.
    std::string out;
    write_string(out, text);
    EXPECT_EQ(out, expected);
  }
}

// `written` is compared only when `error` is empty, so failing cases leave it out.
struct ReadCase {
  std::string_view name, input;
  std::string_view error;  // empty: accepted
  std::string_view written = {};
};

// Several inputs contain two problems, and the expected message shows which one wins. The repeated
// `version` also lacks `healthy`, but missing members are looked for only after the closing brace,
// so the duplicate is reported. The lone surrogate likewise comes before the missing
// `server_reachable`. The unknown `x` appears twice without an error.
const ReadCase kStatusCases[] = {
    {"required only", R"({"healthy":true,"server_reachable":false})", "",
     R"({"healthy":true,"server_reachable":false})"},
    {"null optional is absent", R"({"healthy":true,"server_reachable":true,"version":null})", "",
     R"({"healthy":true,"server_reachable":true})"},
    {"other members skipped whatever their value",
     R"({"x":{"y":[1,{"z":null}]},"healthy":true,"x":2,"server_reachable":true,"w":"\u00e9"})", "",
     R"({"healthy":true,"server_reachable":true})"},
    {"members in any order", R"({"version":"1","server_reachable":false,"healthy":false})", "",
     R"({"healthy":false,"server_reachable":false,"version":"1"})"},
    {"array form", R"([true,null,"srv",true,"v2"])", "",
     R"({"healthy":true,"server_name":"srv","server_reachable":true,"version":"v2"})"},
    {"missing required", R"({"server_reachable":true})", "missing field `healthy`"},
    {"first missing in declared order", R"({"version":"1"})", "missing field `healthy`"},
    {"second required missing", R"({"healthy":true})", "missing field `server_reachable`"},
    {"duplicate member", R"({"healthy":true,"healthy":true,"server_reachable":true})",
     "duplicate field `healthy`"},
    {"duplicate optional even when null", R"({"version":null,"version":"1"})",
     "duplicate field `version`"},
    {"wrong member type", R"({"healthy":1,"server_reachable":true})",
     "invalid type: integer `1`, expected a boolean"},
    {"null for a required member", R"({"healthy":null,"server_reachable":true})",
     "invalid type: null, expected a boolean"},
    {"wrong optional type", R"({"healthy":true,"server_reachable":true,"profile":7})",
     "invalid type: integer `7`, expected a string"},
    {"short array", "[true]", "invalid length 1, expected struct Status with 5 elements"},
    {"empty array", "[]", "invalid length 0, expected struct Status with 5 elements"},
    {"long array", "[true,null,null,true,null,1,2]",
     "invalid length 7, expected fewer elements in array"},
    {"string instead of record", R"("x")", R"(invalid type: string "x", expected struct Status)"},
    {"null instead of record", "null", "invalid type: null, expected struct Status"},
    {"invalid skipped member", R"({"x":[1,],"healthy":true,"server_reachable":true})",
     "trailing comma"},
    {"skipped member with lone surrogate", R"({"x":"\udc00","healthy":true})",
     "lone surrogate in hex escape"},
};

TEST(RecordRead, ObjectAndArrayForms) {
  for (const auto& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    auto status = read<probe::Status>(c.input);
    if (c.error.empty()) {
      // Has to stop the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(status) << status.error().message;
      // Comparing the written form checks all members at once, including that null ones became
      // absent.
      EXPECT_EQ(to_string(*status), c.written);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
    }
  }
}

// The position belongs to the contract as much as the message does, and its place depends on the
// kind of error.
TEST(RecordRead, ErrorPositions) {
  struct Case {
    std::string_view input;
    std::size_t line, column;
  };
  // Columns count bytes from 1. `{"healthy":true}` is 16 bytes long, so its brace is in column 16.
  // In the duplicate case the second value follows 16 + 10 bytes and starts in column 27. After a
  // line feed the count starts again.
  const Case cases[] = {
      {R"({"healthy":true})", 1, 16},                  // missing: at the closing brace
      {R"({"healthy":true,"healthy":false})", 1, 27},  // duplicate: at its value
      {"{\n\"healthy\": 1}", 2, 12},                   // wrong type: at the value
      {"[true,\n null]", 2, 6},                        // short array: at the bracket
      {"[true,null,null,true,null,\n 1,2]", 2, 2},     // long array: at the first extra
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto status = read<probe::Status>(c.input);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().line, c.line);
    EXPECT_EQ(status.error().column, c.column);
  }
}

TEST(RecordRead, LengthExpectationIsSingularForOneMember) {
  // `[1]` has the right length and fails on the type of its element. `[true,false]` counts 1 + 1 =
  // 2, and that message does not name the struct.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "invalid length 0, expected struct Ack with 1 element"},
      {"[true,false]", "invalid length 2, expected fewer elements in array"},
      {"[1]", "invalid type: integer `1`, expected a boolean"},
      {"{}", "missing field `ok`"},
  };
  for (const auto& [input, error] : cases) {
    auto ack = read<probe::Ack>(input);
    ASSERT_FALSE(ack) << input;
    EXPECT_EQ(ack.error().message, error);
  }
  auto ack = read<probe::Ack>("[true]");
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->ok);
}

TEST(RecordRead, IntegerMembers) {
  // The signed limits are accepted and one above the maximum is refused, not wrapped. Numbers with
  // a fraction and numbers inside strings are not converted. The last row uses the array form,
  // with null for the absent label.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"total":9223372036854775807})", ""},
      {R"({"total":-9223372036854775808,"pid":null})", ""},
      {R"({"total":9223372036854775808})",
       "invalid type: integer `9223372036854775808`, expected i64"},
      {R"({"total":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"total":1,"pid":18446744073709551615})",
       "invalid type: integer `18446744073709551615`, expected i64"},
      {R"({"total":"1"})", R"(invalid type: string "1", expected i64)"},
      {R"([null,12,7])", ""},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto counts = read<probe::Counts>(input);
    if (error.empty()) {
      ASSERT_TRUE(counts) << counts.error().message;
    } else {
      ASSERT_FALSE(counts);
      EXPECT_EQ(counts.error().message, error);
    }
  }
  // The table checks only acceptance, so one input is read again to check that the values land in
  // the right members.
  auto counts = read<probe::Counts>(R"([null,12,7])");
  EXPECT_EQ(counts->total, 12);
  EXPECT_EQ(counts->pid, 7);
}

TEST(RecordRead, NestedRecordsListsMapsAndNullable) {
  // Repeats K inside `env`, where the later value wins, and gives one policy as `{}` and the other
  // as null.
  auto job = read<probe::Job>(
      R"({"name":"a\n","env":{"K":"v","K":"w"},"checks":[{"policy":{}},{"port":80,"policy":null}],)"
      R"("tags":["x"],"displayname":null,"extra":{"b":1,"a":[]}})");
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->name, "a\n");
  EXPECT_EQ((*job->env)["K"], "w");
  ASSERT_EQ(job->checks->size(), 2u);
  // An empty object makes the policy present, while the null in the second check leaves it absent.
  EXPECT_TRUE((*job->checks)[0].policy.has_value());
  EXPECT_FALSE((*job->checks)[1].policy.has_value());
  // The outer optional is set and the inner one is empty, which is how an explicit null differs
  // from a missing member.
  ASSERT_TRUE(job->displayname.has_value());
  EXPECT_FALSE(job->displayname->has_value());
  EXPECT_EQ(to_string(*job->extra), R"({"a":[],"b":1})");

  // In `[[{}]]` the inner array is taken as a check in array form: `{}` is read as its policy,
  // then the list ends with one of two values, hence length 1. The other rows show that an error
  // inside a nested value keeps the expectation of the innermost type.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"name":"a","env":{"K":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","env":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"a","checks":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","checks":[{"port":-1}]})", "invalid type: integer `-1`, expected u64"},
      {R"({"name":"a","checks":[[{}]]})",
       "invalid length 1, expected struct Check with 2 elements"},
      {R"({"name":"a","checks":[{"policy":{"interval_ms":true}}]})",
       "invalid type: boolean `true`, expected i64"},
      {R"({"name":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","checks":[1]})", "invalid type: integer `1`, expected struct Check"},
  };
  for (const auto& [input, error] : errors) {
    SCOPED_TRACE(input);
    auto bad = read<probe::Job>(input);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, error);
  }
}

// Types other than records can stand at the top level and go through the same codecs.
TEST(RecordRead, TopLevelSingleValues) {
  auto list = read<std::vector<nlohmann::json>>(R"([{"b":1,"a":2},"x",3])");
  ASSERT_TRUE(list);
  EXPECT_EQ(to_string(*list), R"([{"a":2,"b":1},"x",3])");
  auto names = read<std::vector<std::string>>(R"(["a","b"])");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  auto any = read<nlohmann::json>("true");
  ASSERT_TRUE(any);
  EXPECT_EQ(*any, nlohmann::json(true));

  // Messages are copied into strings because the results they come from are temporaries. Each
  // input has to fail, since `error()` is called without a check. In `"a" "b"` the first string is
  // read well, and `finish` then rejects what follows.
  const std::pair<std::string, std::string_view> errors[] = {
      {read<std::vector<nlohmann::json>>("{}").error().message,
       "invalid type: map, expected a sequence"},
      {read<std::vector<std::string>>("[1]").error().message,
       "invalid type: integer `1`, expected a string"},
      {read<std::string>("null").error().message, "invalid type: null, expected a string"},
      {read<std::string>(R"("a" "b")").error().message, "trailing characters"},
  };
  for (const auto& [message, expected] : errors) EXPECT_EQ(message, expected);
}

TEST(RecordRead, ListsLongerThanTheLengthSample) {
  // Element sizes vary so that the reserved guess is wrong both ways.
  for (const std::size_t n : {15u, 16u, 17u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<std::string>> lists;
    for (std::size_t i = 0; i < n; ++i) {
      // Makes `i % 7` copies of one string, so list 0 is empty and the inner lists stay below the
      // sample length. The first 16 lists hold strings of one character and later ones up to 49,
      // so the sample's mean size is a poor guide to the rest.
      lists.emplace_back(i % 7, std::string(i < 16 ? 1 : i % 50, 'x'));
    }
    const std::string text = to_string(lists);
    auto back = read<std::vector<std::vector<std::string>>>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, lists);
    // Here the long lists are read as generic values inside a list of two. Checking the second one
    // shows that reading stopped at the right place after the first.
    auto nested = read<std::vector<nlohmann::json>>("[" + text + "," + text + "]");
    ASSERT_TRUE(nested);
    EXPECT_EQ(to_string((*nested)[1]), text);
  }
}

TEST(RecordRead, WrittenRecordsReadBackUnchanged) {
  probe::Job job;
  // A quote, a control character and a two-byte UTF-8 character, so escaping and unescaping both
  // take part.
  job.name = "\"quoted\"\x01\xc3\xa9";
  job.env = std::map<std::string, std::string>{{"PATH", "/bin"}};
  // A negative signed value and the largest unsigned one, which would be damaged by a detour
  // through a double or a signed integer.
  job.checks = std::vector<probe::Check>{{probe::Policy{-5}, 18446744073709551615ULL}};
  job.tags = std::vector<std::string>{"", "t"};
  job.displayname = Nullable<std::string>{"d"};
  job.extra = nlohmann::json::parse(R"({"n":[1.5,-1,{"k":null}]})");
  const std::string compact = to_string(job);
  // Both layouts must read to the same record, so whitespace carries no meaning.
  for (const std::string& text : {compact, to_pretty_string(job)}) {
    auto back = read<probe::Job>(text);
    ASSERT_TRUE(back) << back.error().message;
    // The test records define no equality, so the compact text stands in for comparing them.
    EXPECT_EQ(to_string(*back), compact);
  }
}

}  // namespace
}  // namespace velk::json
