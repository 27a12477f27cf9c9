// velk_consumer <proxy socket dir> <log dir> <process manager socket>: a program of its own
// that calls every public function of the logger, the proxy server's SDK and the process
// manager's SDK, with only the installed headers, and prints one line for each part. A
// header that leaves a type its functions need incomplete fails this build.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "velk/logger/bridge.hpp"
#include "velk/logger/config.hpp"
#include "velk/logger/error.hpp"
#include "velk/logger/limits.hpp"
#include "velk/logger/line.hpp"
#include "velk/logger/logger.hpp"
#include "velk/proc/client.hpp"
#include "velk/proc/definitions.hpp"
#include "velk/proc/lifecycle.hpp"
#include "velk/proc/message_error.hpp"
#include "velk/roomdeck/connect.hpp"
#include "velk/roomdeck/methods.hpp"
#include "velk/roomdeck/records.hpp"

namespace {

// Reports on standard error and returns 1, so that a check can print its reason and leave its
// function in one statement. The precision argument bounds the first text because a string_view
// need not end in a null byte.
int failed(std::string_view what, const std::string& why) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), why.c_str());
  return 1;
}

// Goes from the logger's plain helpers to a started Logger and leaves at the first check that
// fails. Where two functions give the same result in different forms, one appending and one
// returning, the results are held against each other.
int use_logger(const std::string& log_dir) {
  namespace log = velk::log;
  log::LoggerConfig config;
  if (log::LoggerConfig::default_log_dir().empty()) return failed("default_log_dir", "empty");
  config.log_dir = log_dir;
  auto parts = log::check_src("consumer.app");
  if (!parts) return failed("check_src", parts.error().message());
  if (log::check_src("a.b.c.d")) return failed("check_src", "took four parts");
  if (log::check_src("").error().debug().empty()) return failed("LoggerError", "no debug form");
  // One reading of the clock serves both forms of the path; a second reading could fall in a later
  // second and make them differ without a fault in either.
  const auto now = log::system_seconds();
  const auto day = log::utc_month_day(now);
  std::string path;
  log::append_target_path(path, log_dir, *parts, now);
  if (path != log::target_path(log_dir, *parts, now).string() ||
      !path.starts_with(log::src_dir(log_dir, *parts).string()) || day.month < 1) {
    return failed("target_path", path);
  }
  const std::string_view tags[] = {"consumer", "app"};
  std::string line;
  log::append_line(line, 0, 0, log::Level::info, tags, "hello");
  if (line != log::format_line(0, 0, log::Level::info, tags, "hello") || !log::fits_size("hello")) {
    return failed("format_line", line);
  }
  // A new limiter must let a source's first line through, and that one check must leave exactly
  // one source tracked.
  log::RateLimiter limiter(config);
  if (!limiter.enabled() || !limiter.check("consumer.app", now) || limiter.tracked() != 1) {
    return failed("RateLimiter", "did not count the source");
  }

  auto logger = log::Logger::start(config);
  if (!logger) return failed("Logger::start", logger.error().message());
  (*logger)->log("consumer.app", log::Level::info, "hello from a consumer");
  log::EventBridge bridge("consumer.bridge", *logger, log::EchoStream::standard_error);
  const velk::events::Field fields[] = {{"message", std::string_view{"from the bridge"}}};
  const velk::events::Event event{velk::events::Level::warn, "consumer", fields};
  bridge.on_event(event);
  if (log::console_tag(event.level).empty() || log::log_level(event.level) != log::Level::warn ||
      log::event_message(event) != "from the bridge" || (*logger)->config().log_dir != log_dir) {
    return failed("EventBridge", "the event's forms are wrong");
  }
  (*logger)->shutdown();
  // The drops are read after shutdown, so one that the logger counts while it closes fails the
  // check too.
  if (!(*logger)->is_shut_down() || (*logger)->drops().total() != 0) {
    return failed("Logger", "not shut down cleanly");
  }
  std::printf("logger: two lines under %s\n", log_dir.c_str());
  return 0;
}

