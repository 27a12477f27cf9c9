#pragma once
// The proxy server's twelve methods as typed operations on its transport. Each is one
// call, made on the calling thread: the next request id, the envelope with the method's
// name and parameter record, the result decoded into the method's result record. Errors
// come back unchanged.

#include <string>
#include <vector>

#include "velk/json/list_index.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/records.hpp"

namespace velk::roomdeck {

template <class T>
using Call = rpc::RpcResult<T>;
using Transport = rpc::OpenRpcTransport;

Call<HealthOutput> health(const Transport& t, const ProfileParams& params);
Call<ListProfilesOutput> list_profiles(const Transport& t, const EmptyParams& params = {});
Call<ListRoomsOutput> list_rooms(const Transport& t, const ProfileParams& params);
Call<ListUsersOutput> list_users(const Transport& t, const ProfileParams& params);
Call<CreateUserOutput> create_user(const Transport& t, const CreateUserParams& params);
Call<DeleteUserOutput> delete_user(const Transport& t, const UserIdParams& params);
Call<EnableRoomOutput> enable_room(const Transport& t, const RoomIdParams& params);
Call<DisableRoomOutput> disable_room(const Transport& t, const RoomIdParams& params);
Call<GetMessagesOutput> get_messages(const Transport& t, const GetMessagesParams& params);
Call<SendMessageOutput> send_message(const Transport& t, const SendMessageParams& params);
Call<ServerStatsOutput> server_stats(const Transport& t, const ProfileParams& params);
Call<ResetPasswordOutput> reset_password(const Transport& t, const ResetPasswordParams& params);

/// The three list methods whose answers can be large, read in one pass into `list`, which
/// the caller prepared (what to note of each element, what to keep), instead of holding
/// the elements as generic values. Gives the answer's body, which `list` points into.
/// With `runs`, the answer is read as it arrives (rpc::OpenRpcTransport::call_list): each
/// run of whole elements goes to `runs` once complete, and only what it leaves is read
/// into `list`; what is given then is the text held, which `list` points into.
Call<std::string> list_users(const Transport& t, const ProfileParams& params, json::ListIndex& list,
                             const rpc::ElementRuns& runs = {});
Call<std::string> list_rooms(const Transport& t, const ProfileParams& params, json::ListIndex& list,
                             const rpc::ElementRuns& runs = {});
Call<std::string> get_messages(const Transport& t, const GetMessagesParams& params,
                               json::ListIndex& list, const rpc::ElementRuns& runs = {});

}  // namespace velk::roomdeck
