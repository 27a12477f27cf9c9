#include "velk/paths/trust.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "absolute.hpp"
#include "velk/text/os_error.hpp"

namespace velk::paths {
namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// sun_path holds 108 bytes including the terminating NUL.
constexpr std::size_t kMaxSocketPath = 107;

std::string refuse(std::string_view path, std::string_view why) {
  return "refusing " + std::string(path) + ": " + std::string(why);
}

std::vector<char> entry_buffer(int which) {
  const long size = ::sysconf(which);
  return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

// The user database and group entries come through functions that fail with ERANGE
// until the buffer is large enough.
template <class Lookup>
bool with_growing_buffer(std::vector<char>& buf, Lookup lookup) {
  for (;;) {
    const int rc = lookup(buf);
    if (rc != ERANGE) return rc == 0;
    buf.resize(buf.size() * 2);
  }
}

// Whether group write on a directory of group `gid` lets nobody but this user in: the
// group is the user's primary group and has no other member, neither listed in the
// group database nor as another user's primary group (the private group that umask 002
// is meant for).
bool private_group(unsigned gid) {
  const uid_t me = ::geteuid();
  std::vector<char> buf = entry_buffer(_SC_GETPW_R_SIZE_MAX);
  passwd pw{};
  passwd* user = nullptr;
  if (!with_growing_buffer(
          buf,
          [&](std::vector<char>& b) { return ::getpwuid_r(me, &pw, b.data(), b.size(), &user); }) ||
      user == nullptr || user->pw_gid != gid) {
    return false;
  }
  const std::string name = user->pw_name;

  std::vector<char> gbuf = entry_buffer(_SC_GETGR_R_SIZE_MAX);
  group gr{};
  group* found = nullptr;
  if (!with_growing_buffer(gbuf, [&](std::vector<char>& b) {
        return ::getgrgid_r(gid, &gr, b.data(), b.size(), &found);
      })) {
    return false;
  }
  if (found != nullptr) {
    for (char** member = found->gr_mem; *member != nullptr; ++member) {
      if (name != *member) return false;
    }
  }

  // The enumeration has one position per process.
  static std::mutex enumeration;
  std::lock_guard lock(enumeration);
  ::setpwent();
  bool alone = true;
  std::vector<char> ebuf = entry_buffer(_SC_GETPW_R_SIZE_MAX);
  for (;;) {
    passwd entry{};
    passwd* next = nullptr;
    const int rc = ::getpwent_r(&entry, ebuf.data(), ebuf.size(), &next);
    if (rc == ERANGE) {
      ebuf.resize(ebuf.size() * 2);
      continue;
    }
    if (rc != 0 || next == nullptr) break;
    if (next->pw_gid == gid && next->pw_uid != me) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

std::string joined(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.ends_with('/')) out += '/';
  out.append(name);
  return out;
}

// Puts the components of `path` in front of `rest`, in order.
void push_components(std::deque<std::string>& rest, std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

// A directory walked: its path, and whether the first directory of a shared owner may
// follow it (it is root's or the user's, and not sticky).
struct Level {
  std::string path;
  bool hosts_shared;
};

// Why the directory `st` at `path`, of root or the user, lets someone else replace what
// is below it; empty when it does not.
std::string open_to_others(std::string_view path, const struct stat& st) {
  const bool sticky = st.st_mode & S_ISVTX;
  if (sticky) return {};
  if (st.st_mode & S_IWOTH) return refuse(path, "writable by others without the sticky bit");
  if ((st.st_mode & S_IWGRP) && !private_group(st.st_gid))
    return refuse(path, "writable by group or others");
  return {};
}

}  // namespace

bool trusted_uid(unsigned uid) {
  return uid == 0 || uid == ::geteuid();
}

bool named_by_user(Origin origin) {
  return origin == Origin::socket_dir || origin == Origin::proc_socket;
}

std::expected<Walked, std::string> walk(std::string_view path, const WalkRules& rules) {
  Walked out;
  const auto stop = [&](int error, std::string text) {
    out.error = error;
    out.error_text = std::move(text);
    return out;
  };
  struct stat st {};
  if (::lstat("/", &st) != 0) return stop(errno, "/: " + text::os_error_cause(errno));
  if (!trusted_uid(st.st_uid))
    return std::unexpected(refuse("/", "owned by uid " + std::to_string(st.st_uid)));
  if (auto why = open_to_others("/", st); !why.empty()) return std::unexpected(why);
  std::vector<Level> levels{{"/", !(st.st_mode & S_ISVTX)}};

  std::deque<std::string> rest;
  push_components(rest, detail::absolute(std::string(path)));
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    const bool leaf = rules.leaf && rest.empty();
    const std::string at = joined(levels.back().path, name);
    if (::lstat(at.c_str(), &st) != 0) {
      const int err = errno;
      if (err != ENOENT || !rules.create || leaf)
        return stop(err, at + ": " + text::os_error_cause(err));
      if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
        return stop(errno, "cannot create " + at + ": " + text::os_error_cause(errno));
      if (::lstat(at.c_str(), &st) != 0)
        return stop(errno, at + ": " + text::os_error_cause(errno));
      // The mode asked of mkdir is cut by the umask; this one is exact.
      if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
        if (::chmod(at.c_str(), 0700) != 0)
          return stop(errno, at + ": " + text::os_error_cause(errno));
        st.st_mode = (st.st_mode & ~07777) | 0700;
      }
    }

    // Whoever owns a part can replace everything below it.
    const bool ours = trusted_uid(st.st_uid);
    if (!ours && !(out.shared_owner && *out.shared_owner == st.st_uid)) {
      const bool may_share = rules.shared_owner && !out.shared_owner &&
                             levels.back().hosts_shared &&
                             (S_ISDIR(st.st_mode) || (leaf && !S_ISLNK(st.st_mode)));
      if (!may_share)
        return std::unexpected(refuse(at, "owned by uid " + std::to_string(st.st_uid)));
      if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return std::unexpected(refuse(at, "writable by group or others"));
      out.shared_owner = st.st_uid;
    }

    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return stop(ELOOP, at + ": " + text::os_error_cause(ELOOP));
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
      if (n < 0) return stop(errno, at + ": " + text::os_error_cause(errno));
      const std::string_view to(target.data(), static_cast<std::size_t>(n));
      if (to.starts_with('/')) levels.resize(1);
      push_components(rest, to);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (leaf) {
        out.path = at;
        return out;
      }
      return stop(ENOTDIR, at + ": " + text::os_error_cause(ENOTDIR));
    }
    if (ours) {
      if (auto why = open_to_others(at, st); !why.empty()) return std::unexpected(why);
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      return std::unexpected(refuse(at, "writable by group or others"));
    }
    levels.push_back({at, ours && !(st.st_mode & S_ISVTX)});
  }
  out.path = levels.back().path;
  return out;
}

