// Where the tool looks for the proxy's socket and how it connects, run as a user runs it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_standin.hpp"
#include "process.hpp"
#include "proxy_standin.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;
using testing::EnvChanges;
using testing::RunOptions;
using testing::RunResult;

// The binary's path goes in ahead of the caller's arguments, making it argv[0]. VELK_LOG is
// cleared after `env` has been moved in, so a value passed by a test is overridden too; the tests
// here compare standard error byte for byte.
RunResult run_tool(std::vector<std::string> args, EnvChanges env,
                   std::optional<fs::path> cwd = std::nullopt) {
  args.insert(args.begin(), testing::roomdeck_binary().string());
  RunOptions options;
  options.env = std::move(env);
  options.env["VELK_LOG"] = std::nullopt;
  options.cwd = std::move(cwd);
  return testing::run_process(args, options);
}

// The tool with its standard error on a pseudo-terminal: `err` is what the terminal
// received, line feeds as CR LF.
RunResult run_on_terminal(std::vector<std::string> args, EnvChanges env) {
  // Both inserts are at the front, so the later one ends up first: python3, the script, the tool,
  // then the caller's arguments. The script therefore gets the tool's whole command line as its
  // own arguments.
  args.insert(args.begin(), testing::roomdeck_binary().string());
  args.insert(args.begin(),
              {"python3", (testing::source_dir() / "testing/support/on_terminal.py").string()});
  RunOptions options;
  options.env = std::move(env);
  options.env["VELK_LOG"] = std::nullopt;
  return testing::run_process(args, options);
}

// Reads the home directory of the real uid from the user database and ignores HOME. It gives an
// empty string when there is no entry or no directory in it. The return makes a copy, since
// getpwuid's record may be overwritten by a later call.
std::string user_database_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(SocketEndToEnd, OnATerminalAMissingServerGetsAHint) {
  testing::TempDir dir;
  const std::string home = dir.path().string();
  const std::string sockets = home + "/s";
  struct Case {
    std::string name;
    EnvChanges env;
    std::string socket, from;
    std::string shown = {};  // the socket as messages write it, when not as it is
  };
  const Case kCases[] = {
      {"from VELK_SOCKET_DIR",
       {{"HOME", home}, {"VELK_SOCKET_DIR", sockets}},
       sockets + "/velk_roomdeck/rpc.sock",
       "VELK_SOCKET_DIR"},
      {"from HOME",
       {{"HOME", home}, {"VELK_SOCKET_DIR", std::nullopt}},
       home + "/velk/var/sockets/velk_roomdeck/rpc.sock",
       "HOME"},
      {"from the user database",
       {{"HOME", ""}, {"VELK_SOCKET_DIR", std::nullopt}},
       user_database_home() + "/velk/var/sockets/velk_roomdeck/rpc.sock",
       "the user database, HOME being unset or unusable"},
      {"a line feed in VELK_SOCKET_DIR",
       {{"HOME", home}, {"VELK_SOCKET_DIR", sockets + "\nhint: fake"}},
       sockets + "\nhint: fake/velk_roomdeck/rpc.sock",
       "VELK_SOCKET_DIR",
       sockets + "\\nhint: fake/velk_roomdeck/rpc.sock"},
      {"control characters in HOME",
       {{"HOME", home + "/h\n\x1b[2J"}, {"VELK_SOCKET_DIR", std::nullopt}},
       home + "/h\n\x1b[2J/velk/var/sockets/velk_roomdeck/rpc.sock",
       "HOME",
       home + "/h\\n\\u{1b}[2J/velk/var/sockets/velk_roomdeck/rpc.sock"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string written = c.shown.empty() ? c.socket : c.shown;
    const std::string error = "Error: Connection(\"Failed to connect to " + written +
                              ": No such file or directory (os error 2)\")";
    // The same command runs twice for each case. With standard error captured by run_tool only the
    // error line may appear; the hint is for terminals, so that programs reading the output see
    // nothing extra.
    const auto piped = run_tool({"health"}, c.env);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, error + "\n");

    const auto shown = run_on_terminal({"health"}, c.env);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, error + "\r\nhint: tried " + written + " (from " + c.from +
                             "); `velk_roomdeck --start` starts the server\r\n");
  }
}

