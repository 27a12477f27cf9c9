/*
 * Reads JSON as a pull parser over one borrowed text: the caller asks for the value it expects,
 * and one cursor moves forward through the bytes. Each read looks at the next byte to pick the
 * kind of value, then a scan function checks the token and steps past it. Containers are walked by
 * a begin call followed by repeated next calls, with each key or element consumed in between. The
 * first failure is stored with its position and makes later reads return false, so a caller can
 * check once at the end. The closing call reports that stored error, or anything but whitespace
 * left behind the value.
 */
#include "velk/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "number_format.hpp"
#include "text.hpp"
#include "velk/text/debug_string.hpp"
#include "velk/text/utf8.hpp"

namespace velk::json {
namespace {

constexpr std::string_view kTrue = "true", kFalse = "false", kNull = "null";

inline bool is_ws(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// A server text quoted in an error is cut as every error cuts one.
void more_bytes(std::string& out, std::size_t more) {
  if (more > 0) out += "\u2026 (" + std::to_string(more) + " more bytes)";
}
// The suffix counts the bytes after the cut, so a text that is quoted whole gets none.
void append_cut(std::string& out, std::string_view text) {
  const std::size_t cut = text::utf8_cut(text, text::kQuotedServerBytes);
  out.append(text.substr(0, cut));
  more_bytes(out, text.size() - cut);
}

}  // namespace

// What scan_number found. The pointers go into the input, and magnitude means something only while
// integer and fits both hold: for 1.5 it is just 1.
struct Reader::NumberToken {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool negative = false;
  bool integer = true;  // no fraction, no exponent
  bool fits = true;     // magnitude within 64 bits
  std::uint64_t magnitude = 0;

  // Minus zero passes as 0; other negative numbers are refused. On false, out is left untouched.
  bool as_u64(std::uint64_t& out) const {
    if (!integer || !fits || (negative && magnitude != 0)) return false;
    out = magnitude;
    return true;
  }
  bool as_i64(std::int64_t& out) const {
    if (!integer || !fits) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
      if (magnitude > kMax) return false;
      out = static_cast<std::int64_t>(magnitude);
    } else {
      // The negative side reaches one further: -9223372036854775808 passes, -9223372036854775809
      // does not.
      if (magnitude > kMax + 1) return false;
      // Subtracting while still unsigned avoids signed overflow. A magnitude of 5 wraps to 2^64 -
      // 5, which converts to -5, and 2^63 stays 2^63, which converts to the smallest int64.
      out = static_cast<std::int64_t>(0 - magnitude);
    }
    return true;
  }
  // An integer outside both 64-bit ranges, such as 18446744073709551616, is quoted from the input
  // as a floating point number, as is anything with a fraction or an exponent.
  std::string describe() const {
    std::int64_t i;
    std::uint64_t u;
    if (as_u64(u)) return "integer `" + std::to_string(u) + "`";
    if (as_i64(i)) return "integer `" + std::to_string(i) + "`";
    std::string out = "floating point `";
    append_cut(out, std::string_view(begin, end));
    return out + "`";
  }
};

std::string ReadError::with_position() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Keeps pointers only, so the input must outlive the reader and the views it hands out.
Reader::Reader(std::string_view input) noexcept
    : begin_(input.data()), cur_(input.data()), end_(input.data() + input.size()) {}

// The unsigned cast lets bytes from 0x80 up take the short way too; as negative chars they would
// go through the loop.
inline void Reader::skip_ws() noexcept {
  // Compact JSON has no whitespace: one test for the common case.
  if (cur_ != end_ && static_cast<unsigned char>(*cur_) > ' ') return;
  while (cur_ != end_ && is_ws(*cur_)) ++cur_;
}

// Judges by the first byte alone and leaves cur_ on it, so `nul` still counts as Null here and
// fails only when scanned. Reaching the end is a kind of its own and sets no error.
Kind Reader::peek() noexcept {
  skip_ws();
  if (cur_ == end_) return Kind::End;
  switch (*cur_) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
      return Kind::Number;
    default:
      return is_digit(*cur_) ? Kind::Number : Kind::Invalid;
  }
}

