#include "velk/text/terminal.hpp"

#include "controls.hpp"
#include "velk/text/utf8.hpp"

namespace velk::text {
namespace {

// Bytes that start a character escaped_for_terminal names beyond ASCII: C1 (U+0080..U+009F
// as C2 80..C2 9F), U+061C (D8 9C) and the marks and controls from U+200E on (E2 ..).
bool may_start_escaped(unsigned char c) {
  return c == 0xc2 || c == 0xd8 || c == 0xe2;
}

}  // namespace

bool escaped_for_terminal(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void write_visible(std::string& out, std::string_view text, VisibleForm form) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII, most of any text, goes out in runs.
    std::size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7f) {
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && form.keep_line_feeds) {
      out += '\n';
      ++i;
      continue;
    }
    if (c < 0x80) {
      detail::write_control(out, c, form.named_escapes);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text.substr(i), cp);
    if (length == 0) {
      if (form.replace_invalid) {
        write_code_point_escape(out, 0xfffd);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    if (escaped_for_terminal(cp) || form.ascii_only) {
      write_code_point_escape(out, static_cast<unsigned>(cp));
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
}

std::string visible(std::string_view text, VisibleForm form) {
  std::string out;
  out.reserve(text.size());
  write_visible(out, text, form);
  return out;
}

void write_json_visible(std::string& out, std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t from = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c != 0x7f && !may_start_escaped(c)) continue;
    char32_t cp = c;
    const std::size_t length = c == 0x7f ? 1 : decode_utf8(json.substr(i), cp);
    if (length == 0 || !escaped_for_terminal(cp)) continue;
    out.append(json, from, i - from);
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
    i += length - 1;
    from = i + 1;
  }
  out.append(json, from, json.size() - from);
}

}  // namespace velk::text
