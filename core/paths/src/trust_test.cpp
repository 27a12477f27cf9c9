#include "velk/paths/trust.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "proc_standin.hpp"
#include "process.hpp"

namespace velk::paths {
namespace {

namespace fs = std::filesystem;
constexpr unsigned kOther = 65534;

void own(const fs::path& p, unsigned uid, unsigned gid, mode_t mode) {
  ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
}

void dir(const fs::path& p, unsigned uid = 0, mode_t mode = 0755, unsigned gid = 0) {
  fs::create_directories(p);
  own(p, uid, gid, mode);
}

// Builds a tree with `plant` below a fresh directory and walks `below` there by `rules`:
// refused as `refused` says ("{t}" standing for the fresh directory), or accepted, when
// it gives the walk.
std::optional<Walked> walk_planted(const std::function<void(const fs::path&)>& plant,
                                   const std::string& below, const WalkRules& rules,
                                   const std::optional<std::string>& refused) {
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  EXPECT_EQ(::chmod(t.c_str(), 0755), 0);
  plant(t);
  auto got = walk((t / below).string(), rules);
  if (refused) {
    std::string want = *refused;
    want.replace(want.find("{t}"), 3, t.string());
    EXPECT_EQ(got ? std::string("accepted") : got.error(), want);
    return std::nullopt;
  }
  EXPECT_TRUE(got) << got.error();
  if (!got) return std::nullopt;
  return *std::move(got);
}

// Trees a local attacker (uid 65534) could have planted, and the shared directory a
// proxy server of its own user is meant to have, built for real below a fresh directory.
TEST(Trust, WalksFromTheRootAndRefusesWhatAnotherUserCouldReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to another user";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string path;  // below the fresh directory
    bool named;
    std::optional<std::string> refused;  // "{t}" stands for the fresh directory
    std::optional<unsigned> shared_owner = std::nullopt;
    int error = 0;
  };
  const Case kCases[] = {
      {"a tree of the user's own", [](const fs::path& t) { dir(t / "a/b", 0, 0700); }, "a/b", false,
       std::nullopt},
      {"a directory of another user below the home directory",
       [](const fs::path& t) {
         dir(t / "home");
         dir(t / "home/v", kOther);
       },
       "home/v/velk", false, "refusing {t}/home/v: owned by uid 65534"},
      {"a shared directory the user named",
       [](const fs::path& t) {
         dir(t / "srv/velk/sockets");
         dir(t / "srv/velk/sockets/velk_roomdeck", kOther, 02750);
       },
       "srv/velk/sockets/velk_roomdeck", true, std::nullopt, kOther},
      {"a shared directory its group may write",
       [](const fs::path& t) { dir(t / "srv/velk_roomdeck", kOther, 02770); }, "srv/velk_roomdeck",
       true, "refusing {t}/srv/velk_roomdeck: writable by group or others"},
      {"a shared directory right below a sticky one",
       [](const fs::path& t) {
         dir(t / "x", 0, 01777);
         dir(t / "x/velk_roomdeck", kOther);
       },
       "x/velk_roomdeck", true, "refusing {t}/x/velk_roomdeck: owned by uid 65534"},
      {"two other owners",
       [](const fs::path& t) {
         dir(t / "srv/a", kOther);
         dir(t / "srv/a/b", kOther - 1);
       },
       "srv/a/b", true, "refusing {t}/srv/a/b: owned by uid 65533"},
      {"a grandparent anyone may write",
       [](const fs::path& t) {
         dir(t / "g", 0, 0777);
         dir(t / "g/p/velk_roomdeck", kOther);
       },
       "g/p/velk_roomdeck", true, "refusing {t}/g: writable by others without the sticky bit"},
      {"a sticky directory anyone may write, and the user's own below it",
       [](const fs::path& t) {
         dir(t / "tmp", 0, 01777);
         dir(t / "tmp/mine", 0, 0700);
       },
       "tmp/mine", false, std::nullopt},
      {"another user's link in a sticky directory",
       [](const fs::path& t) {
         dir(t / "tmp", 0, 01777);
         dir(t / "theirs", kOther);
         fs::create_directory_symlink(t / "theirs", t / "tmp/x");
         own(t / "tmp/x", kOther, kOther, 0);
       },
       "tmp/x/velk_roomdeck", true, "refusing {t}/tmp/x: owned by uid 65534"},
      {"the user's own link into another user's directory in a sticky one",
       [](const fs::path& t) {
         dir(t / "tmp/theirs", kOther);
         own(t / "tmp", 0, 0, 01777);
         fs::create_directory_symlink("tmp/theirs", t / "link");
       },
       "link/velk_roomdeck", true, "refusing {t}/tmp/theirs: owned by uid 65534"},
      {"the user's own link is followed and its target walked",
       [](const fs::path& t) {
         dir(t / "real/s", 0, 0700);
         fs::create_directory_symlink(t / "real", t / "link");
       },
       "link/s", false, std::nullopt},
      {"a link whose target another user may write",
       [](const fs::path& t) {
         dir(t / "open", 0, 0777);
         fs::create_directory_symlink(t / "open", t / "link");
       },
       "link/s", false, "refusing {t}/open: writable by others without the sticky bit"},
      {"group write for the user's private group",
       [](const fs::path& t) { dir(t / "own", 0, 0770, 0); }, "own", false, std::nullopt},
      {"group write for another group", [](const fs::path& t) { dir(t / "team", 0, 0770, kOther); },
       "team", false, "refusing {t}/team: writable by group or others"},
      {"back out of a shared directory through \"..\" into a sticky one",
       [](const fs::path& t) {
         dir(t / "srv/theirs", kOther);
         dir(t / "tmp", 0, 01777);
         dir(t / "tmp/planted", kOther);
       },
       "srv/theirs/../../tmp/planted", true, "refusing {t}/tmp/planted: owned by uid 65534"},
      {"back out of a shared directory into one of root's: nobody else serves it",
       [](const fs::path& t) {
         dir(t / "srv/theirs", kOther);
         dir(t / "srv/mine");
       },
       "srv/theirs/../mine", true, std::nullopt},
      {"a part not made yet is left to the connect", [](const fs::path&) {}, "absent/s", false,
       std::nullopt, std::nullopt, ENOENT},
      {"links in a circle",
       [](const fs::path& t) {
         fs::create_directory_symlink(t / "b", t / "a");
         fs::create_directory_symlink(t / "a", t / "b");
       },
       "a/s", false, std::nullopt, std::nullopt, ELOOP},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = walk_planted(c.plant, c.path, {.shared_owner = c.named}, c.refused);
    if (!got) continue;
    EXPECT_EQ(got->shared_owner, c.shared_owner);
    EXPECT_EQ(got->error, c.error) << got->error_text;
  }
}

// Group write is for the user's private group alone. Root's group here has no other
// member; uid 65534 shares its primary group with other users (Debian's "sync" and "sshd"
// have 65534 as theirs too), so for it the same mode is refused.
TEST(Trust, GroupWriteOnlyForAPrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to walk as uid 65534";
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  dir(t / "own/velk_roomdeck", 0, 0770, 0);
  EXPECT_TRUE(walk((t / "own/velk_roomdeck/rpc.sock").string(), {.leaf = true}));
  dir(t / "shared/velk_roomdeck", kOther, 0770, kOther);
  own(t / "shared", kOther, kOther, 0755);
  const std::string got = testing::run_as_user(kOther, [&] {
    const auto walked = walk((t / "shared/velk_roomdeck/rpc.sock").string(), {.leaf = true});
    return walked ? std::string("accepted") : walked.error();
  });
  EXPECT_EQ(got,
            "refusing " + (t / "shared/velk_roomdeck").string() + ": writable by group or others");
}

TEST(Trust, MakesMissingDirectoriesForTheUserAlone) {
  testing::TempDir tmp;
  const mode_t saved = ::umask(0);
  const auto got = walk((tmp.path() / "a/b").string(), {.create = true});
  ::umask(saved);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->error, 0) << got->error_text;
  EXPECT_EQ(got->path, (tmp.path() / "a/b").string());
  for (const auto* d : {"a", "a/b"})
    EXPECT_EQ(fs::status(tmp.path() / d).permissions(), fs::perms::owner_all) << d;
}

