#pragma once
// Whether a path could have been planted by another user of the machine, and the one
// connect to a Unix socket that trusts nobody else: the sockets of both clients and the
// directories of the log files follow this rule.
//
// A path is walked from "/" one component at a time, each looked up in the directory
// walked before it and held open, without following a symbolic link before it is looked
// at; ".." goes back to the directory walked before. Every directory and link on the way
// must be owned by root or the current user, and a directory must not be writable by
// others, nor by a group unless that group is the user's own private group (the user's
// primary group, with no other member). Write counts as the mode bits and the access ACL
// give it: a named user of the ACL who may write (within its mask) is one of the others,
// a named group one of the groups. A sticky directory of root or the user that others
// may write to (/tmp) may be passed, but only entries of root or the user below it. A
// link that passes is followed and its target walked the same way.
//
// A shared directory the user named (VELK_SOCKET_DIR, VELK_PROC_SOCKET) may belong to
// one other user X: right below a trusted directory that is not sticky, or below a
// directory of X's, directories of X that nobody else may write are accepted, and when
// the path passes one, X joins root and the user as a server the connect accepts.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velk/paths/paths.hpp"

namespace velk::paths {

/// Whether a process of `uid` may serve this user: this user or root.
bool trusted_uid(unsigned uid);

/// Whether a location of `origin` was named by the user (VELK_SOCKET_DIR, VELK_PROC_SOCKET)
/// rather than derived from the home directory, so that a shared directory of another
/// user may hold it.
bool named_by_user(Origin origin);

/// What a walk accepts and does besides the rule above.
struct WalkRules {
  /// Makes missing directories, with mode 0700 whatever the umask, and goes on.
  bool create = false;
  /// Accepts the directories of one other user as a shared directory the user named.
  bool shared_owner = false;
  /// The last component is the object itself (a socket), of any type: only its owner
  /// is checked, and a directory as a directory.
  bool leaf = false;
  /// The last component is a program to be run, which implies `leaf`: like a directory,
  /// nobody else may write it, and nobody else may make entries in its directory, sticky
  /// or not ("refusing /tmp: writable by others").
  bool program = false;
};

/// A descriptor, closed when its owner goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  /// Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

/// Where a walk that refused nothing ended.
struct Walked {
  std::string path;                      ///< the path walked, with its links resolved
  std::optional<unsigned> shared_owner;  ///< X, when the walk passed a directory of theirs
  /// 0 when the whole path was walked; otherwise the errno of the step that could not be
  /// taken (ENOENT: a part that is not there yet), worded in `error_text` as
  /// "{path}: {cause}" or "cannot create {path}: {cause}".
  int error = 0;
  std::string error_text;
  /// When the whole path was walked, the last directory it checked (the path itself, or
  /// for a leaf the directory it is in), held open with O_PATH and close-on-exec: the
  /// directory the walk made, where it made one, whatever its path names by now. Closed
  /// when `error` is not 0.
  Fd dir;
};

/// Walks `path` (a relative one from the current directory) by the rule above.
/// The refusal names the part and why: "refusing /tmp/x/velk_roomdeck: owned by uid
/// 65534", "... writable by others without the sticky bit", "... writable by group or
/// others".
std::expected<Walked, std::string> walk(std::string_view path, const WalkRules& rules = {});

/// How `connect_socket` waits and what it accepts.
struct ConnectOptions {
  /// When to give up on a listener whose queue stays full; none: wait as long as it takes.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  /// The path was named by the user: see `named_by_user`.
  bool named = false;
  /// Called once when the listener's queue is full and the connect starts waiting.
  std::function<void()> on_busy{};
};

/// Why `connect_socket` gave no connection.
struct ConnectError {
  enum class Kind {
    refused,    ///< the walk or the peer check: `text` is "refusing {path}: {why}"
    timed_out,  ///< the deadline passed while the listener was busy; `text` is empty
    failed,     ///< `text` is the cause: "No such file or directory (os error 2)", ...
  };
  Kind kind;
  std::string text;
};

/// Connects to the Unix socket at `path`: walks it, connects to the socket in the
/// directory the walk checked (never looking the path up again), waiting with a growing
/// pause while the listener's queue is full, and then demands that the server's peer
/// credentials be root's, this user's or X's ("refusing {path}: served by uid 1001").
/// A walk that stops at a part that is not there ends the attempt with the error the
/// connect would have met. A walk that accepted the path is kept for the process's later
/// connections to it; one that finds no socket there any more walks again. The descriptor
/// is non-blocking and close-on-exec; the caller owns it.
std::expected<int, ConnectError> connect_socket(std::string_view path,
                                                const ConnectOptions& options = {});

}  // namespace velk::paths
