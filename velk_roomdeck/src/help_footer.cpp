/*
 * Keeps the examples and the environment variables in constant tables and lays them out as the end
 * of the top-level help. The spans handed out view those static tables, so they stay valid for the
 * whole run. The socket line is worked out on each call, and the text ends without a newline,
 * which help_text() adds.
 */
#include "help_footer.hpp"

#include <algorithm>
#include <array>

#include "velk/paths/paths.hpp"

namespace velk::roomdeck {
namespace {

// The size is written out: an added entry needs a higher count, and a count set too high leaves an
// empty entry that would still be printed.
constexpr std::array<Example, 5> kExamples = {{
    {"health", "Is the proxy server up, and does it reach its homeserver?"},
    {"users list", "Every user of the default profile"},
    {"--profile work rooms list --json", "The rooms of the profile 'work', as JSON"},
    {"send --room-id '!general:example.org' --message 'Deploy finished.'",
     "A room id starts with '!': single quotes keep bash from expanding it"},
    {"messages --room-id '!general:example.org' --limit 10", "The last ten messages of a room"},
}};

constexpr std::array<Variable, 5> kEnvironment = {{
    {"VELK_SOCKET_DIR",
     "Directory of the service sockets; the proxy server's is <dir>/velk_roomdeck/rpc.sock "
     "(default: <home>/velk/var/sockets)"},
    {"VELK_PROC_SOCKET", "The process manager's socket (default: <socket dir>/velk_proc/rpc.sock)"},
    {"HOME",
     "The home directory, of the default sockets and of the log files (default: the user "
     "database's, else /tmp)"},
    {"VELK_LOG", "Extra event filter directives, e.g. openrpc=debug (default: none)"},
    {"VELK_PROFILE", "The profile of a command given no --profile (default: the server's first)"},
}};

}  // namespace

std::span<const Example> examples() {
  return kExamples;
}

std::span<const Variable> environment() {
  return kEnvironment;
}

std::string help_footer(std::string_view program) {
  std::string text = "Examples:\n";
  for (const Example& e : kExamples) {
    text.append("  ").append(program).append(" ").append(e.args).append("\n      ");
    text.append(e.help).append("\n");
  }
  text += "\nEnvironment:\n";
  for (const Variable& v : kEnvironment) {
    std::string name{v.name};
    // Pads to 18 characters so the texts line up: "HOME" gets 14 blanks, VELK_PROC_SOCKET two. A
    // name of 18 or more still gets one blank, so it never runs into its text.
    name.resize(std::max<std::size_t>(name.size() + 1, 18), ' ');
    text.append("  ").append(name).append(v.help).append("\n");
  }
  const paths::SocketLocation server = paths::server_socket_path();
  text += "Here the proxy server's socket is " + server.path + " (from " +
          std::string{paths::origin_name(server.origin)} + ").";
  return text;
}

}  // namespace velk::roomdeck
