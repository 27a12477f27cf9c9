#pragma once
// A cursor over JSON text that a Reader has already accepted, for code that walks the
// same text a second time (rendering what was read). It trusts the text's shape, so it
// reports no errors, but every step checks the end of the text: on text that is not
// valid JSON it stops at the end instead of reading past it.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::json {

/// The contents of a string token (between its quotes) and whether it has escapes.
struct StringToken {
  std::string_view raw;
  bool escaped = false;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text, std::size_t offset = 0) noexcept
      : begin_(text.data()),
        cur_(text.data() + std::min(offset, text.size())),
        end_(text.data() + text.size()) {}

  bool at_end() const noexcept { return cur_ == end_; }
  /// The byte at the position; NUL at the end.
  char peek() const noexcept { return cur_ == end_ ? '\0' : *cur_; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }
  const char* position() const noexcept { return cur_; }

  /// Past one byte (a bracket, `:` or `,`), unless at the end.
  void advance() noexcept {
    if (cur_ != end_) ++cur_;
  }
  void skip_ws() noexcept {
    while (cur_ != end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t'))
      ++cur_;
  }
  /// At a string's opening quote: its token, the cursor moved past the closing quote.
  StringToken string() noexcept;
  /// Past the value at the position (after whitespace), whatever its kind; its text.
  std::string_view value() noexcept;
  /// Past a scalar other than a string (number or literal); its text.
  std::string_view scalar() noexcept;

 private:
  const char* begin_;
  const char* cur_;
  const char* end_;
};

/// Appends the text of a string token's contents, escapes resolved.
void append_unescaped(const StringToken& token, std::string& out);

}  // namespace velk::json
