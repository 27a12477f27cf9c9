#pragma once
// How a run ends, whichever way it went: every branch of a run returns one.
#include <string>

namespace velk::roomdeck {

/// The exit status and what is still to be written: the entry writes `out` and `err`
/// through the console, `err` masked through the run's secrets. (A command's results are
/// written as they are known good and are not held here.)
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  bool out_is_json = false;  // `out` is JSON text, for the terminal's form of it

  /// Status 1 with `line` and a line end on standard error.
  static Outcome failure(std::string line) { return Outcome{1, "", std::move(line) + "\n"}; }

  bool operator==(const Outcome&) const = default;
};

}  // namespace velk::roomdeck
