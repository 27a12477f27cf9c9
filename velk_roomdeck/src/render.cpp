#include "render.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/json/reader.hpp"
#include "velk/json/record.hpp"

namespace velk::roomdeck::render {
namespace {

// ---- scanning text already known to be valid JSON -----------------------------

// Byte classes for the scanning loops.
enum : unsigned char { kWs = 1, kStringStop = 2, kScalarStop = 4, kStructural = 8 };

constexpr auto kClass = [] {
  std::array<unsigned char, 256> t{};
  for (const unsigned char c : {' ', '\n', '\r', '\t'}) t[c] |= kWs | kScalarStop;
  for (const unsigned char c : {'"', '\\'}) t[c] |= kStringStop;
  for (const unsigned char c : {',', ']', '}'}) t[c] |= kScalarStop;
  for (const unsigned char c : {'"', '{', '}', '[', ']'}) t[c] |= kStructural;
  return t;
}();

bool has(char c, unsigned char cls) {
  return (kClass[static_cast<unsigned char>(c)] & cls) != 0;
}

bool is_ws(char c) {
  return has(c, kWs);
}

const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

// `p` is at the opening quote; returns one past the closing quote.
const char* string_end(const char* p, bool& escaped) {
  ++p;
  for (;;) {
    while (!has(*p, kStringStop)) ++p;
    if (*p == '"') return p + 1;
    escaped = true;
    p += 2;
  }
}

// Every value scanned here sits inside an array or object, so a scalar always ends at a
// separator, a closing bracket or whitespace before the end of the text.
const char* value_end(const char* p) {
  bool escaped = false;
  switch (*p) {
    case '"':
      return string_end(p, escaped);
    case '{':
    case '[': {
      int depth = 0;
      for (;;) {
        while (!has(*p, kStructural)) ++p;
        const char c = *p;
        if (c == '"') {
          p = string_end(p, escaped);
          continue;
        }
        ++p;
        if (c == '{' || c == '[') {
          ++depth;
        } else if (--depth == 0) {
          return p;
        }
      }
    }
    default:
      while (!has(*p, kScalarStop)) ++p;
      return p;
  }
}

unsigned hex4(const char* p) {
  unsigned v = 0;
  std::from_chars(p, p + 4, v, 16);
  return v;
}

void append_utf8(unsigned cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the text of the string token [b, e) (quotes included), escapes resolved.
void append_decoded(const char* b, const char* e, bool escaped, std::string& out) {
  ++b;
  --e;
  if (!escaped) {
    out.append(b, e);
    return;
  }
  while (b < e) {
    const char* bs = static_cast<const char*>(std::memchr(b, '\\', e - b));
    if (bs == nullptr) {
      out.append(b, e);
      return;
    }
    out.append(b, bs);
    const char c = bs[1];
    b = bs + 2;
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp = hex4(b);
        b += 4;
        // The text is valid, so a high surrogate is always followed by its low half.
        if (cp >= 0xD800 && cp < 0xDC00) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(b + 2) - 0xDC00);
          b += 6;
        }
        append_utf8(cp, out);
        break;
      }
      default:
        out += c;
        break;  // " \ /
    }
  }
}

