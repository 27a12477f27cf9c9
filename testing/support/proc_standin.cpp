/*
 * Starts a Python server as a child process, waits until its socket takes connections, and reads
 * back what it received. Child and test share files in one directory: the child records each
 * request as a line of JSON, which is parsed anew on every call to requests, and its output goes
 * to a log file. The constructor returns only after a connection succeeded, so a test can connect
 * at once.
 */
#include "proc_standin.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace velk::testing {
namespace {

bool connects(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its null byte too: with Linux's 108-byte sun_path, 107 characters fit
  // and 108 do not.
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Tries to connect before it looks at the clock, so even a zero timeout makes one attempt.
bool wait_for_socket(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!connects(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return true;
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only looks the process up. Other errors, such as EPERM for
  // another user's process, do not mean that it is gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

ProcStandin::ProcStandin(const std::filesystem::path& dir, const std::filesystem::path& socket,
                         std::optional<std::string> script, const EnvChanges& env)
    : dir_(dir),
      socket_(socket),
      requests_file_(dir / "proc_requests.jsonl"),
      log_file_(dir / "proc_standin.log") {
  std::vector<std::string> argv = {"python3",    (source_dir() / "testing/proc/server.py").string(),
                                   "--socket",   socket.string(),
                                   "--requests", requests_file_.string()};
  if (script) {
    const auto script_file = dir / "proc_script.json";
    std::ofstream(script_file, std::ios::binary) << *script;
    argv.push_back("--script");
    argv.push_back(script_file.string());
  }
  process_ = BackgroundProcess(argv, env, log_file_, log_file_);
  if (!wait_for_socket(socket_)) {
    // Stopped before the log is read, so the message holds all that the child wrote.
    process_.stop();
    throw std::runtime_error("process-manager stand-in did not come up: " + log());
  }
}

std::vector<ProcRequest> ProcStandin::requests() const {
  std::vector<ProcRequest> out;
  std::ifstream in(requests_file_, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line);
    ProcRequest request;
    request.head = entry.at("head").get<std::string>();
    request.body = entry.at("body").get<std::string>();
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object:
    // the method stays empty and the id unset.
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_object()) {
      if (parsed.contains("method") && parsed["method"].is_string()) {
        request.method = parsed["method"].get<std::string>();
      }
      if (parsed.contains("id") && parsed["id"].is_number_unsigned()) {
        request.id = parsed["id"].get<std::uint64_t>();
      }
      if (parsed.contains("params")) request.params = parsed["params"].dump();
    }
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<std::string> ProcStandin::methods() const {
  std::vector<std::string> out;
  for (auto& request : requests()) out.push_back(request.method);
  return out;
}

int ProcStandin::stop() {
  return process_.stop(std::chrono::milliseconds{15'000});
}

std::string ProcStandin::log() const {
  return read_file(log_file_);
}

}  // namespace velk::testing
