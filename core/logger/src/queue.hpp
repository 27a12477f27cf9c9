#pragma once
// The bounded multi-producer, single-consumer queue between producers and the writer.
//
// A ring of slots claimed in order through one position counter. Each slot carries a turn
// number: 2*lap while it is free for the producer of lap `lap`, 2*lap+1 once that producer
// has filled it. Zero therefore means "free for lap 0", so the ring is anonymous memory
// that the kernel maps lazily: a queue of 100000 slots costs nothing until it is used.
// Lines travel inside the slots (long ones in a buffer the slot keeps between laps), so a
// steady stream allocates nothing.
//
// The top bit of the position counter closes the queue: producers that see it fail, and
// whoever set it owns the next position (shutdown puts its message there).
//
// Capacity 0 is a hand-off: a ring of one slot that a producer may only fill after taking
// the token the writer offers while it waits to receive.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace velk::log::detail {

enum class Kind : std::uint32_t { line = 0, flush, shutdown };

/// Written by the writer when it has finished a shutdown; the shutting-down thread waits.
struct Ack {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void signal() {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
};

// 256 bytes: a typical path and line travel inside the slot, so the writer reads the ring
// front to back (which the hardware prefetches) instead of chasing pointers.
struct alignas(64) Slot {
  static constexpr std::size_t kInline = 216;

  std::uint64_t turn;  // accessed through std::atomic_ref only
  Kind kind;
  std::uint32_t path_len;
  std::uint32_t line_len;
  std::uint32_t heap_cap;
  char* heap;  // for messages too long to fit inline; kept for later laps
  Ack* ack;
  char inline_data[kInline];

  const char* data() const { return path_len + line_len <= kInline ? inline_data : heap; }
  std::string_view path() const { return {data(), path_len}; }
  std::string_view line() const { return {data() + path_len, line_len}; }
};
static_assert(sizeof(Slot) == 256);

class Queue {
 public:
  enum class Push { ok, full, closed, no_memory };

  explicit Queue(std::uint64_t capacity)
      : handoff_(capacity == 0), size_(capacity == 0 ? 1 : capacity) {
    if (size_ > (std::uint64_t{1} << 40)) return;  // more than any address space holds
    bytes_ = size_ * sizeof(Slot);
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    slots_ = p == MAP_FAILED ? nullptr : static_cast<Slot*>(p);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    if (!slots_) return;
    std::uint64_t used = head_.load() & ~kClosed;
    for (std::uint64_t i = 0; i < size_ && i < used; ++i) std::free(slots_[i].heap);
    ::munmap(slots_, bytes_);
  }

  bool ok() const { return slots_ != nullptr; }

