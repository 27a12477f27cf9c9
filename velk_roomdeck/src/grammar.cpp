// The grammar of the command line and every workaround CLI11 2.1.2 needs for it. The
// commands, their options and how each becomes a `Command` are rows of the command table
// (commands.cpp); this file declares them to CLI11 and adds the options of every level.
//
// CLI11 behaviours worked around here:
// - `add_flag(name, description)` is ambiguous under C++20: flags get `description()`.
// - Its unsigned conversion is strtoull(.., 0) (wraps -1, clamps, takes hex, octal and
//   blanks): --limit is read as text and checked by our strict decimal reader.
// - Flags accept attached values (`--json=false`), an empty attached value (`--profile=`)
//   swallows the next argument, a value option takes the next argument even when it is
//   another option (`--username --password pw`), and "--" silently drops what follows:
//   argv is pre-scanned for all of these.
// - fallthrough() would accept `health --start`: the global options are declared on
//   every level instead and merged after parsing.
// - No `help` sub-command: one is added, last, to every level with sub-commands.
// - Its own exit codes (100+) and messages: every outcome becomes a ParseExit with our
//   statuses, the usage line and the --help hint; "At Most 1 required but received 2"
//   for an option given twice says so in words.
// - Counted flags bound to uint8_t wrap at 256: counts are read from the options.
// - Invalid UTF-8 passes through: values must be valid UTF-8 (a usage error otherwise),
//   and every text we print is made valid UTF-8.
// - Missing required options and unexpected arguments are reworded so that the message
//   names the option with its value name and echoes at most one argument.
#include "grammar.hpp"

#include "commands.hpp"
#include "grammar_doc.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <deque>
#include <expected>
#include <limits>
#include <optional>
#include <vector>

#include "velk/json/reader.hpp"
#include "velk/paths/paths.hpp"
#include "velk/text/utf8.hpp"
#include "velk/version.hpp"

