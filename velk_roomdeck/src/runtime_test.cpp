/*
 * Exercises block_on from three sides: the thread that runs the task, the moment the call returns
 * and the fate of an exception. Each test builds its own runtime and asserts that this worked
 * before using it. Results leave the coroutine through locals captured by reference, which are
 * read only once block_on has returned.
 */
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace velk::roomdeck {
namespace {

namespace asio = boost::asio;

// Linux keeps one entry per live thread in this directory, so counting entries counts threads.
std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks{"/proc/self/task"};
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(Runtime, DrivesTheTaskOnTheCallingThreadWithoutStartingAny) {
  const std::size_t before = threads_of_this_process();
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime) << runtime.error();
  std::thread::id ran_on;
  std::size_t during = 0;
  (*runtime)->block_on([&]() -> asio::awaitable<void> {
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::milliseconds{1}};
    // The wait suspends the task, so what follows is resumed from the io_context's loop and not
    // from the initial call.
    co_await timer.async_wait(asio::use_awaitable);
    ran_on = std::this_thread::get_id();
    during = threads_of_this_process();
  }());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(during, before);
}

TEST(Runtime, ReturnsWhenTheTaskEndsNotWhenLeftoverWorkDoes) {
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime);
  bool done = false;
  (*runtime)->block_on([&]() -> asio::awaitable<void> {
    asio::co_spawn(
        co_await asio::this_coro::executor,
        []() -> asio::awaitable<void> {
          asio::steady_timer forever{co_await asio::this_coro::executor, std::chrono::hours{1}};
          co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
    done = true;
  }());
  EXPECT_TRUE(done);
}

TEST(Runtime, RethrowsWhatEscapesTheTask) {
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime);
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine: the exception then arises inside the
    // task, not in the call failing().
    co_return;
  };
  EXPECT_THROW((*runtime)->block_on(failing()), std::runtime_error);
  // The runtime stays usable after a failed task.
  bool ran = false;
  (*runtime)->block_on([&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velk::roomdeck
