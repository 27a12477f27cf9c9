/*
 * Turns the flat command table into a tree without storing one: children() scans for paths one
 * word longer than the node's. A node points at its row, so the row must outlive it. A `help` node
 * shares the row of the level above, and its flag decides whether the row's own data apply.
 */
#include "grammar_tree.hpp"

#include <algorithm>

namespace velk::roomdeck {

Node top_node() {
  return Node{&program_row(), false};
}

std::vector<Node> children(Node node) {
  std::vector<Node> below;
  // `help` is a leaf: going on would give it the row's children again, another `help` among them,
  // and a recursive walk would not end.
  if (node.help_command) return below;
  const auto& path = node.row->path;
  for (const CommandSpec& row : command_table()) {
    // The size test comes first so that std::equal cannot read past a shorter path. Below "users",
    // "users list" matches, "users" itself does not.
    if (row.path.size() == path.size() + 1 &&
        std::equal(path.begin(), path.end(), row.path.begin())) {
      below.push_back(Node{&row, false});
    }
  }
  if (!below.empty()) below.push_back(Node{node.row, true});
  return below;
}

std::vector<const OptionSpec*> options_of(Node node) {
  const auto& globals = global_options();
  std::vector<const OptionSpec*> options{&globals.front()};
  if (node.help_command) return options;
  const bool top = node.row->path.empty();
  if (top) {
    for (const OptionSpec& o : node.row->options) options.push_back(&o);
  }
  for (std::size_t i = 1; i < globals.size(); ++i) options.push_back(&globals[i]);
  if (!top) {
    for (const OptionSpec& o : node.row->options) options.push_back(&o);
  }
  return options;
}

std::string_view name_of(Node node) {
  if (node.help_command) return "help";
  return node.row->path.empty() ? std::string_view{} : node.row->path.back();
}

std::string_view about_of(Node node) {
  return node.help_command ? kHelpAbout : node.row->about;
}

std::string path_of(Node node) {
  std::string path;
  for (std::string_view word : node.row->path) {
    if (!path.empty()) path += ' ';
    path += word;
  }
  if (node.help_command) path += path.empty() ? "help" : " help";
  return path;
}

bool needs_subcommand(Node node) {
  // The program's own level is left out, so its usage line shows [SUBCOMMAND] as optional.
  return !node.help_command && !node.row->path.empty() && node.row->is_group();
}

bool refuses_profile(Node node) {
  return !node.help_command && node.row->profile == ProfileUse::Refused;
}

std::string option_label(const OptionSpec& option) {
  std::string label{option.name};
  if (option.takes_value()) label.append(" ").append(option.value_name);
  return label;
}

}  // namespace velk::roomdeck
