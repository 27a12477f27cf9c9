#include "server_command.hpp"

#include <cerrno>
#include <optional>

#include "commands.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/text/os_error.hpp"

namespace velk::roomdeck {
namespace {

// Standard output, written only once the call's answer is known to be good. Big lists go
// out in pieces of kChunk bytes so that the text never has to be held beside the answer.
class Output {
 public:
  static constexpr std::size_t kChunk = 1 << 18;

  Output(const events::Secrets& secrets, const Console& console, bool json)
      : secrets_(secrets), console_(console), json_(json) {}

  std::string text;

  bool flush_now() { return flush(); }

  // After each list element: passes the text on once a piece is full.
  bool element_done() { return text.size() < kChunk || flush(); }

  // The outcome of all writing. A reader that went away (`| head`) has taken what it
  // wanted: the command still succeeded, so that ends quietly.
  std::optional<Outcome> finish() {
    flush();
    if (error_ == 0 || error_ == EPIPE) return std::nullopt;
    return Outcome::failure("Error: Failed to write to standard output: " +
                            text::os_error_text(error_));
  }

 private:
  bool flush() {
    // A server may echo a password the command sent; it is never shown.
    if (error_ == 0) {
      secrets_.mask_in_place(text, json_ ? events::TextForm::json : events::TextForm::text);
    }
    if (error_ == 0) error_ = console_.write_rendered(text, json_);
    text.clear();
    return error_ == 0;
  }

  const events::Secrets& secrets_;
  const Console& console_;
  bool json_;
  int error_ = 0;
};

}  // namespace

Outcome run_command(const Cli& cli, rpc::OpenRpcTransport& transport,
                    const events::Secrets& secrets, const Console& console) {
  // JSON Lines is JSON too: masked inside its strings only, shown as JSON on a terminal.
  Output out(secrets, console, cli.json || cli.output == format::Format::Jsonl);
  Context ctx{cli, transport, out.text, [&out] { return out.element_done(); },
              console.out().terminal};
  ctx.flush = [&out] { return out.flush_now(); };
  ctx.console = &console;
  auto done = cli.row->run(*cli.command, ctx);
  if (!done) {
    // What may have gone wrong in what was typed, for a person to read.
    const bool hinted = console.err().terminal && cli.row->hint != nullptr;
    return Outcome::failure("Error: " + done.error().diagnostic() +
                            (hinted ? cli.row->hint(*cli.command, done.error()) : ""));
  }
  if (auto failed = out.finish()) return std::move(*failed);
  return Outcome{ctx.status, "", ""};
}

}  // namespace velk::roomdeck
