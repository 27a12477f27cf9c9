#pragma once
// A list read once: while a Reader validates a JSON array, the members a rendering needs
// of each element are noted, so that the rendering reads only the texts it shows and
// never searches the list again.
//
//   constexpr std::string_view texts[] = {"user_id"}, flags[] = {"is_admin", "deactivated"};
//   json::ListIndex list({.texts = texts, .flags = flags});
//   json::read(reader, list);   // or inside a record
//   for (const json::ListElement& e : list) e.append_text(0, "", out) ...
//
// A text member is noted with the kind of its value and, for a string or a value of
// another kind (a number, array or object), where its text is; a flag only when its value
// is `true`. The last of duplicate members decides. Elements of any type are accepted (an element
// that is no object has no members), and everything is validated as the Reader does.
// With a `keep` test, only the objects it keeps are indexed, as they are read.
//
// What an element keeps costs a few bytes, written compactly as it is read, and an
// element that keeps nothing costs none: the index stays well below the size of the text
// it was read from, whatever the elements are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/json/record.hpp"

namespace velk::json {

/// The members a ListIndex notes of each element, by name (names that outlive the
/// index). The kept ones stay in the index for the rendering; the tested ones are read
/// only by the keep test. Text members are numbered `texts` first, then `tested_texts`;
/// flags likewise.
struct ListFields {
  std::span<const std::string_view> texts{};
  std::span<const std::string_view> flags{};
  std::span<const std::string_view> tested_texts{};
  std::span<const std::string_view> tested_flags{};
};

/// The kind of a text member's value; `missing` when the element has no such member.
enum class ValueKind : std::uint8_t { missing, string, true_value, false_value, null, other };

/// One element of a list as the index noted it.
class ListElement {
 public:
  /// At most this many text members, and as many flags, per element.
  static constexpr std::size_t kMaxMembers = 8;

  /// The kind of text member `field`'s value.
  ValueKind kind(std::size_t field) const noexcept {
    return static_cast<ValueKind>(kinds_ >> (field * kKindBits) & kKindMask);
  }
  /// The JSON text of text member `field`'s value when it is a string (quotes and escapes
  /// as written) or of another kind (blanks as written); empty for any other kind.
  std::string_view json(std::size_t field) const noexcept;

  /// Appends the text of text member `field`, escapes resolved, or `fallback` when the
  /// element has no such member or its value is not a string.
  void append_text(std::size_t field, std::string_view fallback, std::string& out) const;
  /// The text of text member `field`, escapes resolved (in `scratch` when it has any);
  /// empty when the element has no such member or it is not a string.
  std::string_view text(std::size_t field, std::string& scratch) const;
  /// True when flag member `field` is `true`.
  bool flag(std::size_t field) const noexcept { return (flags_ >> field & 1u) != 0; }
  /// The element's text, when the index keeps it.
  std::string_view text() const noexcept { return input_.substr(start_, size_); }

 private:
  friend class ListIndex;
  static constexpr std::size_t kKindBits = 3;
  static constexpr std::uint32_t kKindMask = 7;

  void clear() noexcept {
    kinds_ = 0;
    flags_ = 0;
  }

  std::string_view input_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  // The offset of each text member's value, for a string or other kind.
  std::array<std::uint64_t, kMaxMembers> texts_{};
  std::uint32_t kinds_ = 0;  // kKindBits a text member
  std::uint32_t flags_ = 0;
};

/// How far ListIndex::read_run went in the text it was given.
struct RunRead {
  /// Where the first element it did not take begins (just past the `[` when it took none):
  /// the text before it is read and done with.
  std::size_t taken_to = 0;
  /// The array's closing bracket was met: no element after `taken_to` is taken later.
  bool ended = false;
};

class ListIndex {
 public:
  /// Whether an object just read and noted stays in the index.
  using Keep = std::function<bool(const ListElement& element)>;

  /// Notes `fields` of every element, or, with `keep`, of the objects it keeps; with
  /// `spans`, each indexed element's text is kept too.
  explicit ListIndex(ListFields fields, Keep keep = {}, bool spans = false);

  /// The elements indexed.
  std::size_t size() const noexcept { return count_; }
  /// The elements read, kept or not.
  std::size_t total() const noexcept { return total_; }
  /// The array's text, brackets included.
  std::string_view text() const noexcept { return text_; }

  /// Reads the array at the reader's position; false on a failure the reader records.
  bool read(Reader& r);

  /// Reads the whole elements at the start of the array at the reader's position, whose
  /// text may still be arriving: every element followed by the start of another, up to
  /// the first that is not (the last one begun, however its reading ended: at the end of
  /// the text, at a fault, or at the array's end). Adds to what earlier reads indexed.
  /// Validates as `read` does; a fault stops the run before the element that holds it, so
  /// that a whole reading of the text from there meets it.
  RunRead read_run(Reader& r);

  /// The indexed elements in order, decoded one at a time.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ListElement;
    using difference_type = std::ptrdiff_t;
    using pointer = const ListElement*;
    using reference = const ListElement&;

    const ListElement& operator*() const noexcept { return element_; }
    const ListElement* operator->() const noexcept { return &element_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const noexcept { return left_ == other.left_; }

   private:
    friend class ListIndex;
    Iterator(const ListIndex& index, std::size_t left);
    void decode();

    const ListIndex* index_ = nullptr;
    std::size_t left_ = 0;   // elements still to come, this one included
    std::size_t block_ = 0;  // where the next record is
    std::size_t at_ = 0;
    std::size_t empties_ = 0;   // elements without a record before the next record
    bool record_next_ = false;  // a record follows the empties
    std::uint64_t start_ = 0;   // of the element last decoded from a record
    ListElement element_;
  };
  Iterator begin() const { return Iterator(*this, count_); }
  Iterator end() const { return Iterator(*this, 0); }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t used = 0;
  };

  // What the index holds, so that the reading of an element can be undone.
  struct Mark {
    std::size_t count, total, blocks, used, empties;
    std::uint64_t last_start;
  };
  Mark mark() const noexcept;
  void restore(const Mark& m) noexcept;

  // Reads one element at the reader's position, noting and keeping it; false on a failure.
  bool read_element(Reader& r);
  void note(std::string_view name, std::size_t value) noexcept;
  void store();
  void put(std::uint64_t value) noexcept;

  std::array<std::string_view, ListElement::kMaxMembers> text_names_{};
  std::array<std::string_view, ListElement::kMaxMembers> flag_names_{};
  std::size_t texts_ = 0, kept_texts_ = 0;
  std::size_t flags_ = 0, kept_flags_ = 0;
  Keep keep_;
  bool keep_spans_ = false;
  std::string_view input_;
  std::string_view text_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
  ListElement current_;  // the element being read

  // The records of the elements that keep anything, each written as it is read (every
  // number LEB128): the elements before it that keep nothing, unless spans are kept; its
  // start after the last record's; its length, with spans; the kinds of the kept texts and
  // a bit for each flag set; where each kept string or other value starts, after the start.
  std::vector<Block> blocks_;
  std::size_t empties_ = 0;       // since the last record
  std::uint64_t last_start_ = 0;  // of the last record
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
  static_assert(Fields::texts.size() <= ListElement::kMaxMembers);
  static_assert(Fields::flags.size() <= ListElement::kMaxMembers);
  ListIndexOf() : ListIndex(ListFields{.texts = Fields::texts, .flags = Fields::flags}) {}
};

template <class Fields>
struct Codec<ListIndexOf<Fields>> : Codec<ListIndex> {};

}  // namespace velk::json
