#include "ending_signals.hpp"

#include <atomic>

namespace velk::roomdeck {
namespace {

// What the handler calls: the one piece of process-wide state here, since a signal
// handler reaches nothing else.
std::atomic<void (*)()> g_undo{nullptr};

// Every signal whose default action is to terminate the process, with or without a core.
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                              SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

extern "C" void undo_and_end(int sig) {
  if (auto* undo = g_undo.load()) undo();
  // Blocked while the handler runs, the signal lands with its default action as soon as
  // the handler returns; a fault raised again by the faulting instruction does too.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

UndoOnSignal::UndoOnSignal(void (*undo)()) : outer_(g_undo.exchange(undo)) {
  const std::vector<int> signals = ending_signals();
  struct sigaction handler {};
  handler.sa_handler = undo_and_end;
  // No second handler runs inside the first: one undo, then the first signal's end.
  ::sigemptyset(&handler.sa_mask);
  for (int s : signals) ::sigaddset(&handler.sa_mask, s);
  for (int s : signals) {
    struct sigaction was {};
    if (::sigaction(s, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    if (::sigaction(s, &handler, nullptr) == 0) previous_.emplace_back(s, was);
  }
}

UndoOnSignal::~UndoOnSignal() {
  for (const auto& [s, was] : previous_) ::sigaction(s, &was, nullptr);
  g_undo.store(outer_);
}

}  // namespace velk::roomdeck
