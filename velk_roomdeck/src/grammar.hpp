#pragma once
// The command line of velk_roomdeck, parsed into `Cli` from the rows of the command table.
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli.hpp"
#include "command_spec.hpp"
#include "console.hpp"
#include "outcome.hpp"

namespace velk::roomdeck {

/// When parsing does not yield a `Cli`, how the run ends: help and version (status 0,
/// text in `out`), usage errors and the bare `users`/`rooms`/`profiles` help (status 2,
/// text in `err`). The texts are valid UTF-8.
using ParseOutcome = std::variant<Cli, Outcome>;

/// Parses the argument vector; args[0] is the program path, used only as the name shown
/// in help and usage lines. Reads nothing and asks nothing: a value that comes from
/// elsewhere is left for the run's preparation, its record saying where it comes from.
/// `console` says whether standard input is a terminal (a password may then be asked
/// for) and how a message quotes what was typed. Never throws and never exits.
ParseOutcome parse(std::span<const std::string_view> args, const Console& console);

/// Same, for the vector main() receives.
ParseOutcome parse(int argc, const char* const* argv, const Console& console);

/// The name help and usage lines show for the program started as `program_path`.
std::string program_name(std::string_view program_path);

/// The usage error about what was typed for `row`'s command (status 2): the message,
/// the row's usage line and the hint to run --help.
Outcome usage_error(const CommandSpec& row, std::string_view program, std::string_view message,
                    std::string_view tip = {});

}  // namespace velk::roomdeck
