#include "velk/logger/line.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "velk/text/debug_string.hpp"
#include "velk/text/terminal.hpp"
#include "velk/text/utf8.hpp"

namespace velk::log {
namespace {

// Length of a whitespace character at the start of `s` (ASCII or Unicode White_Space in
// UTF-8), 0 when there is none.
std::size_t whitespace_len(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;
  if (c == 0xe2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
    return 3;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

void append_tags(std::string& out, std::span<const std::string_view> tags) {
  if (tags.empty()) {
    out += '-';
    return;
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    std::string_view t = tags[i];
    while (!t.empty()) {
      if (auto n = whitespace_len(t)) {
        t.remove_prefix(n);
      } else {
        if (t[0] != ',') out += t[0];
        t.remove_prefix(1);
      }
    }
  }
}

// True when one of the 8 bytes of `v` is a C0 control, DEL, or a byte that may start a
// character the terminal rule escapes (C2: C1 controls; D8: U+061C; E2: the bidirectional
// controls and the separators).
bool has_special(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  return (below_space | zero_byte(v ^ (kOnes * 0x7f)) | zero_byte(v ^ (kOnes * 0xc2)) |
          zero_byte(v ^ (kOnes * 0xd8)) | zero_byte(v ^ (kOnes * 0xe2))) != 0;
}

bool special(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7f || c == 0xc2 || c == 0xd8 || c == 0xe2;
}

// Index of the first special byte at or after `i`, or m.size().
std::size_t next_special(std::string_view m, std::size_t i) {
  // Eight bytes at a time: messages mostly have none of these.
  while (i + 8 <= m.size()) {
    std::uint64_t v;
    std::memcpy(&v, m.data() + i, 8);
    if (has_special(v)) break;
    i += 8;
  }
  while (i < m.size() && !special(m[i])) ++i;
  return i;
}

// One line per record, a tab only between fields: tabs become blanks and line breaks
// [BR]. A log is read with `less` and `cat`, so nothing in it may drive a terminal: the
// other controls and the characters that reorder or break a line are written as \u{hex}.
void append_message(std::string& out, std::string_view m) {
  std::size_t i = 0;
  while (i < m.size()) {
    std::size_t j = next_special(m, i);
    out.append(m.data() + i, j - i);
    if (j == m.size()) break;
    const auto c = static_cast<unsigned char>(m[j]);
    std::size_t length = 1;
    if (c == '\t') {
      out += ' ';
    } else if (c == '\n' || c == '\r') {
      out += "[BR]";
      if (c == '\r' && j + 1 < m.size() && m[j + 1] == '\n') ++length;
    } else if (c < 0x80) {
      text::write_code_point_escape(out, c);
    } else {
      char32_t cp = 0;
      length = std::max<std::size_t>(1, text::decode_utf8(m.substr(j), cp));
      if (length > 1 && text::escaped_for_terminal(cp)) {
        text::write_code_point_escape(out, static_cast<unsigned>(cp));
      } else {
        out.append(m.data() + j, length);
      }
    }
    i = j + length;
  }
}

}  // namespace

void append_line(std::string& out, std::uint32_t time, std::uint32_t reserved, Level level,
                 std::span<const std::string_view> tags, std::string_view message) {
  // The numeric fields go into one small buffer and then out in one piece.
  char head[48];
  char* p = std::to_chars(head, head + 11, time).ptr;
  *p++ = '\t';
  p = std::to_chars(p, p + 11, reserved).ptr;
  *p++ = '\t';
  p = std::to_chars(p, p + 4, static_cast<unsigned>(level)).ptr;
  *p++ = '\t';
  out.reserve(out.size() + static_cast<std::size_t>(p - head) + message.size() + 8);
  out.append(head, p);
  append_tags(out, tags);
  out += '\t';
  append_message(out, message);
  out += '\n';
}

std::string format_line(std::uint32_t time, std::uint32_t reserved, Level level,
                        std::span<const std::string_view> tags, std::string_view message) {
  std::string out;
  append_line(out, time, reserved, level, tags, message);
  return out;
}

MonthDay utc_month_day(std::uint64_t secs) {
  // Days to civil date over 400-year eras of 146097 days, years starting on 1 March so
  // that the leap day is the last day of a year.
  std::uint64_t z = secs / 86400 + 719468;
  std::uint64_t era = z / 146097;
  std::uint64_t doe = z - era * 146097;
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {month, day};
}

void append_target_path(std::string& out, std::string_view log_dir, const SrcParts& parts,
                        std::uint64_t secs) {
  out.append(log_dir);
  if (!out.empty() && out.back() != '/') out += '/';
  for (auto part : parts) {
    out.append(part);
    out += '/';
  }
  auto md = utc_month_day(secs);
  const char name[] = {char('0' + md.month / 10),
                       char('0' + md.month % 10),
                       '-',
                       char('0' + md.day / 10),
                       char('0' + md.day % 10),
                       '.',
                       'l',
                       'o',
                       'g'};
  out.append(name, sizeof name);
}

std::filesystem::path target_path(const std::filesystem::path& log_dir, const SrcParts& parts,
                                  std::uint64_t secs) {
  std::string out;
  append_target_path(out, log_dir.native(), parts, secs);
  return out;
}

}  // namespace velk::log