namespace velk::roomdeck {
namespace {

constexpr std::string_view kProgram = "velk_roomdeck";
constexpr std::string_view kVersion = VELK_VERSION;
const std::string kVersionLine = std::string{kProgram} + " " + std::string{kVersion};
constexpr std::string_view kAbout = "CLI for managing Matrix servers via multi-profile proxy";
constexpr std::string_view kHint = "Run with --help for more information.\n";
constexpr std::string_view kMissingArgument = "the following required argument was not provided: ";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kMissingSubcommand = "a subcommand is required but one was not provided";

// What the top-level help teaches beyond the options: the command lines people run most,
// as typed in bash, and the environment.
struct Example {
  std::string_view args;  // after the program name
  std::string_view help;
};
constexpr std::array<Example, 5> kExamples = {{
    {"health", "Is the proxy server up, and does it reach its homeserver?"},
    {"users list", "Every user of the default profile"},
    {"--profile work rooms list --json", "The rooms of the profile 'work', as JSON"},
    {"send --room-id '!general:example.org' --message 'Deploy finished.'",
     "A room id starts with '!': single quotes keep bash from expanding it"},
    {"messages --room-id '!general:example.org' --limit 10", "The last ten messages of a room"},
}};

struct Variable {
  std::string_view name;
  std::string_view help;
};
constexpr std::array<Variable, 5> kEnvironment = {{
    {"VELK_SOCKET_DIR",
     "Directory of the service sockets; the proxy server's is <dir>/velk_roomdeck/rpc.sock "
     "(default: <home>/velk/var/sockets)"},
    {"VELK_PROC_SOCKET", "The process manager's socket (default: <socket dir>/velk_proc/rpc.sock)"},
    {"HOME",
     "The home directory, of the default sockets and of the log files (default: the user "
     "database's, else /tmp)"},
    {"VELK_LOG", "Extra event filter directives, e.g. openrpc=debug (default: none)"},
    {"VELK_PROFILE", "The profile of a command given no --profile (default: the server's first)"},
}};

std::string top_footer(const std::string& program) {
  std::string text = "Examples:\n";
  for (const Example& e : kExamples) {
    text += "  " + program + " " + std::string{e.args} + "\n      " + std::string{e.help} + "\n";
  }
  text += "\nEnvironment:\n";
  for (const Variable& v : kEnvironment) {
    std::string name{v.name};
    name.resize(std::max<std::size_t>(name.size() + 1, 18), ' ');
    text += "  " + name + std::string{v.help} + "\n";
  }
  const paths::SocketLocation server = paths::server_socket_path();
  text += "Here the proxy server's socket is " + server.path + " (from " +
          std::string{paths::origin_name(server.origin)} + ").";
  return text;
}

constexpr std::array<std::string_view, 2> kSecretOptions = {"--password", "--new-password"};

// Long enough to recognise an argument, short enough that a pasted blob does not
// flood the terminal.
constexpr std::size_t kEchoLimit = 80;

bool is_valid_utf8(std::string_view s) {
  return text::check_utf8(s).valid;
}

std::string to_valid_utf8(std::string_view s) {
  return text::to_text_lossy(s);
}

std::string echo(std::string_view arg) {
  if (arg.size() <= kEchoLimit) return "'" + std::string{arg} + "'";
  return "'" + std::string{arg.substr(0, kEchoLimit)} + "...'";
}

// The options that every level carries and that land in the same `Cli` field.
struct Globals {
  CLI::App* app = nullptr;
  CLI::Option* profile = nullptr;
  CLI::Option* json = nullptr;
  CLI::Option* verbose = nullptr;
  CLI::Option* timeout = nullptr;
};

// A positive decimal number of seconds, fractions allowed ("30", "0.25", ".5"), no sign,
// exponent or blanks; as nanoseconds, finer digits dropped. Nothing below a nanosecond
// and nothing beyond what nanoseconds hold.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (whole.empty() && fraction.empty()) return std::nullopt;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t seconds = 0;
  if (!whole.empty()) {
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (ec != std::errc{}) return std::nullopt;
  }
  if (seconds > std::numeric_limits<std::int64_t>::max() / kPerSecond - 1) return std::nullopt;
  std::int64_t nanos = 0;
  std::int64_t scale = kPerSecond;
  for (std::size_t i = 0; i < fraction.size() && scale > 1; ++i) {
    scale /= 10;
    nanos += (fraction[i] - '0') * scale;
  }
  const std::int64_t total = seconds * kPerSecond + nanos;
  if (total == 0) return std::nullopt;
  return std::chrono::nanoseconds{total};
}

CLI::Option* add_flag(CLI::App& app, const std::string& name, const std::string& help) {
  return app.add_flag(name)->description(help);
}

CLI::Option* add_text(CLI::App& app, const std::string& name, const std::string& value_name,
                      const std::string& help = "") {
  return app.add_option(name, help)->type_name(value_name);
}

// A row of the command table and its place in the CLI11 tree.
struct Level {
  const CommandSpec* spec = nullptr;
  CLI::App* app = nullptr;
  std::vector<CLI::Option*> options;  // as spec->options
};

CLI::Option* add_option(CLI::App& app, const OptionSpec& spec) {
  const std::string name{spec.name};
  const std::string help{spec.help};
  if (spec.kind == ValueKind::Flag) return add_flag(app, name, help);
  CLI::Option* opt = add_text(app, name, std::string{spec.value_name}, help);
  if (spec.required) opt->required();
  if (!spec.default_value.empty()) opt->default_str(spec.default_value);
  if (spec.kind == ValueKind::Unsigned) {
    opt->check([](const std::string& value) -> std::string {
      if (parse_unsigned(value)) return {};
      return "invalid value " + echo(value) + ": expected an unsigned decimal integer from 0 to " +
             std::to_string(std::numeric_limits<std::uint64_t>::max());
    });
  }
  return opt;
}

class Grammar {
 public:
  // With `words`, the arguments of a run, only the top-level commands whose names occur
  // in them get their options and sub-commands; the others are declared by name and
  // description alone, which is all the help's listing shows of them, and the run cannot
  // select them. Declaring every option of every command costs more than the rest of a
  // run's start (bench/startup).
  explicit Grammar(const std::string& display_name,
                   std::optional<std::span<const std::string_view>> words = std::nullopt)
      : top_{std::string{kAbout}, display_name}, words_{words} {
    top_.set_version_flag("-V,--version", std::string{kVersionLine});
    top_.require_subcommand(0, 1);
    start = add_flag(top_, "--start",
                     "Register server + UI with Velk Proc and start as managed services");
    stop = add_flag(top_, "--stop", "Stop server + UI managed services via Velk Proc");
    status = add_flag(top_, "--status", "Show the state of the managed services via Velk Proc");
    conflict(top_, start, stop);
    conflict(top_, start, status);
    conflict(top_, stop, status);
    add_globals(top_);
    // Footers as callbacks: CLI11 copies a footer text into every sub-command created
    // after it, and the socket path is worth finding only when help is shown.
    top_.footer([display_name] { return top_footer(display_name); });

    std::vector<CLI::App*> groups;
    for (const CommandSpec& row : command_table()) {
      if (!wanted(row.path.front())) {
        // By name alone; the rows below it are left out.
        if (row.path.size() == 1) {
          top_.add_subcommand(std::string{row.path.front()}, std::string{row.about});
        }
        continue;
      }
      CLI::App* parent = &top_;
      for (std::size_t i = 0; i + 1 < row.path.size(); ++i) {
        parent = parent->get_subcommand(std::string{row.path[i]});
      }
      Level level{
          &row, add_command(*parent, std::string{row.path.back()}, std::string{row.about}), {}};
      if (row.is_group()) {
        level.app->require_subcommand(1, 1);
        groups.push_back(level.app);
      }
      for (const OptionSpec& option : row.options) {
        level.options.push_back(add_option(*level.app, option));
      }
      if (!row.footer.empty()) {
        level.app->footer([text = std::string{row.footer}] { return text; });
      }
      for (std::size_t i = 0; i < row.options.size(); ++i) {
        if (row.options[i].alternative.empty()) continue;
        CLI::Option* other =
            level.app->get_option(std::string{row.options[i].alternative});  // throws if absent
        conflict(*level.app, level.options[i], other);
        one_of_.push_back({level.app, level.options[i], other, row.options[i].asked_on_terminal,
                           row.options[i].missing_tip});
      }
      commands_.push_back(std::move(level));
    }
    // Last on every level that has sub-commands.
    for (CLI::App* g : groups) add_help_command(*g);
    if (wanted("help")) {
      add_help_command(top_);
    } else {
      top_.add_subcommand("help", std::string{kHelpAbout});
    }
  }

