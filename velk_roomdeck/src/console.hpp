#pragma once
// The run's standard input, output and error, looked at once at the start: which of them is
// a terminal, and the writes that apply the terminal rule (velk/text/terminal.hpp) where
// one is. Whoever writes for the run, or asks whether a person is there, takes the console.
#include <string>
#include <string_view>

namespace velk::roomdeck {

class Console {
 public:
  struct Stream {
    int fd = -1;
    bool terminal = false;
  };

  /// The process's descriptors 0, 1 and 2.
  static Console standard();

  /// Descriptors of the caller's choosing, each looked at as `standard` does.
  Console(int in, int out, int err);

  /// Given streams, for a caller that says itself what each is.
  Console(Stream in, Stream out, Stream err) : in_(in), out_(out), err_(err) {}

  const Stream& in() const { return in_; }
  const Stream& out() const { return out_; }
  const Stream& err() const { return err_; }

  /// A text from elsewhere (the command line, a server) for a line on standard error: on a
  /// terminal with every character it must not receive raw escaped, a line feed as \n, so
  /// that the text can be told from the line ends of the message around it.
  std::string quoted(std::string_view text) const;

  /// Writes the run's own text (help, results, messages) to standard output: on a terminal
  /// with every character it must not receive raw escaped but the line feeds, which are the
  /// run's own (texts from elsewhere inside it were `quoted` or rendered visible already);
  /// `json` text stays the same JSON value. Returns 0 or the errno of the failed write.
  int write_out(std::string_view text, bool json = false) const;

  /// The same for standard error, whose texts are never JSON.
  int write_err(std::string_view text) const;

  /// Writes a rendering to standard output whose server values are already in the form
  /// `out().terminal` asks (render::Text): only JSON still takes the terminal's form.
  int write_rendered(std::string_view text, bool json) const;

  /// `text` on one line whatever it holds and wherever it goes, as a status line or the
  /// progress line shows a server's word: controls and the characters of the terminal
  /// rule as \u{hex}, a byte that is not UTF-8 as \u{fffd}, and with `ascii_only` every
  /// character beyond ASCII too, so that a byte is a column.
  static std::string one_line(std::string_view text, bool ascii_only = false);

 private:
  int write_shown(const Stream& to, std::string_view text, bool json) const;

  Stream in_;
  Stream out_;
  Stream err_;
};

}  // namespace velk::roomdeck
