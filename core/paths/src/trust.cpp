#include "velk/paths/trust.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "absolute.hpp"
#include "acl.hpp"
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

// Goes through the user or group database (`next`: getpwent_r or getgrent_r) until
// `visit` returns false; false when the enumeration failed before its end.
template <class Entry, class Visit>
bool enumerate(int (*next)(Entry*, char*, std::size_t, Entry**), Visit visit) {
  std::vector<char> buf = entry_buffer(_SC_GETPW_R_SIZE_MAX);
  for (;;) {
    Entry entry{};
    Entry* got = nullptr;
    const int rc = next(&entry, buf.data(), buf.size(), &got);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || got == nullptr) return rc == 0 || rc == ENOENT;
    if (!visit(*got)) return true;
  }
}

// Whether group write on a file of group `gid` lets nobody but this user in: the group
// is the user's primary group and has no other member, neither listed in any group
// database entry of that gid (there may be several) nor as another user's primary group
// (the private group that umask 002 is meant for).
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

  // The enumerations have one position per process.
  static std::mutex enumeration;
  std::lock_guard lock(enumeration);
  bool alone = true;
  ::setgrent();
  bool complete = enumerate(::getgrent_r, [&](const group& entry) {
    if (entry.gr_gid != gid) return true;
    for (char** member = entry.gr_mem; *member != nullptr; ++member) {
      if (name != *member) alone = false;
    }
    return alone;
  });
  ::endgrent();
  if (!complete || !alone) return false;
  ::setpwent();
  complete = enumerate(::getpwent_r, [&](const passwd& entry) {
    if (entry.pw_gid == gid && entry.pw_uid != me) alone = false;
    return alone;
  });
  ::endpwent();
  return complete && alone;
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

// A path by which the kernel reaches the very file that `fd` holds (and `name` in it,
// when it is a directory), whatever its text names by now; without /proc, `text`.
std::string held_path(const Fd& fd, std::string_view name, std::string_view text) {
  static const bool kProcFds = ::access("/proc/self/fd", X_OK) == 0;
  if (!kProcFds) return std::string(text);
  std::string out = "/proc/self/fd/" + std::to_string(fd.get());
  if (!name.empty()) out.append("/").append(name);
  return out;
}

// Who besides its owner may write to a file: the other class, or a named user of its
// access ACL; and the groups that may.
struct Writers {
  bool others = false;
  std::vector<unsigned> groups;
};

// The writers of the file `st` at `path`, held by `fd`; nullopt when its ACL cannot be read.
std::optional<Writers> writers(const Fd& fd, std::string_view path, const struct stat& st) {
  Writers out{.others = (st.st_mode & S_IWOTH) != 0, .groups = {}};
  // With an access ACL the group bits are its mask, which bounds every named entry too:
  // without group write, nobody but the owner and the other class may write.
  if (!(st.st_mode & S_IWGRP)) return out;
  const std::string at = held_path(fd, {}, path);
  std::string value(256, '\0');
  for (;;) {
    const ssize_t n = ::getxattr(at.c_str(), detail::kAccessAcl, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ENODATA || errno == ENOTSUP) {
      out.groups.push_back(st.st_gid);
      return out;
    }
    if (errno != ERANGE) return std::nullopt;
    value.resize(value.size() * 2);
  }
  const auto acl = detail::acl_writers(value);
  if (!acl) return std::nullopt;
  if (acl->owning_group) out.groups.push_back(st.st_gid);
  out.groups.insert(out.groups.end(), acl->groups.begin(), acl->groups.end());
  for (const unsigned uid : acl->users) {
    if (uid != st.st_uid && !trusted_uid(uid)) out.others = true;
  }
  return out;
}

// Why the file `st` at `path` (held by `fd`), of root or the user, lets someone else
// replace it or what is below it; empty when it does not. Where `sticky_passes`, a sticky
// directory is passed whoever may write to it.
std::string open_to_others(const Fd& fd, std::string_view path, const struct stat& st,
                           bool sticky_passes) {
  if (sticky_passes && (st.st_mode & S_ISVTX)) return {};
  const auto who = writers(fd, path, st);
  if (!who) return refuse(path, "its access ACL cannot be read");
  if (who->others) {
    return refuse(
        path, sticky_passes ? "writable by others without the sticky bit" : "writable by others");
  }
  for (const unsigned gid : who->groups) {
    if (!private_group(gid)) return refuse(path, "writable by group or others");
  }
  return {};
}

// The same for a directory of the shared owner, which nobody else may write at all.
std::string open_beside_owner(const Fd& fd, std::string_view path, const struct stat& st) {
  const auto who = writers(fd, path, st);
  if (!who) return refuse(path, "its access ACL cannot be read");
  if (who->others || !who->groups.empty()) return refuse(path, "writable by group or others");
  return {};
}

