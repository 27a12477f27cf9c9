#pragma once
// Where the service sockets are and which home directory the tool works under, read
// from the environment afresh on every call. Whether a place could have been planted by
// another user of the machine is velk/paths/trust.hpp.
//
// A variable counts as set when it is present, not empty and valid UTF-8. Every
// function takes `tmp_root`, the directory that stands in for a missing home directory;
// only tests pass anything but "/tmp".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::paths {

inline constexpr std::string_view kTmp = "/tmp";

/// Where a directory came from, in the order the rules try them.
enum class Origin {
  proc_socket,    ///< VELK_PROC_SOCKET
  socket_dir,     ///< VELK_SOCKET_DIR
  home,           ///< HOME
  user_database,  ///< the current user's entry in the user database
  tmp,            ///< neither: the shared temporary directory
};

/// The name a user knows the origin by: "VELK_SOCKET_DIR", "HOME", "the user database", ...
std::string_view origin_name(Origin origin);

struct Home {
  std::filesystem::path dir;
  Origin origin = Origin::home;  ///< home, user_database or tmp
};

/// HOME; else the current user's home directory from the user database; else `tmp_root`.
Home home_dir(std::string_view tmp_root = kTmp);

/// A socket to connect to, as text (each invalid UTF-8 sequence replaced by U+FFFD).
struct SocketLocation {
  std::string path;
  Origin origin = Origin::home;
};

/// The proxy server's RPC socket: <base>/velk_roomdeck/rpc.sock, the base being
/// VELK_SOCKET_DIR (made absolute against the current directory), else the home
/// directory's velk/var/sockets.
SocketLocation server_socket_path(std::string_view tmp_root = kTmp);

/// The process manager's socket: VELK_PROC_SOCKET unchanged, else <base>/velk_proc/rpc.sock.
SocketLocation proc_socket_path(std::string_view tmp_root = kTmp);

/// The proxy server's socket as the service definitions register it: the same file as
/// server_socket_path(), but put together as text ("<base>/velk_roomdeck/rpc.sock" with the
/// base as given), so that a base ending in "/" keeps the doubled slash earlier
/// registrations carry and an unchanged set-up registers byte for byte the same record.
std::string registered_server_socket(std::string_view tmp_root = kTmp);

/// The web UI's socket, in the registered form only: the tool never connects to it.
std::string ui_socket_path(std::string_view tmp_root = kTmp);

/// VELK_SOCKET_DIR made absolute, for programs started elsewhere to find the same base;
/// nullopt when it is unset.
std::optional<std::string> socket_dir();

/// A path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string to_text(const std::filesystem::path& path);

/// Appends "/" and `component` to `base`, without the "/" when `base` is empty or
/// already ends in "/".
std::filesystem::path join(const std::filesystem::path& base, std::string_view component);

}  // namespace velk::paths
