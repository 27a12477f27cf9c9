#pragma once
// Where the service sockets are, from the environment, read afresh on every call.
// A variable counts as set when it is present and valid UTF-8; an empty value is set.
#include <filesystem>
#include <string>

namespace velk::roomdeck {

/// VELK_SOCKET_DIR unchanged; else HOME (or "/tmp") joined with "velk/var/sockets".
std::filesystem::path socket_base_dir();

/// socket_base_dir() joined with "velk_roomdeck" and "rpc.sock".
std::filesystem::path server_socket_path();

/// VELK_PROC_SOCKET unchanged; else socket_base_dir() joined with "velk_proc" and "rpc.sock".
std::filesystem::path proc_socket_path();

/// The server socket composed by text concatenation, as the service definitions carry it:
/// VELK_SOCKET_DIR, or HOME (or "/tmp") followed by "/velk/var/sockets", then
/// "/velk_roomdeck/rpc.sock".
std::string server_socket_text();

/// The web UI's socket in the same text form, ending in "/velk_roomdeck/ui.sock".
std::string ui_socket_path();

/// A path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

/// Appends "/" and `component` to `base`, without the "/" when `base` is empty or
/// already ends in "/".
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view component);

}  // namespace velk::roomdeck
