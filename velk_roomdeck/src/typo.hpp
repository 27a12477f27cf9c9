#pragma once
// How near a mistyped name is to a real one, for the tips of usage errors.
#include <cstddef>
#include <span>
#include <string_view>

namespace velk::roomdeck {

/// Edit distance with adjacent transpositions counted as one edit ("craete").
std::size_t typo_distance(std::string_view a, std::string_view b);

/// The first of `names` nearest to `typed`, when it is a likely typo of it: at most one
/// edit per three characters typed (at least one), and not `typed` itself. Empty when
/// none is near enough.
std::string_view nearest_name(std::string_view typed, std::span<const std::string_view> names);

}  // namespace velk::roomdeck
