/*
 * Runs the Python proxy server as a background process and talks to it through files in one
 * directory. The constructor writes the behaviour file, starts the server and waits for its
 * socket; after that, a rewritten behaviour file steers it and a record file it appends to tells
 * what it received. The queries keep no parsed state: each rereads and reparses the whole record,
 * so they can run while the server is still writing.
 */
#include "proxy_standin.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "proc_standin.hpp"

namespace velk::testing {
namespace {

// The record is a sequence of "C\n" (a connection) and "R <n>\n<n bytes>\n" (a request).
struct Record {
  std::size_t connections = 0;
  std::vector<std::string> requests;
};

// Stops at the first incomplete entry and returns what precedes it. Payloads are taken by length,
// so they may contain newlines: for "R 5\nhello\n" the header ends at 4, five bytes are copied,
// and i moves on by 6 to skip the closing newline.
Record parse_record(const std::string& text) {
  Record out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eol = text.find('\n', i);
    if (eol == std::string::npos) break;
    const std::string line = text.substr(i, eol - i);
    i = eol + 1;
    if (line == "C") {
      ++out.connections;
    } else if (line.starts_with("R ")) {
      const std::size_t n = std::stoul(line.substr(2));
      if (i + n > text.size()) break;  // still being written
      out.requests.push_back(text.substr(i, n));
      i += n + 1;
    }
  }
  return out;
}

}  // namespace

std::filesystem::path proxy_server_script() {
  return source_dir() / "testing/proxy/server.py";
}

ProxyStandin::ProxyStandin(const std::filesystem::path& dir, std::string behaviour,
                           std::optional<std::filesystem::path> seed,
                           std::optional<std::filesystem::path> socket)
    : dir_(dir),
      socket_(socket.value_or(dir / "rpc.sock")),
      record_(dir / "proxy_record"),
      behaviour_(dir / "proxy_behaviour.json"),
      log_(dir / "proxy_standin.log") {
  // A record left by an earlier run in the same directory would add to the counts.
  std::filesystem::remove(record_);
  behave(behaviour);
  std::vector<std::string> argv = {"python3",     proxy_server_script().string(),
                                   "--socket",    socket_.string(),
                                   "--record",    record_.string(),
                                   "--behaviour", behaviour_.string()};
  if (seed) {
    argv.push_back("--seed");
    argv.push_back(seed->string());
  }
  process_ = BackgroundProcess(argv, {}, log_, log_);
  if (!wait_for_socket(socket_)) {
    process_.stop();
    throw std::runtime_error("proxy stand-in did not come up: " + log());
  }
  // The readiness probe above is a connection too; count from after it.
  baseline_ = 1;
  // Even with 0 this waits until the probe's own entry is recorded, or the timeout passes.
  connections(0);
}

void ProxyStandin::behave(const std::string& behaviour) const {
  const auto next = behaviour_.string() + ".next";
  // The temporary stream closes at the end of this statement, so the rename publishes a complete
  // file and a reader never sees half of one.
  std::ofstream(next, std::ios::binary) << behaviour;
  std::filesystem::rename(next, behaviour_);
}

std::vector<std::string> ProxyStandin::requests() const {
  return parse_record(read_file(record_)).requests;
}

std::size_t ProxyStandin::recorded_connections() const {
  return parse_record(read_file(record_)).connections;
}

// On timeout it returns the count reached, which may be below `at_least`, and does not throw.
std::size_t ProxyStandin::connections(std::size_t at_least,
                                      std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t seen = recorded_connections();
    // With a baseline of 1, 3 recorded give 2; 0 recorded give 0 instead of wrapping around.
    const std::size_t n = seen >= baseline_ ? seen - baseline_ : 0;
    if ((n >= at_least && seen >= baseline_) || std::chrono::steady_clock::now() >= deadline)
      return n;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

int ProxyStandin::stop() {
  return process_.stop();
}

std::string ProxyStandin::log() const {
  return read_file(log_);
}

}  // namespace velk::testing
