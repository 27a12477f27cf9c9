// Start-up cost of velk_roomdeck: median wall time of whole processes (spawn to reaped)
// for `--version`, a usage error and `--help`, each against /bin/true.
//
//   bench_startup [path/to/velk_roomdeck] [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "spawn.hpp"

// Each command line is run repeatedly, one process at a time, with this process's environment.
// Wall and CPU times are reduced to medians, and each row's wall time is then set against
// /bin/true, which is therefore measured before the rows.
extern char** environ;

namespace {

struct Sample {
  double wall_ms;
  double cpu_ms;
};

// Works on its own copy, since nth_element reorders it; `v` must not be empty. An even count gives
// the upper middle: {4, 1, 3, 2} yields 3.
double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

Sample median_sample(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int runs) {
  // Page cache and loader warm.
  for (int i = 0; i < 20; ++i) velk::bench::spawn_and_wait(argv, env);
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto s = velk::bench::spawn_and_wait(argv, env);
    wall.push_back(s.ms);
    cpu.push_back(s.cpu_ms);
  }
  // Each median is taken on its own, so the two may come from different runs.
  return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  // By default the tool is found from the benchmark's resolved path: /b/bench/x leads to
  // /b/velk_roomdeck/velk_roomdeck.
  std::filesystem::path tool =
      argc > 1 ? std::filesystem::path{argv[1]}
               : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                     "velk_roomdeck" / "velk_roomdeck";
  int runs = argc > 2 ? std::atoi(argv[2]) : 500;
  // atoi gives 0 for text that is no number; at least one run keeps median() from indexing an
  // empty vector.
  if (runs < 1) runs = 1;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);

  struct Row {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Row> rows = {
      {"velk_roomdeck --version", {tool.string(), "--version"}},
      {"velk_roomdeck --start --stop (usage error)", {tool.string(), "--start", "--stop"}},
      {"velk_roomdeck --help", {tool.string(), "--help"}},
  };
  const Sample baseline = median_sample({"/bin/true"}, env, runs);
  std::printf("medians over %d runs: wall time from spawn to reaped; the child's CPU time\n", runs);
  std::printf("  %-44s wall %7.3f ms %29s cpu %6.3f ms\n", "/bin/true", baseline.wall_ms, "",
              baseline.cpu_ms);
  for (const auto& row : rows) {
    Sample s = median_sample(row.argv, env, runs);
    // With a 0.5 ms baseline, 1.5 ms prints as +1.000 ms and x 3.00, within the goal.
    double extra = s.wall_ms - baseline.wall_ms;
    std::printf("  %-44s wall %7.3f ms %+7.3f ms x%5.2f goal +3 ms %-6s cpu %6.3f ms\n", row.name,
                s.wall_ms, extra, s.wall_ms / baseline.wall_ms, extra <= 3.0 ? "met" : "MISSED",
                s.cpu_ms);
  }
  return 0;
}
