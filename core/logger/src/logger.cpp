#include "velk/logger/logger.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "queue.hpp"
#include "velk/logger/limits.hpp"
#include "velk/logger/line.hpp"
#include "velk/text/terminal.hpp"
#include "velk/text/write_all.hpp"
#include "writer.hpp"

namespace velk::log {

struct Logger::State {
  explicit State(LoggerConfig c, Clock clk)
      : config(std::move(c)),
        clock(clk ? clk : &system_seconds),
        log_dir(config.log_dir.native()),
        limiter(config),
        queue(config.channel_capacity) {}

  // Tells loggers apart in per-thread caches, where an address could be reused.
  static inline std::atomic<std::uint64_t> next_id{1};
  const std::uint64_t id = next_id.fetch_add(1);
  LoggerConfig config;
  Clock clock;
  std::string log_dir;
  RateLimiter limiter;
  detail::Queue queue;
  // The writer thread and the queue's memory come with the first record accepted, so a
  // run that logs nothing costs neither.
  enum Phase : std::uint32_t { idle, starting, running, failed, closed };
  std::atomic<std::uint32_t> phase{idle};
  std::mutex join_mutex;
  std::thread writer;
  alignas(64) std::atomic<bool> shut_down{false};
  alignas(64) std::atomic<std::uint64_t> dropped_full_debug{0};
  alignas(64) std::atomic<std::uint64_t> dropped_full_info{0};
  alignas(64) std::atomic<std::uint64_t> dropped_other{0};
  alignas(64) std::atomic<std::uint64_t> dropped_rate_limited{0};
  alignas(64) std::atomic<std::uint64_t> dropped_oversized{0};

  // Why a record was refused before it reached the queue, for the one report of each.
  enum Refusal : std::uint32_t { bad_source = 1, too_large = 2, bad_level = 4 };
  std::atomic<std::uint32_t> reported{0};

