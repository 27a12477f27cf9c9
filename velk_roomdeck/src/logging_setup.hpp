#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "velk/events/secrets.hpp"

namespace velk::roomdeck {

/// What `run` holds of logging for the rest of the run; releasing it drains the
/// logger's queue to disk.
class LoggingGuard;

/// Starts the logger, builds the filter for the `-v` count and installs the event
/// bridge for the source "roomdeck.cli", which sees every event masked through
/// `secrets`. The error is the diagnostic form to print after "Error: ".
std::expected<std::shared_ptr<LoggingGuard>, std::string> setup_logging(
    std::uint8_t verbose, std::shared_ptr<const events::Secrets> secrets = nullptr);

/// Writes every line the logger holds to disk and stops it, as releasing the last guard
/// does; for a run that is about to end another way (a signal).
void drain_logging(LoggingGuard& logging);

}  // namespace velk::roomdeck
