#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "bulk.hpp"
#include "program.hpp"
#include "render.hpp"
#include "typed_text.hpp"
#include "velk/json/reader.hpp"
#include "velk/json/record.hpp"
#include "velk/openrpc/envelope.hpp"
#include "velk/roomdeck/methods.hpp"
#include "velk/text/terminal.hpp"
#include "velk/text/utf8.hpp"

namespace velk::roomdeck {
namespace {

// A row as written below: typed by its command.
template <class C>
struct Row {
  std::vector<std::string_view> path{};
  std::string_view about{};
  std::string_view footer{};  // below the options in its help
  std::vector<OptionSpec> options{};
  std::expected<C, BuildError> (*build)(const Values&, Inputs&) = nullptr;
  Done (*run)(const C&, Context&) = nullptr;
  std::vector<format::Format> formats{format::Format::Text, format::Format::Json};
  std::span<const std::string_view> fields{};
};

template <class C>
CommandSpec command(Row<C> row) {
  CommandSpec spec{std::move(row.path),    row.about, std::move(row.options), row.footer, {}, {},
                   std::move(row.formats), row.fields};
  auto build = row.build;
  spec.build = [build](const Values& values, Inputs& inputs) -> Built {
    if (build == nullptr) return Command{C{}};
    auto built = build(values, inputs);
    if (!built) return std::unexpected(std::move(built.error()));
    return Command{std::move(*built)};
  };
  auto run = row.run;
  spec.run = [run](const Command& c, Context& ctx) { return run(std::get<C>(c), ctx); };
  return spec;
}

CommandSpec group(std::string_view name, std::string_view about) {
  return CommandSpec{{name}, about, {}, {}, {}, {}};
}

template <class Record>
void record_json(const Record& record, std::string& out) {
  json::write_pretty(out, record);
  out += '\n';
}

using format::Format;

// Where the formats of fields take their fields and the terminal rule.
format::Shape shape_of(const Context& ctx, std::span<const std::string_view> names,
                       std::size_t id = 0) {
  return {ctx.cli.output, names, ctx.cli.fields, id, ctx.terminal};
}

// The list commands: the SDK's call reads the answer once into what the listing notes of
// it, and the listing is written element by element straight from the answer's text.
template <class ListCall>
rpc::RpcResult<void> render_list(Context& ctx, render::ListKind kind, const ListFilter& filter,
                                 ListCall call) {
  std::optional<render::Listing> listing;
  if (ctx.cli.output == Format::Text || ctx.cli.output == Format::Json) {
    listing.emplace(kind, filter, ctx.cli.json);
  } else {
    listing.emplace(kind, filter, shape_of(ctx, render::fields_of(kind)));
  }
  const auto body = call(listing->index());  // read by the index until written
  if (!body) return std::unexpected(std::move(body.error()));
  listing->write({ctx.out, ctx.terminal}, ctx.element_done);
  return {};
}

// The four commands whose result is not read print the same line in both modes.
template <class Result>
rpc::RpcResult<void> fixed_line(rpc::RpcResult<Result> r, Context& ctx, std::string_view line) {
  if (!r) return std::unexpected(std::move(r.error()));
  ctx.out = line;
  return {};
}

// A record answer: the command's text layout, pretty JSON, or in the other formats the
// record as the one element of a list whose fields are its members.
template <class Result, class Text>
rpc::RpcResult<void> record_or_text(rpc::RpcResult<Result> r, Context& ctx, Text text,
                                    std::span<const std::string_view> fields = {},
                                    std::size_t id = 0) {
  if (!r) return std::unexpected(std::move(r.error()));
  if (ctx.cli.output == Format::Text) {
    text(*r, render::Text{ctx.out, ctx.terminal});
  } else if (ctx.cli.output == Format::Json) {
    record_json(*r, ctx.out);
  } else {
    std::string record;
    json::write(record, *r);
    const std::string_view element = record;
    format::write_elements(shape_of(ctx, fields, id), {&element, 1}, ctx.out, [] { return true; });
  }
  return {};
}

constexpr std::initializer_list<Format> kAllFormats = {Format::Text, Format::Json, Format::Jsonl,
                                                       Format::Tsv,  Format::Csv,  Format::Ids};
constexpr std::initializer_list<Format> kRecordFormats = {Format::Text, Format::Json, Format::Jsonl,
                                                          Format::Tsv, Format::Csv};

// A secret comes from its value option, from the first line of standard input, or, with
// neither option, from the terminal (the grammar allows that only when standard input is
// one).
struct SecretSpec {
  std::string_view option;        // "--password <PASSWORD>"
  std::string_view stdin_option;  // "--password-stdin"
  std::vector<std::string> prompts;
};

using Secret = std::expected<std::string, BuildError>;

// What is typed at a prompt: a slip (an empty answer, two that differ) is said and asked
// again, three times in all as passwd does; then the run ends with what went wrong last.
// The end of input (Ctrl-D) ends it at once.
Secret asked_secret(const Values& v, Inputs& in, const SecretSpec& spec) {
  constexpr int kTries = 3;
  std::string slip;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) in.tell(slip);
    slip.clear();
    std::string value;
    for (std::size_t i = 0; i < spec.prompts.size() && slip.empty(); ++i) {
      auto read = in.ask(spec.prompts[i]);
      if (!read) {
        return refusal("cannot read the terminal for '" + std::string{spec.option} +
                       "': " + read.error());
      }
      if (!*read) return refusal("No password given.");
      if (i > 0) {
        if (**read != value) slip = "The passwords do not match.";
        continue;
      }
      value = std::move(**read);
      if (value.empty()) {
        slip = "The password is empty.";
      } else if (!text::check_utf8(value).valid) {
        slip = "The password is not valid UTF-8.";
      }
    }
    if (slip.empty()) {
      v.keep_secret(value);
      return value;
    }
  }
  return refusal(slip);
}

