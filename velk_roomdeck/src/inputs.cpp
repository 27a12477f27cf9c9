#include "inputs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "ending_signals.hpp"
#include "velk/text/os_error.hpp"
#include "velk/text/write_all.hpp"

namespace velk::roomdeck {
namespace {

// A secret line longer than this is not a password someone typed or piped.
constexpr std::size_t kMaxLine = 64 * 1024;

std::unexpected<std::string> os_failure(int errno_value) {
  return std::unexpected(text::os_error_text(errno_value));
}

// Reads one line from `fd` a byte at a time, so that nothing after it is taken from a
// shared standard input; absent when the input ends before its first byte.
std::expected<Inputs::Typed, std::string> read_line(int fd) {
  std::string line;
  for (bool read_any = false;; read_any = true) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    while (n < 0 && errno == EINTR) n = ::read(fd, &c, 1);
    if (n < 0) return os_failure(errno);
    if (n == 0 && !read_any) return std::nullopt;
    if (n == 0) return line;
    if (c == '\n') break;
    if (line.size() == kMaxLine) {
      return std::unexpected("the line is longer than " + std::to_string(kMaxLine) + " bytes");
    }
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Up to `most` + 1 bytes of `fd`, read straight into the text.
std::expected<std::string, std::string> read_up_to(int fd, std::size_t most) {
  const std::size_t limit = most + 1;
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    text.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  constexpr std::size_t kPiece = 64 * 1024;
  while (text.size() < limit) {
    const std::size_t at = text.size();
    text.resize(at + std::min(kPiece, limit - at));
    const ssize_t n = ::read(fd, text.data() + at, text.size() - at);
    const int error = errno;
    text.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return os_failure(error);
    if (n == 0) break;
  }
  return text;
}

// The terminal while echo is off, for the signal handler that puts it back.
int g_tty = -1;
struct termios g_saved {};

// What was typed but not yet read goes too: the shell would read it next, and run a
// half-typed password as a command.
void restore_terminal() {
  ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
  if (::write(g_tty, "\n", 1) < 0) {
    // Nothing more can be done from here; the terminal is back either way.
  }
}

// Echo off on the terminal for its lifetime; every signal that ends the process puts the
// terminal back first, and a suspension (Ctrl-Z) is ignored until the line is read, so
// that the shell never gets the terminal back with echo off.
class EchoOff {
 public:
  explicit EchoOff(int tty) {
    if (::tcgetattr(tty, &g_saved) != 0) {
      error_ = errno;
      return;
    }
    g_tty = tty;
    on_signal_.emplace(restore_terminal);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTSTP, &ignore, &previous_tstp_);
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) != 0) error_ = errno;
  }
  ~EchoOff() {
    if (g_tty < 0) return;
    ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    on_signal_.reset();
    ::sigaction(SIGTSTP, &previous_tstp_, nullptr);
    g_tty = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  int error() const { return error_; }

 private:
  std::optional<UndoOnSignal> on_signal_;
  struct sigaction previous_tstp_ {};
  int error_ = 0;
};

class ProcessInputs final : public Inputs {
 public:
  bool has_terminal() override {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    ::close(tty);
    return true;
  }

  std::expected<std::string, std::string> stdin_line() override {
    auto line = read_line(STDIN_FILENO);
    if (!line) return std::unexpected(std::move(line.error()));
    return line->value_or("");
  }

  std::expected<std::string, std::string> file(const std::string& path, std::size_t most) override {
    if (path == "-") return read_up_to(STDIN_FILENO, most);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    auto text = read_up_to(fd, most);
    ::close(fd);
    return text;
  }

  std::expected<Typed, std::string> ask(std::string_view prompt) override {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return os_failure(errno);
    std::expected<Typed, std::string> line;
    {
      EchoOff quiet{tty};
      if (quiet.error() != 0) {
        line = os_failure(quiet.error());
      } else {
        (void)text::write_all(tty, prompt);
        line = read_line(tty);
      }
    }
    // The newline typed was not echoed.
    (void)text::write_all(tty, "\n");
    ::close(tty);
    return line;
  }

  std::expected<Typed, std::string> confirm(std::string_view prompt) override {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return os_failure(errno);
    (void)text::write_all(tty, prompt);
    auto line = read_line(tty);
    // Ctrl-D leaves the cursor after the question.
    if (line && !*line) (void)text::write_all(tty, "\n");
    ::close(tty);
    return line;
  }

  void tell(std::string_view line) override {
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    (void)text::write_all(tty, std::string{line} + "\n");
    ::close(tty);
  }
};

}  // namespace

Inputs& process_inputs() {
  static ProcessInputs inputs;
  return inputs;
}

}  // namespace velk::roomdeck
