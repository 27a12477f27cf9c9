#pragma once
// The line on a terminal that tells how a wait for the process manager is going:
// rewritten in place with every status reply and erased before anything else is printed.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console.hpp"
#include "ending_signals.hpp"

namespace velk::roomdeck {

/// "waiting for {name}: {state} ({seconds}s)", or "waiting for {name} ({seconds}s)" when
/// the reply had no state; whole seconds, rounded down. Cut to `columns` - 1 characters
/// so that the cursor never moves to a new row (0: no limit).
std::string progress_text(std::string_view name, const std::optional<std::string>& state,
                          std::chrono::milliseconds waited, std::size_t columns);

class ProgressLine {
 public:
  /// Drawn on the console's standard error; shows nothing unless that is a terminal that
  /// understands erasing to the end of a line (TERM is not "dumb").
  explicit ProgressLine(const Console& console);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Replaces the line with `progress_text` for the terminal's width; a text that has not
  /// changed is not written again.
  void show(std::string_view name, const std::optional<std::string>& state,
            std::chrono::milliseconds waited);
  /// Replaces the line with `text` (ASCII), cut to the terminal's width.
  void show_text(std::string text);
  /// Clears the line for a line of output, to be shown again by the next `show`; what
  /// undoes it on a signal stays.
  void hide();
  /// Removes the line, leaving the cursor where the line began.
  void erase();

 private:
  int fd_;
  bool enabled_;
  std::string shown_;
  std::optional<UndoOnSignal> on_signal_;  // while a line is drawn
};

}  // namespace velk::roomdeck
