#include "command_runs.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bulk.hpp"
#include "id_list.hpp"
#include "program.hpp"
#include "render.hpp"
#include "velk/json/record.hpp"
#include "velk/roomdeck/methods.hpp"

namespace velk::roomdeck {
namespace {

using format::Format;

template <class Record>
void record_json(const Record& record, std::string& out) {
  json::write_pretty(out, record);
  out += '\n';
}

// Where the formats of fields take their fields and the terminal rule.
format::Shape shape_of(const Context& ctx, std::span<const std::string_view> names,
                       std::size_t id = 0) {
  return {ctx.cli.output, names, ctx.cli.fields, id, ctx.terminal};
}

// An SDK call that reads a list's answer into an index, with runs read as they arrive.
template <class Params>
using ListMethod = Call<std::string> (*)(const Transport&, const Params&, json::ListIndex&,
                                         const rpc::ElementRuns&);

// The list commands: the SDK's call reads the answer once into what the listing notes of
// it, and the listing is written element by element straight from the answer's text, as
// the answer arrives in every form but JSON.
template <class Params>
rpc::RpcResult<void> render_list(Context& ctx, render::ListKind kind, const ListFilter& filter,
                                 ListMethod<Params> method, const Params& params) {
  std::optional<render::Listing> listing;
  if (ctx.cli.output == Format::Text || ctx.cli.output == Format::Json) {
    listing.emplace(kind, filter, ctx.cli.json);
  } else {
    listing.emplace(kind, filter, shape_of(ctx, render::fields_of(kind)));
  }
  const render::Text out{ctx.out, ctx.terminal};
  // The answer is read by the index, and the runs rendered, until written.
  const auto body = method(ctx.transport, params, listing->index(), listing->runs(out));
  if (!body) return std::unexpected(std::move(body.error()));
  listing->write(out, ctx.element_done);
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
template <class C, auto method>
Done room_run(const BulkAction& action, const C& c, Context& ctx) {
  if (runs_as_bulk(c.targets, ctx.cli)) {
    return run_bulk(action, one_or_list(c.targets, c.room_id), ctx,
                    call_of(ctx, method, room_params));
  }
  return fixed_line(method(ctx.transport, RoomIdParams{c.room_id}), ctx, action.one_line);
}

}  // namespace

Done health_run(const Health& c, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto r = health(ctx.transport, params);
  // For monitoring: the same output, and the news in the status, as `diff --exit-code`.
  if (r && c.exit_code && !(r->healthy && r->server_reachable)) ctx.status = kStatusUnwell;
  return record_or_text(std::move(r), ctx, render::health_text, format::kHealthFields);
}

Done list_users_run(const ListUsers& c, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  return render_list(ctx, render::ListKind::Users, c.filter, list_users, params);
}

Done create_user_run(const CreateUser& c, Context& ctx) {
  std::optional<json::Nullable<std::string>> displayname;
  if (c.displayname) displayname = json::Nullable<std::string>{*c.displayname};
  const CreateUserParams params{c.username, c.password.text, std::move(displayname), c.admin,
                                ctx.cli.profile};
  auto r = create_user(ctx.transport, params);
  const auto line = [](const CreateUserOutput& u, render::Text t) {
    t.out = "Created user: ";
    t.value(u.user_id);
    t.out += '\n';
  };
  return record_or_text(std::move(r), ctx, line, format::kCreatedUserFields, 3);
}

Done delete_user_run(const DeleteUser& c, Context& ctx) {
  if (runs_as_bulk(c.targets, ctx.cli)) {
    return run_bulk(kDeactivate, one_or_list(c.targets, c.user_id), ctx,
                    call_of(ctx, delete_user, user_params));
  }
  const UserIdParams params{c.user_id, ctx.cli.profile};
  auto r = delete_user(ctx.transport, params);
  return fixed_line(std::move(r), ctx, kDeactivate.one_line);
}

Done reset_password_run(const ResetPassword& c, Context& ctx) {
  const ResetPasswordParams params{c.user_id, c.new_password.text, ctx.cli.profile};
  auto r = reset_password(ctx.transport, params);
  return fixed_line(std::move(r), ctx, "Password reset\n");
}

// A user id the server did not take, written without its '@' or its ':server', is most
// likely a name typed where an id belongs. The request went as typed all the same.
std::string user_id_hint(const std::string& id, const rpc::OpenRpcError& error) {
  if (error.kind != rpc::ErrorKind::RpcError) return "";
  if (looks_like_user_id(id)) return "";
  return "\nhint: user ids look like @name:server";
}

Done list_rooms_run(const ListRooms& c, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  return render_list(ctx, render::ListKind::Rooms, c.filter, list_rooms, params);
}

Done disable_room_run(const DisableRoom& c, Context& ctx) {
  return room_run<DisableRoom, disable_room>(kDisable, c, ctx);
}

Done enable_room_run(const EnableRoom& c, Context& ctx) {
  return room_run<EnableRoom, enable_room>(kEnable, c, ctx);
}

Done list_profiles_run(const ListProfiles&, Context& ctx) {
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
}

Done send_run(const Send& c, Context& ctx) {
  const SendMessageParams params{c.room_id, c.message.text, ctx.cli.profile};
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
}

Done get_messages_run(const GetMessages& c, Context& ctx) {
  // A limit beyond the signed range would arrive negative; the largest signed value asks
  // for the same thing: everything.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const GetMessagesParams params{c.room_id, static_cast<std::int64_t>(std::min(c.limit, kMax)),
                                 ctx.cli.profile};
  return render_list(ctx, render::ListKind::Messages, {}, get_messages, params);
}

Done stats_run(const Stats&, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto r = server_stats(ctx.transport, params);
  return record_or_text(std::move(r), ctx, render::stats_text, format::kStatsFields);
}

}  // namespace velk::roomdeck