// A place the trust rule refuses is not used whatever serves there: the hint says what
// would make it usable instead of offering to start a server.
TEST(SocketEndToEnd, OnATerminalARefusedPlaceGetsAHintAboutTheRule) {
  testing::TempDir dir;
  const fs::path sockets = dir.path() / "s";
  fs::create_directories(sockets / "velk_roomdeck");
  // The mode is set with chmod because the umask would take bits from one given at creation. 0777
  // lacks the sticky bit (01000), so anyone could replace velk_roomdeck inside. Nothing listens
  // here: if the tool tried to connect before checking the directories, the error would be "No
  // such file or directory" instead.
  ASSERT_EQ(::chmod(sockets.c_str(), 0777), 0);
  const std::string socket = (sockets / "velk_roomdeck/rpc.sock").string();
  const EnvChanges env = {{"HOME", dir.path().string()}, {"VELK_SOCKET_DIR", sockets.string()}};
  const std::string error = "Error: Connection(\"refusing " + sockets.string() +
                            ": writable by others without the sticky bit\")";
  EXPECT_EQ(run_tool({"health"}, env).err, error + "\n");
  const auto shown = run_on_terminal({"health"}, env);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, error + "\r\nhint: tried " + socket +
                           " (from VELK_SOCKET_DIR); not used, since another user could have put "
                           "a socket there: what the error names must be yours or root's and "
                           "writable by nobody else; change that, or set VELK_SOCKET_DIR to a "
                           "directory of your own (see the README, \"Sockets another user could "
                           "have planted\")\r\n");
}

// A socket that is there but refuses the user: the hint is about permissions, since
// starting the server again would change nothing.
TEST(SocketEndToEnd, OnATerminalASocketThatRefusesTheUserGetsAPermissionsHint) {
  // Root may connect to a socket whatever its mode, so the refusal can only be seen from a second,
  // unprivileged user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as a second user";
  testing::TempDir dir;
  const fs::path sockets = dir.path() / "s";
  const fs::path socket = sockets / "velk_roomdeck/rpc.sock";
  fs::create_directories(sockets / "velk_roomdeck");
  // The second user needs search permission on the directories leading to the socket, and 0755
  // grants it without letting others write, which would trip the trust rule first. What is left to
  // fail is the mode of the socket itself.
  for (const fs::path& p : {dir.path(), sockets, sockets / "velk_roomdeck"}) {
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  }
  testing::ProxyStandin proxy(dir.path(), "{}", std::nullopt, socket);
  ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
  const EnvChanges env = {{"HOME", dir.path().string()}, {"VELK_SOCKET_DIR", sockets.string()}};
  // The callback hands back a single string, so status and standard error are joined with a space;
  // this is why the expected text starts with "1 ".
  const std::string got = testing::run_as_user(65534, [&] {
    const auto shown = run_on_terminal({"health"}, env);
    return std::to_string(shown.status) + " " + shown.err;
  });
  EXPECT_EQ(got, "1 Error: Connection(\"Failed to connect to " + socket.string() +
                     ": Permission denied (os error 13)\")\r\nhint: tried " + socket.string() +
                     " (from VELK_SOCKET_DIR); you may not use it: connecting takes write "
                     "permission on the socket and search permission on its directories; a "
                     "server of another user shares them with a group (see the README, "
                     "\"Sockets another user could have planted\"), which counts from your next "
                     "login\r\n");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(SocketEndToEnd, EmptyAndRelativeSocketDirectories) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "velk/var/sockets/velk_roomdeck");
  // This server stays up for both blocks. In the first, status 0 shows that the tool went on to
  // HOME. In the second, a fallback to HOME would also succeed, so the failure there shows that
  // "rel" was really used.
  testing::ProxyStandin at_home(dir.path(), "{}", std::nullopt,
                                home / "velk/var/sockets/velk_roomdeck/rpc.sock");
  {
    SCOPED_TRACE("an empty VELK_SOCKET_DIR reads as unset");
    const auto got = run_tool({"health"}, {{"HOME", home.string()}, {"VELK_SOCKET_DIR", ""}});
    EXPECT_EQ(got.status, 0) << got.err;
  }
  {
    SCOPED_TRACE("a relative VELK_SOCKET_DIR is taken against the current directory");
    // The last argument makes the test's directory the current one, so "rel" has to turn into that
    // directory followed by /rel. Nothing creates it, hence error 2, and the message shows the
    // absolute path.
    const auto got =
        run_tool({"health"}, {{"HOME", home.string()}, {"VELK_SOCKET_DIR", "rel"}}, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err,
              "Error: Connection(\"Failed to connect to " + dir.path().string() +
                  "/rel/velk_roomdeck/rpc.sock: No such file or directory (os error 2)\")\n");
  }
}

