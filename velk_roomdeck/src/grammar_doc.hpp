#pragma once
// The command-line grammar as plain data, read off the same rows the parser reads, for
// programs that describe the tool (shell completions, the man page).
#include <string>
#include <vector>

namespace velk::roomdeck {

/// One option as a user types it.
struct OptionDoc {
  std::string long_name;               // "--room-id"; empty when the option has none
  std::string short_name;              // "-v"; empty when the option has none
  std::string value_name;              // "<ROOM_ID>"; empty for a flag
  std::string help;                    // the help text, possibly empty
  std::string default_value;           // shown in help as "=50"; empty when none
  bool required = false;               // must be given on its own
  bool repeatable = false;             // counted: `-vv` adds up
  std::vector<std::string> conflicts;  // long names of options it cannot be used with
  std::vector<std::string> one_of;     // with these long names: exactly one is needed
  std::vector<std::string> choices;    // the only values it takes; empty: any
  bool lists_fields = false;           // its value is a comma-separated list of fields
  bool operator==(const OptionDoc&) const = default;
};

/// One level of the grammar: the top level, a command or a sub-command.
struct CommandDoc {
  std::string name;                  // "reset-password"; the program name at the top
  std::string help;                  // the about text shown in help
  std::vector<OptionDoc> options;    // those of this level only, globals excluded
  std::string positional;            // "[COMMAND]..." for `help`; empty when none
  bool subcommand_required = false;  // `users` alone is not a command
  // It acts on the proxy server's default profile: the global --profile is not its option
  // (given, by it or VELK_PROFILE, it is a usage error).
  bool refuses_profile = false;
  std::vector<CommandDoc> subcommands;  // in the order help lists them (`help` last)
  std::vector<std::string> fields;      // what `--fields` chooses from, in order
  bool operator==(const CommandDoc&) const = default;
};

/// A command line worth showing, as typed in bash, and what it does.
struct ExampleDoc {
  std::string command;
  std::string help;
  bool operator==(const ExampleDoc&) const = default;
};

/// An environment variable the tool reads.
struct EnvironmentDoc {
  std::string name;
  std::string help;  // includes its default
  bool operator==(const EnvironmentDoc&) const = default;
};

/// The whole grammar.
struct GrammarDoc {
  std::string program;                    // "velk_roomdeck"
  std::string version;                    // "0.1.0"
  std::vector<OptionDoc> global_options;  // accepted on every level (-h included)
  CommandDoc top;                         // its options are the top-level-only ones
  std::vector<ExampleDoc> examples;       // shown at the end of the top-level help
  std::vector<EnvironmentDoc> environment;
};

/// Describes the grammar the parser is built from; never throws for a sound grammar.
GrammarDoc describe_grammar();

}  // namespace velk::roomdeck
