#include "velk/text/terminal.hpp"

#include "controls.hpp"
#include "velk/text/utf8.hpp"

namespace velk::text {
namespace {

bool bidi_control(char32_t cp) {
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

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
    if (cp < 0xa0 || bidi_control(cp) || form.ascii_only) {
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

}  // namespace velk::text
