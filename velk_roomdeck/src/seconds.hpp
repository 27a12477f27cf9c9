#pragma once
// The value of --timeout.
#include <chrono>
#include <optional>
#include <string_view>

namespace velk::roomdeck {

/// A positive decimal number of seconds, fractions allowed ("30", "0.25", ".5"), no sign,
/// exponent or blanks; as nanoseconds, finer digits dropped. Nothing below a nanosecond
/// and nothing beyond what nanoseconds hold.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text);

}  // namespace velk::roomdeck
