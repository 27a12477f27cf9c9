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
// until it is used, and nothing at all until `open` maps it.
// Lines travel inside the slots (long ones in a buffer the slot keeps between laps), so a
// steady stream allocates nothing.
//
// The top bit of a lane's position counter closes it: producers that see it fail. Shutdown
// closes every lane, remembers where each one ended, and puts its message at the end of
// lane 0; the writer then drains the other lanes up to their ends.
//
// Capacity 0 is a hand-off: a ring of one slot that a producer may only fill after taking
// the token the writer offers while it waits to receive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace velk::log::detail {

/// What a slot carries. `lost` stands where a line could not be stored (no memory for
/// its text): the producer has counted it as dropped, the writer passes over it.
enum class Kind : std::uint32_t { line = 0, flush, shutdown, lost };

/// Written by the writer when it has finished a shutdown; the shutting-down thread waits.
struct Ack {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void signal();
  void wait();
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

class alignas(64) Lane {
 public:
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

  void init(Slot* slots, std::uint64_t size) {
    slots_ = slots;
    size_ = size;
  }
  /// Frees the buffers of long lines; the lane must be idle for good.
  void free_buffers();
  bool closed() const { return head_.load(std::memory_order_relaxed) & kClosed; }

  /// Claims the next free slot; null with `why` set when the lane is full or closed.
  Slot* claim(std::uint64_t& lap, Push& why);
  /// Closes the lane; returns the position after its last claimed slot.
  std::uint64_t close() { return head_.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed; }
  /// The slot at `pos` (the closer's own position), once the writer has freed it.
  Slot* claim_at(std::uint64_t pos, std::uint64_t& lap);

  // Writer side.
  Slot* front();
  void pop();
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
  /// Grows a slot's buffer for a long line, as std::realloc does; null when out of memory.
  using Grow = void* (*)(void*, std::size_t);

  /// Holds no memory until `open`.
  explicit Queue(std::uint64_t capacity, Grow grow = &std::realloc);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue();

  /// False for a capacity no address space could hold; such a queue never opens.
  static bool representable(std::uint64_t capacity);
  /// Maps the slots (once); false when there is no memory for them.
  bool open();

  /// Returns once the writer can receive: at once, except for a hand-off queue, whose
  /// writer must first offer to.
  void wait_for_writer() const;

  /// After shutdown has been drained: frees the buffers long lines left in the slots,
  /// which a leak checker cannot see there.
  void release_buffers();

  /// The lane of the calling thread: threads take lanes in the order they first ask.
  static std::uint64_t thread_lane();

  /// Never waits. Tries lane `lane` first, then the others, so that one thread alone can
  /// still fill the whole capacity. The queue must be open.
  Push try_push(std::uint64_t lane, std::string_view path, std::string_view line);
  Push try_push_line(std::string_view path, std::string_view line) {
    return try_push(thread_lane(), path, line);
  }

  /// Closes the queue to producers and puts `Shutdown` at the end of lane 0, waiting for
  /// room.
  void close_with_shutdown(Ack* ack);

  // Consumer side, writer thread only.

  /// The oldest filled slot of the current lane, moving on to the next lane when it has
  /// none or has had its share; null when no lane has one.
  Slot* front();
  /// Gives the slot `front` returned back to producers.
  void pop();

  /// After `Shutdown`: the next message still in the lanes up to where shutdown closed
  /// them, waiting for the ones producers are still filling; null once all are taken.
  Slot* drain_front();
  /// Gives the slot `drain_front` returned back.
  void drain_pop();

  /// The front slot, waiting for one up to `idle`; null on timeout.
  Slot* wait_front(std::chrono::steady_clock::duration idle);

 private:
  static constexpr std::uint64_t kMaxLanes = 8;
  static constexpr int kBudget = 256;  // slots taken from one lane before looking at the next

  void next_lane();
  bool fill(Slot& s, Kind kind, std::string_view path, std::string_view line, Ack* ack);
  void publish(Slot& s, std::uint64_t lap);

  const bool handoff_;
  const std::uint64_t lanes_;
  const std::uint64_t size_;
  const Grow grow_;
  std::size_t bytes_ = 0;
  Slot* slots_ = nullptr;
  bool process_barrier_ = false;  // the writer fences for the producers (see queue.cpp)
  Lane lane_[kMaxLanes];
  std::uint64_t ends_[kMaxLanes] = {};  // written by shutdown before it publishes
  alignas(64) std::atomic<std::uint32_t> ready_{0};
  alignas(64) std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  alignas(64) std::uint64_t cur_ = 0;
  int budget_ = kBudget;
  bool busy_ = false;             // the last wait ended with a message
  std::uint64_t drain_lane_ = 0;  // the lane `drain_front` takes from
};

}  // namespace velk::log::detail
