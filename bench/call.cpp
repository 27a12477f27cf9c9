// One complete `velk_roomdeck health` process beside `curl --unix-socket` sending the
// same request to the same server, interleaved, many runs each; prints the medians and
// their ratio.
//
//   bench_call <path to velk_roomdeck> [runs]
//
// The server is a small blocking one in this program, so that both clients meet the
// same fast peer and the figures are the clients' own.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Only curl posts this text; the tool builds its own request. The id of 1 has to agree with the
// one fixed in kAnswer, since the server never looks at the id it was sent.
constexpr std::string_view kRequest = R"({"jsonrpc":"2.0","method":"health","params":{},"id":1})";
constexpr std::string_view kAnswer =
    R"({"jsonrpc":"2.0","result":{"healthy":true,"profile":"default","server_name":"example.org",)"
    R"("server_reachable":true,"version":"1.0.0"},"id":1})";

// Answers every request on its connection with the health result; a connection that
// closes without a request (the tool's probe) is just closed.
void serve_one(int fd) {
  std::string in;
  char buf[4096];
  for (;;) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // Stays 0 when no length header is found, so such a request counts as complete at its blank
      // line.
      std::size_t length = 0;
      // Only the head is searched, in lower case, so any spelling of the header name matches and
      // text in the body can't be taken for a header.
      std::string head = in.substr(0, head_end);
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (const auto at = head.find("content-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 15));
      }
      // The 4 is the blank line's "\r\n\r\n". With head_end at 120 and the 54-byte kRequest as
      // body, 178 bytes must have come; until then the loop reads on.
      if (in.size() >= head_end + 4 + length) {
        const std::string out =
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
            std::to_string(kAnswer.size()) + "\r\n\r\n" + std::string(kAnswer);
        (void)!::write(fd, out.data(), out.size());
        // One answer ends the connection, which frees the single server thread for the next
        // client.
        break;
      }
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

int listen_on(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field is copied, so the zeroed addr supplies the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // Close-on-exec keeps the listener out of the spawned clients.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

// Runs `argv` with `env`, output to /dev/null; the exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return velk::bench::spawn_and_wait(argv, env).status;
}

struct Stats {
  double p10, median, p90;
};

// Takes a copy, so sorting leaves the caller's run order alone. The vector must not be empty, as
// size() - 1 would wrap.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    // The index is cut down, not interpolated: of 300 values, p10 is index 29 (29.9), the median
    // 149 (149.5) and p90 269 (269.1).
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {at(0.1), at(0.5), at(0.9)};
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to velk_roomdeck> [runs]\n", argv[0]);
    return 2;
  }
  const std::string tool = std::filesystem::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 300;

  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir_template[] = "/tmp/velk_bench.XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  std::filesystem::create_directories(dir + "/velk_roomdeck");
  const std::string socket = dir + "/velk_roomdeck/rpc.sock";
  const int listener = listen_on(socket);
  // Clients may connect before this thread first accepts, because listen_on has already set up the
  // queue.
  std::thread server([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve_one(fd);
    }
  });

  std::vector<std::string> env = {"VELK_SOCKET_DIR=" + dir, "HOME=" + dir};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  const std::vector<std::string> tool_argv = {tool, "health"};
  const std::vector<std::string> curl_argv = {"curl",
                                              "-s",
                                              "--unix-socket",
                                              socket,
                                              "-X",
                                              "POST",
                                              "-H",
                                              "Content-Type: application/json",
                                              "-d",
                                              std::string(kRequest),
                                              "http://localhost/rpc"};
  // One untimed run of each client shows that both work against this server and keeps their first
  // start out of the figures.
  if (run(tool_argv, env) != 0 || run(curl_argv, env) != 0) {
    std::fprintf(stderr, "a client failed against the bench server\n");
    return 1;
  }

  std::vector<double> tool_ms, curl_ms;
  for (int i = 0; i < runs; ++i) {
    // The clock spans the whole of run(), process start and wait included. Taking turns spreads a
    // slow spell of the machine over both clients.
    auto t = Clock::now();
    run(tool_argv, env);
    tool_ms.push_back(ms_since(t));
    t = Clock::now();
    run(curl_argv, env);
    curl_ms.push_back(ms_since(t));
  }

  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  // The shutdown above makes the blocked accept4 fail, which ends the thread's loop; without it
  // this join could wait forever.
  server.join();
  std::filesystem::remove_all(dir);

  const Stats a = stats(tool_ms), b = stats(curl_ms);
  std::printf("runs: %d each, interleaved\n", runs);
  std::printf("velk_roomdeck health   median %.2f ms (p10 %.2f, p90 %.2f)\n", a.median, a.p10,
              a.p90);
  std::printf("curl --unix-socket     median %.2f ms (p10 %.2f, p90 %.2f)\n", b.median, b.p10,
              b.p90);
  // This divides one median by the other and doesn't pair up runs: 2.00 ms against 5.00 ms prints
  // 0.40.
  std::printf("ratio tool/curl        %.2f (goal <= 0.50)\n", a.median / b.median);
  return 0;
}
