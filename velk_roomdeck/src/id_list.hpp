#pragma once
// The forms of Matrix ids, and the ids a bulk action works through, read from a list of
// one id a line.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velk::roomdeck {

/// What the ids of a list name.
enum class IdKind {
  User,  // @localpart:server
  Room,  // !opaque:server
};

/// A line that holds no id of the kind asked for.
struct BadIdLine {
  std::size_t line = 0;  // from 1
  std::string text;      // the line, its surrounding blanks trimmed
};

/// Whether `id` has the form of a Matrix id of `kind`: its sigil, a part of printable
/// ASCII without ':', then ':' and a server name (a host name, an IPv4 or a bracketed IPv6
/// address, an optional port); at most 255 bytes.
bool is_id(std::string_view id, IdKind kind);

/// Whether `id` has the outline of a user id, @name:server, whatever its parts hold: what
/// tells a name typed where a single id belongs from an id the server may know.
bool looks_like_user_id(std::string_view id);

/// The ids of `list`, in its order: one a line (LF or CRLF), surrounding blanks trimmed,
/// blank lines and lines starting with '#' skipped, an id seen before dropped. The first
/// line whose id has not the form of `kind` fails the whole list.
std::expected<std::vector<std::string>, BadIdLine> read_id_list(std::string_view list, IdKind kind);

}  // namespace velk::roomdeck
