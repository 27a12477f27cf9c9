/*
 * Reads a JSON array once and keeps, for the elements that pass an optional test, where each
 * chosen member's value starts and what kind it is, not the value itself. Reading fills one
 * scratch element, which is tested and then packed as a record of variable-length numbers in
 * fixed-size blocks. Iterating unpacks the records in the same order, so the writing and reading
 * sides must agree field by field. Texts are decoded from the input only when an element is asked
 * for them.
 */
#include "velk/json/list_index.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "flat_object.hpp"
#include "velk/json/cursor.hpp"

namespace velk::json {
namespace {

// A record is at most this long: three numbers, a mask and a position per text (each
// number at most 10 bytes).
constexpr std::size_t kMaxRecord = (4 + ListElement::kMaxMembers) * 10;
// Must exceed kMaxRecord, since a fresh block has to hold at least one whole record.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

// Kept names come first, so indexes below the kept count are the ones stored, and those after it
// serve the test only. The names are views: their characters must outlive the index.
std::size_t copy_names(std::span<const std::string_view> kept,
                       std::span<const std::string_view> tested,
                       std::array<std::string_view, ListElement::kMaxMembers>& names) {
  if (kept.size() + tested.size() > names.size())
    throw std::logic_error("a list index of too many members");
  std::copy(kept.begin(), kept.end(), names.begin());
  std::copy(tested.begin(), tested.end(), names.begin() + static_cast<std::ptrdiff_t>(kept.size()));
  return kept.size() + tested.size();
}

// The kind of the value whose text starts with `first`, in text a Reader accepted.
ValueKind kind_of(char first) noexcept {
  switch (first) {
    case '"':
      return ValueKind::string;
    case 't':
      return ValueKind::true_value;
    case 'f':
      return ValueKind::false_value;
    case 'n':
      return ValueKind::null;
    // Numbers, arrays and objects.
    default:
      return ValueKind::other;
  }
}

// Missing, null, true and false are told in full by their kind, so no position is stored for them.
bool has_position(std::uint64_t kind) noexcept {
  return kind == static_cast<std::uint64_t>(ValueKind::string) ||
         kind == static_cast<std::uint64_t>(ValueKind::other);
}

// Reverses put(), low seven bits first, and leaves `p` after the number: 0xAC 0x02 gives 0x2C + (2
// << 7) = 300.
std::uint64_t get(const std::uint8_t*& p) noexcept {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *p++;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace

// Empty for a missing member and also for null, true and false; kind() tells them apart.
std::string_view ListElement::json(std::size_t field) const noexcept {
  if (!has_position(static_cast<std::uint64_t>(kind(field)))) return {};
  Cursor c(input_, static_cast<std::size_t>(texts_[field]));
  const char* const from = c.position();
  c.value();
  return {from, static_cast<std::size_t>(c.position() - from)};
}

// Appends to `out` without clearing it. The fallback stands in for any value that is not a string,
// a number or null included.
void ListElement::append_text(std::size_t field, std::string_view fallback,
                              std::string& out) const {
  if (kind(field) != ValueKind::string) {
    out += fallback;
    return;
  }
  Cursor c(input_, static_cast<std::size_t>(texts_[field]));
  append_unescaped(c.string(), out);
}

// The view points into the input when the string has no escapes, otherwise into `scratch`, where
// it lasts only until `scratch` changes.
std::string_view ListElement::text(std::size_t field, std::string& scratch) const {
  if (kind(field) != ValueKind::string) return {};
  Cursor c(input_, static_cast<std::size_t>(texts_[field]));
  const StringToken token = c.string();
  if (!token.escaped) return token.raw;
  scratch.clear();
  append_unescaped(token, scratch);
  return scratch;
}

// The name arrays are filled while the counts are initialised, so they must be declared before
// them: constructed later, they would be blanked again.
ListIndex::ListIndex(ListFields fields, Keep keep, bool spans)
    : texts_(copy_names(fields.texts, fields.tested_texts, text_names_)),
      kept_texts_(fields.texts.size()),
      flags_(copy_names(fields.flags, fields.tested_flags, flag_names_)),
      kept_flags_(fields.flags.size()),
      keep_(std::move(keep)),
      keep_spans_(spans) {}

// Called for each member in input order, so a later duplicate replaces an earlier one:
// {"on":true,"on":null} leaves the flag off. A name listed among the texts is not looked up as a
// flag.
void ListIndex::note(std::string_view name, std::size_t value) noexcept {
  const char first = input_[value];
  for (std::size_t i = 0; i < texts_; ++i) {
    if (text_names_[i] == name) {
      const ValueKind kind = kind_of(first);
      const std::size_t shift = i * ListElement::kKindBits;
      current_.kinds_ = (current_.kinds_ & ~(ListElement::kKindMask << shift)) |
                        static_cast<std::uint32_t>(kind) << shift;
      current_.texts_[i] = value;
      return;
    }
  }
  for (std::size_t j = 0; j < flags_; ++j) {
    if (flag_names_[j] == name) {
      const std::uint32_t bit = 1u << j;
      current_.flags_ = first == 't' ? current_.flags_ | bit : current_.flags_ & ~bit;
      return;
    }
  }
}

// Seven bits a byte, low ones first, the top bit set on all but the last: 300 becomes 0xAC 0x02.
// There is no bounds check; store() makes the room beforehand.
void ListIndex::put(std::uint64_t value) noexcept {
  Block& b = blocks_.back();
  while (value >= 0x80) {
    b.bytes[b.used++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  b.bytes[b.used++] = static_cast<std::uint8_t>(value);
}

void ListIndex::store() {
  const std::size_t kind_bits = kept_texts_ * ListElement::kKindBits;
  // Flags and kinds noted for the test alone are cut off here; the kept flags sit above the kept
  // kinds.
  std::uint64_t mask = current_.flags_ & ((1u << kept_flags_) - 1);
  mask = mask << kind_bits | (current_.kinds_ & ((std::uint64_t{1} << kind_bits) - 1));
  // Such an element is only counted; the count goes in front of the next record. A run at the end
  // of the list is never written, and the iterator supplies it from the element count.
  if (mask == 0 && !keep_spans_) {
    ++empties_;
    return;
  }
  // A record never straddles two blocks, which lets decode() read it through one pointer.
  if (blocks_.empty() || kBlockBytes - blocks_.back().used < kMaxRecord) {
    blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes), 0});
  }
  if (!keep_spans_) put(std::exchange(empties_, 0));
  // The distance from the previous record's start, across blocks too, keeps the number short.
  put(current_.start_ - last_start_);
  last_start_ = current_.start_;
  if (keep_spans_) put(current_.size_);
  if (kept_texts_ + kept_flags_ == 0) return;
  put(mask);
  for (std::size_t i = 0; i < kept_texts_; ++i) {
    if (has_position(mask >> (i * ListElement::kKindBits) & ListElement::kKindMask))
      put(current_.texts_[i] - current_.start_);
  }
}

// The first element is decoded at once; with none left, no block is touched.
ListIndex::Iterator::Iterator(const ListIndex& index, std::size_t left)
    : index_(&index), left_(left) {
  element_.input_ = index.input_;
  if (left_ > 0) decode();
}

ListIndex::Iterator& ListIndex::Iterator::operator++() {
  if (--left_ > 0) decode();
  return *this;
}

// Gives one element per call. For three empty elements and then a record, the first call reads the
// count 3 and leaves 2, the next two use those up, and the fourth reads the record.
void ListIndex::Iterator::decode() {
  const ListIndex& index = *index_;
  element_.clear();
  if (empties_ > 0) {
    --empties_;
    return;
  }
  if (!record_next_) {
    while (block_ < index.blocks_.size() && at_ == index.blocks_[block_].used) {
      ++block_;
      at_ = 0;
    }
    // Past the last record, the elements left keep nothing.
    if (block_ == index.blocks_.size()) return;
    if (!index.keep_spans_) {
      const std::uint8_t* p = index.blocks_[block_].bytes.get() + at_;
      empties_ = get(p);
      at_ = static_cast<std::size_t>(p - index.blocks_[block_].bytes.get());
      if (empties_ > 0) {
        // The count is already consumed, so the call that reaches the record must not read it
        // again.
        record_next_ = true;
        --empties_;
        return;
      }
    }
  }
  record_next_ = false;
  const std::uint8_t* const base = index.blocks_[block_].bytes.get();
  const std::uint8_t* p = base + at_;
  // Mirrors the order in store(): start, size, mask, positions.
  start_ += get(p);
  element_.start_ = start_;
  if (index.keep_spans_) element_.size_ = get(p);
  if (index.kept_texts_ + index.kept_flags_ > 0) {
    const std::uint64_t mask = get(p);
    const std::size_t kind_bits = index.kept_texts_ * ListElement::kKindBits;
    element_.kinds_ = static_cast<std::uint32_t>(mask & ((std::uint64_t{1} << kind_bits) - 1));
    for (std::size_t i = 0; i < index.kept_texts_; ++i) {
      if (has_position(mask >> (i * ListElement::kKindBits) & ListElement::kKindMask))
        element_.texts_[i] = start_ + get(p);
    }
    element_.flags_ = static_cast<std::uint32_t>(mask >> kind_bits);
  }
  at_ = static_cast<std::size_t>(p - base);
}

bool ListIndex::read_element(Reader& r) {
  ++total_;
  current_.clear();
  const Kind kind = r.peek();
  const std::size_t element = r.offset();
  const char* flat_end = nullptr;
  // An object at the depth limit is left to the reader.
  if (kind == Kind::Object && r.depth() < Reader::kMaxDepth) {
    const char* const text = input_.data();
    flat_end = detail::scan_flat_object<detail::Checks::all>(
        text + element, text + input_.size(), [&](const detail::FlatMember& m) {
          note(m.name, static_cast<std::size_t>(m.value - text));
        });
  }
  if (flat_end != nullptr) {
    r.skip_to(static_cast<std::size_t>(flat_end - input_.data()));
  } else if (kind != Kind::Object) {
    if (!r.skip_value()) return false;
  } else {
    // The reader's way, from the element's start: what the fast reading noted is redone.
    current_.clear();
    r.begin_object();
    std::string_view key;
    while (r.next_key(key)) {
      r.peek();
      // A text cut right after the name has no value to note; the skip reports it.
      if (r.offset() < input_.size()) note(key, r.offset());
      // The value was noted before being checked; a malformed one fails here, before the element
      // is stored.
      if (!r.skip_value()) return false;
    }
    // The loop also ends on a fault, which only ok() tells from a closed object.
    if (!r.ok()) return false;
  }
  current_.start_ = element;
  current_.size_ = r.offset() - element;
  // With a test, elements that are not objects are dropped unasked, though total_ still counts
  // them.
  if (keep_ && (kind != Kind::Object || !keep_(current_))) return true;
  ++count_;
  store();
  return true;
}

bool ListIndex::read(Reader& r) {
  input_ = r.input();
  current_.input_ = input_;
  r.peek();
  const std::size_t begin = r.offset();
  if (!r.begin_array()) return false;
  while (r.next_element()) {
    if (!read_element(r)) return false;
  }
  if (!r.ok()) return false;
  text_ = input_.substr(begin, r.offset() - begin);
  return true;
}

ListIndex::Mark ListIndex::mark() const noexcept {
  return {count_,   total_,     blocks_.size(), blocks_.empty() ? 0 : blocks_.back().used,
          empties_, last_start_};
}

// Undoes whatever was stored since the mark; bytes past `used` are simply overwritten later.
void ListIndex::restore(const Mark& m) noexcept {
  count_ = m.count;
  total_ = m.total;
  blocks_.resize(m.blocks);
  if (!blocks_.empty()) blocks_.back().used = m.used;
  empties_ = m.empties;
  last_start_ = m.last_start;
}

RunRead ListIndex::read_run(Reader& r) {
  input_ = r.input();
  current_.input_ = input_;
  r.peek();
  RunRead run{r.offset() + 1, false};
  if (!r.begin_array()) return run;
  // Only an element followed by the start of another is known to be whole: the last one
  // begun may go on (a number, a text still arriving) or be followed by a fault (a
  // trailing comma), so it is left with the text after it, however its reading ended.
  Mark before_last = mark();
  while (r.next_element()) {
    // Taken before the element is read, so restoring it drops that element: for [{"id":"a"},12 the
    // index keeps the first and `taken_to` points at 12.
    before_last = mark();
    r.peek();
    run.taken_to = r.offset();
    if (!read_element(r)) break;
  }
  run.ended = r.ok();
  restore(before_last);
  return run;
}

}  // namespace velk::json
