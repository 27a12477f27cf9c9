#pragma once
// One invocation of velk_roomdeck: the order of its steps and every way it ends.
#include <memory>

#include "console.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// One run, in order: the parse (pure); the secret values overwritten in argv; the managed
/// branch (--start, --stop, --status); the preparation (prompts, standard input, files,
/// the deletion question), which fills `secrets`, through which every writer of the run
/// masks; logging; the connection to the proxy server; the command's row. Logging is
/// released (and drained) before it returns.
Outcome run(int argc, char** argv, const Console& console, events::Secrets& secrets);

/// The process entry: gives closed standard descriptors /dev/null, runs `run`, writes
/// what is left and returns the exit status.
int entry(int argc, char** argv);

}  // namespace velk::roomdeck
