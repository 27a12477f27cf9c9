#include "velk/events/secrets.hpp"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "velk/text/debug_string.hpp"
#include "velk/text/utf8.hpp"

namespace velk::events {
namespace {

// A secret quoted in a JSON string (`\"`, `\u00e9`, a surrogate pair), in a debugging form
// (`\u{1b}`), or in such a text quoted again (an error quoting a request, its body quoted
// in a diagnostic) is the same secret: the decoder reads the text through as many layers
// of backslash escapes as the writers involved can stack.
constexpr int kMaxLayers = 3;

class Decoder {
 public:
  Decoder(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  // The next byte as `layers` layers of escapes decode it; -1 at the end of the text or
  // where an escape is not one.
  int next(int layers) {
    if (layers == 0) return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
    Pending& p = pending_[layers];
    if (p.at < p.size) return p.bytes[p.at++];
    const int c = next(layers - 1);
    if (c != '\\') return c;
    const int e = next(layers - 1);
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case '\'':
        return e;
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case '0':
        return '\0';
      case 'u':
        return code_point(layers);
      default:
        return -1;
    }
  }

  // True when no layer is inside the bytes of one decoded character.
  bool between_characters(int layers) const {
    for (int l = 1; l <= layers; ++l) {
      if (pending_[l].at < pending_[l].size) return false;
    }
    return true;
  }

  std::size_t pos() const { return pos_; }

 private:
  struct Pending {
    unsigned char bytes[4];
    int size = 0;
    int at = 0;
  };

  // Four hex digits, the first of them already read as `first`.
  long four_hex(int layers, int first) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = text::hex_digit(i == 0 ? first : next(layers));
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // After "\u": "XXXX" (a UTF-16 unit, a pair for characters above U+FFFF) or "{X...}".
  // The character goes out as UTF-8, one byte per call.
  int code_point(int layers) {
    const int below = layers - 1;
    long cp = 0;
    const int first = next(below);
    if (first == '{') {
      int digits = 0;
      for (int c; (c = next(below)) != '}';) {
        const int d = text::hex_digit(c);
        if (d < 0 || ++digits > 6) return -1;
        cp = cp * 16 + d;
      }
      if (digits == 0) return -1;
    } else {
      cp = four_hex(below, first);
      if (cp < 0) return -1;
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (next(below) != '\\' || next(below) != 'u') return -1;
        const long low = four_hex(below, next(below));
        if (low < 0xdc00 || low > 0xdfff) return -1;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      } else if (cp >= 0xdc00 && cp <= 0xdfff) {
        return -1;
      }
    }
    if (cp > 0x10ffff) return -1;
    Pending& p = pending_[layers];
    p.at = 0;
    p.size = text::encode_utf8(static_cast<char32_t>(cp), p.bytes);
    return p.bytes[p.at++];
  }

  std::string_view text_;
  std::size_t pos_;
  // One layer more than a text stacks: a member name is read through its own quotes too.
  std::array<Pending, kMaxLayers + 2> pending_{};
};

// End of `secret` when the text at `at` spells it through `layers` layers of escapes.
std::size_t match(std::string_view text, std::size_t at, const std::string& secret, int layers) {
  Decoder d(text, at);
  for (unsigned char b : secret) {
    if (d.next(layers) != b) return std::string_view::npos;
  }
  return d.between_characters(layers) ? d.pos() : std::string_view::npos;
}

// True when `text`, which a cut ended, spells from `at` to its end a start of `secret` of
// at least kMinMaskedSecret bytes through `layers` layers; the cut may split an escape.
bool starts_secret(std::string_view text, std::size_t at, const std::string& secret, int layers) {
  Decoder d(text, at);
  std::size_t matched = 0;
  for (unsigned char b : secret) {
    const int c = d.next(layers);
    if (c < 0) return d.pos() >= text.size() && matched >= kMinMaskedSecret;
    if (c != b) return false;
    ++matched;
  }
  return false;  // the whole secret: `match` finds it
}

// A quotation mark as `layers` layers of quoting write it: 2^layers - 1 backslashes first.
int quote_layers(std::string_view text, std::size_t quote) {
  std::size_t backslashes = 0;
  while (backslashes < quote && text[quote - backslashes - 1] == '\\') ++backslashes;
  for (int layers = 0; layers <= kMaxLayers; ++layers) {
    if (backslashes == (std::size_t{1} << layers) - 1) return layers;
  }
  return -1;
}

struct Span {
  std::size_t begin, end;
};

// The string value of the member whose quoted name ends at `after` (its closing quote not
// yet read), in JSON (`"name":"v"`) or a debugging form (`"name": String("v")`), quoted
// through `layers` layers. A value the text ends inside is hidden to the end.
std::optional<Span> member_value(std::string_view text, std::size_t after, int layers) {
  Decoder d(text, after);
  if (d.next(layers) != '"') return std::nullopt;
  int c = d.next(layers);
  while (c == ' ') c = d.next(layers);
  if (c != ':') return std::nullopt;
  c = d.next(layers);
  while (c == ' ') c = d.next(layers);
  if (c == text::kDebugStringValue.front()) {
    for (const char want : text::kDebugStringValue.substr(1)) {
      if (d.next(layers) != want) return std::nullopt;
    }
    c = d.next(layers);
  }
  if (c != '"') return std::nullopt;
  const std::size_t begin = d.pos();
  for (;;) {
    const std::size_t before = d.pos();
    c = d.next(layers);
    if (c < 0) {
      if (d.pos() >= text.size()) return Span{begin, text.size()};
      return std::nullopt;
    }
    if (c == '"' && d.between_characters(layers)) return Span{begin, before};
    if (c == '\\' && d.next(layers) < 0) return Span{begin, text.size()};
  }
}

constexpr std::string_view kCutMark = "\u2026";

std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + from, c, text.size() - from);
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// The places one of `needles` (the values, or the member names) can begin, found with
// memmem and memchr rather than by a look at every byte. One written raw starts with its
// first kMinMaskedSecret bytes (also as a tail at a cut); one with an escape in it has raw
// bytes of its start and then the first backslash, so it begins at most the longest
// needle's length before one.
class Starts {
 public:
  Starts(std::string_view text, const std::vector<std::string>& needles)
      : text_(text), needles_(needles), raw_(needles.size(), kNotYet) {
    for (const auto& n : needles) longest_ = std::max(longest_, n.size());
  }

