#include "render.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/openrpc/json_reader.hpp"

namespace velk::roomdeck::render {
namespace {

// ---- scanning text already known to be valid JSON -----------------------------

bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

// `p` is at the opening quote; returns one past the closing quote.
const char* string_end(const char* p, bool& escaped) {
  ++p;
  for (;;) {
    const char c = *p;
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      p += 2;
    } else {
      ++p;
    }
  }
}

const char* value_end(const char* p, const char* end) {
  bool escaped = false;
  switch (*p) {
    case '"':
      return string_end(p, escaped);
    case '{':
    case '[': {
      int depth = 0;
      do {
        const char c = *p;
        if (c == '"') {
          p = string_end(p, escaped);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++p;
      } while (depth > 0);
      return p;
    }
    default:
      while (p < end && !is_ws(*p) && *p != ',' && *p != ']' && *p != '}') ++p;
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

// Writes `text` as a JSON string the way nlohmann's dump does: the short escapes,
// other control characters as lowercase \u00xx, everything else as it is.
void append_escaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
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
  const char* key_begin;  // the key token, quotes included
  const char* key_end;
  bool key_escaped;
  std::string decoded;  // the key's text when it has escapes
  const char* value;
  std::size_t index;  // position in the object, so the last duplicate can win

  std::string_view key() const {
    return key_escaped ? std::string_view(decoded)
                       : std::string_view(key_begin + 1, key_end - key_begin - 2);
  }
};

class Pretty {
 public:
  Pretty(const char* end, std::string& out) : end_(end), out_(out) {}

  // Appends the value at `p`; returns false for a number whose printed form only the
  // generic value can tell (fractions, exponents, integers beyond 64 bits).
  bool value(const char* p, int level) {
    switch (*p) {
      case '{':
        return object(p, level);
      case '[':
        return array(p, level);
      case '"': {
        bool escaped = false;
        const char* e = string_end(p, escaped);
        if (!escaped) {
          out_.append(p, e);
        } else {
          scratch_.clear();
          append_decoded(p, e, true, scratch_);
          append_escaped(scratch_, out_);
        }
        return true;
      }
      case 't':
      case 'f':
      case 'n':
        out_.append(p, value_end(p, end_));
        return true;
      default:
        return number(p, value_end(p, end_));
    }
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  bool number(const char* b, const char* e) {
    if (needs_generic(b, e)) return false;
    const bool negative = *b == '-';
    if (negative && e - b == 2 && b[1] == '0') {
      out_ += '0';  // "-0" is the integer 0
    } else {
      out_.append(b, e);
    }
    return true;
  }

  bool array(const char* p, int level) {
    p = skip_ws(p + 1, end_);
    if (*p == ']') {
      out_ += "[]";
      return true;
    }
    out_ += "[\n";
    for (;;) {
      indent(level + 1);
      if (!value(p, level + 1)) return false;
      p = skip_ws(value_end(p, end_), end_);
      if (*p == ']') break;
      out_ += ",\n";
      p = skip_ws(p + 1, end_);
    }
    out_ += '\n';
    indent(level);
    out_ += ']';
    return true;
  }

  bool object(const char* p, int level) {
    p = skip_ws(p + 1, end_);
    if (*p == '}') {
      out_ += "{}";
      return true;
    }
    // One member list per nesting level, reused from element to element.
    if (members_.size() <= static_cast<std::size_t>(level)) members_.resize(level + 1);
    auto& members = members_[level];
    members.clear();
    for (;;) {
      Member m{p, nullptr, false, {}, nullptr, members.size()};
      m.key_end = string_end(p, m.key_escaped);
      if (m.key_escaped) append_decoded(m.key_begin, m.key_end, true, m.decoded);
      p = skip_ws(skip_ws(m.key_end, end_) + 1, end_);  // past ':'
      m.value = p;
      members.push_back(std::move(m));
      p = skip_ws(value_end(p, end_), end_);
      if (*p == '}') break;
      p = skip_ws(p + 1, end_);
    }
    // Name order, the last of duplicates kept: what a generic value holds.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      const int c = a.key().compare(b.key());
      return c != 0 ? c < 0 : a.index < b.index;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key() == members[i].key()) continue;
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.resize(kept);
    const std::size_t count = members.size();
    out_ += "{\n";
    for (std::size_t i = 0; i < count; ++i) {
      // Deeper levels may grow `members_`; the buffer of this level's list stays put.
      const Member& m = members_[level][i];
      indent(level + 1);
      if (m.key_escaped) {
        append_escaped(m.decoded, out_);
      } else {
        out_.append(m.key_begin, m.key_end);
      }
      out_ += ": ";
      if (!value(m.value, level + 1)) return false;
      out_ += i + 1 < count ? ",\n" : "\n";
    }
    indent(level);
    out_ += '}';
    return true;
  }

  const char* end_;
  std::string& out_;
  std::string scratch_;
  std::vector<std::vector<Member>> members_;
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

// The value at `p` at nesting `level`; the fast path first, the generic value when a
// number needs it.
void pretty_value(const char* p, const char* end, int level, std::string& out, Pretty& pretty) {
  const std::size_t mark = out.size();
  if (pretty.value(p, level)) return;
  out.resize(mark);
  generic(p, value_end(p, end), level, out);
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

// Reads the wanted members of the element at `p`; later duplicates win.
template <std::size_t N>
void read_slots(const char* p, const char* end, Slot (&slots)[N]) {
  for (auto& s : slots) s.begin = nullptr, s.is_true = false;
  if (*p != '{') return;
  p = skip_ws(p + 1, end);
  if (*p == '}') return;
  for (;;) {
    bool key_escaped = false;
    const char* key_end = string_end(p, key_escaped);
    std::string decoded;
    std::string_view key(p + 1, key_end - p - 2);
    if (key_escaped) {
      append_decoded(p, key_end, true, decoded);
      key = decoded;
    }
    p = skip_ws(skip_ws(key_end, end) + 1, end);
    const char* v_end = value_end(p, end);
    for (auto& s : slots) {
      if (s.name != key) continue;
      if (s.marker) {
        s.is_true = *p == 't';
      } else if (*p == '"') {
        s.begin = p;
        s.end = v_end;
        s.escaped = std::memchr(p, '\\', v_end - p) != nullptr;
      } else {
        s.begin = nullptr;
      }
    }
    p = skip_ws(v_end, end);
    if (*p == '}') return;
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

// Calls `element(p)` for each element of the array `array`, then `each`; stops when
// `each` says so. Returns the number of elements seen.
template <class F>
std::size_t for_each_element(std::string_view array, const EachElement& each, F&& element) {
  const char* end = array.data() + array.size();
  const char* p = skip_ws(array.data(), end);
  p = skip_ws(p + 1, end);
  std::size_t n = 0;
  if (*p == ']') return n;
  for (;;) {
    const char* next = skip_ws(value_end(p, end), end);
    ++n;
    element(p, *next == ']');
    if (!each()) return n;
    if (*next == ']') return n;
    p = skip_ws(next + 1, end);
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
      n = for_each_element(array, each, [&](const char* p, bool) {
        read_slots(p, end, slots);
        text_of(slots[0], "", out);
        out += slots[1].is_true ? " (admin) " : "  ";
        if (slots[2].is_true) out += "(deactivated)";
        out += '\n';
      });
      out += std::to_string(n) + " users total\n";
      break;
    }
    case List::Rooms: {
      Slot slots[] = {{"room_id"}, {"name"}};
      n = for_each_element(array, each, [&](const char* p, bool) {
        read_slots(p, end, slots);
        text_of(slots[0], "", out);
        out += ' ';
        text_of(slots[1], "(unnamed)", out);
        out += '\n';
      });
      out += std::to_string(n) + " rooms total\n";
      break;
    }
    case List::Messages: {
      Slot slots[] = {{"event_id"}, {"sender"}, {"body"}};
      for_each_element(array, each, [&](const char* p, bool) {
        read_slots(p, end, slots);
        out += '[';
        text_of(slots[0], "", out);
        out += "] ";
        text_of(slots[1], "", out);
        out += ": ";
        text_of(slots[2], "", out);
        out += '\n';
      });
      break;
    }
  }
}

void list_json(std::string_view array, std::string& out, const EachElement& each) {
  const char* end = array.data() + array.size();
  Pretty pretty(end, out);
  bool any = false;
  for_each_element(array, each, [&](const char* p, bool last) {
    if (!any) out += "[\n";
    any = true;
    out += "  ";
    pretty_value(p, end, 1, out, pretty);
    out += last ? "\n]\n" : ",\n";
  });
  if (!any) out += "[]\n";
}

}  // namespace velk::roomdeck::render
