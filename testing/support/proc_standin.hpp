#pragma once
// The process-manager stand-in (testing/proc/server.py) for tests: started on a
// temporary directory, stopped by pid, its received requests read back.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace velk::testing {

/// One request as the stand-in received it.
struct ProcRequest {
  std::string head;    ///< request line and headers, as received
  std::string body;    ///< the body bytes, as received
  std::string method;  ///< "" when the body was not a JSON-RPC request
  std::optional<std::uint64_t> id;
  std::string params;  ///< compact JSON, members in name order
};

/// A running stand-in. Real mode stores and runs what it is given; scripted mode plays
/// `script`, a JSON object from method name to a list of answers (see server.py).
class ProcStandin {
 public:
  /// Starts the stand-in on `socket`, writing its files (log, requests, script) into
  /// `dir`; returns once the socket accepts connections. Throws std::runtime_error when
  /// it does not come up.
  ProcStandin(const std::filesystem::path& dir, const std::filesystem::path& socket,
              std::optional<std::string> script = std::nullopt, const EnvChanges& env = {});

  pid_t pid() const { return process_.pid(); }
  const std::filesystem::path& socket() const { return socket_; }
  /// Everything received so far, in order.
  std::vector<ProcRequest> requests() const;
  /// Only the methods, in order: "action.set", "service.status", ...
  std::vector<std::string> methods() const;
  /// Sends SIGTERM (which also stops what it started) and waits; returns the status.
  int stop();
  /// What the stand-in wrote on standard output and standard error.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  std::filesystem::path requests_file_;
  std::filesystem::path log_file_;
  BackgroundProcess process_;
};

/// True once a Unix socket at `path` accepts a connection, polling up to `timeout`.
bool wait_for_socket(const std::filesystem::path& path,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000});

/// True when no process with this pid exists (a zombie counts as existing).
bool process_gone(pid_t pid);

}  // namespace velk::testing
