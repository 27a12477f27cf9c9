#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velk::roomdeck {

namespace users {
struct List {};
struct Create {
  std::string username;
  std::string password;
  bool admin = false;
};
struct Delete {
  std::string user_id;
};
struct ResetPassword {
  std::string user_id;
  std::string new_password;
};
}  // namespace users
using UsersCommand = std::variant<users::List, users::Create, users::Delete, users::ResetPassword>;

namespace rooms {
struct List {};
struct Disable {
  std::string room_id;
};
struct Enable {
  std::string room_id;
};
}  // namespace rooms
using RoomsCommand = std::variant<rooms::List, rooms::Disable, rooms::Enable>;

namespace profiles {
struct List {};
}  // namespace profiles
using ProfilesCommand = std::variant<profiles::List>;

struct Health {};
struct Send {
  std::string room_id;
  std::string message;
};
struct Messages {
  std::string room_id;
  std::uint64_t limit = 50;
};
struct Stats {};

using Command = std::variant<Health, UsersCommand, RoomsCommand, ProfilesCommand, Send, Messages, Stats>;

/// The parsed command line.
struct Cli {
  std::optional<Command> command;
  bool start = false;
  bool stop = false;
  std::optional<std::string> profile;
  bool json = false;
  std::uint8_t verbose = 0;
};

}  // namespace velk::roomdeck