TEST(SocketEndToEnd, ASocketDirectoryAnyoneMayWriteIsRefused) {
  testing::TempDir dir;
  const fs::path socket_dir = dir.path() / "s/velk_roomdeck";
  fs::create_directories(socket_dir);
  testing::ProxyStandin proxy(dir.path(), "{}", std::nullopt, socket_dir / "rpc.sock");
  // Here the open directory is velk_roomdeck itself, not its parent, and a server is already
  // listening in it. The refusal thus cannot come from a missing socket, and the empty request
  // list below shows that the server was sent nothing.
  ASSERT_EQ(::chmod(socket_dir.c_str(), 0777), 0);
  const auto got = run_tool({"health"}, testing::standin_env(dir.path(), dir.path() / "s"));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Error: Connection(\"refusing " + socket_dir.string() +
                         ": writable by others without the sticky bit\")\n");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(SocketEndToEnd, TimeoutBoundsEachCallOfBothClients) {
  testing::TempDir dir;
  const fs::path sockets = dir.path() / "s";
  fs::create_directories(sockets / "velk_roomdeck");
  fs::create_directories(sockets / "velk_proc");
  const fs::path server = sockets / "velk_roomdeck/rpc.sock";
  const fs::path manager = sockets / "velk_proc/rpc.sock";
  // A proxy that accepts and never answers, and a process manager that does the same.
  testing::ProxyStandin proxy(dir.path(), R"({"delay_ms":30000})", std::nullopt, server);
  testing::BackgroundProcess silent({"python3",
                                     (testing::source_dir() / "testing/listener.py").string(),
                                     manager.string(), "--hold"});
  // The listener starts in the background. Without this wait --start could run before the socket
  // exists and fail with a connection error instead of the timeout under test.
  ASSERT_TRUE(testing::wait_for_socket(manager));
  const auto env = testing::standin_env(dir.path(), sockets);

  const auto call = run_tool({"--timeout", "0.3", "health"}, env);
  EXPECT_EQ(call.status, 1);
  EXPECT_EQ(call.out, "");
  EXPECT_EQ(call.err, "Error: Timeout(\"No answer from " + server.string() + " within 0.3s\")\n");

  // --start talks to the process manager, so the message must name that socket and not the
  // proxy's. The limit differs from the one above, so each message is tied to its own call. Only
  // the start and the timeout part are compared; the wording between them is left open.
  const auto start = run_tool({"--start", "--timeout", "0.25"}, env);
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.out, "");
  EXPECT_TRUE(start.err.starts_with("Failed to start velk_roomdeck: ")) << start.err;
  EXPECT_NE(start.err.find("Timeout: No answer from " + manager.string() + " within 0.25s"),
            std::string::npos)
      << start.err;
}

// A limit beyond the clock's range is no limit: the call is answered, not timed out at once.
TEST(SocketEndToEnd, ATimeoutBeyondTheClocksRangeWaitsForTheAnswer) {
  testing::TempDir dir;
  const fs::path sockets = dir.path() / "s";
  fs::create_directories(sockets / "velk_roomdeck");
  testing::ProxyStandin proxy(dir.path(), "{}", std::nullopt, sockets / "velk_roomdeck/rpc.sock");
  // 9223372035 s is about 9.223372035e18 ns, which still fits a signed 64-bit count (at most about
  // 9.223372037e18) with less than 2 s to spare. Added to a clock reading beyond that, it would
  // overflow, and a deadline that wrapped round would already lie in the past.
  const auto got =
      run_tool({"--timeout", "9223372035", "health"}, testing::standin_env(dir.path(), sockets));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("Server: OK\n")) << got.out;
}

