#pragma once
#include "cli.hpp"
#include "console.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::rpc {
class OpenRpcTransport;
}

namespace velk::roomdeck {

/// Runs the one server command of `cli` through `transport` and prints its result on
/// standard output through `console`; prints nothing when the call fails. Everything
/// written is masked through `secrets`. Ends with status 0, or what the command's answer
/// says (`health --exit-code`), or 1 and "Error: " with the call's diagnostic form.
Outcome run_command(const Cli& cli, rpc::OpenRpcTransport& transport,
                    const events::Secrets& secrets, const Console& console);

}  // namespace velk::roomdeck
