/*
 * Splits the text at its first point and adds up both halves in integers, so no floating-point
 * rounding enters.
 */
#include "seconds.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace velk::roomdeck {

std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // True for an empty half too, hence the separate checks for emptiness; a second point lands in
  // the fraction and fails here.
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (whole.empty() && fraction.empty()) return std::nullopt;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t seconds = 0;
  if (!whole.empty()) {
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (ec != std::errc{}) return std::nullopt;
  }
  // The one second held back leaves room for the fraction: 9223372035 is the largest whole part
  // accepted.
  if (seconds > std::numeric_limits<std::int64_t>::max() / kPerSecond - 1) return std::nullopt;
  std::int64_t nanos = 0;
  std::int64_t scale = kPerSecond;
  // For ".5" the first digit adds 5 * 100'000'000; after nine digits scale is 1 and the rest is
  // dropped.
  for (std::size_t i = 0; i < fraction.size() && scale > 1; ++i) {
    scale /= 10;
    nanos += (fraction[i] - '0') * scale;
  }
  const std::int64_t total = seconds * kPerSecond + nanos;
  if (total == 0) return std::nullopt;
  return std::chrono::nanoseconds{total};
}

}  // namespace velk::roomdeck
