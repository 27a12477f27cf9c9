/*
 * Checks the path from directive text to handler: parsing, filtering, the environment variable,
 * installation and the debugging form of values. Parsing, matching and formatting run over tables,
 * so a new case is usually one more row. The dispatcher test uses its own Dispatcher rather than
 * the global one, whose single install would carry over to other tests.
 */
#include "velk/events/events.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::events {
namespace {

using L = Level;

struct ParseCase {
  std::string_view text;
  std::optional<Directive> want;  // absent: refused
};

// Among the refusals, "a=" has an empty level, "=info" an empty target, and "a b=info" a blank
// inside the target. Blanks around either side of '=' are accepted.
const ParseCase kParse[] = {
    {"velk_roomdeck=info", Directive{"velk_roomdeck", L::info}},
    {"openrpc=TRACE", Directive{"openrpc", L::trace}},
    {" a::b = warn ", Directive{"a::b", L::warn}},
    {"debug", Directive{"", L::debug}},
    {"Error", Directive{"", L::error}},
    {"off", Directive{"", std::nullopt}},
    {"hyper=off", Directive{"hyper", std::nullopt}},
    {"hyper", Directive{"hyper", L::trace}},
    {"x=verbose", std::nullopt},
    {"=info", std::nullopt},
    {"a b=info", std::nullopt},
    {"a=info=debug", std::nullopt},
    {"a=", std::nullopt},
    {"", std::nullopt},
    {"sp ace", std::nullopt},
};

TEST(Directive, Parses) {
  for (const auto& c : kParse) {
    SCOPED_TRACE(c.text);
    auto d = parse_directive(c.text);
    if (c.want) {
      ASSERT_TRUE(d) << d.error().message();
      EXPECT_EQ(*d, *c.want);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().directive, std::string(c.text));
    }
  }
}

TEST(Directive, ErrorForms) {
  auto d = parse_directive("x=\"loud\"");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "invalid filter directive 'x=\"loud\"': unknown level");
  // The debugging form escapes the inner quotes; the message above shows them raw.
  EXPECT_EQ(d.error().debug(),
            "DirectiveError { directive: \"x=\\\"loud\\\"\", reason: \"unknown level\" }");
}

TEST(DirectiveList, SplitsOnCommasAndKeepsRefusedApart) {
  // The empty item and the trailing comma count neither as directives nor as refusals, and
  // "bogus=loud" is kept without its blanks.
  auto list = parse_directive_list("a=debug,, bogus=loud ,info,=x,");
  EXPECT_EQ(list.directives, (std::vector<Directive>{{"a", L::debug}, {"", L::info}}));
  EXPECT_EQ(list.rejected, (std::vector<std::string>{"bogus=loud", "=x"}));
}

struct FilterCase {
  std::string_view name;
  std::vector<std::string_view> directives;
  Level level;
  std::string_view target;
  bool want;
};

// In "longest prefix wins" the longer target is added first, so a filter that let the last match
// win would fail. In "off silences" the bare "trace" lowers the overall minimum, so it is the
// level-less "a" directive itself that must refuse the error event.
const FilterCase kFilter[] = {
    {"no directive drops", {}, L::error, "velk_roomdeck", false},
    {"at threshold", {"velk_roomdeck=info"}, L::info, "velk_roomdeck", true},
    {"below threshold", {"velk_roomdeck=info"}, L::debug, "velk_roomdeck", false},
    {"above threshold", {"velk_roomdeck=info"}, L::error, "velk_roomdeck", true},
    {"module under prefix", {"velk_roomdeck=debug"}, L::debug, "velk_roomdeck::runner", true},
    {"mere letter prefix", {"velk_roomdeck=debug"}, L::debug, "velk_roomdeckish", true},
    {"unrelated target", {"velk_roomdeck=trace"}, L::error, "hyper", false},
    {"later same target replaces", {"a=trace", "a=error"}, L::warn, "a", false},
    {"later same target loosens", {"a=error", "a=trace"}, L::trace, "a", true},
    {"longest prefix wins", {"a::b=error", "a=trace"}, L::debug, "a::b::c", false},
    {"shorter prefix elsewhere", {"a::b=error", "a=trace"}, L::debug, "a::x", true},
    {"bare level covers all", {"warn"}, L::warn, "anything", true},
    {"target beats bare level", {"error", "a=debug"}, L::debug, "a", true},
    {"off silences", {"trace", "a=off"}, L::error, "a", false},
    {"bare target all levels", {"a"}, L::trace, "a", true},
};

