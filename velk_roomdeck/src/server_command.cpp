#include "server_command.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "command_spec.hpp"
#include "tool_events.hpp"
#include "typo.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/methods.hpp"
#include "velk/text/os_error.hpp"
#include "velk/text/terminal.hpp"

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

// A profile the server does not have is most likely mistyped: the names it has, and the
// nearest of them. Decided by the list, not by the wording of the server's error; one more
// call, bounded as the first, only for a person at a terminal.
std::string profile_hint(const Cli& cli, const rpc::OpenRpcTransport& transport,
                         const rpc::OpenRpcError& error) {
  if (error.kind != rpc::ErrorKind::RpcError) return "";
  if (!cli.profile || cli.profile->empty() || cli.row->profile != ProfileUse::Sent) return "";
  debug_event("the call failed on a profile given: asking the proxy which it has");
  const auto names = list_profiles(transport);
  if (!names || std::find(names->begin(), names->end(), *cli.profile) != names->end()) {
    return "";
  }
  if (names->empty()) return "\nhint: the proxy lists no profiles";
  constexpr std::size_t kShown = 20;
  std::string hint = "\nhint: the proxy's profiles are ";
  for (std::size_t i = 0; i < names->size() && i < kShown; ++i) {
    if (i > 0) hint += ", ";
    hint += text::visible((*names)[i]);
  }
  if (names->size() > kShown) hint += ", \u2026";
  const std::vector<std::string_view> all(names->begin(), names->end());
  const std::string_view near = nearest_name(*cli.profile, all);
  if (!near.empty()) hint += "; did you mean '" + text::visible(near) + "'?";
  return hint;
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
    // What may have gone wrong in what was typed, for a person to read.
    const bool hinted = console.err().terminal && cli.row->hint != nullptr;
    return Outcome::failure(
        "Error: " + done.error().diagnostic() +
        (hinted ? cli.row->hint(*cli.command, done.error()) : "") +
        (console.err().terminal ? profile_hint(cli, transport, done.error()) : ""));
  }
  if (auto failed = out.finish()) return std::move(*failed);
  return Outcome{ctx.status, "", ""};
}

}  // namespace velk::roomdeck
