#pragma once
// The tool's own events, under its target: what it decides beside the calls the transport
// already shows (`openrpc`). `-v` shows them on standard error, as it shows the calls.
#include <string_view>

#include "velk/events/events.hpp"

namespace velk::roomdeck {

/// The target of the tool's events, and of the directive `-v` sets for them.
inline constexpr std::string_view kEventTarget = "velk_roomdeck";

/// Whether a debug event of the tool would be shown, so that its text is made only then.
inline bool debug_events_on() {
  return events::enabled(events::Level::debug, kEventTarget);
}

inline void debug_event(std::string_view message) {
  events::emit(events::Level::debug, kEventTarget, message);
}

}  // namespace velk::roomdeck