// Keeps the first error and ignores later ones, so callers up the stack can fail again without
// hiding the cause. It returns false in every case, which lets them write `return syntax(...)`.
bool Reader::fail_at(std::size_t offset, std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.offset = offset;
  // Found line by line rather than byte by byte: a list read as it arrives fails at the
  // end of each piece it has, past hundreds of kilobytes of one line.
  std::size_t line = 1, line_start = 0;
  const char* const stop = begin_ + offset;
  for (const char* at = begin_; at != stop; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
    if (at == nullptr) break;
    ++line;
    line_start = static_cast<std::size_t>(at - begin_) + 1;
  }
  error_.line = line;
  error_.column = offset - line_start + 1;
  return false;
}

// Skips blanks first, so the position is that of the next token.
bool Reader::fail(std::string message) {
  skip_ws();
  return fail_at(offset(), std::move(message));
}

bool Reader::syntax(const char* at, std::string message) {
  return fail_at(static_cast<std::size_t>(at - begin_), std::move(message));
}

bool Reader::value_expected(Kind kind) {
  if (kind == Kind::End) return syntax(end_, "EOF while parsing a value");
  return syntax(cur_, "expected value");
}

// Expects cur_ on the opening bracket. The depth is checked before stepping past it, so the error
// points at the bracket that goes too deep.
bool Reader::enter() {
  if (++depth_ > kMaxDepth) return syntax(cur_, "recursion limit exceeded");
  ++cur_;
  first_ = true;
  return true;
}

// One first_ flag serves all levels: once a container closes, its parent has had at least one
// value, so the parent must see a comma or its own end next.
bool Reader::close_container() {
  ++cur_;
  --depth_;
  first_ = false;
  // False ends the caller's loop just as an error does; ok() tells the two apart.
  return false;
}

bool Reader::begin_object(std::string_view what) {
  if (failed_) return false;
  const Kind k = peek();
  if (k == Kind::Object) return enter();
  return fail_type(what);
}

bool Reader::begin_array(std::string_view what) {
  if (failed_) return false;
  const Kind k = peek();
  if (k == Kind::Array) return enter();
  return fail_type(what);
}

bool Reader::next_key(std::string_view& key) {
  return next_member(&key);
}

