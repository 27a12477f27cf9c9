#pragma once
// A list read once: while a Reader validates a JSON array, the members a rendering needs
// of each element are noted, so that the rendering reads only the texts it shows and
// never searches the list again.
//
//   struct UserFields {
//     static constexpr std::array<std::string_view, 1> texts = {"user_id"};
//     static constexpr std::array<std::string_view, 2> flags = {"is_admin", "deactivated"};
//   };
//   auto list = json::read<json::ListIndexOf<UserFields>>(text);   // or inside a record
//   for (std::size_t i = 0; i < list->size(); ++i) list->append_text(i, 0, "", out) ...
//
// A text member is noted when its value is a string, a flag when its value is `true`;
// the last of duplicate members decides. Elements of any type are accepted (an element
// that is no object has no members), and everything is validated as the Reader does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/json/record.hpp"

namespace velk::json {

class ListIndex {
 public:
  /// At most this many flags per element.
  static constexpr std::size_t kMaxFlags = 8;

  std::size_t size() const noexcept { return count_; }
  /// The array's text, brackets included.
  std::string_view text() const noexcept { return text_; }
  /// Appends the text of text member `field` of element `i`, escapes resolved, or
  /// `fallback` when the element has no such member or its value is not a string.
  void append_text(std::size_t i, std::size_t field, std::string_view fallback,
                   std::string& out) const;
  /// True when flag member `field` of element `i` is `true`.
  bool flag(std::size_t i, std::size_t field) const noexcept {
    return (flags_[i] >> field & 1u) != 0;
  }

  /// Reads the array at the reader's position; false on a failure the reader records.
  bool read(Reader& r, std::span<const std::string_view> texts,
            std::span<const std::string_view> flags);

 private:
  template <class Position>
  bool read_into(Reader& r, std::span<const std::string_view> texts,
                 std::span<const std::string_view> flags, std::vector<Position>& positions);

  std::string_view input_;
  std::string_view text_;
  std::size_t count_ = 0;
  std::size_t text_fields_ = 0;
  // Per element and text member: one past the offset of the value's opening quote, 0
  // when there is none.
  std::vector<std::uint32_t> texts_;
  std::vector<std::uint64_t> wide_texts_;  // for inputs of 4 GiB and more
  bool wide_ = false;
  std::vector<std::uint8_t> flags_;
};

/// A ListIndex of the members `Fields` names (static `texts` and `flags` arrays).
template <class Fields>
struct ListIndexOf : ListIndex {};

template <class Fields>
struct Codec<ListIndexOf<Fields>> {
  static_assert(Fields::flags.size() <= ListIndex::kMaxFlags);
  static bool read(Reader& r, ListIndexOf<Fields>& v) {
    return v.read(r, Fields::texts, Fields::flags);
  }
  static void write(Out&, const ListIndexOf<Fields>&) {}  // never written
};

}  // namespace velk::json
