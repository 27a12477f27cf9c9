// Producer cost per record and end-to-end throughput of the logger, beside spdlog's
// asynchronous file logger writing the same lines, for 1 and 4 producer threads.
//
//   bench_logger [records per thread] [rounds]   (defaults 1000000 and 3)
//
// Each round runs every case once, alternating the two loggers; the summary gives the
// median over the rounds of each figure.
//
// Producer cost: each call timed with the monotonic clock (the clock's own cost, printed,
// is subtracted). End to end: from the first record to the logger having written and
// flushed everything it accepted (shutdown for ours, flush and drop for spdlog).
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velk/logger/line.hpp"
#include "velk/logger/logger.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMessage =
    "call list_users id 4711 on /home/user/velk/var/sockets/velk_roomdeck/rpc.sock: HTTP 200";

std::uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
}

std::uint64_t clock_overhead_ns() {
  std::vector<std::uint64_t> d(100000);
  for (auto& x : d) {
    auto a = now_ns();
    x = now_ns() - a;
  }
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2];
}

struct Result {
  double median_ns = 0;
  double p99_ns = 0;
  double lines_per_sec = 0;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
};

std::uint64_t count_lines(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
      n += std::count(buf.data(), buf.data() + in.gcount(), '\n');
    }
  }
  return n;
}

// Runs `threads` producers calling `one` `records` times each, timing every call; `drain`
// runs after the producers finish. Returns the percentiles and elapsed time.
template <class One, class Drain>
Result measure(int threads, int records, std::uint64_t overhead, One one, Drain drain) {
  std::vector<std::vector<std::uint32_t>> costs(threads, std::vector<std::uint32_t>(records));
  std::barrier start(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto& c = costs[t];
      start.arrive_and_wait();
      for (int i = 0; i < records; ++i) {
        auto a = now_ns();
        one();
        auto d = now_ns() - a;
        c[i] = static_cast<std::uint32_t>(d > overhead ? d - overhead : 0);
      }
    });
  }
  start.arrive_and_wait();
  auto t0 = now_ns();
  for (auto& th : pool) th.join();
  drain();
  auto elapsed = now_ns() - t0;

  std::vector<std::uint32_t> all;
  all.reserve(std::size_t(threads) * records);
  for (auto& c : costs) all.insert(all.end(), c.begin(), c.end());
  auto at = [&](double q) {
    auto k = static_cast<std::size_t>(q * (all.size() - 1));
    std::nth_element(all.begin(), all.begin() + k, all.end());
    return double(all[k]);
  };
  Result r;
  r.median_ns = at(0.5);
  r.p99_ns = at(0.99);
  r.lines_per_sec = 0;
  r.written = elapsed;  // elapsed ns until the caller fills in the line counts
  return r;
}

Result run_ours(const fs::path& dir, int threads, int records, std::uint64_t overhead) {
  velk::log::LoggerConfig cfg;
  cfg.log_dir = dir;
  cfg.rate_limit_per_sec = std::nullopt;  // one source at full speed would be rate-limited
  auto logger = *velk::log::Logger::start(cfg);
  Result r = measure(
      threads, records, overhead,
      [&] { logger->log("bench.ours", velk::log::kCodeInfo, kMessage); },
      [&] { logger->shutdown(); });
  auto elapsed = r.written;
  r.written = count_lines(dir);
  r.dropped = logger->drops().total();
  r.lines_per_sec = double(r.written) / (double(elapsed) / 1e9);
  return r;
}

Result run_spdlog(const fs::path& dir, int threads, int records, std::uint64_t overhead) {
  fs::create_directories(dir);
  // The same queue size as ours; blocking rather than dropping, so that every line is written.
  spdlog::init_thread_pool(100000, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "spdlog.log").string());
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
  logger->set_pattern("%E\t0\t10\t-\t%v");
  Result r = measure(
      threads, records, overhead, [&] { logger->info("{}", kMessage); },
      [&] {
        logger->flush();
        // flush is queued too: wait for the pool to empty and the file to be complete.
        logger.reset();
        spdlog::shutdown();
      });
  auto elapsed = r.written;
  r.written = count_lines(dir);
  r.dropped = std::uint64_t(threads) * records - r.written;
  r.lines_per_sec = double(r.written) / (double(elapsed) / 1e9);
  return r;
}

void print(const char* name, int threads, const Result& r) {
  std::printf("%-8s %7d %11.0f %9.0f %14.0f %12llu %10llu\n", name, threads, r.median_ns, r.p99_ns,
              r.lines_per_sec, static_cast<unsigned long long>(r.written),
              static_cast<unsigned long long>(r.dropped));
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (records <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_logger [records per thread] [rounds]\n");
    return 2;
  }
  char tmpl[] = "/tmp/velk-bench-logger.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  auto overhead = clock_overhead_ns();

  std::printf("records per thread: %d, message %zu bytes, clock overhead %llu ns (subtracted)\n",
              records, kMessage.size(), static_cast<unsigned long long>(overhead));
  std::printf("%-8s %7s %11s %9s %14s %12s %10s\n", "logger", "threads", "median ns", "p99 ns",
              "lines/s", "written", "dropped");
  struct Row {
    const char* name;
    int threads;
    std::vector<Result> runs;
  };
  std::vector<Row> rows = {{"velk", 1, {}}, {"spdlog", 1, {}}, {"velk", 4, {}}, {"spdlog", 4, {}}};
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    for (auto& row : rows) {
      auto dir = root / std::to_string(n++);
      row.runs.push_back(std::string_view(row.name) == "velk"
                             ? run_ours(dir, row.threads, records, overhead)
                             : run_spdlog(dir, row.threads, records, overhead));
      print(row.name, row.threads, row.runs.back());
      fs::remove_all(dir);
    }
  }
  std::printf("\nmedian of %d rounds\n", rounds);
  for (const auto& row : rows) {
    auto pick = [&](auto field) {
      std::vector<double> v;
      for (const auto& r : row.runs) v.push_back(double(field(r)));
      return median_of(v);
    };
    Result m;
    m.median_ns = pick([](const Result& r) { return r.median_ns; });
    m.p99_ns = pick([](const Result& r) { return r.p99_ns; });
    m.lines_per_sec = pick([](const Result& r) { return r.lines_per_sec; });
    m.written = static_cast<std::uint64_t>(pick([](const Result& r) { return r.written; }));
    m.dropped = static_cast<std::uint64_t>(pick([](const Result& r) { return r.dropped; }));
    print(row.name, row.threads, m);
  }
  fs::remove_all(root);
  return 0;
}
