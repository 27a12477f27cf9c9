#include "velk/paths/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
    testing::TempDir tmp;
    const fs::path t = tmp.path();
    ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
    c.plant(t);
    const auto got = walk((t / c.path).string(), {.shared_owner = c.named});
    if (c.refused) {
      std::string want = *c.refused;
      want.replace(want.find("{t}"), 3, t.string());
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), want);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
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

}  // namespace
}  // namespace velk::paths
