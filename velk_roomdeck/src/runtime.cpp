#include "runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>

namespace velk::roomdeck {

namespace asio = boost::asio;

// Asio creates its reactor (epoll, its wake-up descriptor and a timer descriptor) on
// first use; one timer makes it now, so that a machine out of descriptors fails here
// with its cause instead of in the middle of a call.
Runtime::Runtime() : io_(std::make_unique<asio::io_context>(1)) {
  asio::steady_timer{*io_};
}

Runtime::~Runtime() = default;

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build() {
  try {
    return std::unique_ptr<Runtime>(new Runtime());
  } catch (const std::exception& e) {
    return std::unexpected(std::string{e.what()});
  }
}

void Runtime::block_on(asio::awaitable<void> task) {
  std::exception_ptr failure;
  // Stops when the task is done, not when all work is: a detached task the task left
  // behind (say, a connection waiting for its peer to close) must not keep the process.
  asio::co_spawn(*io_, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    io_->stop();
  });
  io_->run();
  io_->restart();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velk::roomdeck
