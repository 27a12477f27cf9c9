#pragma once
// The command line as a table, one row per command (commands.cpp): where the command sits
// in the grammar, its help, its options, how its `Command` is built from what was typed and
// which run it takes (command_runs.hpp); one more row for the program itself and the
// options every level takes.
// The grammar (grammar.cpp) parses from these rows, help (help.cpp) and describe_grammar()
// (grammar_doc.cpp) write from them, and the runner (server_command.cpp) runs the row the parse
// hands over. Adding a command is an alternative of `Command` (cli.hpp), a row and its run; a new
// server method also needs its call (methods.hpp) and a new kind of answer its layout
// (render.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "command_spec.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// Every command and group, in the order help lists them.
std::span<const CommandSpec> command_table();

/// The program's own row: its about text and the options of the top level alone.
const CommandSpec& program_row();

/// The options that every level takes, `-h,--help` first; the innermost level's value
/// counts (`-v` adds up over levels).
std::span<const OptionSpec> global_options();

/// Puts the request member of every secret option of the table in `secrets`, so that a
/// writer hides what any server quotes under those names.
void add_secret_members(events::Secrets& secrets);

/// Strict decimal reading for Unsigned options.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace velk::roomdeck
