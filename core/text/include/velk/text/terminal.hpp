#pragma once
// What a terminal may receive of a text that came from elsewhere (a server, argv): the
// one rule every writer to a terminal follows, so that no value can move the cursor,
// recolour the screen, retitle the window or reorder what is shown.
#include <string>
#include <string_view>

namespace velk::text {

/// How the characters a terminal must not receive raw are written. Whatever the form,
/// they are: the control characters (C0, DEL, C1) and the bidirectional overrides and
/// isolates (U+202A..U+202E, U+2066..U+2069).
struct VisibleForm {
  /// \n \r \t \0 for those four, as the debugging form writes them; otherwise \u{a} and
  /// so on like every other control character.
  bool named_escapes = true;
  /// Each byte that starts no UTF-8 sequence as \u{fffd}; otherwise copied as it is.
  bool replace_invalid = false;
  /// Every character beyond ASCII as \u{hex} too, so that a byte is a column.
  bool ascii_only = false;
};

/// Appends `text` as a terminal may show it: what `form` escapes as \u{hex} of its code
/// point (lowercase, as `write_code_point_escape`), quotes, backslashes and every other
/// character as they are. No quotes around it.
void write_visible(std::string& out, std::string_view text, VisibleForm form = {});

/// `write_visible` into a new string.
std::string visible(std::string_view text, VisibleForm form = {});

}  // namespace velk::text
