/*
 * Walks JSON text that is taken to be well formed, finding where values end without checking them.
 * `value` skips blanks and hands a string to `string`, a bare literal or number to `scalar`, and
 * matches brackets itself. These steps return views into the text and move `cur_` no further than
 * `end_`, even when the text is cut short. Escapes stay undecoded until `append_unescaped` is
 * given the token.
 */
#include "velk/json/cursor.hpp"

#include <cstdint>
#include <cstring>

#include "text.hpp"
#include "velk/text/utf8.hpp"

namespace velk::json {
namespace {

// The first `"` or `\` in [p, end), or end.
const char* quote_or_backslash(const char* p, const char* end) noexcept {
  while (end - p >= 16) {
    // Bit k stands for byte k, so the lowest set bit is the first match.
    if (const std::uint32_t bits = detail::quote_or_backslash16(p)) return p + __builtin_ctz(bits);
    p += 16;
  }
  while (p != end && *p != '"' && *p != '\\') ++p;
  return p;
}

}  // namespace

// Expects the cursor on the opening quote, which is stepped over unchecked.
StringToken Cursor::string() noexcept {
  if (cur_ == end_) return {};
  const char* const start = ++cur_;
  bool escaped = false;
  for (;;) {
    cur_ = quote_or_backslash(cur_, end_);
    if (cur_ == end_)
      return {std::string_view(start, static_cast<std::size_t>(cur_ - start)), true};
    if (*cur_ == '"') break;
    escaped = true;
    // Skipping the escaped byte too keeps `\"` from ending the string; a backslash that ends the
    // text has no second byte to skip.
    cur_ += end_ - cur_ >= 2 ? 2 : 1;
  }
  const std::string_view raw(start, static_cast<std::size_t>(cur_ - start));
  ++cur_;
  return {raw, escaped};
}

// Leaves the delimiter unread, and returns an empty view when already on one.
std::string_view Cursor::scalar() noexcept {
  const char* const start = cur_;
  while (cur_ != end_ && *cur_ != ',' && *cur_ != ']' && *cur_ != '}' && *cur_ != ' ' &&
         *cur_ != '\n' && *cur_ != '\r' && *cur_ != '\t')
    ++cur_;
  return std::string_view(start, static_cast<std::size_t>(cur_ - start));
}

std::string_view Cursor::value() noexcept {
  skip_ws();
  const char* const start = cur_;
  switch (peek()) {
    case '"':
      string();
      break;
    case '{':
    case '[': {
      std::size_t depth = 0;
      while (cur_ != end_) {
        const char c = *cur_;
        // Strings are passed whole, so brackets inside them don't count: `[{"x":"}"}]` takes depth
        // through 1, 2, 1, 0.
        if (c == '"') {
          string();
          continue;
        }
        ++cur_;
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          break;
        }
      }
      break;
    }
    default:
      scalar();
      break;
  }
  return std::string_view(start, static_cast<std::size_t>(cur_ - start));
}

// Adds to what `out` already holds; a cut escape ends the work, keeping what came before it.
void append_unescaped(const StringToken& token, std::string& out) {
  const char* p = token.raw.data();
  const char* const end = p + token.raw.size();
  if (!token.escaped) {
    out.append(p, end);
    return;
  }
  while (p != end) {
    const char* bs =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (bs == nullptr) {
      out.append(p, end);
      return;
    }
    out.append(p, bs);
    p = bs + 1;
    if (p == end) return;
    const char c = *p++;
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = p == end ? -1 : text::hex_digit(*p);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
            ++p;
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return;
        // Accepted text pairs every high surrogate with a low one.
        if (cp >= 0xd800 && cp < 0xdc00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          p += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) return;
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:  // " \ /
        out += c;
        break;
    }
  }
}

}  // namespace velk::json