// What a walk hands back is the directory it checked, or made: after the path is
// swapped for a link to elsewhere, the descriptor still holds the walked one.
TEST(Trust, HoldsTheDirectoryItCheckedWhateverThePathNamesLater) {
  struct Case {
    const char* name;
    const char* walked;  // below a fresh directory, whose "a" is swapped after the walk
    WalkRules rules;
    const char* held;  // where the walked directory is after the swap
  };
  const Case kCases[] = {
      {"directories that were there", "a/b", {}, "moved/b"},
      {"directories the walk made", "a/b", {.create = true}, "moved/b"},
      {"the directory a socket is in", "a/b/rpc.sock", {.leaf = true}, "moved/b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path t = tmp.path();
    if (!c.rules.create) fs::create_directories(t / "a/b");
    if (c.rules.leaf) std::ofstream(t / c.walked).put('x');
    const auto walked = walk((t / c.walked).string(), c.rules);
    ASSERT_TRUE(walked) << walked.error();
    ASSERT_EQ(walked->error, 0) << walked->error_text;
    fs::rename(t / "a", t / "moved");
    fs::create_directories(t / "elsewhere/b");
    fs::create_directory_symlink(t / "elsewhere", t / "a");
    struct stat held {
    }, want{}, now{};
    ASSERT_EQ(::fstat(walked->dir.get(), &held), 0);
    ASSERT_EQ(::stat((t / c.held).c_str(), &want), 0);
    ASSERT_EQ(::stat((t / "a/b").c_str(), &now), 0);
    EXPECT_EQ(std::pair(held.st_dev, held.st_ino), std::pair(want.st_dev, want.st_ino));
    EXPECT_NE(held.st_ino, now.st_ino);
  }
}

// testing/listener.py as uid 65534: `bind_as_user` makes the socket file theirs too.
testing::BackgroundProcess listener(const fs::path& socket, bool bind_as_user) {
  std::vector<std::string> argv{"python3", (testing::source_dir() / "testing/listener.py").string(),
                                socket.string(), "--uid", std::to_string(kOther)};
  if (bind_as_user) argv.emplace_back("--bind-as-user");
  testing::BackgroundProcess process(argv);
  if (!testing::wait_for_socket(socket)) throw std::runtime_error("listener did not come up");
  return process;
}

std::string connect_text(const fs::path& socket, bool named) {
  const auto fd = connect_socket(socket.string(), {.named = named});
  if (!fd) return fd.error().text;
  ::close(*fd);
  return "connected";
}

TEST(Trust, ConnectsOnlyToAServerTheWalkAndThePeerCheckAccept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  {
    SCOPED_TRACE("another user's server on a socket in a trusted directory");
    auto server = listener(t / "planted.sock", false);
    for (const bool named : {false, true})
      EXPECT_EQ(connect_text(t / "planted.sock", named),
                "refusing " + (t / "planted.sock").string() + ": served by uid 65534");
  }
  {
    SCOPED_TRACE("the shared directory recipe");
    dir(t / "srv/velk/sockets");
    dir(t / "srv/velk/sockets/velk_roomdeck", kOther, 02750);
    const fs::path socket = t / "srv/velk/sockets/velk_roomdeck/rpc.sock";
    auto server = listener(socket, true);
    EXPECT_EQ(connect_text(socket, true), "connected");
    EXPECT_EQ(
        connect_text(socket, false),
        "refusing " + (t / "srv/velk/sockets/velk_roomdeck").string() + ": owned by uid 65534");
  }
  {
    SCOPED_TRACE("another user's socket in a sticky directory");
    dir(t / "tmp", 0, 01777);
    const fs::path socket = t / "tmp/proc.sock";
    auto server = listener(socket, true);
    EXPECT_EQ(connect_text(socket, true), "refusing " + socket.string() + ": owned by uid 65534");
  }
}

TEST(Trust, ConnectFailuresAreTyped) {
  testing::TempDir tmp;
  const auto absent = connect_socket((tmp.path() / "absent.sock").string());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ConnectError::Kind::failed);
  EXPECT_EQ(absent.error().text, "No such file or directory (os error 2)");
  const auto long_path = connect_socket("/" + std::string(107, 'x'));
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error().text, "path must be shorter than SUN_LEN");
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const auto open = connect_socket((tmp.path() / "s.sock").string());
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind, ConnectError::Kind::refused);
  EXPECT_EQ(open.error().text,
            "refusing " + tmp.path().string() + ": writable by others without the sticky bit");
}

