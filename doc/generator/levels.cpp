/*
 * Flattens the grammar's command tree into a depth-first list of levels, each holding copies of
 * the options valid there and a pointer into the grammar, which must therefore outlive the list.
 */
#include "levels.hpp"

namespace velk::doc {
namespace {

void add_levels(const roomdeck::GrammarDoc& grammar, const roomdeck::CommandDoc& command,
                const std::string& path, std::vector<Level>& out) {
  Level level{path, &command, command.options};
  for (const auto& global : grammar.global_options) {
    bool own = false;
    // A command's own option wins over a global one of the same long name, and the global copy is
    // left out.
    for (const auto& option : command.options) own = own || option.long_name == global.long_name;
    const bool refused = command.refuses_profile && global.long_name == "--profile";
    if (!own && !refused) level.options.push_back(global);
  }
  out.push_back(std::move(level));
  for (const auto& sub : command.subcommands) {
    // The top level's path is empty, so "users" gets no leading space; one level further down the
    // path becomes "users create".
    add_levels(grammar, sub, path.empty() ? sub.name : path + " " + sub.name, out);
  }
}

}  // namespace

std::vector<Level> levels_of(const roomdeck::GrammarDoc& grammar) {
  std::vector<Level> out;
  add_levels(grammar, grammar.top, "", out);
  return out;
}

std::vector<std::string> names_of(const roomdeck::OptionDoc& option) {
  std::vector<std::string> names;
  if (!option.short_name.empty()) names.push_back(option.short_name);
  if (!option.long_name.empty()) names.push_back(option.long_name);
  return names;
}

bool names_commands(const roomdeck::CommandDoc& command) {
  return !command.positional.empty() && command.subcommands.empty();
}

}  // namespace velk::doc