  // The first place at or after `from` where a needle may begin; npos when none can.
  std::size_t next(std::size_t from) {
    std::size_t best = std::string_view::npos;
    for (std::size_t k = 0; k < needles_.size(); ++k) {
      if (raw_[k] == kNotYet || (raw_[k] != std::string_view::npos && raw_[k] < from)) {
        raw_[k] =
            find_bytes(text_, std::string_view(needles_[k]).substr(0, kMinMaskedSecret), from);
      }
      best = std::min(best, raw_[k]);
    }
    if (backslash_ == kNotYet || (backslash_ != std::string_view::npos && backslash_ < from)) {
      backslash_ = find_byte(text_, '\\', from);
    }
    if (backslash_ != std::string_view::npos) {
      best = std::min(best, std::max(from, backslash_ - std::min(backslash_, longest_ - 1)));
    }
    return best;
  }

 private:
  static constexpr std::size_t kNotYet = std::string_view::npos - 1;

  std::string_view text_;
  const std::vector<std::string>& needles_;
  std::vector<std::size_t> raw_;  // the next raw start of each needle's first bytes
  std::size_t backslash_ = kNotYet;
  std::size_t longest_ = 1;
};

// The string values of a JSON text, in order: the content of each string that is not a
// member name, from after its opening quote to its closing one.
class JsonStrings {
 public:
  explicit JsonStrings(std::string_view json) : json_(json) {}

  // The string value whose content holds `at` (its closing quote counts); asked for places
  // that never go back.
  std::optional<Span> containing(std::size_t at) {
    while (current_.end < at || !started_) {
      if (!advance()) return std::nullopt;
    }
    if (at < current_.begin || name_) return std::nullopt;
    return current_;
  }

 private:
  bool advance() {
    started_ = true;
    const std::size_t open = find_byte(json_, '"', scanned_);
    if (open == std::string_view::npos) {
      current_ = {json_.size() + 1, json_.size() + 1};
      return false;
    }
    std::size_t close = open + 1;
    while (close < json_.size() && json_[close] != '"') close += json_[close] == '\\' ? 2 : 1;
    close = std::min(close, json_.size());
    current_ = {open + 1, close};
    scanned_ = close + 1;
    std::size_t after = scanned_;
    while (after < json_.size() && (json_[after] == ' ' || json_[after] == '\n' ||
                                    json_[after] == '\r' || json_[after] == '\t')) {
      ++after;
    }
    name_ = after < json_.size() && json_[after] == ':';
    return true;
  }

  std::string_view json_;
  std::size_t scanned_ = 0;
  Span current_{0, 0};
  bool name_ = false;
  bool started_ = false;
};

// True when `at` is not inside one of the escapes of the JSON string content that begins
// at `begin`: replacing from there keeps the string one.
bool between_escapes(std::string_view json, std::size_t begin, std::size_t at) {
  for (std::size_t back = 1; back <= 5 && back <= at - begin; ++back) {
    const std::size_t e = at - back;
    if (json[e] != '\\') continue;
    std::size_t before = 0;  // backslashes right before it: an odd count makes it the
    while (e - before > begin && json[e - before - 1] == '\\') ++before;  // escaped one
    if (before % 2 != 0) continue;
    const std::size_t length = e + 1 < json.size() && json[e + 1] == 'u' ? 6 : 2;
    return back >= length;
  }
  return true;
}

}  // namespace

