/*
 * Judges ids by their form alone, with no lookup, and reads lists of them. read_id_list() trims a
 * line and hands it to is_id(), which checks the sigil and the part before the first colon and
 * leaves the rest to is_server_name(). No state is kept between calls.
 */
#include "id_list.hpp"

#include <unordered_set>

namespace velk::roomdeck {
namespace {

constexpr std::size_t kMaxIdBytes = 255;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// The dot admits an IPv6 address that ends in IPv4 form, such as ::ffff:127.0.0.1.
bool is_hex_or_colon(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// host [":" port]: a DNS name or IPv4 address of [A-Za-z0-9.-], or "[" IPv6 "]".
bool is_server_name(std::string_view name) {
  std::size_t host_end = 0;
  if (name.starts_with('[')) {
    host_end = name.find(']');
    if (host_end == std::string_view::npos || host_end == 1) return false;
    for (std::size_t i = 1; i < host_end; ++i) {
      if (!is_hex_or_colon(name[i])) return false;
    }
    ++host_end;
  } else {
    while (host_end < name.size() && is_host_char(name[host_end])) ++host_end;
    if (host_end == 0) return false;
  }
  const std::string_view rest = name.substr(host_end);
  if (rest.empty()) return true;
  // The colon counts here, so 2 to 6 bytes means one to five digits: ":8448" has 5 bytes and
  // passes, ":1234567" has 8 and fails.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  for (const char c : rest.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\f\v";
  const auto first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool looks_like_user_id(std::string_view id) {
  return id.starts_with('@') && id.find(':') != std::string_view::npos;
}

bool is_id(std::string_view id, IdKind kind) {
  const char sigil = kind == IdKind::User ? '@' : '!';
  if (id.size() > kMaxIdBytes || !id.starts_with(sigil)) return false;
  // The first colon splits the id, so later ones belong to the server: "@a:[::1]:8448" splits at
  // 2. A colon at 1 means an empty localpart.
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || colon == 1) return false;
  for (const char c : id.substr(1, colon - 1)) {
    // Bytes beyond ASCII fail either way: they are negative where char is signed, and above '~'
    // where it is not.
    if (c <= ' ' || c > '~') return false;
  }
  return is_server_name(id.substr(colon + 1));
}

std::expected<std::vector<std::string>, BadIdLine> read_id_list(std::string_view list,
                                                                IdKind kind) {
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> seen;
  std::size_t number = 0;
  while (!list.empty()) {
    ++number;
    const auto end = list.find('\n');
    const std::string_view id = trimmed(list.substr(0, end));
    // Without a final newline `end` is npos, and npos + 1 wraps to 0: nothing would be removed and
    // the loop would not end.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    // Skipped lines were already counted, so the number in an error is the line's place in the
    // whole list.
    if (id.empty() || id.starts_with('#')) continue;
    if (!is_id(id, kind)) return std::unexpected(BadIdLine{number, std::string{id}});
    // The views point into `list`, which outlives the loop.
    if (seen.insert(id).second) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace velk::roomdeck
