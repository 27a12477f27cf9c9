#include "velk/json/pretty.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "flat_object.hpp"
#include "text.hpp"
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

// The positions of `count` members in the order the generic value prints them: by name,
// and of equal names only the last, as an object that keeps the last duplicate does.
template <class NameOf>
void name_order(std::size_t count, NameOf name_of, std::vector<std::uint32_t>& kept) {
  std::vector<std::uint32_t> all(count);
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  // Among equal names the later stays later.
  std::sort(all.begin(), all.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int order = name_of(a).compare(name_of(b));
    return order != 0 ? order < 0 : a < b;
  });
  kept.clear();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && name_of(all[i + 1]) == name_of(all[i])) continue;
    kept.push_back(all[i]);
  }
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
    name_order(
        members.size(), [&](std::uint32_t i) { return members[i].key; }, o.kept);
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

// The fast way for the elements servers write, as the flat reading of flat_object.hpp
// finds them: objects whose members are strings, literals and plain integers, each value's
// text copied from the input (a string with \u or \/ escapes, and -0, the only ones
// printed otherwise, are rewritten). The elements of a list mostly repeat the member names
// of the one before, in the same order: when the names are that element's, its text around
// the values (indents, names, separators, in print order) is written with the new values
// between. The layouts of a few recent name lists are kept.
class Flat {
 public:
  // `compact`: without blanks, as dump() writes the object, rather than at the first level
  // of dump(2).
  explicit Flat(std::string& out, bool compact = false) : out_(out), compact_(compact) {}

  // Appends the object at `p` (in text that ends at `end`) and returns its end, or null
  // when it has any other shape (nothing appended then).
  const char* object(const char* p, const char* end) {
    end_ = end;
    p = scan(p);
    if (p == nullptr) return nullptr;
    if (members_.empty()) {
      out_ += "{}";
      return p;
    }
    const Layout& l = layouts_[last_];
    std::size_t size = l.size;
    for (const std::uint32_t k : l.kept) size += members_[k].value.size();
    const std::size_t at = out_.size();
    // Copies run in blocks of 16 bytes: the room past the end takes their overshoot.
    out_.resize_and_overwrite(at + size + kBlock, [&](char* o, std::size_t) {
      o += at;
      const char* text = l.text.data();
      for (std::size_t i = 0; i < l.kept.size(); ++i) {
        o = blocks(o, text, l.cuts[i]);
        text += l.cuts[i];
        const Member& m = members_[l.kept[i]];
        if (m.padded) {
          o = blocks(o, m.value.data(), m.value.size());
        } else {
          std::memcpy(o, m.value.data(), m.value.size());
          o += m.value.size();
        }
      }
      blocks(o, text, static_cast<std::size_t>(l.text.data() + l.size - text));
      return at + size;
    });
    return p;
  }

 private:
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kLayouts = 8;

  struct Member {
    std::string_view name;   // without quotes
    std::string_view value;  // as printed
    bool padded = false;     // a block may be read past the value's end
  };

  // The members of the object read last, in storage kept from object to object.
  class Members {
   public:
    void clear() noexcept { count_ = 0; }
    void add(std::string_view name, std::string_view value, bool padded) {
      if (count_ == all_.size()) all_.resize(all_.size() * 2 + 8);
      // Member by member: a whole new one built on the stack and copied costs g++ 12 a
      // stall per member, its 16-byte loads reading what 8-byte stores just wrote.
      Member& m = all_[count_++];
      m.name = name;
      m.value = value;
      m.padded = padded;
    }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    Member& operator[](std::size_t i) noexcept { return all_[i]; }
    const Member& operator[](std::size_t i) const noexcept { return all_[i]; }
    const Member* begin() const noexcept { return all_.data(); }
    const Member* end() const noexcept { return all_.data() + count_; }

   private:
    std::vector<Member> all_;
    std::size_t count_ = 0;
  };

  // A member name of a layout, with room for one block's read past it.
  struct Name {
    std::string padded;
    std::size_t size = 0;

    explicit Name(std::string_view name) : padded(name), size(name.size()) {
      padded.append(kBlock, '\0');
    }
    // True when `name`, in text that ends at `end`, is this one.
    bool is(std::string_view name, const char* end) const noexcept {
      if (name.size() != size) return false;
      if (size < kBlock && end - name.data() >= static_cast<std::ptrdiff_t>(kBlock))
        return detail::same_prefix16(name.data(), padded.data(), size);
      return std::memcmp(name.data(), padded.data(), size) == 0;
    }
  };

  // One list of member names and how an object with it prints: the kept members in print
  // order, and the text before each of their values and after the last one.
  struct Layout {
    std::vector<Name> names;  // in input order
    std::vector<std::uint32_t> kept;
    std::string text;  // `size` bytes, then room for one block's read
    std::size_t size = 0;
    std::vector<std::size_t> cuts;  // the length of the text before each kept value
  };

