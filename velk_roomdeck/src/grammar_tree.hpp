#pragma once
// The levels of the command line as the table makes them: every row is one, and every
// level with sub-commands (the program's included) has a `help` command last among them.
// The parser walks these levels, and help and describe_grammar() write them.
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace velk::roomdeck {

inline constexpr std::string_view kHelpAbout =
    "Print this message or the help of the given subcommand(s)";

/// A row of the table, or the `help` command below one.
struct Node {
  const CommandSpec* row = nullptr;
  bool help_command = false;  // the `help` below `row`
  bool operator==(const Node&) const = default;
};

/// The program's level.
Node top_node();

/// The levels one word below, in the order help lists them: the rows, then `help` when
/// there are any.
std::vector<Node> children(Node node);

/// The options a level takes, in the order help lists them: -h,--help first; then, on the
/// top level, the program's own options before the other global ones, and on a command's
/// level the global ones before the command's own; a `help` command takes -h,--help alone.
std::vector<const OptionSpec*> options_of(Node node);

/// Its name on the command line: the last word of its path, or "help".
std::string_view name_of(Node node);

/// Its about text.
std::string_view about_of(Node node);

/// The words that select it after the program name, joined by blanks ("users help").
std::string path_of(Node node);

/// Whether it needs one of its sub-commands (a group).
bool needs_subcommand(Node node);

/// Whether it is a command that refuses a profile (`ProfileUse::Refused`): it takes
/// --profile only to say so, and help does not list it there.
bool refuses_profile(Node node);

/// "--room-id <ROOM_ID>", or the name alone for a flag: an option as messages name it.
std::string option_label(const OptionSpec& option);

}  // namespace velk::roomdeck
