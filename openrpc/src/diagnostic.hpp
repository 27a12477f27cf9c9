#pragma once
// The debug notation that diagnostics use for texts: a double-quoted string with
// quotes, backslashes and control characters escaped, so one error is one line.

#include <string>
#include <string_view>

namespace velk::json::detail {

/// Appends `text` quoted: \" \\ \n \r \t \0, other control characters as \u{1b}.
void write_debug_string(std::string& out, std::string_view text);

}  // namespace velk::json::detail
