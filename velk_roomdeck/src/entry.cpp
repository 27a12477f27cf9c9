#include "entry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "argv_hiding.hpp"
#include "grammar.hpp"
#include "logging_setup.hpp"
#include "managed.hpp"
#include "prepare.hpp"
#include "program.hpp"
#include "server_command.hpp"
#include "velk/events/secrets.hpp"
#include "velk/openrpc/transport.hpp"
#include "velk/paths/paths.hpp"
#include "velk/roomdeck/connect.hpp"
#include "velk/text/os_error.hpp"
#include "velk/text/utf8.hpp"

namespace velk::roomdeck {
namespace {

// For a person at a terminal: which socket was tried and why there, since the error
// line alone does not say where the location came from, and what to do about it.
// A socket that refuses this user is there and served: starting the server would not
// help, the permissions of the socket and its directory (or a group) would. A place the
// trust rule refused is not used whatever runs there: only its owners or its
// permissions, or another place, would help.
std::string socket_hint(const paths::SocketLocation& where, const rpc::OpenRpcError& error,
                        const Console& console) {
  if (!console.err().terminal) return "";
  std::string from(paths::origin_name(where.origin));
  if (where.origin == paths::Origin::user_database) from += ", HOME being unset or unusable";
  if (where.origin == paths::Origin::tmp) from += ", there being no home directory";
  // The path comes from the environment: a line feed in it is the path's, not a line end.
  const std::string tried =
      "\nhint: tried " + console.quoted(where.path) + " (from " + from + "); ";
  constexpr std::string_view kTrustRule =
      "(see the README, \"Sockets another user could have planted\")";
  if (error.text.starts_with("refusing ")) {
    return tried +
           "not used, since another user could have put a socket there: what the error names "
           "must be yours or root's and writable by nobody else; change that, or set "
           "VELK_SOCKET_DIR to a directory of your own " +
           std::string{kTrustRule};
  }
  if (error.text.ends_with(text::os_error_text(EACCES))) {
    return tried +
           "you may not use it: connecting takes write permission on the socket and search "
           "permission on its directories; a server of another user shares them with a group " +
           std::string{kTrustRule} + ", which counts from your next login";
  }
  return tried + "`" + std::string{kProgram} + " --start` starts the server";
}

// VELK_PROFILE, for a command line without --profile; empty or not UTF-8 counts as unset,
// as for every variable the tool reads.
std::optional<std::string> default_profile() {
  const char* value = std::getenv("VELK_PROFILE");
  if (value == nullptr || *value == '\0' || !text::check_utf8(value).valid) return std::nullopt;
  return std::string{value};
}

// One command against the proxy server: everything that needs logging alive.
Outcome connect_and_run(const Cli& cli, const events::Secrets& secrets, const Console& console) {
  const auto where = paths::server_socket_path();
  auto transport = connect_server(where, cli.timeout);
  if (!transport) {
    return Outcome::failure("Error: " + transport.error().diagnostic() +
                            (transport.error().kind == rpc::ErrorKind::Connection
                                 ? socket_hint(where, transport.error(), console)
                                 : ""));
  }
  if (!cli.command) return Outcome::failure("No command specified. Use --help for usage.");
  return run_command(cli, *transport, secrets, console);
}

// A reader of a pipe (`| jq`, `| less`) takes its answer in pieces; with the default
// 64 KiB the tool waits on it for every piece of a long listing. Only a pipe has a size
// to ask for, and one that is larger already is left as it is; a refusal (the per-user
// limit on pipe memory) leaves the pipe as it was, which works all the same.
void widen_output_pipe() {
  constexpr int kPipeSize = 1 << 20;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeSize) (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
}

// Descriptors 0, 1 and 2 that were closed at start get /dev/null, before anything else
// opens a descriptor: otherwise a socket or a log file would take the number, and output
// meant for the terminal would go into it. One poll finds the closed ones.
void open_standard_descriptors() {
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) <= 0) return;
  for (const pollfd& p : standard) {
    if ((p.revents & POLLNVAL) == 0) continue;
    // The lowest free number: this one, since those below it are open or opened here.
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != p.fd) ::close(fd);
  }
}

}  // namespace

Outcome run(int argc, char** argv, const Console& console, events::Secrets& secrets) {
  auto parsed = parse(argc, argv, console);
  if (auto* exit = std::get_if<Outcome>(&parsed)) return std::move(*exit);
  Cli cli = std::move(std::get<Cli>(parsed));
  hide_secrets(argc, argv, cli.secrets_in_argv);
  const bool profile_typed = cli.profile.has_value();
  if (!cli.profile) cli.profile = default_profile();

  if (cli.status) return managed_status(cli.json, console, cli.timeout);
  if (cli.start) return start_managed_services(console, cli.timeout);
  if (cli.stop) return stop_managed_services(console, cli.timeout);

  const std::string program = program_name(argc > 0 ? argv[0] : std::string_view{});
  const Preparation how{console, process_inputs(), secrets, program,
                        profile_typed ? kProfileOption : "VELK_PROFILE"};
  if (auto ended = prepare(cli, how)) return std::move(*ended);

  auto logging = setup_logging(cli.verbose, console, secrets);
  if (!logging) return std::move(logging.error());
  widen_output_pipe();
  Outcome end = connect_and_run(cli, secrets, console);
  // Released here, on every way out, so that the writer drains before the process exits.
  logging->reset();
  return end;
}

int entry(int argc, char** argv) {
  // Secrets are in this process's memory from the start (the command line) or come into
  // it later (standard input, the prompt): no core file and no debugger of the same user
  // may read them. Set before anything else is read.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  open_standard_descriptors();
  // A closed standard output must surface as EPIPE to the writers, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);

  const Console console = Console::standard();
  // The run's secrets, which every writer masks its text through. The handler of the
  // run's events masks through them for as long as anything may emit one, static
  // destructors included, so they are never destroyed.
  static events::Secrets& secrets = *new events::Secrets;
  Outcome end;
  try {
    end = run(argc, argv, console, secrets);
  } catch (const std::exception& e) {
    end = Outcome::failure(std::string{"Error: "} + e.what());
  }
  (void)console.write_out(end.out, end.out_is_json);
  // A server may quote what it was sent, a password included, in the error it answers.
  (void)console.write_err(secrets.mask(end.err));
  return end.status;
}

}  // namespace velk::roomdeck
