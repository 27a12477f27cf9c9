// How far velk_roomdeck is from what the machine allows: each kind of work beside the
// least program that does the same work, as whole processes, in paired runs.
//
//   bench_floor [path to velk_roomdeck] [runs] [list runs] [users]
//
// Rows:
//   health             beside bench_floor_client (blocking socket/connect/write/read)
//                      sending the very request the tool sent, reading the same answer:
//                      linked as the tool is (libc shared, the C++ runtime static), the
//                      goal's yardstick, and static, the machine's floor
//   users list         beside curl --unix-socket ... -o /dev/null of the same answer
//   users list --json  the same
//   --version          beside /bin/true
//   peak memory        ru_maxrss of the list runs beside the answer's size
//
// The runs of a pair follow each other, in alternating order; the ratio printed is the
// median of the pairs' ratios (for --version the median of the pairs' differences), so
// that a busy moment of the machine weighs on both sides of a pair alike.
//
// The server is a child process of this program, answering every request on its own
// connection, one at a time, from prebuilt answers: the figures are the clients'.
#include <fcntl.h>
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
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "list_answer.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHealth =
    R"({"jsonrpc":"2.0","result":{"healthy":true,"profile":"default","server_name":"example.org",)"
    R"("server_reachable":true,"version":"1.0.0"},"id":1})";

