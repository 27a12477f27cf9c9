#pragma once
// UTF-8 checking, and text from bytes that may not be UTF-8 (paths, server texts).

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::json {

/// Where a text stops being valid UTF-8 (overlong forms and surrogates are invalid).
struct Utf8Check {
  bool valid = true;
  std::size_t valid_up_to = 0;  ///< length of the valid prefix
  std::size_t error_len = 0;    ///< bytes of the invalid sequence; 0: input ends inside one
};

Utf8Check check_utf8(std::string_view text) noexcept;

/// The length (1..4) of the UTF-8 sequence `text` starts with, its code point in
/// `code_point`; 0, with `code_point` untouched, when `text` is empty or starts with none.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept;

/// "invalid utf-8 sequence of {n} bytes from index {i}" or
/// "incomplete utf-8 byte sequence from index {i}"; empty for valid text.
std::string describe_utf8_error(const Utf8Check& check);

/// `bytes` as text, each invalid UTF-8 sequence replaced by one U+FFFD.
std::string to_text_lossy(std::string_view bytes);

}  // namespace velk::json
