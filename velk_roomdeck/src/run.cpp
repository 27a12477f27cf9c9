#include "run.hpp"

#include <signal.h>
#include <unistd.h>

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
#include "velk/events/secrets.hpp"
#include "velk/events/write_all.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/roomdeck/methods.hpp"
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
  transport->hide_members(secret_members());
  if (!cli.command) co_return failure("No command specified. Use --help for usage.");
  auto done = co_await run_command(cli, *transport);
  if (!done) co_return failure("Error: " + done.error().diagnostic());
  co_return RunEnd{};
}

}  // namespace

boost::asio::awaitable<RunEnd> run(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    co_return RunEnd{exit->status, std::move(exit->out), std::move(exit->err)};
  }
  const Cli cli = std::move(std::get<Cli>(parsed));
  hide_secrets(argc, argv);

  if (cli.start || cli.stop) {
    ManagedEnd managed;
    if (cli.start) {
      managed = co_await start_managed_services();
    } else {
      managed = co_await stop_managed_services();
    }
    if (!managed.result) {
      RunEnd end = failure("Failed to " + std::string{cli.start ? "start " : "stop "} +
                           std::string{kProgram} + ": " + managed.result.error().text);
      end.err += managed.hint;
      co_return end;
    }
    co_return RunEnd{0, std::move(*managed.result), ""};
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
    // A closed pipe or a full disk: there is nobody left to tell.
    (void)events::write_all(STDERR_FILENO,
                            "Failed building the Runtime: " + runtime.error() + "\n");
    return 101;
  }
  RunEnd end;
  try {
    (*runtime)->block_on(
        [&]() -> boost::asio::awaitable<void> { end = co_await run(argc, argv); }());
  } catch (const std::exception& e) {
    end = failure(std::string{"Error: "} + e.what());
  }
  (void)events::write_all(STDOUT_FILENO, end.out);
  // A server may quote what it was sent, a password included, in the error it answers.
  (void)events::write_all(STDERR_FILENO, events::mask_secrets(end.err));
  return end.status;
}

}  // namespace velk::roomdeck
