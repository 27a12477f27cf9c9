// The command line, read from left to right against the levels the command table makes
// (grammar_tree.hpp): each word that names a sub-command of the current level enters it,
// and an option is looked up on the current level only; every level takes the global
// options. What the arguments mean is settled in this order, and the first fault found
// is the one reported:
//   1. While reading: "--" and a value option without its value (at the end, or followed
//      by something that looks like an option: a value starting with '-' is attached with
//      '='); a flag with an attached value.
//   2. --version on the top level; then, level by level from the top and in help's order
//      of options, a value of the wrong form (--limit, --timeout) and a value option given
//      twice on one level.
//   3. --help or -h on any level: the help of the innermost level.
//   4. An argument that belongs nowhere (the first, on the outermost level that has one),
//      with a tip when it is a likely typo of a name there.
//   5. A group without its sub-command (its help alone, or a usage error when something
//      was given on its level); a required option missing; one of a pair missing; both of
//      a pair, or --start with --stop.
//   6. `help [COMMAND]...`; a command beside --status; values that are not valid UTF-8;
//      then, with each value bound into its member, --output and --fields against the
//      command's row, and a value that may not be empty.
// Nothing is read here: a password or a message from elsewhere is read by the run's
// preparation (prepare.hpp), once the parse has said where it comes from.
// Short options are flags and may be run together (`-vv`, `-vh`); a word starting with
// '-' and a digit, or "-" alone, is a word.
#include "grammar.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <optional>
#include <vector>

#include "commands.hpp"
#include "grammar_tree.hpp"
#include "help.hpp"
#include "program.hpp"
#include "seconds.hpp"
#include "typo.hpp"
#include "velk/text/utf8.hpp"

namespace velk::roomdeck {
namespace {

constexpr std::string_view kHint = "Run with --help for more information.\n";
constexpr std::string_view kMissingArgument = "the following required argument was not provided: ";
constexpr std::string_view kMissingSubcommand = "a subcommand is required but one was not provided";

// Long enough to recognise an argument, short enough that a pasted blob does not
// flood the terminal.
constexpr std::size_t kEchoLimit = 80;

std::string echo(const Console& console, std::string_view arg) {
  if (arg.size() <= kEchoLimit) return "'" + console.quoted(arg) + "'";
  return "'" + console.quoted(arg.substr(0, kEchoLimit)) + "...'";
}

std::string to_valid_utf8(std::string_view s) {
  return text::to_text_lossy(s);
}

// A character that may follow the dash of an option's name.
bool starts_a_name(char c) {
  return c != '-' && c != '!' && c != ' ' && c != '\n';
}

// "-" alone and negative numbers are values (there are no numeric short options).
bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Where a word's bytes stand in the argument vector: byte j (from 1) of the word is byte
// j + shift of argument `index`. A word made of what follows a short flag ("-v-json"
// reads "-json") has the '-' put in front and is shifted by one more.
struct Origin {
  std::size_t index = 0;
  std::size_t shift = 0;
};

// What was typed on one level of the chain of levels the arguments selected.
struct TypedLevel {
  explicit TypedLevel(Node n) : node(n), options(options_of(n)), values(options.size()) {}

  Node node;
  std::vector<const OptionSpec*> options;
  // Per option, one entry each time it was given (empty for a flag).
  std::vector<std::vector<std::string_view>> values;
  std::vector<std::string> extra;         // arguments that belong nowhere, as reported
  std::vector<std::string_view> targets;  // the words after `help`

  std::size_t count(std::string_view name) const {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i]->name == name) return values[i].size();
    }
    return 0;
  }
};

Outcome usage_outcome(Node node, std::string_view program, std::string_view message,
                      std::string_view tip = {}) {
  std::string err = "error: " + std::string{message} + "\n";
  if (!tip.empty()) err += "  tip: " + std::string{tip} + "\n";
  err += usage_line(node, program) + std::string{kHint};
  return Outcome{2, "", to_valid_utf8(err)};
}

class Parser {
 public:
  Parser(std::string_view program_path, std::span<const std::string_view> words,
         const Console& console)
      : program_(program_name(program_path)), words_(words), console_(console) {
    chain_.emplace_back(top_node());
  }

