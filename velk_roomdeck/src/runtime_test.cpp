#include "runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

namespace velk::roomdeck {
namespace {

namespace asio = boost::asio;

TEST(Runtime, DrivesTheTaskOnTheCallingThreadWithoutWorkers) {
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime) << runtime.error();
  std::thread::id ran_on;
  (*runtime)->block_on([&]() -> asio::awaitable<void> {
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::milliseconds{1}};
    co_await timer.async_wait(asio::use_awaitable);
    ran_on = std::this_thread::get_id();
  }());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE((*runtime)->workers_started());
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

TEST(Runtime, StartsWorkersOnlyWhenAsked) {
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime);
  EXPECT_FALSE((*runtime)->workers_started());
  std::thread::id ran_on;
  asio::post((*runtime)->workers(), [&] { ran_on = std::this_thread::get_id(); });
  (*runtime)->workers().wait();
  EXPECT_TRUE((*runtime)->workers_started());
  EXPECT_NE(ran_on, std::thread::id{});
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace velk::roomdeck