void file(const fs::path& p, unsigned uid = 0, mode_t mode = 0755) {
  std::ofstream(p) << "#!/bin/sh\n";
  own(p, uid, uid, mode);
}

TEST(Trust, AProgramComesFromWhereNobodyElseMayPutOrChangeOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string path;
    std::optional<std::string> refused;  // "{t}" stands for the fresh directory
    int error = 0;
  };
  const Case kCases[] = {
      {"the user's program in the user's directory", [](const fs::path& t) { file(t / "p"); }, "p",
       std::nullopt},
      {"group write for the user's private group",
       [](const fs::path& t) { file(t / "p", 0, 0775); }, "p", std::nullopt},
      {"a program anyone may change", [](const fs::path& t) { file(t / "p", 0, 0757); }, "p",
       "refusing {t}/p: writable by others"},
      {"a program of another user", [](const fs::path& t) { file(t / "p", kOther); }, "p",
       "refusing {t}/p: owned by uid 65534"},
      {"a program not there, in the user's directory", [](const fs::path&) {}, "p", std::nullopt,
       ENOENT},
      {"a program not there, in a sticky directory anyone may write",
       [](const fs::path& t) { dir(t / "tmp", 0, 01777); }, "tmp/p",
       "refusing {t}/tmp: writable by others"},
      {"the user's own program in a sticky directory anyone may write",
       [](const fs::path& t) {
         dir(t / "tmp", 0, 01777);
         file(t / "tmp/p");
       },
       "tmp/p", "refusing {t}/tmp: writable by others"},
      {"a link to a program in a sticky directory",
       [](const fs::path& t) {
         dir(t / "tmp", 0, 01777);
         file(t / "tmp/p");
         fs::create_symlink(t / "tmp/p", t / "p");
       },
       "p", "refusing {t}/tmp: writable by others"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = walk_planted(c.plant, c.path, {.program = true}, c.refused);
    if (got) {
      EXPECT_EQ(got->error, c.error) << got->error_text;
    }
  }
}

