// What walking a socket's path costs a run: the trusted connect with the walk done for it
// (the first connection of a run to a path) and with the walk the run already holds (its
// later connections), and so a run's probe and call with one walk or with two.
//
//   bench_trust_walk [runs]
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velk/paths/trust.hpp"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Median microseconds of `step` over `runs` runs, after a warm-up.
double median_us(int runs, const std::function<void(int)>& step) {
  for (int i = 0; i < 50; ++i) step(i);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step(i);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return median(std::move(us));
}

void need(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_trust_walk: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (runs < 1) runs = 1;

  // The default socket's depth below a home directory, here below /tmp.
  char base[] = "/tmp/velk_bench.XXXXXX";
  need(::mkdtemp(base) != nullptr, "mkdtemp");
  const fs::path dir = fs::path(base) / "velk/var/sockets/velk_roomdeck";
  fs::create_directories(dir);
  for (fs::path p = dir; p != fs::path(base).parent_path(); p = p.parent_path())
    need(::chmod(p.c_str(), 0700) == 0, "chmod");
  const std::string socket_path = (dir / "rpc.sock").string();

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  need(listener >= 0, "socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  need(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0, "bind");
  need(::listen(listener, 4096) == 0, "listen");
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) ::close(fd);
    }
  });

  const auto connect = [](const std::string& path) {
    auto fd = velk::paths::connect_socket(path);
    if (!fd) {
      std::fprintf(stderr, "bench_trust_walk: %s\n", fd.error().text.c_str());
      std::exit(1);
    }
    ::close(*fd);
  };
  // A run keeps the walks of a few paths; the same place spelt in more ways than that is
  // walked at every connection.
  std::vector<std::string> spellings;
  for (int k = 1; k <= 16; ++k) {
    std::string p = base;
    for (int i = 0; i < k; ++i) p += "/.";
    spellings.push_back(p + "/velk/var/sockets/velk_roomdeck/rpc.sock");
  }

  const double walk_us = median_us(runs, [&](int) {
    if (!velk::paths::walk(socket_path, {.leaf = true})) std::exit(1);
  });
  const double walked_us = median_us(
      runs, [&](int i) { connect(spellings[static_cast<std::size_t>(i) % spellings.size()]); });
  const double kept_us = median_us(runs, [&](int) { connect(socket_path); });

  done = true;
  const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(wake, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  acceptor.join();
  ::close(wake);
  ::close(listener);
  fs::remove_all(base);

  std::printf("trust walk of %s (%d runs, median)\n", socket_path.c_str(), runs);
  std::printf("  walk alone                       %8.2f us\n", walk_us);
  std::printf("  connect, walking the path        %8.2f us\n", walked_us);
  std::printf("  connect through the kept walk    %8.2f us\n", kept_us);
  std::printf("  probe + call, one walk a run     %8.2f us\n", walked_us + kept_us);
  std::printf("  probe + call, a walk each        %8.2f us\n", 2 * walked_us);
  return 0;
}
