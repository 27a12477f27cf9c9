#pragma once
// The transport's events under the target "openrpc". Every emitter checks `on` before
// formatting, so a run without -v formats nothing. What the events carry is masked where
// they are dispatched, through the secrets of the run that installed the handler.
#include <string_view>

namespace velk::rpc::detail {

enum class EventLevel { trace, debug };

/// True when an event of `level` under "openrpc" would be kept.
bool on(EventLevel level);
/// Emits `message` under "openrpc"; callers check `on` first.
void emit(EventLevel level, std::string_view message);

}  // namespace velk::rpc::detail
