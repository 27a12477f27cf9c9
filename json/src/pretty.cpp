#include "velk/json/pretty.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/json/cursor.hpp"
#include "velk/json/reader.hpp"
#include "velk/json/record.hpp"

namespace velk::json {
namespace {

// Numbers whose printed form only the generic value can tell: fractions, exponents and
// integers beyond 64 bits.
bool needs_generic(std::string_view n) {
  if (n.empty()) return true;
  for (const char c : n) {
    if (c == '.' || c == 'e' || c == 'E') return true;
  }
  const bool negative = n[0] == '-';
  const std::string_view digits = n.substr(negative ? 1 : 0);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// A literal or integer as the generic value prints it; empty for a number only the
// generic value can print.
std::string_view printed_scalar(std::string_view s) {
  if (s.empty()) return {};
  if (s[0] == 't' || s[0] == 'f' || s[0] == 'n') return s;
  if (needs_generic(s)) return {};
  return s == "-0" ? "0" : s;  // the integer 0
}

struct Member {
  std::string_view key;  // the name's text
  StringToken key_token;
  std::string_view value;   // the value's text
  StringToken value_token;  // for a string value
};

class Pretty {
 public:
  explicit Pretty(std::string& out) : out_(out) {}

  // Forgets the member names decoded for the previous element.
  void next_element() {
    if (!decoded_keys_.empty()) decoded_keys_.clear();
  }

  // Appends the value at the cursor and moves past it; false for a number whose printed
  // form only the generic value can tell (what was appended is then to be dropped).
  bool value(Cursor& c, int level) {
    c.skip_ws();
    switch (c.peek()) {
      case '{':
        return level <= Reader::kMaxDepth && object(c, level);
      case '[':
        return level <= Reader::kMaxDepth && array(c, level);
      case '"':
        string(c.string());
        return true;
      default:
        return scalar(c.scalar());
    }
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void string(const StringToken& t) {
    if (!t.escaped) {
      out_ += '"';
      out_ += t.raw;
      out_ += '"';
    } else {
      scratch_.clear();
      append_unescaped(t, scratch_);
      write_string(out_, scratch_);
    }
  }

  bool scalar(std::string_view s) {
    const std::string_view shown = printed_scalar(s);
    out_ += shown;
    return !shown.empty();
  }

  bool array(Cursor& c, int level) {
    c.advance();
    c.skip_ws();
    if (c.peek() == ']' || c.at_end()) {
      c.advance();
      out_ += "[]";
      return true;
    }
    out_ += "[\n";
    for (;;) {
      indent(level + 1);
      if (!value(c, level + 1)) return false;
      c.skip_ws();
      if (c.peek() != ',') break;
      out_ += ",\n";
      c.advance();
    }
    c.advance();  // ]
    out_ += '\n';
    indent(level);
    out_ += ']';
    return true;
  }

  bool object(Cursor& c, int level) {
    c.advance();
    c.skip_ws();
    if (c.peek() == '}' || c.at_end()) {
      c.advance();
      out_ += "{}";
      return true;
    }
    // One member list per nesting level, reused from element to element.
    if (members_.size() <= static_cast<std::size_t>(level)) members_.resize(level + 1);
    auto& members = members_[level];
    members.clear();
    for (;;) {
      Member m{{}, c.string(), {}, {}};
      if (m.key_token.escaped) {
        auto& text = decoded_keys_.emplace_back();
        append_unescaped(m.key_token, text);
        m.key = text;
      } else {
        m.key = m.key_token.raw;
      }
      c.skip_ws();
      c.advance();  // :
      c.skip_ws();
      if (c.peek() == '"') {
        const char* start = c.position();
        m.value_token = c.string();
        m.value = std::string_view(start, static_cast<std::size_t>(c.position() - start));
      } else {
        m.value = c.value();
      }
      members.push_back(m);
      c.skip_ws();
      if (c.peek() != ',') break;
      c.advance();
      c.skip_ws();
    }
    c.advance();  // }
    const auto& kept = order(level, members);
    out_ += "{\n";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Deeper levels may grow `members_`; the buffer of this level's list stays put.
      const Member& m = members_[level][kept[i]];
      const bool last = i + 1 == kept.size();
      if (plain_member(m, level + 1, last)) continue;
      indent(level + 1);
      string(m.key_token);
      out_ += ": ";
      if (m.value.starts_with('"')) {
        string(m.value_token);
      } else {
        Cursor inner(m.value);
        if (!value(inner, level + 1)) return false;
      }
      out_ += last ? "\n" : ",\n";
    }
    indent(level);
    out_ += '}';
    return true;
  }

  // The whole line of a member whose name has no escapes and whose value is a string
  // without escapes, a literal or a plain integer, in one write; false for any other.
  bool plain_member(const Member& m, int level, bool last) {
    if (m.key_token.escaped || m.value.empty()) return false;
    std::string_view v = m.value;
    switch (v[0]) {
      case '"':
        if (m.value_token.escaped) return false;
        break;
      case '{':
      case '[':
        return false;
      default:
        v = printed_scalar(v);
        if (v.empty()) return false;
        break;
    }
    const std::size_t pad = static_cast<std::size_t>(level) * 2;
    const std::string_view key = m.key_token.raw;
    const std::size_t n = pad + key.size() + 4 + v.size() + (last ? 1 : 2);
    const std::size_t at = out_.size();
    out_.resize_and_overwrite(at + n, [&](char* p, std::size_t) {
      p += at;
      std::memset(p, ' ', pad);
      p += pad;
      *p++ = '"';
      std::memcpy(p, key.data(), key.size());
      p += key.size();
      std::memcpy(p, "\": ", 3);
      p += 3;
      std::memcpy(p, v.data(), v.size());
      p += v.size();
      if (!last) *p++ = ',';
      *p = '\n';
      return at + n;
    });
    return true;
  }

  // The members to print, in print order: name order, the last of duplicates kept, as a
  // generic value holds them. The elements of a list mostly repeat the names of the one
  // before in the same order, so the order found last at each level is tried first.
  const std::vector<std::uint32_t>& order(int level, const std::vector<Member>& members) {
    if (orders_.size() <= static_cast<std::size_t>(level)) orders_.resize(level + 1);
    Order& o = orders_[level];
    bool same = o.keys.size() == members.size();
    for (std::size_t i = 0; same && i < members.size(); ++i) same = o.keys[i] == members[i].key;
    if (same) return o.kept;
    o.keys.assign(members.size(), {});
    for (std::size_t i = 0; i < members.size(); ++i) o.keys[i] = members[i].key;
    std::vector<std::uint32_t> all(members.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    // Among equal names the later stays later.
    std::sort(all.begin(), all.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int order = members[a].key.compare(members[b].key);
      return order != 0 ? order < 0 : a < b;
    });
    o.kept.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i + 1 < all.size() && members[all[i + 1]].key == members[all[i]].key) continue;
      o.kept.push_back(all[i]);
    }
    return o.kept;
  }

