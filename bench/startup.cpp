// Start-up cost of velk_roomdeck: median wall time of whole processes (spawn to reaped)
// for `--version`, a usage error and `--help`, each against /bin/true.
//
//   bench_startup [path/to/velk_roomdeck] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double wall_ms;
  double cpu_ms;  // user + system time of the child: less disturbed by a busy machine
};

Sample run_once(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {elapsed, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

Sample median_sample(const std::vector<std::string>& argv, int runs) {
  for (int i = 0; i < 20; ++i) run_once(argv);  // page cache and loader warm
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    auto s = run_once(argv);
    wall.push_back(s.wall_ms);
    cpu.push_back(s.cpu_ms);
  }
  return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path tool =
      argc > 1 ? std::filesystem::path{argv[1]}
               : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                     "velk_roomdeck" / "velk_roomdeck";
  int runs = argc > 2 ? std::atoi(argv[2]) : 500;
  if (runs < 1) runs = 1;

  struct Row {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Row> rows = {
      {"velk_roomdeck --version", {tool.string(), "--version"}},
      {"velk_roomdeck --start --stop (usage error)", {tool.string(), "--start", "--stop"}},
      {"velk_roomdeck --help", {tool.string(), "--help"}},
  };
  const Sample baseline = median_sample({"/bin/true"}, runs);
  std::printf("medians over %d runs: wall time from spawn to reaped; the child's CPU time\n", runs);
  std::printf("  %-44s wall %7.3f ms %29s cpu %6.3f ms\n", "/bin/true", baseline.wall_ms, "",
              baseline.cpu_ms);
  for (const auto& row : rows) {
    Sample s = median_sample(row.argv, runs);
    double extra = s.wall_ms - baseline.wall_ms;
    std::printf("  %-44s wall %7.3f ms %+7.3f ms x%5.2f goal +3 ms %-6s cpu %6.3f ms\n", row.name,
                s.wall_ms, extra, s.wall_ms / baseline.wall_ms, extra <= 3.0 ? "met" : "MISSED",
                s.cpu_ms);
  }
  return 0;
}