void Secrets::add_value(std::string_view value) {
  if (value.size() < kMinMaskedSecret) return;
  if (std::ranges::find(values_, value) != values_.end()) return;
  // Longest first, so that a secret containing another is masked whole; inserted in
  // place (std::stable_sort's buffer API is deprecated under clang's C++23).
  auto at = std::ranges::find_if(values_, [&](const auto& v) { return v.size() < value.size(); });
  values_.emplace(at, value);
  first_[static_cast<unsigned char>(value[0])] = true;
}

void Secrets::add_member(std::string_view name) {
  if (name.empty() || std::ranges::find(members_, name) != members_.end()) return;
  members_.emplace_back(name);
}

std::string Secrets::mask(std::string_view text, TextForm form) const {
  std::string out;
  if (!mask_into(text, form, out)) return std::string(text);
  return out;
}

void Secrets::mask_in_place(std::string& text, TextForm form) const {
  std::string out;
  if (mask_into(text, form, out)) text = std::move(out);
}

bool Secrets::mask_into(std::string_view text, TextForm form, std::string& out) const {
  // A member name is the text of a string: inside quotes of `layers` layers, it is read
  // through one layer more, so that `"pass\u0077ord"` names the member too.
  std::vector<Span> members;
  Starts names(text, members_);
  for (std::size_t at = names.next(0); at != std::string_view::npos; at = names.next(at + 1)) {
    if (at == 0 || text[at - 1] != '"') continue;
    const int layers = quote_layers(text, at - 1);
    if (layers < 0) continue;
    for (const auto& name : members_) {
      const std::size_t name_end = match(text, at, name, layers + 1);
      if (name_end == std::string_view::npos) continue;
      // A text cut right where the value would begin shows nothing of it.
      const auto span = member_value(text, name_end, layers);
      if (span && span->begin < text.size()) members.push_back(*span);
      break;
    }
  }
  if (members.empty() && values_.empty()) return false;
  std::ranges::sort(members, {}, &Span::begin);
  auto next_member = members.begin();
  Starts starts(text, values_);
  const bool json = form == TextForm::json;
  std::optional<JsonStrings> strings;
  if (json) strings.emplace(text);

  bool replaced = false;
  std::size_t copied = 0;  // text[copied, ...) is still to be appended
  const auto replace = [&](std::size_t begin, std::size_t end) {
    if (!replaced) out.reserve(text.size());
    replaced = true;
    out.append(text, copied, begin - copied);
    out += "***";
    copied = end;
  };
  std::size_t cut = text.find(kCutMark);
  std::size_t i = 0;
  while (i < text.size()) {
    while (next_member != members.end() && next_member->begin < i) ++next_member;
    const std::size_t member_at =
        next_member != members.end() ? next_member->begin : std::string_view::npos;
    const std::size_t value_at = values_.empty() ? std::string_view::npos : starts.next(i);
    if (member_at == std::string_view::npos && value_at == std::string_view::npos) break;
    if (member_at <= value_at) {
      Span hidden = *next_member++;
      if (json) {
        // In JSON only a string value is hidden, and no further than its closing quote.
        const auto in = strings->containing(hidden.begin);
        if (!in) {
          i = hidden.begin;
          continue;
        }
        hidden.end = std::min(hidden.end, in->end);
      }
      replace(hidden.begin, hidden.end);
      i = std::max(hidden.begin + 1, hidden.end);
      continue;
    }
    i = value_at;
    const auto c = static_cast<unsigned char>(text[i]);
    Span within{0, text.size()};
    if (c != '\\' && !first_[c]) {
      ++i;
      continue;
    }
    if (json) {
      // A literal, a number or a member name that a value happens to spell stays: only the
      // content of a string value can hold a secret, and "***" keeps it a string.
      const auto in = strings->containing(i);
      if (!in || !between_escapes(text, in->begin, i)) {
        ++i;
        continue;
      }
      within = *in;
    }
    const auto ends_well = [&](std::size_t end) {
      return end != std::string_view::npos && end <= within.end &&
             (!json || between_escapes(text, within.begin, end));
    };
    if (cut != std::string_view::npos && cut < i) cut = text.find(kCutMark, i);
    const std::string_view before_cut = text.substr(0, cut);
    std::size_t end = std::string_view::npos;
    for (const auto& secret : values_) {
      for (int layers = 0; layers <= kMaxLayers && end == std::string_view::npos; ++layers) {
        end = match(text, i, secret, layers);
        if (!ends_well(end)) end = std::string_view::npos;
        if (end == std::string_view::npos && starts_secret(before_cut, i, secret, layers) &&
            ends_well(before_cut.size())) {
          end = before_cut.size();
        }
      }
      if (end != std::string_view::npos) break;
    }
    if (end == std::string_view::npos) {
      ++i;
    } else {
      replace(i, end);
      i = end;
    }
  }
  if (!replaced) return false;
  out.append(text, copied, text.size() - copied);
  return true;
}

}  // namespace velk::events