Secret secret(const Values& v, Inputs& in, const SecretSpec& spec) {
  const std::string_view option = spec.option.substr(0, spec.option.find(' '));
  if (v.given(option)) return v.text(option);
  if (!v.given(spec.stdin_option)) return asked_secret(v, in, spec);
  const std::string source = "standard input for '" + std::string{spec.stdin_option} + "'";
  auto read = in.stdin_line();
  if (!read) return std::unexpected("cannot read " + source + ": " + read.error());
  if (read->empty()) return std::unexpected("no password on " + source);
  if (!text::check_utf8(*read).valid) return std::unexpected("invalid UTF-8 on " + source);
  v.keep_secret(*read);
  return std::move(*read);
}

// A Matrix event is at most this long, the message only a part of it: a longer one is
// refused here rather than by the server, and a file is not read past it.
constexpr std::size_t kLongestMessage = 65536;

std::unexpected<BuildError> too_long(const std::string& name) {
  return std::unexpected(BuildError{name + " is longer than " + std::to_string(kLongestMessage) +
                                    " bytes, more than a Matrix event can hold"});
}

// The message of `send`: its option, or a whole file ("-": standard input).
std::expected<std::string, BuildError> message_text(const Values& v, Inputs& in) {
  if (v.given("--message")) {
    const std::string& text = v.text("--message");
    if (text.size() > kLongestMessage) return too_long("the value of '--message <MESSAGE>'");
    return text;
  }
  const std::string& path = v.text("--message-file");
  const std::string name =
      path == "-" ? "standard input" : "the message file '" + typed_text(path) + "'";
  auto text = in.file(path, kLongestMessage);
  if (!text) return std::unexpected("cannot read " + name + ": " + text.error());
  if (text->size() > kLongestMessage) return too_long(name);
  // An explicit --message '' is sent; an empty file is more likely a producer that failed.
  if (text->empty()) return std::unexpected("no message in " + name);
  if (!text::check_utf8(*text).valid) return std::unexpected("invalid UTF-8 in " + name);
  return std::move(*text);
}

// "y" or "yes" in any letter case, blanks around it allowed; anything else is a no.
bool is_yes(std::string_view answer) {
  const auto first = answer.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  answer = answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
  std::string lower;
  for (char c : answer) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "yes";
}

// The text of `--match`, empty when it was not given.
std::expected<std::string, BuildError> match_text(const Values& v) {
  if (!v.given("--match")) return std::string();
  if (v.text("--match").empty()) {
    return std::unexpected(
        BuildError{"--match: invalid value '': expected a text that is not empty"});
  }
  return v.text("--match");
}

OptionSpec match(std::string_view help) {
  return {.name = "--match", .value_name = "<TEXT>", .help = help};
}

OptionSpec room_id(std::string_view help = {}) {
  return {.name = "--room-id", .value_name = "<ROOM_ID>", .help = help, .required = true};
}

