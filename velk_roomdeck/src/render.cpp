#include "render.hpp"

#include <array>
#include <string_view>

#include "velk/json/list_index.hpp"
#include "velk/json/pretty.hpp"
#include "velk/openrpc/envelope.hpp"

namespace velk::roomdeck::render {
namespace {

// The members each line shows.
struct UserFields {
  static constexpr std::array<std::string_view, 1> texts = {"user_id"};
  static constexpr std::array<std::string_view, 2> flags = {"is_admin", "deactivated"};
};
struct RoomFields {
  static constexpr std::array<std::string_view, 2> texts = {"room_id", "name"};
  static constexpr std::array<std::string_view, 0> flags = {};
};
struct MessageFields {
  static constexpr std::array<std::string_view, 3> texts = {"event_id", "sender", "body"};
  static constexpr std::array<std::string_view, 0> flags = {};
};
struct NoFields {
  static constexpr std::array<std::string_view, 0> texts = {};
  static constexpr std::array<std::string_view, 0> flags = {};
};

// Where each member goes on which line.
void users(const json::ListIndex& list, std::string& out, const EachElement& each) {
  std::size_t n = 0;
  while (n < list.size()) {
    list.append_text(n, 0, "", out);
    out += list.flag(n, 0) ? " (admin) " : "  ";
    if (list.flag(n, 1)) out += "(deactivated)";
    out += '\n';
    ++n;
    if (!each()) break;
  }
  out += std::to_string(n) + " users total\n";
}

void rooms(const json::ListIndex& list, std::string& out, const EachElement& each) {
  std::size_t n = 0;
  while (n < list.size()) {
    list.append_text(n, 0, "", out);
    out += ' ';
    list.append_text(n, 1, "(unnamed)", out);
    out += '\n';
    ++n;
    if (!each()) break;
  }
  out += std::to_string(n) + " rooms total\n";
}

void messages(const json::ListIndex& list, std::string& out, const EachElement& each) {
  for (std::size_t n = 0; n < list.size(); ++n) {
    out += '[';
    list.append_text(n, 0, "", out);
    out += "] ";
    list.append_text(n, 1, "", out);
    out += ": ";
    list.append_text(n, 2, "", out);
    out += '\n';
    if (!each()) break;
  }
}

template <class Fields, class Decode>
rpc::RpcResult<void> with_index(Decode&& decode,
                                void (*lines)(const json::ListIndex&, std::string&,
                                              const EachElement&),
                                std::string& out, const EachElement& each) {
  auto list = decode.template operator()<Fields>();
  if (!list) return std::unexpected(std::move(list.error()));
  lines(*list, out, each);
  return {};
}

// `decode<Fields>()` gives the index of the list or the error of its reading.
template <class Decode>
rpc::RpcResult<void> text(List kind, Decode&& decode, std::string& out, const EachElement& each) {
  switch (kind) {
    case List::Users:
      return with_index<UserFields>(decode, users, out, each);
    case List::Rooms:
      return with_index<RoomFields>(decode, rooms, out, each);
    case List::Messages:
      return with_index<MessageFields>(decode, messages, out, each);
  }
  return {};
}

}  // namespace

void health_text(const HealthOutput& h, std::string& out) {
  out += h.healthy ? "Server: OK\n" : "Server: UNHEALTHY\n";
  out += h.server_reachable ? "Matrix: reachable\n" : "Matrix: unreachable\n";
  auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (!value) return;
    out += label;
    out += *value;
    out += '\n';
  };
  line("Server name: ", h.server_name);
  line("Version: ", h.version);
  line("Profile: ", h.profile);
}

void stats_text(const ServerStatsOutput& s, std::string& out) {
  out += "Server: " + s.server_name + "\n";
  out += "Version: " + s.version + "\n";
  out += "Users: " + std::to_string(s.total_users) + "\n";
  out += "Rooms: " + std::to_string(s.total_rooms) + "\n";
  if (s.memory_usage) out += "Memory: " + *s.memory_usage + "\n";
}

void profiles_text(const ListProfilesOutput& names, std::string& out) {
  for (const auto& name : names) {
    out += name;
    out += '\n';
  }
  out += std::to_string(names.size()) + " profiles\n";
}

rpc::RpcResult<void> list(List kind, bool as_json, std::string_view body, std::string& out,
                          const EachElement& each) {
  const auto decode = [&]<class Fields>() {
    return rpc::decode_response<json::ListIndexOf<Fields>>(body);
  };
  if (!as_json) return text(kind, decode, out, each);
  auto list = decode.template operator()<NoFields>();
  if (!list) return std::unexpected(std::move(list.error()));
  json::write_pretty_list(list->text(), out, each);
  return {};
}

void list_text(List kind, std::string_view array, std::string& out, const EachElement& each) {
  const auto decode = [&]<class Fields>() -> rpc::RpcResult<json::ListIndexOf<Fields>> {
    auto list = json::read<json::ListIndexOf<Fields>>(array);
    if (!list) return std::unexpected(rpc::result_error(list.error()));
    return std::move(*list);
  };
  (void)text(kind, decode, out, each);
}

void list_json(std::string_view array, std::string& out, const EachElement& each) {
  json::write_pretty_list(array, out, each);
}

}  // namespace velk::roomdeck::render
