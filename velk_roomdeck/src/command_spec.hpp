#pragma once
// The types of the command table's rows: an option and where its value goes, a command or
// group, and what a command's run works with. The rows themselves are constant data
// (commands.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "formats.hpp"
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

/// What the parse fills from the options typed, before it settles them into the `Cli`:
/// the record of the command (in `cli.command`) and the top level's values, and the two
/// values that are settled against the command's row (`--output`, `--fields`).
struct Typed {
  Cli cli;
  std::optional<format::Format> output;
  std::optional<std::string> fields;
};

/// Where an option's value goes, once the parse has checked its form: a member of the
/// command's record or of the `Cli` (commands.cpp binds each by its member pointer). A flag
/// is bound once for each time it was given, with an empty value.
using Bind = void (*)(Typed& typed, std::string_view value);

/// One option of a level, as help lists it, and where its value goes.
struct OptionSpec {
  std::string_view name{};  // "--room-id"
  ValueKind kind = ValueKind::Text;
  std::string_view value_name{};                // "<ROOM_ID>"; empty for a flag
  std::span<const std::string_view> choices{};  // the only values it takes; empty: any
  bool lists_fields = false;  // a comma-separated list of the command's fields (`--fields`)
  std::string_view help{};
  bool required = false;
  std::string_view default_value{};  // shown in help as "=50"
  // The other option of a pair of which exactly one is needed (`--password` and
  // `--password-stdin`): giving both, or neither, is a usage error naming this option...
  std::string_view alternative{};
  // ... except that neither is fine when standard input is a terminal: the run's
  // preparation then asks on the terminal.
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
  // An empty value is refused ("expected a text that is not empty").
  bool not_empty = false;
  // Options that cannot be used with this one, none of them being needed (`--start`,
  // `--stop`).
  std::span<const std::string_view> excludes{};
  // Given, no command may be typed beside it: it is a query of its own (`--status`).
  bool no_command = false;
  // None only for what the parse answers itself (`--help`, `--version`).
  Bind bind = nullptr;

  constexpr bool takes_value() const { return kind != ValueKind::Flag; }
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

/// What a command does with the profile it is given (`--profile`, VELK_PROFILE).
enum class ProfileUse {
  Sent,    // in its request: the server acts on that profile
  Unused,  // it acts on no profile (`profiles list`): one given is harmless
  // Its request has no profile member, so the server acts on its default profile: one
  // given would not apply, and the run would report success for another profile. It is a
  // usage error, and help does not list `--profile` there.
  Refused,
};

/// The global option that names the profile.
inline constexpr std::string_view kProfileOption = "--profile";

/// One row: a command, or a group of sub-commands (no record and no run), or the program.
struct CommandSpec {
  std::span<const std::string_view> path{};  // {"users", "create"}; empty for the program
  std::string_view about{};
  std::span<const OptionSpec> options{};
  std::string_view footer{};  // lines at the end of its help; empty for none
  // Its record as the parse starts it, before the options are bound into it.
  Command (*record)() = nullptr;
  // Its call(s) and what it prints; `command` holds the row's record.
  Done (*run)(const Command& command, Context& ctx) = nullptr;
  // For a person at a terminal, after a call of the run failed: what may have gone wrong
  // in what was typed ("\nhint: ..."), or nothing.
  std::string (*hint)(const Command& command, const rpc::OpenRpcError& error) = nullptr;
  // The output formats it writes (`--output`), and the fields of its elements or record
  // that `--fields` may choose from, in their default order.
  std::span<const format::Format> formats{};
  std::span<const std::string_view> fields{};
  ProfileUse profile = ProfileUse::Sent;

  constexpr bool is_group() const { return record == nullptr; }
};

}  // namespace velk::roomdeck