  ParseOutcome parse() {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (auto fault = read(words_[i], i, Origin{i + 1, 0})) return std::move(*fault);
    }
    if (auto exit = settle()) return std::move(*exit);
    auto cli = extract();
    if (!cli) return usage_error(chain_.back().node, cli.error());
    return std::move(*cli);
  }

 private:
  Outcome usage_error(Node node, std::string_view message, std::string_view tip = {}) const {
    return usage_outcome(node, program_, message, tip);
  }

  Outcome help_exit(Node node, int status) const {
    std::string text = to_valid_utf8(help_text(node, program_));
    if (status == 0) return Outcome{0, std::move(text), ""};
    return Outcome{status, "", std::move(text)};
  }

  // "a similar command exists: 'health'" when a name on `node` is a likely typo of `arg`:
  // its long options for an argument that starts with "--", its sub-commands otherwise.
  static std::string similar_name(Node node, std::string_view arg) {
    constexpr std::size_t kLongest = 64;  // longer is not a typo of a name
    const bool option = arg.starts_with("--");
    if (option) {
      arg.remove_prefix(2);
      arg = arg.substr(0, arg.find('='));
    }
    if (arg.empty() || arg.size() > kLongest || (!option && arg.starts_with('-'))) return {};
    std::vector<std::string_view> names;
    if (option) {
      for (const OptionSpec* o : options_of(node)) names.push_back(o->name.substr(2));
    } else {
      for (Node child : children(node)) names.push_back(name_of(child));
    }
    const std::string_view best = nearest_name(arg, names);
    if (best.empty()) return {};
    return option ? "a similar option exists: '--" + std::string{best} + "'"
                  : "a similar command exists: '" + std::string{best} + "'";
  }

  // One argument on the current level; `i` moves on past a value it takes.
  std::optional<Outcome> read(std::string_view arg, std::size_t& i, Origin origin) {
    TypedLevel& at = chain_.back();
    if (arg == "--") return usage_error(at.node, "unexpected argument '--'");
    if (arg.starts_with("--")) return read_long(at, arg, i, origin);
    if (arg.size() > 1 && arg[0] == '-' && starts_a_name(arg[1])) {
      const bool digit = arg[1] >= '0' && arg[1] <= '9';
      if (!digit ||
          find(at, [&](const OptionSpec& o) { return o.short_name == arg.substr(0, 2); })) {
        return read_short(at, arg, i, origin);
      }
    }
    read_word(at, arg);
    return std::nullopt;
  }

  template <class Match>
  static std::optional<std::size_t> find(const TypedLevel& at, Match match) {
    for (std::size_t k = 0; k < at.options.size(); ++k) {
      if (match(*at.options[k])) return k;
    }
    return std::nullopt;
  }

  // A secret value is wiped from the argument memory wherever the parse found it, so
  // that no second reading of the arguments can disagree with this one.
  void note_value(const OptionSpec& option, Origin origin, std::size_t at, std::size_t length) {
    if (option.secret) secrets_in_argv_.push_back({origin.index, at + origin.shift, length});
  }

  std::optional<Outcome> read_long(TypedLevel& at, std::string_view arg, std::size_t& i,
                                   Origin origin) {
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const auto k = find(at, [&](const OptionSpec& o) { return o.name == name; });
    if (!k) {
      if (arg.size() > 2 && starts_a_name(arg[2])) {
        at.extra.emplace_back(arg);
      } else {
        read_word(at, arg);
      }
      return std::nullopt;
    }
    const OptionSpec& option = *at.options[*k];
    if (eq != std::string_view::npos) {
      if (!option.takes_value()) {
        return usage_error(at.node, "unexpected value for '" + std::string{option.name} +
                                        "': it is a flag and takes no value");
      }
      at.values[*k].push_back(arg.substr(eq + 1));
      note_value(option, origin, eq + 1, arg.size() - eq - 1);
      return std::nullopt;
    }
    return take(at, *k, i);
  }

  // An option without an attached value: a flag, or one whose value is the next argument.
  std::optional<Outcome> take(TypedLevel& at, std::size_t k, std::size_t& i) {
    const OptionSpec& option = *at.options[k];
    if (!option.takes_value()) {
      at.values[k].emplace_back();
      return std::nullopt;
    }
    if (i + 1 == words_.size() || looks_like_option(words_[i + 1])) {
      std::string message =
          "a value is required for '" + option_label(option) + "' but none was supplied";
      if (i + 1 < words_.size()) {
        message +=
            " (a value that starts with '-' is attached: " + std::string{option.name} + "=-...)";
      }
      return usage_error(at.node, message);
    }
    at.values[k].push_back(words_[++i]);
    note_value(option, Origin{i + 1, 0}, 0, words_[i].size());
    return std::nullopt;
  }

  // "-vh": each letter a flag; from the first letter that is none, the rest belongs
  // nowhere. What follows a flag is read as an argument of its own ("-v-json").
  std::optional<Outcome> read_short(TypedLevel& at, std::string_view arg, std::size_t& i,
                                    Origin origin) {
    const std::string_view name = arg.substr(0, 2);
    const auto k = find(at, [&](const OptionSpec& o) { return o.short_name == name; });
    if (!k) {
      at.extra.emplace_back(arg);
      return std::nullopt;
    }
    const OptionSpec& option = *at.options[*k];
    if (option.takes_value() && arg.size() > 2) {
      const std::size_t from = arg[2] == '=' ? 3 : 2;
      at.values[*k].push_back(arg.substr(from));
      note_value(option, origin, from, arg.size() - from);
      return std::nullopt;
    }
    if (auto fault = take(at, *k, i)) return fault;
    if (arg.size() == 2) return std::nullopt;
    const std::string& rest = derived_.emplace_back("-" + std::string{arg.substr(2)});
    return read(rest, i, Origin{origin.index, origin.shift + 1});
  }

  void read_word(TypedLevel& at, std::string_view word) {
    if (at.node.help_command) {
      at.targets.push_back(word);
      return;
    }
    for (Node child : children(at.node)) {
      if (name_of(child) == word) {
        chain_.emplace_back(child);
        return;
      }
    }
    at.extra.emplace_back(word);
  }

  std::string invalid_value(const OptionSpec& option, std::string_view value) const {
    std::string text =
        std::string{option.name} + ": invalid value " + echo(console_, value) + ": expected ";
    if (option.not_empty && value.empty()) return text + "a text that is not empty";
    if (!option.choices.empty()) {
      text += "one of";
      for (std::size_t i = 0; i < option.choices.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += option.choices[i];
      }
      return text;
    }
    if (option.kind == ValueKind::Unsigned) {
      return text + "an unsigned decimal integer from 0 to " +
             std::to_string(std::numeric_limits<std::uint64_t>::max());
    }
    return text + "a positive number of seconds, such as 30 or 0.5";
  }

  static bool well_formed(const OptionSpec& option, std::string_view value) {
    if (!option.choices.empty()) {
      return std::find(option.choices.begin(), option.choices.end(), value) != option.choices.end();
    }
    switch (option.kind) {
      case ValueKind::Unsigned:
        return parse_unsigned(value).has_value();
      case ValueKind::Seconds:
        return parse_seconds(value).has_value();
      case ValueKind::Flag:
      case ValueKind::Text:
        return true;
    }
    return true;
  }

  // Steps 2 to 6 of the header, up to the build: the first step that finds something
  // ends the parse.
  std::optional<Outcome> settle() const {
    using Step = std::optional<Outcome> (Parser::*)() const;
    for (Step step : {&Parser::version, &Parser::malformed_or_repeated, &Parser::help,
                      &Parser::left_over, &Parser::missing, &Parser::pair_broken,
                      &Parser::help_command, &Parser::beside_a_query, &Parser::invalid_utf8}) {
      if (auto exit = (this->*step)()) return exit;
    }
    return std::nullopt;
  }

  std::optional<Outcome> version() const {
    if (chain_.front().count("--version") == 0) return std::nullopt;
    return Outcome{0, std::string{kProgram} + " " + std::string{kVersion} + "\n", ""};
  }

  std::optional<Outcome> malformed_or_repeated() const {
    for (const TypedLevel& at : chain_) {
      for (std::size_t k = 0; k < at.options.size(); ++k) {
        const OptionSpec& option = *at.options[k];
        for (std::string_view value : at.values[k]) {
          if (!well_formed(option, value)) {
            return usage_error(chain_.back().node, invalid_value(option, value));
          }
        }
        if (option.takes_value() && at.values[k].size() > 1) {
          return usage_error(
              at.node, "the argument '" + option_label(option) + "' cannot be used multiple times");
        }
      }
    }
    return std::nullopt;
  }

  std::optional<Outcome> help() const {
    for (const TypedLevel& at : chain_) {
      if (at.count("--help") > 0) return help_exit(chain_.back().node, 0);
    }
    return std::nullopt;
  }

  std::optional<Outcome> left_over() const {
    for (const TypedLevel& at : chain_) {
      if (!at.extra.empty()) {
        return usage_error(at.node, "unexpected argument " + echo(console_, at.extra.front()),
                           similar_name(at.node, at.extra.front()));
      }
    }
    return std::nullopt;
  }

  // A group without its sub-command, a required option, one of a pair.
  std::optional<Outcome> missing() const {
    const TypedLevel& last = chain_.back();
    if (needs_subcommand(last.node)) {
      const bool anything = std::any_of(last.values.begin(), last.values.end(),
                                        [](const auto& v) { return !v.empty(); });
      return anything ? usage_error(last.node, kMissingSubcommand) : help_exit(last.node, 2);
    }
    for (const TypedLevel& at : chain_) {
      for (std::size_t k = 0; k < at.options.size(); ++k) {
        const OptionSpec& o = *at.options[k];
        // A required option that has an alternative (`--user-id`, `--from-file`) is
        // given by giving that.
        if (o.required && at.values[k].empty() &&
            (o.alternative.empty() || at.count(o.alternative) == 0)) {
          return usage_error(at.node, std::string{kMissingArgument} + option_label(o),
                             o.missing_tip);
        }
      }
    }
    for (const TypedLevel& at : chain_) {
      for (const OptionSpec* o : at.options) {
        if (o->alternative.empty() || at.count(o->name) > 0 || at.count(o->alternative) > 0) {
          continue;
        }
        if (o->asked_on_terminal && console_.in().terminal) continue;
        return usage_error(at.node, std::string{kMissingArgument} + option_label(*o),
                           o->missing_tip);
      }
    }
    return std::nullopt;
  }

  // Both of a pair, or an option with one it excludes.
  std::optional<Outcome> pair_broken() const {
    for (const TypedLevel& at : chain_) {
      for (const OptionSpec* o : at.options) {
        std::vector<std::string_view> others(o->excludes.begin(), o->excludes.end());
        if (!o->alternative.empty()) others.insert(others.begin(), o->alternative);
        for (std::string_view other : others) {
          if (at.count(o->name) == 0 || at.count(other) == 0) continue;
          const auto k = find(at, [&](const OptionSpec& x) { return x.name == other; });
          return usage_error(at.node, "the argument '" + option_label(*o) +
                                          "' cannot be used with '" +
                                          option_label(*at.options[*k]) + "'");
        }
      }
    }
    return std::nullopt;
  }

  // `help [COMMAND]...`: the help of the level the words name below the one it is on.
  std::optional<Outcome> help_command() const {
    const TypedLevel& help = chain_.back();
    if (!help.node.help_command) return std::nullopt;
    Node target{help.node.row, false};
    for (std::string_view name : help.targets) {
      const auto below = children(target);
      auto it = std::find_if(below.begin(), below.end(),
                             [&](Node child) { return name_of(child) == name; });
      if (it == below.end()) {
        return usage_error(help.node, "unrecognized subcommand " + echo(console_, name),
                           similar_name(target, name));
      }
      target = *it;
    }
    return help_exit(target, 0);
  }

  // A query of its own runs no command, and one typed beside it would read as if it did.
  std::optional<Outcome> beside_a_query() const {
    const TypedLevel& top = chain_.front();
    for (const OptionSpec* o : top.options) {
      if (o->no_command && top.count(o->name) > 0 && chain_.size() > 1) {
        return usage_error(top.node, "the argument '" + option_label(*o) +
                                         "' cannot be used with the command '" +
                                         path_of(chain_.back().node) + "'");
      }
    }
    return std::nullopt;
  }

  std::optional<Outcome> invalid_utf8() const {
    for (const TypedLevel& at : chain_) {
      for (std::size_t k = 0; k < at.options.size(); ++k) {
        for (std::string_view value : at.values[k]) {
          if (at.options[k]->takes_value() && !text::check_utf8(value).valid) {
            return usage_error(
                at.node, "invalid UTF-8 in the value of '" + option_label(*at.options[k]) + "'");
          }
        }
      }
    }
    return std::nullopt;
  }

  // Every value into its member: the top level's into the `Cli`, the command's into the
  // record its row makes. The innermost --profile and --timeout count, as each level binds
  // over the one above; --json from any level; -v counts add up over levels.
  std::expected<Cli, std::string> extract() {
    Typed typed;
    const TypedLevel& leaf = chain_.back();
    const CommandSpec* row = chain_.size() > 1 ? leaf.node.row : nullptr;
    if (row != nullptr) {
      typed.cli.command = row->record();
      typed.cli.row = row;
    }
    for (const TypedLevel& at : chain_) {
      for (std::size_t k = 0; k < at.options.size(); ++k) {
        const OptionSpec& option = *at.options[k];
        if (option.bind == nullptr) continue;
        for (std::string_view value : at.values[k]) option.bind(typed, value);
      }
    }
    typed.cli.secrets_in_argv = secrets_in_argv_;
    if (row == nullptr) return std::move(typed.cli);
    if (auto chosen = choose_output(typed, *row); !chosen) {
      return std::unexpected(std::move(chosen.error()));
    }
    for (std::size_t k = 0; k < leaf.options.size(); ++k) {
      const OptionSpec& option = *leaf.options[k];
      if (!option.not_empty || leaf.values[k].empty() || !leaf.values[k].back().empty()) continue;
      return std::unexpected(invalid_value(option, leaf.values[k].back()));
    }
    return std::move(typed.cli);
  }

  // `--output` and `--fields` for the command's row; `--json` is `--output json`.
  static std::expected<void, std::string> choose_output(Typed& typed, const CommandSpec& row) {
    Cli& cli = typed.cli;
    if (typed.output) {
      cli.output = *typed.output;
      if (cli.json && cli.output != format::Format::Json) {
        return std::unexpected("the argument '--json' cannot be used with '--output " +
                               std::string{format::name(cli.output)} + "'");
      }
    } else if (cli.json) {
      cli.output = format::Format::Json;
    }
    cli.json = cli.output == format::Format::Json;
    const std::string command = path_of(Node{&row, false});
    if (std::find(row.formats.begin(), row.formats.end(), cli.output) == row.formats.end()) {
      std::string known;
      for (std::size_t i = 0; i < row.formats.size(); ++i) {
        known += i == 0 ? "" : i + 1 == row.formats.size() ? " or " : ", ";
        known += format::name(row.formats[i]);
      }
      return std::unexpected("--output " + std::string{format::name(cli.output)} + ": '" + command +
                             "' writes only " + known);
    }
    if (!typed.fields) return {};
    if (!format::has_fields(cli.output)) {
      return std::unexpected(std::string{"--fields: only with --output tsv, csv or jsonl"});
    }
    auto chosen = format::choose(*typed.fields, row.fields);
    if (!chosen) return std::unexpected("--fields: " + chosen.error());
    cli.fields = std::move(*chosen);
    return {};
  }

  std::string program_;
  std::span<const std::string_view> words_;
  const Console& console_;
  std::vector<TypedLevel> chain_;
  std::deque<std::string> derived_;  // what follows a short flag in its word, read as a word
  std::vector<ArgvSpan> secrets_in_argv_;
};

}  // namespace

std::string program_name(std::string_view program_path) {
  auto slash = program_path.find_last_of('/');
  auto base = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  return base.empty() ? std::string{kProgram} : std::string{base};
}

Outcome usage_error(const CommandSpec& row, std::string_view program, std::string_view message,
                    std::string_view tip) {
  return usage_outcome(Node{&row, false}, program, message, tip);
}

ParseOutcome parse(std::span<const std::string_view> args, const Console& console) {
  const auto words = args.empty() ? args : args.subspan(1);
  Parser parser{args.empty() ? std::string_view{} : args.front(), words, console};
  return parser.parse();
}

ParseOutcome parse(int argc, const char* const* argv, const Console& console) {
  std::vector<std::string_view> args(argv, argv + argc);
  return parse(std::span<const std::string_view>{args}, console);
}

}  // namespace velk::roomdeck
