#include "velk/paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "absolute.hpp"
#include "velk/text/utf8.hpp"

namespace velk::paths {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !text::check_utf8(value).valid) return std::nullopt;
  return std::string(value);
}

std::string from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

struct Base {
  std::string dir;
  Origin origin;
  bool below_home;  // "velk/var/sockets" still to be added
};

Base base(std::string_view tmp_root) {
  if (auto dir = env("VELK_SOCKET_DIR"))
    return {detail::absolute(std::move(*dir)), Origin::socket_dir, false};
  Home home = home_dir(tmp_root);
  return {detail::absolute(home.dir.native()), home.origin, true};
}

std::filesystem::path joined_base(const Base& b) {
  return b.below_home ? join(b.dir, "velk/var/sockets") : std::filesystem::path(b.dir);
}

SocketLocation socket_in(const Base& b, std::string_view program) {
  return {to_text(join(join(joined_base(b), program), "rpc.sock")), b.origin};
}

// The registered texts are put together by concatenation rather than by joining: the
// process manager compares definitions as text, and a HOME ending in "/" has always been
// registered with the doubled slash, so joining would make an unchanged setup look new.
std::string registered(const Base& b, std::string_view socket) {
  return to_text(b.below_home ? b.dir + "/velk/var/sockets" : b.dir) + std::string(socket);
}

}  // namespace

std::string_view origin_name(Origin origin) {
  switch (origin) {
    case Origin::proc_socket:
      return "VELK_PROC_SOCKET";
    case Origin::socket_dir:
      return "VELK_SOCKET_DIR";
    case Origin::home:
      return "HOME";
    case Origin::user_database:
      return "the user database";
    case Origin::tmp:
      return "/tmp";
  }
  return "";
}

Home home_dir(std::string_view tmp_root) {
  if (auto home = env("HOME")) return {std::move(*home), Origin::home};
  if (auto home = from_user_database(); !home.empty())
    return {std::move(home), Origin::user_database};
  return {std::string(tmp_root), Origin::tmp};
}

SocketLocation server_socket_path(std::string_view tmp_root) {
  return socket_in(base(tmp_root), "velk_roomdeck");
}

SocketLocation proc_socket_path(std::string_view tmp_root) {
  if (auto path = env("VELK_PROC_SOCKET")) return {std::move(*path), Origin::proc_socket};
  return socket_in(base(tmp_root), "velk_proc");
}

std::string registered_server_socket(std::string_view tmp_root) {
  return registered(base(tmp_root), "/velk_roomdeck/rpc.sock");
}

std::string ui_socket_path(std::string_view tmp_root) {
  return registered(base(tmp_root), "/velk_roomdeck/ui.sock");
}

std::optional<std::string> socket_dir() {
  auto dir = env("VELK_SOCKET_DIR");
  if (!dir) return std::nullopt;
  return to_text(detail::absolute(std::move(*dir)));
}

std::string to_text(const std::filesystem::path& path) {
  return text::to_text_lossy(path.native());
}

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
  std::string text = base.native();
  if (!text.empty() && text.back() != '/') text.push_back('/');
  text.append(component);
  return text;
}

namespace detail {

// A relative directory is taken against the current directory once, here, so that the
// tool and the programs the process manager starts elsewhere name the same file.
std::string absolute(std::string dir) {
  if (dir.starts_with('/')) return dir;
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return dir;
    cwd.resize(cwd.size() * 2);
  }
  std::string out = cwd.data();
  if (!out.ends_with('/')) out.push_back('/');
  return out + dir;
}

}  // namespace detail
}  // namespace velk::paths
