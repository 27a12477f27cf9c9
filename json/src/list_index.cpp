#include "velk/json/list_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "text.hpp"
#include "velk/json/cursor.hpp"
#include "velk/text/utf8.hpp"

namespace velk::json {
namespace {

// The fast reading of an element in the form servers write: an object without
// whitespace whose names have no escapes, whose string values have no \u escapes and
// whose other values are literals or integers of at most 18 digits. It accepts only what the
// reader accepts; anything else, valid or not, gives 0 and is left to the reader, which
// then knows the exact error. On success, the end of the element, with `found` called for
// every member: (name, offset of the value, one past its end).
template <class Found>
std::size_t plain_object(std::string_view text, std::size_t at, Found&& found) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + at;
  if (p == end || *p != '{') return 0;
  ++p;
  if (p != end && *p == '}') return static_cast<std::size_t>(p + 1 - begin);
  // The end of a string's contents: its closing quote, or null for anything else. Values
  // may hold the short escapes; names, which are matched by their text, none.
  const auto string_end = [end](const char* q, bool escapes) -> const char* {
    for (;;) {
      if (end - q >= 16) {
        const std::uint32_t special = detail::special_bytes16(q);
        if (special == 0) {
          q += 16;
          continue;
        }
        q += __builtin_ctz(special);
      }
      if (q == end) return nullptr;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') return q;
      if (c == '\\') {
        if (!escapes || end - q < 2 || std::strchr("\"\\/bfnrt", q[1]) == nullptr || q[1] == '\0')
          return nullptr;
        q += 2;
      } else if (c < 0x20) {
        return nullptr;
      } else if (c >= 0x80) {
        std::size_t bad;
        const int n = text::utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                          reinterpret_cast<const unsigned char*>(end), bad);
        if (n == 0) return nullptr;
        q += n;
      } else {
        ++q;
      }
    }
  };
  for (;;) {
    if (p == end || *p != '"') return 0;
    const char* const name = p + 1;
    const char* const name_end = string_end(name, false);
    if (name_end == nullptr) return 0;
    p = name_end + 1;
    if (p == end || *p != ':') return 0;
    const char* const value = ++p;
    if (p == end) return 0;
    switch (*p) {
      case '"': {
        const char* const close = string_end(p + 1, true);
        if (close == nullptr) return 0;
        p = close + 1;
        break;
      }
      case 't':
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return 0;
        p += 4;
        break;
      case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return 0;
        p += 5;
        break;
      case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return 0;
        p += 4;
        break;
      default: {
        if (*p == '-') ++p;
        const char* const digits = p;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        const auto n = p - digits;
        if (n == 0 || n > 18 || (*digits == '0' && n > 1)) return 0;
        break;
      }
    }
    if (p == end) return 0;
    found(std::string_view(name, static_cast<std::size_t>(name_end - name)),
          static_cast<std::size_t>(value - begin));
    if (*p == '}') return static_cast<std::size_t>(p + 1 - begin);
    if (*p != ',') return 0;
    ++p;
  }
}

}  // namespace

ListIndex::ListIndex(std::span<const std::string_view> texts,
                     std::span<const std::string_view> flags, Keep keep, bool spans)
    : text_names_(texts), flag_names_(flags), keep_(std::move(keep)), keep_spans_(spans) {
  if (flags.size() > kMaxFlags) throw std::logic_error("a list index of too many flags");
}

void ListIndex::append_text(std::size_t i, std::size_t field, std::string_view fallback,
                            std::string& out) const {
  const std::size_t k = i * text_names_.size() + field;
  const std::uint64_t at = wide_ ? wide_texts_[k] : texts_[k];
  if (at == 0) {
    out += fallback;
    return;
  }
  Cursor c(input_, static_cast<std::size_t>(at - 1));
  append_unescaped(c.string(), out);
}

