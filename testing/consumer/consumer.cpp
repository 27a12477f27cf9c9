// velk_consumer <proxy socket> <log dir>: logs one line through the logger, then asks the
// proxy server for its health through the SDK and prints what it answered.
#include <cstdio>
#include <string>

#include "velk/logger/config.hpp"
#include "velk/logger/logger.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/methods.hpp"

namespace {

int ask_health(std::string socket) {
  auto transport = velk::rpc::OpenRpcTransport::connect_unix(std::move(socket));
  if (!transport) {
    std::fprintf(stderr, "connect: %s\n", transport.error().message().c_str());
    return 1;
  }
  auto health = velk::roomdeck::health(*transport, velk::roomdeck::ProfileParams{});
  if (!health) {
    std::fprintf(stderr, "health: %s\n", health.error().message().c_str());
    return 1;
  }
  std::printf("healthy=%s server=%s\n", health->healthy ? "true" : "false",
              health->server_name.value_or("-").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velk_consumer <proxy socket> <log dir>\n");
    return 2;
  }
  velk::log::LoggerConfig config;
  config.log_dir = argv[2];
  auto logger = velk::log::Logger::start(config);
  if (!logger) {
    std::fprintf(stderr, "logger did not start\n");
    return 1;
  }
  (*logger)->log("consumer.app", velk::log::Level::info, "hello from a consumer");
  (*logger)->shutdown();

  return ask_health(argv[1]);
}
