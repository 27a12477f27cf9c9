/*
 * Holds the command line's grammar as constant tables, together with the small functions that
 * connect them to typed records. A row supplies record to make an empty command, options whose
 * bind functions write typed values into that command or into the Cli, and run to hand the
 * finished record to its command function. The record has to exist before an option of its command
 * is bound, because binding looks it up in the variant. Lookups by type are resolved when called,
 * so a row's record, options, run and hint must agree on one record type.
 */
#include "commands.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "bulk.hpp"
#include "command_runs.hpp"
#include "seconds.hpp"

namespace velk::roomdeck {
namespace {

using format::Format;

// Binding an option to a member: the record is the `Cli` itself or the command's, which
// the parse made from the row before binding (a member of another command's record would
// be a fault of the table, which its check in the tests finds).
template <class>
struct MemberOf;
// Splits a pointer to member into its parts to recover the class that owns it: &Health::exit_code
// has the type bool Health::*, so record is Health. This lets a table entry name the member alone.
template <class Record, class Type>
struct MemberOf<Type Record::*> {
  using record = Record;
};

// Returns a reference into typed, so the caller writes straight to the record. Both branches have
// to give an lvalue for that.
template <auto Member>
auto& member_in(Typed& typed) {
  using Record = typename MemberOf<decltype(Member)>::record;
  // Decided at compile time, since Cli is not an alternative of Command and std::get<Cli> would
  // not compile.
  if constexpr (std::is_same_v<Record, Cli>) {
    return typed.cli.*Member;
  } else {
    // Needs cli.command to be set already and to hold Record. An empty optional must not be
    // dereferenced, and std::get throws std::bad_variant_access when another command's record is
    // there.
    return std::get<Record>(*typed.cli.command).*Member;
  }
}

// A member of a member of the record (`ListUsers::filter`, `ListFilter::admins`).
template <auto Outer, auto Inner>
auto& member_in(Typed& typed) {
  // The one-argument overload finds the outer member, then Inner is applied to it. For
  // &ListUsers::filter and &ListFilter::admins the result is the admins member inside the
  // command's own filter.
  return member_in<Outer>(typed).*Inner;
}

// What a value means for the type of the member it goes to; its form was checked by the
// parse, so an unreadable number leaves the member as it was.
void assign(std::string& to, std::string_view value) {
  to = value;
}
// Even an empty value makes the optional engaged, so a display name given as empty text stays
// distinct from one not given, which create_user_run leaves out of its request.
void assign(std::optional<std::string>& to, std::string_view value) {
  to = std::string{value};
}
// A flag arrives with an empty value, so the text is ignored; giving the flag again changes
// nothing.
void assign(bool& to, std::string_view) {
  to = true;
}
// Falling back to the current value keeps the record's default: an unreadable --limit would leave
// 50 in place instead of becoming 0.
void assign(std::uint64_t& to, std::string_view value) {
  to = parse_unsigned(value).value_or(to);
}
// Assigns only on success; copying a failed result over would clear a timeout that an earlier
// option had set.
void assign(std::optional<std::chrono::nanoseconds>& to, std::string_view value) {
  if (auto seconds = parse_seconds(value)) to = seconds;
}
// Replaces the whole Sourced, which also resets from to command_line and empties path. This
// matters for passwords, whose records start with from set to terminal: assigning text alone would
// leave a typed password marked as still to be asked for.
void assign(Sourced& to, std::string_view value) {
  to = Sourced{std::string{value}};
}

// The value (a flag: that it was given) into the member.
template <auto... Member>
void to(Typed& typed, std::string_view value) {
  // One pointer selects the plain member_in and two select the nested one; the type of the member
  // found then selects the assign overload. A new member type needs an assign overload of its own.
  assign(member_in<Member...>(typed), value);
}

// A flag that sets the member to one value (`--active`: not deactivated).
template <auto Outer, auto Inner, auto Value>
void to_value(Typed& typed, std::string_view) {
  // --deactivated and --active both write ListFilter::deactivated, with true and false, so the
  // later one bound would win. That is why the table declares them exclusive.
  member_in<Outer, Inner>(typed) = Value;
}

// An option that says where a sourced value comes from (`--password-stdin`); with a value,
// that is the file (`--message-file PATH`).
template <auto Member, Sourced::From From>
void from(Typed& typed, std::string_view value) {
  // Records only the source. Nothing is read here and text stays as it was, to be filled by the
  // run's preparation.
  Sourced& sourced = member_in<Member>(typed);
  sourced.from = From;
  // Empty for a flag such as --password-stdin; for --message-file it is the path as typed, where
  // "-" means standard input.
  sourced.path = value;
}

// `--from-file PATH`: the ids of a bulk action come from that list.
template <auto Member>
void list_from(Typed& typed, std::string_view path) {
  // Notes the list without opening it, so ids is still empty after binding. The from_list flag is
  // what later sends the command down the bulk path, even if the list turns out to hold one id.
  Targets& targets = member_in<Member>(typed);
  targets.from_list = true;
  targets.path = path;
}

// A flag that counts (`-vv`), up to what its member holds.
template <auto Member>
void counted(Typed& typed, std::string_view) {
  auto& count = member_in<Member>(typed);
  // Stops at the maximum instead of wrapping: for the 8-bit verbose count, the 256th -v leaves 255
  // and does not return to 0. The reference is stripped because numeric_limits is specialized for
  // plain arithmetic types.
  if (count < std::numeric_limits<std::remove_reference_t<decltype(count)>>::max()) ++count;
}

// Kept in Typed and not in Cli::output, because whether a format is allowed depends on the formats
// of the command's row.
void output(Typed& typed, std::string_view value) {
  typed.output = format::parse(value);
}

// Stores the raw comma-separated text. Cli::fields wants positions, and those can only be worked
// out against the field names of the chosen row.
void fields(Typed& typed, std::string_view value) {
  typed.fields = std::string{value};
}

template <class C>
Command record_of() {
  // Value-initialized, so the defaults written in the record apply when an option is not given:
  // GetMessages starts with a limit of 50 and CreateUser with a password to be asked for on the
  // terminal.
  return C{};
}

// Adapts a run that takes its own record to the common signature in CommandSpec. Run is a template
// argument, so the result is a plain function pointer usable in a constexpr table. The compiler
// does not compare C here with the C of the row's record_of; a mismatch shows only as an exception
// from std::get.
template <class C, Done (*Run)(const C&, Context&)>
Done run_as(const Command& command, Context& ctx) {
  return Run(std::get<C>(command), ctx);
}

// For a command that has no fields to choose from: reset-password reports success with a fixed
// line.
constexpr Format kTextAndJson[] = {Format::Text, Format::Json};
constexpr Format kAllFormats[] = {Format::Text, Format::Json, Format::Jsonl,
                                  Format::Tsv,  Format::Csv,  Format::Ids};
// Leaves out Ids: these are for health and stats, whose answer is a single record and not a list
// of things with ids.
constexpr Format kRecordFormats[] = {Format::Text, Format::Json, Format::Jsonl, Format::Tsv,
                                     Format::Csv};
// The answer to send is one value without fields, so the column formats are absent; Ids prints
// that value without the "Sent: " in front.
constexpr Format kSentFormats[] = {Format::Text, Format::Json, Format::Jsonl, Format::Ids};

// Works for records with a user_id member, so other commands do not compile with it.
template <class C>
std::string user_id_hint_of(const Command& command, const rpc::OpenRpcError& error) {
  return user_id_hint(std::get<C>(command).user_id, error);
}

// The options, row by row.

constexpr std::string_view kActiveExcluded[] = {"--active"};

// Empty text is refused because it is contained in every name and would filter nothing.
constexpr OptionSpec match_option(std::string_view help, Bind bind) {
  return {.name = "--match", .value_name = "<TEXT>", .help = help, .not_empty = true, .bind = bind};
}

// The binder comes first, unlike in match_option, so that help can be left out. It is shared by
// commands with one room and by those that take a list, where bulk_options amends the result.
constexpr OptionSpec room_id_option(Bind bind, std::string_view help = {}) {
  return {
      .name = "--room-id", .value_name = "<ROOM_ID>", .help = help, .required = true, .bind = bind};
}

constexpr OptionSpec user_id_option(Bind bind) {
  return {.name = "--user-id", .value_name = "<USER_ID>", .required = true, .bind = bind};
}

// The options of a command that takes one id (`id`) or a list of them, in `Member`.
template <auto Member>
constexpr std::array<OptionSpec, 4> bulk_options(OptionSpec id, std::string_view yes_help) {
  // Changes the by-value copy of the option, turning a plain required id into one half of a pair:
  // exactly one of the id and --from-file is needed. The pair is declared on this side only.
  id.alternative = "--from-file";
  id.missing_tip =
      "--from-file <PATH> reads the ids from a file, one a line (- for standard input)";
  // Returned as std::array because a function cannot return a built-in array. The caller has to
  // keep it in a constant with static storage, since the row stores just a span over it.
  return {id,
          {.name = "--from-file",
           .value_name = "<PATH>",
           .help = "Instead, read the ids from a file, one a line (- for standard input)",
           .bind = list_from<Member>},
          {.name = "--dry-run",
           .kind = ValueKind::Flag,
           .help = "Say what would be done, one line an id, and send nothing",
           .bind = to<Member, &Targets::dry_run>},
          {.name = "--yes",
           .kind = ValueKind::Flag,
           .help = yes_help,
           .bind = to<Member, &Targets::yes>}};
}

constexpr OptionSpec kHealthOptions[] = {
    {.name = "--exit-code",
     .kind = ValueKind::Flag,
     .help = "Exit with status 3 when the server is unhealthy or its homeserver unreachable",
     .bind = to<&Health::exit_code>},
};

constexpr OptionSpec kListUsersOptions[] = {
    {.name = "--admins",
     .kind = ValueKind::Flag,
     .help = "Only administrators",
     .bind = to<&ListUsers::filter, &ListFilter::admins>},
    {.name = "--deactivated",
     .kind = ValueKind::Flag,
     .help = "Only deactivated users",
     .excludes = kActiveExcluded,
     .bind = to_value<&ListUsers::filter, &ListFilter::deactivated, true>},
    {.name = "--active",
     .kind = ValueKind::Flag,
     .help = "Only users that are not deactivated",
     .bind = to_value<&ListUsers::filter, &ListFilter::deactivated, false>},
    match_option("Only users whose ID or display name contains TEXT (any ASCII case)",
                 to<&ListUsers::filter, &ListFilter::match>),
};

// The two password options fill one Sourced member: --password sets its text, --password-stdin
// only its source. With neither, the record's default source, the terminal, stands. The secret
// marks sit on the option that carries the value, and secret_member has to match the name used in
// the request.
constexpr OptionSpec kCreateUserOptions[] = {
    {.name = "--username",
     .value_name = "<USERNAME>",
     .required = true,
     .bind = to<&CreateUser::username>},
    {.name = "--password",
     .value_name = "<PASSWORD>",
     .alternative = "--password-stdin",
     .asked_on_terminal = true,
     .missing_tip = "--password-stdin reads it from standard input; with neither, a terminal on "
                    "standard input is asked for it",
     .secret = true,
     .secret_member = "password",
     .bind = to<&CreateUser::password>},
    {.name = "--password-stdin",
     .kind = ValueKind::Flag,
     .help = "Read the password from the first line of standard input",
     .bind = from<&CreateUser::password, Sourced::From::standard_input>},
    {.name = "--admin", .kind = ValueKind::Flag, .bind = to<&CreateUser::admin>},
    {.name = "--displayname",
     .value_name = "<NAME>",
     .help = "The name shown for the user (default: the server's choice)",
     .bind = to<&CreateUser::displayname>},
};

constexpr auto kDeleteUserOptions = bulk_options<&DeleteUser::targets>(
    user_id_option(to<&DeleteUser::user_id>),
    "Deactivate without asking first (asked only on a terminal)");

constexpr OptionSpec kResetPasswordOptions[] = {
    user_id_option(to<&ResetPassword::user_id>),
    {.name = "--new-password",
     .value_name = "<NEW_PASSWORD>",
     .alternative = "--new-password-stdin",
     .asked_on_terminal = true,
     .missing_tip = "--new-password-stdin reads it from standard input; with neither, a "
                    "terminal on standard input is asked for it",
     .secret = true,
     .secret_member = "new_password",
     .bind = to<&ResetPassword::new_password>},
    {.name = "--new-password-stdin",
     .kind = ValueKind::Flag,
     .help = "Read the new password from the first line of standard input",
     .bind = from<&ResetPassword::new_password, Sourced::From::standard_input>},
};

constexpr OptionSpec kListRoomsOptions[] = {
    match_option("Only rooms whose ID or name contains TEXT (any ASCII case)",
                 to<&ListRooms::filter, &ListFilter::match>),
};

constexpr auto kDisableRoomOptions = bulk_options<&DisableRoom::targets>(
    room_id_option(to<&DisableRoom::room_id>),
    "Disable a list of rooms without asking first (asked only on a terminal)");
constexpr auto kEnableRoomOptions = bulk_options<&EnableRoom::targets>(
    room_id_option(to<&EnableRoom::room_id>),
    "Enable a list of rooms without asking first (asked only on a terminal)");

// Unlike the passwords, the message pair is not marked asked_on_terminal, so leaving out both
// options is a usage error even at a terminal.
constexpr OptionSpec kSendOptions[] = {
    room_id_option(to<&Send::room_id>, "Room ID"),
    {.name = "--message",
     .value_name = "<MESSAGE>",
     .help = "Message text",
     .alternative = "--message-file",
     .missing_tip = "--message-file <PATH> sends the text of a file instead (- for standard "
                    "input)",
     .bind = to<&Send::message>},
    {.name = "--message-file",
     .value_name = "<PATH>",
     .help = "Read the message text from a file (- for standard input)",
     .bind = from<&Send::message, Sourced::From::file>},
};

// default_value is display text only; the working default comes from the initializer of
// GetMessages::limit. Changing the constant stops the build here until the help text is changed
// with it.
static_assert(kDefaultMessageLimit == 50, "the default that --limit's help shows");
constexpr OptionSpec kGetMessagesOptions[] = {
    room_id_option(to<&GetMessages::room_id>, "Room ID"),
    {.name = "--limit",
     .kind = ValueKind::Unsigned,
     .value_name = "<LIMIT>",
     .help = "Max messages to retrieve",
     .default_value = "50",
     .bind = to<&GetMessages::limit>},
};

// Named arrays, because a row holds a span and needs storage that outlives it. A group's path is
// the first word of its commands' paths, as {"users"} is of {"users", "create"}.
constexpr std::string_view kHealthPath[] = {"health"};
constexpr std::string_view kUsersPath[] = {"users"};
constexpr std::string_view kUsersListPath[] = {"users", "list"};
constexpr std::string_view kUsersCreatePath[] = {"users", "create"};
constexpr std::string_view kUsersDeletePath[] = {"users", "delete"};
constexpr std::string_view kUsersResetPasswordPath[] = {"users", "reset-password"};
constexpr std::string_view kRoomsPath[] = {"rooms"};
constexpr std::string_view kRoomsListPath[] = {"rooms", "list"};
constexpr std::string_view kRoomsDisablePath[] = {"rooms", "disable"};
constexpr std::string_view kRoomsEnablePath[] = {"rooms", "enable"};
constexpr std::string_view kProfilesPath[] = {"profiles"};
constexpr std::string_view kProfilesListPath[] = {"profiles", "list"};
constexpr std::string_view kSendPath[] = {"send"};
constexpr std::string_view kMessagesPath[] = {"messages"};
constexpr std::string_view kStatsPath[] = {"stats"};

// Rows without a record, such as users, are groups by the test in is_group. The fields of a row
// must list the same names in the same order as its run formats with, because --fields is kept as
// positions: create_user_run uses kCreatedUserFields just as its row does, and with differing
// lists position 1 would select another column. Designated initializers have to follow the member
// order of CommandSpec.
constexpr CommandSpec kTable[] = {
    {.path = kHealthPath,
     .about = "Check server health",
     .options = kHealthOptions,
     .record = record_of<Health>,
     .run = run_as<Health, health_run>,
     .formats = kRecordFormats,
     .fields = format::kHealthFields},

    {.path = kUsersPath, .about = "User management"},
    {.path = kUsersListPath,
     .about = "List all users",
     .options = kListUsersOptions,
     .record = record_of<ListUsers>,
     .run = run_as<ListUsers, list_users_run>,
     .formats = kAllFormats,
     .fields = format::kUserFields},
    {.path = kUsersCreatePath,
     .about = "Create a new user",
     .options = kCreateUserOptions,
     .footer = "The password may instead come from the first line of standard input\n"
               "(--password-stdin) or, with neither option and standard input a terminal,\n"
               "from a prompt with echo off, asked twice.",
     .record = record_of<CreateUser>,
     .run = run_as<CreateUser, create_user_run>,
     .formats = kAllFormats,
     .fields = format::kCreatedUserFields},
    {.path = kUsersDeletePath,
     .about = "Delete (deactivate) a user",
     .options = kDeleteUserOptions,
     .record = record_of<DeleteUser>,
     .run = run_as<DeleteUser, delete_user_run>,
     .hint = user_id_hint_of<DeleteUser>,
     .formats = kAllFormats,
     .fields = kBulkUserFields},
    {.path = kUsersResetPasswordPath,
     .about = "Reset a user's password",
     .options = kResetPasswordOptions,
     .footer = "The new password may instead come from the first line of standard input\n"
               "(--new-password-stdin) or, with neither option and standard input a\n"
               "terminal, from a prompt with echo off, asked twice.",
     .record = record_of<ResetPassword>,
     .run = run_as<ResetPassword, reset_password_run>,
     .hint = user_id_hint_of<ResetPassword>,
     .formats = kTextAndJson},

    {.path = kRoomsPath, .about = "Room management"},
    {.path = kRoomsListPath,
     .about = "List all rooms",
     .options = kListRoomsOptions,
     .record = record_of<ListRooms>,
     .run = run_as<ListRooms, list_rooms_run>,
     .formats = kAllFormats,
     .fields = format::kRoomFields},
    {.path = kRoomsDisablePath,
     .about = "Disable a room",
     .options = kDisableRoomOptions,
     .record = record_of<DisableRoom>,
     .run = run_as<DisableRoom, disable_room_run>,
     .formats = kAllFormats,
     .fields = kBulkRoomFields,
     .profile = ProfileUse::Refused},
    {.path = kRoomsEnablePath,
     .about = "Enable a room",
     .options = kEnableRoomOptions,
     .record = record_of<EnableRoom>,
     .run = run_as<EnableRoom, enable_room_run>,
     .formats = kAllFormats,
     .fields = kBulkRoomFields,
     .profile = ProfileUse::Refused},

    {.path = kProfilesPath, .about = "Profile management"},
    {.path = kProfilesListPath,
     .about = "List available profiles",
     .record = record_of<ListProfiles>,
     .run = run_as<ListProfiles, list_profiles_run>,
     .formats = kAllFormats,
     .fields = format::kProfileFields,
     .profile = ProfileUse::Unused},

    {.path = kSendPath,
     .about = "Send a message to a room",
     .options = kSendOptions,
     .record = record_of<Send>,
     .run = run_as<Send, send_run>,
     .formats = kSentFormats},
    {.path = kMessagesPath,
     .about = "Get messages from a room",
     .options = kGetMessagesOptions,
     .record = record_of<GetMessages>,
     .run = run_as<GetMessages, get_messages_run>,
     .formats = kAllFormats,
     .fields = format::kMessageFields},
    {.path = kStatsPath,
     .about = "Show server statistics",
     .record = record_of<Stats>,
     .run = run_as<Stats, stats_run>,
     .formats = kRecordFormats,
     .fields = format::kStatsFields},
};

// Each conflicting pair is listed once, on one of its two options: --start names --stop and
// --status, and --stop names only --status.
constexpr std::string_view kStartExcluded[] = {"--stop", "--status"};
constexpr std::string_view kStopExcluded[] = {"--status"};

// --version has no bind because the parse answers it itself; the other three set flags directly in
// the Cli and need no command record.
constexpr OptionSpec kProgramOptions[] = {
    {.name = "--version",
     .kind = ValueKind::Flag,
     .help = "Display program version information and exit",
     .short_name = "-V"},
    {.name = "--start",
     .kind = ValueKind::Flag,
     .help = "Register server + UI with Velk Proc and start as managed services",
     .excludes = kStartExcluded,
     .bind = to<&Cli::start>},
    {.name = "--stop",
     .kind = ValueKind::Flag,
     .help = "Stop server + UI managed services via Velk Proc",
     .excludes = kStopExcluded,
     .bind = to<&Cli::stop>},
    {.name = "--status",
     .kind = ValueKind::Flag,
     .help = "Show the state of the managed services via Velk Proc",
     .no_command = true,
     .bind = to<&Cli::status>},
};

// Stands apart from kTable, so walking command_table() does not meet it or its options. With no
// record it counts as a group.
constexpr CommandSpec kProgramRow{
    .about = "CLI for managing Matrix servers via multi-profile proxy",
    .options = kProgramOptions,
};

// These bind to the Cli or to Typed, never to a command's record, so they work whether or not a
// command has been chosen. --json sets its own flag while --output goes to Typed::output, which
// leaves the two to be reconciled after binding.
constexpr OptionSpec kGlobalOptions[] = {
    {.name = "--help",
     .kind = ValueKind::Flag,
     .help = "Print this help message and exit",
     .short_name = "-h"},
    {.name = "--profile",
     .value_name = "<PROFILE>",
     .help = "Profile to use (defaults to first available)",
     .bind = to<&Cli::profile>},
    {.name = "--json",
     .kind = ValueKind::Flag,
     .help = "Output JSON format",
     .bind = to<&Cli::json>},
    {.name = "--verbose",
     .kind = ValueKind::Flag,
     .help = "Verbosity level (repeat for more: -v, -vv)",
     .short_name = "-v",
     .counted = true,
     .bind = counted<&Cli::verbose>},
    {.name = "--timeout",
     .kind = ValueKind::Seconds,
     .value_name = "<SECONDS>",
     .help = "Give up a call to the server after this many seconds (fractions allowed; no limit "
             "by default)",
     .bind = to<&Cli::timeout>},
    {.name = "--output",
     .value_name = "<FORMAT>",
     .choices = format::kNames,
     .help = "Output format: text (the default), json (as --json), jsonl, tsv, csv or ids",
     .short_name = "-o",
     .bind = output},
    {.name = "--fields",
     .value_name = "<FIELDS>",
     .lists_fields = true,
     .help = "The fields of tsv, csv and jsonl, comma-separated, in order (default: all)",
     .bind = fields},
};

}  // namespace

// The span refers to constant data with static storage, so callers may keep it, and pointers to
// its rows, for the whole run.
std::span<const CommandSpec> command_table() {
  return kTable;
}

const CommandSpec& program_row() {
  return kProgramRow;
}

std::span<const OptionSpec> global_options() {
  return kGlobalOptions;
}

void add_secret_members(events::Secrets& secrets) {
  // Registers the request member names "password" and "new_password". Only command rows are
  // walked: a secret option added to the program row or the global options would need to be
  // registered separately.
  for (const CommandSpec& row : command_table()) {
    for (const OptionSpec& option : row.options) {
      if (option.secret) secrets.add_member(option.secret_member);
    }
  }
}

// Decimal only, optional '+', the whole u64 range; no blanks, signs, prefixes or points.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Drops a single plus, which from_chars does not accept. For "++5" the second one remains and
  // the text is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  // Covers both an empty value and a lone "+".
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Both tests are needed. from_chars succeeds on "12a" with 12 and merely stops at the letter,
  // which the end test catches; 18446744073709551616, one above the largest value, sets ec
  // instead. A minus sign also fails, as it is not accepted for an unsigned type.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velk::roomdeck
