#pragma once
#include <expected>
#include <optional>
#include <string>

#include "cli.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc {
class OpenRpcTransport;
}

namespace velk::roomdeck {

/// Why a command failed: its call, or the writing of its output.
struct CommandFailure {
  std::optional<rpc::OpenRpcError> call;  ///< the call's error; none when output failed
  std::string text;  ///< what follows "Error: ": the call's diagnostic form or the write's cause
};

/// Runs the one server command of `cli` through `transport` and prints its result on
/// standard output; prints nothing when the call fails. Everything written is masked
/// through `secrets`. Gives the exit status of the run: 0, or what the command's answer
/// says (`health --exit-code`).
std::expected<int, CommandFailure> run_command(const Cli& cli, rpc::OpenRpcTransport& transport,
                                               const events::Secrets& secrets);

}  // namespace velk::roomdeck
