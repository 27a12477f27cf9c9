#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "velk/events/debug_string.hpp"
#include "velk/events/write_all.hpp"

namespace velk::roomdeck {
namespace {

// The length of the UTF-8 sequence at the start of `text` and its code point; 0 when it
// is not one (shortest forms only, no surrogates).
std::size_t decode(std::string_view text, unsigned& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code_point = code_point << 6 | (byte(i) & 0x3f);
  }
  if (code_point < min || code_point > 0x10ffff) return 0;
  if (code_point >= 0xd800 && code_point <= 0xdfff) return 0;
  return length;
}

constexpr std::string_view kEraseToEnd = "\x1b[K";

}  // namespace

std::string visible_text(std::string_view text, bool ascii_only) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    unsigned code_point = c;
    const std::size_t length = c < 0x80 ? 1 : decode(text, code_point);
    if (length == 0) {
      events::write_code_point_escape(out, 0xfffd);
      text.remove_prefix(1);
      continue;
    }
    const bool shown = !ascii_only && code_point >= 0xa0 &&
                       !(code_point >= 0x202a && code_point <= 0x202e) &&
                       !(code_point >= 0x2066 && code_point <= 0x2069);
    if (shown) {
      out.append(text.substr(0, length));
    } else {
      events::write_code_point_escape(out, code_point);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string progress_text(std::string_view name, const std::optional<std::string>& state,
                          std::chrono::milliseconds waited, std::size_t columns) {
  std::string text = "waiting for " + visible_text(name, true);
  if (state) text += ": " + visible_text(*state, true);
  text += " (" + std::to_string(waited.count() / 1000) + "s)";
  if (columns > 0 && text.size() > columns - 1) text.resize(columns - 1);
  return text;
}

ProgressLine::ProgressLine(int fd) : fd_(fd), enabled_(::isatty(fd) == 1) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view{term} == "dumb") enabled_ = false;
}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::show(std::string_view name, const std::optional<std::string>& state,
                        std::chrono::milliseconds waited) {
  if (!enabled_) return;
  winsize size{};
  const std::size_t columns = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  std::string text = progress_text(name, state, waited, columns);
  if (text == shown_) return;
  shown_ = std::move(text);
  // Written over the old text rather than after erasing it, so that the line never
  // flickers empty; the erase takes what a longer old text leaves over.
  (void)events::write_all(fd_, "\r" + shown_ + std::string{kEraseToEnd});
}

void ProgressLine::erase() {
  if (shown_.empty()) return;
  shown_.clear();
  (void)events::write_all(fd_, "\r" + std::string{kEraseToEnd});
}

}  // namespace velk::roomdeck