// Numbers whose printed form only the generic value can tell: fractions, exponents and
// integers beyond 64 bits.
bool needs_generic(const char* b, const char* e) {
  for (const char* q = b; q < e; ++q) {
    if (*q == '.' || *q == 'e' || *q == 'E') return true;
  }
  const bool negative = *b == '-';
  const std::string_view digits(b + negative, e - b - negative);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// ---- pretty printing ------------------------------------------------------------

struct Member {
  std::string_view key;   // the name's text
  const char* key_begin;  // the name's token, quotes included
  const char* key_end;
  bool key_escaped;
  bool value_escaped;  // a string value with escapes
  const char* value;
  const char* value_end;
  std::size_t index;  // position in the object, so that the last duplicate wins
};

class Pretty {
 public:
  Pretty(const char* end, std::string& out) : end_(end), out_(out) {}

  // Forgets the member names decoded for the previous element.
  void next_element() { decoded_keys_.clear(); }

  // Appends the value at `p` and returns its end; null for a number whose printed form
  // only the generic value can tell.
  const char* value(const char* p, int level) {
    if (*p == '{') return object(p, level);
    if (*p == '[') return array(p, level);
    bool escaped = false;
    const char* e = *p == '"' ? string_end(p, escaped) : value_end(p);
    return scalar(p, e, escaped);
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  // The scalar [b, e); `escaped` for a string with escapes.
  const char* scalar(const char* b, const char* e, bool escaped) {
    switch (*b) {
      case '"':
        if (!escaped) {
          out_.append(b, e);
        } else {
          scratch_.clear();
          append_decoded(b, e, true, scratch_);
          json::write_string(out_, scratch_);
        }
        return e;
      case 't':
      case 'f':
      case 'n':
        out_.append(b, e);
        return e;
      default:
        return number(b, e);
    }
  }

  const char* number(const char* b, const char* e) {
    if (needs_generic(b, e)) return nullptr;
    if (e - b == 2 && b[0] == '-' && b[1] == '0') {
      out_ += '0';  // "-0" is the integer 0
    } else {
      out_.append(b, e);
    }
    return e;
  }

  const char* array(const char* p, int level) {
    p = skip_ws(p + 1, end_);
    if (*p == ']') {
      out_ += "[]";
      return p + 1;
    }
    out_ += "[\n";
    for (;;) {
      indent(level + 1);
      p = value(p, level + 1);
      if (p == nullptr) return nullptr;
      p = skip_ws(p, end_);
      if (*p == ']') break;
      out_ += ",\n";
      p = skip_ws(p + 1, end_);
    }
    out_ += '\n';
    indent(level);
    out_ += ']';
    return p + 1;
  }

  const char* object(const char* p, int level) {
    p = skip_ws(p + 1, end_);
    if (*p == '}') {
      out_ += "{}";
      return p + 1;
    }
    // One member list per nesting level, reused from element to element.
    if (members_.size() <= static_cast<std::size_t>(level)) members_.resize(level + 1);
    auto& members = members_[level];
    members.clear();
    for (;;) {
      Member m{{}, p, nullptr, false, false, nullptr, nullptr, members.size()};
      m.key_end = string_end(p, m.key_escaped);
      if (m.key_escaped) {
        auto& text = decoded_keys_.emplace_back();
        append_decoded(m.key_begin, m.key_end, true, text);
        m.key = text;
      } else {
        m.key = std::string_view(m.key_begin + 1, m.key_end - m.key_begin - 2);
      }
      p = skip_ws(skip_ws(m.key_end, end_) + 1, end_);  // past ':'
      m.value = p;
      m.value_end = *p == '"' ? string_end(p, m.value_escaped) : value_end(p);
      members.push_back(m);
      p = skip_ws(m.value_end, end_);
      if (*p == '}') break;
      p = skip_ws(p + 1, end_);
    }
    const char* end = p + 1;
    // Name order, the last of duplicates kept: what a generic value holds.
    const auto before = [](const Member& a, const Member& b) {
      const int c = a.key.compare(b.key);
      return c != 0 ? c < 0 : a.index < b.index;
    };
    if (!std::is_sorted(members.begin(), members.end(), before)) {
      std::sort(members.begin(), members.end(), before);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      members[kept++] = members[i];
    }
    members.resize(kept);
    out_ += "{\n";
    for (std::size_t i = 0; i < kept; ++i) {
      // Deeper levels may grow `members_`; the buffer of this level's list stays put.
      const Member& m = members_[level][i];
      indent(level + 1);
      if (m.key_escaped) {
        json::write_string(out_, m.key);
      } else {
        out_.append(m.key_begin, m.key_end);
      }
      out_ += ": ";
      const bool nested = *m.value == '{' || *m.value == '[';
      if ((nested ? value(m.value, level + 1) : scalar(m.value, m.value_end, m.value_escaped)) ==
          nullptr) {
        return nullptr;
      }
      out_ += i + 1 < kept ? ",\n" : "\n";
    }
    indent(level);
    out_ += '}';
    return end;
  }

  const char* end_;
  std::string& out_;
  std::string scratch_;
  std::vector<std::vector<Member>> members_;
  std::deque<std::string> decoded_keys_;  // stable addresses for the views in `members_`
};

// Appends the value [b, e) at nesting `level` through the generic JSON value, which alone
// knows how every number prints.
void generic(const char* b, const char* e, int level, std::string& out) {
  nlohmann::json value;
  json::Reader reader(std::string_view(b, e - b));
  if (!reader.read_value(value)) {
    out.append(b, e);  // unreachable: the envelope's reading took every number; never crash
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

// ---- list elements in text mode -------------------------------------------------------

struct Slot {
  std::string_view name;
  bool marker = false;          // true: is the member the JSON value true; false: a text member
  const char* begin = nullptr;  // the string token, or null when absent or of another type
  const char* end = nullptr;
  bool escaped = false;
  bool is_true = false;
};

// Reads the wanted members of the element at `p`, later duplicates winning; returns the
// element's end.
template <std::size_t N>
const char* read_slots(const char* p, const char* end, Slot (&slots)[N]) {
  for (auto& s : slots) s.begin = nullptr, s.is_true = false;
  if (*p != '{') return value_end(p);
  p = skip_ws(p + 1, end);
  if (*p == '}') return p + 1;
  std::string decoded;
  for (;;) {
    bool key_escaped = false;
    const char* key_end = string_end(p, key_escaped);
    std::string_view key(p + 1, key_end - p - 2);
    if (key_escaped) {
      decoded.clear();
      append_decoded(p, key_end, true, decoded);
      key = decoded;
    }
    p = skip_ws(skip_ws(key_end, end) + 1, end);
    bool value_escaped = false;
    const char* v_end = *p == '"' ? string_end(p, value_escaped) : value_end(p);
    for (auto& s : slots) {
      // Most names differ in length or first byte; spare them the full comparison.
      if (s.name.size() != key.size() || s.name[0] != key[0] || s.name != key) continue;
      if (s.marker) {
        s.is_true = *p == 't';
      } else if (*p == '"') {
        s.begin = p;
        s.end = v_end;
        s.escaped = value_escaped;
      } else {
        s.begin = nullptr;
      }
    }
    p = skip_ws(v_end, end);
    if (*p == '}') return p + 1;
    p = skip_ws(p + 1, end);
  }
}

void text_of(const Slot& s, std::string_view fallback, std::string& out) {
  if (s.begin == nullptr) {
    out += fallback;
  } else {
    append_decoded(s.begin, s.end, s.escaped, out);
  }
}

// Calls `element(p)`, which returns the element's end, for each element of `array`, then
// `each`; stops when `each` says so. Returns the number of elements seen.
template <class F>
std::size_t for_each_element(std::string_view array, const EachElement& each, F&& element) {
  const char* end = array.data() + array.size();
  const char* p = skip_ws(skip_ws(array.data(), end) + 1, end);
  std::size_t n = 0;
  if (*p == ']') return n;
  for (;;) {
    p = skip_ws(element(p), end);
    ++n;
    if (!each() || *p == ']') return n;
    p = skip_ws(p + 1, end);
  }
}

}  // namespace

void health_text(const HealthOutput& h, std::string& out) {
  out += h.healthy ? "Server: OK\n" : "Server: UNHEALTHY\n";
  out += h.server_reachable ? "Matrix: reachable\n" : "Matrix: unreachable\n";
  auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (!value) return;
    out += label;
    out += *value;
    out += '\n';
  };
  line("Server name: ", h.server_name);
  line("Version: ", h.version);
  line("Profile: ", h.profile);
}

void stats_text(const ServerStatsOutput& s, std::string& out) {
  out += "Server: " + s.server_name + "\n";
  out += "Version: " + s.version + "\n";
  out += "Users: " + std::to_string(s.total_users) + "\n";
  out += "Rooms: " + std::to_string(s.total_rooms) + "\n";
  if (s.memory_usage) out += "Memory: " + *s.memory_usage + "\n";
}

void profiles_text(const ListProfilesOutput& names, std::string& out) {
  for (const auto& name : names) {
    out += name;
    out += '\n';
  }
  out += std::to_string(names.size()) + " profiles\n";
}

void list_text(List kind, std::string_view array, std::string& out, const EachElement& each) {
  const char* end = array.data() + array.size();
  std::size_t n = 0;
  switch (kind) {
    case List::Users: {
      Slot slots[] = {{"user_id"}, {"is_admin", true}, {"deactivated", true}};
      n = for_each_element(array, each, [&](const char* p) {
        const char* e = read_slots(p, end, slots);
        text_of(slots[0], "", out);
        out += slots[1].is_true ? " (admin) " : "  ";
        if (slots[2].is_true) out += "(deactivated)";
        out += '\n';
        return e;
      });
      out += std::to_string(n) + " users total\n";
      break;
    }
    case List::Rooms: {
      Slot slots[] = {{"room_id"}, {"name"}};
      n = for_each_element(array, each, [&](const char* p) {
        const char* e = read_slots(p, end, slots);
        text_of(slots[0], "", out);
        out += ' ';
        text_of(slots[1], "(unnamed)", out);
        out += '\n';
        return e;
      });
      out += std::to_string(n) + " rooms total\n";
      break;
    }
    case List::Messages: {
      Slot slots[] = {{"event_id"}, {"sender"}, {"body"}};
      for_each_element(array, each, [&](const char* p) {
        const char* e = read_slots(p, end, slots);
        out += '[';
        text_of(slots[0], "", out);
        out += "] ";
        text_of(slots[1], "", out);
        out += ": ";
        text_of(slots[2], "", out);
        out += '\n';
        return e;
      });
      break;
    }
  }
}

void list_json(std::string_view array, std::string& out, const EachElement& each) {
  const char* end = array.data() + array.size();
  Pretty pretty(end, out);
  bool first = true;
  const std::size_t n = for_each_element(array, each, [&](const char* p) {
    out += first ? "[\n  " : ",\n  ";
    first = false;
    pretty.next_element();
    const std::size_t mark = out.size();
    if (const char* e = pretty.value(p, 1)) return e;
    // A number only the generic value prints right: this element goes that way.
    out.resize(mark);
    const char* e = value_end(p);
    generic(p, e, 1, out);
    return e;
  });
  out += n == 0 ? "[]\n" : "\n]\n";
}

}  // namespace velk::roomdeck::render
