#include "formats.hpp"

#include <algorithm>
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

// The escapes of PostgreSQL's COPY text format for the four bytes a line of fields
// cannot hold raw; every other byte as it is.
void tsv_cell(std::string_view text, std::string& out) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* escape = nullptr;
    switch (text[i]) {
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\\':
        escape = "\\\\";
        break;
      default:
        continue;
    }
    out.append(text, from, i - from);
    out += escape;
    from = i + 1;
  }
  out.append(text, from);
}

void csv_cell(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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

// Past the string whose opening quote is at `at` in accepted JSON text, escaped quotes
// and all.
std::size_t past_string(std::string_view json, std::size_t at) {
  std::size_t end = at + 1;
  while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
  return std::min(end + 1, json.size());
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

void compact(std::string_view json, std::string& out) {
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t end = past_string(json, i);
    out.append(json, i, end - i);
    i = end;
  }
}

void read_cells(std::string_view element, std::span<const std::string_view> names,
                std::vector<Cell>& cells, std::vector<std::string>& scratch) {
  cells.assign(names.size(), Cell{});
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
          cell.text = {};
          break;
        }
        default:
          compact(c.value(), held);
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

struct ElementWriter::State {
  explicit State(const Shape& shape) : every(all_fields(shape.names)) {}
  std::vector<std::size_t> every;
  std::span<const std::size_t> chosen;
  std::vector<std::string_view> line_names;
  std::vector<Cell> cells, line;
  std::vector<std::string> scratch;
  // For whole elements in jsonl: the pretty writer's text of one element at a time.
  std::string pretty;
  std::unique_ptr<json::PrettyList> pretty_list;
};

ElementWriter::ElementWriter(const Shape& shape, std::string& out)
    : shape_(shape), out_(out), state_(std::make_unique<State>(shape)) {
  State& s = *state_;
  s.chosen = shape.chosen.empty() ? std::span<const std::size_t>(s.every) : shape.chosen;
  for (const std::size_t k : s.chosen) s.line_names.push_back(shape.names[k]);
  if (shape.format == Format::Jsonl && shape.chosen.empty()) {
    // Through the pretty writer, so that an element reads as the same value as in json,
    // and its name layouts carry over from element to element.
    s.pretty_list = std::make_unique<json::PrettyList>(s.pretty);
  }
  if (shape.format == Format::Tsv || shape.format == Format::Csv) {
    header(shape.format, shape.names, s.chosen, out);
  }
}

ElementWriter::~ElementWriter() = default;

void ElementWriter::element(std::string_view text) {
  State& s = *state_;
  if (s.pretty_list) {
    s.pretty.clear();
    s.pretty_list->element(text);
    // What comes before the element: "[" or "," and the line break and indent.
    const std::size_t start = s.pretty.find_first_not_of("[,\n ");
    compact(std::string_view(s.pretty).substr(start == std::string::npos ? 0 : start), out_);
    out_ += '\n';
    return;
  }
  read_cells(text, shape_.names, s.cells, s.scratch);
  if (shape_.format == Format::Ids) {
    const Cell& id = s.cells[shape_.id];
    if (id.kind != Cell::Kind::Text) return;
    shape_.terminal ? text::write_visible(out_, id.text) : void(out_ += id.text);
    out_ += '\n';
    return;
  }
  s.line.clear();
  for (const std::size_t k : s.chosen) s.line.push_back(s.cells[k]);
  if (shape_.format == Format::Jsonl) {
    jsonl_object(s.line_names, s.line, out_);
  } else {
    fields_line(shape_.format, s.line, out_, shape_.terminal);
  }
}

void write_elements(const Shape& shape, std::span<const std::string_view> elements,
                    std::string& out, const std::function<bool()>& each) {
  ElementWriter writer(shape, out);
  for (const std::string_view element : elements) {
    writer.element(element);
    if (!each()) return;
  }
}

}  // namespace velk::roomdeck::format