std::expected<int, ConnectError> connect_socket(std::string_view path,
                                                const ConnectOptions& options) {
  using Kind = ConnectError::Kind;
  const auto fail = [](Kind kind, std::string text) {
    return std::unexpected(ConnectError{kind, std::move(text)});
  };
  if (path.size() > kMaxSocketPath) return fail(Kind::failed, "path must be shorter than SUN_LEN");
  if (path.find('\0') != std::string_view::npos)
    return fail(Kind::failed, "path must not contain a NUL byte");
  auto walked = walk(path, {.shared_owner = options.named, .leaf = true});
  if (!walked) return fail(Kind::refused, std::move(walked.error()));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  // A Unix-socket connect completes at once or fails at once; EAGAIN means the
  // listener's queue is full, and it is waited for with a short, growing pause.
  std::chrono::microseconds pause{500};
  bool told_busy = false;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Kind::failed, text::os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), size) == 0) break;
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN && error != EINTR) return fail(Kind::failed, text::os_error_text(error));
    auto wait = std::chrono::steady_clock::duration(pause);
    if (options.deadline) {
      const auto left = *options.deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return fail(Kind::timed_out, {});
      wait = std::min(wait, left);
    }
    if (!told_busy && options.on_busy) options.on_busy();
    told_busy = true;
    std::this_thread::sleep_for(wait);
    pause = std::min(pause * 2, std::chrono::microseconds{50'000});
  }

  // The walk cannot see a part swapped in after it looked; the server's credentials, read
  // from the connection itself, can.
  ucred cred{};
  socklen_t cred_size = sizeof cred;
  std::string why;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) != 0) {
    why = "its server cannot be identified: " + text::os_error_text(errno);
  } else if (!trusted_uid(cred.uid) && cred.uid != walked->shared_owner) {
    why = "served by uid " + std::to_string(cred.uid);
  }
  if (!why.empty()) {
    ::close(fd);
    return fail(Kind::refused, refuse(path, why));
  }
  return fd;
}

}  // namespace velk::paths