// `spec` given to setfacl for `p`; false where setfacl or the file system's ACLs are missing.
bool set_acl(const fs::path& p, const std::string& spec) {
  return testing::run_process({"setfacl", "-m", spec, p.string()}).status == 0;
}

// With an access ACL the group bits of the mode are its mask: a named user or group that
// may write looks like group write, which the user's private group is allowed.
TEST(Trust, WriteGrantedByAnAccessAclCountsAsWriteByOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to another user";
  {
    testing::TempDir probe;
    if (!set_acl(probe.path(), "u:65534:r"))
      GTEST_SKIP() << "setfacl is not installed or the file system keeps no ACLs";
  }
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string path;
    WalkRules rules;
    std::optional<std::string> refused;  // "{t}" stands for the fresh directory
  };
  const auto shared_below = [](const std::string& spec, mode_t mode) {
    return [spec, mode](const fs::path& t) {
      dir(t / "s", 0, mode);
      dir(t / "s/velk_roomdeck", kOther);
      ASSERT_TRUE(set_acl(t / "s", spec));
    };
  };
  const Case kCases[] = {
      {"a named user who may write the user's own directory",
       shared_below("u:65534:rwx", 0700),
       "s/velk_roomdeck",
       {.shared_owner = true},
       "refusing {t}/s: writable by others without the sticky bit"},
      {"a named group that may write it",
       shared_below("g:65534:rwx", 0750),
       "s/velk_roomdeck",
       {.shared_owner = true},
       "refusing {t}/s: writable by group or others"},
      {"a named user the mask keeps from writing",
       shared_below("u:65534:rwx,m::r-x", 0700),
       "s/velk_roomdeck",
       {.shared_owner = true},
       std::nullopt},
      {"the user named",
       shared_below("u:0:rwx", 0700),
       "s/velk_roomdeck",
       {.shared_owner = true},
       std::nullopt},
      {"the user's private group named",
       shared_below("g:0:rwx", 0700),
       "s/velk_roomdeck",
       {.shared_owner = true},
       std::nullopt},
      {"a shared directory a third user may write",
       [](const fs::path& t) {
         dir(t / "srv/velk_roomdeck", kOther, 0750);
         ASSERT_TRUE(set_acl(t / "srv/velk_roomdeck", "u:65533:rwx"));
       },
       "srv/velk_roomdeck",
       {.shared_owner = true},
       "refusing {t}/srv/velk_roomdeck: writable by group or others"},
      {"a program a named user may change",
       [](const fs::path& t) {
         file(t / "p");
         ASSERT_TRUE(set_acl(t / "p", "u:65534:rwx"));
       },
       "p",
       {.program = true},
       "refusing {t}/p: writable by others"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    walk_planted(c.plant, c.path, c.rules, c.refused);
  }
}