// A null key means the name is checked but not handed out. On true, cur_ is past the colon and the
// caller must read or skip the value before the next call.
bool Reader::next_member(std::string_view* key) {
  if (failed_) return false;
  skip_ws();
  if (cur_ == end_) return syntax(end_, "EOF while parsing an object");
  // Tested ahead of the comma, so it closes both `{}` and an object after its last member.
  if (*cur_ == '}') return close_container();
  if (first_) {
    first_ = false;
  } else {
    if (*cur_ != ',') return syntax(cur_, "expected `,` or `}`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) return syntax(end_, "EOF while parsing an object");
    // After a comma another member must follow, so `{"a":1,}` fails here.
    if (*cur_ == '}') return syntax(cur_, "trailing comma");
  }
  if (*cur_ != '"') return syntax(cur_, "key must be a string");
  if (!scan_string(key)) return false;
  skip_ws();
  if (cur_ == end_) return syntax(end_, "EOF while parsing an object");
  if (*cur_ != ':') return syntax(cur_, "expected `:`");
  ++cur_;
  return true;
}

// On true, cur_ is at the element, but nothing has checked that a value starts there: `[,1]` gets
// true and fails when the element is read.
bool Reader::next_element() {
  if (failed_) return false;
  skip_ws();
  if (cur_ == end_) return syntax(end_, "EOF while parsing a list");
  if (*cur_ == ']') return close_container();
  if (first_) {
    first_ = false;
    return true;
  }
  if (*cur_ != ',') return syntax(cur_, "expected `,` or `]`");
  ++cur_;
  skip_ws();
  if (cur_ == end_) return syntax(end_, "EOF while parsing a list");
  if (*cur_ == ']') return syntax(cur_, "trailing comma");
  return true;
}

// Appends the decoded character to scratch_ and leaves cur_ after the escape.
bool Reader::scan_escape() {
  // cur_ is at the backslash.
  const char* at = cur_;
  if (end_ - cur_ < 2) return syntax(end_, "EOF while parsing a string");
  char c = cur_[1];
  cur_ += 2;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      scratch_ += c;
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return syntax(at + 1, "invalid escape");
  }
  // Reads four hex digits one by one, so the error lands on the exact bad digit or on the end of
  // the input.
  auto hex4 = [this](std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (cur_ == end_) return syntax(end_, "EOF while parsing a string");
      const int d = text::hex_digit(*cur_);
      if (d < 0) return syntax(cur_, "invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
      ++cur_;
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  // A low half may only follow a high one, which the branch below consumes together with it.
  if (cp >= 0xdc00 && cp <= 0xdfff) return syntax(at, "lone surrogate in hex escape");
  if (cp >= 0xd800 && cp <= 0xdbff) {
    for (const char expected : {'\\', 'u'}) {
      if (cur_ == end_) return syntax(end_, "EOF while parsing a string");
      if (*cur_ != expected) return syntax(at, "lone surrogate in hex escape");
      ++cur_;
    }
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xdc00 || low > 0xdfff) return syntax(at, "lone surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
  }
  text::append_utf8(scratch_, cp);
  return true;
}

// A string without escapes is returned as a view into the input. With escapes the view is into
// scratch_, and the next string with an escape overwrites it.
bool Reader::scan_string(std::string_view* out) {
  // cur_ is at the opening quote.
  const char* const start = ++cur_;
  const char* run = start;  // first byte not yet copied to scratch_
  bool escaped = false;
  for (;;) {
    for (;;) {
      // Loads 16 bytes only where that many remain; the tail goes byte by byte, so nothing past
      // end_ is read.
      if (end_ - cur_ >= 16) {
        const std::uint32_t special = detail::special_bytes16(cur_);
        if (special == 0) {
          cur_ += 16;
          continue;
        }
        // The lowest set bit marks the first byte that needs a closer look; the plain bytes before
        // it are stepped over.
        cur_ += __builtin_ctz(special);
        break;
      }
      if (cur_ == end_) return syntax(end_, "EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*cur_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++cur_;
    }
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      if (out != nullptr) {
        if (!escaped) {
          *out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
        } else {
          scratch_.append(run, cur_);
          *out = scratch_;
        }
      }
      ++cur_;
      return true;
    }
    if (c == '\\') {
      // Cleared at the first escape only, since later ones add to the same text. For `ab\ncd`,
      // scratch_ gets "ab", then the newline, and "cd" at the closing quote.
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(run, cur_);
      if (!scan_escape()) return false;
      run = cur_;
      continue;
    }
    if (c < 0x20)
      return syntax(cur_, "control character (\\u0000-\\u001F) found while parsing a string");
    std::size_t bad;
    const int n = text::utf8_sequence(reinterpret_cast<const unsigned char*>(cur_),
                                      reinterpret_cast<const unsigned char*>(end_), bad);
    if (n == 0) {
      // A sequence cut short by the end of the input is reported as EOF, unlike one with a wrong
      // byte.
      if (bad == 0) return syntax(end_, "EOF while parsing a string");
      return syntax(cur_, "invalid UTF-8 in string");
    }
    // Checked multibyte characters stay part of the run and are copied along with it.
    cur_ += n;
  }
}

// Expects cur_ on a minus or a digit. It stops at the first byte that cannot continue the number
// and does not judge it: in `1x` the x is left for the next call to refuse.
bool Reader::scan_number(NumberToken& t) {
  t = NumberToken{};
  t.begin = cur_;
  if (*cur_ == '-') {
    t.negative = true;
    ++cur_;
  }
  if (cur_ == end_) return syntax(end_, "EOF while parsing a value");
  if (*cur_ == '0') {
    ++cur_;
    // Refuses leading zeros, as in 01.
    if (cur_ != end_ && is_digit(*cur_)) return syntax(cur_, "invalid number");
  } else if (is_digit(*cur_)) {
    const char* const digits = cur_;
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    // Up to 19 digits always fit; only longer runs need the overflow checks.
    std::uint64_t m = 0;
    if (cur_ - digits <= 19) {
      for (const char* p = digits; p != cur_; ++p)
        m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    } else {
      // With 20 digits, 18446744073709551615 still fits, while a last digit of 6 overflows in the
      // addition. The loop then stops and magnitude is no longer usable.
      for (const char* p = digits; p != cur_ && t.fits; ++p) {
        t.fits = !__builtin_mul_overflow(m, 10, &m) &&
                 !__builtin_add_overflow(m, static_cast<std::uint64_t>(*p - '0'), &m);
      }
    }
    t.magnitude = m;
  } else {
    return syntax(cur_, "invalid number");
  }
  if (cur_ != end_ && *cur_ == '.') {
    // A fraction or exponent rules out the integer reads even for whole values such as 1.0 or 1e2.
    t.integer = false;
    ++cur_;
    if (cur_ == end_) return syntax(end_, "EOF while parsing a value");
    if (!is_digit(*cur_)) return syntax(cur_, "invalid number");
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
  }
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    t.integer = false;
    ++cur_;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return syntax(end_, "EOF while parsing a value");
    if (!is_digit(*cur_)) return syntax(cur_, "invalid number");
    while (cur_ != end_ && is_digit(*cur_)) ++cur_;
  }
  t.end = cur_;
  // Every number must fit a double, also when it is only skipped, so that a document
  // accepted once is accepted by every way of reading it.
  double d;
  // An integer within 64 bits is always in a double's range, so the common case skips this
  // conversion.
  if ((!t.integer || !t.fits) && !detail::parse_double(t.begin, t.end, d)) {
    return syntax(t.begin, "number out of range");
  }
  return true;
}

bool Reader::scan_literal(std::string_view word) {
  // Every literal is "null", "true" or "false": its last four bytes decide, after the
  // first for "false".
  if (static_cast<std::size_t>(end_ - cur_) >= word.size()) {
    std::uint32_t have, want;
    // For "false" the tail starts at 1 and compares "alse", leaving the first letter to the test
    // below. For the four-letter words it starts at 0.
    const std::size_t tail = word.size() - 4;
    std::memcpy(&have, cur_ + tail, 4);
    std::memcpy(&want, word.data() + tail, 4);
    if (have == want && cur_[0] == word[0]) {
      cur_ += word.size();
      return true;
    }
  }
  // Finds the byte to blame: `nul` at the end of the input is an EOF, `nulx` an invalid literal at
  // the x.
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (cur_ + i == end_) return syntax(end_, "EOF while parsing a value");
    if (cur_[i] != word[i]) return syntax(cur_ + i, "invalid literal");
  }
  cur_ += word.size();
  return true;
}

