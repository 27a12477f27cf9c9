#pragma once
// The requests a managed start sends the process manager, byte for byte: what the unit
// test of the definitions and the end-to-end runs both hold the tool to.
#include <optional>
#include <string>

namespace velk::roomdeck {

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The three params objects a start sends first, with {D}, {S} and {U} standing for the
// program directory, the server socket and the UI socket, and {E} for the environment
// member that VELK_SOCKET_DIR adds.
inline const std::string kServerParams =
    R"({"spec":{{E}"health_checks":[{"action":"velk_roomdeck_server","health_check_policy":)"
    R"({"interval_ms":2000,"retries":3,"start_period_ms":3000,"timeout_ms":5000},)"
    R"("openrpc_socket":"{S}"}],"interpreter":"exec","is_process":true,"kill_other":)"
    R"({"socket":["{S}"]},"name":"velk_roomdeck_server","retry_policy":{"backoff":true,)"
    R"("delay_ms":2000,"max_attempts":5,"max_delay_ms":60000,"start_timeout_ms":30000},)"
    R"("script":"{D}/velk_roomdeck_server","stop_signal":"SIGTERM","stop_timeout_ms":10000}})";
inline const std::string kUiParams =
    R"({"spec":{{E}"health_checks":[{"action":"velk_roomdeck_ui","health_check_policy":)"
    R"({"interval_ms":3000,"retries":3,"start_period_ms":5000,"timeout_ms":5000},)"
    R"("http_url":"unix:{U}:/health"}],"interpreter":"exec","is_process":true,"kill_other":)"
    R"({"socket":["{U}"]},"name":"velk_roomdeck_ui","retry_policy":{"backoff":true,)"
    R"("delay_ms":2000,"max_attempts":5,"max_delay_ms":60000,"start_timeout_ms":30000},)"
    R"("script":"{D}/velk_roomdeck_ui","stop_signal":"SIGTERM","stop_timeout_ms":10000}})";
inline const std::string kServiceParams =
    "{\"config\":{\"context_name\":\"core\",\"service\":{\"actions\":[\"velk_roomdeck_server\","
    "\"velk_roomdeck_ui\"],\"class\":\"user\",\"description\":\"Velk Roomdeck \u2014 "
    "multi-profile Matrix server management\",\"name\":\"velk_roomdeck\",\"status\":\"start\"}}}";

inline std::string fill(const std::string& text, const std::string& d, const std::string& s,
                        const std::string& u, const std::optional<std::string>& socket_dir = {}) {
  const std::string env =
      socket_dir ? R"("env":{"VELK_SOCKET_DIR":")" + *socket_dir + R"("},)" : std::string();
  return replace_all(replace_all(replace_all(replace_all(text, "{E}", env), "{D}", d), "{S}", s),
                     "{U}", u);
}

}  // namespace velk::roomdeck