  CLI::App& top() { return top_; }
  const CLI::App& top() const { return top_; }
  const std::vector<Globals>& levels() const { return levels_; }
  const Level* level_of(const CLI::App* app) const {
    for (const Level& level : commands_) {
      if (level.app == app) return &level;
    }
    return nullptr;
  }
  bool is_group(const CLI::App* app) const {
    const Level* level = level_of(app);
    return level != nullptr && level->spec->is_group();
  }
  bool is_help_command(const CLI::App* app) const {
    return std::find(help_commands_.begin(), help_commands_.end(), app) != help_commands_.end();
  }
  bool is_global(const CLI::Option* opt) const {
    return std::any_of(levels_.begin(), levels_.end(), [&](const Globals& g) {
      return opt == g.app->get_help_ptr() || opt == g.profile || opt == g.json ||
             opt == g.verbose || opt == g.timeout;
    });
  }
  bool is_counted(const CLI::Option* opt) const {
    return std::any_of(levels_.begin(), levels_.end(),
                       [&](const Globals& g) { return opt == g.verbose; });
  }

  // Two options that cannot be used together; checked after parsing, not by CLI11's
  // excludes(), which would print "Excludes:" in the help.
  struct Conflict {
    const CLI::App* level;
    const CLI::Option* first;
    const CLI::Option* second;
  };
  const std::vector<Conflict>& conflicts() const { return conflicts_; }

