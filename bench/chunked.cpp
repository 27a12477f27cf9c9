// The same list answer framed three ways: a body that grows as it arrives (chunked or
// close-delimited) against one whose Content-Length sizes its buffer up front.
//
//   bench_chunked [path to velk_roomdeck] [runs] [users] [chunk bytes]
//
// Each framing has its own server (a child process answering from a prebuilt response)
// on its own socket directory; the tool lists the users from each, the runs of a pair
// one after the other in alternating order. Printed: the medians of each side, the median
// of the pairs' ratios, and the median of each side's minor page faults.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framing.hpp"
#include "list_answer.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;
using velk::bench::Framing;

namespace {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// True once a whole request (head and Content-Length body) has come; false when the peer
// closed first, as the tool's probe of the socket does.
bool read_request(int fd) {
  std::string in;
  char buf[65536];
  for (;;) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      if (const auto at = in.find("Content-Length: "); at != std::string::npos && at < head_end)
        length = std::stoul(in.substr(at + 16));
      if (in.size() >= head_end + 4 + length) return true;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// A server for one framing under `dir`/velk_roomdeck/rpc.sock, in a child process of its
// own, so that the tool's runs start from a parent that holds no copy of the answer.
pid_t start_server(const fs::path& dir, int users, Framing framing, std::size_t chunk) {
  fs::create_directories(dir / "velk_roomdeck");
  const std::string path = (dir / "velk_roomdeck" / "rpc.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bench_chunked: server socket");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(listener);
    return pid;
  }
  const std::string response =
      velk::bench::framed(velk::bench::list_users_answer(users), framing, chunk);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (read_request(fd)) write_all(fd, response);
    ::close(fd);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Side {
  std::vector<double> ms, faults;
};

velk::bench::Finished run(const std::vector<std::string>& argv, const fs::path& dir) {
  const std::vector<std::string> env = {"VELK_SOCKET_DIR=" + dir.string(), "HOME=" + dir.string(),
                                        "PATH=/usr/bin:/bin"};
  const auto done = velk::bench::spawn_and_wait(argv, env);
  if (done.status != 0) {
    std::fprintf(stderr, "bench_chunked: %s failed (status %d)\n", argv[0].c_str(), done.status);
    std::exit(1);
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string tool =
      fs::absolute(argc > 1 ? fs::path{argv[1]}
                            : here.parent_path() / "velk_roomdeck" / "velk_roomdeck")
          .string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;
  const int users = argc > 3 ? std::max(1, std::atoi(argv[3])) : 150000;
  const std::size_t chunk = argc > 4 ? std::max(1, std::atoi(argv[4])) : 16384;

  char dir_template[] = "/tmp/velk-bench-chunked.XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  struct Served {
    const char* name;
    Framing framing;
    fs::path dir;
    pid_t pid;
  };
  std::vector<Served> served = {{"Content-Length", Framing::content_length, dir / "sized", -1},
                                {"chunked", Framing::chunked, dir / "chunked", -1},
                                {"close-delimited", Framing::close, dir / "close", -1}};
  for (auto& s : served) s.pid = start_server(s.dir, users, s.framing, chunk);

  const double mb = static_cast<double>(velk::bench::list_users_answer(users).size()) / 1e6;
  std::printf("users list (text), %d users, %.1f MB answer, chunks of %zu bytes; %d pairs\n", users,
              mb, chunk, runs);
  std::printf("whole processes, spawn to reaped; medians; ratio = median of the pair ratios\n\n");
  std::printf("%-16s %10s %12s %10s %14s %8s\n", "framing", "time ms", "minor faults", "ratio",
              "sized time ms", "goal");
  const std::vector<std::string> list = {tool, "users", "list"};
  for (std::size_t i = 1; i < served.size(); ++i) {
    for (int w = 0; w < 3; ++w) run(list, served[0].dir), run(list, served[i].dir);
    Side sized, grown;
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) {
      velk::bench::Finished a{}, b{};
      if (r % 2) {
        b = run(list, served[i].dir);
        a = run(list, served[0].dir);
      } else {
        a = run(list, served[0].dir);
        b = run(list, served[i].dir);
      }
      sized.ms.push_back(a.ms);
      sized.faults.push_back(static_cast<double>(a.minor_faults));
      grown.ms.push_back(b.ms);
      grown.faults.push_back(static_cast<double>(b.minor_faults));
      ratios.push_back(b.ms / a.ms);
    }
    const double ratio = median(ratios);
    std::printf("%-16s %10.2f %12.0f %9.2fx %14.2f %8s\n", served[i].name, median(grown.ms),
                median(grown.faults), ratio, median(sized.ms), ratio <= 1.1 ? "met" : "MISSED");
    std::printf("%-16s %10.2f %12.0f\n", served[0].name, median(sized.ms), median(sized.faults));
  }
  std::printf("\ngoal: a grown body within 1.1x of the same answer with Content-Length\n");

  for (const auto& s : served) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
