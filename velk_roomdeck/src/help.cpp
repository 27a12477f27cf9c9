#include "help.hpp"

#include "help_footer.hpp"

namespace velk::roomdeck {
namespace {

// Where the second column starts.
constexpr std::size_t kColumn = 30;

// One entry of a list: its name, padded to the second column, then its text; a name too
// long for the first column puts the text on the next line, and every line of the text
// starts in the second column.
void entry(std::string& out, std::string_view name, std::string_view text) {
  std::string first = "  " + std::string{name};
  const bool too_long = first.size() >= kColumn;
  if (!too_long) first.resize(kColumn, ' ');
  out += first;
  if (!text.empty()) {
    const std::string indent(kColumn, ' ');
    if (too_long) out += '\n' + indent;
    for (char c : text) {
      out += c;
      if (c == '\n') out += indent;
    }
  }
  out += '\n';
}

std::string full_name(Node node, std::string_view program) {
  std::string name{program};
  const std::string path = path_of(node);
  if (!path.empty()) name.append(" ").append(path);
  return name;
}

std::string option_names(const OptionSpec& o) {
  std::string names;
  if (!o.short_name.empty()) names.append(o.short_name).append(",");
  names += o.name;
  if (o.takes_value()) {
    names.append(" ").append(o.value_name);
    if (!o.default_value.empty()) names.append("=").append(o.default_value);
    if (o.required) names += " REQUIRED";
  }
  return names;
}

}  // namespace

std::string usage_line(Node node, std::string_view program) {
  std::string line = "Usage: " + full_name(node, program) + " [OPTIONS]";
  if (node.help_command) line += " [command...]";
  if (!children(node).empty()) line += needs_subcommand(node) ? " SUBCOMMAND" : " [SUBCOMMAND]";
  return line + "\n";
}

std::string help_text(Node node, std::string_view program) {
  std::string out;
  const std::string_view about = about_of(node);
  if (!about.empty()) out.append(about).append("\n");
  out += usage_line(node, program);
  if (node.help_command) {
    out += "\nPositionals:\n";
    entry(out, "command TEXT ...", "The subcommand whose help to print");
  }
  out += "\nOptions:\n";
  for (const OptionSpec* o : options_of(node)) {
    if (o->name == kProfileOption && refuses_profile(node)) continue;
    entry(out, option_names(*o), o->help);
  }
  const auto below = children(node);
  if (!below.empty()) {
    out += "\nSubcommands:\n";
    for (Node child : below) entry(out, name_of(child), about_of(child));
  }
  out += '\n';
  if (node.help_command) return out;
  if (node.row->path.empty()) {
    out.append(help_footer(program)).append("\n\n");
  } else if (!node.row->footer.empty()) {
    out.append(node.row->footer).append("\n\n");
  }
  return out;
}

}  // namespace velk::roomdeck
