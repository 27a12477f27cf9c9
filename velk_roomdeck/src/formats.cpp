#include "formats.hpp"

#include <algorithm>
#include <cstring>

#include "velk/json/record.hpp"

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

void fields_line(Format format, std::span<const Cell> cells, std::string& out) {
  const bool csv = format == Format::Csv;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += csv ? ',' : '\t';
    csv ? csv_cell(cell_text(cells[i]), out) : tsv_cell(cell_text(cells[i]), out);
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

}  // namespace velk::roomdeck::format
