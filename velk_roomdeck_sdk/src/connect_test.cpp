/*
 * Checks which socket locations connect_server accepts, on a directory tree with the ownership and
 * modes of a shared /tmp; the refusal tests each spoil one aspect of it. Refusals are compared as
 * whole messages, so the tests fix both the path that is blamed and the reason given. Handing
 * directories or a server to another user takes root, so two tests skip themselves without it.
 */
#include "velk/roomdeck/connect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "proc_standin.hpp"
#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/methods.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;

// A directory standing in for /tmp, with the proxy's socket directory below it laid out
// as the tool makes it: every step this user's and closed to others.
struct SharedTmp {
  // Declaration order matters: members are initialised top to bottom, and root is built from dir,
  // sockets from root, and socket from sockets.
  testing::TempDir dir;
  std::string root = dir.path().string();
  std::string sockets = root + "/velk/var/sockets";
  fs::path socket = fs::path(sockets) / "velk_roomdeck" / "rpc.sock";

  SharedTmp() {
    ::chmod(root.c_str(), 01777);
    // The umask shapes the modes of newly created directories, so the loop below sets each step to
    // 0700 outright.
    fs::create_directories(socket.parent_path());
    for (const auto& d :
         {root + "/velk", root + "/velk/var", sockets, socket.parent_path().string()})
      ::chmod(d.c_str(), 0700);
  }
  paths::SocketLocation where() const { return {socket.string(), paths::Origin::tmp}; }
};

// testing/listener.py on `socket`, run by uid 65534: another local user's server.
testing::BackgroundProcess foreign_listener(const fs::path& socket) {
  testing::BackgroundProcess listener({"python3",
                                       (testing::source_dir() / "testing/listener.py").string(),
                                       socket.string(), "--uid", "65534"});
  // Waits for the socket so that the connection under test cannot race the listener's start. It
  // throws because ASSERT macros need a function returning void.
  if (!testing::wait_for_socket(socket)) throw std::runtime_error("listener did not come up");
  return listener;
}

std::string connect_text(const SharedTmp& tmp) {
  const auto got = connect_server(tmp.where());
  return got ? "connected" : got.error().message();
}

TEST(ConnectServer, BelowTmpRefusesATreeAnotherUserPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  SharedTmp tmp;
  ASSERT_EQ(::chown(tmp.sockets.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(tmp.socket.parent_path().c_str(), 65534, 65534), 0);
  auto listener = foreign_listener(tmp.socket);
  // Both the sockets directory and the one below it now belong to uid 65534; the message names the
  // outer one.
  EXPECT_EQ(connect_text(tmp),
            "Connection error: refusing " + tmp.sockets + ": owned by uid 65534");
}

TEST(ConnectServer, BelowTmpRefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  SharedTmp tmp;
  auto listener = foreign_listener(tmp.socket);
  // The directories still belong to the user running the test, so the refusal names the socket
  // itself and the uid serving it.
  EXPECT_EQ(connect_text(tmp),
            "Connection error: refusing " + tmp.socket.string() + ": served by uid 65534");
}

TEST(ConnectServer, BelowTmpReachesOwnServer) {
  SharedTmp tmp;
  testing::ProxyStandin proxy(tmp.dir.path(), "{}", std::nullopt, tmp.socket);
  auto transport = connect_server(tmp.where());
  ASSERT_TRUE(transport) << transport.error().message();
  const ProfileParams params{};
  const auto health_result = health(*transport, params);
  ASSERT_TRUE(health_result) << health_result.error().message();
  EXPECT_TRUE(health_result->healthy);
}

TEST(ConnectServer, AnywhereRefusesASocketDirectoryOpenToAll) {
  SharedTmp tmp;
  testing::ProxyStandin proxy(tmp.dir.path(), "{}", std::nullopt, tmp.socket);
  const auto dir = tmp.socket.parent_path().string();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const paths::SocketLocation set_dir{tmp.socket.string(), paths::Origin::socket_dir};
  const auto got = connect_server(set_dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "Connection error: refusing " + dir + ": writable by others without the sticky bit");
  // Only the sticky bit differs from the refused mode: 0777 fails and 01777 connects, with the
  // same server and location.
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  EXPECT_TRUE(connect_server(set_dir));
}

}  // namespace
}  // namespace velk::roomdeck