std::string_view ListIndex::text(std::size_t i, std::size_t field, std::string& scratch) const {
  const std::size_t k = i * text_names_.size() + field;
  const std::uint64_t at = wide_ ? wide_texts_[k] : texts_[k];
  if (at == 0) return {};
  Cursor c(input_, static_cast<std::size_t>(at - 1));
  const StringToken token = c.string();
  if (!token.escaped) return token.raw;
  scratch.clear();
  append_unescaped(token, scratch);
  return scratch;
}

bool ListIndex::read(Reader& r) {
  // Positions take half the memory where they fit 32 bits.
  wide_ = r.size() >= std::numeric_limits<std::uint32_t>::max();
  return wide_ ? read_into(r, wide_texts_) : read_into(r, texts_);
}

template <class Position>
bool ListIndex::read_into(Reader& r, std::vector<Position>& positions) {
  const auto texts = text_names_;
  const auto flags = flag_names_;
  input_ = r.input();
  r.peek();
  const std::size_t begin = r.offset();
  if (!r.begin_array()) return false;
  std::size_t start = 0;
  std::string_view key;
  while (r.next_element()) {
    if (total_ == 0) start = r.offset();
    // What a test keeps cannot be told from a sample.
    if (total_ == detail::kSampleElements && !keep_) {
      const std::size_t capacity =
          detail::capacity_hint(r, start, total_,
                                texts.size() * sizeof(Position) + (flags.empty() ? 1 : 2) +
                                    (keep_spans_ ? sizeof(std::string_view) : 0));
      positions.reserve(capacity * texts.size());
      if (!flags.empty()) flags_.reserve(capacity);
      if (keep_spans_) spans_.reserve(capacity);
    }
    ++total_;
    const std::size_t base = positions.size();
    positions.resize(base + texts.size(), 0);
    std::uint8_t set = 0;
    const auto note = [&](std::string_view name, bool is_string, bool is_true, std::size_t value) {
      std::size_t i = 0;
      while (i < texts.size() && texts[i] != name) ++i;
      if (i < texts.size()) {
        positions[base + i] = is_string ? static_cast<Position>(value + 1) : 0;
        return;
      }
      std::size_t j = 0;
      while (j < flags.size() && flags[j] != name) ++j;
      if (j < flags.size()) {
        set = static_cast<std::uint8_t>(is_true ? set | 1u << j : set & ~(1u << j));
      }
    };
    const Kind kind = r.peek();
    const std::size_t element = r.offset();
    std::size_t fast_end = 0;
    if (kind == Kind::Object && r.depth() < Reader::kMaxDepth) {
      fast_end = plain_object(input_, r.offset(), [&](std::string_view name, std::size_t value) {
        note(name, input_[value] == '"', input_[value] == 't', value);
      });
    }
    if (fast_end != 0) {
      r.skip_to(fast_end);
    } else if (kind != Kind::Object) {
      if (!r.skip_value()) return false;
    } else {
      // The reader's way, from the element's start: what the fast reading noted is redone.
      std::fill(positions.begin() + static_cast<std::ptrdiff_t>(base), positions.end(), 0);
      set = 0;
      r.begin_object();
      while (r.next_key(key)) {
        const Kind value = r.peek();
        note(key, value == Kind::String, value == Kind::Bool && input_[r.offset()] == 't',
             r.offset());
        if (!r.skip_value()) return false;
      }
      if (!r.ok()) return false;
    }
    if (!flags.empty()) flags_.push_back(set);
    ++count_;
    // A test sees the element as an indexed one, and takes it back out when it fails.
    if (keep_ && (kind != Kind::Object || !keep_(*this, count_ - 1))) {
      --count_;
      positions.resize(base);
      if (!flags.empty()) flags_.pop_back();
      continue;
    }
    if (keep_spans_) spans_.push_back(input_.substr(element, r.offset() - element));
  }
  if (!r.ok()) return false;
  text_ = input_.substr(begin, r.offset() - begin);
  return true;
}

}  // namespace velk::json
