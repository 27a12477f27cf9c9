#pragma once
// The grammar flattened into its levels, in the form every generated script walks:
// each level by its path of command names, with what may follow on it.
#include <string>
#include <vector>

#include "grammar_doc.hpp"

namespace velk::doc {

struct Level {
  std::string path;  // "" for the top level, "users create" below
  const roomdeck::CommandDoc* command = nullptr;
  // This level's own, then the global ones it takes (not --profile where it is refused).
  std::vector<roomdeck::OptionDoc> options;
};

/// Every level, the top level first, then depth first in the order help lists them.
std::vector<Level> levels_of(const roomdeck::GrammarDoc& grammar);

/// The names an option is typed as: the short one first, then the long one.
std::vector<std::string> names_of(const roomdeck::OptionDoc& option);

/// The levels with a positional list of command names (`help [COMMAND]...`).
bool names_commands(const roomdeck::CommandDoc& command);

}  // namespace velk::doc
