/*
 * Fills the marker lines of a hand-written roff source with sections generated from the grammar.
 * man_page builds all the sections first, then swaps each in for its marker line and fills in the
 * version last. The options and commands sections can fail: option_entry reports an option that
 * has no text, and that error passes up through the section to the caller, so a partial page is
 * not returned. Help texts, names and table sentences go through roff_text once, where they join
 * the markup; a second pass would make the escapes themselves print.
 */
#include "man_page.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "levels.hpp"

namespace velk::doc {
namespace {

using roomdeck::GrammarDoc;
using roomdeck::OptionDoc;

// Takes plain text and escapes it here. The closing \fR goes back to roman, not to the font in use
// before, so the result belongs in roman text.
std::string bold(std::string_view text) {
  return "\\fB" + roff_text(text) + "\\fR";
}

std::string italic(std::string_view text) {
  return "\\fI" + roff_text(text) + "\\fR";
}

// "-v, --verbose" or "--limit <LIMIT>", as the option is typed.
std::string option_usage(const OptionDoc& option) {
  std::string out;
  for (const auto& name : names_of(option)) {
    if (!out.empty()) out += ", ";
    out += bold(name);
  }
  if (!option.value_name.empty()) out += " " + italic(option.value_name);
  return out;
}

// What the page says of an option beyond its help line, by the path of its command (""
// for the options before the command) and its long name. An option whose help shows its
// name alone must have one: the page gives every option a sentence, and the help keeps
// its own texts.
struct Sentence {
  std::string_view path, option, text;
};
// The texts are plain and are escaped when used. A row whose path or option matches nothing has no
// effect, so after a rename in the grammar the row must follow: an option with a help text would
// silently lose its sentence, and one without would make the page fail.
constexpr Sentence kSentences[] = {
    {"", "--status",
     "The state is printed as the process manager reports it, with the process id when there "
     "is one; with --json, the status record. Exit status 0 while the service runs, 3 when it "
     "does not or is not registered (see EXIT STATUS)."},
    {"", "--profile",
     "Without it, VELK_PROFILE names the profile when set. The commands that act on the proxy "
     "server's default profile (see COMMANDS) refuse one with a usage error; an empty "
     "--profile= runs them there. On a terminal, when the server answers a command with an "
     "error and does not list the profile, a hint names the profiles it has (at most 20) and "
     "the nearest one."},
    {"health", "--exit-code",
     "For monitoring: the output stays the same; the status is 0 when both are well and 1 when "
     "the call fails (see EXIT STATUS). Without it an unhealthy answer exits 0."},
    {"users create", "--username",
     "The name of the new user, such as erin, sent as typed; the server makes its user id, "
     "@erin:server, from it."},
    {"users create", "--password",
     "The new user's password. Given here it shows in the shell's history and, for a moment, "
     "in the process list: --password-stdin or the prompt keep it off the command line (see "
     "SECURITY)."},
    {"users create", "--admin", "Makes the new user an administrator of the server."},
    {"users create", "--displayname",
     "Sent as typed; without it the request carries no display name."},
    {"users delete", "--user-id",
     "The user to deactivate, as a full user id, @name:server. On a terminal the tool asks "
     "before it sends the request."},
    {"users delete", "--from-file",
     "One user id a line; blank lines and lines starting with # are skipped, a repeated id "
     "is dropped, and a line that holds no user id is a usage error before anything is "
     "sent. Without --yes the tool asks once, on the controlling terminal, and without one "
     "it needs --yes. Each id gets its line, each failure its error on standard error, and "
     "the run ends with a summary there; the first Ctrl-C lets the call in flight finish "
     "first."},
    {"users delete", "--dry-run", "Nothing is sent and nothing asked."},
    {"rooms disable", "--from-file",
     "One room id a line, read and checked as for users delete --from-file."},
    {"rooms enable", "--from-file",
     "One room id a line, read and checked as for users delete --from-file."},
    {"users reset-password", "--user-id",
     "The user whose password is set, as a full user id, @name:server."},
    {"users reset-password", "--new-password",
     "The new password. Given here it shows in the shell's history and, for a moment, in the "
     "process list: --new-password-stdin or the prompt keep it off the command line (see "
     "SECURITY)."},
    {"rooms disable", "--room-id",
     "The room to disable, as its room id, !opaque:server (quoted in a shell, where ! may "
     "expand)."},
    {"rooms enable", "--room-id",
     "The room to enable again, as its room id, !opaque:server (quoted in a shell, where ! "
     "may expand)."},
    {"send", "--room-id", "The room id, !opaque:server, quoted in a shell."},
    {"send", "--message", "Sent as typed, an empty text too."},
    {"send", "--message-file",
     "The whole file is the message; it must be valid UTF-8 and not empty."},
    {"messages", "--room-id", "The room id, !opaque:server, quoted in a shell."},
};

// Said of a command whose request names no profile.
constexpr std::string_view kDefaultProfileOnly =
    "It acts on the proxy server's default profile, as its request names none: a profile "
    "given by --profile or VELK_PROFILE is a usage error (status 2), and an empty --profile= "
    "runs it there.";

// Path and long name must both match, so --room-id reads differently under "send" and "rooms
// enable". No match gives an empty view, which option_entry takes as no sentence.
std::string_view sentence_of(std::string_view path, const OptionDoc& option) {
  for (const Sentence& s : kSentences) {
    if (s.path == path && s.option == option.long_name) return s.text;
  }
  return {};
}

// Builds one .TP entry: the tag line, then the whole body on one text line. The body starts as the
// help text and grows through add, so "Limit the list" on a required option becomes "Limit the
// list. Required."; a help text that nothing follows stays without a period.
std::expected<std::string, std::string> option_entry(std::string_view path,
                                                     const OptionDoc& option) {
  std::string body = roff_text(option.help);
  // The grammar's help texts are phrases without a final period.
  auto add = [&](std::string_view sentence) {
    // The sentence must be escaped already, since some carry font changes from bold. After a
    // period only a space is added, so the joint never shows two.
    if (!body.empty()) body += body.ends_with('.') ? " " : ". ";
    body += sentence;
  };
  if (auto sentence = sentence_of(path, option); !sentence.empty()) add(roff_text(sentence));
  // Tested before the notes below are added, so an option whose only text would be "Required."
  // still counts as having no sentence.
  if (body.empty()) {
    return std::unexpected("no sentence for " + std::string{path} + " " + option.long_name);
  }
  if (option.required) add("Required.");
  if (!option.one_of.empty()) {
    std::string others;
    for (const auto& other : option.one_of) {
      if (!others.empty()) others += ", ";
      others += bold(other);
    }
    // With one alternative this reads "Needed unless --a is given."; with two, "Needed unless one
    // of --a, --b is given."
    add("Needed unless " + std::string{option.one_of.size() > 1 ? "one of " : ""} + others +
        " is given.");
  }
  if (!option.default_value.empty()) add("Default: " + roff_text(option.default_value) + ".");
  if (option.repeatable) add("May be repeated.");
  return ".TP\n" + option_usage(option) + "\n" + body + "\n";
}

using Section = std::expected<std::string, std::string>;

// Options of the top level and global ones are both looked up under the empty path, so the table's
// "" rows serve either list. The first option without a text ends the section with its error.
Section options_section(const GrammarDoc& grammar) {
  std::string out = ".SH OPTIONS\nBefore the command only:\n";
  for (const auto* options : {&grammar.top.options, &grammar.global_options}) {
    // The address tells the second list from the first, so its introduction is written once,
    // between the two.
    if (options == &grammar.global_options) {
      out += ".PP\nBefore the command and after any command or sub-command:\n";
    }
    for (const auto& option : *options) {
      auto entry = option_entry("", option);
      if (!entry) return entry;
      out += *entry;
    }
  }
  return out;
}

// The first form of the synopsis: the options before the command, those that exclude each
// other as one choice, then the global ones, each as it is typed.
std::string synopsis(const GrammarDoc& grammar) {
  // The no-break marker of a word's start (\\%) would mark a break point inside one; the
  // whole bracket is the word.
  auto name_of = [](std::string_view name) {
    // "--limit" comes back from roff_text as "\%\-\-limit" and leaves here as "\-\-limit".
    std::string text = roff_text(name);
    return text.starts_with("\\%") ? text.substr(2) : text;
  };
  auto typed = [&](const OptionDoc& option) {
    // The short name is preferred here, while command_heading takes the long one first.
    const std::string name = option.short_name.empty() ? option.long_name : option.short_name;
    std::string out = ".RB \\%[ " + name_of(name);
    if (!option.value_name.empty()) {
      // Drops the first and last character, so a value name must come in brackets: "<LIMIT>"
      // becomes "LIMIT", which .IR sets in italics before a roman "]".
      std::string value = option.value_name.substr(1, option.value_name.size() - 2);
      out += "\n.IR " + roff_text(value) + " ]";
    } else {
      out += option.repeatable ? " ...]" : " ]";
    }
    return out + "\n";
  };
  std::string out = ".SY " + roff_text(grammar.program) + "\n";
  std::vector<std::string> shown;
  for (const auto& option : grammar.top.options) {
    // Skips an option already printed as part of an earlier choice: when --a and --b exclude each
    // other, --a writes "[--a|--b]" and --b adds nothing.
    if (option.long_name == "--version" ||
        std::find(shown.begin(), shown.end(), option.long_name) != shown.end()) {
      continue;
    }
    if (option.conflicts.empty()) {
      out += typed(option);
      continue;
    }
    // .RB alternates between roman and bold, argument by argument, so the order bracket, name,
    // bar, name, bracket puts just the names in bold. An extra or missing argument would swap the
    // fonts of the rest.
    std::string choice = ".RB \\%[ " + name_of(option.long_name);
    for (const auto& other : option.conflicts) {
      choice += " | " + name_of(other);
      shown.push_back(other);
    }
    out += choice + " ]\n";
  }
  for (const auto& option : grammar.global_options) {
    if (option.long_name != "--help") out += typed(option);
  }
  // The two .RI lines render as "[COMMAND [OPTIONS]]", and .YS closes the block that .SY opened.
  return out + ".RI [ COMMAND\n.RI [ OPTIONS ]]\n.YS\n";
}

// A leaf command's heading: its path, then its options as they are typed, optional ones
// in brackets.
bool is_global(const GrammarDoc& grammar, const OptionDoc& option) {
  return std::any_of(grammar.global_options.begin(), grammar.global_options.end(),
                     [&](const OptionDoc& g) { return g.long_name == option.long_name; });
}

// The options a command's entry lists: its own, without its copy of a global one.
std::vector<OptionDoc> own_options(const GrammarDoc& grammar, const Level& level) {
  std::vector<OptionDoc> out;
  // Reads the command's own list, not level.options, to which levels_of has already added the
  // global ones. A copy of a global option is described in the OPTIONS section instead.
  for (const auto& option : level.command->options) {
    if (!is_global(grammar, option)) out.push_back(option);
  }
  return out;
}

// Gives the path, the options and then the positional, such as "users create --username <NAME>
// [--admin]" before escaping. The text is meant for one quoted macro argument, so it carries no
// font changes.
std::string command_heading(const Level& level, const std::vector<OptionDoc>& options) {
  auto usage_of = [](const OptionDoc& option) {
    std::string usage = roff_text(option.long_name.empty() ? option.short_name : option.long_name);
    if (!option.value_name.empty()) usage += " " + roff_text(option.value_name);
    return usage;
  };
  std::string out = roff_text(level.path);
  std::vector<std::string> shown;
  for (const auto& option : options) {
    if (std::find(shown.begin(), shown.end(), option.long_name) != shown.end()) continue;
    if (option.one_of.empty()) {
      out += " " + (option.required ? usage_of(option) : "[" + usage_of(option) + "]");
      continue;
    }
    // Options of which exactly one is needed, together where the first of them stands.
    std::string group = usage_of(option);
    // Walks the command's options rather than one_of, so the group keeps the order of the command
    // and leaves out names the command does not have. If --a and --b need each other's absence,
    // --a writes "(--a <A> | --b <B>)" and --b is skipped when its turn comes.
    for (const auto& other : options) {
      if (std::find(option.one_of.begin(), option.one_of.end(), other.long_name) ==
          option.one_of.end()) {
        continue;
      }
      group += " | " + usage_of(other);
      shown.push_back(other.long_name);
    }
    out += " (" + group + ")";
  }
  if (!level.command->positional.empty()) out += " " + roff_text(level.command->positional);
  return out;
}

// Writes one .SS subsection for each command that can be run by itself; the top level and commands
// that only group sub-commands get none. An option without a text ends the section with its error.
Section commands_section(const GrammarDoc& grammar) {
  std::string out = ".SH COMMANDS\n";
  for (const auto& level : levels_of(grammar)) {
    if (level.path.empty() || !level.command->subcommands.empty()) continue;
    // One `help` explains them all: the one of the top level.
    const bool nested_help =
        names_commands(*level.command) && level.path.find(' ') != std::string::npos;
    // A space in the path marks a nested level: "help" is kept, "users help" is dropped.
    if (nested_help) continue;
    const auto options = own_options(grammar, level);
    // The quotes make the heading a single argument of .SS although it contains spaces.
    out += ".SS \"" + command_heading(level, options) + "\"\n" + roff_text(level.command->help);
    if (level.command->refuses_profile) {
      // The period closes the help phrase, which has none of its own; the sentence that follows
      // brings its own.
      out += ".\n" + roff_text(kDefaultProfileOnly);
    }
    out += "\n";
    for (const auto& option : options) {
      // The level's path is the key into kSentences, so it must be spelled as there, with single
      // spaces: "users create".
      auto entry = option_entry(level.path, option);
      if (!entry) return entry;
      out += *entry;
    }
  }
  return out;
}

std::string environment_section(const GrammarDoc& grammar) {
  std::string out = ".SH ENVIRONMENT\n";
  for (const auto& variable : grammar.environment) {
    // The period is added unconditionally, so the help of a variable must come without one.
    out += ".TP\n" + bold(variable.name) + "\n" + roff_text(variable.help) + ".\n";
  }
  return out;
}

std::string examples_section(const GrammarDoc& grammar) {
  std::string out = ".SH EXAMPLES\n";
  for (const auto& example : grammar.examples) {
    const bool ends_sentence = example.help.ends_with('?') || example.help.ends_with('.');
    // A help text such as "List the rooms" gets a colon to lead into the command, while one ending
    // in "?" or "." stays as it is. .EX and .EE keep the command's line unfilled.
    out += roff_text(example.help) + (ends_sentence ? "" : ":") + "\n.PP\n.RS\n.EX\n$ " +
           roff_text(example.command) + "\n.EE\n.RE\n.PP\n";
  }
  return out;
}

// Replaces the first line that consists of the marker alone and returns false when there is none.
// A marker inside a sentence does not match, as line breaks are required on both sides.
bool replace_line(std::string& page, std::string_view marker, const std::string& with) {
  const std::string line = "\n" + std::string{marker} + "\n";
  auto at = page.find(line);
  if (at == std::string::npos) return false;
  // The line break before the marker stays and the one after it goes, so the inserted section must
  // end with its own.
  page.replace(at + 1, line.size() - 1, with);
  return true;
}

}  // namespace

std::string roff_text(std::string_view text) {
  std::string out;
  // \& prints nothing but keeps the period or apostrophe from being the first character of the
  // line. Only the start of the text is checked, so callers should pass text without line breaks.
  if (text.starts_with('.') || text.starts_with('\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      // \e prints a backslash; a bare one would start an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      // An option name is never hyphenated across lines.
      if (out.empty() || out.back() == ' ' || out.back() == '[' || out.back() == '(') out += "\\%";
      // \- prints a minus sign that can be copied into a shell, where a plain hyphen may be set as
      // a typographic one. "[--limit" becomes "[\%\-\-limit": the second hyphen follows a hyphen
      // and gets no \%, nor does the one inside "user-id".
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> man_page(const GrammarDoc& grammar,
                                                 std::string_view source) {
  // The added line break lets replace_line find a marker on the very first line of the source; it
  // is taken off again on return.
  std::string page = "\n" + std::string{source};
  const std::pair<std::string_view, Section> sections[] = {
      {"@SYNOPSIS@", synopsis(grammar)},         {"@OPTIONS@", options_section(grammar)},
      {"@COMMANDS@", commands_section(grammar)}, {"@ENVIRONMENT@", environment_section(grammar)},
      {"@EXAMPLES@", examples_section(grammar)},
  };
  for (const auto& [marker, section] : sections) {
    // Errors surface in the order of this table, a failed section before its own missing marker.
    if (!section) return std::unexpected(section.error());
    if (!replace_line(page, marker, *section)) {
      return std::unexpected("no line " + std::string{marker});
    }
  }
  // Runs after the sections are in, so a @VERSION@ inside a help text is filled in as well. The
  // version is inserted as it stands, without roff_text, and 9 is the length of the marker.
  for (auto at = page.find("@VERSION@"); at != std::string::npos; at = page.find("@VERSION@")) {
    page.replace(at, 9, grammar.version);
  }
  return page.substr(1);
}

}  // namespace velk::doc