OptionSpec user_id() {
  return {.name = "--user-id", .value_name = "<USER_ID>", .required = true};
}

// The options of a command that takes one id (`id`) or a list of them.
std::vector<OptionSpec> bulk_options(OptionSpec id, std::string_view yes_help) {
  id.alternative = "--from-file";
  id.missing_tip =
      "--from-file <PATH> reads the ids from a file, one a line (- for standard input)";
  return {id,
          {.name = "--from-file",
           .value_name = "<PATH>",
           .help = "Instead, read the ids from a file, one a line (- for standard input)"},
          {.name = "--dry-run",
           .kind = ValueKind::Flag,
           .help = "Say what would be done, one line an id, and send nothing"},
          {.name = "--yes", .kind = ValueKind::Flag, .help = yes_help}};
}

// The ids of a bulk action: from --from-file, read, checked and, unless --yes or
// --dry-run, agreed to at the terminal; without --from-file, none unless --dry-run asks
// about the one id of `id_option`.
std::expected<Targets, BuildError> targets_of(const Values& v, Inputs& in, const BulkAction& action,
                                              std::string_view id_option) {
  Targets t;
  t.dry_run = v.given("--dry-run");
  if (!v.given("--from-file")) {
    if (t.dry_run) t.ids = {v.text(id_option)};
    return t;
  }
  t.from_list = true;
  if (!in.reads()) return t;
  auto ids = read_targets(v.text("--from-file"), action.kind, in);
  if (!ids) return std::unexpected(std::move(ids.error()));
  t.ids = std::move(*ids);
  if (t.dry_run || v.given("--yes") || t.ids.empty()) return t;
  // Standard input may be the list: the question goes to the controlling terminal.
  if (!in.has_terminal()) {
    return std::unexpected(BuildError{"--from-file: --yes is needed to " +
                                      std::string{action.verb} + " " + std::string{action.noun} +
                                      " from a list without a terminal to ask on"});
  }
  auto answer = in.confirm(bulk_question(action, t.ids));
  if (!answer) return refusal("cannot read the terminal: " + answer.error());
  if (!*answer || !is_yes(**answer)) return refusal("Not " + std::string{action.done} + ".");
  return t;
}

// A bulk action's run, or with one id and a format that has records, a list of one.
bool runs_as_bulk(const Targets& t, const Cli& cli) {
  return t.from_list || t.dry_run ||
         (cli.output != format::Format::Text && cli.output != format::Format::Json);
}

