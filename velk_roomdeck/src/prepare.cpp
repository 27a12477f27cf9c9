#include "prepare.hpp"

#include <string>
#include <variant>
#include <vector>

#include "bulk.hpp"
#include "commands.hpp"
#include "grammar.hpp"
#include "grammar_tree.hpp"
#include "velk/text/terminal.hpp"
#include "velk/text/utf8.hpp"

namespace velk::roomdeck {
namespace {

// How a preparation ends early, for one command's row.
class Ending {
 public:
  Ending(const Preparation& how, const CommandSpec& row) : how_(how), row_(row) {}

  // About what was typed (a file that cannot be read, an empty standard input).
  Outcome usage(std::string_view message, std::string_view tip = {}) const {
    return usage_error(row_, how_.program, message, tip);
  }
  // At the terminal: the text alone.
  static Outcome refusal(std::string_view text) {
    return Outcome::failure(text::to_text_lossy(text));
  }

 private:
  const Preparation& how_;
  const CommandSpec& row_;
};

using Prepared = std::optional<Outcome>;

// Where a secret's option stands and what the terminal asks for it.
struct SecretSpec {
  std::string_view option;        // "--password <PASSWORD>"
  std::string_view stdin_option;  // "--password-stdin"
  std::vector<std::string> prompts;
};

// What is typed at a prompt: a slip (an empty answer, two that differ) is said and asked
// again, three times in all as passwd does; then the run ends with what went wrong last.
// The end of input (Ctrl-D) ends it at once.
Prepared ask_secret(Sourced& secret, const SecretSpec& spec, const Preparation& how) {
  constexpr int kTries = 3;
  std::string slip;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) how.inputs.tell(slip);
    slip.clear();
    std::string value;
    for (std::size_t i = 0; i < spec.prompts.size() && slip.empty(); ++i) {
      auto read = how.inputs.ask(spec.prompts[i]);
      if (!read) {
        return Ending::refusal("cannot read the terminal for '" + std::string{spec.option} +
                               "': " + read.error());
      }
      if (!*read) return Ending::refusal("No password given.");
      if (i > 0) {
        if (**read != value) slip = "The passwords do not match.";
        continue;
      }
      value = std::move(**read);
      if (value.empty()) {
        slip = "The password is empty.";
      } else if (!text::check_utf8(value).valid) {
        slip = "The password is not valid UTF-8.";
      }
    }
    if (slip.empty()) {
      secret.text = std::move(value);
      return std::nullopt;
    }
  }
  return Ending::refusal(slip);
}

// A secret from where the parse said it comes from: as typed, the first line of standard
// input, or the terminal. Whichever it was, the run's secrets keep it.
Prepared read_secret(Sourced& secret, const SecretSpec& spec, const Preparation& how,
                     const Ending& end) {
  if (secret.from == Sourced::From::terminal) {
    if (auto asked = ask_secret(secret, spec, how)) return asked;
  } else if (secret.from == Sourced::From::standard_input) {
    const std::string source = "standard input for '" + std::string{spec.stdin_option} + "'";
    auto read = how.inputs.stdin_line();
    if (!read) return end.usage("cannot read " + source + ": " + read.error());
    if (read->empty()) return end.usage("no password on " + source);
    if (!text::check_utf8(*read).valid) return end.usage("invalid UTF-8 on " + source);
    secret.text = std::move(*read);
  }
  how.secrets.add_value(secret.text);
  return std::nullopt;
}

// A Matrix event is at most this long, the message only a part of it: a longer one is
// refused here rather than by the server, and a file is not read past it.
constexpr std::size_t kLongestMessage = 65536;

Outcome too_long(const Ending& end, const std::string& name) {
  return end.usage(name + " is longer than " + std::to_string(kLongestMessage) +
                   " bytes, more than a Matrix event can hold");
}

// The message of `send`: its option, or a whole file ("-": standard input).
Prepared read_message(Sourced& message, const Preparation& how, const Ending& end) {
  if (message.from == Sourced::From::command_line) {
    if (message.text.size() > kLongestMessage) {
      return too_long(end, "the value of '--message <MESSAGE>'");
    }
    return std::nullopt;
  }
  const std::string name = message.path == "-"
                               ? "standard input"
                               : "the message file '" + how.console.quoted(message.path) + "'";
  auto text = how.inputs.file(message.path, kLongestMessage);
  if (!text) return end.usage("cannot read " + name + ": " + text.error());
  if (text->size() > kLongestMessage) return too_long(end, name);
  // An explicit --message '' is sent; an empty file is more likely a producer that failed.
  if (text->empty()) return end.usage("no message in " + name);
  if (!text::check_utf8(*text).valid) return end.usage("invalid UTF-8 in " + name);
  message.text = std::move(*text);
  return std::nullopt;
}