std::string http_answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One whole request (head and Content-Length body) from `fd`; empty when the peer closed
// first, as the tool's probe of the socket does.
std::string read_request(int fd) {
  std::string in;
  char buf[65536];
  for (;;) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::string head = in.substr(0, head_end);
      std::transform(head.begin(), head.end(), head.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::size_t length = 0;
      if (const auto at = head.find("content-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 15));
      }
      if (in.size() >= head_end + 4 + length) return in;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// Serves on `listener` until killed: list_users gets the big answer, anything else the
// health answer. The first health request is kept in `request_file` for the bare client.
// The answers are built here, in the child, so that the clients spawned by the parent
// start from a small process (ru_maxrss would count inherited pages otherwise); the
// list answer's size goes back through `report`.
[[noreturn]] void serve(int listener, int users, const fs::path& request_file, int report) {
  const std::string list_body_text = velk::bench::list_users_answer(users);
  const std::string list = http_answer(list_body_text);
  const std::string health = http_answer(kHealth);
  const std::size_t size = list_body_text.size();
  write_all(report, {reinterpret_cast<const char*>(&size), sizeof size});
  ::close(report);
  bool kept = false;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    const std::string request = read_request(fd);
    if (!request.empty()) {
      const bool is_list = request.find("\"list_users\"") != std::string::npos;
      if (!is_list && !kept) {
        std::ofstream{request_file, std::ios::binary} << request;
        kept = true;
      }
      write_all(fd, is_list ? list : health);
    }
    ::close(fd);
  }
}

struct Sample {
  double ms;
  double peak_bytes;
};

Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto done = velk::bench::spawn_and_wait(argv, env);
  if (done.status != 0) {
    std::fprintf(stderr, "bench_floor: %s %s failed (status %d)\n", argv[0].c_str(),
                 argv.size() > 1 ? argv[1].c_str() : "", done.status);
    std::exit(1);
  }
  return {done.ms, static_cast<double>(done.max_rss_kb) * 1024};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Paired {
  double tool_ms, floor_ms;  // medians of each side
  double ratio;              // median of tool/floor over the pairs
  double extra_ms;           // median of tool - floor over the pairs
  double tool_peak_bytes;    // largest ru_maxrss of the tool's runs
};

Paired paired(const std::vector<std::string>& tool, const std::vector<std::string>& floor,
              const std::vector<std::string>& env, int runs) {
  for (int i = 0; i < std::max(3, runs / 20); ++i) run(tool, env), run(floor, env);
  std::vector<double> t, f, ratios, extras;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    Sample a{}, b{};
    if (i % 2) {
      b = run(floor, env);
      a = run(tool, env);
    } else {
      a = run(tool, env);
      b = run(floor, env);
    }
    t.push_back(a.ms);
    f.push_back(b.ms);
    ratios.push_back(a.ms / b.ms);
    extras.push_back(a.ms - b.ms);
    peak = std::max(peak, a.peak_bytes);
  }
  return {median(t), median(f), median(ratios), median(extras), peak};
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

void print_row(const char* work, const char* floor_name, const Paired& p, double goal) {
  std::printf("%-22s %10.2f ms  %-22s %9.2f ms  %6.2fx  goal <= %.1fx  %s\n", work, p.tool_ms,
              floor_name, p.floor_ms, p.ratio, goal, verdict(p.ratio <= goal));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string tool =
      fs::absolute(argc > 1 ? fs::path{argv[1]}
                            : here.parent_path() / "velk_roomdeck" / "velk_roomdeck")
          .string();
  const std::string bare = (here / "bench_floor_client").string();
  const std::string bare_shared = (here / "bench_floor_client_shared_libc").string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const int list_runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
  const int users = argc > 4 ? std::max(1, std::atoi(argv[4])) : 150000;

  char dir_template[] = "/tmp/velk-bench-floor.XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  fs::create_directories(dir / "velk_roomdeck");
  const std::string socket = (dir / "velk_roomdeck" / "rpc.sock").string();
  const fs::path request_file = dir / "health.request";

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bench_floor: server socket");
    return 1;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(report[0]);
    serve(listener, users, request_file, report[1]);
  }
  ::close(listener);
  ::close(report[1]);
  std::size_t answer_size = 0;
  if (::read(report[0], &answer_size, sizeof answer_size) != sizeof answer_size) return 1;
  ::close(report[0]);

  std::vector<std::string> env = {"VELK_SOCKET_DIR=" + dir.string(), "HOME=" + dir.string()};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);

  // The bare client sends exactly what the tool sent.
  run({tool, "health"}, env);
  std::string request;
  {
    std::ifstream in{request_file, std::ios::binary};
    request.assign(std::istreambuf_iterator<char>{in}, {});
  }
  if (request.empty()) {
    std::fprintf(stderr, "bench_floor: the tool sent no health request\n");
    return 1;
  }
  const std::vector<std::string> curl = {"curl",
                                         "-s",
                                         "--unix-socket",
                                         socket,
                                         "-o",
                                         "/dev/null",
                                         "-X",
                                         "POST",
                                         "-H",
                                         "Content-Type: application/json",
                                         "-d",
                                         R"({"jsonrpc":"2.0","method":"list_users","params":{},)"
                                         R"("id":1})",
                                         "http://localhost/rpc"};

  const Paired health = paired({tool, "health"}, {bare_shared, socket, request}, env, runs);
  const Paired health_static = paired({tool, "health"}, {bare, socket, request}, env, runs);
  const Paired text = paired({tool, "users", "list"}, curl, env, list_runs);
  const Paired json = paired({tool, "users", "list", "--json"}, curl, env, list_runs);
  const Paired version = paired({tool, "--version"}, {"/bin/true"}, env, runs);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);

  const double mb = static_cast<double>(answer_size) / 1e6;
  std::printf("whole processes, spawn to reaped; medians; ratio = median of the pair ratios\n");
  std::printf("%d pairs for health and --version, %d for the lists (%d users, %.1f MB answer)\n\n",
              runs, list_runs, users, mb);
  std::printf("%-22s %13s  %-22s %12s  %7s\n", "work", "velk_roomdeck", "floor", "floor", "ratio");
  print_row("health", "bare client, libc shared", health, 1.3);
  std::printf("%-22s %10.2f ms  %-22s %9.2f ms  %6.2fx  (the machine's floor)\n", "health",
              health_static.tool_ms, "bare static client", health_static.floor_ms,
              health_static.ratio);
  print_row("users list", "curl -o /dev/null", text, 1.5);
  print_row("users list --json", "curl -o /dev/null", json, 2.0);
  std::printf("%-22s %10.2f ms  %-22s %9.2f ms  %+6.2f ms goal <= +0.2 ms  %s\n", "--version",
              version.tool_ms, "/bin/true", version.floor_ms, version.extra_ms,
              verdict(version.extra_ms <= 0.2));
  for (const auto* p : {&text, &json}) {
    const double ratio = p->tool_peak_bytes / static_cast<double>(answer_size);
    std::printf("%-22s %10.1f MB  %-22s %9.1f MB  %6.2fx  goal <= 1.1x  %s\n",
                p == &text ? "peak memory, list" : "peak memory, --json", p->tool_peak_bytes / 1e6,
                "the answer", mb, ratio, verdict(ratio <= 1.1));
  }
  return 0;
}
