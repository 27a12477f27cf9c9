#include "velk/text/terminal.hpp"

#include <algorithm>
#include <iterator>

#include "controls.hpp"
#include "velk/text/utf8.hpp"

namespace velk::text {
namespace {

struct Range {
  char32_t first, last;
};

// Beyond C0, DEL and C1: the characters that reorder or break a line (the directional
// marks, overrides, embeddings and isolates, the separators) and those a terminal draws as
// nothing or as a blank (Unicode's default-ignorable code points: U+200B, U+FEFF, the
// fillers, the tags), by which two texts that differ look the same. The joiners U+200C and
// U+200D and the variation selectors (U+180B..U+180D, U+180F, U+FE00..U+FE0F,
// U+E0100..U+E01EF) stay: emoji and several scripts are written with them.
constexpr Range kEscapedBeyondC1[] = {
    {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x061c, 0x061c},   {0x115f, 0x1160},
    {0x17b4, 0x17b5},   {0x180e, 0x180e},   {0x200b, 0x200b},   {0x200e, 0x200f},
    {0x2028, 0x202e},   {0x2060, 0x206f},   {0x3164, 0x3164},   {0xfeff, 0xfeff},
    {0xffa0, 0xffa0},   {0xfff0, 0xfff8},   {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
    {0xe0000, 0xe00ff}, {0xe01f0, 0xe0fff},
};

// Bytes that start a character of kEscapedBeyondC1 or C1 in UTF-8.
bool may_start_escaped(unsigned char c) {
  switch (c) {
    case 0xc2:  // C1, U+00AD
    case 0xcd:  // U+034F
    case 0xd8:  // U+061C
    case 0xe1:  // U+115F..U+180E
    case 0xe2:  // U+200B..U+206F
    case 0xe3:  // U+3164
    case 0xef:  // U+FEFF..U+FFF8
    case 0xf0:  // U+1BCA0..U+1D17A
    case 0xf3:  // U+E0000..U+E0FFF
      return true;
    default:
      return false;
  }
}

// \u and four lowercase hex digits of one UTF-16 unit.
void write_json_unit(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
}

}  // namespace

bool escaped_for_terminal(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return true;
  const auto after = std::ranges::upper_bound(kEscapedBeyondC1, cp, {}, &Range::first);
  return after != std::begin(kEscapedBeyondC1) && cp <= std::prev(after)->last;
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
  std::size_t from = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c != 0x7f && !may_start_escaped(c)) continue;
    char32_t cp = c;
    const std::size_t length = c == 0x7f ? 1 : decode_utf8(json.substr(i), cp);
    if (length == 0 || !escaped_for_terminal(cp)) continue;
    out.append(json, from, i - from);
    if (cp < 0x10000) {
      write_json_unit(out, cp);
    } else {
      write_json_unit(out, 0xd800 + ((cp - 0x10000) >> 10));
      write_json_unit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
    }
    i += length - 1;
    from = i + 1;
  }
  out.append(json, from, json.size() - from);
}

}  // namespace velk::text