  // Two options of which one is needed; neither is fine when the missing value can be
  // asked for on the terminal that standard input is.
  struct OneOf {
    const CLI::App* level;
    const CLI::Option* first;
    const CLI::Option* second;
    bool asked_on_terminal;
    std::string_view missing_tip;
  };
  const std::vector<OneOf>& one_ofs() const { return one_of_; }

  CLI::Option* start;
  CLI::Option* stop;
  CLI::Option* status;

 private:
  bool wanted(std::string_view name) const {
    if (!words_) return true;
    return std::any_of(words_->begin(), words_->end(),
                       [&](std::string_view word) { return word.find(name) != word.npos; });
  }

  void add_globals(CLI::App& app) {
    Globals g;
    g.app = &app;
    g.profile =
        add_text(app, "--profile", "<PROFILE>", "Profile to use (defaults to first available)");
    g.json = add_flag(app, "--json", "Output JSON format");
    g.verbose = add_flag(app, "-v,--verbose", "Verbosity level (repeat for more: -v, -vv)");
    g.timeout = add_text(app, "--timeout", "<SECONDS>",
                         "Give up a call to the server after this many seconds (fractions "
                         "allowed; no limit by default)")
                    ->check([](const std::string& value) -> std::string {
                      if (parse_seconds(value)) return {};
                      return "invalid value " + echo(value) +
                             ": expected a positive number of seconds, such as 30 or 0.5";
                    });
    levels_.push_back(g);
  }

  CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& about) {
    CLI::App* app = parent.add_subcommand(name, about);
    add_globals(*app);
    return app;
  }

  void add_help_command(CLI::App& level) {
    CLI::App* help = level.add_subcommand("help", std::string{kHelpAbout});
    help->add_option("command", help_targets_.emplace_back(), "The subcommand whose help to print");
    help_commands_.push_back(help);
  }

  void conflict(const CLI::App& level, const CLI::Option* first, const CLI::Option* second) {
    conflicts_.push_back({&level, first, second});
  }

  CLI::App top_;
  std::optional<std::span<const std::string_view>> words_;
  std::vector<Globals> levels_;
  std::vector<Level> commands_;
  std::vector<Conflict> conflicts_;
  std::vector<OneOf> one_of_;
  std::vector<CLI::App*> help_commands_;
  std::deque<std::vector<std::string>> help_targets_;  // stable addresses for CLI11
};

// The selected chain below `top`: top, command, sub-command.
std::vector<const CLI::App*> selected_chain(const CLI::App& top) {
  std::vector<const CLI::App*> chain{&top};
  for (;;) {
    auto subs = chain.back()->get_subcommands();
    if (subs.empty()) return chain;
    chain.push_back(subs.front());
  }
}

std::string full_name(const CLI::App* app) {
  std::string name = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent()) {
    name = p->get_name() + " " + name;
  }
  return name;
}

std::string help_text(const CLI::App* app) {
  return to_valid_utf8(
      app->get_formatter()->make_help(app, full_name(app), CLI::AppFormatMode::Normal));
}

// Flags are options that expect no value at all.
bool takes_value(const CLI::Option* opt) {
  return opt->get_expected_max() > 0;
}

std::string option_label(const CLI::Option* opt) {
  if (!takes_value(opt)) return opt->get_name();
  return opt->get_name() + " " + opt->get_type_name();
}

ParseExit usage_error(const CLI::App* app, std::string_view message, std::string_view tip = {}) {
  std::string err = "error: " + std::string{message} + "\n";
  if (!tip.empty()) err += "  tip: " + std::string{tip} + "\n";
  err += CLI::Formatter{}.make_usage(app, full_name(app)) + std::string{kHint};
  return ParseExit{2, "", to_valid_utf8(err)};
}