TEST(Filter, Matches) {
  for (const auto& c : kFilter) {
    SCOPED_TRACE(c.name);
    Filter f;
    // Each directive in the table must parse, because the result is dereferenced without a check.
    for (auto d : c.directives) f.add(*parse_directive(d));
    EXPECT_EQ(f.enabled(c.level, c.target), c.want);
  }
}

// The variable belongs to the whole process, so it is unset right after each read, before an
// expectation can end the test.
TEST(Filter, EnvDirectivesWithWarningNamingRefused) {
  ::setenv(kFilterEnv, "openrpc=debug,nope=loud,warn,also bad", 1);
  Filter f;
  const std::string err = add_env_directives(f);
  ::unsetenv(kFilterEnv);
  EXPECT_EQ(err, "warning: ignoring invalid VELK_LOG directives: \"nope=loud\", \"also bad\"\n");
  EXPECT_TRUE(f.enabled(L::debug, "openrpc"));
  EXPECT_TRUE(f.enabled(L::warn, "other"));
  EXPECT_FALSE(f.enabled(L::info, "other"));

  ::setenv(kFilterEnv, "a=info", 1);
  // Nothing refused means an empty string, so a caller can write the result as it is.
  EXPECT_EQ(add_env_directives(f), "");
  ::unsetenv(kFilterEnv);
}

// Copies everything into strings, since the event's views need not outlive the call. An entry's
// text reads "target:name=value;", with one "name=value;" per field.
struct Recorder : Handler {
  std::vector<std::pair<Level, std::string>> seen;
  void on_event(const Event& e) override {
    std::string text;
    for (const auto& f : e.fields) text += std::string(f.name) + "=" + debug_format(f.value) + ";";
    seen.emplace_back(e.level, std::string(e.target) + ":" + text);
  }
};

TEST(Dispatcher, InstallsOnceAndFilters) {
  Dispatcher d;
  EXPECT_FALSE(d.enabled(L::error, "a"));
  d.dispatch(L::error, "a", {});  // nothing installed: nothing happens

  Filter f;
  f.add({"a", L::info});
  auto first = std::make_shared<Recorder>();
  ASSERT_TRUE(d.install(f, first));
  auto second = std::make_shared<Recorder>();
  // The refused install must change nothing: its empty filter would drop every event, yet the
  // first recorder still gets one below.
  auto again = d.install(Filter{}, second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), InstallError::already_installed);

  const Field fields[] = {{"message", std::string_view("hi")}, {"n", std::int64_t{-3}}};
  // Only this event passes: "a::b" falls under "a" at its threshold. The next is below info, and
  // "b" has no directive.
  d.dispatch(L::info, "a::b", fields);
  d.dispatch(L::debug, "a", fields);
  d.dispatch(L::error, "b", fields);
  ASSERT_EQ(first->seen.size(), 1u);
  EXPECT_EQ(first->seen[0].second, "a::b:message=\"hi\";n=-3;");
  EXPECT_TRUE(second->seen.empty());
}

TEST(Value, DebugFormatting) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {std::string_view("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {std::int64_t{-7}, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {2.0, "2.0"},
      {0.25, "0.25"},
      {true, "true"},
      {DebugText{"Some(3)"}, "Some(3)"},
      // A string literal must stay text, not become a bool.
      {"lit", "\"lit\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_format(c.value), c.want);
}

}  // namespace
}  // namespace velk::events
