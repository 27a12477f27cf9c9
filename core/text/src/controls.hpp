#pragma once
// The escape of one control character, shared by the debugging form and the terminal rule.
#include <string>

#include "velk/text/debug_string.hpp"

namespace velk::text::detail {

/// Appends \n, \r, \t or \0 for those (when `named`), else \u{hex} of `c`.
inline void write_control(std::string& out, unsigned c, bool named) {
  if (named) {
    switch (c) {
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\0':
        out += "\\0";
        return;
      default:
        break;
    }
  }
  write_code_point_escape(out, c);
}

/// True for a C0 control or DEL.
inline bool ascii_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace velk::text::detail