// A directory walked, held open so that what comes after it is looked up in it and no
// second resolution of its path can lead elsewhere.
struct Level {
  Fd fd;
  std::string path;
  bool hosts_shared;  ///< a directory of the shared owner may follow: it is theirs, or
                      ///< root's or the user's and not sticky
  bool of_shared;     ///< the shared owner's
  /// Why others may make entries in it, where a walk for a program asks (a sticky
  /// directory they may write); empty when they may not.
  std::string open_why;
};

// What a walk that refused nothing holds: for a leaf, the directory it is in and its
// name; otherwise the last directory, with an empty name.
struct Held {
  Walked walked;
  std::string name;
};

std::expected<Held, std::string> walk_held(std::string_view path, const WalkRules& rules) {
  const bool leaf_rules = rules.leaf || rules.program;
  Held out;
  const auto stop = [&](int error, std::string text) {
    out.walked.error = error;
    out.walked.error_text = std::move(text);
    return std::move(out);
  };
  struct stat st {};
  Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 || ::fstat(root.get(), &st) != 0)
    return stop(errno, "/: " + text::os_error_cause(errno));
  if (!trusted_uid(st.st_uid))
    return std::unexpected(refuse("/", "owned by uid " + std::to_string(st.st_uid)));
  if (auto why = open_to_others(root, "/", st, true); !why.empty()) return std::unexpected(why);
  // Anyone may put a program of theirs under a name free in a sticky directory.
  const auto open_why = [&](const Fd& fd, std::string_view at) {
    return rules.program && (st.st_mode & S_ISVTX) ? open_to_others(fd, at, st, false)
                                                   : std::string();
  };
  std::vector<Level> levels;
  levels.push_back({Fd(), "/", !(st.st_mode & S_ISVTX), false, open_why(root, "/")});
  levels.back().fd = std::move(root);
  // Whether the path as it stands passes a part of the shared owner's.
  const auto through_shared = [&] {
    return std::any_of(levels.begin(), levels.end(), [](const Level& l) { return l.of_shared; });
  };

  std::optional<unsigned> shared;
  std::deque<std::string> rest;
  push_components(rest, detail::absolute(std::string(path)));
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    // Back to the directory walked before, not to whatever the path's parent is by now.
    if (name == "..") {
      if (levels.size() > 1) levels.pop_back();
      continue;
    }
    const bool leaf = leaf_rules && rest.empty();
    const Level& parent = levels.back();
    const std::string at = joined(parent.path, name);
    if (rules.program && leaf && !parent.open_why.empty()) return std::unexpected(parent.open_why);
    const int in = parent.fd.get();
    Fd fd(::openat(in, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      if (err != ENOENT || !rules.create || leaf)
        return stop(err, at + ": " + text::os_error_cause(err));
      if (::mkdirat(in, name.c_str(), 0700) != 0 && errno != EEXIST)
        return stop(errno, "cannot create " + at + ": " + text::os_error_cause(errno));
      fd = Fd(::openat(in, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return stop(errno, at + ": " + text::os_error_cause(errno));
      // The mode asked of mkdir is cut by the umask; this one is exact.
      if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
        if (::chmod(held_path(fd, {}, at).c_str(), 0700) != 0)
          return stop(errno, at + ": " + text::os_error_cause(errno));
        st.st_mode = (st.st_mode & ~07777) | 0700;
      }
    } else if (::fstat(fd.get(), &st) != 0) {
      return stop(errno, at + ": " + text::os_error_cause(errno));
    }

    // Whoever owns a part can replace everything below it. The shared owner's parts are
    // accepted only where theirs may be: below a directory of theirs, or right below one
    // of root's or the user's that is not sticky.
    const bool ours = trusted_uid(st.st_uid);
    if (!ours) {
      const bool kind = S_ISDIR(st.st_mode) || (leaf && !S_ISLNK(st.st_mode)) ||
                        (S_ISLNK(st.st_mode) && parent.of_shared);
      const bool may_share =
          rules.shared_owner && (!shared || *shared == st.st_uid) && parent.hosts_shared && kind;
      if (!may_share)
        return std::unexpected(refuse(at, "owned by uid " + std::to_string(st.st_uid)));
      shared = st.st_uid;
    }

    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return stop(ELOOP, at + ": " + text::os_error_cause(ELOOP));
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
      if (n < 0) return stop(errno, at + ": " + text::os_error_cause(errno));
      const std::string_view to(target.data(), static_cast<std::size_t>(n));
      if (to.starts_with('/')) levels.erase(levels.begin() + 1, levels.end());
      push_components(rest, to);
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !leaf)
      return stop(ENOTDIR, at + ": " + text::os_error_cause(ENOTDIR));
    if (S_ISDIR(st.st_mode) || rules.program) {
      const std::string why =
          ours ? open_to_others(fd, at, st, S_ISDIR(st.st_mode)) : open_beside_owner(fd, at, st);
      if (!why.empty()) return std::unexpected(why);
    }
    if (leaf) {
      if (!ours || through_shared()) out.walked.shared_owner = shared;
      out.walked.path = at;
      out.walked.dir = std::move(levels.back().fd);
      out.name = name;
      return out;
    }
    const bool sticky = st.st_mode & S_ISVTX;
    levels.push_back({Fd(), at, !ours || !sticky, !ours, open_why(fd, at)});
    levels.back().fd = std::move(fd);
  }
  if (through_shared()) out.walked.shared_owner = shared;
  out.walked.path = levels.back().path;
  out.walked.dir = std::move(levels.back().fd);
  return out;
}