ParseExit help_exit(const CLI::App* app, int status) {
  if (status == 0) return ParseExit{0, help_text(app), ""};
  return ParseExit{status, "", help_text(app)};
}

// A group given without its sub-command: alone it shows its help, with further
// arguments it is a usage error.
ParseExit missing_subcommand(const CLI::App* group) {
  bool anything_after = false;
  for (const CLI::Option* opt : group->get_options()) anything_after |= opt->count() > 0;
  return anything_after ? usage_error(group, kMissingSubcommand) : help_exit(group, 2);
}

// Edit distance with adjacent transpositions counted as one edit ("craete").
std::size_t typo_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// "a similar command exists: 'health'" when a name of `level` is a likely typo of `arg`:
// its long options for an argument that starts with "--", its sub-commands otherwise.
std::string similar_name(const CLI::App* level, std::string_view arg) {
  constexpr std::size_t kLongest = 64;  // longer is not a typo of a name
  const bool option = arg.starts_with("--");
  if (option) {
    arg.remove_prefix(2);
    arg = arg.substr(0, arg.find('='));
  }
  if (arg.empty() || arg.size() > kLongest || (!option && arg.starts_with('-'))) return {};
  std::vector<std::string> names;
  if (option) {
    for (const CLI::Option* opt : level->get_options()) {
      for (const std::string& name : opt->get_lnames()) names.push_back(name);
    }
  } else {
    for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
      names.push_back(sub->get_name());
    }
  }
  const std::size_t allowed = std::max<std::size_t>(1, arg.size() / 3);
  std::string best;
  std::size_t best_distance = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t d = typo_distance(arg, name);
    if (d > 0 && d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  if (best.empty()) return {};
  return option ? "a similar option exists: '--" + best + "'"
                : "a similar command exists: '" + best + "'";
}

std::optional<ParseExit> unexpected_argument(const CLI::App& top) {
  for (const CLI::App* app : selected_chain(top)) {
    auto left = app->remaining(false);
    if (!left.empty()) {
      return usage_error(app, "unexpected argument " + echo(left.front()),
                         similar_name(app, left.front()));
    }
  }
  return std::nullopt;
}

// CLI11 checks requirements before it looks for leftovers; an argument that belongs
// nowhere (`send --version`) is the better explanation, so it is reported first.
ParseExit required_error(const Grammar& grammar, const CLI::App& top, const CLI::Error& e) {
  if (auto unexpected = unexpected_argument(top)) return *unexpected;
  auto chain = selected_chain(top);
  if (grammar.is_group(chain.back())) return missing_subcommand(chain.back());
  for (const CLI::App* app : chain) {
    for (const CLI::Option* opt : app->get_options()) {
      if (opt->get_required() && opt->count() == 0) {
        return usage_error(app, std::string{kMissingArgument} + option_label(opt));
      }
    }
  }
  return usage_error(chain.back(), e.what());
}

// CLI11 says "--password: At Most 1 required but received 2".
ParseExit repeated_error(const CLI::App& top, const CLI::Error& e) {
  for (const CLI::App* app : selected_chain(top)) {
    for (const CLI::Option* opt : app->get_options()) {
      if (takes_value(opt) && opt->count() > 1) {
        return usage_error(
            app, "the argument '" + option_label(opt) + "' cannot be used multiple times");
      }
    }
  }
  return usage_error(selected_chain(top).back(), e.what());
}

ParseExit extras_error(const CLI::App& top, const CLI::Error& e) {
  if (auto unexpected = unexpected_argument(top)) return *unexpected;
  return usage_error(&top, e.what());
}

ParseExit help_command(const CLI::App* help) {
  const CLI::App* target = help->get_parent();
  for (const std::string& name : help->get_options().back()->results()) {
    auto subs =
        target->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
    if (subs.empty()) {
      return usage_error(help, "unrecognized subcommand " + echo(name), similar_name(target, name));
    }
    target = subs.front();
  }
  return help_exit(target, 0);
}

