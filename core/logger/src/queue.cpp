#include "queue.hpp"

#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace velk::log::detail {
namespace {

constexpr int kSpins = 20;
constexpr auto kNap = std::chrono::microseconds(50);
constexpr auto kNapPhase = std::chrono::milliseconds(5);
constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 40;  // more than any address space holds

// The writer's side of the look at `sleeping_`. A producer publishes with a plain store and
// then reads `sleeping_`; the store could still sit in its core's store buffer while the
// writer decides to sleep. A full fence in every producer would close that gap, at the
// price of draining its store buffer on every line (which waits for the slot's cache lines
// to come back from the writer's core). Instead the writer, about to sleep, makes every
// thread of the process pass a full barrier at once; the producers then need none.
bool register_process_barrier() {
  return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void process_barrier() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// In the first lap a slot may sit on a page nobody has touched yet. Reading it first would
// map the shared zero page, and the write that follows would then have to copy it and shoot
// down every thread's TLB entry (very slow on a busy virtual machine). An atomic add of
// zero reads the value with a write access, which maps a private page at once.
std::uint64_t load_turn(Slot& s, std::uint64_t lap) {
  if (lap == 0) return std::atomic_ref(s.turn).fetch_add(0, std::memory_order_acq_rel);
  return std::atomic_ref(s.turn).load(std::memory_order_acquire);
}

}  // namespace

void Ack::signal() {
  std::lock_guard lock(mutex);
  done = true;
  cv.notify_all();
}

void Ack::wait() {
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
}

void Lane::free_buffers() {
  std::uint64_t used = head_.load() & ~kClosed;
  for (std::uint64_t i = 0; i < size_ && i < used; ++i) {
    std::free(slots_[i].heap);
    slots_[i].heap = nullptr;
    slots_[i].heap_cap = 0;
  }
}

Slot* Lane::claim(std::uint64_t& lap, Push& why) {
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

Slot* Lane::claim_at(std::uint64_t pos, std::uint64_t& lap) {
  Slot& s = slots_[pos % size_];
  lap = pos / size_;
  while (std::atomic_ref(s.turn).load(std::memory_order_acquire) != 2 * lap) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return &s;
}

Slot* Lane::front() {
  // The writer walks the ring in order: fetch a few slots ahead of it.
  __builtin_prefetch(&slots_[(tail_ + kAhead) % size_]);
  Slot& s = slots_[tail_ % size_];
  return load_turn(s, tail_ / size_) == 2 * (tail_ / size_) + 1 ? &s : nullptr;
}

void Lane::pop() {
  Slot& s = slots_[tail_ % size_];
  std::atomic_ref(s.turn).store(2 * (tail_ / size_) + 2, std::memory_order_release);
  ++tail_;
}

Queue::Queue(std::uint64_t capacity, Grow grow)
    : handoff_(capacity == 0),
      lanes_(capacity == 0 ? 1 : std::min<std::uint64_t>(capacity, kMaxLanes)),
      size_(capacity == 0 ? 1 : capacity),
      grow_(grow) {}

Queue::~Queue() {
  if (!slots_) return;
  release_buffers();
  ::munmap(slots_, bytes_);
}

void Queue::release_buffers() {
  if (!slots_) return;
  for (std::uint64_t i = 0; i < lanes_; ++i) lane_[i].free_buffers();
}

bool Queue::representable(std::uint64_t capacity) {
  return capacity <= kMaxSlots;
}

bool Queue::open() {
  if (slots_) return true;
  if (!representable(size_)) return false;
  bytes_ = size_ * sizeof(Slot);
  void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  slots_ = static_cast<Slot*>(p);
  process_barrier_ = register_process_barrier();
  Slot* next = slots_;
  for (std::uint64_t i = 0; i < lanes_; ++i) {
    std::uint64_t n = size_ / lanes_ + (i < size_ % lanes_ ? 1 : 0);
    lane_[i].init(next, n);
    next += n;
  }
  return true;
}

void Queue::wait_for_writer() const {
  while (handoff_ && ready_.load(std::memory_order_acquire) == 0) std::this_thread::yield();
}

std::uint64_t Queue::thread_lane() {
  static std::atomic<std::uint64_t> next{0};
  thread_local const std::uint64_t lane = next.fetch_add(1, std::memory_order_relaxed);
  return lane;
}

Push Queue::try_push(std::uint64_t lane_hint, std::string_view path, std::string_view line) {
  const std::uint64_t own = lane_hint % lanes_;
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

void Queue::close_with_shutdown(Ack* ack) {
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

Slot* Queue::front() {
  if (budget_ == 0) next_lane();
  for (std::uint64_t k = 0; k < lanes_; ++k) {
    if (Slot* s = lane_[cur_].front()) return s;
    next_lane();
  }
  return nullptr;
}

void Queue::pop() {
  lane_[cur_].pop();
  --budget_;
}

Slot* Queue::drain_front() {
  for (; drain_lane_ < lanes_; ++drain_lane_) {
    Lane& lane = lane_[drain_lane_];
    while (lane.tail() < ends_[drain_lane_]) {
      if (Slot* s = lane.front()) return s;
      std::this_thread::yield();  // a producer is still filling it
    }
  }
  return nullptr;
}

void Queue::drain_pop() {
  lane_[drain_lane_].pop();
}

// Right after a message, an empty queue is first watched by spinning, then by short naps,
// and only after a while of quiet does the writer really sleep: a sleeping writer costs
// every producer a wake-up call, a napping one costs them nothing. A writer that timed out
// last time goes straight to sleep, so an idle logger stays asleep.
Slot* Queue::wait_front(std::chrono::steady_clock::duration idle) {
  using Clock = std::chrono::steady_clock;
  // A busy writer finds a message at once and reads no clock.
  if (Slot* s = front()) {
    busy_ = true;
    return s;
  }
  // The wait starts now: the flush comes after `idle` without messages.
  const Clock::time_point deadline = Clock::now() + idle;
  bool offered = false;
  const auto nap_until =
      busy_ ? std::min<Clock::time_point>(deadline, Clock::now() + kNapPhase) : Clock::now();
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
    if (process_barrier_) {
      process_barrier();
    } else {
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    if (!front()) cv_.wait_until(lock, deadline);
    sleeping_.store(false, std::memory_order_relaxed);
  }
}

void Queue::next_lane() {
  cur_ = cur_ + 1 == lanes_ ? 0 : cur_ + 1;
  budget_ = kBudget;
}

bool Queue::fill(Slot& s, Kind kind, std::string_view path, std::string_view line, Ack* ack) {
  s.ack = ack;
  std::size_t need = path.size() + line.size();
  char* to = s.inline_data;
  if (need > Slot::kInline) {
    if (need > s.heap_cap) {
      std::size_t cap = need + need / 2;
      char* grown = static_cast<char*>(grow_(s.heap, cap));
      if (!grown) {
        s.kind = Kind::lost;
        s.path_len = s.line_len = 0;
        return false;
      }
      s.heap = grown;
      s.heap_cap = static_cast<std::uint32_t>(cap);
    }
    to = s.heap;
  }
  s.kind = kind;
  if (!path.empty()) std::memcpy(to, path.data(), path.size());
  if (!line.empty()) std::memcpy(to + path.size(), line.data(), line.size());
  s.path_len = static_cast<std::uint32_t>(path.size());
  s.line_len = static_cast<std::uint32_t>(line.size());
  return true;
}

void Queue::publish(Slot& s, std::uint64_t lap) {
  std::atomic_ref(s.turn).store(2 * lap + 1, std::memory_order_release);
  // Orders the publication before the look at `sleeping_`; see process_barrier.
  if (process_barrier_) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  if (sleeping_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    cv_.notify_one();
  }
}

}  // namespace velk::log::detail
