#pragma once
// Drives one awaitable operation to completion on a fresh single-threaded runtime.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace velk::testing {

/// The operation's result; an exception it throws is rethrown here. Works for results
/// that are not default-constructible (co_spawn's own result slot needs one).
template <class T>
T run_awaitable(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  auto task = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); };
  boost::asio::co_spawn(io, task(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::move(*out);
}

/// The same for an operation without a result.
inline void run_awaitable(boost::asio::awaitable<void> op) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(op), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

}  // namespace velk::testing
