#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "velk/events/debug_string.hpp"
#include "velk/events/write_all.hpp"
#include "velk/json/utf8.hpp"

namespace velk::roomdeck {
namespace {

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
    char32_t code_point = 0;
    const std::size_t length = json::decode_utf8(text, code_point);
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
