/*
 * Quotes a text in one pass over its bytes; ASCII controls go through write_control, which returns
 * to the hex writer here for those without a short name.
 */
#include "velk/text/debug_string.hpp"

#include "controls.hpp"

namespace velk::text {

void write_code_point_escape(std::string& out, unsigned cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Eight digits fit a 32-bit value; they are stored lowest first, so 0x1f is held as "f1" and
  // appended backwards.
  char digits[8];
  int n = 0;
  // Tests after the first digit so that zero still yields one.
  do {
    digits[n++] = kHex[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

void write_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (detail::ascii_control(b)) {
      detail::write_control(out, b, true);
    } else if (b == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F are control characters too.
      write_code_point_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace velk::text
