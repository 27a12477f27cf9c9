#pragma once
// Values a command takes from somewhere other than its command line: standard input, the
// terminal, a file.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velk::roomdeck {

/// Where those values come from. Every error is the cause alone ("No such file or
/// directory (os error 2)"); the caller names the option and the source.
class Inputs {
 public:
  virtual ~Inputs() = default;

  /// A line typed at the terminal; absent when the input ended (Ctrl-D) before a line.
  using Typed = std::optional<std::string>;

  /// Whether the process has a controlling terminal to ask a question on, whatever its
  /// standard input is.
  virtual bool has_terminal() { return false; }

  /// The first line of standard input, one trailing "\n" or "\r\n" removed.
  virtual std::expected<std::string, std::string> stdin_line() = 0;

  /// The content of the file at `path` ("-" is standard input), read up to `most` bytes
  /// and one more: a longer content ends there, the rest unread, and the caller refuses
  /// it (the file may have no end, as /dev/zero).
  virtual std::expected<std::string, std::string> file(const std::string& path,
                                                       std::size_t most) = 0;

  /// Shows `prompt` on the terminal and reads one line with echo off. The terminal is
  /// restored on every way out; an interrupt restores it and ends the process as the
  /// signal would.
  virtual std::expected<Typed, std::string> ask(std::string_view prompt) = 0;

  /// Shows `prompt` on the terminal and reads one line as it is typed (echo on).
  virtual std::expected<Typed, std::string> confirm(std::string_view prompt) = 0;

  /// Shows one line on the terminal, between prompts.
  virtual void tell(std::string_view line) = 0;
};

/// The process's own standard input, terminal (/dev/tty) and files.
Inputs& process_inputs();

}  // namespace velk::roomdeck