template <class Params, class Output>
BulkCall call_of(Context& ctx,
                 rpc::RpcResult<Output> (*method)(const rpc::OpenRpcTransport&, const Params&),
                 Params (*params)(const std::string& id, const Cli& cli)) {
  return [&ctx, method, params](const std::string& id) -> rpc::RpcResult<void> {
    auto r = method(ctx.transport, params(id, ctx.cli));
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
}

UserIdParams user_params(const std::string& id, const Cli& cli) {
  return {id, cli.profile};
}
RoomIdParams room_params(const std::string& id, const Cli&) {
  return {id};
}

// The one id of a command that was given one, or the list of one that a format of
// records or a dry run writes.
Targets one_or_list(const Targets& t, const std::string& id) {
  if (t.from_list || !t.ids.empty()) return t;
  Targets one = t;
  one.ids = {id};
  return one;
}

// rooms disable and rooms enable: one room or a list of them, told apart by their call
// and their words alone.
template <class C, const BulkAction& action>
std::expected<C, BuildError> build_room(const Values& v, Inputs& in) {
  auto targets = targets_of(v, in, action, "--room-id");
  if (!targets) return std::unexpected(std::move(targets.error()));
  if (targets->from_list) return C{{}, std::move(*targets)};
  return C{v.text("--room-id"), std::move(*targets)};
}

template <class C, const BulkAction& action, auto method>
Done run_room(const C& c, Context& ctx) {
  if (runs_as_bulk(c.targets, ctx.cli)) {
    return run_bulk(action, one_or_list(c.targets, c.room_id), ctx,
                    call_of(ctx, method, room_params));
  }
  return fixed_line(method(ctx.transport, RoomIdParams{c.room_id}), ctx, action.one_line);
}

std::vector<CommandSpec> make_table() {
  std::vector<CommandSpec> rows;
  rows.push_back(command<Health>({
      .path = {"health"},
      .about = "Check server health",
      .options = {{.name = "--exit-code",
                   .kind = ValueKind::Flag,
                   .help = "Exit with status 3 when the server is unhealthy or its homeserver "
                           "unreachable"}},
      .build = [](const Values& v, Inputs&) -> std::expected<Health, BuildError> {
        return Health{v.given("--exit-code")};
      },
      .run = [](const Health& c, Context& ctx) -> Done {
        const ProfileParams params{ctx.cli.profile};
        auto r = health(ctx.transport, params);
        // For monitoring: the same output, and the news in the status, as `diff --exit-code`.
        if (r && c.exit_code && !(r->healthy && r->server_reachable)) ctx.status = kStatusUnwell;
        return record_or_text(std::move(r), ctx, render::health_text, format::kHealthFields);
      },
      .formats = kRecordFormats,
      .fields = format::kHealthFields,
  }));

  rows.push_back(group("users", "User management"));
  rows.push_back(command<ListUsers>({
      .path = {"users", "list"},
      .about = "List all users",
      .options = {{.name = "--admins", .kind = ValueKind::Flag, .help = "Only administrators"},
                  {.name = "--deactivated",
                   .kind = ValueKind::Flag,
                   .help = "Only deactivated users",
                   .excludes = {"--active"}},
                  {.name = "--active",
                   .kind = ValueKind::Flag,
                   .help = "Only users that are not deactivated"},
                  match("Only users whose ID or display name contains TEXT (any ASCII case)")},
      .build = [](const Values& v, Inputs&) -> std::expected<ListUsers, BuildError> {
        ListUsers c;
        c.filter.admins = v.given("--admins");
        if (v.given("--deactivated") || v.given("--active")) {
          c.filter.deactivated = v.given("--deactivated");
        }
        auto text = match_text(v);
        if (!text) return std::unexpected(std::move(text.error()));
        c.filter.match = std::move(*text);
        return c;
      },
      .run = [](const ListUsers& c, Context& ctx) -> Done {
        const ProfileParams params{ctx.cli.profile};
        return render_list(ctx, render::ListKind::Users, c.filter, [&](json::ListIndex& list) {
          return list_users(ctx.transport, params, list);
        });
      },
      .formats = kAllFormats,
      .fields = format::kUserFields,
  }));
  rows.push_back(command<CreateUser>({
      .path = {"users", "create"},
      .about = "Create a new user",
      .footer = "The password may instead come from the first line of standard input\n"
                "(--password-stdin) or, with neither option and standard input a terminal,\n"
                "from a prompt with echo off, asked twice.",
      .options = {{.name = "--username", .value_name = "<USERNAME>", .required = true},
                  {.name = "--password",
                   .value_name = "<PASSWORD>",
                   .alternative = "--password-stdin",
                   .asked_on_terminal = true,
                   .missing_tip = "--password-stdin reads it from standard input; with neither, "
                                  "a terminal on standard input is asked for it",
                   .secret = true,
                   .secret_member = "password"},
                  {.name = "--password-stdin",
                   .kind = ValueKind::Flag,
                   .help = "Read the password from the first line of standard input"},
                  {.name = "--admin", .kind = ValueKind::Flag},
                  {.name = "--displayname",
                   .value_name = "<NAME>",
                   .help = "The name shown for the user (default: the server's choice)"}},
      .build = [](const Values& v, Inputs& in) -> std::expected<CreateUser, BuildError> {
        CreateUser c{v.text("--username"), {}, v.given("--admin")};
        if (v.given("--displayname")) c.displayname = v.text("--displayname");
        // Shown on the terminal: as the terminal rule writes what came from the command line.
        const std::string user =
            text::visible(c.username.starts_with('@') ? c.username : "@" + c.username);
        auto password =
            secret(v, in,
                   {"--password <PASSWORD>",
                    "--password-stdin",
                    {"Password for " + user + ": ", "Retype password for " + user + ": "}});
        if (!password) return std::unexpected(std::move(password.error()));
        c.password = std::move(*password);
        return c;
      },
      .run = [](const CreateUser& c, Context& ctx) -> Done {
        std::optional<json::Nullable<std::string>> displayname;
        if (c.displayname) displayname = json::Nullable<std::string>{*c.displayname};
        const CreateUserParams params{c.username, c.password, std::move(displayname), c.admin,
                                      ctx.cli.profile};
        auto r = create_user(ctx.transport, params);
        const auto line = [](const CreateUserOutput& u, render::Text t) {
          t.out = "Created user: ";
          t.value(u.user_id);
          t.out += '\n';
        };
        return record_or_text(std::move(r), ctx, line, format::kCreatedUserFields, 3);
      },
      .formats = kAllFormats,
      .fields = format::kCreatedUserFields,
  }));
  rows.push_back(command<DeleteUser>({
      .path = {"users", "delete"},
      .about = "Delete (deactivate) a user",
      .options =
          bulk_options(user_id(), "Deactivate without asking first (asked only on a terminal)"),
      .build = [](const Values& v, Inputs& in) -> std::expected<DeleteUser, BuildError> {
        auto targets = targets_of(v, in, kDeactivate, "--user-id");
        if (!targets) return std::unexpected(std::move(targets.error()));
        if (targets->from_list || targets->dry_run) return DeleteUser{{}, std::move(*targets)};
        DeleteUser d{v.text("--user-id")};
        // A person at a terminal is asked; a script, without one, goes on as ever.
        if (v.given("--yes") || !in.stdin_is_terminal() || !in.stderr_is_terminal()) return d;
        auto answer = in.confirm("Deactivate " + text::visible(d.user_id) +
                                 "? This cannot be undone. [y/N] ");
        if (!answer) return refusal("cannot read the terminal: " + answer.error());
        if (!*answer || !is_yes(**answer)) return refusal("Not deactivated.");
        return d;
      },
      .run = [](const DeleteUser& c, Context& ctx) -> Done {
        if (runs_as_bulk(c.targets, ctx.cli)) {
          return run_bulk(kDeactivate, one_or_list(c.targets, c.user_id), ctx,
                          call_of(ctx, delete_user, user_params));
        }
        const UserIdParams params{c.user_id, ctx.cli.profile};
        auto r = delete_user(ctx.transport, params);
        return fixed_line(std::move(r), ctx, kDeactivate.one_line);
      },
      .formats = kAllFormats,
      .fields = kBulkUserFields,
  }));
  rows.push_back(command<ResetPassword>({
      .path = {"users", "reset-password"},
      .about = "Reset a user's password",
      .footer = "The new password may instead come from the first line of standard input\n"
                "(--new-password-stdin) or, with neither option and standard input a\n"
                "terminal, from a prompt with echo off.",
      .options = {user_id(),
                  {.name = "--new-password",
                   .value_name = "<NEW_PASSWORD>",
                   .alternative = "--new-password-stdin",
                   .asked_on_terminal = true,
                   .missing_tip = "--new-password-stdin reads it from standard input; with "
                                  "neither, a terminal on standard input is asked for it",
                   .secret = true,
                   .secret_member = "new_password"},
                  {.name = "--new-password-stdin",
                   .kind = ValueKind::Flag,
                   .help = "Read the new password from the first line of standard input"}},
      .build = [](const Values& v, Inputs& in) -> std::expected<ResetPassword, BuildError> {
        ResetPassword c{v.text("--user-id"), {}};
        auto password = secret(
            v, in, {"--new-password <NEW_PASSWORD>", "--new-password-stdin", {"New password: "}});
        if (!password) return std::unexpected(std::move(password.error()));
        c.new_password = std::move(*password);
        return c;
      },
      .run = [](const ResetPassword& c, Context& ctx) -> Done {
        const ResetPasswordParams params{c.user_id, c.new_password, ctx.cli.profile};
        auto r = reset_password(ctx.transport, params);
        return fixed_line(std::move(r), ctx, "Password reset\n");
      },
  }));

  rows.push_back(group("rooms", "Room management"));
  rows.push_back(command<ListRooms>({
      .path = {"rooms", "list"},
      .about = "List all rooms",
      .options = {match("Only rooms whose ID or name contains TEXT (any ASCII case)")},
      .build = [](const Values& v, Inputs&) -> std::expected<ListRooms, BuildError> {
        auto text = match_text(v);
        if (!text) return std::unexpected(std::move(text.error()));
        return ListRooms{{.match = std::move(*text)}};
      },
      .run = [](const ListRooms& c, Context& ctx) -> Done {
        const ProfileParams params{ctx.cli.profile};
        return render_list(ctx, render::ListKind::Rooms, c.filter, [&](json::ListIndex& list) {
          return list_rooms(ctx.transport, params, list);
        });
      },
      .formats = kAllFormats,
      .fields = format::kRoomFields,
  }));
  rows.push_back(command<DisableRoom>({
      .path = {"rooms", "disable"},
      .about = "Disable a room",
      .options = bulk_options(room_id(),
                              "Disable a list of rooms without asking first (asked "
                              "only on a terminal)"),
      .build = build_room<DisableRoom, kDisable>,
      .run = run_room<DisableRoom, kDisable, disable_room>,
      .formats = kAllFormats,
      .fields = kBulkRoomFields,
  }));
  rows.push_back(command<EnableRoom>({
      .path = {"rooms", "enable"},
      .about = "Enable a room",
      .options = bulk_options(room_id(),
                              "Enable a list of rooms without asking first (asked "
                              "only on a terminal)"),
      .build = build_room<EnableRoom, kEnable>,
      .run = run_room<EnableRoom, kEnable, enable_room>,
      .formats = kAllFormats,
      .fields = kBulkRoomFields,
  }));

  rows.push_back(group("profiles", "Profile management"));
  rows.push_back(command<ListProfiles>({
      .path = {"profiles", "list"},
      .about = "List available profiles",
      .run = [](const ListProfiles&, Context& ctx) -> Done {
        const EmptyParams params;
        auto r = list_profiles(ctx.transport, params);
        if (!r) return std::unexpected(std::move(r.error()));
        if (ctx.cli.output == Format::Text || ctx.cli.output == Format::Json) {
          return record_or_text(std::move(r), ctx, render::profiles_text);
        }
        // Each name is an element of the list; for its fields, the object that names it.
        const bool named = ctx.cli.output != Format::Jsonl || !ctx.cli.fields.empty();
        std::vector<std::string> texts;
        for (const std::string& name : *r) {
          std::string& element = texts.emplace_back(named ? R"({"name":)" : "");
          json::write_string(element, name);
          if (named) element += '}';
        }
        const std::vector<std::string_view> elements(texts.begin(), texts.end());
        format::write_elements(shape_of(ctx, format::kProfileFields), elements, ctx.out,
                               ctx.element_done);
        return Done{};
      },
      .formats = kAllFormats,
      .fields = format::kProfileFields,
  }));

  rows.push_back(command<Send>({
      .path = {"send"},
      .about = "Send a message to a room",
      .options = {room_id("Room ID"),
                  {.name = "--message",
                   .value_name = "<MESSAGE>",
                   .help = "Message text",
                   .alternative = "--message-file",
                   .missing_tip = "--message-file <PATH> sends the text of a file instead "
                                  "(- for standard input)"},
                  {.name = "--message-file",
                   .value_name = "<PATH>",
                   .help = "Read the message text from a file (- for standard input)"}},
      .build = [](const Values& v, Inputs& in) -> std::expected<Send, BuildError> {
        auto message = message_text(v, in);
        if (!message) return std::unexpected(std::move(message.error()));
        return Send{v.text("--room-id"), std::move(*message)};
      },
      .run = [](const Send& c, Context& ctx) -> Done {
        const SendMessageParams params{c.room_id, c.message, ctx.cli.profile};
        auto r = send_message(ctx.transport, params);
        if (!r) return std::unexpected(std::move(r.error()));
        if (ctx.cli.output == Format::Jsonl) {
          json::write_string(ctx.out, *r);
          ctx.out += '\n';
          return Done{};
        }
        ctx.out = ctx.cli.output == Format::Ids ? "" : "Sent: ";
        render::Text{ctx.out, ctx.terminal}.value(*r);
        ctx.out += '\n';
        return Done{};
      },
      .formats = {Format::Text, Format::Json, Format::Jsonl, Format::Ids},
  }));
  rows.push_back(command<GetMessages>({
      .path = {"messages"},
      .about = "Get messages from a room",
      .options = {room_id("Room ID"),
                  {.name = "--limit",
                   .kind = ValueKind::Unsigned,
                   .value_name = "<LIMIT>",
                   .help = "Max messages to retrieve",
                   .default_value = std::to_string(GetMessages{}.limit)}},
      .build = [](const Values& v, Inputs&) -> std::expected<GetMessages, BuildError> {
        GetMessages m{v.text("--room-id")};
        if (auto limit = v.number("--limit")) m.limit = *limit;
        return m;
      },
      .run = [](const GetMessages& c, Context& ctx) -> Done {
        // A limit beyond the signed range would arrive negative; the largest signed value
        // asks for the same thing: everything.
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const GetMessagesParams params{
            c.room_id, static_cast<std::int64_t>(std::min(c.limit, kMax)), ctx.cli.profile};
        return render_list(ctx, render::ListKind::Messages, {}, [&](json::ListIndex& list) {
          return get_messages(ctx.transport, params, list);
        });
      },
      .formats = kAllFormats,
      .fields = format::kMessageFields,
  }));
  rows.push_back(command<Stats>({
      .path = {"stats"},
      .about = "Show server statistics",
      .run = [](const Stats&, Context& ctx) -> Done {
        const ProfileParams params{ctx.cli.profile};
        auto r = server_stats(ctx.transport, params);
        return record_or_text(std::move(r), ctx, render::stats_text, format::kStatsFields);
      },
      .formats = kRecordFormats,
      .fields = format::kStatsFields,
  }));
  return rows;
}

}  // namespace