// The places a local attacker (uid 65534) could plant a socket in, built for real below a
// directory whose "tmp" stands in for /tmp, with that user's server listening there; and
// the shared directory of a proxy server that runs as a user of its own. A planted place
// gets nothing, not even a connection that carries the password.
TEST(SocketEndToEnd, EveryPlantedPlaceIsRefusedAndTheSharedDirectoryRecipeWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  constexpr unsigned kOther = 65534;
  // Missing parents are created too, but owner and mode are set on the last directory alone. Cases
  // that need the directories above it to belong to the other user therefore call this once for
  // each of them. The group is 0 throughout. A failed ASSERT_EQ returns from this lambda, not from
  // the test.
  const auto make = [](const fs::path& p, unsigned uid, mode_t mode) {
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), uid, 0), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  };
  struct Case {
    std::string name;
    // Builds the tree below `t`; gives the environment and where the server listens.
    std::function<std::pair<EnvChanges, fs::path>(const fs::path& t)> plant;
    std::vector<std::string> args;
    std::string err;  // "{t}" stands for the directory
    bool bind_as_user = true;
    /// An entry added to the group database the tool sees (in a mount namespace of its own).
    std::string group_entry = {};
  };
  // Where setfacl, the file system's ACLs or mount namespaces are missing, the cases that
  // need them are skipped.
  const auto set_acl = [](const fs::path& p, const std::string& spec) {
    return testing::run_process({"setfacl", "-m", spec, p.string()}).status == 0;
  };
  const bool namespaces = testing::run_process({"unshare", "-m", "true"}).status == 0;
  // This command reads a password from standard input, so a tool that connected first and checked
  // afterwards could leave it in the listener's record.
  const std::vector<std::string> create{"users", "create", "--username", "erin",
                                        "--password-stdin"};
  const Case kCases[] = {
      {"a socket directory in a sticky one, planted by another user",
       [&](const fs::path& t) {
         // The sticky directory passes, because in it others cannot replace entries they do not
         // own. The refusal therefore names the entry below it, which belongs to uid 65534.
         make(t / "tmp/x", 0, 01777);
         make(t / "tmp/x/velk_roomdeck", kOther, 0755);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "tmp/x").string()}},
                          t / "tmp/x/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/tmp/x/velk_roomdeck: owned by uid 65534\")\n"},
      {"HOME in the shared temporary directory",
       [&](const fs::path& t) {
         make(t / "tmp/velk/var/sockets/velk_roomdeck", kOther, 0755);
         // With these four directories given to uid 65534 the error still names tmp/velk, the
         // topmost of them: the check reports the first bad component on the way down.
         for (const auto* d : {"tmp/velk", "tmp/velk/var", "tmp/velk/var/sockets"})
           make(t / d, kOther, 0755);
         return std::pair{EnvChanges{{"HOME", (t / "tmp").string()}},
                          t / "tmp/velk/var/sockets/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/tmp/velk: owned by uid 65534\")\n"},
      {"VELK_SOCKET_DIR the shared temporary directory",
       [&](const fs::path& t) {
         make(t / "tmp/velk_roomdeck", kOther, 0755);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "tmp").string()}},
                          t / "tmp/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/tmp/velk_roomdeck: owned by uid 65534\")\n"},
      {"VELK_SOCKET_DIR a link another user put into their own directory",
       [&](const fs::path& t) {
         make(t / "theirs/velk_roomdeck", kOther, 0755);
         make(t / "theirs", kOther, 0755);
         fs::create_directory_symlink(t / "theirs", t / "tmp/x");
         // lchown changes the link itself; chown would follow it to the target. The error must
         // name the link, tmp/x, and not the directory it leads to.
         EXPECT_EQ(::lchown((t / "tmp/x").c_str(), kOther, kOther), 0);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "tmp/x").string()}},
                          t / "theirs/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/tmp/x: owned by uid 65534\")\n"},
      {"a grandparent anyone may write",
       [&](const fs::path& t) {
         // The parent g/p is root's and 0755, but whoever may write g could rename it and put
         // another in its place. The expected error names g, not velk_roomdeck further down, which
         // would be refused as well.
         make(t / "g", 0, 0777);
         make(t / "g/p", 0, 0755);
         make(t / "g/p/velk_roomdeck", kOther, 0755);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "g/p").string()}},
                          t / "g/p/velk_roomdeck/rpc.sock"};
       },
       create,
       "Error: Connection(\"refusing {t}/g: writable by others without the sticky bit\")\n"},
      {"VELK_PROC_SOCKET in the shared temporary directory, --start",
       [&](const fs::path& t) {
         // This variable names the socket file and not a directory. The sticky tmp passes, so the
         // refusal rests on the owner of the socket, which the listener binds as uid 65534.
         return std::pair{EnvChanges{{"VELK_PROC_SOCKET", (t / "tmp/proc.sock").string()}},
                          t / "tmp/proc.sock"};
       },
       {"--start"},
       "Failed to start velk_roomdeck: failed to connect to default socket {t}/tmp/proc.sock: "
       "Connection error: refusing {t}/tmp/proc.sock: owned by uid 65534\n"},
      {"VELK_PROC_SOCKET in the shared temporary directory, --stop",
       [&](const fs::path& t) {
         return std::pair{EnvChanges{{"VELK_PROC_SOCKET", (t / "tmp/proc.sock").string()}},
                          t / "tmp/proc.sock"};
       },
       {"--stop"},
       "Failed to stop velk_roomdeck: failed to connect to default socket {t}/tmp/proc.sock: "
       "Connection error: refusing {t}/tmp/proc.sock: owned by uid 65534\n"},
      {"root with another user's HOME (sudo -E)",
       [&](const fs::path& t) {
         make(t / "home/v/velk/var/sockets/velk_roomdeck", kOther, 0755);
         for (const auto* d :
              {"home/v", "home/v/velk", "home/v/velk/var", "home/v/velk/var/sockets"})
           make(t / d, kOther, 0755);
         return std::pair{EnvChanges{{"HOME", (t / "home/v").string()}},
                          t / "home/v/velk/var/sockets/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/home/v: owned by uid 65534\")\n"},
      {"another user's server in a directory only root may write",
       [&](const fs::path& t) {
         // The path gives no ground for refusal: the directory is root's, and the final `false`
         // keeps the listener from binding as the other user. What remains is the uid of the
         // process serving the socket, hence "served by" where other cases have "owned by".
         make(t / "s/velk_roomdeck", 0, 0755);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "s").string()}},
                          t / "s/velk_roomdeck/rpc.sock"};
       },
       create,
       "Error: Connection(\"refusing {t}/s/velk_roomdeck/rpc.sock: served by uid 65534\")\n",
       false},
      {"VELK_SOCKET_DIR the user's own directory, which an ACL lets another user write",
       [&](const fs::path& t) {
         make(t / "s", 0, 0700);
         make(t / "s/velk_roomdeck", kOther, 0755);
         // The ACL must come after the chmod in make: a later chmod to 0700 would set the ACL mask
         // to nothing and void the entry. An empty path tells the loop below to skip the case.
         if (!set_acl(t / "s", "u:65534:rwx")) return std::pair{EnvChanges{}, fs::path()};
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "s").string()}},
                          t / "s/velk_roomdeck/rpc.sock"};
       },
       create,
       "Error: Connection(\"refusing {t}/s: writable by others without the sticky bit\")\n"},
      {"VELK_SOCKET_DIR group-writable for a group another entry of its gid shares",
       [&](const fs::path& t) {
         // In 0771 the group may write and others may only pass through. The group is gid 0, and
         // the added entry gives that gid a second name with nobody as a member, so looking at the
         // first entry for gid 0 alone would miss that member.
         make(t / "g", 0, 0771);
         make(t / "g/velk_roomdeck", kOther, 0755);
         return std::pair{EnvChanges{{"VELK_SOCKET_DIR", (t / "g").string()}},
                          t / "g/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/g: writable by group or others\")\n", true,
       "rootshadow:x:0:nobody\n"},
      {"VELK_SOCKET_DIR back out of a shared directory into a sticky one",
       [&](const fs::path& t) {
         make(t / "srv", 0, 0755);
         make(t / "srv/theirs", kOther, 0755);
         make(t / "tmp/planted/velk_roomdeck", kOther, 0755);
         make(t / "tmp/planted", kOther, 0755);
         // The path keeps its ".." parts: srv/theirs, up to srv, up to the test's directory, then
         // down to tmp/planted. The error names tmp/planted and not srv/theirs, which the path
         // merely passes through and leaves again.
         return std::pair{
             EnvChanges{{"VELK_SOCKET_DIR", (t / "srv/theirs/../../tmp/planted").string()}},
             t / "tmp/planted/velk_roomdeck/rpc.sock"};
       },
       create, "Error: Connection(\"refusing {t}/tmp/planted: owned by uid 65534\")\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path t = dir.path();
    ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
    // This comes before plant, since some cases put a link or a socket straight into tmp and do
    // not create it themselves.
    make(t / "tmp", 0, 01777);
    auto [env, socket] = c.plant(t);
    if (socket.empty() || (!c.group_entry.empty() && !namespaces)) {
      std::cout << "skipped: " << c.name << " (no ACLs or no mount namespace here)\n";
      continue;
    }
    const fs::path record = t / "received";
    std::vector<std::string> argv{"python3",
                                  (testing::source_dir() / "testing/listener.py").string(),
                                  socket.string(),
                                  "--uid",
                                  std::to_string(kOther),
                                  "--record",
                                  record.string()};
    if (c.bind_as_user) argv.emplace_back("--bind-as-user");
    testing::BackgroundProcess server(argv);
    ASSERT_TRUE(testing::wait_for_socket(socket));
    RunOptions options;
    options.env = testing::standin_env(t / "home/user", t);
    options.env["VELK_SOCKET_DIR"] = std::nullopt;
    for (auto& [name, value] : env) options.env[name] = value;
    options.env["VELK_LOG"] = std::nullopt;
    options.stdin_data = "Hunter2pass\n";
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), testing::roomdeck_binary().string());
    if (!c.group_entry.empty()) {
      std::string groups = testing::read_file("/etc/group");
      // The added entry needs a line of its own; after a last line without a line feed it would
      // become part of that line.
      if (!groups.empty() && !groups.ends_with('\n')) groups += '\n';
      std::ofstream(t / "group") << groups << c.group_entry;
      // With sh -c the first word after the script is $0, here the changed group file, and "$@" is
      // the tool with its arguments. The bind mount is seen only inside the new namespace, so the
      // machine's /etc/group stays as it is. If the mount fails, && keeps the tool from running.
      args.insert(args.begin(),
                  {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/group && exec \"$@\"",
                   (t / "group").string()});
    }
    const auto got = testing::run_process(args, options);
    std::string want = c.err;
    // The search restarts from the beginning after a replacement, which ends because the
    // directory's path does not itself contain "{t}". The --start case needs this twice.
    for (auto at = want.find("{t}"); at != std::string::npos; at = want.find("{t}"))
      want.replace(at, 3, t.string());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, want);
    // The listener is stopped before its record is read, so nothing can be added after the
    // comparison.
    server.stop();
    EXPECT_EQ(testing::read_file(record), "");
  }

  SCOPED_TRACE("the shared directory recipe");
  testing::TempDir dir;
  const fs::path t = dir.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
  make(t / "srv/velk/sockets", 0, 0755);
  // 02750 gives the owner full access, group 0 read and search, and others nothing; the setgid bit
  // passes group 0 on to the socket made inside. Unlike the planted cases, this directory of uid
  // 65534 must be accepted.
  make(t / "srv/velk/sockets/velk_roomdeck", kOther, 02750);
  const fs::path socket = t / "srv/velk/sockets/velk_roomdeck/rpc.sock";
  testing::BackgroundProcess server(
      {"python3", (testing::source_dir() / "testing/listener.py").string(), socket.string(),
       "--uid", std::to_string(kOther), "--bind-as-user", "--answer",
       R"({"jsonrpc":"2.0","id":1,"result":{"healthy":true,"server_reachable":true}})"});
  ASSERT_TRUE(testing::wait_for_socket(socket));
  const auto got =
      run_tool({"health"}, testing::standin_env(t / "home/user", t / "srv/velk/sockets"));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Server: OK\nMatrix: reachable\n");
  EXPECT_EQ(got.err, "");
}