  struct Order {
    std::vector<std::string> keys;
    std::vector<std::uint32_t> kept;
  };

  std::string& out_;
  std::string scratch_;
  std::deque<Order> orders_;  // stable addresses: deeper levels grow it while a level prints
  std::vector<std::vector<Member>> members_;
  std::deque<std::string> decoded_keys_;  // stable addresses for the views in `members_`
};

// Appends the value `text` at nesting `level` through the generic JSON value, which alone
// knows how every number prints.
void generic(std::string_view text, int level, std::string& out) {
  nlohmann::json value;
  Reader reader(text);
  if (!reader.read_value(value)) {
    out += text;  // unreachable: the text was accepted; never crash
    return;
  }
  const std::string dumped = value.dump(2);
  const std::string pad = "\n" + std::string(static_cast<std::size_t>(level) * 2, ' ');
  std::size_t from = 0;
  for (std::size_t nl; (nl = dumped.find('\n', from)) != std::string::npos; from = nl + 1) {
    out.append(dumped, from, nl - from);
    out += pad;
  }
  out.append(dumped, from);
}

// Appends the element at the cursor, at the first level, and moves past it.
void element(Pretty& pretty, Cursor& c, std::string& out) {
  pretty.next_element();
  const std::size_t mark = out.size();
  const Cursor start = c;
  if (!pretty.value(c, 1)) {
    // A number only the generic value prints right: this element goes that way.
    out.resize(mark);
    c = start;
    generic(c.value(), 1, out);
  }
}

}  // namespace

void write_pretty_list(std::string_view array, std::string& out,
                       const std::function<bool()>& each) {
  Cursor c(array);
  c.skip_ws();
  c.advance();  // [
  c.skip_ws();
  if (c.peek() == ']' || c.at_end()) {
    out += "[]\n";
    return;
  }
  Pretty pretty(out);
  bool first = true;
  for (;;) {
    out += first ? "[\n  " : ",\n  ";
    first = false;
    element(pretty, c, out);
    c.skip_ws();
    if (!each() || c.peek() != ',') break;
    c.advance();
  }
  out += "\n]\n";
}

void write_pretty_elements(std::span<const std::string_view> elements, std::string& out,
                           const std::function<bool()>& each) {
  if (elements.empty()) {
    out += "[]\n";
    return;
  }
  Pretty pretty(out);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    out += i == 0 ? "[\n  " : ",\n  ";
    Cursor c(elements[i]);
    element(pretty, c, out);
    if (!each()) break;
  }
  out += "\n]\n";
}

}  // namespace velk::json
