#pragma once
// The line on a terminal that tells how a wait for the process manager is going:
// rewritten in place with every status reply and erased before anything else is printed.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ending_signals.hpp"

namespace velk::roomdeck {

/// `text` safe to show on a terminal: controls (C0, DEL, C1) and the bidirectional
/// overrides as \u{hex} of their code point, a byte that is not UTF-8 as \u{fffd}, and
/// with `ascii_only` every character beyond ASCII too, so that a byte is a column.
std::string visible_text(std::string_view text, bool ascii_only);

/// `text` from elsewhere (a server, argv) for a line written to `fd`: when `fd` is a
/// terminal, every character a terminal must not receive raw escaped (\n, \u{1b}, ...);
/// otherwise unchanged.
std::string for_terminal(int fd, std::string_view text);

/// "waiting for {name}: {state} ({seconds}s)", or "waiting for {name} ({seconds}s)" when
/// the reply had no state; whole seconds, rounded down. Cut to `columns` - 1 characters
/// so that the cursor never moves to a new row (0: no limit).
std::string progress_text(std::string_view name, const std::optional<std::string>& state,
                          std::chrono::milliseconds waited, std::size_t columns);

class ProgressLine {
 public:
  /// Shows nothing unless `fd` is a terminal that understands erasing to the end of a
  /// line (TERM is not "dumb").
  explicit ProgressLine(int fd);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Replaces the line with `progress_text` for the terminal's width; a text that has not
  /// changed is not written again.
  void show(std::string_view name, const std::optional<std::string>& state,
            std::chrono::milliseconds waited);
  /// Removes the line, leaving the cursor where the line began.
  void erase();

 private:
  int fd_;
  bool enabled_;
  std::string shown_;
  std::optional<UndoOnSignal> on_signal_;  // while a line is drawn
};

}  // namespace velk::roomdeck
