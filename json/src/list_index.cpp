#include "velk/json/list_index.hpp"

#include "velk/json/cursor.hpp"

namespace velk::json {

void ListIndex::append_text(std::size_t i, std::size_t field, std::string_view fallback,
                            std::string& out) const {
  const std::uint64_t at = texts_[i * text_fields_ + field];
  if (at == 0) {
    out += fallback;
    return;
  }
  Cursor c(input_, static_cast<std::size_t>(at - 1));
  append_unescaped(c.string(), out);
}

bool ListIndex::read(Reader& r, std::span<const std::string_view> texts,
                     std::span<const std::string_view> flags) {
  input_ = r.input();
  text_fields_ = texts.size();
  r.peek();
  const std::size_t begin = r.offset();
  if (!r.begin_array()) return false;
  std::size_t start = 0;
  std::string_view key;
  while (r.next_element()) {
    if (count_ == 0) start = r.offset();
    if (count_ == detail::kSampleElements) {
      const std::size_t capacity =
          detail::capacity_hint(r, start, count_, texts.size() * 8 + (flags.empty() ? 1 : 2));
      texts_.reserve(capacity * texts.size());
      if (!flags.empty()) flags_.reserve(capacity);
    }
    const std::size_t base = texts_.size();
    ++count_;
    texts_.resize(base + texts.size(), 0);
    std::uint8_t set = 0;
    if (r.peek() != Kind::Object) {
      if (!r.skip_value()) return false;
    } else {
      r.begin_object();
      while (r.next_key(key)) {
        std::size_t i = 0;
        while (i < texts.size() && texts[i] != key) ++i;
        if (i < texts.size()) {
          texts_[base + i] = r.peek() == Kind::String ? r.offset() + 1 : 0;
        } else {
          std::size_t j = 0;
          while (j < flags.size() && flags[j] != key) ++j;
          if (j < flags.size()) {
            const bool on = r.peek() == Kind::Bool && input_[r.offset()] == 't';
            set = static_cast<std::uint8_t>(on ? set | 1u << j : set & ~(1u << j));
          }
        }
        if (!r.skip_value()) return false;
      }
      if (!r.ok()) return false;
    }
    if (!flags.empty()) flags_.push_back(set);
  }
  if (!r.ok()) return false;
  text_ = input_.substr(begin, r.offset() - begin);
  return true;
}

}  // namespace velk::json