// Calls the proxy server through the functions that return whole values, then through the
// overloads that fill an index, and compares the two. The comparison holds only while nothing else
// changes the server's users and rooms, and the room !chat:main.test must accept each call made on
// it.
int use_roomdeck(const std::string& socket_dir) {
  namespace rd = velk::roomdeck;
  // The trusted connect at a named directory, as VELK_SOCKET_DIR names it.
  auto transport =
      rd::connect_server({socket_dir + "/velk_roomdeck/rpc.sock", velk::paths::Origin::socket_dir},
                         std::chrono::seconds{10});
  if (!transport) return failed("connect_server", transport.error().message());
  const rd::Transport& t = *transport;
  auto health = rd::health(t, {});
  auto profiles = rd::list_profiles(t);
  auto users = rd::list_users(t, {});
  auto rooms = rd::list_rooms(t, {});
  auto stats = rd::server_stats(t, {});
  auto created = rd::create_user(t, {"consumer", "c0nsumer pw", std::nullopt, false, std::nullopt});
  if (!health || !profiles || !users || !rooms || !stats || !created) {
    return failed("the proxy's reads", "a call failed");
  }
  auto reset = rd::reset_password(t, {created->user_id, "n3w pw", std::nullopt});
  // The size check further down expects one user more than the first listing, although this one is
  // deleted before the second: a delete has to leave the user listed. If `users` holds 3,
  // user_index must hold 4.
  auto deleted = rd::delete_user(t, {created->user_id, std::nullopt});
  // Disabling comes before enabling, so the room is enabled again when the message is sent and
  // read back.
  auto disabled = rd::disable_room(t, {"!chat:main.test"});
  auto enabled = rd::enable_room(t, {"!chat:main.test"});
  auto sent = rd::send_message(t, {"!chat:main.test", "from a consumer", std::nullopt});
  auto messages = rd::get_messages(t, {"!chat:main.test", 100, std::nullopt});
  // The large lists in one pass, noting only the members a caller prints.
  constexpr std::string_view user_texts[] = {"user_id"}, user_flags[] = {"is_admin"};
  constexpr std::string_view room_texts[] = {"room_id"}, message_texts[] = {"body"};
  velk::json::ListIndex user_index({.texts = user_texts, .flags = user_flags});
  velk::json::ListIndex room_index({.texts = room_texts});
  velk::json::ListIndex message_index({.texts = message_texts});
  auto users_body = rd::list_users(t, {}, user_index);
  auto rooms_body = rd::list_rooms(t, {}, room_index);
  auto messages_body = rd::get_messages(t, {"!chat:main.test", 1, std::nullopt}, message_index);
  if (!reset || !deleted || !disabled || !enabled || !sent || !messages || !users_body ||
      !rooms_body || !messages_body) {
    return failed("the proxy's changes", "a call failed");
  }
  // Members are read by their position in the names given to the index: flag(0) is is_admin, the
  // first of user_flags.
  std::size_t indexed_admins = 0;
  for (const velk::json::ListElement& user : user_index) indexed_admins += user.flag(0);
  // Each element's body is appended to the same string, so the comparison below holds only when
  // the index yields the sent message and no other text.
  std::string last_body;
  for (const velk::json::ListElement& message : message_index)
    message.append_text(0, "", last_body);
  // The user created since the first listing is in the second.
  if (room_index.size() != rooms->size() || user_index.size() != users->size() + 1 ||
      last_body != "from a consumer") {
    return failed("the indexed lists", "they differ from the generic ones");
  }
  // The generic values are whole JSON values: a caller reads their members.
  std::size_t admins = 0;
  // An element that is no object, has no is_admin, or has one other than true adds nothing to the
  // count; user.end() covers the first two cases.
  for (const auto& user : *users) {
    const auto flag = user.is_object() ? user.find("is_admin") : user.end();
    admins += flag != user.end() && *flag == true;
  }
  // The generic list was read before the create and the indexed one after it, so equal counts also
  // require that the created user is no administrator.
  if (admins != indexed_admins) return failed("the indexed users", "other administrators");
  // The same list read as it arrives, each run of elements as it is complete.
  std::size_t streamed = 0;
  // Takes the elements that did not go through the callback. The two shares must add up to the
  // whole list: of five users, three streamed leave two here.
  velk::json::ListIndex rest({.texts = user_texts});
  const velk::rpc::ElementRuns runs =
      [&](velk::json::Reader& run) -> velk::rpc::RpcResult<std::optional<velk::json::RunRead>> {
    // Each run gets an index of its own, gone when the callback returns, so only its size is kept.
    // The returned read tells the caller how the run went.
    velk::json::ListIndex part({.texts = user_texts});
    const velk::json::RunRead read = part.read_run(run);
    streamed += part.size();
    return read;
  };
  if (!rd::list_users(t, {}, rest, runs) || streamed + rest.size() != user_index.size()) {
    return failed("the users read as they arrive", "other users");
  }
  // The string made by value_or lives until the end of this whole call, so its c_str stays valid
  // while printf reads it.
  std::printf(
      "roomdeck: healthy=%s server=%s profiles=%zu users=%zu admins=%zu rooms=%zu "
      "messages=%zu created=%s\n",
      health->healthy ? "true" : "false", health->server_name.value_or("-").c_str(),
      profiles->size(), users->size(), admins, rooms->size(), messages->size(),
      created->user_id.c_str());
  return 0;
}