  /// Never waits.
  Push try_push_line(std::string_view path, std::string_view line) {
    if (handoff_) {
      if (head_.load(std::memory_order_relaxed) & kClosed) return Push::closed;
      std::uint32_t offered = 1;
      if (!ready_.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) return Push::full;
    }
    std::uint64_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      if (pos & kClosed) {
        if (handoff_) ready_.store(1, std::memory_order_release);  // hand the token back
        return Push::closed;
      }
      Slot& s = slots_[pos % size_];
      std::uint64_t lap = pos / size_;
      std::uint64_t turn = load_turn(s, lap);
      if (turn == 2 * lap) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          bool filled = fill(s, Kind::line, path, line, nullptr);
          publish(s, lap);
          return filled ? Push::ok : Push::no_memory;
        }
      } else if (turn < 2 * lap) {
        return Push::full;  // still holds the previous lap's message
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  /// Closes the queue to producers and puts `Shutdown` at its end, waiting for room.
  void close_with_shutdown(Ack* ack) {
    std::uint64_t pos = head_.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed;
    if (handoff_) {
      for (;;) {
        std::uint32_t offered = 1;
        if (ready_.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    Slot& s = slots_[pos % size_];
    std::uint64_t lap = pos / size_;
    while (std::atomic_ref(s.turn).load(std::memory_order_acquire) != 2 * lap) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    fill(s, Kind::shutdown, {}, {}, ack);
    publish(s, lap);
  }

  // Consumer side, writer thread only.

  /// The oldest filled slot, or null.
  Slot* front() {
    // The writer walks the ring in order: fetch a few slots ahead of it.
    __builtin_prefetch(&slots_[(tail_ + kAhead) % size_]);
    Slot& s = slots_[tail_ % size_];
    std::uint64_t lap = tail_ / size_;
    return load_turn(s, lap) == 2 * lap + 1 ? &s : nullptr;
  }

  /// Gives the front slot back to producers.
  void pop() {
    Slot& s = slots_[tail_ % size_];
    std::uint64_t lap = tail_ / size_;
    std::atomic_ref(s.turn).store(2 * lap + 2, std::memory_order_release);
    ++tail_;
  }

  /// The front slot, waiting for one until `deadline`; null on timeout.
  ///
  /// Right after a message, an empty queue is first watched by spinning, then by short
  /// naps, and only after a while of quiet does the writer really sleep: a sleeping writer
  /// costs every producer a wake-up call, a napping one costs them nothing. A writer that
  /// timed out last time goes straight to sleep, so an idle logger stays asleep.
  template <class TimePoint>
  Slot* wait_front(TimePoint deadline) {
    using Clock = typename TimePoint::clock;
    bool offered = false;
    const auto nap_until =
        busy_ ? std::min<TimePoint>(deadline, Clock::now() + kNapPhase) : Clock::now();
    for (int spin = busy_ ? 0 : kSpins;; ++spin) {
      if (Slot* s = front()) {
        busy_ = true;
        return s;
      }
      if (handoff_ && !offered) {
        ready_.store(1, std::memory_order_seq_cst);
        offered = true;
        continue;
      }
      if (spin < kSpins) {
        cpu_relax();
        continue;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        std::uint32_t token = 1;
        if (!offered || ready_.compare_exchange_strong(token, 0, std::memory_order_acq_rel)) {
          busy_ = false;
          return nullptr;
        }
        // A producer holds the token: its message is on the way, or the token comes back.
        std::this_thread::yield();
        continue;
      }
      if (now < nap_until) {
        std::this_thread::sleep_for(kNap);
        continue;
      }
      std::unique_lock lock(mutex_);
      sleeping_.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (!front()) cv_.wait_until(lock, deadline);
      sleeping_.store(false, std::memory_order_relaxed);
    }
  }

 private:
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;
  static constexpr int kSpins = 2000;
  static constexpr std::uint64_t kAhead = 4;
  static constexpr auto kNap = std::chrono::microseconds(50);
  static constexpr auto kNapPhase = std::chrono::milliseconds(5);

  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }

  // In the first lap a slot may sit on a page nobody has touched yet. Reading it first
  // would map the shared zero page, and the write that follows would then have to copy it
  // and shoot down every thread's TLB entry (very slow on a busy virtual machine). An
  // atomic add of zero reads the value with a write access, which maps a private page at
  // once.
  static std::uint64_t load_turn(Slot& s, std::uint64_t lap) {
    if (lap == 0) return std::atomic_ref(s.turn).fetch_add(0, std::memory_order_acq_rel);
    return std::atomic_ref(s.turn).load(std::memory_order_acquire);
  }

  static bool fill(Slot& s, Kind kind, std::string_view path, std::string_view line, Ack* ack) {
    s.kind = kind;
    s.ack = ack;
    std::size_t need = path.size() + line.size();
    char* to = s.inline_data;
    if (need > Slot::kInline) {
      if (need > s.heap_cap) {
        std::size_t cap = need + need / 2;
        char* grown = static_cast<char*>(std::realloc(s.heap, cap));
        if (!grown) {
          // Published as an empty line, which the writer skips.
          s.path_len = s.line_len = 0;
          return false;
        }
        s.heap = grown;
        s.heap_cap = static_cast<std::uint32_t>(cap);
      }
      to = s.heap;
    }
    if (!path.empty()) std::memcpy(to, path.data(), path.size());
    if (!line.empty()) std::memcpy(to + path.size(), line.data(), line.size());
    s.path_len = static_cast<std::uint32_t>(path.size());
    s.line_len = static_cast<std::uint32_t>(line.size());
    return true;
  }

  void publish(Slot& s, std::uint64_t lap) {
    std::atomic_ref(s.turn).store(2 * lap + 1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(mutex_);
      cv_.notify_one();
    }
  }

  const bool handoff_;
  const std::uint64_t size_;
  std::size_t bytes_ = 0;
  Slot* slots_ = nullptr;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint32_t> ready_{0};
  alignas(64) std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  alignas(64) std::uint64_t tail_ = 0;
  bool busy_ = false;  // the last wait ended with a message
};

}  // namespace velk::log::detail
