#pragma once
// The bounded multi-producer, single-consumer queue between producers and the writer.
//
// The capacity is split over a few lanes; each producer thread keeps to its own lane, so
// threads rarely meet on the same counter or cache line. Only when its lane is full does a
// thread use another one (its lines may then be written out of order). The writer takes
// from the lanes in turn.
//
// A lane is a ring of slots claimed in order through one position counter. Each slot
// carries a turn number: 2*lap while it is free for the producer of lap `lap`, 2*lap+1
// once that producer has filled it. Zero therefore means "free for lap 0", so the rings
// are anonymous memory that the kernel maps lazily: a queue of 100000 slots costs nothing
// until it is used.
// Lines travel inside the slots (long ones in a buffer the slot keeps between laps), so a
// steady stream allocates nothing.
//
// The top bit of a lane's position counter closes it: producers that see it fail. Shutdown
// closes every lane, remembers where each one ended, and puts its message at the end of
// lane 0; the writer then drains the other lanes up to their ends.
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

enum class Push { ok, full, closed, no_memory };

// In the first lap a slot may sit on a page nobody has touched yet. Reading it first would
// map the shared zero page, and the write that follows would then have to copy it and shoot
// down every thread's TLB entry (very slow on a busy virtual machine). An atomic add of
// zero reads the value with a write access, which maps a private page at once.
inline std::uint64_t load_turn(Slot& s, std::uint64_t lap) {
  if (lap == 0) return std::atomic_ref(s.turn).fetch_add(0, std::memory_order_acq_rel);
  return std::atomic_ref(s.turn).load(std::memory_order_acquire);
}

class alignas(64) Lane {
 public:
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

  void init(Slot* slots, std::uint64_t size) {
    slots_ = slots;
    size_ = size;
  }
  void free_buffers() {
    std::uint64_t used = head_.load() & ~kClosed;
    for (std::uint64_t i = 0; i < size_ && i < used; ++i) std::free(slots_[i].heap);
  }
  bool closed() const { return head_.load(std::memory_order_relaxed) & kClosed; }

  /// Claims the next free slot; null with `why` set when the lane is full or closed.
  Slot* claim(std::uint64_t& lap, Push& why) {
    std::uint64_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      if (pos & kClosed) {
        why = Push::closed;
        return nullptr;
      }
      Slot& s = slots_[pos % size_];
      lap = pos / size_;
      std::uint64_t turn = load_turn(s, lap);
      if (turn == 2 * lap) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) return &s;
      } else if (turn < 2 * lap) {
        why = Push::full;  // still holds the previous lap's message
        return nullptr;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  /// Closes the lane; returns the position after its last claimed slot.
  std::uint64_t close() { return head_.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed; }

  /// The slot at `pos` (the closer's own position), once the writer has freed it.
  Slot* claim_at(std::uint64_t pos, std::uint64_t& lap) {
    Slot& s = slots_[pos % size_];
    lap = pos / size_;
    while (std::atomic_ref(s.turn).load(std::memory_order_acquire) != 2 * lap) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return &s;
  }

  // Writer side.
  Slot* front() {
    // The writer walks the ring in order: fetch a few slots ahead of it.
    __builtin_prefetch(&slots_[(tail_ + kAhead) % size_]);
    Slot& s = slots_[tail_ % size_];
    return load_turn(s, tail_ / size_) == 2 * (tail_ / size_) + 1 ? &s : nullptr;
  }
  void pop() {
    Slot& s = slots_[tail_ % size_];
    std::atomic_ref(s.turn).store(2 * (tail_ / size_) + 2, std::memory_order_release);
    ++tail_;
  }
  std::uint64_t tail() const { return tail_; }

 private:
  static constexpr std::uint64_t kAhead = 4;
  // Each on a cache line of its own: the producers' counter, what everybody only reads,
  // and the writer's position. Sharing a line would make every claim evict the writer's
  // copy, and every step of the writer the producers'.
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) Slot* slots_ = nullptr;
  std::uint64_t size_ = 1;
  alignas(64) std::uint64_t tail_ = 0;
};

class Queue {
 public:
  using Push = detail::Push;

  explicit Queue(std::uint64_t capacity)
      : handoff_(capacity == 0),
        lanes_(capacity == 0 ? 1 : std::min<std::uint64_t>(capacity, kMaxLanes)),
        size_(capacity == 0 ? 1 : capacity) {
    if (size_ > (std::uint64_t{1} << 40)) return;  // more than any address space holds
    bytes_ = size_ * sizeof(Slot);
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    slots_ = static_cast<Slot*>(p);
    Slot* next = slots_;
    for (std::uint64_t i = 0; i < lanes_; ++i) {
      std::uint64_t n = size_ / lanes_ + (i < size_ % lanes_ ? 1 : 0);
      lane_[i].init(next, n);
      next += n;
    }
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    if (!slots_) return;
    for (std::uint64_t i = 0; i < lanes_; ++i) lane_[i].free_buffers();
    ::munmap(slots_, bytes_);
  }

  bool ok() const { return slots_ != nullptr; }

