/*
 * Turns declared records and generic values into JSON text and back, and renders generic values
 * for diagnostics. A record arrives as an untyped pointer with a table of its members, so one
 * plain loop over that table serves different record types. Reading pulls from a shared Reader
 * whose first failure sticks. A false from `next_key` or `next_element` can mean a closed
 * container or an error, and `ok()` tells them apart. Writing appends to one `Out`, where `open`,
 * `item` and `close` must be called in that order, because they keep the depth that sets the
 * indent.
 */
#include <algorithm>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "number_format.hpp"
#include "velk/json/record.hpp"
#include "velk/text/debug_string.hpp"

namespace velk::json {
namespace {

// Multiplying `kOnes` by a byte value copies that byte into all eight lanes; `kHighs` keeps the
// top bit of each lane, where the tests leave their answer.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when any of the 8 bytes is `"`, `\` or a control character.
inline std::uint64_t needs_escape(std::uint64_t v) noexcept {
  // XOR turns a matching byte into 0, and `(x - 1) & ~x` then sets that byte's top bit.
  const std::uint64_t quote = v ^ (kOnes * '"');
  const std::uint64_t slash = v ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_slash = (slash - kOnes) & ~slash;
  // Subtracting 0x20 borrows into the top bit for bytes below it, and `~v` drops bytes from 0x80
  // up, so UTF-8 passes. A borrow can mark the byte above a real match wrongly, but only when
  // there is a real match, so zero against nonzero stays exact.
  const std::uint64_t has_ctrl = (v - kOnes * 0x20) & ~v;
  return (has_quote | has_slash | has_ctrl) & kHighs;
}

void newline(Out& o) {
  o.text += '\n';
  o.text.append(static_cast<std::size_t>(o.indent * o.depth), ' ');
}

template <class Int>
void write_integer(std::string& out, Int v) {
  // The longest values, such as -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so the conversion cannot run out of room and `ec` needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void write_key(Out& o, std::string_view name) {
  write_string(o.text, name);
  o.text += ':';
  if (o.indent != 0) o.text += ' ';
}

std::string length_expectation(const detail::RecordInfo& info) {
  return "struct " + std::string(info.name) + " with " + std::to_string(info.count) +
         (info.count == 1 ? " element" : " elements");
}

// Null has to be tried before `m.read`, which creates the optional's value first and would then
// reject the null. A required member has no `set_null`, so its null goes to the ordinary read and
// is an error unless the type accepts it.
bool read_member(Reader& r, void* record, const detail::MemberInfo& m) {
  if (m.set_null != nullptr && r.consume_null()) {
    m.set_null(record);
    return true;
  }
  return m.read(r, record);
}

// Matches members by name, one bit of `seen` per member, which is why a record is limited to 64.
// Unknown names set no bit, so they may repeat.
bool read_record_object(Reader& r, void* record, const detail::RecordInfo& info) {
  if (!r.begin_object()) return false;
  std::uint64_t seen = 0;
  std::size_t guess = 0;  // members usually arrive in declared order
  std::string_view key;
  while (r.next_key(key)) {
    std::size_t index = info.count;
    for (std::size_t n = 0; n < info.count; ++n) {
      // The search starts at `guess` and wraps round: with 5 members and `guess` 3 it tries 3, 4,
      // 0, 1, 2. Input in declared order matches at the first try.
      const std::size_t i = guess + n < info.count ? guess + n : guess + n - info.count;
      if (info.members[i].name == key) {
        index = i;
        break;
      }
    }
    if (index == info.count) {
      if (!r.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    // `key` is copied into the message here because its view lasts only until the next reader
    // operation. The test comes before the value is read, so a repeated optional member fails even
    // when it is null.
    if ((seen & bit) != 0) return r.fail("duplicate field `" + std::string(key) + "`");
    seen |= bit;
    guess = index + 1 == info.count ? 0 : index + 1;
    if (!read_member(r, record, info.members[index])) return false;
  }
  // Without this test a syntax error would go on to the search for missing members, although the
  // object was not read to its end.
  if (!r.ok()) return false;
  for (std::size_t i = 0; i < info.count; ++i) {
    if (info.members[i].present == nullptr && (seen & (std::uint64_t{1} << i)) == 0) {
      // At the closing brace.
      return r.fail_at(r.offset() - 1, "missing field `" + std::string(info.members[i].name) + "`");
    }
  }
  return true;
}

// The array form needs a value for each member, optional ones included; null stands for an absent
// one.
bool read_record_array(Reader& r, void* record, const detail::RecordInfo& info) {
  if (!r.begin_array()) return false;
  for (std::size_t n = 0; n < info.count; ++n) {
    if (!r.next_element()) {
      if (!r.ok()) return false;
      // The bracket was just consumed, so the error points one byte back, at `]`. `[true]` for
      // five members stops at n = 1 and reports length 1.
      return r.fail_at(r.offset() - 1, "invalid length " + std::to_string(n) + ", expected " +
                                           length_expectation(info));
    }
    if (!read_member(r, record, info.members[n])) return false;
  }
  if (!r.next_element()) return r.ok();
  // Remembers the first surplus element for the error position, then counts the rest. Seven values
  // for five members give 5 + 2 = 7. Surplus values are still validated, so a syntax error among
  // them is reported instead.
  const std::size_t at = r.offset();
  std::size_t total = info.count;
  do {
    ++total;
    if (!r.skip_value()) return false;
  } while (r.next_element());
  if (!r.ok()) return false;
  return r.fail_at(
      at, "invalid length " + std::to_string(total) + ", expected fewer elements in array");
}

// Recurses through the value with the same `Out`, so nested containers indent from the depth
// already reached. Binary and discarded values have no JSON form here and become null.
void write_generic(Out& o, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::null:
    case Type::discarded:
    case Type::binary:
      o.text += "null";
      return;
    case Type::boolean:
      o.text += v.get_ref<const bool&>() ? "true" : "false";
      return;
    case Type::number_integer:
      write_integer(o.text, v.get_ref<const std::int64_t&>());
      return;
    case Type::number_unsigned:
      write_integer(o.text, v.get_ref<const std::uint64_t&>());
      return;
    case Type::number_float:
      detail::write_double(o.text, v.get_ref<const double&>());
      return;
    case Type::string:
      write_string(o.text, v.get_ref<const std::string&>());
      return;
    case Type::array: {
      const auto& items = v.get_ref<const nlohmann::json::array_t&>();
      detail::open(o, '[');
      bool first = true;
      for (const auto& item : items) {
        detail::item(o, first);
        first = false;
        write_generic(o, item);
      }
      detail::close(o, ']', items.empty());
      return;
    }
    case Type::object: {
      const auto& members = v.get_ref<const nlohmann::json::object_t&>();
      detail::open(o, '{');
      bool first = true;
      for (const auto& [name, value] : members) {
        detail::item(o, first);
        first = false;
        write_key(o, name);
        write_generic(o, value);
      }
      detail::close(o, '}', members.empty());
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Makes room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  // Start of the bytes not yet copied. Plain bytes only move `p`, and a whole run is appended at
  // the next escape or at the end.
  const char* run = p;
  while (p != end) {
    // Skips eight plain bytes at once. When a block contains a hit, only one byte is handled below
    // and the block test is tried again from the next one.
    if (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (needs_escape(v) == 0) {
        p += 8;
        continue;
      }
    }
    // Unsigned, so that bytes from 0x80 up are not negative and do not pass for control characters
    // in the comparison with 0x20.
    const auto c = static_cast<unsigned char>(*p);
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      default:
        if (c >= 0x20) {
          ++p;
          continue;
        }
    }
    out.append(run, p);
    if (escape != nullptr) {
      out += escape;
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(u, 6);
    }
    run = ++p;
  }
  out.append(run, end);
  out += '"';
}

void write_debug(std::string& out, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::boolean:
      out += v.get_ref<const bool&>() ? "Bool(true)" : "Bool(false)";
      return;
    case Type::number_integer:
      out += "Number(" + std::to_string(v.get_ref<const std::int64_t&>()) + ")";
      return;
    case Type::number_unsigned:
      out += "Number(" + std::to_string(v.get_ref<const std::uint64_t&>()) + ")";
      return;
    case Type::number_float:
      out += "Number(";
      detail::write_double(out, v.get_ref<const double&>());
      out += ')';
      return;
    case Type::string:
      out += text::kDebugStringValue;
      text::write_debug_string(out, v.get_ref<const std::string&>());
      out += ')';
      return;
    case Type::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out += ", ";
        first = false;
        write_debug(out, item);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [name, value] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        text::write_debug_string(out, name);
        out += ": ";
        write_debug(out, value);
      }
      out += '}';
      return;
    }
    // Null, binary and discarded values all end here.
    default:
      out += "Null";
      return;
  }
}

namespace detail {

bool read_scalar(Reader& r, bool& v) {
  return r.read_bool(v);
}
bool read_scalar(Reader& r, std::string& v) {
  return r.read_text(v);
}
bool read_scalar(Reader& r, std::int64_t& v) {
  return r.read_i64(v);
}
bool read_scalar(Reader& r, std::uint64_t& v) {
  return r.read_u64(v);
}
bool read_scalar(Reader& r, nlohmann::json& v) {
  return r.read_value(v);
}
// No copy is made: the view points into the input, which must outlive `v`.
bool read_scalar(Reader& r, RawValue& v) {
  return r.skip_value(&v.text);
}

// A repeated name finds the same slot again and its later value replaces the earlier one, unlike a
// record, where a repeated member is an error.
bool read_scalar(Reader& r, std::map<std::string, std::string>& v) {
  if (!r.begin_object()) return false;
  std::string_view key;
  while (r.next_key(key)) {
    // Copy the key first: reading the value may reuse the reader's buffer.
    std::string& slot = v[std::string(key)];
    if (!r.read_text(slot)) return false;
  }
  return r.ok();
}

void write_scalar(Out& o, bool v) {
  o.text += v ? "true" : "false";
}
void write_scalar(Out& o, const std::string& v) {
  write_string(o.text, v);
}
void write_scalar(Out& o, std::int64_t v) {
  write_integer(o.text, v);
}
void write_scalar(Out& o, std::uint64_t v) {
  write_integer(o.text, v);
}
void write_scalar(Out& o, const nlohmann::json& v) {
  write_generic(o, v);
}
// Inserted byte for byte even in pretty output, so its own spacing stays and is not indented
// again.
void write_scalar(Out& o, RawValue v) {
  o.text += v.text;
}
void write_null(Out& o) {
  o.text += "null";
}

void write_scalar(Out& o, const std::map<std::string, std::string>& v) {
  open(o, '{');
  bool first = true;
  for (const auto& [name, value] : v) {
    item(o, first);
    first = false;
    write_key(o, name);
    write_string(o.text, value);
  }
  close(o, '}', v.empty());
}

void open(Out& o, char bracket) {
  o.text += bracket;
  ++o.depth;
}

void item(Out& o, bool first) {
  if (!first) o.text += ',';
  if (o.indent != 0) newline(o);
}

// The depth drops before the line break so that the bracket lines up with the line that opened it.
// An empty container gets no break and stays `[]` or `{}`.
void close(Out& o, char bracket, bool empty) {
  --o.depth;
  if (!empty && o.indent != 0) newline(o);
  o.text += bracket;
}

bool read_record(Reader& r, void* record, const RecordInfo& info) {
  // `peek` leaves the bracket unread, so the chosen function can consume it itself.
  switch (r.peek()) {
    case Kind::Object:
      return read_record_object(r, record, info);
    case Kind::Array:
      return read_record_array(r, record, info);
    default:
      return r.fail_type("struct " + std::string(info.name));
  }
}

std::size_t capacity_hint(Reader& r, std::size_t first_start, std::size_t count,
                          std::size_t element_size) {
  // The depth is tested first, so a deeply nested list does not use up the document's one
  // allowance. Returning `count` makes the caller's reserve a no-op.
  if (r.depth() > 2 || !r.take_reserve_allowance()) return count;
  // Not zero, since the caller asks only after it has read `count` elements, and the division
  // below relies on that.
  const std::size_t consumed = r.offset() - first_start;
  const std::size_t rest = r.size() - r.offset();
  // Elements of the rest at the sample's mean size, plus a margin of 1/32.
  const std::size_t guess = count + rest * count / consumed + rest * count / consumed / 32;
  // With 16 elements in 160 bytes and 1600 bytes left, the guess is 16 + 160 + 5 = 181. For
  // elements of 32 bytes the cap is 16 + 50 = 66, so 66 is returned.
  return std::min(guess, count + rest / element_size);
}

void write_record(Out& o, const void* record, const RecordInfo& info) {
  open(o, '{');
  bool first = true;
  for (std::size_t i = 0; i < info.count; ++i) {
    const MemberInfo& m = info.members[i];
    if (m.present != nullptr && !m.present(record)) continue;
    item(o, first);
    first = false;
    write_key(o, m.name);
    m.write(o, record);
  }
  // `first` is still true when every member was absent, which gives `{}` without a line break in
  // pretty output.
  close(o, '}', first);
}

}  // namespace detail
}  // namespace velk::json
