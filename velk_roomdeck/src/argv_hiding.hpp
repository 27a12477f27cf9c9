#pragma once
// Secrets out of the process's argument memory, which other local users read through
// /proc/PID/cmdline.

namespace velk::roomdeck {

/// Overwrites, in place, every byte of the values of the options whose row marks them
/// `secret` (as `--password VALUE` and `--password=VALUE`), wherever they stand. Call
/// after parsing: the parsed values are copies and stay intact.
void hide_secrets(int argc, char** argv);

}  // namespace velk::roomdeck