// A load test, bounded in count and time: 200 runs at once against the stand-in, which
// is held still while they start so that its listen queue (128) overflows for certain.
// Each connect that meets the full queue must wait for room rather than fail.
TEST(SocketEndToEnd, TwoHundredParallelRunsAllSucceed) {
  constexpr int kRuns = 200;
  testing::TempDir dir;
  const fs::path sockets = dir.path() / "s";
  fs::create_directories(sockets / "velk_roomdeck");
  testing::ProxyStandin proxy(dir.path(), "{}", std::nullopt,
                              sockets / "velk_roomdeck" / "rpc.sock");
  const EnvChanges env = testing::standin_env(dir.path(), sockets);
  // The vector has its full size before a thread starts, so it never reallocates, and a thread
  // writes only its own element; no lock is needed.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  // A stopped process accepts nothing, but the kernel goes on queueing connections until the
  // backlog is full. With 200 runs against 128 places, dozens must find no room.
  ASSERT_EQ(::kill(proxy.pid(), SIGSTOP), 0);
  for (int i = 0; i < kRuns; ++i) {
    // `i` is captured by value because the loop goes on changing it; the rest is by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      RunOptions options;
      options.env = env;
      options.timeout = std::chrono::seconds{60};
      results[i] = testing::run_process({testing::roomdeck_binary().string(), "health"}, options);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds{500});
  ::kill(proxy.pid(), SIGCONT);
  for (auto& t : threads) t.join();
  int failed = 0;
  for (const auto& r : results) {
    // The count rises for a failed run only, and its old value decides whether to report: with
    // three failures the first one's standard error is shown once and `failed` ends at 3.
    if (r.status != 0 && failed++ == 0) ADD_FAILURE() << r.err;
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace velk::roomdeck