  /// Never waits. Tries the thread's own lane first, then the others, so that one thread
  /// alone can still fill the whole capacity.
  Push try_push_line(std::string_view path, std::string_view line) {
    const std::uint64_t own = my_lane() % lanes_;
    if (handoff_) {
      if (lane_[own].closed()) return Push::closed;
      std::uint32_t offered = 1;
      if (!ready_.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) return Push::full;
    }
    for (std::uint64_t k = 0; k < lanes_; ++k) {
      std::uint64_t i = own + k;
      Lane& lane = lane_[i >= lanes_ ? i - lanes_ : i];
      std::uint64_t lap = 0;
      Push why = Push::ok;
      Slot* s = lane.claim(lap, why);
      if (!s) {
        if (why == Push::full) continue;
        if (handoff_) ready_.store(1, std::memory_order_release);  // hand the token back
        return why;
      }
      bool filled = fill(*s, Kind::line, path, line, nullptr);
      publish(*s, lap);
      return filled ? Push::ok : Push::no_memory;
    }
    if (handoff_) ready_.store(1, std::memory_order_release);
    return Push::full;
  }

  /// Closes the queue to producers and puts `Shutdown` at the end of lane 0, waiting for
  /// room.
  void close_with_shutdown(Ack* ack) {
    for (std::uint64_t i = 0; i < lanes_; ++i) ends_[i] = lane_[i].close();
    if (handoff_) {
      for (;;) {
        std::uint32_t offered = 1;
        if (ready_.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    std::uint64_t lap = 0;
    Slot* s = lane_[0].claim_at(ends_[0], lap);
    fill(*s, Kind::shutdown, {}, {}, ack);
    publish(*s, lap);
  }

  // Consumer side, writer thread only.

  /// The oldest filled slot of the current lane, moving on to the next lane when it has
  /// none or has had its share; null when no lane has one.
  Slot* front() {
    if (budget_ == 0) next_lane();
    for (std::uint64_t k = 0; k < lanes_; ++k) {
      if (Slot* s = lane_[cur_].front()) return s;
      next_lane();
    }
    return nullptr;
  }

  /// Gives the slot `front` returned back to producers.
  void pop() {
    lane_[cur_].pop();
    --budget_;
  }

  /// After `Shutdown`: hands every message still in the other lanes to `handle`, up to
  /// where shutdown closed them, waiting for the ones that producers are still filling.
  template <class Handle>
  void drain(Handle&& handle) {
    for (std::uint64_t i = 0; i < lanes_; ++i) {
      Lane& lane = lane_[i];
      while (lane.tail() < ends_[i]) {
        Slot* s = lane.front();
        if (!s) {
          std::this_thread::yield();
          continue;
        }
        handle(*s);
        lane.pop();
      }
    }
  }

  /// The front slot, waiting for one up to `idle`; null on timeout.
  ///
  /// Right after a message, an empty queue is first watched by spinning, then by short
  /// naps, and only after a while of quiet does the writer really sleep: a sleeping writer
  /// costs every producer a wake-up call, a napping one costs them nothing. A writer that
  /// timed out last time goes straight to sleep, so an idle logger stays asleep.
  template <class Clock>
  Slot* wait_front(typename Clock::duration idle) {
    using TimePoint = typename Clock::time_point;
    // A busy writer finds a message at once and reads no clock.
    if (Slot* s = front()) {
      busy_ = true;
      return s;
    }
    // The wait starts now: the flush comes after `idle` without messages.
    const TimePoint deadline = Clock::now() + idle;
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
  static constexpr std::uint64_t kMaxLanes = 8;
  static constexpr int kBudget = 256;  // slots taken from one lane before looking at the next
  static constexpr int kSpins = 20;
  static constexpr auto kNap = std::chrono::microseconds(50);
  static constexpr auto kNapPhase = std::chrono::milliseconds(5);

  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }

  // Threads take lanes in the order they first log.
  static std::uint64_t my_lane() {
    static std::atomic<std::uint64_t> next{0};
    thread_local const std::uint64_t lane = next.fetch_add(1, std::memory_order_relaxed);
    return lane;
  }

  void next_lane() {
    cur_ = cur_ + 1 == lanes_ ? 0 : cur_ + 1;
    budget_ = kBudget;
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
    // A sequentially consistent exchange both publishes and orders the publication before
    // the look at `sleeping_` (pairs with the fence in wait_front).
    std::atomic_ref(s.turn).exchange(2 * lap + 1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(mutex_);
      cv_.notify_one();
    }
  }

  const bool handoff_;
  const std::uint64_t lanes_;
  const std::uint64_t size_;
  std::size_t bytes_ = 0;
  Slot* slots_ = nullptr;
  Lane lane_[kMaxLanes];
  std::uint64_t ends_[kMaxLanes] = {};  // written by shutdown before it publishes
  alignas(64) std::atomic<std::uint32_t> ready_{0};
  alignas(64) std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  alignas(64) std::uint64_t cur_ = 0;
  int budget_ = kBudget;
  bool busy_ = false;  // the last wait ended with a message
};

}  // namespace velk::log::detail
