#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "velk/text/write_all.hpp"

namespace velk::roomdeck {
namespace {

constexpr std::string_view kEraseToEnd = "\x1b[K";

// The descriptor a progress line is drawn on, for the signal handler that erases it.
std::atomic<int> g_drawn_on{-1};

void erase_drawn_line() {
  const int fd = g_drawn_on.load();
  if (fd >= 0 && ::write(fd, "\r\x1b[K", 4) < 0) {
    // Nothing more can be done from a signal handler.
  }
}

}  // namespace

std::string progress_text(std::string_view name, const std::optional<std::string>& state,
                          std::chrono::milliseconds waited, std::size_t columns) {
  std::string text = "waiting for " + Console::one_line(name, true);
  if (state) text += ": " + Console::one_line(*state, true);
  text += " (" + std::to_string(waited.count() / 1000) + "s)";
  if (columns > 0 && text.size() > columns - 1) text.resize(columns - 1);
  return text;
}

ProgressLine::ProgressLine(const Console& console)
    : fd_(console.err().fd), enabled_(console.err().terminal) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view{term} == "dumb") enabled_ = false;
}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::show(std::string_view name, const std::optional<std::string>& state,
                        std::chrono::milliseconds waited) {
  if (!enabled_) return;
  show_text(progress_text(name, state, waited, 0));
}

void ProgressLine::show_text(std::string text) {
  if (!enabled_) return;
  winsize size{};
  const std::size_t columns = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  if (columns > 0 && text.size() > columns - 1) text.resize(columns - 1);
  if (text == shown_) return;
  shown_ = std::move(text);
  // A signal that ends the process (Ctrl-C) takes the line with it rather than leaving
  // it under the shell's prompt.
  if (!on_signal_) {
    g_drawn_on.store(fd_);
    on_signal_.emplace(erase_drawn_line);
  }
  // Written over the old text rather than after erasing it, so that the line never
  // flickers empty; the erase takes what a longer old text leaves over.
  (void)text::write_all(fd_, "\r" + shown_ + std::string{kEraseToEnd});
}

void ProgressLine::hide() {
  if (shown_.empty()) return;
  shown_.clear();
  (void)text::write_all(fd_, "\r" + std::string{kEraseToEnd});
}

void ProgressLine::erase() {
  hide();
  if (!on_signal_) return;
  on_signal_.reset();
  g_drawn_on.store(-1);
}

}  // namespace velk::roomdeck