// `body` in a child with a mount namespace of its own in which /etc/group is `groups`:
// another group database, the machine's untouched. "no mount namespace" where it cannot.
std::string with_group_database(const std::string& groups,
                                const std::function<std::string()>& body) {
  testing::TempDir tmp;
  const fs::path db = tmp.path() / "group";
  std::ofstream(db) << groups;
  return testing::run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(db.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("no mount namespace");
    }
    return body();
  });
}

// A second entry of the same gid may list members the first does not.
TEST(Trust, EveryGroupEntryOfAGidCountsForThePrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to replace the group database";
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  dir(t / "own", 0, 0770, 0);
  std::string groups = testing::read_file("/etc/group");
  if (!groups.empty() && !groups.ends_with('\n')) groups += '\n';
  const std::pair<std::string, std::string> kCases[] = {
      {"rootshadow:x:0:nobody\n",
       "refusing " + (t / "own").string() + ": writable by group or others"},
      {"rootalso:x:0:root\n", "accepted"},
  };
  for (const auto& [entry, want] : kCases) {
    SCOPED_TRACE(entry);
    const std::string got = with_group_database(groups + entry, [&] {
      const auto walked = walk((t / "own").string());
      return walked ? std::string("accepted") : walked.error();
    });
    if (got == "no mount namespace") GTEST_SKIP() << "cannot make a mount namespace here";
    EXPECT_EQ(got, want);
  }
}

// A listener made here, never accepting by itself, so that a test sees which one a
// connection reached.
class Listener {
 public:
  Listener(const fs::path& path, int backlog)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, backlog) != 0) {
      throw std::runtime_error("cannot listen on " + path.string());
    }
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether a connection was waiting; it is taken and closed.
  bool took_one() const {
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return false;
    ::close(conn);
    return true;
  }

 private:
  int fd_;
};