std::optional<ParseExit> invalid_utf8(const std::vector<const CLI::App*>& chain) {
  for (const CLI::App* app : chain) {
    for (const CLI::Option* opt : app->get_options()) {
      if (!takes_value(opt)) continue;
      for (const std::string& value : opt->results()) {
        if (!is_valid_utf8(value)) {
          return usage_error(app, "invalid UTF-8 in the value of '" + option_label(opt) + "'");
        }
      }
    }
  }
  return std::nullopt;
}

std::expected<std::optional<Command>, BuildError> extract_command(const Grammar& g,
                                                                  const CLI::App& top,
                                                                  Inputs& inputs) {
  const CLI::App* chosen = selected_chain(top).back();
  if (chosen == &top) return std::nullopt;
  // Groups require their sub-command while parsing; this is the one defensive stop.
  const Level* level = g.level_of(chosen);
  if (level == nullptr || level->spec->is_group()) {
    return std::unexpected(BuildError{std::string{kMissingSubcommand}});
  }
  Values values;
  for (std::size_t i = 0; i < level->options.size(); ++i) {
    const CLI::Option* opt = level->options[i];
    std::optional<std::string> last;
    if (takes_value(opt) && !opt->results().empty()) last = opt->results().back();
    values.add(level->spec->options[i].name, opt->count(), std::move(last));
  }
  auto built = level->spec->build(values, inputs);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(*built);
}

// With --start or --stop the command is parsed but never run, so nothing it would read
// is read: no prompt appears and standard input stays untouched. The stand-in values are
// shorter than a masked secret, so they mask nothing.
class UnreadInputs final : public Inputs {
 public:
  explicit UnreadInputs(Inputs& real) : real_(real) {}
  bool stdin_is_terminal() override { return real_.stdin_is_terminal(); }
  bool stderr_is_terminal() override { return false; }
  std::expected<std::string, std::string> stdin_line() override { return "-"; }
  std::expected<std::string, std::string> file(const std::string&) override { return "-"; }
  std::expected<Typed, std::string> ask(std::string_view) override { return "-"; }
  std::expected<Typed, std::string> confirm(std::string_view) override { return "y"; }
  void tell(std::string_view) override {}

 private:
  Inputs& real_;
};

std::expected<Cli, BuildError> extract(const Grammar& g, const CLI::App& top, Inputs& inputs) {
  Cli cli;
  cli.start = g.start->count() > 0;
  cli.stop = g.stop->count() > 0;
  cli.status = g.status->count() > 0;
  UnreadInputs unread(inputs);
  auto command = extract_command(g, top, cli.start || cli.stop ? unread : inputs);
  if (!command) return std::unexpected(command.error());
  cli.command = std::move(*command);
  // The innermost --profile and --timeout win; --json from any level; -v counts add up
  // over levels.
  unsigned verbose = 0;
  for (const Globals& level : g.levels()) {
    if (level.profile->count() > 0) {
      cli.profile = level.profile->results().back();
    }
    if (level.timeout->count() > 0) {
      cli.timeout = parse_seconds(level.timeout->results().back()).value();  // checked
    }
    cli.json |= level.json->count() > 0;
    verbose += static_cast<unsigned>(level.verbose->count());
  }
  cli.verbose = static_cast<std::uint8_t>(std::min(verbose, 255u));
  return cli;
}