void add_secret_members(events::Secrets& secrets) {
  for (const CommandSpec& row : command_table()) {
    for (const OptionSpec& option : row.options) {
      if (option.secret) secrets.add_member(option.secret_member);
    }
  }
}

void Values::add(std::string_view name, std::size_t count, std::optional<std::string> last) {
  entries_.push_back({name, count, std::move(last)});
}

const Values::Entry& Values::entry(std::string_view name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) throw std::logic_error("no option " + std::string{name});
  return *it;
}

bool Values::given(std::string_view name) const {
  return entry(name).count > 0;
}

const std::string& Values::text(std::string_view name) const {
  const Entry& e = entry(name);
  if (!e.last) throw std::logic_error("no value for " + std::string{name});
  return *e.last;
}

std::optional<std::uint64_t> Values::number(std::string_view name) const {
  const Entry& e = entry(name);
  if (!e.last) return std::nullopt;
  auto n = parse_unsigned(*e.last);
  if (!n) throw std::logic_error("unchecked value for " + std::string{name});
  return n;
}

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec& program_row() {
  static const CommandSpec row{
      .path = {},
      .about = "CLI for managing Matrix servers via multi-profile proxy",
      .options = {{.name = "--version",
                   .kind = ValueKind::Flag,
                   .help = "Display program version information and exit",
                   .short_name = "-V"},
                  {.name = "--start",
                   .kind = ValueKind::Flag,
                   .help = "Register server + UI with Velk Proc and start as managed services",
                   .excludes = {"--stop", "--status"}},
                  {.name = "--stop",
                   .kind = ValueKind::Flag,
                   .help = "Stop server + UI managed services via Velk Proc",
                   .excludes = {"--status"}},
                  {.name = "--status",
                   .kind = ValueKind::Flag,
                   .help = "Show the state of the managed services via Velk Proc",
                   .no_command = true}},
      .footer = {},
      .build = {},
      .run = {},
  };
  return row;
}

