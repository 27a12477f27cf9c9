#pragma once
// Text and JSON renderings of the server commands' results. Every function appends to
// `out`; none writes anywhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats.hpp"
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
enum class ListKind { Users, Rooms, Messages };
using EachElement = std::function<bool()>;

/// The elements a listing keeps, all of whose conditions hold; the empty filter keeps
/// every element, any other only objects.
struct Filter {
  bool admins = false;                // `is_admin` is true
  std::optional<bool> deactivated{};  // `deactivated` is true, or (false) is not
  std::string match{};  // in the listing's matched text members, ASCII letters of either case
  bool any() const { return admins || deactivated || !match.empty(); }
};

/// From the answer's body: the envelope and its `result` array are read in one pass, with
/// the decoding's errors and the filter; nothing is appended unless the whole answer
/// passed. With a filter, the text's count line is "N of M users" ("rooms"), the kept
/// elements of all read. `out.terminal` matters to the text rendering only.
rpc::RpcResult<void> list(ListKind kind, const Filter& filter, bool as_json, std::string_view body,
                          Text out, const EachElement& each);

/// The fields of the elements of a kind of list, in their default order, the id first.
std::span<const std::string_view> fields_of(ListKind kind);

/// `list` in a format of fields or ids (`shape`, whose names are `fields_of(kind)`): the
/// same one pass with the same errors and filter; nothing is appended unless the whole
/// answer passed. There is no count line.
rpc::RpcResult<void> list_in(ListKind kind, const Filter& filter, const format::Shape& shape,
                             std::string_view body, std::string& out, const EachElement& each);

}  // namespace velk::roomdeck::render
