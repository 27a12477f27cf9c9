#include "velk/roomdeck/socket_paths.hpp"

#include <cstdlib>
#include <optional>

#include "velk/json/utf8.hpp"

namespace velk::roomdeck {
namespace {

// Present and valid UTF-8; anything else reads as unset.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !json::check_utf8(value).valid) return std::nullopt;
  return std::string(value);
}

// The base directory before joining: VELK_SOCKET_DIR, or the home directory (or "/tmp")
// with a flag saying that "velk/var/sockets" still has to be added.
struct Base {
  std::string dir;
  bool below_home;
};

Base base() {
  if (auto dir = env("VELK_SOCKET_DIR")) return {std::move(*dir), false};
  return {env("HOME").value_or("/tmp"), true};
}

std::string base_text() {
  Base b = base();
  return b.below_home ? b.dir + "/velk/var/sockets" : b.dir;
}

}  // namespace

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view component) {
  std::string text = base.native();
  if (!text.empty() && text.back() != '/') text.push_back('/');
  text.append(component);
  return text;
}

std::filesystem::path socket_base_dir() {
  Base b = base();
  return b.below_home ? join_path(b.dir, "velk/var/sockets") : std::filesystem::path(b.dir);
}

std::filesystem::path server_socket_path() {
  return join_path(join_path(socket_base_dir(), "velk_roomdeck"), "rpc.sock");
}

std::filesystem::path proc_socket_path() {
  if (auto path = env("VELK_PROC_SOCKET")) return *path;
  return join_path(join_path(socket_base_dir(), "velk_proc"), "rpc.sock");
}

std::string server_socket_text() {
  return base_text() + "/velk_roomdeck/rpc.sock";
}

std::string ui_socket_path() {
  return base_text() + "/velk_roomdeck/ui.sock";
}

std::string path_to_text(const std::filesystem::path& path) {
  return json::to_text_lossy(path.native());
}

}  // namespace velk::roomdeck
