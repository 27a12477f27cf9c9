#pragma once
// A strict streaming JSON reader (RFC 8259 exactly, valid UTF-8, nesting limit) that
// knows the position of every failure, syntax and type errors alike.
//
// Failures are sticky: the first one is kept, every later operation returns false at
// once, so a loop over `next_element` ends and `finish` reports the first error:
//
//   json::Reader r(text);
//   if (r.begin_array()) {
//     while (r.next_element()) {
//       std::string_view key;
//       if (!r.begin_object()) break;
//       while (r.next_key(key)) key == "user_id" ? r.read_text(id) : r.skip_value();
//     }
//   }
//   if (auto done = r.finish(); !done) ... done.error().message ...
//
// A Reader is a small value: a copy reads on from the same place independently, so a
// caller can try one reading and fall back to another from the same position.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace velk::json {

/// A reading failure: the message and where it happened, kept apart so that callers
/// choose whether to show the position.
struct ReadError {
  std::string message;     ///< "missing field `id`", "invalid type: null, expected u64", ...
  std::size_t offset = 0;  ///< byte offset into the input
  std::size_t line = 1;    ///< from 1
  std::size_t column = 1;  ///< from 1, in bytes; one past the end at end of input

  /// message + " at line {line} column {column}"
  std::string with_position() const;
};

/// The type of the next value, as far as its first byte tells.
enum class Kind { Null, Bool, Number, String, Array, Object, Invalid, End };

class Reader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view input) noexcept;

  /// The kind of the next value (skips whitespace; consumes nothing else). `End` at the
  /// end of input, `Invalid` for a byte that starts no value.
  Kind peek() noexcept;

  /// Consumes `{`; otherwise an invalid-type error naming `what`.
  bool begin_object(std::string_view what = "a map");
  /// Reads the next member name and its `:`; false after consuming `}` (or on error).
  /// The view lives until the next operation.
  bool next_key(std::string_view& key);
  /// Consumes `[`; otherwise an invalid-type error naming `what`.
  bool begin_array(std::string_view what = "a sequence");
  /// True when another element follows; false after consuming `]` (or on error).
  bool next_element();

  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_bool(bool& out);
  /// The unescaped text; the view points into the input when the string has no escapes,
  /// otherwise into a buffer of the reader, and lives until the next operation.
  bool read_text(std::string_view& out);
  bool read_text(std::string& out);
  /// Consumes `null` and returns true when the next value is null; nothing otherwise.
  bool consume_null();
  /// Validates the next value completely and gives its raw text.
  bool skip_value(std::string_view* raw = nullptr);
  /// The next value as a generic value (object members by name, the last duplicate wins).
  /// Numbers beyond the range of a double are an error ("number out of range").
  bool read_value(nlohmann::json& out);

  /// Only whitespace may remain; gives the first error of the reading otherwise.
  std::expected<void, ReadError> finish();

  bool ok() const noexcept { return !failed_; }
  const ReadError& error() const noexcept { return error_; }
  /// Records `message` at the current position (at the next value) unless a failure
  /// is already recorded. Always returns false.
  bool fail(std::string message);
  /// Records `message` at byte `offset` of the input; see `fail`.
  bool fail_at(std::size_t offset, std::string message);
  /// "invalid type: {the next value}, expected {what}" at the next value; consumes it.
  bool fail_type(std::string_view what);
  /// Byte offset of the next unread byte (after whitespace once peeked).
  std::size_t offset() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }
  /// Moves to byte `offset`, past a value the caller has read from `input()` and found
  /// to be one the reader accepts, at no greater depth than the reader allows.
  void skip_to(std::size_t offset) noexcept { cur_ = begin_ + offset; }
  /// The whole input.
  std::string_view input() const noexcept { return {begin_, size()}; }
  /// Size of the whole input in bytes.
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  /// Open arrays and objects around the position.
  int depth() const noexcept { return depth_; }
  /// True the first time only: the one list of a document allowed to reserve memory
  /// from a guess of its length (see `detail::capacity_hint`).
  bool take_reserve_allowance() noexcept { return !std::exchange(reserve_used_, true); }

 private:
  struct NumberToken;
  bool value_expected(Kind kind);
  bool scan_string(std::string_view* out);
  bool scan_escape();
  bool scan_number(NumberToken& out);
  bool scan_literal(std::string_view word);
  bool next_member(std::string_view* key);
  bool enter();
  bool close_container();
  bool skip_any();
  bool read_any(nlohmann::json& out);
  bool syntax(const char* at, std::string message);
  void skip_ws() noexcept;

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = 0;
  bool first_ = false;  // just after `[` or `{`: no separator before the next item
  bool failed_ = false;
  bool reserve_used_ = false;
  ReadError error_;
  std::string scratch_;
};

}  // namespace velk::json
