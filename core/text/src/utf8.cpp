/*
 * Checks and decodes UTF-8 and turns raw bytes into valid text. The check skips ASCII in wide
 * steps and leaves other sequences to utf8_sequence, which decoding uses too, so both accept the
 * same bytes. The result of the check, how far the text is valid and how long the bad sequence is,
 * drives the error message and the lossy copy.
 */
#include "velk/text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::text {
namespace {

// The top bit of each byte, which is clear in ASCII.
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t v;
  // memcpy reads from any address; a cast pointer would need alignment.
  std::memcpy(&v, p, 8);
  return v;
}

// The first byte from `p` that is not ASCII, or a few bytes before it; wide loads.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
    p += 32;
  }
#endif
  while (end - p >= 8 && (load8(reinterpret_cast<const char*>(p)) & kHighs) == 0) p += 8;
  return p;
}

}  // namespace

Utf8Check check_utf8(std::string_view text) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p != end) {
    p = skip_ascii(p, end);
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad;
    const int n = utf8_sequence(p, end, bad);
    if (n == 0) {
      return Utf8Check{false, static_cast<std::size_t>(p - begin), bad};
    }
    p += n;
  }
  return Utf8Check{true, text.size(), 0};
}

std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept {
  if (text.empty()) return 0;
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[0] < 0x80) {
    code_point = p[0];
    return 1;
  }
  std::size_t bad;
  const int n = utf8_sequence(p, p + text.size(), bad);
  if (n == 0) return 0;
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1f, 0x0f, 0x07};
  char32_t cp = p[0] & kLeadBits[n];
  // Each further byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29, which is 0xE9.
  for (int i = 1; i < n; ++i) cp = cp << 6 | (p[i] & 0x3f);
  code_point = cp;
  return static_cast<std::size_t>(n);
}

std::string describe_utf8_error(const Utf8Check& check) {
  if (check.valid) return {};
  if (check.error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(check.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(check.error_len) + " bytes from index " +
         std::to_string(check.valid_up_to);
}

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  for (;;) {
    const auto check = check_utf8(bytes);
    if (check.valid) {
      out.append(bytes);
      return out;
    }
    out.append(bytes.substr(0, check.valid_up_to));
    out.append("\xEF\xBF\xBD");
    if (check.error_len == 0) return out;  // cut inside a sequence: the rest is that sequence
    // The length is not 0 here, so each round shortens the input and the loop ends.
    bytes.remove_prefix(check.valid_up_to + check.error_len);
  }
}

// Backs up so as not to split a character: for the bytes 61 E2 82 AC and a limit of 3, the cut
// goes from 3 to 1. Three steps are enough, as a character has at most three continuation bytes.
std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept {
  std::size_t cut = std::min(text.size(), limit);
  for (std::size_t back = 0; back < 3 && cut > 0 && cut < text.size() &&
                             (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return cut;
}

}  // namespace velk::text
