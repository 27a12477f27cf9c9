#pragma once
// The asynchronous runtime of one invocation.
//
// The main thread drives an io_context and every task of a run is awaited in turn, so
// the run itself never needs another thread. Starting one worker per processor up front
// costs 10 to 13 ms on a 15-core machine, more than a whole server call, so the worker
// pool is started only when a caller first asks for it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace boost::asio {
class io_context;
class thread_pool;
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

  /// The worker pool, started on the first call: VELK_WORKER_THREADS threads when that
  /// is a positive number, else one per processor.
  boost::asio::thread_pool& workers();

  /// Whether workers() has been called, so whether any thread beyond main was started.
  bool workers_started() const;

  /// How many threads workers() starts.
  static std::size_t worker_count();

 private:
  Runtime();

  std::unique_ptr<boost::asio::io_context> io_;
  mutable std::mutex workers_mutex_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
};

}  // namespace velk::roomdeck
