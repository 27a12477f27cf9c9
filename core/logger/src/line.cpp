#include "velk/logger/line.hpp"

#include <charconv>
#include <cstring>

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

// True when one of the 8 bytes of `v` is a tab, LF or CR.
bool has_special(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return (zero_byte(v ^ (kOnes * '\t')) | zero_byte(v ^ (kOnes * '\n')) |
          zero_byte(v ^ (kOnes * '\r'))) != 0;
}

bool special(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Index of the first tab, LF or CR at or after `i`, or m.size().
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

void append_message(std::string& out, std::string_view m) {
  std::size_t i = 0;
  while (i < m.size()) {
    std::size_t j = next_special(m, i);
    out.append(m.data() + i, j - i);
    if (j == m.size()) break;
    if (m[j] == '\t') {
      out += ' ';
    } else {
      out += "[BR]";
      if (m[j] == '\r' && j + 1 < m.size() && m[j + 1] == '\n') ++j;
    }
    i = j + 1;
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
