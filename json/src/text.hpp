#pragma once
// Pieces of UTF-8 and JSON string escapes shared by the reading code.

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::json::detail {

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is `"` or `\`.
inline std::uint32_t quote_or_backslash16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
}
#else
inline std::uint32_t quote_or_backslash16(const char* p) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    if (p[i] == '"' || p[i] == '\\') bits |= 1u << i;
  }
  return bits;
}
#endif

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is `"`, `\`, a control character or non-ASCII.
inline std::uint32_t special_bytes16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Signed: below 0x20 and from 0x80 up alike.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), low)));
}
#else
inline std::uint32_t special_bytes16(const char* p) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) bits |= 1u << i;
  }
  return bits;
}
#endif

// Length of the UTF-8 sequence at p (2..4) when valid; otherwise 0 with `bad` set to the
// number of bytes that form a valid prefix of some sequence (at least 1), or `bad` 0
// when the input ends inside a sequence that was valid so far.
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

inline int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace velk::json::detail
