#pragma once
// The fast reading of the elements servers write: an object whose values are strings,
// literals and integers of at most 18 digits, and whose names have no escapes. It
// accepts only what the Reader accepts, with the Reader's rules for strings (UTF-8,
// control characters, escapes and surrogate pairs), numbers and literals; anything else,
// valid or not, it leaves to the Reader, which then knows the exact error or the general
// way. The list index and the pretty writer both read elements this way.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text.hpp"
#include "velk/text/utf8.hpp"

namespace velk::json::detail {

/// The escapes of a string value, by how the generic value writes it again.
enum class Escapes : std::uint8_t {
  none,
  same,       ///< only \" \\ \b \f \n \r \t, written again as they are
  rewritten,  ///< \/ or \u, which the generic value writes another way
};

/// A member of a flat object.
struct FlatMember {
  std::string_view name;  ///< the name's text, between its quotes
  const char* value;      ///< the value's text, from its first byte
  const char* value_end;
  Escapes escapes = Escapes::none;  ///< for a string value
};

inline bool flat_ws(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline const char* flat_skip_ws(const char* p, const char* end) noexcept {
  while (p != end && flat_ws(*p)) ++p;
  return p;
}

/// Past four hexadecimal digits at `p` into `cp`, or null.
inline const char* flat_hex4(const char* p, const char* end, std::uint32_t& cp) noexcept {
  if (end - p < 4) return nullptr;
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = text::hex_digit(p[i]);
    if (d < 0) return nullptr;
    cp = cp * 16 + static_cast<std::uint32_t>(d);
  }
  return p + 4;
}

/// How far a flat reading checks the text.
enum class Checks {
  all,       ///< everything the Reader checks
  accepted,  ///< text a Reader has accepted: only what tells the shapes apart
};

/// Where a scalar's text ends (null: not one the flat reading takes), and its escapes.
struct FlatEnd {
  const char* end;
  Escapes escapes;
};

/// The closing quote of the string whose contents start at `q`, or null for a string the
/// Reader refuses, cut by `end`, or (`names`) with any escape. Returned by value, as the
/// escapes are read at once.
template <Checks kChecks>
[[gnu::always_inline]] inline FlatEnd flat_string_end(const char* q, const char* end,
                                                      bool names) noexcept {
  Escapes escapes = Escapes::none;
  for (;;) {
    if (end - q >= 16) {
      const std::uint32_t special =
          kChecks == Checks::all ? special_bytes16(q) : quote_or_backslash16(q);
      if (special == 0) {
        q += 16;
        continue;
      }
      q += __builtin_ctz(special);
    }
    if (q == end) return {nullptr, escapes};
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"') return {q, escapes};
    if (kChecks == Checks::accepted && c != '\\') {
      ++q;
      continue;
    }
    if (c == '\\') {
      if (names || end - q < 2) return {nullptr, escapes};
      switch (q[1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          if (escapes == Escapes::none) escapes = Escapes::same;
          q += 2;
          break;
        case '/':
          escapes = Escapes::rewritten;
          q += 2;
          break;
        case 'u': {
          escapes = Escapes::rewritten;
          if (kChecks == Checks::accepted) {
            q += 2;  // the digits hold neither a quote nor a backslash
            break;
          }
          std::uint32_t cp;
          q = flat_hex4(q + 2, end, cp);
          if (q == nullptr || (cp >= 0xdc00 && cp <= 0xdfff)) return {nullptr, escapes};
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (end - q < 2 || q[0] != '\\' || q[1] != 'u') return {nullptr, escapes};
            q = flat_hex4(q + 2, end, cp);
            if (q == nullptr || cp < 0xdc00 || cp > 0xdfff) return {nullptr, escapes};
          }
          break;
        }
        default:
          return {nullptr, escapes};
      }
    } else if (c < 0x20) {
      return {nullptr, escapes};
    } else if (c >= 0x80) {
      std::size_t bad;
      const int n = text::utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                        reinterpret_cast<const unsigned char*>(end), bad);
      if (n == 0) return {nullptr, escapes};
      q += n;
    } else {
      ++q;
    }
  }
}

/// The end of the scalar value at `p` (a string, a literal or an integer of at most 18
/// digits), or null for any other.
template <Checks kChecks>
[[gnu::always_inline]] inline FlatEnd flat_value(const char* p, const char* end) noexcept {
  if (p == end) return {nullptr, Escapes::none};
  switch (*p) {
    case '"': {
      const FlatEnd close = flat_string_end<kChecks>(p + 1, end, false);
      return {close.end == nullptr ? nullptr : close.end + 1, close.escapes};
    }
    case 't':
      if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return {nullptr, Escapes::none};
      return {p + 4, Escapes::none};
    case 'f':
      if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return {nullptr, Escapes::none};
      return {p + 5, Escapes::none};
    case 'n':
      if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return {nullptr, Escapes::none};
      return {p + 4, Escapes::none};
    default: {
      if (*p == '-') ++p;
      const char* const digits = p;
      while (p != end && *p >= '0' && *p <= '9') ++p;
      const auto n = p - digits;
      if (n == 0 || n > 18 || (*digits == '0' && n > 1)) return {nullptr, Escapes::none};
      // A fraction or an exponent: the Reader's way, which checks its range.
      if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) return {nullptr, Escapes::none};
      return {p, Escapes::none};
    }
  }
}

/// Reads the flat object at `p` (text ending at `end`), calling `found(const FlatMember&)`
/// for each member in order; past its `}`, or null when the object has another shape or
/// the Reader would refuse it (what `found` saw is then to be forgotten). The object is
/// one level deeper than where it stands; the caller checks the Reader's limit.
template <Checks kChecks, class Found>
const char* scan_flat_object(const char* p, const char* end, Found&& found) {
  if (p == end || *p != '{') return nullptr;
  p = flat_skip_ws(p + 1, end);
  if (p != end && *p == '}') return p + 1;
  for (;;) {
    if (p == end || *p != '"') return nullptr;
    const char* const name = p + 1;
    const char* const name_end = flat_string_end<kChecks>(name, end, true).end;
    if (name_end == nullptr) return nullptr;
    p = flat_skip_ws(name_end + 1, end);
    if (p == end || *p != ':') return nullptr;
    const char* const value = flat_skip_ws(p + 1, end);
    const FlatEnd value_end = flat_value<kChecks>(value, end);
    if (value_end.end == nullptr) return nullptr;
    p = value_end.end;
    found(FlatMember{std::string_view(name, static_cast<std::size_t>(name_end - name)), value,
                     value_end.end, value_end.escapes});
    p = flat_skip_ws(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = flat_skip_ws(p + 1, end);
  }
}

}  // namespace velk::json::detail