// Where the trusted connect reaches a socket: the directory its walk checked, held open
// for the rest of the process, and the socket's name in it.
struct Place {
  Held held;
  sockaddr_un addr{};
  socklen_t size = 0;
};

// A place, or why there is none.
using Answer = std::expected<std::shared_ptr<const Place>, ConnectError>;

// A run connects to a handful of paths, each many times.
constexpr std::size_t kKeptPlaces = 8;

Answer place_for(std::string_view path, bool named) {
  using Kind = ConnectError::Kind;
  const auto fail = [](Kind kind, std::string text) {
    return std::unexpected(ConnectError{kind, std::move(text)});
  };
  auto walked = walk_held(path, {.shared_owner = named, .leaf = true});
  if (!walked) return fail(Kind::refused, std::move(walked.error()));
  // A part that is not there would have stopped the connect with the same error; to go on
  // would be to look the path up a second time, with no walk to say what it leads to.
  if (walked->walked.error != 0)
    return fail(Kind::failed, text::os_error_text(walked->walked.error));
  auto place = std::make_shared<Place>();
  place->held = std::move(*walked);
  std::string address =
      held_path(place->held.walked.dir, place->held.name, place->held.walked.path);
  if (address.size() > kMaxSocketPath) address = place->held.walked.path;
  if (address.size() > kMaxSocketPath)
    return fail(Kind::failed, "path must be shorter than SUN_LEN");
  place->addr.sun_family = AF_UNIX;
  std::memcpy(place->addr.sun_path, address.data(), address.size());
  place->size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
  return place;
}

// The walk's answer for `path`: walked at the first connection of the process, or again
// when `stale` (the last connection through that answer found no socket). `walked` tells
// which.
Answer known_place(std::string_view path, bool named, const Place* stale, bool& walked) {
  struct Known {
    std::string path;
    bool named;
    Answer answer;
  };
  static std::mutex guard;
  static std::deque<Known> known;
  std::lock_guard lock(guard);
  for (auto it = known.begin(); it != known.end(); ++it) {
    if (it->path != path || it->named != named) continue;
    if (stale == nullptr || !it->answer || it->answer->get() != stale) {
      walked = false;
      return it->answer;
    }
    known.erase(it);
    break;
  }
  walked = true;
  Answer answer = place_for(path, named);
  // Only a place is kept: a refusal ends a run, and a part not there yet may be made
  // later in it (a server that is starting).
  if (!answer) return answer;
  if (known.size() == kKeptPlaces) known.pop_front();
  known.push_back({std::string(path), named, answer});
  return answer;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool trusted_uid(unsigned uid) {
  return uid == 0 || uid == ::geteuid();
}

bool named_by_user(Origin origin) {
  return origin == Origin::socket_dir || origin == Origin::proc_socket;
}

std::expected<Walked, std::string> walk(std::string_view path, const WalkRules& rules) {
  auto held = walk_held(path, rules);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::move(held->walked);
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
  bool walked = false;
  Answer place = known_place(path, options.named, nullptr, walked);
  if (!place) return std::unexpected(std::move(place.error()));

  // A Unix-socket connect completes at once or fails at once; EAGAIN means the
  // listener's queue is full, and it is waited for with a short, growing pause.
  std::chrono::microseconds pause{500};
  bool told_busy = false;
  int fd = -1;
  for (;;) {
    const Place& at = **place;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Kind::failed, text::os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at.addr), at.size) == 0) break;
    const int error = errno;
    ::close(fd);
    // The socket went away since the walk (a server restarted, its directory made
    // anew): what is there now is walked before it is used.
    if ((error == ENOENT || error == ECONNREFUSED) && !walked) {
      place = known_place(path, options.named, &at, walked);
      if (!place) return std::unexpected(std::move(place.error()));
      continue;
    }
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

  // The walk cannot see a socket put in its directory after it looked, nor who listens
  // on it; the server's credentials, read from the connection itself, name the process
  // that called listen().
  ucred cred{};
  socklen_t cred_size = sizeof cred;
  std::string why;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) != 0) {
    why = "its server cannot be identified: " + text::os_error_text(errno);
  } else if (!trusted_uid(cred.uid) && cred.uid != (*place)->held.walked.shared_owner) {
    why = "served by uid " + std::to_string(cred.uid);
  }
  if (!why.empty()) {
    ::close(fd);
    return fail(Kind::refused, refuse(path, why));
  }
  return fd;
}

}  // namespace velk::paths
