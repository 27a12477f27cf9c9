#pragma once
// One invocation of velk_roomdeck: the order of its steps and every way it ends.
#include <memory>
#include <string>

#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// How a run ends: the exit status and what is still to be written to standard output
/// and standard error (results of commands are written by the command runner itself).
struct RunEnd {
  int status = 0;
  std::string out;
  std::string err;
  bool out_is_json = false;  // `out` is JSON text, for the terminal's form of it
};

/// Parses the command line, then either hands over to the managed start or stop, or sets
/// up logging, connects to the proxy server and runs the command. Overwrites secret
/// values in argv after parsing and puts them, with the members that carry them, in
/// `secrets`, which every writer of the run masks through. Logging is released (and
/// drained) before it returns.
RunEnd run(int argc, char** argv, const std::shared_ptr<events::Secrets>& secrets);

/// The process entry: gives closed standard descriptors /dev/null, runs `run`, writes
/// what is left and returns the exit status.
int entry(int argc, char** argv);

}  // namespace velk::roomdeck
