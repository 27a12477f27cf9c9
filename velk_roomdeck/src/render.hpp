#pragma once
// Text and JSON renderings of the server commands' results. Every function appends to
// `out`; none writes anywhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk/openrpc/error.hpp"
#include "velk/roomdeck/records.hpp"

namespace velk::roomdeck::render {

void health_text(const HealthOutput& health, std::string& out);
void stats_text(const ServerStatsOutput& stats, std::string& out);
void profiles_text(const ListProfilesOutput& names, std::string& out);

/// The list renderings. `each` runs after every element so that the caller may pass the
/// text on in pieces, and ends the rendering by returning false. The JSON rendering is
/// what nlohmann's dump(2) of the generic value writes, plus "\n", without building that
/// value.
enum class List { Users, Rooms, Messages };
using EachElement = std::function<bool()>;

/// From the answer's body: the envelope and its `result` array are read in one pass, with
/// the decoding's errors; nothing is appended unless the whole answer passed.
rpc::RpcResult<void> list(List kind, bool as_json, std::string_view body, std::string& out,
                          const EachElement& each);

/// The same from the text of a valid JSON array alone.
void list_text(List kind, std::string_view array, std::string& out, const EachElement& each);
void list_json(std::string_view array, std::string& out, const EachElement& each);

}  // namespace velk::roomdeck::render
