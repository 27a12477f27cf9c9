#pragma once
// Wide scans for the bytes of a JSON string that need a closer look, shared by the
// reading code. UTF-8 itself is velk/text/utf8.hpp.

#include <cstddef>
#include <cstdint>
#include <cstring>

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
// True when the first n (at most 16) bytes at a and b agree; reads 16 bytes at each.
inline bool same_prefix16(const char* a, const char* b, std::size_t n) noexcept {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
  const std::uint32_t want = (1u << n) - 1;
  return (equal & want) == want;
}
#else
inline bool same_prefix16(const char* a, const char* b, std::size_t n) noexcept {
  return std::memcmp(a, b, n) == 0;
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

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is `"`, `,` or a bracket (`[`, `]`, `{`, `}`).
inline std::uint32_t structure16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // `[` and `]` are `{` and `}` without the 0x20 bit.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i open = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
  const __m128i close = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(open, close), _mm_or_si128(quote, comma))));
}
#else
inline std::uint32_t structure16(const char* p) noexcept {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = p[i];
    if (c == '"' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') bits |= 1u << i;
  }
  return bits;
}
#endif

}  // namespace velk::json::detail