// Takes one service through its life: definitions stored, service registered, restarted, seen
// running, stopped, then restarted and stopped again by the client's direct calls. Each step
// builds on the one before, and a failure returns at once, leaving the service as the last
// successful step left it.
int use_proc(const std::string& socket) {
  namespace proc = velk::proc;
  // The action has to last: one that ended at once might never be seen running by the wait and the
  // status call below.
  proc::ActionSpec sleeper = proc::new_action_spec("consumer-sleeper", "sleep 30");
  sleeper.interpreter = "sh";
  proc::ServiceBuilder builder{"consumer", "consumer", "A consumer's service", "active", "app"};
  // The builder is moved from here and must not be used afterwards. The build gives two parts:
  // service_set takes the config alone, register_service takes both.
  auto [config, actions] = proc::build(proc::add_action(std::move(builder), sleeper));
  auto client = proc::connect_proc(proc::target::Socket{socket}, {std::chrono::seconds{10}});
  if (!client) return failed("connect_proc", client.error().text);
  if (!client->action_set(sleeper) || !client->service_set(config)) {
    return failed("action_set", "the definitions were not taken");
  }
  if (auto r = proc::register_service(*client, config, actions, "consumer"); !r) {
    return failed("register_service", r.error().text);
  }
  if (auto r = proc::restart_service(*client, "consumer"); !r) {
    return failed("restart_service", r.error().text);
  }
  const proc::WaitOptions quick{std::chrono::milliseconds{50}, nullptr, {}};
  auto running = proc::wait_until_running(*client, "consumer", 20, quick);
  if (!running) return failed("wait_until_running", running.error().text);
  // This is a request of its own after the wait, so the service must not only have reached the
  // running state but still be in it.
  auto status = client->service_status("consumer");
  if (!status || status->state != "running") return failed("service_status", "not running");
  auto stopped = proc::stop_service(*client, "consumer", 20, quick);
  if (!stopped) return failed("stop_service", stopped.error().text);
  // The service has stopped already, so this wait must succeed on a state reached before it began.
  auto again = proc::wait_until_stopped(*client, "consumer", 20, quick);
  if (!again) return failed("wait_until_stopped", again.error().text);
  if (!client->service_restart("consumer") || !client->service_stop("consumer")) {
    return failed("service_restart", "a call failed");
  }
  // Each report is a line of its own.
  std::printf("proc: %sproc: %s", proc::report_line(*running).c_str(),
              proc::report_line(*stopped).c_str());
  return 0;
}

}  // namespace

// Runs the logger first, then the proxy, then the process manager, which is not the order of the
// arguments. The exit status is 2 for a wrong number of arguments, 1 from the first part that
// fails, and 0 when all three pass.
int main(int argc, char** argv) {
  // argc counts the program's own name, so three arguments make 4.
  if (argc != 4) {
    std::fprintf(stderr, "usage: velk_consumer <proxy socket dir> <log dir> <proc socket>\n");
    return 2;
  }
  if (const int status = use_logger(argv[2]); status != 0) return status;
  if (const int status = use_roomdeck(argv[1]); status != 0) return status;
  return use_proc(argv[3]);
}
