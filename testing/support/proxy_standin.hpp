#pragma once
// The proxy stand-in (testing/proxy/server.py) for tests: started on a temporary
// directory, told how to misbehave, stopped by pid, its raw requests read back.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace velk::testing {

class ProxyStandin {
 public:
  /// Starts the stand-in listening on `socket` (default: `dir`/rpc.sock), its files in
  /// `dir`, seeded from `seed` (default: its built-in seed), misbehaving as `behaviour`
  /// says (a JSON object, see server.py). Returns once the socket accepts connections;
  /// throws std::runtime_error when it does not come up.
  explicit ProxyStandin(const std::filesystem::path& dir, std::string behaviour = "{}",
                        std::optional<std::filesystem::path> seed = std::nullopt,
                        std::optional<std::filesystem::path> socket = std::nullopt);

  pid_t pid() const { return process_.pid(); }
  const std::filesystem::path& socket() const { return socket_; }
  /// Replaces the behaviour; the next request reads it.
  void behave(const std::string& behaviour) const;
  /// Every request received so far, byte for byte, in order.
  std::vector<std::string> requests() const;
  /// Connections accepted since start-up, waiting up to `timeout` for at least `at_least`.
  std::size_t connections(std::size_t at_least = 0,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds{
                              5000}) const;
  /// SIGTERM, then waits; the exit status.
  int stop();
  /// What the stand-in wrote on standard output and standard error.
  std::string log() const;

 private:
  std::size_t recorded_connections() const;

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  std::filesystem::path record_;
  std::filesystem::path behaviour_;
  std::filesystem::path log_;
  std::size_t baseline_ = 0;
  BackgroundProcess process_;
};

/// testing/proxy/server.py in the source tree.
std::filesystem::path proxy_server_script();

}  // namespace velk::testing
