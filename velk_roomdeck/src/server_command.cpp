#include "server_command.hpp"

#include <unistd.h>

#include <cerrno>

#include "commands.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/text/os_error.hpp"
#include "velk/text/terminal.hpp"
#include "velk/text/write_all.hpp"

namespace velk::roomdeck {
namespace {

// Standard output, written only once the call's answer is known to be good. Big lists go
// out in pieces of kChunk bytes so that the text never has to be held beside the answer.
class Output {
 public:
  static constexpr std::size_t kChunk = 1 << 18;

  Output(const events::Secrets& secrets, bool json, bool on_terminal)
      : secrets_(secrets), json_(json), json_on_terminal_(json && on_terminal) {}

  std::string text;

  // After each list element: passes the text on once a piece is full.
  bool element_done() { return text.size() < kChunk || flush(); }

  // The outcome of all writing. A reader that went away (`| head`) has taken what it
  // wanted: the command still succeeded, so that ends quietly.
  std::expected<void, CommandFailure> finish() {
    flush();
    if (error_ == 0 || error_ == EPIPE) return {};
    return std::unexpected(CommandFailure{
        std::nullopt, "Failed to write to standard output: " + text::os_error_text(error_)});
  }

 private:
  bool flush() {
    // A server may echo a password the command sent; it is never shown.
    if (error_ == 0) {
      secrets_.mask_in_place(text, json_ ? events::TextForm::json : events::TextForm::text);
    }
    // JSON that a person reads carries no character that would drive the terminal, and
    // stays the same JSON for a program that reads the screen.
    if (error_ == 0 && json_on_terminal_) {
      std::string shown;
      shown.reserve(text.size());
      text::write_json_visible(shown, text);
      text = std::move(shown);
    }
    if (error_ == 0) error_ = text::write_all(STDOUT_FILENO, text);
    text.clear();
    return error_ == 0;
  }

  const events::Secrets& secrets_;
  bool json_;
  bool json_on_terminal_;
  int error_ = 0;
};

}  // namespace

std::expected<int, CommandFailure> run_command(const Cli& cli, rpc::OpenRpcTransport& transport,
                                               const events::Secrets& secrets) {
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  // JSON Lines is JSON too: masked inside its strings only, shown as JSON on a terminal.
  Output out(secrets, cli.json || cli.output == format::Format::Jsonl, terminal);
  Context ctx{cli, transport, out.text, [&out] { return out.element_done(); }, terminal};
  auto done = cli.row->run(*cli.command, ctx);
  if (!done) return std::unexpected(CommandFailure{done.error(), done.error().diagnostic()});
  auto written = out.finish();
  if (!written) return std::unexpected(std::move(written.error()));
  return ctx.status;
}

}  // namespace velk::roomdeck
