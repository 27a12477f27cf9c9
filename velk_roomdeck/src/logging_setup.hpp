#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "console.hpp"
#include "outcome.hpp"
#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// What `run` holds of logging for the rest of the run; releasing it drains the
/// logger's queue to disk.
class LoggingGuard;

/// Builds the filter for the `-v` count and installs the event handler for the source
/// "roomdeck.cli", which sees every event masked through `secrets` (kept by the caller
/// until the process ends, as events may come until then). The logger, its
/// writer thread and the drain on SIGINT and SIGTERM start with the first event the
/// filter lets through: a run that logs nothing sets up none of them. A warning about the
/// filter's environment variable goes to the console's standard error; a failure is the
/// run's end ("Error: " and its diagnostic form).
std::expected<std::shared_ptr<LoggingGuard>, Outcome> setup_logging(std::uint8_t verbose,
                                                                    const Console& console,
                                                                    const events::Secrets& secrets);

}  // namespace velk::roomdeck
