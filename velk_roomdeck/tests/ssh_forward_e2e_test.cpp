// A proxy on another machine, reached through an SSH forward of its socket: a real sshd on
// 127.0.0.1 (the other machine), the forward made by an unprivileged user into a directory
// of its own, and the tool run as that user on the forwarded socket. It must send and print
// exactly what it does on the proxy's own socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "proxy_standin.hpp"

namespace velk::roomdeck {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::RunOptions;
using testing::RunResult;

// The user who forwards and runs the tool: not root, so that the socket's checks see a
// directory and a server of an ordinary user's.
constexpr unsigned kUser = 65534;

std::optional<std::string> find_program(std::initializer_list<fs::path> places, const char* name) {
  for (const auto& place : places) {
    if (::access((place / name).c_str(), X_OK) == 0) return (place / name).string();
  }
  return std::nullopt;
}

// setpriv has the kernel kill the program when the test process goes, however it goes, so
// that no sshd or ssh outlives the test; with `as_user` it runs the program as kUser.
std::vector<std::string> tied(std::vector<std::string> argv, bool as_user) {
  std::vector<std::string> out = {"setpriv", "--pdeathsig=KILL"};
  if (as_user) {
    out.insert(out.end(), {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                           "--clear-groups"});
  }
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

void give_to_user(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
}

// Debian's sshd needs its privilege separation directory, which its service makes at boot;
// made here when missing and removed again.
class PrivsepDir {
 public:
  PrivsepDir() : made_(::mkdir(kPath, 0755) == 0) {}
  ~PrivsepDir() {
    if (made_) ::rmdir(kPath);
  }
  PrivsepDir(const PrivsepDir&) = delete;
  PrivsepDir& operator=(const PrivsepDir&) = delete;

 private:
  static constexpr const char* kPath = "/run/sshd";
  bool made_;
};

TEST(SshForwardEndToEnd, UsersListAndCreateThroughAForwardedSocket) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: sshd runs as root and the forward as uid " << kUser;
  }
  const auto sshd = find_program({"/usr/sbin", "/usr/local/sbin"}, "sshd");
  const auto ssh = find_program({"/usr/bin", "/usr/local/bin"}, "ssh");
  const auto keygen = find_program({"/usr/bin", "/usr/local/bin"}, "ssh-keygen");
  const auto setpriv = find_program({"/usr/bin", "/bin"}, "setpriv");
  if (!sshd || !ssh || !keygen || !setpriv) {
    GTEST_SKIP() << "needs sshd, ssh and ssh-keygen (Debian's openssh-server, which "
                    "scripts/setup installs) and setpriv";
  }

  testing::TempDir dir;
  // The test's directory is root's and others may pass through it, as /home is.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  PrivsepDir privsep;
  const fs::path seed = testing::source_dir() / "testing/proxy/test_seed.json";

  // The other machine: a proxy stand-in of root's, in a directory of root's.
  const fs::path server = dir.path() / "server";
  fs::create_directories(server / "velk_roomdeck");
  ::chmod(server.c_str(), 0700);
  const fs::path remote_socket = server / "velk_roomdeck" / "rpc.sock";
  testing::ProxyStandin remote(server, "{}", seed, remote_socket);
  // The same proxy on its own socket, for what the tool sends and prints without a forward.
  const fs::path local = dir.path() / "local";
  fs::create_directories(local / "velk_roomdeck");
  testing::ProxyStandin direct(local, "{}", seed, local / "velk_roomdeck" / "rpc.sock");

