#pragma once
// Secrets out of the process's argument memory, which other local users read through
// /proc/PID/cmdline.
#include <span>

#include "cli.hpp"

namespace velk::roomdeck {

/// Overwrites, in place, exactly the bytes `spans` name (the parse's `secrets_in_argv`);
/// a span outside argv is left alone. Call after parsing: the parsed values are copies
/// and stay intact.
void hide_secrets(int argc, char** argv, std::span<const ArgvSpan> spans);

}  // namespace velk::roomdeck
