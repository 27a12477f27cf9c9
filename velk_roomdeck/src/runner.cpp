#include "runner.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "render.hpp"
#include "velk/events/write_all.hpp"
#include "velk/json/reader.hpp"
#include "velk/json/record.hpp"
#include "velk/openrpc/envelope.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/methods.hpp"

namespace velk::roomdeck {
namespace {

namespace asio = boost::asio;
using Done = asio::awaitable<rpc::RpcResult<void>>;

// Standard output, written only once the call's answer is known to be good. Big lists go
// out in pieces of kChunk bytes so that the text never has to be held beside the answer.
class Output {
 public:
  static constexpr std::size_t kChunk = 1 << 20;

  std::string text;

  // After each list element: passes the text on once a piece is full.
  bool element_done() { return text.size() < kChunk || flush(); }

  // The outcome of all writing. A reader that went away (`| head`) has taken what it
  // wanted: the command still succeeded, so that ends quietly.
  rpc::RpcResult<void> finish() {
    flush();
    if (error_ == 0 || error_ == EPIPE) return {};
    return std::unexpected(rpc::OpenRpcError::transport("Failed to write to standard output: " +
                                                        rpc::os_error_text(error_)));
  }

 private:
  bool flush() {
    if (error_ == 0) error_ = events::write_all(STDOUT_FILENO, text);
    text.clear();
    return error_ == 0;
  }

  int error_ = 0;
};

struct Context {
  const Cli& cli;
  const rpc::OpenRpcTransport& transport;
  Output out;
};

template <class Record>
void record_json(const Record& record, std::string& out) {
  json::write_pretty(out, record);
  out += '\n';
}

// The list commands: the envelope is decoded from the body, and the `result` array is
// rendered element by element straight from the body text.
rpc::RpcResult<void> render_list(Context& ctx, rpc::RpcResult<std::string> body,
                                 render::List kind) {
  if (!body) return std::unexpected(std::move(body.error()));
  auto result = rpc::decode_envelope(*body);
  if (!result) return std::unexpected(std::move(result.error()));
  // Anything but an array gets the message the record decoding gives it.
  if (const auto start = result->find_first_not_of(" \t\r\n");
      start == std::string_view::npos || (*result)[start] != '[') {
    auto wrong = json::read<ListUsersOutput>(*result);
    return std::unexpected(rpc::result_error(wrong ? json::ReadError{} : wrong.error()));
  }
  const auto each = [&] { return ctx.out.element_done(); };
  if (ctx.cli.json) {
    render::list_json(*result, ctx.out.text, each);
  } else {
    render::list_text(kind, *result, ctx.out.text, each);
  }
  return {};
}

// The four commands whose result is not read print the same line in both modes.
template <class Result>
rpc::RpcResult<void> fixed_line(rpc::RpcResult<Result> r, Context& ctx, std::string_view line) {
  if (!r) return std::unexpected(std::move(r.error()));
  ctx.out.text = line;
  return {};
}

// Every parameter record below is a named local (why: OpenRpcTransport::call).

Done exec(const Health&, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto r = co_await health(ctx.transport, params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  ctx.cli.json ? record_json(*r, ctx.out.text) : render::health_text(*r, ctx.out.text);
  co_return rpc::RpcResult<void>{};
}

Done exec(const Stats&, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto r = co_await server_stats(ctx.transport, params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  ctx.cli.json ? record_json(*r, ctx.out.text) : render::stats_text(*r, ctx.out.text);
  co_return rpc::RpcResult<void>{};
}

Done exec(const users::List&, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto body = co_await list_users_body(ctx.transport, params);
  co_return render_list(ctx, std::move(body), render::List::Users);
}

Done exec(const users::Create& c, Context& ctx) {
  const CreateUserParams params{c.username, c.password, std::nullopt, c.admin, ctx.cli.profile};
  auto r = co_await create_user(ctx.transport, params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (ctx.cli.json) {
    record_json(*r, ctx.out.text);
  } else {
    ctx.out.text = "Created user: " + r->user_id + "\n";
  }
  co_return rpc::RpcResult<void>{};
}

Done exec(const users::Delete& c, Context& ctx) {
  const UserIdParams params{c.user_id, ctx.cli.profile};
  auto r = co_await delete_user(ctx.transport, params);
  co_return fixed_line(std::move(r), ctx, "Deleted user\n");
}

Done exec(const users::ResetPassword& c, Context& ctx) {
  const ResetPasswordParams params{c.user_id, c.new_password, ctx.cli.profile};
  auto r = co_await reset_password(ctx.transport, params);
  co_return fixed_line(std::move(r), ctx, "Password reset\n");
}

Done exec(const rooms::List&, Context& ctx) {
  const ProfileParams params{ctx.cli.profile};
  auto body = co_await list_rooms_body(ctx.transport, params);
  co_return render_list(ctx, std::move(body), render::List::Rooms);
}

Done exec(const rooms::Disable& c, Context& ctx) {
  const RoomIdParams params{c.room_id};
  auto r = co_await disable_room(ctx.transport, params);
  co_return fixed_line(std::move(r), ctx, "Disabled room\n");
}

Done exec(const rooms::Enable& c, Context& ctx) {
  const RoomIdParams params{c.room_id};
  auto r = co_await enable_room(ctx.transport, params);
  co_return fixed_line(std::move(r), ctx, "Enabled room\n");
}

Done exec(const profiles::List&, Context& ctx) {
  const EmptyParams params;
  auto r = co_await list_profiles(ctx.transport, params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  ctx.cli.json ? record_json(*r, ctx.out.text) : render::profiles_text(*r, ctx.out.text);
  co_return rpc::RpcResult<void>{};
}

Done exec(const Send& c, Context& ctx) {
  const SendMessageParams params{c.room_id, c.message, ctx.cli.profile};
  auto r = co_await send_message(ctx.transport, params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  ctx.out.text = "Sent: " + *r + "\n";
  co_return rpc::RpcResult<void>{};
}

Done exec(const Messages& c, Context& ctx) {
  // A limit beyond the signed range would arrive negative; the largest signed value
  // asks for the same thing: everything.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const GetMessagesParams params{c.room_id, static_cast<std::int64_t>(std::min(c.limit, kMax)),
                                 ctx.cli.profile};
  auto body = co_await get_messages_body(ctx.transport, params);
  co_return render_list(ctx, std::move(body), render::List::Messages);
}

template <class... V>
Done exec(const std::variant<V...>& nested, Context& ctx) {
  return std::visit([&](const auto& c) { return exec(c, ctx); }, nested);
}

}  // namespace

Done run_command(const Cli& cli, rpc::OpenRpcTransport& transport) {
  Context ctx{cli, transport, {}};
  auto op = exec(*cli.command, ctx);
  auto done = co_await std::move(op);
  if (!done) co_return done;
  co_return ctx.out.finish();
}

}  // namespace velk::roomdeck
