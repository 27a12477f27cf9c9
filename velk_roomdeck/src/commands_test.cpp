// The command table checked as a whole: what the compiler cannot see in it (the names an
// option refers to, and that each option's value lands in its own command's record).
#include "commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "grammar_tree.hpp"

namespace velk::roomdeck {
namespace {

// Every level the parser walks: the program's and each row's, with the global options.
std::vector<Node> levels() {
  std::vector<Node> all{top_node()};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (Node child : children(all[i])) {
      if (!child.help_command) all.push_back(child);
    }
  }
  return all;
}

bool on_level(const std::vector<const OptionSpec*>& options, std::string_view name) {
  return std::any_of(options.begin(), options.end(),
                     [&](const OptionSpec* o) { return o->name == name; });
}

TEST(CommandTable, NamesAreUniqueAndEveryReferenceIsToAnOptionOfTheSameLevel) {
  for (Node node : levels()) {
    SCOPED_TRACE(path_of(node));
    const auto options = options_of(node);
    std::set<std::string_view> names;
    for (const OptionSpec* o : options) {
      SCOPED_TRACE(std::string{o->name});
      EXPECT_TRUE(o->name.starts_with("--"));
      EXPECT_TRUE(names.insert(o->name).second) << "given twice";
      if (!o->short_name.empty()) {
        EXPECT_TRUE(names.insert(o->short_name).second);
      }
      EXPECT_EQ(o->takes_value(), !o->value_name.empty());
      if (!o->alternative.empty()) {
        EXPECT_NE(o->alternative, o->name);
        EXPECT_TRUE(on_level(options, o->alternative)) << o->alternative;
      }
      for (std::string_view other : o->excludes) {
        EXPECT_NE(other, o->name);
        EXPECT_TRUE(on_level(options, other)) << other;
      }
      EXPECT_EQ(o->secret, !o->secret_member.empty());
      EXPECT_FALSE(o->asked_on_terminal && o->alternative.empty());
    }
  }
}

// A value of the option's form that differs from every default.
std::string sample(const OptionSpec& option) {
  if (!option.choices.empty()) return std::string{option.choices.front()};
  switch (option.kind) {
    case ValueKind::Unsigned:
    case ValueKind::Seconds:
      return "7";
    case ValueKind::Flag:
      return "";
    case ValueKind::Text:
      return "a value";
  }
  return "";
}

bool same(const Typed& a, const Typed& b) {
  return a.cli == b.cli && a.output == b.output && a.fields == b.fields;
}

// A member of another command's record would throw here (or, for the top level, leave
// the command changed); a bind that changes nothing binds nowhere.
TEST(CommandTable, EveryOptionBindsIntoItsOwnRecord) {
  for (const CommandSpec& row : command_table()) {
    if (row.is_group()) {
      EXPECT_TRUE(row.options.empty());
      EXPECT_EQ(row.run, nullptr);
      continue;
    }
    EXPECT_NE(row.run, nullptr);
    for (const OptionSpec& option : row.options) {
      SCOPED_TRACE(path_of(Node{&row, false}) + " " + std::string{option.name});
      ASSERT_NE(option.bind, nullptr);
      Typed before;
      before.cli.command = row.record();
      Typed after = before;
      EXPECT_NO_THROW(option.bind(after, sample(option)));
      EXPECT_FALSE(same(before, after));
      EXPECT_EQ(after.cli.command->index(), before.cli.command->index());
    }
  }
  std::vector<const OptionSpec*> top_level = options_of(top_node());
  for (const OptionSpec* option : top_level) {
    SCOPED_TRACE(std::string{option->name});
    if (option->name == "--help" || option->name == "--version") {
      EXPECT_EQ(option->bind, nullptr);
      continue;
    }
    ASSERT_NE(option->bind, nullptr);
    Typed before;
    before.cli.command = Stats{};
    Typed after = before;
    EXPECT_NO_THROW(option->bind(after, sample(*option)));
    EXPECT_FALSE(same(before, after));
    EXPECT_EQ(after.cli.command, before.cli.command);
  }
}

TEST(CommandTable, EveryCommandWritesTextAndJson) {
  for (const CommandSpec& row : command_table()) {
    if (row.is_group()) continue;
    SCOPED_TRACE(path_of(Node{&row, false}));
    for (format::Format f : {format::Format::Text, format::Format::Json}) {
      EXPECT_NE(std::find(row.formats.begin(), row.formats.end(), f), row.formats.end());
    }
  }
}

}  // namespace
}  // namespace velk::roomdeck