// "-" alone and negative numbers are values (there are no numeric short options).
bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// What CLI11 would get wrong about the raw arguments, settled before it sees them:
// a flag with an attached value is refused; an empty attached value stays a value; a
// value option at the end or followed by something that looks like an option has no
// value (CLI11 would swallow `--password` as the value of `--username`, or the next
// argument after `--profile=`). "--" is refused: CLI11 would drop what follows.
std::expected<std::vector<std::string>, ParseExit> prescan(const Grammar& grammar,
                                                           std::span<const std::string_view> args) {
  // The level the arguments so far have selected, so that an option is looked up where
  // CLI11 will look for it and an error shows that level's usage line.
  const CLI::App* level = &grammar.top();
  std::vector<std::string> tokens;
  tokens.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") return std::unexpected(usage_error(level, "unexpected argument '--'"));
    if (!arg.starts_with("--")) {
      auto subs =
          level->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == arg; });
      if (!subs.empty()) level = subs.front();
      tokens.emplace_back(arg);
      continue;
    }
    auto eq = arg.find('=');
    const CLI::Option* opt = level->get_option_no_throw(std::string{arg.substr(0, eq)});
    if (opt == nullptr) {
      tokens.emplace_back(arg);
    } else if (eq != std::string_view::npos) {
      if (!takes_value(opt)) {
        return std::unexpected(usage_error(level, "unexpected value for '" + opt->get_name() +
                                                      "': it is a flag and takes no value"));
      }
      // Split so that the value travels as the next token, which CLI11 takes verbatim.
      tokens.emplace_back(arg.substr(0, eq));
      tokens.emplace_back(arg.substr(eq + 1));
    } else if (takes_value(opt)) {
      if (i + 1 == args.size() || looks_like_option(args[i + 1])) {
        std::string message =
            "a value is required for '" + option_label(opt) + "' but none was supplied";
        if (i + 1 < args.size()) {
          message += " (a value that starts with '-' is attached: " + opt->get_name() + "=-...)";
        }
        return std::unexpected(usage_error(level, message));
      }
      tokens.emplace_back(arg);
      tokens.emplace_back(args[++i]);
    } else {
      tokens.emplace_back(arg);
    }
  }
  return tokens;
}

ParseOutcome parse_with(Grammar& grammar, std::vector<std::string> tokens, Inputs& inputs) {
  CLI::App& top = grammar.top();
  std::reverse(tokens.begin(), tokens.end());  // CLI11 consumes from the back
  try {
    top.parse(std::move(tokens));
  } catch (const CLI::CallForHelp&) {
    return help_exit(selected_chain(top).back(), 0);
  } catch (const CLI::CallForAllHelp&) {
    return help_exit(selected_chain(top).back(), 0);
  } catch (const CLI::CallForVersion&) {
    return ParseExit{0, std::string{kVersionLine} + "\n", ""};
  } catch (const CLI::RequiredError& e) {
    return required_error(grammar, top, e);
  } catch (const CLI::ExtrasError& e) {
    return extras_error(top, e);
  } catch (const CLI::ArgumentMismatch& e) {
    return repeated_error(top, e);
  } catch (const CLI::Error& e) {
    return usage_error(selected_chain(top).back(), e.what());
  }

  auto chain = selected_chain(top);
  // After CLI11's own required options, as if these were among them.
  for (const auto& o : grammar.one_ofs()) {
    if (std::find(chain.begin(), chain.end(), o.level) == chain.end()) continue;
    if (o.first->count() > 0 || o.second->count() > 0) continue;
    if (o.asked_on_terminal && inputs.stdin_is_terminal()) continue;
    return usage_error(o.level, std::string{kMissingArgument} + option_label(o.first),
                       o.missing_tip);
  }
  for (const auto& c : grammar.conflicts()) {
    if (c.first->count() > 0 && c.second->count() > 0) {
      return usage_error(c.level, "the argument '" + option_label(c.first) +
                                      "' cannot be used with '" + option_label(c.second) + "'");
    }
  }
  if (grammar.is_help_command(chain.back())) return help_command(chain.back());
  // A state query runs no command, and one typed beside it would read as if it did.
  if (grammar.status->count() > 0 && chain.size() > 1) {
    return usage_error(&top, "the argument '--status' cannot be used with the command '" +
                                 full_name(chain.back()).substr(top.get_name().size() + 1) + "'");
  }
  if (auto bad = invalid_utf8(chain)) return *bad;
  auto cli = extract(grammar, top, inputs);
  if (!cli && !cli.error().usage)
    return ParseExit{1, "", to_valid_utf8(cli.error().message) + "\n"};
  if (!cli) return usage_error(chain.back(), cli.error().message);
  return std::move(*cli);
}