const std::vector<OptionSpec>& global_options() {
  static const std::vector<OptionSpec> options = {
      {.name = "--help",
       .kind = ValueKind::Flag,
       .help = "Print this help message and exit",
       .short_name = "-h"},
      {.name = "--profile",
       .value_name = "<PROFILE>",
       .help = "Profile to use (defaults to first available)"},
      {.name = "--json", .kind = ValueKind::Flag, .help = "Output JSON format"},
      {.name = "--verbose",
       .kind = ValueKind::Flag,
       .help = "Verbosity level (repeat for more: -v, -vv)",
       .short_name = "-v",
       .counted = true},
      {.name = "--timeout",
       .kind = ValueKind::Seconds,
       .value_name = "<SECONDS>",
       .help = "Give up a call to the server after this many seconds (fractions allowed; no "
               "limit by default)"},
      {.name = "--output",
       .value_name = "<FORMAT>",
       .choices = format::kNames,
       .help = "Output format: text (the default), json (as --json), jsonl, tsv, csv or ids",
       .short_name = "-o"},
      {.name = "--fields",
       .value_name = "<FIELDS>",
       .lists_fields = true,
       .help = "The fields of tsv, csv and jsonl, comma-separated, in order (default: all)"},
  };
  return options;
}

// Decimal only, optional '+', the whole u64 range; no blanks, signs, prefixes or points.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velk::roomdeck
