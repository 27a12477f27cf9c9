// 10,000 deactivations against a fast local server, three ways: the tool's bulk action
// (`users delete --from-file`), a shell loop of one tool run an id, and a bare client
// making the same calls in one process. A server in a child process answers each
// request at once with `true` under the request's id, one connection at a time.
//
//   bench_bulk <path to velk_roomdeck> [ids] [shell loop ids]
//
// Prints ids a second for each way, and the bulk action against the other two. The shell
// loop runs `shell loop ids` runs (1,000 by default: 10,000 single runs take most of a
// minute) and its rate stands for the whole list, each run being the same.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "spawn.hpp"

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole request on `c` (head and Content-Length body) into `in`; false when the
// peer closes first, as the tool's probe connection does.
bool read_request(int c, std::string& in) {
  in.clear();
  char buf[16384];
  for (;;) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const auto at = in.find("Content-Length:");
      if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 15));
      if (in.size() >= head_end + 4 + length) return true;
    }
    const ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// The request's "id" member as it was written (the tool and the client write numbers).
std::string_view request_id(std::string_view request) {
  const auto at = request.rfind("\"id\":");
  if (at == std::string_view::npos) return "null";
  std::string_view id = request.substr(at + 5);
  return id.substr(0, id.find_first_of(",}"));
}

pid_t start_server(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::perror("bench server");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fd);
    return pid;
  }
  std::string in;
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    if (read_request(c, in)) {
      const std::string body =
          R"({"jsonrpc":"2.0","result":true,"id":)" + std::string(request_id(in)) + "}";
      write_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    ::close(c);
  }
}

// One call as a client that knows nothing but the protocol makes it: connect, the
// request in one write, the answer read to its end.
bool bare_call(const fs::path& socket, const std::string& user, int id) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  const std::string body = R"({"jsonrpc":"2.0","method":"delete_user","params":{"user_id":")" +
                           user + R"("},"id":)" + std::to_string(id) + "}";
  const bool sent = write_all(fd,
                              "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                              "application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string answer;
  char buf[4096];
  ssize_t n = 0;
  while (sent && (n = ::read(fd, buf, sizeof buf)) > 0)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer.starts_with("HTTP/1.1 200") && answer.ends_with("}");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to velk_roomdeck> [ids] [shell loop ids]\n", argv[0]);
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const int ids = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int loop_ids = argc > 3 ? std::atoi(argv[3]) : 1000;

  char dir_template[] = "/tmp/velk-bench-bulk.XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  fs::create_directories(dir / "velk_roomdeck");
  const fs::path socket = dir / "velk_roomdeck" / "rpc.sock";
  const pid_t server = start_server(socket);

  std::vector<std::string> users;
  for (int i = 0; i < ids; ++i) users.push_back("@spam" + std::to_string(i) + ":bench.example.org");
  const fs::path list = dir / "ids.txt";
  {
    std::ofstream out(list);
    for (const auto& u : users) out << u << '\n';
  }
  const fs::path loop_list = dir / "loop_ids.txt";
  {
    std::ofstream out(loop_list);
    for (int i = 0; i < loop_ids && i < ids; ++i) out << users[static_cast<std::size_t>(i)] << '\n';
  }
  const std::vector<std::string> env = {"VELK_SOCKET_DIR=" + dir.string(), "HOME=" + dir.string(),
                                        "PATH=/usr/bin:/bin"};

  std::printf("%d deactivations against a local server that answers at once\n\n", ids);
  std::printf("%-34s %10s %12s\n", "way", "seconds", "ids/second");

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < ids; ++i) {
    if (!bare_call(socket, users[static_cast<std::size_t>(i)], i + 1)) {
      std::fprintf(stderr, "bare client: call %d failed\n", i + 1);
      return 1;
    }
  }
  const double bare = seconds_since(start);
  std::printf("%-34s %10.3f %12.0f\n", "bare client, one process", bare, ids / bare);

  const auto looped = velk::bench::spawn_and_wait(
      {"/bin/sh", "-c",
       "while read -r id; do \"$0\" users delete --user-id \"$id\" --yes "
       ">/dev/null || exit 1; done",
       tool},
      env, {.standard_input = loop_list.c_str(), .new_session = true});
  const int loop_status = looped.status;
  const double loop = looped.ms / 1e3;
  if (loop_status != 0) {
    std::fprintf(stderr, "shell loop failed (status %d)\n", loop_status);
    return 1;
  }
  const double loop_rate = loop_ids / loop;
  std::printf("%-34s %10.3f %12.0f  (%d runs; 10,000 would take %.1f s)\n",
              "shell loop of single runs", loop, loop_rate, loop_ids, ids / loop_rate);

  const auto bulked =
      velk::bench::spawn_and_wait({tool, "users", "delete", "--from-file", list.string(), "--yes"},
                                  env, {.standard_input = "/dev/null", .new_session = true});
  const int bulk_status = bulked.status;
  const double bulk = bulked.ms / 1e3;
  if (bulk_status == 2) {
    std::printf("%-34s (this velk_roomdeck has no --from-file)\n", "velk_roomdeck --from-file");
  } else if (bulk_status != 0) {
    std::fprintf(stderr, "bulk run failed (status %d)\n", bulk_status);
    return 1;
  } else {
    std::printf("%-34s %10.3f %12.0f\n", "velk_roomdeck --from-file", bulk, ids / bulk);
    std::printf(
        "\nbulk action: %.1fx the shell loop (goal >= 10x), %.2fx the bare client's time "
        "(goal <= 1.5x)\n",
        (ids / bulk) / loop_rate, bulk / bare);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
