#pragma once
// The output formats beside text and pretty JSON, for pipelines: lines of fields (TSV,
// CSV), one compact JSON value a line (JSON Lines) and the identifying values alone.
// Every function appends to `out`; none writes anywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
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
    Other,  // a number, array or object: `text` is its compact JSON, as json prints it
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
void fields_line(Format format, std::span<const Cell> cells, std::string& out);

/// One element's line of `jsonl` with chosen fields: an object of just those members, in
/// the order given, a missing one left out; then "\n".
void jsonl_object(std::span<const std::string_view> names, std::span<const Cell> cells,
                  std::string& out);

}  // namespace velk::roomdeck::format
