/*
 * Checks the queue's promises on order, capacity, shutdown, lost lines and hand-off by pushing
 * into a chosen lane and reading back what the writer would see. One thread mostly plays both
 * sides in turn, which makes fullness and order exact; the shutdown and hand-off tests add a
 * second thread because one side has to wait for the other.
 */
#include "queue.hpp"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velk::log::detail {
namespace {

// An hour stands for no timeout: the callers use the slot straight away, so the wait has to end
// with a message.
constexpr auto kForever = std::chrono::hours(1);

// Names the lane instead of asking for the thread's own, so the expected order does not hang on
// which thread asked first.
Push push(Queue& q, std::uint64_t lane, const std::string& line) {
  return q.try_push(lane, "path", line);
}

// The writer's side: the next message, which must be a line, taken off the queue.
std::string take(Queue& q) {
  Slot* s = q.wait_front(kForever);
  EXPECT_EQ(s->kind, Kind::line);
  EXPECT_EQ(s->path(), "path");
  // Copied before `pop`, since the text lives in the slot and a producer may overwrite it
  // afterwards.
  std::string line(s->line());
  q.pop();
  return line;
}

TEST(Queue, AFullLaneSpillsIntoTheNextAndLaterLinesMayOvertake) {
  Queue q(16);  // eight lanes of two
  ASSERT_TRUE(q.open());
  EXPECT_EQ(push(q, 0, "a"), Push::ok);
  EXPECT_EQ(push(q, 0, "b"), Push::ok);
  EXPECT_EQ(push(q, 0, "c"), Push::ok);  // lane 0 is full: into lane 1
  EXPECT_EQ(take(q), "a");
  EXPECT_EQ(push(q, 0, "d"), Push::ok);  // room again in lane 0
  std::vector<std::string> rest = {take(q), take(q), take(q)};
  // The writer stays on lane 0 while it has lines, so d, pushed last, comes out before c in lane
  // 1.
  EXPECT_EQ(rest, (std::vector<std::string>{"b", "d", "c"}));
  EXPECT_EQ(q.front(), nullptr);
}

TEST(Queue, OneThreadFillsTheWholeCapacityAndNoMore) {
  Queue q(16);
  ASSERT_TRUE(q.open());
  for (int i = 0; i < 16; ++i) ASSERT_EQ(push(q, 5, std::to_string(i)), Push::ok) << i;
  EXPECT_EQ(push(q, 5, "over"), Push::full);
  EXPECT_EQ(push(q, 2, "over"), Push::full);
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(take(q));
  // Sixteen distinct values out of sixteen takes: no line was lost or came twice, whatever the
  // order between lanes.
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen.count("over"), 0u);
  EXPECT_EQ(q.front(), nullptr);
  EXPECT_EQ(push(q, 2, "again"), Push::ok);
  EXPECT_EQ(take(q), "again");
}

TEST(Queue, ShutdownOfAFullQueueWaitsForRoomAndLosesNoLine) {
  Queue q(2);  // two lanes of one
  ASSERT_TRUE(q.open());
  ASSERT_EQ(push(q, 0, "a"), Push::ok);
  ASSERT_EQ(push(q, 0, "b"), Push::ok);
  ASSERT_EQ(push(q, 0, "c"), Push::full);

  Ack ack;
  std::thread closer([&] { q.close_with_shutdown(&ack); });
  // The queue is closed before the closer waits for room; full until then.
  Push after = Push::full;
  while ((after = push(q, 1, "late")) == Push::full) std::this_thread::yield();
  EXPECT_EQ(after, Push::closed);

  std::multiset<std::string> lines;
  Ack* got = nullptr;
  // Shutdown needs the one slot of lane 0, so a has to be popped before it can appear; b, in lane
  // 1, may come here or in the drain below.
  while (!got) {
    Slot* s = q.wait_front(kForever);
    if (s->kind == Kind::shutdown) got = s->ack;
    if (s->kind == Kind::line) lines.emplace(s->line());
    q.pop();
  }
  while (Slot* rest = q.drain_front()) {
    EXPECT_EQ(rest->kind, Kind::line);
    lines.emplace(rest->line());
    q.drain_pop();
  }
  closer.join();
  EXPECT_EQ(got, &ack);
  EXPECT_EQ(lines, (std::multiset<std::string>{"a", "b"}));
  EXPECT_EQ(q.front(), nullptr);
}

void* no_memory(void*, std::size_t) {
  return nullptr;
}

TEST(Queue, ALineWithoutMemoryForItsTextTravelsAsALostMarker) {
  const std::string long_line(Slot::kInline + 1, 'x');
  struct Case {
    const char* name;
    Queue::Grow grow;
    Push pushed;
    Kind kind;
    std::string line;
  };
  const Case cases[] = {
      {"memory", &std::realloc, Push::ok, Kind::line, long_line},
      {"none", &no_memory, Push::no_memory, Kind::lost, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q(4, c.grow);
    ASSERT_TRUE(q.open());
    EXPECT_EQ(push(q, 0, long_line), c.pushed);
    EXPECT_EQ(push(q, 0, "short"), Push::ok);  // fits in the slot: needs no memory
    Slot* s = q.wait_front(kForever);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->line(), c.line);
    q.pop();
    EXPECT_EQ(take(q), "short");
  }
}

TEST(Queue, HandOffTakesALineOnlyFromAWaitingWriter) {
  Queue q(0);
  ASSERT_TRUE(q.open());
  EXPECT_EQ(push(q, 0, "nobody waits"), Push::full);

  std::string got;
  std::thread writer([&] { got = take(q); });
  // Without this the push could run before the writer thread offers its token and find the queue
  // full.
  q.wait_for_writer();
  EXPECT_EQ(push(q, 0, "taken"), Push::ok);
  writer.join();
  EXPECT_EQ(got, "taken");
  // The writer took its line and waits no more.
  EXPECT_EQ(push(q, 0, "not waiting"), Push::full);
}

}  // namespace
}  // namespace velk::log::detail
