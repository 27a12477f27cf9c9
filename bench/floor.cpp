// How far velk_roomdeck is from what the machine allows: each kind of work beside the
// least program that does the same work, or beside the same work framed or sent another
// way, as whole processes, in paired runs, and the list's cost as the answer grows.
//
//   bench_floor [path to velk_roomdeck] [runs] [list runs] [users]
//
// Rows:
//   health             beside bench_floor_client (blocking socket/connect/write/read)
//                      sending the very request the tool sent, reading the same answer:
//                      linked as the tool is (libc shared, the C++ runtime static), the
//                      goal's yardstick, and static, the machine's floor
//   --version          beside /bin/true
//   users list         beside curl --unix-socket ... -o /dev/null of the same answer
//   users list --json  the same (every output piece goes through the masking)
//   ... | cat          each list into a pipe read by cat, beside the same to /dev/null,
//                      and curl's raw body the same way (the pipe's own cost)
//   chunked            the text list of a chunked answer beside the same with
//                      Content-Length, with the minor page faults of each
//   peak memory        ru_maxrss of the list runs beside the answer's size
//   scale              10,000 to 2,000,000 users: time and peak of the text list, --json,
//                      curl's bare transfer and curl | jq, the text list beside curl (a
//                      pair ratio), and what each MB beyond the smallest answer costs the
//                      text list and curl; a run the tool refuses (an answer over what it
//                      holds) is shown with its exit status
//
// The runs of a pair follow each other, in alternating order; the ratio printed is the
// median of the pairs' ratios (for --version the median of the pairs' differences), so
// that a busy moment of the machine weighs on both sides of a pair alike.
//
// Each server is a child process of this program, answering every request on its own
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

#include "framing.hpp"
#include "list_answer.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;
using velk::bench::Framing;

namespace {

constexpr std::string_view kHealth =
    R"({"jsonrpc":"2.0","result":{"healthy":true,"profile":"default","server_name":"example.org",)"
    R"("server_reachable":true,"version":"1.0.0"},"id":1})";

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

// A server of `users` users under `dir`/velk_roomdeck/rpc.sock.
struct Server {
  fs::path dir;
  std::string socket;
  pid_t pid = -1;
  std::size_t answer_size = 0;
  std::vector<std::string> env;

  void stop() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Serves on `listener` until killed: list_users gets the big answer framed as asked,
// anything else the health answer. The first health request is kept in
// `dir`/health.request for the bare client. The answers are built here, in the child, so
// that the clients spawned by the parent start from a small process (ru_maxrss would
// count inherited pages otherwise); the list answer's size goes back through `report`.
[[noreturn]] void serve(int listener, int users, Framing framing, const fs::path& dir, int report) {
  // A client that refuses the answer (one over what it holds) closes before it is written.
  std::signal(SIGPIPE, SIG_IGN);
  std::string list;
  std::size_t size = 0;
  {
    const std::string body = velk::bench::list_users_answer(users);
    size = body.size();
    list = velk::bench::framed(body, framing);
  }
  const std::string health = velk::bench::framed(kHealth, Framing::content_length);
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
        std::ofstream{dir / "health.request", std::ios::binary} << request;
        kept = true;
      }
      write_all(fd, is_list ? list : health);
    }
    ::close(fd);
  }
}

Server start_server(const fs::path& dir, int users, Framing framing) {
  Server s;
  s.dir = dir;
  fs::create_directories(dir / "velk_roomdeck");
  s.socket = (dir / "velk_roomdeck" / "rpc.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, s.socket.c_str(), sizeof addr.sun_path - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bench_floor: server socket");
    std::exit(1);
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) std::exit(1);
  s.pid = ::fork();
  if (s.pid == 0) {
    ::close(report[0]);
    serve(listener, users, framing, dir, report[1]);
  }
  ::close(listener);
  ::close(report[1]);
  if (::read(report[0], &s.answer_size, sizeof s.answer_size) != sizeof s.answer_size) std::exit(1);
  ::close(report[0]);
  s.env = {"VELK_SOCKET_DIR=" + dir.string(), "HOME=" + dir.string()};
  if (const char* path = std::getenv("PATH")) s.env.push_back(std::string("PATH=") + path);
  return s;
}