  // Throwaway keys: the host's, and the user's, which root on the other machine accepts.
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const fs::path host_key = dir.path() / "host_key";
  const fs::path user_key = home / "id_ed25519";
  for (const auto& key : {host_key, user_key}) {
    const auto made =
        testing::run_process({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const fs::path authorized = dir.path() / "authorized_keys";
  write_text(authorized, testing::read_file(user_key.string() + ".pub"));

  // sshd on a free port of 127.0.0.1, for one connection (-d), logging to a file; another
  // program may take the port between the probe and sshd's bind, so a few attempts.
  const fs::path sshd_log = dir.path() / "sshd.log";
  BackgroundProcess sshd_process;
  int port = 0;
  for (int attempt = 0; attempt < 5 && !sshd_process.running(); ++attempt) {
    port = free_port();
    const fs::path config = dir.path() / "sshd_config";
    write_text(config, "ListenAddress 127.0.0.1:" + std::to_string(port) +
                           "\n"
                           "HostKey " +
                           host_key.string() +
                           "\n"
                           "AuthorizedKeysFile " +
                           authorized.string() +
                           "\n"
                           "AuthenticationMethods publickey\n"
                           "PermitRootLogin prohibit-password\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n"
                           "UsePAM no\n"
                           // The keys live in the test's directory below /tmp.
                           "StrictModes no\n"
                           "PidFile none\n"
                           "UseDNS no\n"
                           "AllowStreamLocalForwarding yes\n");
    BackgroundProcess started(tied({*sshd, "-d", "-f", config.string()}, false), {}, std::nullopt,
                              sshd_log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (testing::read_file(sshd_log).find("Server listening on") == std::string::npos &&
           !started.wait(std::chrono::milliseconds{50}) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (testing::read_file(sshd_log).find("Server listening on") != std::string::npos) {
      sshd_process = std::move(started);
    }
  }
  ASSERT_TRUE(sshd_process.running()) << "sshd did not start:\n" << testing::read_file(sshd_log);

  // What a careful user has: a directory of its own (0700) for the other machine's
  // sockets, the forward's socket made there by its own ssh.
  const fs::path sockets = home / "chat1";
  const fs::path forwarded = sockets / "velk_roomdeck" / "rpc.sock";
  fs::create_directories(sockets / "velk_roomdeck");
  const fs::path known_hosts = home / "known_hosts";
  write_text(known_hosts, "[127.0.0.1]:" + std::to_string(port) + " " +
                              testing::read_file(host_key.string() + ".pub"));
  const std::pair<fs::path, mode_t> owned[] = {
      {home, 0700},
      {sockets, 0700},
      {sockets / "velk_roomdeck", 0700},
      {user_key, 0600},
      {user_key.string() + ".pub", 0644},
      {known_hosts, 0600},
  };
  for (const auto& [path, mode] : owned) give_to_user(path, mode);
  const fs::path ssh_log = dir.path() / "ssh.log";
  BackgroundProcess ssh_process(tied({*ssh,
                                      "-F",
                                      "/dev/null",
                                      "-N",
                                      "-p",
                                      std::to_string(port),
                                      "-i",
                                      user_key.string(),
                                      "-o",
                                      "IdentitiesOnly=yes",
                                      "-o",
                                      "BatchMode=yes",
                                      "-o",
                                      "StrictHostKeyChecking=yes",
                                      "-o",
                                      "UserKnownHostsFile=" + known_hosts.string(),
                                      "-o",
                                      "GlobalKnownHostsFile=/dev/null",
                                      "-o",
                                      "UpdateHostKeys=no",
                                      "-o",
                                      "ExitOnForwardFailure=yes",
                                      "-L",
                                      forwarded.string() + ":" + remote_socket.string(),
                                      "root@127.0.0.1"},
                                     true),
                                {{"HOME", home.string()}, {"SSH_AUTH_SOCK", std::nullopt}},
                                std::nullopt, ssh_log);
  ASSERT_TRUE(testing::wait_for_path(forwarded)) << "no forwarded socket\nssh:\n"
                                                 << testing::read_file(ssh_log) << "\nsshd:\n"
                                                 << testing::read_file(sshd_log);

  struct Step {
    std::vector<std::string> args;
    std::string stdin_data;
  };
  const Step steps[] = {
      {{"users", "list"}, ""},
      {{"users", "create", "--username", "erin", "--password-stdin"}, "c0rrect-h0rse\n"},
      {{"users", "list", "--json"}, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    std::vector<std::string> argv = step.args;
    argv.insert(argv.begin(), testing::roomdeck_binary().string());
    RunOptions through;
    through.env = testing::standin_env(home, sockets);
    through.stdin_data = step.stdin_data;
    const RunResult got = testing::run_process(tied(argv, true), through);
    RunOptions own;
    own.env = testing::standin_env(dir.path(), local);
    own.stdin_data = step.stdin_data;
    const RunResult want = testing::run_process(argv, own);
    EXPECT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(got.status, want.status) << got.err << "\nssh:\n" << testing::read_file(ssh_log);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
  const auto requests = remote.requests();
  EXPECT_EQ(requests, direct.requests());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find(R"("method":"create_user")"), std::string::npos) << requests[1];
}

}  // namespace
}  // namespace velk::roomdeck
