#include "render.hpp"

#include <array>
#include <string_view>

#include "velk/json/list_index.hpp"
#include "velk/json/pretty.hpp"
#include "velk/openrpc/envelope.hpp"
#include "velk/text/terminal.hpp"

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

// Text member `field` of element `n`, or `fallback`.
void field(const json::ListIndex& list, std::size_t n, std::size_t field, std::string_view fallback,
           Text t) {
  if (!t.terminal) {
    list.append_text(n, field, fallback, t.out);
    return;
  }
  std::string value;
  list.append_text(n, field, fallback, value);
  t.value(value);
}

// Where each member goes on which line.
void users(const json::ListIndex& list, Text t, const EachElement& each) {
  std::size_t n = 0;
  while (n < list.size()) {
    field(list, n, 0, "", t);
    t.out += list.flag(n, 0) ? " (admin) " : "  ";
    if (list.flag(n, 1)) t.out += "(deactivated)";
    t.out += '\n';
    ++n;
    if (!each()) break;
  }
  t.out += std::to_string(n) + " users total\n";
}

void rooms(const json::ListIndex& list, Text t, const EachElement& each) {
  std::size_t n = 0;
  while (n < list.size()) {
    field(list, n, 0, "", t);
    t.out += ' ';
    field(list, n, 1, "(unnamed)", t);
    t.out += '\n';
    ++n;
    if (!each()) break;
  }
  t.out += std::to_string(n) + " rooms total\n";
}

void messages(const json::ListIndex& list, Text t, const EachElement& each) {
  for (std::size_t n = 0; n < list.size(); ++n) {
    t.out += '[';
    field(list, n, 0, "", t);
    t.out += "] ";
    field(list, n, 1, "", t);
    t.out += ": ";
    field(list, n, 2, "", t);
    t.out += '\n';
    if (!each()) break;
  }
}

template <class Fields, class Decode>
rpc::RpcResult<void> with_index(Decode&& decode,
                                void (*layout)(const json::ListIndex&, Text, const EachElement&),
                                Text t, const EachElement& each) {
  auto list = decode.template operator()<Fields>();
  if (!list) return std::unexpected(std::move(list.error()));
  layout(*list, t, each);
  return {};
}

// `decode<Fields>()` gives the index of the list or the error of its reading.
template <class Decode>
rpc::RpcResult<void> lines(List kind, Decode&& decode, Text t, const EachElement& each) {
  switch (kind) {
    case List::Users:
      return with_index<UserFields>(decode, users, t, each);
    case List::Rooms:
      return with_index<RoomFields>(decode, rooms, t, each);
    case List::Messages:
      return with_index<MessageFields>(decode, messages, t, each);
  }
  return {};
}

}  // namespace

void Text::value(std::string_view text) const {
  if (terminal) {
    text::write_visible(out, text);
  } else {
    out += text;
  }
}

void health_text(const HealthOutput& h, Text t) {
  t.out += h.healthy ? "Server: OK\n" : "Server: UNHEALTHY\n";
  t.out += h.server_reachable ? "Matrix: reachable\n" : "Matrix: unreachable\n";
  auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (!value) return;
    t.out += label;
    t.value(*value);
    t.out += '\n';
  };
  line("Server name: ", h.server_name);
  line("Version: ", h.version);
  line("Profile: ", h.profile);
}

void stats_text(const ServerStatsOutput& s, Text t) {
  auto line = [&](std::string_view label, std::string_view value) {
    t.out += label;
    t.value(value);
    t.out += '\n';
  };
  line("Server: ", s.server_name);
  line("Version: ", s.version);
  t.out += "Users: " + std::to_string(s.total_users) + "\n";
  t.out += "Rooms: " + std::to_string(s.total_rooms) + "\n";
  if (s.memory_usage) line("Memory: ", *s.memory_usage);
}

void profiles_text(const ListProfilesOutput& names, Text t) {
  for (const auto& name : names) {
    t.value(name);
    t.out += '\n';
  }
  t.out += std::to_string(names.size()) + " profiles\n";
}

rpc::RpcResult<void> list(List kind, bool as_json, std::string_view body, Text out,
                          const EachElement& each) {
  const auto decode = [&]<class Fields>() {
    return rpc::decode_response<json::ListIndexOf<Fields>>(body);
  };
  if (!as_json) return lines(kind, decode, out, each);
  auto list = decode.template operator()<NoFields>();
  if (!list) return std::unexpected(std::move(list.error()));
  json::write_pretty_list(list->text(), out.out, each);
  return {};
}

void list_text(List kind, std::string_view array, Text out, const EachElement& each) {
  const auto decode = [&]<class Fields>() -> rpc::RpcResult<json::ListIndexOf<Fields>> {
    auto list = json::read<json::ListIndexOf<Fields>>(array);
    if (!list) return std::unexpected(rpc::result_error(list.error()));
    return std::move(*list);
  };
  (void)lines(kind, decode, out, each);
}

void list_json(std::string_view array, std::string& out, const EachElement& each) {
  json::write_pretty_list(array, out, each);
}

}  // namespace velk::roomdeck::render
