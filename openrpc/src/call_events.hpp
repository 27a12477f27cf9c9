#pragma once
// The transport's events under the target "openrpc". Every emitter checks `on` before
// formatting, so a run without -v formats nothing.
#include <span>
#include <string>
#include <string_view>

namespace velk::rpc::detail {

enum class EventLevel { trace, debug };

/// True when an event of `level` under "openrpc" would be kept.
bool on(EventLevel level);
/// Emits `message` under "openrpc"; callers check `on` first.
void emit(EventLevel level, std::string_view message);

/// `json` (possibly cut short) with the values of members whose decoded names are in
/// `names` replaced by "***", for trace events.
std::string redact_secrets(std::string_view json, std::span<const std::string> names);

}  // namespace velk::rpc::detail
