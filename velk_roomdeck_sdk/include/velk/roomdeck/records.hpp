/*
 * Holds plain aggregates for what the calls in methods.hpp send and get back, then pairs each
 * struct with a json::Record specialization listing its wire member names beside pointers to its
 * fields. Data passes from a params struct through its member list into the request, and from the
 * answer through another member list into an output struct. The two halves must be changed
 * together, since a field added to a struct alone still compiles but is unknown to its Record.
 * Results that are a bare value or array are aliases instead, so they have no Record here.
 */
#pragma once
// The parameter and result records of the proxy server's methods. Each record is
// declared once for the record codec, which writes and reads it from that declaration.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/json/record.hpp"

namespace velk::roomdeck {

// ---- parameters -------------------------------------------------------------

/// No member: always written as {}.
struct EmptyParams {};

// Shared by health, list_rooms, list_users and server_stats, so a field added here reaches the
// requests of all four.
struct ProfileParams {
  std::optional<std::string> profile;
};

struct CreateUserParams {
  std::string username;
  std::string password;
  // The two layers keep apart states that a single optional would merge: an empty outer optional
  // means no displayname was given at all, while a filled one holds a Nullable with its own state.
  std::optional<json::Nullable<std::string>> displayname;
  std::optional<bool> admin;
  std::optional<std::string> profile;
};

struct UserIdParams {
  std::string user_id;
  std::optional<std::string> profile;
};

// As an aggregate with two neighbouring strings, this can be filled by position; swapping user_id
// and new_password, here or at a call, would still compile.
struct ResetPasswordParams {
  std::string user_id;
  std::string new_password;
  std::optional<std::string> profile;
};

// Used by both enable_room and disable_room; unlike the other non-empty parameter records it
// carries no profile.
struct RoomIdParams {
  std::string room_id;
};

struct SendMessageParams {
  std::string room_id;
  std::string body;
  std::optional<std::string> profile;
};

struct GetMessagesParams {
  std::string room_id;
  // Empty differs from 0: the first holds no number, the second is a limit of zero. The signed
  // type sets no range, so -1 can be held too.
  std::optional<std::int64_t> limit;
  std::optional<std::string> profile;
};

// ---- results ----------------------------------------------------------------

struct HealthOutput {
  // The initializer matters because a default-initialized bool would otherwise be indeterminate; a
  // fresh record reads as neither healthy nor reachable.
  bool healthy = false;
  std::optional<std::string> profile;
  std::optional<std::string> server_name;
  bool server_reachable = false;
  std::optional<std::string> version;
};

struct ServerStatsOutput {
  std::optional<std::string> memory_usage;
  // A plain string here but optional in HealthOutput, so this record cannot tell a missing name
  // from an empty one.
  std::string server_name;
  std::int64_t total_rooms = 0;
  std::int64_t total_users = 0;
  std::string version;
};

struct CreateUserOutput {
  bool deactivated = false;
  std::optional<std::string> displayname;
  bool is_admin = false;
  std::string user_id;
};

// Single-value results: the whole `result` is the value, with no wrapping object.
using ListUsersOutput = std::vector<nlohmann::json>;
using ListRoomsOutput = std::vector<nlohmann::json>;
using GetMessagesOutput = std::vector<nlohmann::json>;
using ListProfilesOutput = std::vector<std::string>;
using SendMessageOutput = std::string;
// The tool never reads these; whichever value the server sends means success.
using DeleteUserOutput = nlohmann::json;
using ResetPasswordOutput = nlohmann::json;
using EnableRoomOutput = nlohmann::json;
using DisableRoomOutput = nlohmann::json;

}  // namespace velk::roomdeck

namespace velk::json {

template <>
struct Record<roomdeck::EmptyParams> {
  static constexpr std::string_view name = "EmptyParams";
  // Deduces std::tuple<>, a list of zero members, which is what makes the record an object with
  // nothing in it.
  static constexpr auto members = std::tuple{};
};

template <>
struct Record<roomdeck::ProfileParams> {
  using T = roomdeck::ProfileParams;
  static constexpr std::string_view name = "ProfileParams";
  // With one argument, std::tuple{x} wraps x only if x is not itself a std::pair or std::tuple, so
  // the type member() returns matters here in a way it does not for longer lists.
  static constexpr auto members = std::tuple{member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::CreateUserParams> {
  using T = roomdeck::CreateUserParams;
  static constexpr std::string_view name = "CreateUserParams";
  // Renaming a field breaks the build at its pointer, but the quoted name is an independent
  // literal: changing it alters the wire format, and no compiler check ties it to the field beside
  // it.
  static constexpr auto members =
      std::tuple{member("username", &T::username), member("password", &T::password),
                 member("displayname", &T::displayname), member("admin", &T::admin),
                 member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::UserIdParams> {
  using T = roomdeck::UserIdParams;
  static constexpr std::string_view name = "UserIdParams";
  static constexpr auto members =
      std::tuple{member("user_id", &T::user_id), member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::ResetPasswordParams> {
  using T = roomdeck::ResetPasswordParams;
  static constexpr std::string_view name = "ResetPasswordParams";
  static constexpr auto members =
      std::tuple{member("user_id", &T::user_id), member("new_password", &T::new_password),
                 member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::RoomIdParams> {
  using T = roomdeck::RoomIdParams;
  static constexpr std::string_view name = "RoomIdParams";
  static constexpr auto members = std::tuple{member("room_id", &T::room_id)};
};

template <>
struct Record<roomdeck::SendMessageParams> {
  using T = roomdeck::SendMessageParams;
  static constexpr std::string_view name = "SendMessageParams";
  static constexpr auto members = std::tuple{
      member("room_id", &T::room_id), member("body", &T::body), member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::GetMessagesParams> {
  using T = roomdeck::GetMessagesParams;
  static constexpr std::string_view name = "GetMessagesParams";
  static constexpr auto members = std::tuple{
      member("room_id", &T::room_id), member("limit", &T::limit), member("profile", &T::profile)};
};

template <>
struct Record<roomdeck::HealthOutput> {
  using T = roomdeck::HealthOutput;
  static constexpr std::string_view name = "HealthOutput";
  static constexpr auto members =
      std::tuple{member("healthy", &T::healthy), member("profile", &T::profile),
                 member("server_name", &T::server_name),
                 member("server_reachable", &T::server_reachable), member("version", &T::version)};
};

template <>
struct Record<roomdeck::ServerStatsOutput> {
  using T = roomdeck::ServerStatsOutput;
  static constexpr std::string_view name = "ServerStatsOutput";
  static constexpr auto members =
      std::tuple{member("memory_usage", &T::memory_usage), member("server_name", &T::server_name),
                 member("total_rooms", &T::total_rooms), member("total_users", &T::total_users),
                 member("version", &T::version)};
};

template <>
struct Record<roomdeck::CreateUserOutput> {
  using T = roomdeck::CreateUserOutput;
  static constexpr std::string_view name = "CreateUserOutput";
  static constexpr auto members =
      std::tuple{member("deactivated", &T::deactivated), member("displayname", &T::displayname),
                 member("is_admin", &T::is_admin), member("user_id", &T::user_id)};
};

}  // namespace velk::json
