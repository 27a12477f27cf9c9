#pragma once
// Bulk actions: one call for each id of a list, in the list's order, going on past the
// ids that fail; a line for each, a progress line on a terminal, a summary at the end,
// and a clean stop at the first Ctrl-C.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "command_spec.hpp"
#include "console.hpp"
#include "id_list.hpp"
#include "inputs.hpp"

namespace velk::roomdeck {

/// What a bulk action does to each id, in its words.
struct BulkAction {
  IdKind kind = IdKind::User;
  std::string_view id_field;  // "user_id"
  std::string_view noun;      // "users"
  std::string_view verb;      // "deactivate"
  std::string_view doing;     // "deactivating"
  std::string_view done;      // "deactivated"
  bool final = false;         // cannot be undone
  std::string_view one_line;  // what the form with one id prints: "Deleted user\n"
};

inline constexpr BulkAction kDeactivate{.kind = IdKind::User,
                                        .id_field = "user_id",
                                        .noun = "users",
                                        .verb = "deactivate",
                                        .doing = "deactivating",
                                        .done = "deactivated",
                                        .final = true,
                                        .one_line = "Deleted user\n"};
inline constexpr BulkAction kDisable{.kind = IdKind::Room,
                                     .id_field = "room_id",
                                     .noun = "rooms",
                                     .verb = "disable",
                                     .doing = "disabling",
                                     .done = "disabled",
                                     .one_line = "Disabled room\n"};
inline constexpr BulkAction kEnable{.kind = IdKind::Room,
                                    .id_field = "room_id",
                                    .noun = "rooms",
                                    .verb = "enable",
                                    .doing = "enabling",
                                    .done = "enabled",
                                    .one_line = "Enabled room\n"};

/// The fields of a bulk action's records, in their order, its id first.
inline constexpr std::string_view kBulkUserFields[] = {"user_id", "ok", "kind", "code", "message"};
inline constexpr std::string_view kBulkRoomFields[] = {"room_id", "ok", "kind", "code", "message"};

/// "Deactivate 314 users (@a:x, @b:x, @c:x, …)? This cannot be undone. [y/N] "
std::string bulk_question(const BulkAction& action, std::span<const std::string> ids);

/// The ids of `--from-file` (`path`, "-" for standard input) read and checked: a usage
/// error's message names the source and the first bad line, the path quoted as `console`
/// says.
std::expected<std::vector<std::string>, std::string> read_targets(const std::string& path,
                                                                  IdKind kind, Inputs& inputs,
                                                                  const Console& console);

/// The call of one id.
using BulkCall = std::function<rpc::RpcResult<void>(const std::string& id)>;

/// Runs `call` for each of `targets` (or, with `dry_run`, says what it would do), writing
/// a line or record for each to `ctx.out` as it goes, each failure and the summary to
/// standard error. `ctx.status` ends as 0 when every id succeeded, 1 when any failed, and
/// 128 + the signal's number when SIGINT or SIGTERM stopped the run, which then ends
/// after the call in flight; a second signal ends the process at once.
rpc::RpcResult<void> run_bulk(const BulkAction& action, const Targets& targets, Context& ctx,
                              const BulkCall& call);

}  // namespace velk::roomdeck
