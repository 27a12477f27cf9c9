#pragma once
// What a terminal may receive of a text that came from elsewhere (a server, argv): the
// one rule every writer to a terminal follows, so that no value can move the cursor,
// recolour the screen, retitle the window or reorder what is shown.
#include <string>
#include <string_view>

namespace velk::text {

/// True for a character a terminal must not receive raw: the control characters (C0, DEL,
/// C1), the bidirectional overrides, embeddings and isolates (U+202A..U+202E,
/// U+2066..U+2069), the directional marks (U+200E, U+200F, U+061C), the line and
/// paragraph separators (U+2028, U+2029) and the rest of Unicode's default-ignorable code
/// points (U+00AD, U+200B, U+2060, U+FEFF, U+3164, the tags U+E0000..U+E007F, ...) except
/// the joiners U+200C and U+200D and the variation selectors.
bool escaped_for_terminal(char32_t code_point);

/// How the characters `escaped_for_terminal` names are written.
struct VisibleForm {
  /// \n \r \t \0 for those four, as the debugging form writes them; otherwise \u{a} and
  /// so on like every other control character.
  bool named_escapes = true;
  /// Each byte that starts no UTF-8 sequence as \u{fffd}; otherwise copied as it is.
  bool replace_invalid = false;
  /// Every character beyond ASCII as \u{hex} too, so that a byte is a column.
  bool ascii_only = false;
  /// Line feeds as they are, for a text of several lines whose line ends are the
  /// writer's own (its server texts must then have been written visible already).
  bool keep_line_feeds = false;
};

/// Appends `text` as a terminal may show it: what `form` escapes as \u{hex} of its code
/// point (lowercase, as `write_code_point_escape`), quotes, backslashes and every other
/// character as they are. No quotes around it.
void write_visible(std::string& out, std::string_view text, VisibleForm form = {});

/// `write_visible` into a new string.
std::string visible(std::string_view text, VisibleForm form = {});

/// Appends `json`, a valid JSON text, as a terminal may show it and a program still reads
/// it: each character `escaped_for_terminal` names that JSON carries raw (they can stand
/// only inside strings: DEL and all beyond ASCII) as a \u escape of four lowercase hex
/// digits (a surrogate pair above U+FFFF), the same JSON value; everything else, the line
/// feeds and blanks between values included, as it is.
void write_json_visible(std::string& out, std::string_view json);

}  // namespace velk::text
