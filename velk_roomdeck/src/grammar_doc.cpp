/*
 * Turns the rows the parser works from into plain copied data. describe_grammar fills the
 * program-wide parts and then hands the top node to describe_level, which calls itself for each
 * child, so the result nests as the tree does. is_global splits the options: global ones go once
 * into the grammar's own list, the rest to the level that takes them.
 */
#include "grammar_doc.hpp"

#include <algorithm>
#include <string_view>

#include "commands.hpp"
#include "grammar_tree.hpp"
#include "help_footer.hpp"
#include "program.hpp"

namespace velk::roomdeck {
namespace {

// Membership is decided by address, so the pointer must come from the global table itself; a
// copied row would count as a command's own option.
bool is_global(const OptionSpec* option) {
  const auto& globals = global_options();
  return option >= globals.data() && option < globals.data() + globals.size();
}

OptionDoc describe_option(const OptionSpec& o, const std::vector<const OptionSpec*>& level) {
  OptionDoc doc;
  doc.long_name = o.name;
  doc.short_name = o.short_name;
  if (o.takes_value()) doc.value_name = o.value_name;
  doc.help = o.help;
  doc.default_value = o.default_value;
  doc.required = o.required;
  doc.repeatable = o.counted;
  doc.choices.assign(o.choices.begin(), o.choices.end());
  doc.lists_fields = o.lists_fields;
  // A pair is written on one of its options; both are described with it.
  for (const OptionSpec* other : level) {
    const bool excluded =
        std::find(other->excludes.begin(), other->excludes.end(), o.name) != other->excludes.end();
    // With `alternative` = B written on A, this describes A on B, and the block after the loop
    // describes B on A.
    if (excluded || other->alternative == o.name) doc.conflicts.emplace_back(other->name);
    if (other->alternative == o.name) doc.one_of.emplace_back(other->name);
  }
  for (std::string_view other : o.excludes) doc.conflicts.emplace_back(other);
  if (!o.alternative.empty()) {
    doc.conflicts.emplace_back(o.alternative);
    doc.one_of.emplace_back(o.alternative);
  }
  return doc;
}

CommandDoc describe_level(Node node, std::string_view name) {
  CommandDoc doc;
  doc.name = name;
  doc.help = about_of(node);
  doc.subcommand_required = needs_subcommand(node);
  doc.refuses_profile = refuses_profile(node);
  if (node.help_command) doc.positional = "[COMMAND]...";
  if (node.row != nullptr && !node.help_command) {
    doc.fields.assign(node.row->fields.begin(), node.row->fields.end());
  }
  const auto options = options_of(node);
  for (const OptionSpec* o : options) {
    // The `help` command's -h is its own: it takes none of the others.
    if (!is_global(o) || node.help_command) doc.options.push_back(describe_option(*o, options));
  }
  for (Node child : children(node))
    doc.subcommands.push_back(describe_level(child, name_of(child)));
  return doc;
}

}  // namespace

GrammarDoc describe_grammar() {
  GrammarDoc doc;
  doc.program = kProgram;
  doc.version = kVersion;
  const auto top = options_of(top_node());
  // Described against the top level's options, so an exclusion written on a top-level option shows
  // up on the global one too.
  for (const OptionSpec& o : global_options())
    doc.global_options.push_back(describe_option(o, top));
  doc.top = describe_level(top_node(), kProgram);
  for (const Example& e : examples()) {
    doc.examples.push_back(
        {std::string{kProgram} + " " + std::string{e.args}, std::string{e.help}});
  }
  for (const Variable& v : environment()) {
    doc.environment.push_back({std::string{v.name}, std::string{v.help}});
  }
  return doc;
}

}  // namespace velk::roomdeck
