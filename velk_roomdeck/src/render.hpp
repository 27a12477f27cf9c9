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

/// Text for people, appended to `out`: the layout's own words as they are, and the values
/// the server provides through `value`, which for a terminal writes their control
/// characters and bidirectional overrides as visible escapes (\n, \u{1b}, ...), so that a
/// value can neither drive the terminal nor break the lines.
struct Text {
  Text(std::string& text, bool for_terminal = false) : out(text), terminal(for_terminal) {}

  std::string& out;
  bool terminal;

  void value(std::string_view text) const;
};

void health_text(const HealthOutput& health, Text out);
void stats_text(const ServerStatsOutput& stats, Text out);
void profiles_text(const ListProfilesOutput& names, Text out);

/// The list renderings. `each` runs after every element so that the caller may pass the
/// text on in pieces, and ends the rendering by returning false. The JSON rendering is
/// what nlohmann's dump(2) of the generic value writes, plus "\n", without building that
/// value.
enum class List { Users, Rooms, Messages };
using EachElement = std::function<bool()>;

/// From the answer's body: the envelope and its `result` array are read in one pass, with
/// the decoding's errors; nothing is appended unless the whole answer passed.
/// `out.terminal` matters to the text rendering only.
rpc::RpcResult<void> list(List kind, bool as_json, std::string_view body, Text out,
                          const EachElement& each);

/// The same from the text of a valid JSON array alone.
void list_text(List kind, std::string_view array, Text out, const EachElement& each);
void list_json(std::string_view array, std::string& out, const EachElement& each);

}  // namespace velk::roomdeck::render
