#pragma once
// The asynchronous runtime of one invocation.
//
// The main thread drives an io_context and every task of a run is awaited in turn, so
// the run never needs another thread: a pool of one worker per processor would cost 10
// to 13 ms to start on a 15-core machine, more than a whole server call, and serve
// nothing.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velk::roomdeck {

class Runtime {
 public:
  /// Builds the I/O and timer facilities; the error is the operating system's cause
  /// (for example when no file descriptor is left).
  static std::expected<std::unique_ptr<Runtime>, std::string> build();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Runs `task` and everything it spawns on the calling thread until `task` completes
  /// (work it left behind is not waited for); an exception escaping `task` is rethrown.
  void block_on(boost::asio::awaitable<void> task);

 private:
  Runtime();

  std::unique_ptr<boost::asio::io_context> io_;
};

}  // namespace velk::roomdeck
