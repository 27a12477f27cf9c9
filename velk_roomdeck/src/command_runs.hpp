#pragma once
// What each server command does once its row is chosen: its call, and how its answer is
// written in the format asked for. The table (commands.cpp) names these as its rows' runs.
#include <string>

#include "command_spec.hpp"

namespace velk::roomdeck {

Done health_run(const Health& c, Context& ctx);
Done list_users_run(const ListUsers& c, Context& ctx);
Done create_user_run(const CreateUser& c, Context& ctx);
Done delete_user_run(const DeleteUser& c, Context& ctx);
Done reset_password_run(const ResetPassword& c, Context& ctx);
Done list_rooms_run(const ListRooms& c, Context& ctx);
Done disable_room_run(const DisableRoom& c, Context& ctx);
Done enable_room_run(const EnableRoom& c, Context& ctx);
Done list_profiles_run(const ListProfiles& c, Context& ctx);
Done send_run(const Send& c, Context& ctx);
Done get_messages_run(const GetMessages& c, Context& ctx);
Done stats_run(const Stats& c, Context& ctx);

/// For a person at a terminal, after a call naming user `id` failed with `error`: a hint
/// when the id has not the form of one ("\nhint: ..."), or nothing.
std::string user_id_hint(const std::string& id, const rpc::OpenRpcError& error);

}  // namespace velk::roomdeck
