#pragma once
// Text and JSON renderings of the server commands' results. Every function appends to
// `out`; none writes anywhere.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "list_filter.hpp"
#include "velk/json/list_index.hpp"
#include "velk/openrpc/transport.hpp"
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
/// text on in pieces, and ends the rendering by returning false.
enum class ListKind { Users, Rooms, Messages };
using EachElement = std::function<bool()>;

/// The fields of the elements of a kind of list, in their default order, the id first.
std::span<const std::string_view> fields_of(ListKind kind);

/// A listing of one kind, with a filter, in one output form: what the answer is read into
/// (what is noted of each element and which elements are kept, as they are read), and
/// its rendering, one element at a time from what the index noted of it. Every form but
/// JSON renders the answer as it arrives, run by run (`runs`); JSON, and whatever the runs
/// leave, is rendered once the whole answer has been read and found good (`write`).
class Listing {
 public:
  /// Text for people, or (`as_json`) what nlohmann's dump(2) of the generic value writes,
  /// plus "\n", without building that value.
  Listing(ListKind kind, const ListFilter& filter, bool as_json);
  /// A format of fields or ids (`shape`, whose names are `fields_of(kind)`).
  Listing(ListKind kind, const ListFilter& filter, const format::Shape& shape);
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing();

  /// What the list call reads the answer, or what the runs leave of it, into.
  json::ListIndex& index() noexcept { return index_; }

  /// For the list call, the reading of each run of elements as it arrives: its rendering
  /// appended to `out`, which holds it until the call has succeeded. Once the rendering
  /// would be larger than the text it was made from (beyond a floor), the rest of the
  /// answer is left to `index()` instead; a rendering over rpc::kMaxHeldBytes ends the
  /// call. Empty for JSON, which is rendered from the whole answer.
  rpc::ElementRuns runs(Text out);

  /// Appends the rendering of what the index read, after what the runs rendered. With a
  /// filter, the text's count line is "N of M users" ("rooms"), the kept elements of all
  /// read; the formats of fields have no count line. `out.terminal` matters to the text
  /// rendering only.
  void write(Text out, const EachElement& each);

  /// How a listing writes: text lines, pretty JSON, whole elements again from their texts,
  /// cells of fields, ids.
  enum class Form { Text, Json, Elements, Cells, Ids };

 private:
  Listing(ListKind kind, const ListFilter& filter, Form form, std::optional<format::Shape> shape);

  json::ListIndex make_index() const;
  rpc::RpcResult<std::optional<json::RunRead>> read_run(json::Reader& run, Text out);
  // The elements of `list` (not JSON), `each` after every one; how many were written.
  std::size_t elements(const json::ListIndex& list, Text out, const EachElement& each);
  format::ElementWriter& writer_of(Text out);

  ListKind kind_;
  ListFilter filter_;
  Form form_;
  std::optional<format::Shape> shape_;
  json::ListIndex index_;
  std::unique_ptr<format::ElementWriter> writer_;  // of the formats, once first written
  // What the runs read and wrote: their rendering, but for the last part still in `out`.
  std::vector<std::string> held_;
  std::size_t held_bytes_ = 0;
  std::size_t run_bytes_ = 0;
  std::size_t run_elements_ = 0;
  std::size_t run_shown_ = 0;
};

}  // namespace velk::roomdeck::render
