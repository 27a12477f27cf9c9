/*
 * Turns the JSON text of list elements into lines of TSV, CSV, JSON Lines or bare ids, and reads
 * the names of formats and fields. An element passes through `read_cells`, which makes one `Cell`
 * per known field; `ElementWriter` then picks the chosen cells in order and hands them to
 * `fields_line` or `jsonl_object`. Whole elements in jsonl skip the cells and go to
 * `json::CompactElements`. Cells are views into the element or into scratch strings that the next
 * element overwrites, so a line must be written before the next one is read. A field is known
 * throughout by its position in the list of names.
 */
#include "formats.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "velk/json/cursor.hpp"
#include "velk/json/pretty.hpp"
#include "velk/json/record.hpp"
#include "velk/text/terminal.hpp"

namespace velk::roomdeck::format {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string known_list(std::span<const std::string_view> known) {
  std::string text;
  for (const std::string_view name : known) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

// Nonzero when a byte of `word` is `c`.
constexpr std::uint64_t has_byte(std::uint64_t word, char c) noexcept {
  // The XOR turns a matching byte into 0, and subtracting 1 from 0 borrows into its high bit: for
  // ',' 0x2c ^ 0x2c = 0, then 0xff, which leaves 0x80. `~x` drops bytes whose high bit was set
  // before. A borrow can also flag the byte above a match, so only zero or nonzero means anything,
  // not the position. The cast keeps a negative char from spreading its sign over the word.
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

// Nonzero when a byte of `word` is below `n` (at most 0x80).
constexpr std::uint64_t has_below(std::uint64_t word, unsigned n) noexcept {
  // With n = 0x20 a tab gives 0x09 - 0x20 = 0xe9, high bit set, so it is flagged; 0xc3 gives 0xa3
  // but `~word` clears it, so UTF-8 bytes pass. Above 0x80 the test would miss bytes: 0x05 - 0x90
  // is 0x75.
  return (word - kOnes * n) & ~word & kHighs;
}

// The length of the start of `text` without a byte `special` names. Eight bytes at a time
// while `maybe(word)` says none of them can be one: the cells of a listing are mostly
// plain, and a byte at a time costs more than the rest of their line.
template <class Maybe, class Special>
std::size_t plain_prefix(std::string_view text, Maybe maybe, Special special) noexcept {
  const auto word_at = [&](std::size_t at) {
    std::uint64_t word;
    // A copy instead of a cast, as `text` may start at any address. Byte order does not matter,
    // since callers only ask whether the result is zero.
    std::memcpy(&word, text.data() + at, 8);
    return word;
  };
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    // `maybe` may flag a harmless byte but must never pass over a special one. The scan below then
    // settles it byte by byte from this word on.
    if (maybe(word_at(i)) != 0) break;
  }
  // The last few bytes as the end of a word that overlaps the ones already seen.
  if (i == text.size() || (i > 0 && text.size() - i < 8 && maybe(word_at(text.size() - 8)) == 0))
    return text.size();
  while (i < text.size() && !special(text[i])) ++i;
  return i;
}

// The escapes of PostgreSQL's COPY text format for the four bytes a line of fields
// cannot hold raw; every other byte as it is.
void tsv_cell(std::string_view text, std::string& out) {
  for (;;) {
    // Each pass copies the plain start, writes one escape and drops both, so "a\tb" takes two
    // passes. The word test flags every control byte; the byte test keeps only the three that are
    // escaped here, and the backslash.
    const std::size_t plain = plain_prefix(
        text, [](std::uint64_t w) { return has_below(w, 0x20) | has_byte(w, '\\'); },
        [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\'; });
    out.append(text.data(), plain);
    if (plain == text.size()) return;
    switch (text[plain]) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\\\";
        break;
    }
    text.remove_prefix(plain + 1);
  }
}

void csv_cell(std::string_view text, std::string& out) {
  // Only whether the prefix covers the whole cell matters: one special byte anywhere puts the
  // entire cell in quotes, so the copy below starts again from the first byte. `'\r' + 1` makes
  // the bound 14, which takes in both CR and LF.
  const std::size_t plain = plain_prefix(
      text,
      [](std::uint64_t w) { return has_byte(w, ',') | has_byte(w, '"') | has_below(w, '\r' + 1); },
      [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
  if (plain == text.size()) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string_view cell_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Missing:
    case Cell::Kind::Null:
      return {};
    case Cell::Kind::True:
      return "true";
    case Cell::Kind::False:
      return "false";
    case Cell::Kind::Text:
    case Cell::Kind::Other:
      break;
  }
  return cell.text;
}

}  // namespace

std::optional<Format> parse(std::string_view name) {
  const auto at = std::find(kNames.begin(), kNames.end(), name);
  if (at == kNames.end()) return std::nullopt;
  // The position in `kNames` is the value of the enumerator, "tsv" at 3 being `Format::Tsv`. The
  // two lists must keep the same order, as `name` indexes the array the same way.
  return static_cast<Format>(at - kNames.begin());
}

std::string_view name(Format format) {
  return kNames[static_cast<std::size_t>(format)];
}

bool has_fields(Format format) {
  return format == Format::Tsv || format == Format::Csv || format == Format::Jsonl;
}

std::expected<std::vector<std::size_t>, std::string> choose(
    std::string_view list, std::span<const std::string_view> known) {
  std::vector<std::size_t> chosen;
  for (;;) {
    const auto comma = list.find(',');
    // Without a comma, `substr(0, npos)` is the rest of the list. After a trailing comma the rest
    // is empty, so "name," fails on the next pass just as "name,,room_id" does.
    const std::string_view name = trimmed(list.substr(0, comma));
    if (name.empty()) {
      return std::unexpected("expected field names between commas (known: " + known_list(known) +
                             ")");
    }
    const auto at = std::find(known.begin(), known.end(), name);
    if (at == known.end()) {
      return std::unexpected("unknown field '" + std::string{name} +
                             "' (known: " + known_list(known) + ")");
    }
    const auto position = static_cast<std::size_t>(at - known.begin());
    if (std::find(chosen.begin(), chosen.end(), position) != chosen.end()) {
      return std::unexpected("field '" + std::string{name} + "' given twice");
    }
    chosen.push_back(position);
    if (comma == std::string_view::npos) return chosen;
    list.remove_prefix(comma + 1);
  }
}

std::vector<std::size_t> all_fields(std::span<const std::string_view> known) {
  std::vector<std::size_t> all(known.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// `chosen` holds positions in `known` and they are not checked here: each must be below its size,
// as those from `choose` and `all_fields` are.
void header(Format format, std::span<const std::string_view> known,
            std::span<const std::size_t> chosen, std::string& out) {
  const char separator = format == Format::Csv ? ',' : '\t';
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) out += separator;
    // Field names are plain words: neither format needs to escape them.
    out += known[chosen[i]];
  }
  out += format == Format::Csv ? "\r\n" : "\n";
}

void fields_line(Format format, std::span<const Cell> cells, std::string& out, bool terminal) {
  const bool csv = format == Format::Csv;
  std::string escaped;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += csv ? ',' : '\t';
    const Cell::Kind kind = cells[i].kind;
    if (kind != Cell::Kind::Text && kind != Cell::Kind::Other) {
      out += cell_text(cells[i]);  // empty, true or false: plain in either format
      continue;
    }
    // For a terminal the cell is escaped on its own first, so a tab is already the two characters
    // \t when `write_visible` sees it, and the separators stay outside that rule. Otherwise it
    // goes straight to `out`.
    std::string& to = terminal ? escaped : out;
    escaped.clear();
    csv ? csv_cell(cell_text(cells[i]), to) : tsv_cell(cell_text(cells[i]), to);
    if (terminal) text::write_visible(out, escaped);
  }
  out += csv ? "\r\n" : "\n";
}

void jsonl_object(std::span<const std::string_view> names, std::span<const Cell> cells,
                  std::string& out) {
  out += '{';
  // A flag rather than `i > 0`, because skipped cells count in `i`: with the first one missing,
  // the second would start with a comma.
  bool first = true;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    if (cell.kind == Cell::Kind::Missing) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(out, names[i]);
    out += ':';
    switch (cell.kind) {
      case Cell::Kind::Text:
        json::write_string(out, cell.text);
        break;
      case Cell::Kind::Null:
        out += "null";
        break;
      case Cell::Kind::Missing:
      case Cell::Kind::True:
      case Cell::Kind::False:
      case Cell::Kind::Other:
        out += cell_text(cell);
        break;
    }
  }
  out += "}\n";
}

// Walks the members once without checking the syntax, which is why `element` must be JSON already
// accepted. Anything but an object leaves every cell Missing. A name given twice overwrites its
// cell, so the last value stands.
void read_cells(std::string_view element, std::span<const std::string_view> names,
                std::vector<Cell>& cells, std::vector<std::string>& scratch) {
  cells.assign(names.size(), Cell{});
  // Sized before a view is taken: growing the vector later could move the strings that cells point
  // into.
  scratch.resize(names.size());
  json::Cursor c(element);
  c.skip_ws();
  if (c.peek() != '{') return;
  c.advance();
  c.skip_ws();
  if (c.peek() == '}') return;
  std::string key;
  for (;;) {
    const json::StringToken name = c.string();
    std::string_view text = name.raw;
    if (name.escaped) {
      key.clear();
      json::append_unescaped(name, key);
      text = key;
    }
    c.skip_ws();
    c.advance();  // :
    c.skip_ws();
    const auto at = std::find(names.begin(), names.end(), text);
    if (at == names.end()) {
      // An unknown member still has to be read past, nested values included, to reach the comma
      // after it.
      c.value();
    } else {
      const auto k = static_cast<std::size_t>(at - names.begin());
      Cell& cell = cells[k];
      std::string& held = scratch[k];
      held.clear();
      switch (c.peek()) {
        case '"': {
          const json::StringToken value = c.string();
          if (value.escaped) {
            json::append_unescaped(value, held);
            cell = {Cell::Kind::Text, held};
          } else {
            // A view into `element` itself, without a copy, so `element` must outlive the cells as
            // `scratch` must.
            cell = {Cell::Kind::Text, value.raw};
          }
          break;
        }
        case 't':
        case 'f':
        case 'n': {
          const std::string_view literal = c.scalar();
          cell.kind = literal == "true"    ? Cell::Kind::True
                      : literal == "false" ? Cell::Kind::False
                                           : Cell::Kind::Null;
          // Drops the text that an earlier member of the same name may have left.
          cell.text = {};
          break;
        }
        default:
          json::compact(c.value(), held);
          cell = {Cell::Kind::Other, held};
          break;
      }
    }
    c.skip_ws();
    if (c.peek() != ',') return;
    c.advance();
    c.skip_ws();
  }
}

// Buffers kept from one element to the next so that their memory is reused. `chosen` may point
// into `every`, so both live here behind a pointer that stays put.
struct ElementWriter::State {
  explicit State(const Shape& shape) : every(all_fields(shape.names)) {}
  std::vector<std::size_t> every;
  std::span<const std::size_t> chosen;
  std::vector<std::string_view> line_names;
  std::vector<Cell> cells, line;
  std::vector<std::string> scratch;
  std::unique_ptr<json::CompactElements> whole;  // for whole elements in jsonl
};

// Keeps references to `shape` and `out`, which must outlive the writer. The header line goes out
// here, so a list without elements still gets one.
ElementWriter::ElementWriter(const Shape& shape, std::string& out)
    : shape_(shape), out_(out), state_(std::make_unique<State>(shape)) {
  State& s = *state_;
  s.chosen = shape.chosen.empty() ? std::span<const std::size_t>(s.every) : shape.chosen;
  for (const std::size_t k : s.chosen) s.line_names.push_back(shape.names[k]);
  if (shape.format == Format::Jsonl && shape.chosen.empty()) {
    // As the pretty writer writes them, so that an element reads as the same value as in
    // json.
    s.whole = std::make_unique<json::CompactElements>(out);
  }
  if (shape.format == Format::Tsv || shape.format == Format::Csv) {
    header(shape.format, shape.names, s.chosen, out);
  }
}

// Defined here because destroying the `unique_ptr` needs the complete `State`, which the header
// only declares.
ElementWriter::~ElementWriter() = default;

void ElementWriter::element(std::string_view text) {
  State& s = *state_;
  if (s.whole) {
    s.whole->element(text);
    out_ += '\n';
    return;
  }
  read_cells(text, shape_.names, s.cells, s.scratch);
  if (shape_.format == Format::Ids) {
    const Cell& id = s.cells[shape_.id];
    // An id that is missing, null or not a string gives no line at all, not an empty one.
    if (id.kind != Cell::Kind::Text) return;
    // The cast to void gives both arms of the conditional the same type.
    shape_.terminal ? text::write_visible(out_, id.text) : void(out_ += id.text);
    out_ += '\n';
    return;
  }
  s.line.clear();
  for (const std::size_t k : s.chosen) s.line.push_back(s.cells[k]);
  line(s.line);
}

void ElementWriter::line(std::span<const Cell> cells) {
  if (shape_.format == Format::Jsonl) {
    jsonl_object(state_->line_names, cells, out_);
  } else {
    fields_line(shape_.format, cells, out_, shape_.terminal);
  }
}

void write_elements(const Shape& shape, std::span<const std::string_view> elements,
                    std::string& out, const std::function<bool()>& each) {
  ElementWriter writer(shape, out);
  for (const std::string_view element : elements) {
    writer.element(element);
    // `each` runs after the element is in `out`, so the element that it stops on is already
    // written. It must hold a callable: an empty `std::function` throws.
    if (!each()) return;
  }
}

}  // namespace velk::roomdeck::format
