#include "velk/events/debug_string.hpp"

namespace velk::events {

void write_code_point_escape(std::string& out, unsigned cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

namespace {

// Appends the escape of the control character at text[i] and moves i to its last byte;
// false, with nothing appended, when text[i] starts no control character.
bool write_control(std::string& out, std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\0':
      out += "\\0";
      return true;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    write_code_point_escape(out, c);
    return true;
  }
  if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
    // U+0080..U+009F are control characters too.
    write_code_point_escape(out, static_cast<unsigned char>(text[++i]));
    return true;
  }
  return false;
}

// The code point of a bidirectional override or isolate (U+202A..U+202E,
// U+2066..U+2069) written as UTF-8 at text[i], or 0.
unsigned bidi_control(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xe2) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if (b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) return 0x2000 + b2 - 0x80;
  if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return 0x2040 + b2 - 0x80;
  return 0;
}

}  // namespace

void write_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (!write_control(out, text, i)) {
      out += c;
    }
  }
  out += '"';
}

void write_visible(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const unsigned bidi = bidi_control(text, i)) {
      write_code_point_escape(out, bidi);
      i += 2;
    } else if (!write_control(out, text, i)) {
      out += text[i];
    }
  }
}

}  // namespace velk::events