std::vector<std::string> curl_list(const Server& s) {
  return {"curl",
          "-s",
          "--unix-socket",
          s.socket,
          "-o",
          "/dev/null",
          "-X",
          "POST",
          "-H",
          "Content-Type: application/json",
          "-d",
          R"({"jsonrpc":"2.0","method":"list_users","params":{},"id":1})",
          "http://localhost/rpc"};
}

// `argv` run by bash with its output into `tail` (a pipeline's tail, or a redirection);
// the argv's words are bash's positional parameters, so that nothing is quoted.
std::vector<std::string> shell(std::vector<std::string> argv, const std::string& tail) {
  std::vector<std::string> out = {"/bin/bash", "-c", "set -o pipefail; \"$@\" " + tail, "bash"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

struct Sample {
  double ms;
  double peak_bytes;
  double faults;
  int status;
};

Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           bool may_fail = false) {
  const auto done = velk::bench::spawn_and_wait(argv, env);
  if (done.status != 0 && !may_fail) {
    std::fprintf(stderr, "bench_floor: %s %s failed (status %d)\n", argv[0].c_str(),
                 argv.size() > 1 ? argv[1].c_str() : "", done.status);
    std::exit(1);
  }
  return {done.ms, static_cast<double>(done.max_rss_kb) * 1024,
          static_cast<double>(done.minor_faults), done.status};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Paired {
  double tool_ms, floor_ms;          // medians of each side
  double ratio;                      // median of tool/floor over the pairs
  double extra_ms;                   // median of tool - floor over the pairs
  double tool_peak_bytes;            // largest ru_maxrss of the tool's runs
  double floor_peak_bytes;           // the same of the floor's
  double tool_faults, floor_faults;  // medians of the minor page faults
  int tool_status;                   // the tool's exit status, when it may fail
};

// The tool's runs as `tool_env` has them, the floor's as `floor_env`; with `may_fail`, a
// tool that fails ends the pairs at once and is reported by its status.
Paired paired(const std::vector<std::string>& tool, const std::vector<std::string>& floor,
              const std::vector<std::string>& tool_env, const std::vector<std::string>& floor_env,
              int runs, bool may_fail = false) {
  const Sample first = run(tool, tool_env, may_fail);
  if (first.status != 0) {
    const Sample f = run(floor, floor_env);
    return {0, f.ms, 0, 0, 0, f.peak_bytes, 0, f.faults, first.status};
  }
  for (int i = 0; i < std::min(runs, std::max(2, runs / 20)); ++i)
    run(tool, tool_env), run(floor, floor_env);
  std::vector<double> t, f, ratios, extras, tf, ff;
  double peak = 0, floor_peak = 0;
  for (int i = 0; i < runs; ++i) {
    Sample a{}, b{};
    if (i % 2) {
      b = run(floor, floor_env);
      a = run(tool, tool_env);
    } else {
      a = run(tool, tool_env);
      b = run(floor, floor_env);
    }
    t.push_back(a.ms);
    f.push_back(b.ms);
    tf.push_back(a.faults);
    ff.push_back(b.faults);
    ratios.push_back(a.ms / b.ms);
    extras.push_back(a.ms - b.ms);
    peak = std::max(peak, a.peak_bytes);
    floor_peak = std::max(floor_peak, b.peak_bytes);
  }
  return {median(t),  median(f), median(ratios), median(extras), peak, floor_peak, median(tf),
          median(ff), 0};
}

Paired paired(const std::vector<std::string>& tool, const std::vector<std::string>& floor,
              const std::vector<std::string>& env, int runs, bool may_fail = false) {
  return paired(tool, floor, env, env, runs, may_fail);
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

void print_ratio(const char* work, const char* floor_name, const Paired& p, double goal) {
  std::printf("%-30s %10.2f ms  %-30s %9.2f ms  %6.2fx  goal <= %.2fx  %s\n", work, p.tool_ms,
              floor_name, p.floor_ms, p.ratio, goal, verdict(p.ratio <= goal));
}

void print_ratio(const char* work, const char* floor_name, const Paired& p) {
  std::printf("%-30s %10.2f ms  %-30s %9.2f ms  %6.2fx\n", work, p.tool_ms, floor_name, p.floor_ms,
              p.ratio);
}

void print_peak(const char* work, const Paired& p, std::size_t answer_size, double goal) {
  const double mb = static_cast<double>(answer_size) / 1e6;
  const double ratio = p.tool_peak_bytes / static_cast<double>(answer_size);
  std::printf("%-30s %10.1f MB  %-30s %9.1f MB  %6.2fx  goal <= %.2fx  %s\n", work,
              p.tool_peak_bytes / 1e6, "the answer", mb, ratio, goal, verdict(ratio <= goal));
}

// What a scale row keeps for the cost per MB between sizes.
struct Scaled {
  double mb;
  double text_ms;  // 0 when the tool refused the answer
  double curl_ms;
};

// The scale rows of one answer size.
Scaled scale_rows(const std::string& tool, const fs::path& dir, int users, int runs) {
  Server s = start_server(dir, users, Framing::content_length);
  const auto curl = curl_list(s);
  auto curl_to_jq = curl;
  curl_to_jq.erase(curl_to_jq.begin() + 4, curl_to_jq.begin() + 6);  // "-o /dev/null"
  const std::string text_line =
      R"jq('.result[] | "\(.user_id) \(if .is_admin == true then "(admin)" else "" end) \(if .deactivated == true then "(deactivated)" else "" end)"')jq";
  const Paired text = paired({tool, "users", "list"}, curl, s.env, runs, true);
  const Paired json = paired({tool, "users", "list", "--json"}, curl, s.env, runs, true);
  const Paired jq = paired(shell(curl_to_jq, "| jq -r " + text_line), curl, s.env, runs);
  const double mb = static_cast<double>(s.answer_size) / 1e6;
  const auto row = [&](const char* what, double ms, double peak, int status) {
    if (status != 0) {
      std::printf("%9d %8.1f  %-14s  refused (exit status %d)\n", users, mb, what, status);
      return;
    }
    std::printf("%9d %8.1f  %-14s %10.1f ms %9.1f MB %7.2fx the answer %8.2f ms/MB\n", users, mb,
                what, ms, peak / 1e6, peak / static_cast<double>(s.answer_size), ms / mb);
  };
  row("text", text.tool_ms, text.tool_peak_bytes, text.tool_status);
  row("--json", json.tool_ms, json.tool_peak_bytes, json.tool_status);
  row("curl bare", jq.floor_ms, jq.floor_peak_bytes, 0);
  row("curl | jq", jq.tool_ms, jq.tool_peak_bytes, 0);
  if (text.tool_status == 0) {
    std::printf("%9d %8.1f  text beside curl bare, pair ratio %.2fx\n", users, mb, text.ratio);
  }
  s.stop();
  return {mb, text.tool_status == 0 ? text.tool_ms : 0, jq.floor_ms};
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
  Server sized = start_server(dir / "sized", users, Framing::content_length);
  Server chunked = start_server(dir / "chunked", users, Framing::chunked);
  const auto& env = sized.env;

  // The bare client sends exactly what the tool sent.
  run({tool, "health"}, env);
  std::string request;
  {
    std::ifstream in{sized.dir / "health.request", std::ios::binary};
    request.assign(std::istreambuf_iterator<char>{in}, {});
  }
  if (request.empty()) {
    std::fprintf(stderr, "bench_floor: the tool sent no health request\n");
    return 1;
  }
  const auto curl = curl_list(sized);
  auto curl_raw = curl;
  curl_raw.erase(curl_raw.begin() + 4, curl_raw.begin() + 6);  // "-o /dev/null"
  const std::vector<std::string> text_list = {tool, "users", "list"};
  const std::vector<std::string> json_list = {tool, "users", "list", "--json"};

  const Paired health = paired({tool, "health"}, {bare_shared, sized.socket, request}, env, runs);
  const Paired health_static = paired({tool, "health"}, {bare, sized.socket, request}, env, runs);
  const Paired version = paired({tool, "--version"}, {"/bin/true"}, env, runs);
  const Paired text = paired(text_list, curl, env, list_runs);
  const Paired json = paired(json_list, curl, env, list_runs);
  const Paired text_pipe =
      paired(shell(text_list, "| cat"), shell(text_list, "> /dev/null"), env, list_runs);
  const Paired json_pipe =
      paired(shell(json_list, "| cat"), shell(json_list, "> /dev/null"), env, list_runs);
  const Paired raw_pipe =
      paired(shell(curl_raw, "| cat"), shell(curl_raw, "> /dev/null"), env, list_runs);
  const Paired grown = paired(text_list, text_list, chunked.env, env, list_runs);

  sized.stop();
  chunked.stop();

  const double mb = static_cast<double>(sized.answer_size) / 1e6;
  std::printf("whole processes, spawn to reaped; medians; ratio = median of the pair ratios\n");
  std::printf("%d pairs for health and --version, %d for the lists (%d users, %.1f MB answer)\n\n",
              runs, list_runs, users, mb);
  std::printf("%-30s %13s  %-30s %12s  %7s\n", "work", "velk_roomdeck", "beside", "", "ratio");
  print_ratio("health", "bare client, libc shared", health, 1.25);
  print_ratio("health", "bare static client", health_static);
  std::printf("%-30s %10.2f ms  %-30s %9.2f ms  %+6.2f ms goal <= +0.15 ms  %s\n", "--version",
              version.tool_ms, "/bin/true", version.floor_ms, version.extra_ms,
              verdict(version.extra_ms <= 0.15));
  print_ratio("users list", "curl -o /dev/null", text, 1.5);
  print_ratio("users list --json", "curl -o /dev/null", json, 2.5);
  print_ratio("users list | cat", "users list > /dev/null", text_pipe, 1.3);
  print_ratio("users list --json | cat", "users list --json > /dev/null", json_pipe, 1.3);
  print_ratio("curl | cat", "curl > /dev/null", raw_pipe);
  print_ratio("users list, chunked", "users list, Content-Length", grown, 1.1);
  std::printf("%-30s %10.0f     %-30s %9.0f\n", "  minor page faults", grown.tool_faults,
              "  minor page faults", grown.floor_faults);
  print_peak("peak memory, users list", text, sized.answer_size, 0.4);
  print_peak("peak memory, --json", json, sized.answer_size, 1.1);

  std::printf("\nscale: %s\n", "median of the pairs with curl's bare transfer");
  std::printf("%9s %8s  %-14s %13s %12s\n", "users", "MB", "program", "time", "peak");
  std::vector<Scaled> scaled;
  for (const auto& [n, r] :
       {std::pair{10000, std::max(3, list_runs)}, std::pair{150000, std::max(3, list_runs / 2)},
        std::pair{1000000, 3}, std::pair{2000000, 3}}) {
    scaled.push_back(scale_rows(tool, dir / ("scale" + std::to_string(n)), n, r));
    std::fflush(stdout);
  }
  // Start-up weighs on the smallest answer's time; the growth from it is what each MB
  // costs.
  std::printf("\ncost per MB beyond the %.1f MB answer\n", scaled[0].mb);
  for (std::size_t i = 1; i < scaled.size(); ++i) {
    const Scaled& a = scaled[0];
    const Scaled& b = scaled[i];
    const double curl_per_mb = (b.curl_ms - a.curl_ms) / (b.mb - a.mb);
    if (b.text_ms == 0 || a.text_ms == 0) {
      std::printf("to %8.1f MB  text refused       curl %6.2f ms/MB\n", b.mb, curl_per_mb);
      continue;
    }
    const double text_per_mb = (b.text_ms - a.text_ms) / (b.mb - a.mb);
    const double ratio = text_per_mb / curl_per_mb;
    std::printf("to %8.1f MB  text %6.2f ms/MB  curl %6.2f ms/MB  %6.2fx  goal <= 2.00x  %s\n",
                b.mb, text_per_mb, curl_per_mb, ratio, verdict(ratio <= 2.0));
  }
  fs::remove_all(dir);
  return 0;
}
