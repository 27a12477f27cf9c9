#pragma once
// The output formats beside text and pretty JSON, for pipelines: lines of fields (TSV,
// CSV), one compact JSON value a line (JSON Lines) and the identifying values alone.
// Every function appends to `out`; none writes anywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::roomdeck::format {

enum class Format { Text, Json, Jsonl, Tsv, Csv, Ids };

/// The names `--output` takes, in the order help lists them.
inline constexpr std::array<std::string_view, 6> kNames = {"text", "json", "jsonl",
                                                           "tsv",  "csv",  "ids"};

/// The format named `name`; absent for a name that is none of `kNames`.
std::optional<Format> parse(std::string_view name);

/// The name `parse` takes for `format`.
std::string_view name(Format format);

/// Whether `format` writes fields that `--fields` may choose.
bool has_fields(Format format);

/// The fields of each kind of list, in their default order; the first is the id.
inline constexpr std::string_view kUserFields[] = {"user_id", "displayname", "is_admin",
                                                   "deactivated"};
inline constexpr std::string_view kRoomFields[] = {"room_id", "name"};
inline constexpr std::string_view kMessageFields[] = {"event_id", "sender", "body"};
inline constexpr std::string_view kProfileFields[] = {"name"};

/// The fields of the records that a command prints, in their members' order.
inline constexpr std::string_view kHealthFields[] = {"healthy", "profile", "server_name",
                                                     "server_reachable", "version"};
inline constexpr std::string_view kStatsFields[] = {"memory_usage", "server_name", "total_rooms",
                                                    "total_users", "version"};
inline constexpr std::string_view kCreatedUserFields[] = {"deactivated", "displayname", "is_admin",
                                                          "user_id"};

/// The fields named by `list` ("b,a": commas between, blanks around a name allowed), as
/// positions in `known` in the order given. An empty list, an empty name, a name given
/// twice and a name that is not one of `known` are errors, the last listing the known
/// ones: "unknown field 'nmae' (known: user_id, displayname)".
std::expected<std::vector<std::size_t>, std::string> choose(
    std::string_view list, std::span<const std::string_view> known);

/// Every field of `known`, in its order.
std::vector<std::size_t> all_fields(std::span<const std::string_view> known);

/// One field of one element as it was read.
struct Cell {
  enum class Kind : std::uint8_t {
    Missing,  // the element has no such member, or is no object
    Null,
    Text,  // `text` is the string, escapes resolved
    True,
    False,
    Other,  // a number, array or object: `text` is its JSON text without blanks
  };
  Kind kind = Kind::Missing;
  std::string_view text{};
};

/// The header line of `tsv` and `csv`: the names of the `chosen` fields of `known`.
void header(Format format, std::span<const std::string_view> known,
            std::span<const std::size_t> chosen, std::string& out);

/// One element's line in `tsv` or `csv`, its cells in the order of the header. TSV
/// writes tab, line feed, carriage return and backslash as \t \n \r \\ and ends with
/// "\n"; CSV quotes a cell that holds a comma, a quote, a CR or an LF (its quotes
/// doubled, RFC 4180) and ends with "\r\n". Missing and null are empty; booleans are
/// true and false.
/// On a `terminal`, each cell, once escaped, goes through the terminal's rule.
void fields_line(Format format, std::span<const Cell> cells, std::string& out,
                 bool terminal = false);

/// One element's line of `jsonl` with chosen fields: an object of just those members, in
/// the order given, a missing one left out; then "\n".
void jsonl_object(std::span<const std::string_view> names, std::span<const Cell> cells,
                  std::string& out);

/// How a list of elements is written.
struct Shape {
  Format format = Format::Jsonl;
  std::span<const std::string_view> names{};  // the fields an element has
  std::span<const std::size_t> chosen{};      // of `names`, in order; empty: all
  std::size_t id = 0;                         // of `names`, the one `ids` writes
  bool terminal = false;  // standard output is a terminal: values go through its rule
};

/// Writes the elements of a list (each JSON text a Reader accepted) in `shape`, as they
/// come: the header of `tsv` and `csv` first, then a line for each element. `jsonl`
/// writes each element compact as pretty JSON writes it (members in name order, the last
/// of duplicates kept), or with chosen fields their object; `ids` writes the id of each
/// element that has one as a string.
class ElementWriter {
 public:
  ElementWriter(const Shape& shape, std::string& out);
  ~ElementWriter();
  ElementWriter(const ElementWriter&) = delete;
  ElementWriter& operator=(const ElementWriter&) = delete;

  void element(std::string_view text);
  /// The line of an element of `tsv`, `csv` or `jsonl` with chosen fields from its cells
  /// for the chosen fields, in their order.
  void line(std::span<const Cell> cells);

 private:
  struct State;
  const Shape& shape_;
  std::string& out_;
  std::unique_ptr<State> state_;
};

/// `ElementWriter` over `elements`, `each` after every one; false from it ends the writing.
void write_elements(const Shape& shape, std::span<const std::string_view> elements,
                    std::string& out, const std::function<bool()>& each);

/// The cells of `element` (JSON text a Reader accepted) for the fields `names`, in their
/// order; the texts they hold live in `scratch`, one string per field, until the next
/// call with it.
void read_cells(std::string_view element, std::span<const std::string_view> names,
                std::vector<Cell>& cells, std::vector<std::string>& scratch);

}  // namespace velk::roomdeck::format