  static char* blocks(char* to, const char* from, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; i += kBlock) std::memcpy(to + i, from + i, kBlock);
    return to + n;
  }

  // Notes the members of the flat object at `p` and chooses its layout; its end, or null.
  const char* scan(const char* p) {
    members_.clear();
    rewritten_.clear();
    scratch_.clear();
    const char* const past = detail::scan_flat_object<detail::Checks::accepted>(
        p, end_, [&](const detail::FlatMember& f) {
          const std::string_view value(f.value, static_cast<std::size_t>(f.value_end - f.value));
          if (f.escapes == detail::Escapes::rewritten) {
            rewrite(value);
            members_.add(f.name, {}, false);
          } else if (value == "-0") {
            members_.add(f.name, "0", false);  // the integer 0
          } else {
            members_.add(f.name, value, static_cast<std::size_t>(end_ - f.value_end) >= kBlock);
          }
        });
    if (past == nullptr) return nullptr;
    for (const auto& [member, at, size] : rewritten_)
      members_[member].value = std::string_view(scratch_).substr(at, size);
    if (!members_.empty() && (layouts_.empty() || !same(layouts_[last_]))) choose_layout();
    return past;
  }

  // The string `quoted`, decoded and escaped again as the generic value writes it; its
  // place in `scratch_` is noted, its text set once the object is read.
  void rewrite(std::string_view quoted) {
    Cursor c(quoted);
    decoded_.clear();
    append_unescaped(c.string(), decoded_);
    const std::size_t at = scratch_.size();
    write_string(scratch_, decoded_);
    rewritten_.push_back({members_.size(), at, scratch_.size() - at});
  }

  bool same(const Layout& l) const noexcept {
    if (l.names.size() != members_.size()) return false;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!l.names[i].is(members_[i].name, end_)) return false;
    }
    return true;
  }

  void choose_layout() {
    for (std::size_t i = 0; i < layouts_.size(); ++i) {
      if (same(layouts_[i])) {
        last_ = i;
        return;
      }
    }
    if (layouts_.size() < kLayouts) {
      last_ = layouts_.size();
      layouts_.emplace_back();
    } else {
      last_ = (last_ + 1) % kLayouts;
    }
    Layout& l = layouts_[last_];
    l.names.clear();
    for (const Member& m : members_) l.names.emplace_back(m.name);
    name_order(
        members_.size(), [&](std::uint32_t i) { return members_[i].name; }, l.kept);
    l.text.clear();
    l.cuts.clear();
    for (std::size_t i = 0; i < l.kept.size(); ++i) {
      const std::size_t from = l.text.size();
      l.text += i == 0 ? (compact_ ? "{\"" : "{\n    \"") : (compact_ ? ",\"" : ",\n    \"");
      l.text += members_[l.kept[i]].name;
      l.text += compact_ ? "\":" : "\": ";
      l.cuts.push_back(l.text.size() - from);
    }
    l.text += compact_ ? "}" : "\n  }";
    l.size = l.text.size();
    l.text.append(kBlock, '\0');
  }

  struct Rewritten {
    std::size_t member, at, size;
  };

  const char* end_ = nullptr;  // of the text being read
  std::string& out_;
  bool compact_;
  Members members_;
  std::vector<Rewritten> rewritten_;
  std::string scratch_, decoded_;
  std::vector<Layout> layouts_;
  std::size_t last_ = 0;  // the layout of the object read last
};

// Appends the element at the cursor, at the first level, the general way, and moves past it.
void general_element(Pretty& pretty, Cursor& c, std::string& out) {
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

// Appends the element at the cursor of `text`, at the first level, and moves past it.
void element(Pretty& pretty, Flat& flat, Cursor& c, std::string_view text, std::string& out) {
  c.skip_ws();
  if (const char* past = flat.object(c.position(), text.data() + text.size())) {
    c = Cursor(text, static_cast<std::size_t>(past - text.data()));
    return;
  }
  general_element(pretty, c, out);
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
  Flat flat(out);
  bool first = true;
  for (;;) {
    out += first ? "[\n  " : ",\n  ";
    first = false;
    element(pretty, flat, c, array, out);
    c.skip_ws();
    if (!each() || c.peek() != ',') break;
    c.advance();
  }
  out += "\n]\n";
}

struct PrettyList::Writers {
  explicit Writers(std::string& out) : pretty(out), flat(out) {}
  Pretty pretty;
  Flat flat;
};

PrettyList::PrettyList(std::string& out) : out_(out), writers_(std::make_unique<Writers>(out)) {}

PrettyList::~PrettyList() = default;

void PrettyList::element(std::string_view text) {
  out_ += first_ ? "[\n  " : ",\n  ";
  first_ = false;
  Cursor c(text);
  json::element(writers_->pretty, writers_->flat, c, text, out_);
}

void PrettyList::finish() {
  out_ += first_ ? "[]\n" : "\n]\n";
}

void compact(std::string_view json, std::string& out) {
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    // Past the string, escaped quotes and all.
    std::size_t end = i + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    end = std::min(end + 1, json.size());
    out.append(json, i, end - i);
    i = end;
  }
}

struct CompactElements::Writers {
  explicit Writers(std::string& out) : pretty(indented), flat(out, true) {}
  std::string indented;  // an element of another shape, as dump(2) writes it
  Pretty pretty;
  Flat flat;
};

CompactElements::CompactElements(std::string& out)
    : out_(out), writers_(std::make_unique<Writers>(out)) {}

CompactElements::~CompactElements() = default;

void CompactElements::element(std::string_view text) {
  Cursor c(text);
  c.skip_ws();
  if (writers_->flat.object(c.position(), text.data() + text.size()) != nullptr) return;
  writers_->indented.clear();
  general_element(writers_->pretty, c, writers_->indented);
  compact(writers_->indented, out_);
}

}  // namespace velk::json