// Scans a scalar in order to quote it in the message. If that scalar is itself malformed, the
// scan's own error is the one kept. Arrays and objects are named without being read.
bool Reader::fail_type(std::string_view what) {
  if (failed_) return false;
  const Kind k = peek();
  // The scans below move cur_, but the error belongs at the start of the value.
  const char* const at = cur_;
  std::string found;
  switch (k) {
    case Kind::End:
    case Kind::Invalid:
      return value_expected(k);
    case Kind::Null:
      if (!scan_literal(kNull)) return false;
      found = "null";
      break;
    case Kind::Bool: {
      const bool t = *cur_ == 't';
      if (!scan_literal(t ? kTrue : kFalse)) return false;
      found = t ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      NumberToken n;
      if (!scan_number(n)) return false;
      found = n.describe();
      break;
    }
    case Kind::String: {
      std::string_view text;
      if (!scan_string(&text)) return false;
      found = "string ";
      const std::size_t cut = text::utf8_cut(text, text::kQuotedServerBytes);
      text::write_debug_string(found, text.substr(0, cut));
      more_bytes(found, text.size() - cut);
      break;
    }
    case Kind::Array:
      found = "sequence";
      break;
    case Kind::Object:
      found = "map";
      break;
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += what;
  return syntax(at, std::move(message));
}

// Writes out only on success. 12.0 is refused as "floating point `12.0`", and -1 as "integer
// `-1`".
bool Reader::read_u64(std::uint64_t& out) {
  if (failed_) return false;
  if (peek() == Kind::Number) {
    const char* at = cur_;
    NumberToken n;
    if (!scan_number(n)) return false;
    if (n.as_u64(out)) return true;
    return syntax(at, "invalid type: " + n.describe() + ", expected u64");
  }
  return fail_type("u64");
}

bool Reader::read_i64(std::int64_t& out) {
  if (failed_) return false;
  if (peek() == Kind::Number) {
    const char* at = cur_;
    NumberToken n;
    if (!scan_number(n)) return false;
    if (n.as_i64(out)) return true;
    return syntax(at, "invalid type: " + n.describe() + ", expected i64");
  }
  return fail_type("i64");
}

bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  if (peek() == Kind::Bool) {
    // Set from the first letter before the rest of the word is checked, so out counts only when
    // the call returns true.
    out = *cur_ == 't';
    return scan_literal(out ? kTrue : kFalse);
  }
  return fail_type("a boolean");
}

// Use or copy the view before reading on, because a later string with escapes may overwrite its
// bytes.
bool Reader::read_text(std::string_view& out) {
  if (failed_) return false;
  if (peek() == Kind::String) return scan_string(&out);
  return fail_type("a string");
}

