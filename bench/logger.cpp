// Producer cost per record and end-to-end throughput of the logger, beside spdlog's
// asynchronous file logger writing the same lines, for 1 and 4 producer threads; then
// the logger under a burst from 4 producers.
//
//   bench_logger [records per thread] [rounds]   (defaults 1000000 and 3)
//
// Each round runs every case once, alternating the two loggers; the summary gives the
// median over the rounds of each figure.
//
// The burst: 4 producers offer their records as fast as they can, each looking at the
// drop counters every 256 records. A queue never drops while the writer keeps up; when
// the producers offer R lines/s and the writer sustains W < R, a queue of C lines fills
// after C * R / (R - W) lines offered, and only then may lines be dropped. W is measured
// as lines written over the time from the first record to the last written, in a run
// that dropped (the writer was never idle then); a run without drops gives a lower bound.
// The first drop is seen by a producer within 256 records of each producer. A first drop
// well before C * R / (R - W) comes from a stall of the writer longer than the C / R
// seconds the queue lasts, not from a queue that drops before it is full.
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
#include <atomic>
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
      [&] { logger->log("bench.ours", velk::log::Level::info, kMessage); },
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

struct Burst {
  double offered_per_sec = 0;  // R
  double written_per_sec = 0;  // W, or a lower bound when nothing was dropped
  std::uint64_t dropped = 0;
  std::uint64_t first_drop_at = 0;  // lines offered when the first drop was seen; 0: none
};

Burst run_burst(const fs::path& dir, int threads, int records) {
  velk::log::LoggerConfig cfg;
  cfg.log_dir = dir;
  cfg.rate_limit_per_sec = std::nullopt;
  auto logger = *velk::log::Logger::start(cfg);
  constexpr int kLook = 256;
  std::vector<std::atomic<std::uint64_t>> offered(threads);
  std::atomic<std::uint64_t> first_drop_at{0};
  std::barrier start(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < records; ++i) {
        logger->log("bench.burst", velk::log::Level::info, kMessage);
        if ((i + 1) % kLook != 0) continue;
        offered[t].store(std::uint64_t(i) + 1, std::memory_order_relaxed);
        if (first_drop_at.load(std::memory_order_relaxed) == 0 && logger->drops().total() != 0) {
          std::uint64_t sum = 0;
          for (const auto& o : offered) sum += o.load(std::memory_order_relaxed);
          std::uint64_t none = 0;
          first_drop_at.compare_exchange_strong(none, sum);
        }
      }
    });
  }
  start.arrive_and_wait();
  const auto t0 = now_ns();
  for (auto& th : pool) th.join();
  const auto produced = now_ns();
  logger->shutdown();
  const auto done = now_ns();
  Burst b;
  const double offered_lines = double(threads) * records;
  b.offered_per_sec = offered_lines / (double(produced - t0) / 1e9);
  b.dropped = logger->drops().total();
  b.written_per_sec = (offered_lines - double(b.dropped)) / (double(done - t0) / 1e9);
  b.first_drop_at = first_drop_at.load();
  return b;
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

  constexpr int kBurstThreads = 4;
  const std::uint64_t capacity = velk::log::LoggerConfig{}.channel_capacity;
  std::printf("\nburst: %d producers, %d records each; queue capacity %llu lines\n", kBurstThreads,
              records, static_cast<unsigned long long>(capacity));
  std::printf("%-6s %14s %14s %12s %14s %16s\n", "round", "offered/s", "written/s", "dropped",
              "first drop at", "no drop up to");
  std::vector<double> sustained, offered_rates;
  for (int round = 0; round < rounds; ++round) {
    auto dir = root / std::to_string(n++);
    const Burst b = run_burst(dir, kBurstThreads, records);
    fs::remove_all(dir);
    offered_rates.push_back(b.offered_per_sec);
    if (b.dropped != 0) sustained.push_back(b.written_per_sec);
    char first[32] = "-";
    if (b.first_drop_at != 0)
      std::snprintf(first, sizeof first, "%llu", static_cast<unsigned long long>(b.first_drop_at));
    char limit[32] = "-";
    if (b.dropped != 0 && b.offered_per_sec > b.written_per_sec) {
      std::snprintf(limit, sizeof limit, "%.0f",
                    double(capacity) * b.offered_per_sec / (b.offered_per_sec - b.written_per_sec));
    }
    std::printf("%-6d %14.0f %13.0f%s %12llu %14s %16s\n", round + 1, b.offered_per_sec,
                b.written_per_sec, b.dropped != 0 ? " " : "+",
                static_cast<unsigned long long>(b.dropped), first, limit);
  }
  const double r = median_of(offered_rates);
  std::printf("(written/s marked + is a lower bound: nothing was dropped, the writer kept up)\n");
  if (sustained.empty()) {
    std::printf("writer's sustained rate: above the offered %.0f lines/s; no drop in any round\n",
                r);
  } else {
    const double w = median_of(sustained);
    std::printf("writer's sustained rate %.0f lines/s, offered %.0f lines/s: ", w, r);
    if (r > w) {
      std::printf("a burst of up to %.0f lines is written without a drop\n",
                  double(capacity) * r / (r - w));
    } else {
      std::printf("the writer keeps up with bursts of any length\n");
    }
  }
  // A writer that keeps up on average still drops when it stops for longer than the queue
  // lasts: descheduled on a busy machine, or held in a slow write.
  std::printf(
      "the queue holds %.1f ms of offered lines: a longer stall of the writer drops lines\n",
      double(capacity) / r * 1e3);
  fs::remove_all(root);
  return 0;
}
