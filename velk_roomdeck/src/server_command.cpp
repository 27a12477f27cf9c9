#include "server_command.hpp"

#include <cerrno>
#include <optional>
#include <variant>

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

// A user id the server did not take, written without its '@' or its ':server', is most
// likely a name typed where an id belongs. The request went as typed all the same.
std::string user_id_hint(const Command& command, const rpc::OpenRpcError& error,
                         const Console& console) {
  if (error.kind != rpc::ErrorKind::RpcError || !console.err().terminal) return "";
  const std::string* id = nullptr;
  if (const auto* d = std::get_if<DeleteUser>(&command)) id = &d->user_id;
  if (const auto* r = std::get_if<ResetPassword>(&command)) id = &r->user_id;
  if (id == nullptr || (id->starts_with('@') && id->find(':') != std::string::npos)) return "";
  return "\nhint: user ids look like @name:server";
}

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
    return Outcome::failure("Error: " + done.error().diagnostic() +
                            user_id_hint(*cli.command, done.error(), console));
  }
  if (auto failed = out.finish()) return std::move(*failed);
  return Outcome{ctx.status, "", ""};
}

}  // namespace velk::roomdeck