// A directory swapped in while the connect waits for a busy listener: the connect goes
// on in the directory the walk checked.
TEST(Trust, ConnectsInTheDirectoryTheWalkChecked) {
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  fs::create_directory(t / "run");
  const Listener walked(t / "run/s", 0);
  // One connection waiting fills a queue of length 0.
  const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (t / "run/s").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::optional<Listener> swapped;
  const auto fd = connect_socket((t / "run/s").string(), {.on_busy = [&] {
                                   fs::rename(t / "run", t / "old");
                                   fs::create_directory(t / "run");
                                   swapped.emplace(t / "run/s", 16);
                                   EXPECT_TRUE(walked.took_one());
                                 }});
  ::close(filler);
  ASSERT_TRUE(fd) << fd.error().text;
  ::close(*fd);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(walked.took_one());
  EXPECT_FALSE(swapped->took_one());
}

// A part missing when the walk looks and planted before the connect follows: the walk's
// answer stands, and the planted socket is never reached.
TEST(Trust, APartMissingWhenWalkedIsNotLookedUpAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  dir(t / "tmp", 0, 01777);
  dir(t / "planted", kOther);
  const Listener planted(t / "planted/s", 4096);
  std::atomic<bool> done = false;
  std::thread racer([&] {
    while (!done) {
      ::rename((t / "planted").c_str(), (t / "tmp/x").c_str());
      ::rename((t / "tmp/x").c_str(), (t / "planted").c_str());
    }
  });
  const std::string path = (t / "tmp/x/s").string();
  const std::string refused = "refusing " + (t / "tmp/x").string() + ": owned by uid 65534";
  int reached = 0, other = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto fd = connect_socket(
        path, {.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50)});
    if (fd) {
      ++reached;
      ::close(*fd);
    } else if (fd.error().text != refused &&
               fd.error().text != "No such file or directory (os error 2)") {
      ++other;
      ADD_FAILURE() << fd.error().text;
      if (other > 3) break;
    }
  }
  done = true;
  racer.join();
  EXPECT_EQ(reached, 0);
}

// The probe and every call of a run connect to the same path: the first connection walks
// it, the later ones go to the directory it checked, and a socket gone from there (a
// server restarted) has its path walked again.
TEST(Trust, APathIsWalkedOnceARunAndAgainWhenItsSocketIsGone) {
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  fs::create_directory(t / "run");
  const std::string path = (t / "run/s").string();
  const auto reached = [&](const Listener& listener) {
    const auto fd = connect_socket(path);
    if (!fd) return fd.error().text;
    ::close(*fd);
    return std::string(listener.took_one() ? "reached" : "elsewhere");
  };
  const Listener first(t / "run/s", 16);
  ASSERT_EQ(reached(first), "reached");

  fs::rename(t / "run", t / "old");
  fs::create_directory(t / "run");
  ASSERT_EQ(::chmod((t / "run").c_str(), 0777), 0);
  const Listener second(t / "run/s", 16);
  for (int call = 0; call < 100; ++call) ASSERT_EQ(reached(first), "reached") << call;
  EXPECT_FALSE(second.took_one());

  fs::remove(t / "old/s");
  EXPECT_EQ(reached(second),
            "refusing " + (t / "run").string() + ": writable by others without the sticky bit");
  ASSERT_EQ(::chmod((t / "run").c_str(), 0755), 0);
  EXPECT_EQ(reached(second), "reached");
}

// A walk that stops where the connect would have stopped gives the connect's error.
TEST(Trust, AWalkThatStopsGivesTheConnectsError) {
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  std::ofstream(t / "file") << "";
  fs::create_directory_symlink(t / "b", t / "a");
  fs::create_directory_symlink(t / "a", t / "b");
  const std::pair<std::string, std::string> kCases[] = {
      {"absent/s", "No such file or directory (os error 2)"},
      {"file/s", "Not a directory (os error 20)"},
      {"a/s", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [below, want] : kCases) {
    SCOPED_TRACE(below);
    const auto got = connect_socket((t / below).string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ConnectError::Kind::failed);
    EXPECT_EQ(got.error().text, want);
  }
}

}  // namespace
}  // namespace velk::paths
