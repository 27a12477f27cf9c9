#pragma once
// Text and JSON renderings of the server commands' results. Every function appends to
// `out`; none writes anywhere. The list renderers read JSON text that has already been
// validated (the whole answer passed the envelope decoding), so they only look for the
// boundaries of values and cannot fail.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk/roomdeck/records.hpp"

namespace velk::roomdeck::render {

void health_text(const HealthOutput& health, std::string& out);
void stats_text(const ServerStatsOutput& stats, std::string& out);
void profiles_text(const ListProfilesOutput& names, std::string& out);

/// The list renderings. `array` is a valid JSON array; `each` runs after every element so
/// that the caller may pass the text on in pieces, and ends the rendering by returning false.
/// `list_json` writes what nlohmann's dump(2) of the generic value writes (members in name
/// order, the last of duplicates kept), plus "\n", without building that value.
enum class List { Users, Rooms, Messages };
using EachElement = std::function<bool()>;
void list_text(List kind, std::string_view array, std::string& out, const EachElement& each);
void list_json(std::string_view array, std::string& out, const EachElement& each);

}  // namespace velk::roomdeck::render
