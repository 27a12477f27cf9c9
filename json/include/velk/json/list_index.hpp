#pragma once
// A list read once: while a Reader validates a JSON array, the members a rendering needs
// of each element are noted, so that the rendering reads only the texts it shows and
// never searches the list again.
//
//   constexpr std::string_view texts[] = {"user_id"}, flags[] = {"is_admin", "deactivated"};
//   json::ListIndex list(texts, flags);
//   json::read(reader, list);   // or inside a record
//   for (std::size_t i = 0; i < list.size(); ++i) list.append_text(i, 0, "", out) ...
//
// A text member is noted when its value is a string, a flag when its value is `true`;
// the last of duplicate members decides. Elements of any type are accepted (an element
// that is no object has no members), and everything is validated as the Reader does.
// With a `keep` test, only the objects it keeps are indexed, as they are read.

#include <cstddef>
#include <cstdint>
#include <functional>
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

  /// Whether element `i`, an object just read and noted, stays in the index.
  using Keep = std::function<bool(const ListIndex& list, std::size_t i)>;

  /// Notes the members named `texts` and `flags` (names that outlive the index) of every
  /// element, or, with `keep`, of the objects it keeps; `spans` also keeps each indexed
  /// element's text.
  ListIndex(std::span<const std::string_view> texts, std::span<const std::string_view> flags,
            Keep keep = {}, bool spans = false);

  /// The elements indexed.
  std::size_t size() const noexcept { return count_; }
  /// The elements read, kept or not.
  std::size_t total() const noexcept { return total_; }
  /// The array's text, brackets included.
  std::string_view text() const noexcept { return text_; }
  /// The text of indexed element `i`, when the index keeps spans.
  std::string_view element(std::size_t i) const noexcept { return spans_[i]; }
  /// The texts of the indexed elements, when the index keeps spans.
  std::span<const std::string_view> elements() const noexcept { return spans_; }
  /// Appends the text of text member `field` of element `i`, escapes resolved, or
  /// `fallback` when the element has no such member or its value is not a string.
  void append_text(std::size_t i, std::size_t field, std::string_view fallback,
                   std::string& out) const;
  /// The text of text member `field` of element `i`, escapes resolved (in `scratch` when
  /// it has any); empty when the element has no such member or it is not a string.
  std::string_view text(std::size_t i, std::size_t field, std::string& scratch) const;
  /// True when flag member `field` of element `i` is `true`.
  bool flag(std::size_t i, std::size_t field) const noexcept {
    return (flags_[i] >> field & 1u) != 0;
  }

  /// Reads the array at the reader's position; false on a failure the reader records.
  bool read(Reader& r);

 private:
  template <class Position>
  bool read_into(Reader& r, std::vector<Position>& positions);

  std::span<const std::string_view> text_names_;
  std::span<const std::string_view> flag_names_;
  Keep keep_;
  bool keep_spans_ = false;
  std::string_view input_;
  std::string_view text_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
  // Per element and text member: one past the offset of the value's opening quote, 0
  // when there is none.
  std::vector<std::uint32_t> texts_;
  std::vector<std::uint64_t> wide_texts_;  // for inputs of 4 GiB and more
  bool wide_ = false;
  std::vector<std::uint8_t> flags_;
  std::vector<std::string_view> spans_;
};

template <>
struct Codec<ListIndex> {
  static bool read(Reader& r, ListIndex& v) { return v.read(r); }
  static void write(Out&, const ListIndex&) {}  // never written
};

/// A ListIndex of every element, noting the members `Fields` names (static `texts` and
/// `flags` arrays).
template <class Fields>
struct ListIndexOf : ListIndex {
  static_assert(Fields::flags.size() <= ListIndex::kMaxFlags);
  ListIndexOf() : ListIndex(Fields::texts, Fields::flags) {}
};

template <class Fields>
struct Codec<ListIndexOf<Fields>> : Codec<ListIndex> {};

}  // namespace velk::json
