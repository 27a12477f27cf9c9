#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "list_filter.hpp"

#include "formats.hpp"

namespace velk::roomdeck {

/// A value that may come from somewhere other than the command line: the parse says where
/// (for a file, which one), and the run's preparation reads it into `text`.
struct Sourced {
  enum class From { command_line, standard_input, terminal, file };
  std::string text{};  // the value: as typed, or once the preparation has read it
  From from = From::command_line;
  std::string path{};  // From::file: the file; "-" is standard input
  bool operator==(const Sourced&) const = default;
};

struct ListUsers {
  ListFilter filter;  // `match`: in the user's ID or display name
  bool operator==(const ListUsers&) const = default;
};
/// The ids a bulk action works through (`--from-file`), or the one id of its option.
struct Targets {
  bool from_list = false;        // the ids come from a list (`--from-file`)
  std::vector<std::string> ids;  // with `from_list`: in the list's order, each once
  bool dry_run = false;          // say what would be done, send nothing
  bool yes = false;              // do it without asking
  std::string path{};            // `--from-file`: the list's file, "-" for standard input
  bool operator==(const Targets&) const = default;
};

struct CreateUser {
  std::string username;
  Sourced password{.from = Sourced::From::terminal};
  bool admin = false;
  std::optional<std::string> displayname = std::nullopt;  // absent: not sent
  bool operator==(const CreateUser&) const = default;
};
struct DeleteUser {
  std::string user_id;
  Targets targets = {};
  bool operator==(const DeleteUser&) const = default;
};
struct ResetPassword {
  std::string user_id;
  Sourced new_password{.from = Sourced::From::terminal};
  bool operator==(const ResetPassword&) const = default;
};

struct ListRooms {
  ListFilter filter;  // `match` alone: in the room's ID or name
  bool operator==(const ListRooms&) const = default;
};
struct DisableRoom {
  std::string room_id;
  Targets targets = {};
  bool operator==(const DisableRoom&) const = default;
};
struct EnableRoom {
  std::string room_id;
  Targets targets = {};
  bool operator==(const EnableRoom&) const = default;
};

struct ListProfiles {
  bool operator==(const ListProfiles&) const = default;
};

struct Health {
  bool exit_code = false;  // the answer's news as the exit status: 3 when not all is well
  bool operator==(const Health&) const = default;
};
struct Send {
  std::string room_id;
  Sourced message;
  bool operator==(const Send&) const = default;
};
/// How many messages `messages` asks for without --limit.
inline constexpr std::uint64_t kDefaultMessageLimit = 50;
struct GetMessages {
  std::string room_id;
  std::uint64_t limit = kDefaultMessageLimit;
  bool operator==(const GetMessages&) const = default;
};
struct Stats {
  bool operator==(const Stats&) const = default;
};

/// One command as typed, whatever its place in the grammar (`users create` is
/// `CreateUser`): the parse yields its record and the row that built it.
using Command = std::variant<Health, ListUsers, CreateUser, DeleteUser, ResetPassword, ListRooms,
                             DisableRoom, EnableRoom, ListProfiles, Send, GetMessages, Stats>;

struct CommandSpec;

/// Where a value stands in the argument vector the parse was given: `length` bytes of
/// argument `index` from byte `offset`.
struct ArgvSpan {
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const ArgvSpan&) const = default;
};

/// The parsed command line.
struct Cli {
  std::optional<Command> command;
  // The row of the table that `command` was typed as and that runs it; set with it.
  const CommandSpec* row = nullptr;
  bool start = false;
  bool stop = false;
  bool status = false;
  std::optional<std::string> profile;
  bool json = false;  // the output is pretty JSON (`--json`, `-o json`)
  format::Format output = format::Format::Text;
  // --fields: positions in the row's fields, in the order given; empty: all of them.
  std::vector<std::size_t> fields;
  std::uint8_t verbose = 0;
  // --timeout: the bound of each call on a Unix socket, connect and probe included.
  std::optional<std::chrono::nanoseconds> timeout;
  // Every value the parse took for an option whose value is secret, in whatever form it
  // was typed (`--password=V`, `-v-password V`, ...): what the run wipes from its
  // argument memory.
  std::vector<ArgvSpan> secrets_in_argv;
  bool operator==(const Cli&) const = default;
};

}  // namespace velk::roomdeck
