#include "velk/paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "velk/text/os_error.hpp"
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

struct Base {
  std::string dir;
  Origin origin;
  bool below_home;  // "velk/var/sockets" still to be added
};

Base base(std::string_view tmp_root) {
  if (auto dir = env("VELK_SOCKET_DIR"))
    return {absolute(std::move(*dir)), Origin::socket_dir, false};
  Home home = home_dir(tmp_root);
  return {absolute(home.dir.native()), home.origin, true};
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

std::string refuse(const std::string& dir, std::string_view why) {
  return "refusing " + dir + ": " + std::string(why);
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
  return to_text(absolute(std::move(*dir)));
}

bool trusted_uid(unsigned uid) {
  return uid == 0 || uid == ::geteuid();
}

std::optional<std::string> refusal(const SocketLocation& where, std::string_view tmp_root) {
  const std::filesystem::path socket(where.path);
  const std::string dir = socket.parent_path().native();
  struct stat st {};
  // A directory anyone may write to lets anyone replace the socket, unless the sticky
  // bit keeps each user to their own files.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
    return refuse(dir, "writable by others without the sticky bit");
  if (where.origin != Origin::tmp) return std::nullopt;

  // Below the shared directory every step must be ours, as tmux and ssh-agent demand of
  // their per-user directories: whoever owns or may write a step can put a socket of
  // their own there.
  std::string path(tmp_root);
  std::string_view rest = std::string_view(dir).substr(std::min(dir.size(), tmp_root.size()));
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto end = rest.find('/');
    if (!path.ends_with('/')) path.push_back('/');
    path.append(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return refuse(path, text::os_error_cause(errno));
    }
    if (!S_ISDIR(st.st_mode)) return refuse(path, "not a directory");
    if (!trusted_uid(st.st_uid)) return refuse(path, "owned by uid " + std::to_string(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse(path, "writable by group or others");
  }
  return std::nullopt;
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

}  // namespace velk::paths
