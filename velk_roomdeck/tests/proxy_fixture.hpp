#pragma once
// The built tool run against a proxy stand-in of the test's own, on a temporary socket
// directory, and what the stand-in received.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"
#include "proxy_standin.hpp"

namespace velk::testing {

/// The whole body the tool sends for `method` with `params` (JSON text), as the first call.
inline std::string request(std::string_view method, std::string_view params) {
  return R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":)" +
         std::string(params) + R"(,"id":1})";
}

/// What pty_session.py reports of a run on a pseudo-terminal.
struct Session {
  std::string transcript;
  std::optional<int> status;
  std::optional<int> signal;
  bool core_dumped = false;
  std::vector<bool> echo_at_steps;
  bool echo_after = false;
  std::string left_typed;   // what the shell reads next once Enter is pressed
  std::string stderr_file;  // what standard error wrote, when it went to a file
};

/// One step of a person at the terminal: wait for `expect`, then type `send`.
struct Step {
  std::string expect, send;
  std::string signal = {};  // sent to the program instead of typing `send`
};

/// How a program runs on the pseudo-terminal.
struct TerminalOptions {
  bool cores = false;  // in the test's directory, allowed core files of any size
  std::optional<std::filesystem::path> stdin_path = std::nullopt;  // else the terminal
  std::optional<std::string> stdin_text = std::nullopt;  // standard input a pipe carrying it
  bool stderr_to_file = false;  // standard error a file, what it wrote in `stderr_file`
};

class ProxyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "velk_roomdeck");
    restart();
  }

  /// A stand-in fresh from the seed.
  void restart() {
    proxy_.reset();
    proxy_.emplace(dir_.path(), "{}", source_dir() / "testing/proxy/test_seed.json",
                   dir_.path() / "velk_roomdeck" / "rpc.sock");
  }

  RunOptions options(std::string stdin_data = {}) const {
    RunOptions options;
    options.env = standin_env(dir_.path(), dir_.path());
    options.stdin_data = std::move(stdin_data);
    return options;
  }

  /// The tool with `args`, `stdin_data` on its standard input.
  RunResult run(std::vector<std::string> args, std::string stdin_data = {}) {
    args.insert(args.begin(), roomdeck_binary().string());
    return run_process(args, options(std::move(stdin_data)));
  }

  /// The bodies of every request the stand-in received, in order.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& raw : proxy_->requests()) {
      const auto at = raw.find("\r\n\r\n");
      out.push_back(at == std::string::npos ? raw : raw.substr(at + 4));
    }
    return out;
  }

  /// The stand-in answers every request with `body` (a JSON-RPC answer text).
  void answer_with(const std::string& body) {
    proxy_->behave(nlohmann::json{{"body", body}}.dump());
  }

  /// `program` (argv) on a fresh pseudo-terminal, typed into as the steps say.
  Session on_terminal(const std::vector<Step>& steps, const std::vector<std::string>& program,
                      const TerminalOptions& how = {}) {
    nlohmann::json script = nlohmann::json::array();
    for (const auto& s : steps) {
      script.push_back({{"expect", s.expect}, {"send", s.send}});
      if (!s.signal.empty()) script.back()["signal"] = s.signal;
    }
    std::vector<std::string> argv = {
        "python3", (source_dir() / "velk_roomdeck/tests/pty_session.py").string(), script.dump()};
    if (how.stdin_path) argv.insert(argv.end(), {"--stdin", how.stdin_path->string()});
    if (how.stdin_text) argv.insert(argv.end(), {"--stdin-text", *how.stdin_text});
    const std::filesystem::path err_file = dir_.path() / "stderr.txt";
    std::filesystem::remove(err_file);
    if (how.stderr_to_file) argv.insert(argv.end(), {"--stderr", err_file.string()});
    argv.push_back("--");
    if (how.cores) {
      argv.insert(argv.begin(), {"sh", "-c", "ulimit -c unlimited && exec \"$@\"", "sh"});
    }
    argv.insert(argv.end(), program.begin(), program.end());
    RunOptions run = options();
    if (how.cores) run.cwd = dir_.path();
    const auto r = run_process(argv, run);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_TRUE(report["failure"].is_null()) << report.dump();
    Session s;
    s.transcript = report["transcript"];
    if (!report["status"].is_null()) s.status = report["status"].get<int>();
    if (!report["signal"].is_null()) s.signal = report["signal"].get<int>();
    s.core_dumped = report["core_dumped"];
    s.left_typed = report["left_typed"];
    for (const auto& e : report["echo_at_steps"]) s.echo_at_steps.push_back(e.get<bool>());
    s.echo_after = report["echo_after"];
    if (how.stderr_to_file) s.stderr_file = read_file(err_file);
    return s;
  }

  /// The body of the last request, "(none)" before the first.
  std::string last_sent() const {
    const auto all = bodies();
    return all.empty() ? "(none)" : all.back();
  }

  TempDir dir_;
  std::optional<ProxyStandin> proxy_;
};

}  // namespace velk::testing
