/*
 * Turns typed parameter records into JSON-RPC calls on a Transport and hands back the decoded
 * output record or the error. The method name is spelled out as text in each function, so it has
 * to match what the server knows, and the output type given to the call decides how the answer is
 * decoded. Users, rooms and messages can also be read into a ListIndex owned by the caller; those
 * overloads share read_list.
 */
#include "velk/roomdeck/methods.hpp"

#include <nlohmann/json.hpp>

#include "velk/openrpc/transport.hpp"

namespace velk::roomdeck {

Call<HealthOutput> health(const Transport& t, const ProfileParams& params) {
  return t.call<HealthOutput>("health", params);
}
// EmptyParams still goes out as an object, so the request carries params {} rather than no params.
Call<ListProfilesOutput> list_profiles(const Transport& t, const EmptyParams& params) {
  return t.call<ListProfilesOutput>("list_profiles", params);
}
Call<ListRoomsOutput> list_rooms(const Transport& t, const ProfileParams& params) {
  return t.call<ListRoomsOutput>("list_rooms", params);
}
Call<ListUsersOutput> list_users(const Transport& t, const ProfileParams& params) {
  return t.call<ListUsersOutput>("list_users", params);
}
Call<CreateUserOutput> create_user(const Transport& t, const CreateUserParams& params) {
  return t.call<CreateUserOutput>("create_user", params);
}
Call<DeleteUserOutput> delete_user(const Transport& t, const UserIdParams& params) {
  return t.call<DeleteUserOutput>("delete_user", params);
}
Call<EnableRoomOutput> enable_room(const Transport& t, const RoomIdParams& params) {
  return t.call<EnableRoomOutput>("enable_room", params);
}
Call<DisableRoomOutput> disable_room(const Transport& t, const RoomIdParams& params) {
  return t.call<DisableRoomOutput>("disable_room", params);
}
Call<GetMessagesOutput> get_messages(const Transport& t, const GetMessagesParams& params) {
  return t.call<GetMessagesOutput>("get_messages", params);
}
Call<SendMessageOutput> send_message(const Transport& t, const SendMessageParams& params) {
  return t.call<SendMessageOutput>("send_message", params);
}
Call<ServerStatsOutput> server_stats(const Transport& t, const ProfileParams& params) {
  return t.call<ServerStatsOutput>("server_stats", params);
}
Call<ResetPasswordOutput> reset_password(const Transport& t, const ResetPasswordParams& params) {
  return t.call<ResetPasswordOutput>("reset_password", params);
}

namespace {

// Chooses the transport call by whether runs tests true: call_list receives the runs as well,
// while call_into fills the list without them. Either way the elements are reached through list,
// and the returned string or error comes straight from the transport.
template <class Params>
Call<std::string> read_list(const Transport& t, std::string_view method, const Params& params,
                            json::ListIndex& list, const rpc::ElementRuns& runs) {
  if (runs) return t.call_list(method, params, list, runs);
  return t.call_into(method, params, list);
}

}  // namespace

// Sends the same method name and parameters as the overload returning records; only the reading of
// the answer differs.
Call<std::string> list_users(const Transport& t, const ProfileParams& params, json::ListIndex& list,
                             const rpc::ElementRuns& runs) {
  return read_list(t, "list_users", params, list, runs);
}
Call<std::string> list_rooms(const Transport& t, const ProfileParams& params, json::ListIndex& list,
                             const rpc::ElementRuns& runs) {
  return read_list(t, "list_rooms", params, list, runs);
}
Call<std::string> get_messages(const Transport& t, const GetMessagesParams& params,
                               json::ListIndex& list, const rpc::ElementRuns& runs) {
  return read_list(t, "get_messages", params, list, runs);
}

}  // namespace velk::roomdeck
