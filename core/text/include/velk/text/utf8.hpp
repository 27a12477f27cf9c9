#pragma once
// UTF-8 checking and decoding, and text from bytes that may not be UTF-8 (paths, server
// texts).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::text {

/// Where a text stops being valid UTF-8 (overlong forms and surrogates are invalid).
struct Utf8Check {
  bool valid = true;
  std::size_t valid_up_to = 0;  ///< length of the valid prefix
  std::size_t error_len = 0;    ///< bytes of the invalid sequence; 0: input ends inside one
};

Utf8Check check_utf8(std::string_view text) noexcept;

/// The length (1..4) of the UTF-8 sequence `text` starts with, its code point in
/// `code_point`; 0, with `code_point` untouched, when `text` is empty or starts with none.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept;

/// "invalid utf-8 sequence of {n} bytes from index {i}" or
/// "incomplete utf-8 byte sequence from index {i}"; empty for valid text.
std::string describe_utf8_error(const Utf8Check& check);

/// `bytes` as text, each invalid UTF-8 sequence replaced by one U+FFFD.
std::string to_text_lossy(std::string_view bytes);

/// How much of `text` a cut at `limit` bytes keeps: at most `limit`, moved back before a
/// UTF-8 sequence the cut would split (by at most three bytes).
std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept;

/// How much of a text from a server an error quotes, followed by "… (N more bytes)".
inline constexpr std::size_t kQuotedServerBytes = 4096;

/// Length of the multi-byte UTF-8 sequence at `p` (2..4) when valid; otherwise 0 with
/// `bad` set to the number of bytes that form a valid prefix of some sequence (at least
/// 1), or `bad` 0 when the input ends inside a sequence that was valid so far. Inline for
/// the readers' inner loops; `p` must be before `end` and not ASCII.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end,
                         std::size_t& bad) noexcept {
  const unsigned c = p[0];
  int len;
  unsigned lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // beyond U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (p + i >= end) {
      bad = 0;
      return 0;
    }
    const unsigned b = p[i];
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
    if (!fits) {
      bad = static_cast<std::size_t>(i);
      return 0;
    }
  }
  return len;
}

/// Writes `code_point` (at most U+10FFFF) as UTF-8 to `out`, which has room for 4 bytes;
/// returns the number of bytes written.
inline int encode_utf8(char32_t code_point, unsigned char* out) noexcept {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xc0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xe0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xf0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
  return 4;
}

/// Appends `code_point` as UTF-8.
inline void append_utf8(std::string& out, char32_t code_point) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes),
             static_cast<std::size_t>(encode_utf8(code_point, bytes)));
}

/// The value of a hexadecimal digit of either case, or -1.
inline int hex_digit(int c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velk::text
