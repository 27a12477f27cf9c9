#pragma once
// The debugging form of a text, as diagnostics show it: Connection("no \"such\" file").
#include <string>
#include <string_view>

namespace velk::text {

/// Appends `text` double-quoted, with \" \\ \n \r \t \0 for those characters and
/// \u{hex} (lowercase) for the other control characters: C0, DEL, and C1 when written as
/// UTF-8. Every other byte, invalid UTF-8 included, is copied as is.
void write_debug_string(std::string& out, std::string_view text);

/// What the debugging form of a JSON string value opens with, the quoted text and ")"
/// following: String("x").
inline constexpr std::string_view kDebugStringValue = "String(";

/// Appends \u{hex} for `code_point`: lowercase digits, no leading zeros.
void write_code_point_escape(std::string& out, unsigned code_point);

/// `write_debug_string` into a new string.
inline std::string debug_string(std::string_view text) {
  std::string out;
  write_debug_string(out, text);
  return out;
}

}  // namespace velk::text
