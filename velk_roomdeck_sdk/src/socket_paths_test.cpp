/*
 * Drives the socket path functions through combinations of the three environment variables and
 * checks how paths become text. Each case gives the variables and four expected results, two built
 * by joining paths and two by concatenating text. The forms agree for ordinary directories and
 * differ when the base is empty or ends in a slash, so both are spelled out in full.
 */
#include "velk/roomdeck/socket_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velk::roomdeck {
namespace {

using Var = std::optional<std::string>;

// The inputs distinguish an absent variable, written {}, from one set to the empty string, written
// "".
struct Case {
  std::string name;
  Var socket_dir, home, proc_socket;
  // server and proc are the joined paths; server_text and ui_text are the concatenated ones.
  std::string server, proc, server_text, ui_text;
};

// nullopt removes the variable instead of emptying it, because an empty value counts as set and
// would give other paths.
void set(const char* name, const Var& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// With HOME as /home/user/ the joined path has a single slash before velk, while the text form has
// two. With VELK_SOCKET_DIR empty, joining adds no slash and gives the relative
// velk_roomdeck/rpc.sock, while the text form starts with one and is absolute. Byte 0xff is never
// valid UTF-8, and 0xc3 at the end lacks its second byte, so such values fall through to the next
// source.
const Case kCases[] = {
    {"home only",
     {},
     "/home/user",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"home with trailing slash",
     {},
     "/home/user/",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user//velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user//velk/var/sockets/velk_roomdeck/ui.sock"},
    {"nothing set",
     {},
     {},
     {},
     "/tmp/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/tmp/velk/var/sockets/velk_proc/rpc.sock",
     "/tmp/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/tmp/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"socket dir wins over home",
     "/run/s",
     "/home/user",
     {},
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_proc/rpc.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_roomdeck/ui.sock"},
    {"socket dir empty",
     "",
     "/home/user",
     {},
     "velk_roomdeck/rpc.sock",
     "velk_proc/rpc.sock",
     "/velk_roomdeck/rpc.sock",
     "/velk_roomdeck/ui.sock"},
    {"socket dir relative",
     "rel/dir",
     {},
     {},
     "rel/dir/velk_roomdeck/rpc.sock",
     "rel/dir/velk_proc/rpc.sock",
     "rel/dir/velk_roomdeck/rpc.sock",
     "rel/dir/velk_roomdeck/ui.sock"},
    {"socket dir with trailing slash",
     "/run/s/",
     {},
     {},
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_proc/rpc.sock",
     "/run/s//velk_roomdeck/rpc.sock",
     "/run/s//velk_roomdeck/ui.sock"},
    {"socket dir invalid utf-8 reads as unset",
     "/run/\xff",
     "/home/user",
     {},
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_proc/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/home/user/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"home invalid utf-8 reads as unset",
     {},
     "/home/\xc3",
     {},
     "/tmp/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/tmp/velk/var/sockets/velk_proc/rpc.sock",
     "/tmp/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/tmp/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"home empty",
     {},
     "",
     {},
     "velk/var/sockets/velk_roomdeck/rpc.sock",
     "velk/var/sockets/velk_proc/rpc.sock",
     "/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"proc socket overrides only the process manager",
     "/run/s",
     {},
     "/x/p.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/x/p.sock",
     "/run/s/velk_roomdeck/rpc.sock",
     "/run/s/velk_roomdeck/ui.sock"},
    {"proc socket empty is set",
     {},
     "/h",
     "",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/ui.sock"},
    {"proc socket invalid utf-8 reads as unset",
     {},
     "/h",
     "/x/\xff.sock",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_proc/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/rpc.sock",
     "/h/velk/var/sockets/velk_roomdeck/ui.sock"},
};

TEST(SocketPaths, FollowTheEnvironment) {
  for (const auto& c : kCases) {
    // The environment belongs to the whole process, so every case sets or removes all three
    // variables and nothing carries over from the case before.
    SCOPED_TRACE(c.name);
    set("VELK_SOCKET_DIR", c.socket_dir);
    set("HOME", c.home);
    set("VELK_PROC_SOCKET", c.proc_socket);
    // Comparing native text makes a doubled slash count; comparing path objects goes by components
    // and would miss it.
    EXPECT_EQ(server_socket_path().native(), c.server);
    EXPECT_EQ(proc_socket_path().native(), c.proc);
    EXPECT_EQ(server_socket_text(), c.server_text);
    EXPECT_EQ(ui_socket_path(), c.ui_text);
  }
}

TEST(SocketPaths, PathToTextReplacesInvalidUtf8) {
  struct Text {
    std::string path, text;
  };
  // The bytes ef bf bd are U+FFFD in UTF-8. A cut-off sequence such as e2 82 becomes one
  // replacement, not one per byte, and the x after it is kept.
  const Text kTexts[] = {
      {"/plain/rpc.sock", "/plain/rpc.sock"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
      {"/a\xff/b", "/a\xef\xbf\xbd/b"},
      {"/cut\xe2\x82", "/cut\xef\xbf\xbd"},
      {"/two\xe2\x82x\xff", "/two\xef\xbf\xbdx\xef\xbf\xbd"},
  };
  for (const auto& t : kTexts) {
    SCOPED_TRACE(t.path);
    EXPECT_EQ(path_to_text(t.path), t.text);
  }
}

}  // namespace
}  // namespace velk::roomdeck