  static void count(std::atomic<std::uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }
  void refuse(Refusal why, std::atomic<std::uint64_t>& counter, std::string_view reason);
  void enqueue(std::string_view path, std::string_view line, Level level);
  bool ensure_running();
  bool start_writer();
};

namespace {

// Lines the writer loses (a refused file, a full disk) count as `dropped`; the writer
// reports each file's failure itself.
void run_writer(const LoggerConfig& config, detail::Queue& queue,
                std::atomic<std::uint64_t>& dropped) {
  detail::Writer writer(config, dropped);
  const auto idle =
      std::chrono::milliseconds(config.flush_interval_ms < 1 ? 1 : config.flush_interval_ms);
  for (;;) {
    detail::Slot* s = queue.wait_front(idle);
    if (!s) {
      writer.flush_all();
      continue;
    }
    switch (s->kind) {
      case detail::Kind::line:
        (void)writer.write_line(s->path(), s->line());
        queue.pop();
        break;
      case detail::Kind::lost:
        queue.pop();
        break;
      case detail::Kind::flush:
        queue.pop();
        writer.flush_all();
        break;
      case detail::Kind::shutdown: {
        detail::Ack* ack = s->ack;
        queue.pop();
        // The queue is closed; take what is left in it.
        while (detail::Slot* rest = queue.drain_front()) {
          if (rest->kind == detail::Kind::line) {
            (void)writer.write_line(rest->path(), rest->line());
          } else if (rest->kind == detail::Kind::flush) {
            writer.flush_all();
          } else if (rest->kind == detail::Kind::shutdown && rest->ack) {
            rest->ack->signal();
          }
          queue.drain_pop();
        }
        writer.flush_all();
        if (config.fsync_on_shutdown) writer.sync_all();
        if (ack) ack->signal();
        writer.close_all();
        return;
      }
    }
  }
}

}  // namespace

Logger::Logger(std::unique_ptr<State> state) : state_(std::move(state)) {}

Logger::~Logger() {
  shutdown();
}

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::start(LoggerConfig config,
                                                                  Clock clock) {
  if (!detail::Queue::representable(config.channel_capacity)) {
    return std::unexpected(
        LoggerError{LoggerError::Io{std::make_error_code(std::errc::not_enough_memory)}});
  }
  return std::shared_ptr<Logger>(new Logger(std::make_unique<State>(std::move(config), clock)));
}

// Whoever moves the phase from idle starts the writer; the others wait for the outcome,
// which takes as long as creating one thread, once per logger.
bool Logger::State::ensure_running() {
  std::uint32_t p = phase.load(std::memory_order_acquire);
  for (;;) {
    if (p == running) return true;
    if (p == failed || p == closed) return false;
    if (p == idle) {
      if (!phase.compare_exchange_strong(p, starting, std::memory_order_acq_rel)) continue;
      const bool ok = start_writer();
      phase.store(ok ? running : failed, std::memory_order_release);
      phase.notify_all();
      return ok;
    }
    phase.wait(starting, std::memory_order_acquire);
    p = phase.load(std::memory_order_acquire);
  }
}

bool Logger::State::start_writer() {
  std::error_code ec = std::make_error_code(std::errc::not_enough_memory);
  if (queue.open()) {
    try {
      writer = std::thread(run_writer, std::cref(config), std::ref(queue), std::ref(dropped_other));
      ::pthread_setname_np(writer.native_handle(), "velk-logger");
      // A hand-off queue takes a line only from a waiting writer: without this the first
      // record would always find it still starting.
      queue.wait_for_writer();
      return true;
    } catch (const std::system_error& e) {
      ec = e.code();
    }
  }
  std::string text = "velk-logger: cannot start the writer: " + ec.message() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return false;
}

// A developer whose records all vanish should see why, once: later refusals for the same
// reason are only counted, so a loop of bad records cannot flood standard error.
void Logger::State::refuse(Refusal why, std::atomic<std::uint64_t>& counter,
                           std::string_view reason) {
  count(counter);
  if ((reported.fetch_or(why, std::memory_order_relaxed) & why) != 0) return;
  std::string report = "velk-logger: record not written: ";
  text::write_visible(report, reason);
  report += " (reported once; later ones are only counted)\n";
  (void)text::write_all(STDERR_FILENO, report);
}

namespace {

bool is_level(Level level) {
  switch (level) {
    case Level::debug:
    case Level::info:
    case Level::warn:
    case Level::error:
      return true;
  }
  return false;
}

}  // namespace

void Logger::log(std::string_view src, Level level, std::string_view message) {
  State& st = *state_;
  if (st.shut_down.load(std::memory_order_relaxed)) return State::count(st.dropped_other);
  if (!is_level(level)) {
    return st.refuse(State::bad_level, st.dropped_other,
                     "invalid log level " + std::to_string(static_cast<unsigned>(level)));
  }
  if (!fits_size(message)) {
    return st.refuse(State::too_large, st.dropped_oversized,
                     "log message too large: " + std::to_string(message.size()) + " bytes (max " +
                         std::to_string(kMaxMessageBytes) + ")");
  }
  const std::uint64_t now = st.clock();
  if (st.limiter.enabled() && !st.limiter.check(src, now)) {
    return State::count(st.dropped_rate_limited);
  }
  // The path depends only on the logger, the source and the day: each thread keeps the
  // last one it made, so a steady source costs no source check or date arithmetic.
  struct PathCache {
    std::uint64_t logger_id = 0;
    std::uint64_t day = 0;
    std::string src;
    std::string path;
  };
  thread_local PathCache cache;
  const std::uint64_t day = now / 86400;
  if (cache.logger_id != st.id || cache.day != day || cache.src != src) {
    auto parts = check_src(src);
    if (!parts) return st.refuse(State::bad_source, st.dropped_other, parts.error().message());
    cache.path.clear();
    append_target_path(cache.path, st.log_dir, *parts, now);
    cache.src.assign(src);
    cache.day = day;
    cache.logger_id = st.id;
  }

  thread_local std::string line;
  line.clear();
  append_line(line, static_cast<std::uint32_t>(now), 0, level, {}, message);
  st.enqueue(cache.path, line, level);
}

void Logger::State::enqueue(std::string_view path, std::string_view line, Level level) {
  if (phase.load(std::memory_order_acquire) != running && !ensure_running()) {
    return count(dropped_other);
  }
  switch (queue.try_push_line(path, line)) {
    case detail::Queue::Push::ok:
      return;
    case detail::Queue::Push::full:
      if (level == Level::debug) return count(dropped_full_debug);
      if (level == Level::info) return count(dropped_full_info);
      return count(dropped_other);
    case detail::Queue::Push::closed:
    case detail::Queue::Push::no_memory:
      return count(dropped_other);
  }
}

void Logger::shutdown() {
  State& st = *state_;
  if (st.shut_down.exchange(true, std::memory_order_acq_rel)) return;
  // A logger that never took a record has no writer: closing it is all there is to do.
  std::uint32_t p = State::idle;
  while (!st.phase.compare_exchange_strong(p, State::closed, std::memory_order_acq_rel)) {
    if (p == State::starting) {
      st.phase.wait(p, std::memory_order_acquire);
      p = State::idle;
      continue;
    }
    if (p != State::running) return;
    break;
  }
  if (p != State::running) return;
  detail::Ack ack;
  st.queue.close_with_shutdown(&ack);
  ack.wait();
  std::lock_guard lock(st.join_mutex);
  if (st.writer.joinable()) st.writer.join();
  // The logger may live on (the event bridge keeps it to the end of the process), its
  // queue closed for good.
  st.queue.release_buffers();
}

bool Logger::is_shut_down() const {
  return state_->shut_down.load(std::memory_order_acquire);
}

DropCounts Logger::drops() const {
  const State& st = *state_;
  return {st.dropped_full_debug.load(), st.dropped_full_info.load(), st.dropped_other.load(),
          st.dropped_rate_limited.load(), st.dropped_oversized.load()};
}

const LoggerConfig& Logger::config() const {
  return state_->config;
}

}  // namespace velk::log
