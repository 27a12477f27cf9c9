/*
 * Checks where the sockets and the home directory are placed under different settings of the
 * environment. A table drives the main test: a row's variables are put in place, the marks in its
 * expected texts are filled in, and the locations are compared with them. Further tests cover the
 * home directory alone, a user without any home, invalid UTF-8 in paths and the joining of parts.
 */
#include "velk/paths/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "process.hpp"

namespace velk::paths {
namespace {

namespace fs = std::filesystem;
using Var = std::optional<std::string>;

// The three variables the locations read, each set or removed.
testing::EnvChanges env_of(Var socket_dir, Var home, Var proc_socket) {
  // A Var without a value asks for removal, while "" sets an empty variable. The rows need both,
  // since the two must read alike.
  return {{"VELK_SOCKET_DIR", std::move(socket_dir)},
          {"HOME", std::move(home)},
          {"VELK_PROC_SOCKET", std::move(proc_socket)}};
}

// Looks up the real uid, as the code under test does. The text is empty when there is no entry or
// it has no home.
std::string user_database_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// "{db}" stands for the user database's home, "{cwd}" for the current directory.
std::string expand(std::string text) {
  // Replaces a mark until none is left: in /work, "{cwd}/rel" becomes "/work/rel". A value must
  // not contain its own mark, or the loop would not end.
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"{db}", user_database_home()},
        {"{cwd}", fs::current_path().string()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// `server` and `proc` are the paths to connect to; `server_text` and `ui_text` are the registered
// forms, which keep a doubled slash. `origin` belongs to the server's socket, so a row that sets
// VELK_PROC_SOCKET still gives the origin of the base.
struct Case {
  std::string name;
  Var socket_dir, home, proc_socket;
  std::string server, proc, server_text, ui_text;
  Origin origin;
};

// Rows that set several variables show which one wins. With "/run/s/" the joined path has one
// slash before velk_roomdeck, while the concatenated text has two.
const Case kCases[] = {
    {"home only",
     {},
     "/home/user",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
    {"home with trailing slash",
     {},
     "/home/user/",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user//velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user//velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
    {"nothing set: the user database",
     {},
     {},
     {},
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_proc/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::user_database},
    {"socket dir wins over home",
     "/run/s",
     "/home/user",
     {},
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_proc/rpc.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_roomdeck/ui.sock",
     Origin::socket_dir},
    {"socket dir empty reads as unset",
     "",
     "/home/user",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
    {"socket dir relative is made absolute",
     "rel/dir",
     {},
     {},
     "{cwd}/rel/dir/velk_roomdeck/rpc.sock",
     "{cwd}/rel/dir/velk_proc/rpc.sock",
     "{cwd}/rel/dir/velk_roomdeck/rpc.sock",
     "{cwd}/rel/dir/velk_roomdeck/ui.sock",
     Origin::socket_dir},
    {"socket dir with trailing slash",
     "/run/s/",
     {},
     {},
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_proc/rpc.sock",
     "/run/s//velk_roomdeck/rpc.sock",
     "/run/s//velk_roomdeck/ui.sock",
     Origin::socket_dir},
    {"socket dir invalid utf-8 reads as unset",
     "/run/\xff",
     "/home/user",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
    {"home invalid utf-8 reads as unset",
     {},
     "/home/\xc3",
     {},
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_proc/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::user_database},
    {"home empty reads as unset",
     {},
     "",
     {},
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_proc/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/rpc.sock",
     "{db}/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::user_database},
    {"proc socket overrides only the process manager",
     "/run/s",
     {},
     "/x/p.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/x/p.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_roomdeck/ui.sock",
     Origin::socket_dir},
    {"proc socket empty reads as unset",
     {},
     "/h",
     "",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_proc/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
    {"proc socket invalid utf-8 reads as unset",
     {},
     "/h",
     "/x/\xff.sock",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_proc/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/ui.sock",
     Origin::home},
};

TEST(Paths, SocketsFollowTheEnvironment) {
  // Without a home in the database the code would fall back to /tmp, and the "{db}" rows could not
  // match.
  ASSERT_FALSE(user_database_home().empty());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Must live to the end of the loop body, because the calls below read the environment anew.
    const testing::ScopedEnv env(env_of(c.socket_dir, c.home, c.proc_socket));
    EXPECT_EQ(server_socket_path().path, expand(c.server));
    EXPECT_EQ(server_socket_path().origin, c.origin);
    EXPECT_EQ(proc_socket_path().path, expand(c.proc));
    EXPECT_EQ(registered_server_socket(), expand(c.server_text));
    EXPECT_EQ(ui_socket_path(), expand(c.ui_text));
    // Only a row whose origin is socket_dir expects a value, so `c.socket_dir` is set wherever it
    // is dereferenced. "rel/dir" is expected below the current directory, while "/run/s/" comes
    // back with its trailing slash.
    EXPECT_EQ(socket_dir(),
              c.origin == Origin::socket_dir
                  ? std::optional(expand(c.socket_dir->starts_with('/') ? *c.socket_dir
                                                                        : "{cwd}/" + *c.socket_dir))
                  : std::nullopt);
  }
}

TEST(Paths, HomeIsTheVariableThenTheUserDatabase) {
  {
    const testing::ScopedEnv env(env_of({}, "/home/u", {}));
    EXPECT_EQ(home_dir().dir, "/home/u");
    EXPECT_EQ(home_dir().origin, Origin::home);
  }
  // Absent, empty and invalid UTF-8 (the byte ff never occurs in it) must all lead to the
  // database.
  for (const Var& home : {Var{}, Var{""}, Var{"/h\xff"}}) {
    const testing::ScopedEnv env(env_of({}, home, {}));
    EXPECT_EQ(home_dir().dir, user_database_home());
    EXPECT_EQ(home_dir().origin, Origin::user_database);
  }
}

// A user without an entry in the user database, so that only the /tmp fallback is left.
constexpr unsigned kUnlisted = 54321;

TEST(Paths, WithoutAnyHomeTheSocketsAreBelowTmp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user the database lacks";
  ASSERT_EQ(::getpwuid(kUnlisted), nullptr);
  // HOME has to be gone as well, since it would win before the user database is asked.
  const testing::ScopedEnv env(env_of({}, {}, {}));
  // The results are joined by spaces into one text to compare. The "/tmp" in it is the fixed name
  // of the origin, which stays the same although "/t" is passed as the root.
  EXPECT_EQ(
      testing::run_as_user(kUnlisted,
                           [] {
                             const auto s = server_socket_path("/t");
                             return s.path + " " + std::string(origin_name(s.origin)) + " " +
                                    proc_socket_path("/t").path + " " + ui_socket_path("/t") + " " +
                                    home_dir("/t").dir.string();
                           }),
      "/t/velk/var/sockets/velk_roomdeck/rpc.sock /tmp /t/velk/var/sockets/velk_proc/rpc.sock "
      "/t/velk/var/sockets/velk_roomdeck/ui.sock /t");
}

TEST(Paths, PathToTextReplacesInvalidUtf8) {
  struct Text {
    std::string path, text;
  };
  // The bytes e2 82 begin a three-byte sequence that is cut short, so together they become one
  // U+FFFD (ef bf bd), not two. Valid text such as c3 a9 passes unchanged.
  const Text kTexts[] = {
      {"/plain/rpc.sock", "/plain/rpc.sock"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
      {"/a\xff/b", "/a\xef\xbf\xbd/b"},
      {"/cut\xe2\x82", "/cut\xef\xbf\xbd"},
      {"/two\xe2\x82x\xff", "/two\xef\xbf\xbdx\xef\xbf\xbd"},
  };
  for (const auto& t : kTexts) {
    SCOPED_TRACE(t.path);
    EXPECT_EQ(to_text(t.path), t.text);
  }
}

TEST(Paths, JoinAddsOneSlash) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  // An empty base gets no slash, which would turn the relative "b" into the absolute "/b".
  EXPECT_EQ(join("", "b"), "b");
}

}  // namespace
}  // namespace velk::paths
