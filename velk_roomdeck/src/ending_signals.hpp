#pragma once
// Putting back what the tool did to a terminal (echo turned off at a prompt, a progress
// line drawn on standard error) before a signal ends the process.
#include <signal.h>

#include <utility>
#include <vector>

namespace velk::roomdeck {

/// While an instance lives, every signal whose default action ends the process (SIGINT,
/// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, ...) first calls
/// `undo`, then ends the process as that signal would, so that a shell sees 128 + its
/// number. `undo` runs inside the signal handler: only async-signal-safe calls. A signal
/// the process was started with ignored (`nohup`, SIGPIPE) stays ignored. The previous
/// dispositions come back when the instance goes.
class UndoOnSignal {
 public:
  explicit UndoOnSignal(void (*undo)());
  ~UndoOnSignal();
  UndoOnSignal(const UndoOnSignal&) = delete;
  UndoOnSignal& operator=(const UndoOnSignal&) = delete;

 private:
  void (*outer_)();
  std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace velk::roomdeck
