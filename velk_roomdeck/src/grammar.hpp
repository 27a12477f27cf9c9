#pragma once
// The command line of velk_roomdeck, parsed into `Cli` from the rows of the command table.
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli.hpp"
#include "inputs.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// When parsing does not yield a `Cli`, how the run ends: help and version (status 0,
/// text in `out`), usage errors and the bare `users`/`rooms`/`profiles` help (status 2,
/// text in `err`), a refusal at a question the command asked (status 1, text in `err`).
/// The texts are valid UTF-8 and never contain a secret value.
using ParseOutcome = std::variant<Cli, Outcome>;

/// Parses the argument vector; args[0] is the program path, used only as the name shown
/// in help and usage lines. Never throws and never exits.
ParseOutcome parse(std::span<const std::string_view> args);

/// Same, with the values that are not on the command line (a password from standard input
/// or the terminal, a message file) read from `inputs`, and the secrets kept in `secrets`
/// when given.
ParseOutcome parse(std::span<const std::string_view> args, Inputs& inputs,
                   events::Secrets* secrets = nullptr);

/// Same, for the vector main() receives. With `secrets`, the values of the secret options
/// (from the command line, standard input or the terminal) and the request members that
/// carry them are put there.
ParseOutcome parse(int argc, const char* const* argv, events::Secrets* secrets = nullptr);

}  // namespace velk::roomdeck
