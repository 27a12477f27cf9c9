#include "man_page.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "levels.hpp"

namespace velk::doc {
namespace {

using roomdeck::GrammarDoc;
using roomdeck::OptionDoc;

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

std::string option_entry(const OptionDoc& option) {
  std::string body = roff_text(option.help);
  // The grammar's help texts are phrases without a final period.
  auto add = [&](std::string_view sentence) {
    if (!body.empty()) body += body.ends_with('.') || body.ends_with(')') ? " " : ". ";
    body += sentence;
  };
  if (option.required) add("Required.");
  if (!option.one_of.empty()) {
    std::string others;
    for (const auto& other : option.one_of) {
      if (!others.empty()) others += ", ";
      others += bold(other);
    }
    add("Needed unless " + std::string{option.one_of.size() > 1 ? "one of " : ""} + others +
        " is given.");
  }
  if (!option.default_value.empty()) add("Default: " + roff_text(option.default_value) + ".");
  if (option.repeatable) add("May be repeated.");
  if (body.empty()) add(option.value_name.empty() ? "A flag; takes no value." : "Optional.");
  return ".TP\n" + option_usage(option) + "\n" + body + "\n";
}

std::string options_section(const GrammarDoc& grammar) {
  std::string out = ".SH OPTIONS\nBefore the command only:\n";
  for (const auto& option : grammar.top.options) out += option_entry(option);
  out += ".PP\nBefore the command and after any command or sub-command:\n";
  for (const auto& option : grammar.global_options) out += option_entry(option);
  return out;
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
  for (const auto& option : level.command->options) {
    if (!is_global(grammar, option)) out.push_back(option);
  }
  return out;
}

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

std::string commands_section(const GrammarDoc& grammar) {
  std::string out = ".SH COMMANDS\n";
  for (const auto& level : levels_of(grammar)) {
    if (level.path.empty() || !level.command->subcommands.empty()) continue;
    // One `help` explains them all: the one of the top level.
    const bool nested_help =
        names_commands(*level.command) && level.path.find(' ') != std::string::npos;
    if (nested_help) continue;
    const auto options = own_options(grammar, level);
    out +=
        ".SS \"" + command_heading(level, options) + "\"\n" + roff_text(level.command->help) + "\n";
    for (const auto& option : options) out += option_entry(option);
  }
  return out;
}

std::string environment_section(const GrammarDoc& grammar) {
  std::string out = ".SH ENVIRONMENT\n";
  for (const auto& variable : grammar.environment) {
    out += ".TP\n" + bold(variable.name) + "\n" + roff_text(variable.help) + ".\n";
  }
  return out;
}

std::string examples_section(const GrammarDoc& grammar) {
  std::string out = ".SH EXAMPLES\n";
  for (const auto& example : grammar.examples) {
    const bool ends_sentence = example.help.ends_with('?') || example.help.ends_with('.');
    out += roff_text(example.help) + (ends_sentence ? "" : ":") + "\n.PP\n.RS\n.EX\n$ " +
           roff_text(example.command) + "\n.EE\n.RE\n.PP\n";
  }
  return out;
}

bool replace_line(std::string& page, std::string_view marker, const std::string& with) {
  const std::string line = "\n" + std::string{marker} + "\n";
  auto at = page.find(line);
  if (at == std::string::npos) return false;
  page.replace(at + 1, line.size() - 1, with);
  return true;
}

}  // namespace

std::string roff_text(std::string_view text) {
  std::string out;
  if (text.starts_with('.') || text.starts_with('\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // An option name is never hyphenated across lines.
      if (out.empty() || out.back() == ' ' || out.back() == '[' || out.back() == '(') out += "\\%";
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> man_page(const GrammarDoc& grammar,
                                                 std::string_view source) {
  std::string page = "\n" + std::string{source};
  const std::pair<std::string_view, std::string> sections[] = {
      {"@OPTIONS@", options_section(grammar)},
      {"@COMMANDS@", commands_section(grammar)},
      {"@ENVIRONMENT@", environment_section(grammar)},
      {"@EXAMPLES@", examples_section(grammar)},
  };
  for (const auto& [marker, section] : sections) {
    if (!replace_line(page, marker, section)) {
      return std::unexpected("no line " + std::string{marker});
    }
  }
  for (auto at = page.find("@VERSION@"); at != std::string::npos; at = page.find("@VERSION@")) {
    page.replace(at, 9, grammar.version);
  }
  return page.substr(1);
}

}  // namespace velk::doc
