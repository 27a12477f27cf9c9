/*
 * Maps the transport's two event levels onto the event system's and forwards each check or message
 * under one fixed target, keeping no state between calls.
 */
#include "call_events.hpp"

#include "velk/events/events.hpp"

namespace velk::rpc::detail {

namespace {
constexpr std::string_view kTarget = "openrpc";
events::Level level_of(EventLevel level) {
  return level == EventLevel::trace ? events::Level::trace : events::Level::debug;
}
}  // namespace

bool on(EventLevel level) {
  return events::enabled(level_of(level), kTarget);
}

void emit(EventLevel level, std::string_view message) {
  events::emit(level_of(level), kTarget, message);
}

}  // namespace velk::rpc::detail
