#pragma once
// One invocation of velk_roomdeck: the order of its steps and every way it ends.
#include <memory>

#include "console.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// Parses the command line, then either hands over to the managed start or stop, or sets
/// up logging, connects to the proxy server and runs the command. Overwrites secret
/// values in argv after parsing and puts them, with the members that carry them, in
/// `secrets`, which every writer of the run masks through. Logging is released (and
/// drained) before it returns.
Outcome run(int argc, char** argv, const Console& console, events::Secrets& secrets);

/// The process entry: gives closed standard descriptors /dev/null, runs `run`, writes
/// what is left and returns the exit status.
int entry(int argc, char** argv);

}  // namespace velk::roomdeck
