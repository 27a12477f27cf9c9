#pragma once
// Help and usage lines, written from the rows in the layout the tool has always shown:
// the about line, the usage line, the options and sub-commands in two columns, the footer.
#include <string>
#include <string_view>

#include "grammar_tree.hpp"

namespace velk::roomdeck {

/// "Usage: velk_roomdeck users [OPTIONS] SUBCOMMAND\n", under the name `program`.
std::string usage_line(Node node, std::string_view program);

/// The whole help of a level, under the name `program`.
std::string help_text(Node node, std::string_view program);

}  // namespace velk::roomdeck
