/*
 * Asks the system once per descriptor whether it is a terminal, then lets that stored answer
 * choose between raw and escaped bytes. Writes pass through write_shown, except a text rendering,
 * which goes straight to the descriptor.
 */
#include "console.hpp"

#include <unistd.h>

#include "velk/text/terminal.hpp"
#include "velk/text/write_all.hpp"

namespace velk::roomdeck {
namespace {

Console::Stream stream(int fd) {
  // isatty gives 0 on an error too, so a closed or invalid descriptor counts as no terminal.
  return {fd, ::isatty(fd) == 1};
}

}  // namespace

Console Console::standard() {
  return Console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

Console::Console(int in, int out, int err)
    : in_(stream(in)), out_(stream(out)), err_(stream(err)) {}

std::string Console::quoted(std::string_view text) const {
  // The test is on standard error even if standard output is a terminal, so the result suits
  // write_err only.
  if (!err_.terminal) return std::string{text};
  return text::visible(text);
}

int Console::write_out(std::string_view text, bool json) const {
  return write_shown(out_, text, json);
}

int Console::write_err(std::string_view text) const {
  return write_shown(err_, text, false);
}

int Console::write_rendered(std::string_view text, bool json) const {
  if (json) return write_shown(out_, text, true);
  return text::write_all(out_.fd, text);
}

int Console::write_shown(const Stream& to, std::string_view text, bool json) const {
  if (!to.terminal) return text::write_all(to.fd, text);
  std::string shown;
  if (json) {
    // A starting size only: escapes lengthen the text and the string grows past it.
    shown.reserve(text.size());
    text::write_json_visible(shown, text);
  } else {
    shown = text::visible(text, {.keep_line_feeds = true});
  }
  return text::write_all(to.fd, shown);
}

std::string Console::one_line(std::string_view text, bool ascii_only) {
  return text::visible(text,
                       {.named_escapes = false, .replace_invalid = true, .ascii_only = ascii_only});
}

}  // namespace velk::roomdeck