std::string display_name_of(std::string_view program_path) {
  auto slash = program_path.find_last_of('/');
  auto base = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  return base.empty() ? std::string{"velk_roomdeck"} : std::string{base};
}

void overwrite(char* value) {
  // Volatile so that the stores are kept: nothing in this process reads them again.
  for (volatile char* p = value; *p != '\0'; ++p) *p = 'x';
}

OptionDoc describe_option(const Grammar& g, const CLI::Option* opt) {
  OptionDoc doc;
  if (!opt->get_lnames().empty()) doc.long_name = "--" + opt->get_lnames().front();
  if (!opt->get_snames().empty()) doc.short_name = "-" + opt->get_snames().front();
  if (takes_value(opt)) doc.value_name = opt->get_type_name();
  doc.help = opt->get_description();
  doc.default_value = opt->get_default_str();
  doc.required = opt->get_required();
  doc.repeatable = g.is_counted(opt);
  for (const auto& c : g.conflicts()) {
    if (c.first == opt) doc.conflicts.push_back(c.second->get_name());
    if (c.second == opt) doc.conflicts.push_back(c.first->get_name());
  }
  for (const auto& o : g.one_ofs()) {
    if (o.first == opt) doc.one_of.push_back(o.second->get_name());
    if (o.second == opt) doc.one_of.push_back(o.first->get_name());
  }
  return doc;
}

CommandDoc describe_level(const Grammar& g, const CLI::App* app) {
  CommandDoc doc;
  doc.name = app->get_name();
  doc.help = app->get_description();
  doc.subcommand_required = app->get_require_subcommand_min() > 0;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional()) {
      std::string name = opt->get_name(true);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      doc.positional = "[" + name + "]...";
    } else if (!g.is_global(opt)) {
      doc.options.push_back(describe_option(g, opt));
    }
  }
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
    doc.subcommands.push_back(describe_level(g, sub));
  }
  return doc;
}

}  // namespace

GrammarDoc describe_grammar() {
  const Grammar g{std::string{kProgram}};
  GrammarDoc doc;
  doc.program = kProgram;
  doc.version = kVersion;
  const CLI::App& top = g.top();
  for (const CLI::Option* opt : top.get_options()) {
    if (g.is_global(opt)) doc.global_options.push_back(describe_option(g, opt));
  }
  doc.top = describe_level(g, &top);
  for (const Example& e : kExamples) {
    doc.examples.push_back(
        {std::string{kProgram} + " " + std::string{e.args}, std::string{e.help}});
  }
  for (const Variable& v : kEnvironment) {
    doc.environment.push_back({std::string{v.name}, std::string{v.help}});
  }
  return doc;
}

ParseOutcome parse(std::span<const std::string_view> args) {
  return parse(args, process_inputs());
}

ParseOutcome parse(std::span<const std::string_view> args, Inputs& inputs) {
  try {
    const auto words = args.empty() ? args : args.subspan(1);
    Grammar grammar{display_name_of(args.empty() ? std::string_view{} : args.front()), words};
    auto tokens = prescan(grammar, words);
    if (!tokens) return std::move(tokens.error());
    return parse_with(grammar, std::move(*tokens), inputs);
  } catch (const std::exception& e) {
    return ParseExit{2, "",
                     to_valid_utf8("error: " + std::string{e.what()} + "\n") + std::string{kHint}};
  }
}

ParseOutcome parse(int argc, const char* const* argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  return parse(std::span<const std::string_view>{args});
}

void hide_secrets(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    for (std::string_view name : kSecretOptions) {
      if (arg == name && i + 1 < argc) {
        overwrite(argv[i + 1]);
      } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        overwrite(argv[i] + name.size() + 1);
      }
    }
  }
}

}  // namespace velk::roomdeck
