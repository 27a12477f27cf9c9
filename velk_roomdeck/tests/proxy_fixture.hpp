#pragma once
// The built tool run against a proxy stand-in of the test's own, on a temporary socket
// directory, and what the stand-in received.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "proxy_standin.hpp"

namespace velk::testing {

/// The whole body the tool sends for `method` with `params` (JSON text), as the first call.
inline std::string request(std::string_view method, std::string_view params) {
  return R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":)" +
         std::string(params) + R"(,"id":1})";
}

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

  /// The body of the last request, "(none)" before the first.
  std::string last_sent() const {
    const auto all = bodies();
    return all.empty() ? "(none)" : all.back();
  }

  TempDir dir_;
  std::optional<ProxyStandin> proxy_;
};

}  // namespace velk::testing