// "y" or "yes" in any letter case, blanks around it allowed; anything else is a no.
bool is_yes(std::string_view answer) {
  const auto first = answer.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  answer = answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

// The commands that take something from elsewhere; the others have nothing to prepare.

Prepared prepare_record(CreateUser& c, const Preparation& how, const Ending& end) {
  // Shown on the terminal: as the terminal rule writes what came from the command line.
  const std::string user =
      text::visible(c.username.starts_with('@') ? c.username : "@" + c.username);
  return read_secret(c.password,
                     {"--password <PASSWORD>",
                      "--password-stdin",
                      {"Password for " + user + ": ", "Retype password for " + user + ": "}},
                     how, end);
}

Prepared prepare_record(ResetPassword& c, const Preparation& how, const Ending& end) {
  const std::string user = text::visible(c.user_id);
  return read_secret(
      c.new_password,
      {"--new-password <NEW_PASSWORD>",
       "--new-password-stdin",
       {"New password for " + user + ": ", "Retype new password for " + user + ": "}},
      how, end);
}

Prepared prepare_record(Send& c, const Preparation& how, const Ending& end) {
  return read_message(c.message, how, end);
}

// `question` asked on the controlling terminal: anything but a yes ends the run as not
// `done` ("Not deactivated."), before anything is sent.
Prepared agreed(const Preparation& how, const std::string& question, std::string_view done) {
  auto answer = how.inputs.confirm(question);
  if (!answer) return Ending::refusal("cannot read the terminal: " + answer.error());
  if (!*answer || !is_yes(**answer)) return Ending::refusal("Not " + std::string{done} + ".");
  return std::nullopt;
}

// The ids of a bulk action: from --from-file, read, checked and, unless --yes or
// --dry-run, agreed to at the terminal; without --from-file, none unless --dry-run asks
// about the one id `one`.
Prepared prepare_targets(Targets& t, const std::string& one, const BulkAction& action,
                         const Preparation& how, const Ending& end) {
  if (!t.from_list) {
    if (t.dry_run) t.ids = {one};
    return std::nullopt;
  }
  auto ids = read_targets(t.path, action.kind, how.inputs, how.console);
  if (!ids) return end.usage(ids.error());
  t.ids = std::move(*ids);
  if (t.dry_run || t.yes || t.ids.empty()) return std::nullopt;
  // Standard input may be the list: the question goes to the controlling terminal.
  if (!how.inputs.has_terminal()) {
    return end.usage("--from-file: --yes is needed to " + std::string{action.verb} + " " +
                     std::string{action.noun} + " from a list without a terminal to ask on");
  }
  return agreed(how, bulk_question(action, t.ids), action.done);
}

Prepared prepare_record(DisableRoom& c, const Preparation& how, const Ending& end) {
  return prepare_targets(c.targets, c.room_id, kDisable, how, end);
}

Prepared prepare_record(EnableRoom& c, const Preparation& how, const Ending& end) {
  return prepare_targets(c.targets, c.room_id, kEnable, how, end);
}

Prepared prepare_record(DeleteUser& c, const Preparation& how, const Ending& end) {
  if (c.targets.from_list || c.targets.dry_run) {
    return prepare_targets(c.targets, c.user_id, kDeactivate, how, end);
  }
  // Whoever has the terminal is asked there, wherever standard input and standard error
  // go; without one (cron, CI, ssh without -t) a script goes on as ever.
  if (c.targets.yes || !how.inputs.has_terminal()) return std::nullopt;
  // A name typed where an id belongs would only fail after the yes.
  if (!looks_like_user_id(c.user_id)) {
    return end.usage("--user-id: invalid value '" + how.console.quoted(c.user_id) +
                         "': user ids look like @name:server",
                     "--yes sends it as typed, without asking");
  }
  return agreed(how, "Deactivate " + text::visible(c.user_id) + "? This cannot be undone. [y/N] ",
                kDeactivate.done);
}

template <class Record>
Prepared prepare_record(Record&, const Preparation&, const Ending&) {
  return std::nullopt;
}

}  // namespace

std::optional<Outcome> prepare(Cli& cli, const Preparation& how) {
  add_secret_members(how.secrets);
  if (!cli.command || cli.row == nullptr) return std::nullopt;
  const Ending end(how, *cli.row);
  // A command whose request has no profile member acts on the server's default profile:
  // a profile given would not apply, yet the run would report success. An empty one asks
  // for the default (and overrides VELK_PROFILE).
  if (cli.row->profile == ProfileUse::Refused && cli.profile && !cli.profile->empty()) {
    return usage_error(*cli.row, how.program,
                       "'" + path_of(Node{cli.row, false}) +
                           "' acts on the proxy server's default profile and cannot take one: " +
                           std::string{how.profile_source} + " is '" +
                           how.console.quoted(*cli.profile) + "'",
                       "--profile= (empty) runs it on the default profile");
  }
  return std::visit([&](auto& record) { return prepare_record(record, how, end); }, *cli.command);
}

}  // namespace velk::roomdeck
