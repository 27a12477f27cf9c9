#pragma once
// The types of the command table's rows: an option, a command or group, what a command's
// build reads from what was typed and what its run works with.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "inputs.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc {
class OpenRpcTransport;
}

namespace velk::roomdeck {

/// How an option's value is typed.
enum class ValueKind {
  Flag,      // no value
  Text,      // any UTF-8 text
  Unsigned,  // a decimal from 0 to 2^64-1, an optional leading '+' allowed
  Seconds,   // a positive decimal number of seconds, fractions allowed (seconds.hpp)
};

/// One option of a level, as help lists it.
struct OptionSpec {
  std::string_view name{};  // "--room-id"
  ValueKind kind = ValueKind::Text;
  std::string_view value_name{};                // "<ROOM_ID>"; empty for a flag
  std::span<const std::string_view> choices{};  // the only values it takes; empty: any
  bool lists_fields = false;  // a comma-separated list of the command's fields (`--fields`)
  std::string_view help{};
  bool required = false;
  std::string default_value{};  // shown in help as "=50"
  // The other option of a pair of which exactly one is needed (`--password` and
  // `--password-stdin`): giving both, or neither, is a usage error naming this option...
  std::string_view alternative{};
  // ... except that neither is fine when standard input is a terminal: the command's
  // build then asks on the terminal.
  bool asked_on_terminal = false;
  // The tip of the usage error for a missing `alternative` pair: the other ways to give it.
  std::string_view missing_tip{};
  // Its value is a secret, whatever it is read from (this option, standard input, a
  // prompt): overwritten in the process's argument memory once parsed (argv_hiding.hpp),
  // kept in the run's `events::Secrets` so that no writer shows it, and hidden by name
  // under `secret_member`, the member of the request that carries it.
  bool secret = false;
  std::string_view secret_member{};
  std::string_view short_name{};  // "-v", "-o"
  bool counted = false;           // a flag that adds up: `-vv` is two
  // Options that cannot be used with this one, none of them being needed (`--start`,
  // `--stop`).
  std::vector<std::string_view> excludes{};
  // Given, no command may be typed beside it: it is a query of its own (`--status`).
  bool no_command = false;

  bool takes_value() const { return kind != ValueKind::Flag; }
};

/// The options of one command as typed: the last value of each.
class Values {
 public:
  /// `secrets`, when given, keeps every secret value that the build reads.
  explicit Values(events::Secrets* secrets = nullptr) : secrets_(secrets) {}

  void add(std::string_view name, std::size_t count, std::optional<std::string> last);

  /// A secret the build read for a secret option from elsewhere (standard input, the
  /// terminal): kept with the run's secrets.
  void keep_secret(std::string_view value) const {
    if (secrets_ != nullptr) secrets_->add_value(value);
  }

  /// Whether the option was given.
  bool given(std::string_view name) const;
  /// The value of an option that was given; a required option always is.
  const std::string& text(std::string_view name) const;
  /// The value of an Unsigned option that was given (the grammar checked it).
  std::optional<std::uint64_t> number(std::string_view name) const;

 private:
  struct Entry {
    std::string_view name;
    std::size_t count;
    std::optional<std::string> last;
  };
  const Entry& entry(std::string_view name) const;
  std::vector<Entry> entries_;
  events::Secrets* secrets_;
};

class Console;

/// What a command's run works with.
struct Context {
  const Cli& cli;
  const rpc::OpenRpcTransport& transport;
  // Standard output, written by the runner only once the run succeeded.
  std::string& out;
  // For list renderings, after each element: passes `out` on once it is big; false ends.
  std::function<bool()> element_done;
  // Standard output is a terminal: server values in text are written with visible escapes.
  bool terminal = false;
  // The exit status of a run whose call succeeded: a row whose answer can be bad news
  // sets it when asked to (`health --exit-code`).
  int status = 0;
  // Passes `out` on at once: a bulk action's line as it happens; false once writing failed.
  std::function<bool()> flush = [] { return true; };
  // The run's standard streams, for a row that writes as it goes (a bulk action).
  const Console* console = nullptr;
};

using Done = rpc::RpcResult<void>;
/// Why a command could not be built: a usage error, about what was typed (status 2, with
/// the usage line), or a refusal, at a question asked (status 1, the text alone).
struct BuildError {
  BuildError(std::string text, bool usage = true) : message(std::move(text)), usage(usage) {}
  std::string message;
  bool usage = true;
};

/// A refusal: "Not deactivated.", "No password given.".
inline std::unexpected<BuildError> refusal(std::string text) {
  return std::unexpected(BuildError{std::move(text), false});
}

using Built = std::expected<Command, BuildError>;

/// One row: a command, or a group of sub-commands (no build and no run), or the program.
struct CommandSpec {
  std::vector<std::string_view> path;  // {"users", "create"}; empty for the program
  std::string_view about;
  std::vector<OptionSpec> options;
  std::string_view footer;  // lines at the end of its help; empty for none
  std::function<Built(const Values&, Inputs&)> build;
  std::function<Done(const Command&, Context&)> run;
  // The output formats it writes (`--output`), and the fields of its elements or record
  // that `--fields` may choose from, in their default order.
  std::vector<format::Format> formats{format::Format::Text, format::Format::Json};
  std::span<const std::string_view> fields{};

  bool is_group() const { return !build; }
};

}  // namespace velk::roomdeck
