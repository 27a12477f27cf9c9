#pragma once
// The step of a run between its parse and its first call: what the command takes from
// elsewhere than the command line is read where the parse said it comes from (standard
// input, a file, the terminal), the question before a deactivation is asked, and the run's
// secrets are filled: the values of every option marked secret, whatever their source, and
// the request members that carry them.
#include <optional>
#include <string_view>

#include "cli.hpp"
#include "command_spec.hpp"
#include "console.hpp"
#include "inputs.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// What the preparation works with.
struct Preparation {
  const Console& console;
  Inputs& inputs;
  events::Secrets& secrets;
  std::string_view program;  // the name usage lines show
  // Where the profile came from, as an error names it: "--profile", "VELK_PROFILE".
  std::string_view profile_source = kProfileOption;
};

/// Prepares the command of `cli` in place. Nothing when the run goes on; otherwise how it
/// ends: a usage error about a value read (status 2, as the parse's), or a refusal at the
/// terminal (status 1, the text alone: "Not deactivated.", "No password given.").
std::optional<Outcome> prepare(Cli& cli, const Preparation& how);

}  // namespace velk::roomdeck
