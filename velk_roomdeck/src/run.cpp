#include "run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "grammar.hpp"
#include "logging_setup.hpp"
#include "managed.hpp"
#include "runner.hpp"
#include "runtime.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/socket_paths.hpp"

namespace velk::roomdeck {
namespace {

constexpr std::string_view kProgram = "velk_roomdeck";

RunEnd failure(std::string text) {
  return RunEnd{1, "", std::move(text) + "\n"};
}

// The server-command path: everything that needs logging alive.
boost::asio::awaitable<RunEnd> serve(const Cli& cli) {
  auto transport = co_await rpc::OpenRpcTransport::connect_unix(path_to_text(server_socket_path()));
  if (!transport) co_return failure("Error: " + transport.error().diagnostic());
  if (!cli.command) co_return failure("No command specified. Use --help for usage.");
  auto done = co_await run_command(cli, *transport);
  if (!done) co_return failure("Error: " + done.error().diagnostic());
  co_return RunEnd{};
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A closed pipe or a full disk: there is nobody left to tell.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

boost::asio::awaitable<RunEnd> run(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    co_return RunEnd{exit->status, std::move(exit->out), std::move(exit->err)};
  }
  const Cli cli = std::move(std::get<Cli>(parsed));
  hide_secrets(argc, argv);

  if (cli.start) {
    auto started = co_await start_managed_services();
    if (!started) {
      co_return failure("Failed to start " + std::string{kProgram} + ": " + started.error().text);
    }
    co_return RunEnd{};
  }
  if (cli.stop) {
    auto stopped = co_await stop_managed_services();
    if (!stopped) {
      co_return failure("Failed to stop " + std::string{kProgram} + ": " + stopped.error().text);
    }
    co_return RunEnd{};
  }

  auto logging = setup_logging(cli.verbose);
  if (!logging) co_return failure("Error: " + logging.error());
  RunEnd end = co_await serve(cli);
  // Released here, on every way out, so that the writer drains before the process exits.
  logging->reset();
  co_return end;
}

int entry(int argc, char** argv) {
  // A closed standard output must surface as EPIPE to the writers, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto runtime = Runtime::build();
  if (!runtime) {
    write_all(2, "Failed building the Runtime: " + runtime.error() + "\n");
    return 101;
  }
  RunEnd end;
  try {
    (*runtime)->block_on(
        [&]() -> boost::asio::awaitable<void> { end = co_await run(argc, argv); }());
  } catch (const std::exception& e) {
    end = failure(std::string{"Error: "} + e.what());
  }
  write_all(1, end.out);
  write_all(2, end.err);
  return end.status;
}

}  // namespace velk::roomdeck
