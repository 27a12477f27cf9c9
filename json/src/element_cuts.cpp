#include "velk/json/element_cuts.hpp"

#include <cstdint>

#include "text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::json {
namespace {

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bits of the bytes a scan stops at among the `width` (at most 16) at p. A backslash
// escapes the byte after it wherever it is, as in the scan of 64 bytes at once: outside
// a string it is a fault, and the two scans agree on faults too.
std::uint32_t stops(const char* p, std::size_t width, bool in_string) noexcept {
  if (width == 16) {
    const std::uint32_t strings = detail::quote_or_backslash16(p);
    return in_string ? strings : strings | detail::structure16(p);
  }
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const char c = p[k];
    const bool stop = c == '"' || c == '\\' ||
                      (!in_string && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}'));
    if (stop) bits |= 1u << k;
  }
  return bits;
}

// The bytes of 64 that a scan looks at, by kind.
struct Block {
  std::uint64_t quotes = 0, backslashes = 0, brackets = 0, commas = 0;
};

#if defined(__SSE2__)
// The four kinds among 16 bytes, at their place among 64.
inline void add_part(Block& b, const char* p, int shift) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto bits = [shift](__m128i m) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m))) << shift;
  };
  // `[` and `]` are `{` and `}` without the 0x20 bit.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  b.quotes |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  b.backslashes |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  b.brackets |= bits(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                  _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))));
  b.commas |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
}

Block block_at(const char* p) noexcept {
  Block b;
  add_part(b, p, 0);
  add_part(b, p + 16, 16);
  add_part(b, p + 32, 32);
  add_part(b, p + 48, 48);
  return b;
}
#else
Block block_at(const char* p) noexcept {
  Block b;
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') b.quotes |= bit;
    if (c == '\\') b.backslashes |= bit;
    if (c == '[' || c == ']' || c == '{' || c == '}') b.brackets |= bit;
    if (c == ',') b.commas |= bit;
  }
  return b;
}
#endif

// Bit i: the xor of bits 0 to i.
std::uint64_t prefix_xor(std::uint64_t x) noexcept {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

void ElementCuts::scan(std::string_view text) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = at_;
  while (!ended_ && i < n) {
    if (n - i >= 64) {
      // The bytes within strings are those after an odd number of quotes that no
      // backslash escapes: the brackets and commas outside them are found 64 bytes at once.
      const Block b = block_at(p + i);
      std::uint64_t escaped = 0;
      bool escapes_next_block = false;
      for (std::uint64_t backslashes = b.backslashes; backslashes != 0;) {
        const int k = __builtin_ctzll(backslashes);
        if (k == 63) {
          escapes_next_block = true;
        } else {
          escaped |= std::uint64_t{2} << k;
        }
        // The byte it escapes, a backslash too perhaps, escapes nothing.
        backslashes &= ~(std::uint64_t{3} << k);
      }
      const std::uint64_t inside =
          prefix_xor(b.quotes & ~escaped) ^ (in_string_ ? ~std::uint64_t{0} : 0);
      const std::uint64_t commas = b.commas & ~inside & ~escaped;
      std::uint64_t left = (b.brackets & ~inside & ~escaped) | commas;
      // Within an element only its brackets count; its commas are passed over.
      while (!ended_) {
        const std::uint64_t next = depth_ == 0 ? left : left & ~commas;
        if (next == 0) break;
        const int k = __builtin_ctzll(next);
        left &= ~((std::uint64_t{2} << k) - 1);
        const std::size_t at = i + static_cast<std::size_t>(k);
        const char c = p[at];
        if (depth_ > 0 && c != ',') {
          // An element's own brackets, but for the one that ends it.
          if ((c | 0x20) == '{') {
            ++depth_;
            continue;
          }
          if (depth_ > 1) {
            --depth_;
            continue;
          }
        }
        at_level(text, at);
      }
      in_string_ = (inside >> 63) != 0;
      i += escapes_next_block ? 65 : 64;
      continue;
    }
    const std::size_t width = n - i < 16 ? n - i : 16;
    const std::uint32_t bits = stops(p + i, width, in_string_);
    if (bits == 0) {
      i += width;
      continue;
    }
    i += static_cast<std::size_t>(__builtin_ctz(bits));
    const char c = p[i];
    if (c == '\\') {
      // An escape's second byte is never the string's end, nor anything else.
      i += 2;
      continue;
    }
    if (in_string_) {
      in_string_ = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else {
      at_level(text, i);
    }
    ++i;
  }
  // Past the end once the array has ended, since nothing more is scanned.
  at_ = i;
}

void ElementCuts::at_level(std::string_view text, std::size_t i) noexcept {
  switch (text[i]) {
    case '[':
    case '{':
      if (depth_++ == 0 && comma_ != 0) {
        // The next element has begun after the comma: a cut that a trailing comma
        // cannot be.
        cut_ = comma_;
        comma_ = 0;
      }
      return;
    case ']':
    case '}':
      if (depth_ > 0) {
        --depth_;
        return;
      }
      // The array's end, or a fault the reader of what remains finds all the same.
      if (comma_ != 0 && filled(text, comma_, i)) cut_ = comma_;
      comma_ = 0;
      ended_ = true;
      return;
    default:  // ','
      if (depth_ != 0) return;
      // Blanks alone before a comma are no element: a fault, for the reader to place.
      if (!filled(text, comma_ != 0 ? comma_ : cut_, i)) {
        ended_ = true;
        return;
      }
      if (comma_ != 0) cut_ = comma_;
      comma_ = i + 1;
      return;
  }
}

bool ElementCuts::filled(std::string_view text, std::size_t from, std::size_t to) noexcept {
  for (std::size_t k = from; k < to; ++k) {
    if (!is_blank(text[k])) return true;
  }
  return false;
}

void ElementCuts::dropped() noexcept {
  at_ -= cut_;
  if (comma_ != 0) comma_ -= cut_;
  cut_ = 0;
}

}  // namespace velk::json
