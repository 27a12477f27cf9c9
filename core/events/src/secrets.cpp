#include "velk/events/secrets.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "velk/text/utf8.hpp"

namespace velk::events {
namespace {

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> values;  // longest first, so that the longest match wins
  std::array<bool, 256> first{};    // bytes a value starts with
  std::atomic<bool> any{false};
};

Secrets& secrets() {
  static Secrets* s = new Secrets;  // lives until the process ends, like the dispatcher
  return *s;
}

// A secret quoted in a JSON string (`\"`, `\u00e9`, a surrogate pair), in a debugging form
// (`\u{1b}`), or in such a text quoted again (an error quoting a request, its body quoted
// in a diagnostic) is the same secret: the decoder reads the text through as many layers
// of backslash escapes as the writers involved can stack.
constexpr int kMaxLayers = 3;

class Decoder {
 public:
  Decoder(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  // The next byte as `layers` layers of escapes decode it; -1 at the end of the text or
  // where an escape is not one.
  int next(int layers) {
    if (layers == 0) return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
    Pending& p = pending_[layers];
    if (p.at < p.size) return p.bytes[p.at++];
    const int c = next(layers - 1);
    if (c != '\\') return c;
    const int e = next(layers - 1);
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case '\'':
        return e;
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case '0':
        return '\0';
      case 'u':
        return code_point(layers);
      default:
        return -1;
    }
  }

  // True when no layer is inside the bytes of one decoded character.
  bool between_characters(int layers) const {
    for (int l = 1; l <= layers; ++l) {
      if (pending_[l].at < pending_[l].size) return false;
    }
    return true;
  }

  std::size_t pos() const { return pos_; }

 private:
  struct Pending {
    unsigned char bytes[4];
    int size = 0;
    int at = 0;
  };

  // Four hex digits, the first of them already read as `first`.
  long four_hex(int layers, int first) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = text::hex_digit(i == 0 ? first : next(layers));
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // After "\u": "XXXX" (a UTF-16 unit, a pair for characters above U+FFFF) or "{X...}".
  // The character goes out as UTF-8, one byte per call.
  int code_point(int layers) {
    const int below = layers - 1;
    long cp = 0;
    const int first = next(below);
    if (first == '{') {
      int digits = 0;
      for (int c; (c = next(below)) != '}';) {
        const int d = text::hex_digit(c);
        if (d < 0 || ++digits > 6) return -1;
        cp = cp * 16 + d;
      }
      if (digits == 0) return -1;
    } else {
      cp = four_hex(below, first);
      if (cp < 0) return -1;
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (next(below) != '\\' || next(below) != 'u') return -1;
        const long low = four_hex(below, next(below));
        if (low < 0xdc00 || low > 0xdfff) return -1;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      } else if (cp >= 0xdc00 && cp <= 0xdfff) {
        return -1;
      }
    }
    if (cp > 0x10ffff) return -1;
    Pending& p = pending_[layers];
    p.at = 0;
    p.size = text::encode_utf8(static_cast<char32_t>(cp), p.bytes);
    return p.bytes[p.at++];
  }

  std::string_view text_;
  std::size_t pos_;
  std::array<Pending, kMaxLayers + 1> pending_{};
};

// End of `secret` when the text at `at` spells it through `layers` layers of escapes.
std::size_t match(std::string_view text, std::size_t at, const std::string& secret, int layers) {
  Decoder d(text, at);
  for (unsigned char b : secret) {
    if (d.next(layers) != b) return std::string_view::npos;
  }
  return d.between_characters(layers) ? d.pos() : std::string_view::npos;
}

}  // namespace

void add_secret(std::string_view value) {
  if (value.size() < kMinMaskedSecret) return;
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  if (std::ranges::find(s.values, value) != s.values.end()) return;
  // Longest first, so that a secret containing another is masked whole; inserted in
  // place (std::stable_sort's buffer API is deprecated under clang's C++23).
  auto at = std::ranges::find_if(s.values, [&](const auto& v) { return v.size() < value.size(); });
  s.values.emplace(at, value);
  s.first[static_cast<unsigned char>(value[0])] = true;
  s.any.store(true, std::memory_order_release);
}

bool has_secrets() {
  return secrets().any.load(std::memory_order_acquire);
}

std::string mask_secrets(std::string_view text) {
  if (!has_secrets()) return std::string(text);
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t end = std::string_view::npos;
    if (c == '\\' || s.first[c]) {
      for (const auto& secret : s.values) {
        for (int layers = 0; layers <= kMaxLayers && end == std::string_view::npos; ++layers) {
          end = match(text, i, secret, layers);
        }
        if (end != std::string_view::npos) break;
      }
    }
    if (end == std::string_view::npos) {
      out += text[i++];
    } else {
      out += "***";
      i = end;
    }
  }
  return out;
}

}  // namespace velk::events