bool Reader::read_text(std::string& out) {
  std::string_view view;
  if (!read_text(view)) return false;
  // Growing through assign doubles the old capacity (an empty string's 15 becomes 30),
  // so a text of 16 to 29 bytes would hold a larger block than it needs; a string
  // built from the view gets exactly its size.
  if (view.size() > out.capacity()) {
    out = std::string(view);
  } else {
    out.assign(view);
  }
  return true;
}

// False without an error means another value is next and still unread, so a caller can try this
// first for an optional value. A misspelled null also returns false, but sets the error.
bool Reader::consume_null() {
  if (failed_ || peek() != Kind::Null) return false;
  return scan_literal(kNull);
}

// The raw view runs from the first byte of the value to just after its last, without the blanks
// around it. It is left unset on failure.
bool Reader::skip_value(std::string_view* raw) {
  if (failed_) return false;
  skip_ws();
  const char* start = cur_;
  if (!skip_any()) return false;
  if (raw != nullptr) *raw = std::string_view(start, static_cast<std::size_t>(cur_ - start));
  return true;
}

// Recursion is bounded by kMaxDepth.
bool Reader::skip_any() {
  const Kind k = peek();
  switch (k) {
    case Kind::Null:
      return scan_literal(kNull);
    case Kind::Bool:
      return scan_literal(*cur_ == 't' ? kTrue : kFalse);
    case Kind::Number: {
      NumberToken n;
      return scan_number(n);
    }
    case Kind::String:
      return scan_string(nullptr);
    case Kind::Array:
      if (!enter()) return false;
      while (next_element()) {
        if (!skip_any()) return false;
      }
      // The loop ends on the closing bracket or on an error, and only ok() knows which.
      return ok();
    case Kind::Object:
      if (!enter()) return false;
      // Keys are only validated, not unescaped, so skipping never copies.
      while (next_member(nullptr)) {
        if (!skip_any()) return false;
      }
      return ok();
    case Kind::End:
    case Kind::Invalid:
      break;
  }
  return value_expected(k);
}

bool Reader::read_value(nlohmann::json& out) {
  if (failed_) return false;
  return read_any(out);
}

// On failure, out may hold the part read so far.
bool Reader::read_any(nlohmann::json& out) {
  const Kind k = peek();
  switch (k) {
    case Kind::Null:
      out = nullptr;
      return scan_literal(kNull);
    case Kind::Bool: {
      const bool t = *cur_ == 't';
      out = t;
      return scan_literal(t ? kTrue : kFalse);
    }
    case Kind::Number: {
      NumberToken n;
      if (!scan_number(n)) return false;
      std::uint64_t u;
      std::int64_t i;
      // Unsigned is tried first, so int64 is stored only for negative numbers; -0 becomes unsigned
      // 0. Integers beyond both ranges end up as doubles.
      if (n.as_u64(u)) {
        out = u;
      } else if (n.as_i64(i)) {
        out = i;
      } else {
        double d = 0;
        detail::parse_double(n.begin, n.end, d);  // in range: scan_number checked
        out = d;
      }
      return true;
    }
    case Kind::String: {
      std::string_view text;
      if (!scan_string(&text)) return false;
      out = std::string(text);
      return true;
    }
    case Kind::Array: {
      if (!enter()) return false;
      out = nlohmann::json::array();
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      while (next_element()) {
        // The element is created in place and then filled, which avoids building a nested value
        // and moving it in.
        items.emplace_back();
        if (!read_any(items.back())) return false;
      }
      return ok();
    }
    case Kind::Object: {
      if (!enter()) return false;
      out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      // The view may point into scratch_, which reading the value can overwrite, so it is copied
      // into a string before that read starts.
      std::string_view key;
      while (next_key(key)) {
        // Reading into the existing slot makes the last duplicate win.
        if (!read_any(members[std::string(key)])) return false;
      }
      return ok();
    }
    case Kind::End:
    case Kind::Invalid:
      break;
  }
  return value_expected(k);
}

// Call it last. Whitespace after the value is fine, but `1 2` read as one number fails at the 2.
// An earlier error is returned as it was stored.
std::expected<void, ReadError> Reader::finish() {
  if (!failed_) {
    skip_ws();
    if (cur_ != end_) syntax(cur_, "trailing characters");
  }
  if (failed_) return std::unexpected(error_);
  return {};
}

}  // namespace velk::json
