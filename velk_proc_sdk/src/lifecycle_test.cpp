// The lifecycle operations against the scripted process-manager stand-in: each case
// gives the answers the manager plays and what the tool must send, print and report.
#include "velk/proc/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "proc_standin.hpp"
#include "process.hpp"
#include "velk/proc/client.hpp"

namespace velk::proc {
namespace {
namespace asio = boost::asio;

// 30 s becomes 300 ms and 15 s 150 ms; a poll every 20 ms keeps the counts small and
// bounded, so a wait that did not sleep would show as far too many queries.
constexpr auto kPoll = std::chrono::milliseconds{20};
constexpr auto kSecond = std::chrono::milliseconds{10};

template <class T>
T run_on_runtime(asio::awaitable<T> op) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(op), asio::use_future);
  io.run();
  return done.get();
}

enum class Op { Start, Stop };

struct Outcome {
  ProcResult<void> result;
  std::string out;
};

asio::awaitable<Outcome> perform(std::string socket, Op op) {
  ProcTarget where = target::Socket{socket};
  auto client = co_await connect_proc(std::move(where));
  if (!client) co_return Outcome{std::unexpected(client.error()), ""};
  std::ostringstream out;
  WaitOptions options{.poll_interval = kPoll, .second = kSecond, .out = &out};
  if (op == Op::Stop) {
    auto stopped = co_await stop_service(*client, "svc", 15, options);
    co_return Outcome{std::move(stopped), out.str()};
  }
  ServiceBuilder builder{.context_name = "core", .name = "svc"};
  builder = add_action(std::move(builder), new_action_spec("a", "/x/a"));
  builder = add_action(std::move(builder), new_action_spec("b", "/x/b"));
  auto [config, actions] = build(std::move(builder));
  auto step = co_await register_service(*client, std::move(config), std::move(actions), "svc");
  if (step) step = co_await restart_service(*client, "svc");
  if (step) step = co_await wait_until_running(*client, "svc", 30, options);
  co_return Outcome{std::move(step), out.str()};
}

struct Case {
  const char* name;
  Op op;
  const char* script;
  const char* out;    // standard output
  const char* error;  // the failure text, or a prefix of it ending in "..."; "" for success
  std::vector<std::string> methods;
  bool until_deadline = false;  // then more service.status calls follow `methods`
};

const std::vector<std::string> kStartCalls = {"action.set", "action.set", "service.set",
                                              "service.restart"};

std::vector<std::string> start_then(std::vector<std::string> tail) {
  std::vector<std::string> all = kStartCalls;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

const std::string kStatus = "service.status";

const Case kCases[] = {
    {"running at the first query", Op::Start,
     R"({"service.status":[{"result":{"state":"running","pid":4242}}]})",
     "svc started (pid: Some(4242))\n", "", start_then({kStatus})},
    {"ok without a pid", Op::Start, R"({"service.status":[{"result":{"state":"ok"}}]})",
     "svc started (pid: None)\n", "", start_then({kStatus})},
    {"created twice, then running", Op::Start,
     R"({"service.status":[{"result":{"state":"created"}},{"result":{"state":"created"}},
        {"result":{"state":"running","pid":7}}]})",
     "svc started (pid: Some(7))\n", "", start_then({kStatus, kStatus, kStatus})},
    {"no state, then running", Op::Start,
     R"({"service.status":[{"result":{}},{"result":{"state":"running","pid":-1}}]})",
     "svc started (pid: Some(-1))\n", "", start_then({kStatus, kStatus})},
    {"reports error", Op::Start, R"({"service.status":[{"result":{"state":"error"}}]})", "",
     "svc: startup failed \u2014 state 'error'", start_then({kStatus})},
    {"reports failed after starting", Op::Start,
     R"({"service.status":[{"result":{"state":"starting"}},{"result":{"state":"failed"}}]})", "",
     "svc: startup failed \u2014 state 'failed'", start_then({kStatus, kStatus})},
    {"never settles", Op::Start, R"({"service.status":[{"result":{"state":"created"}}]})", "",
     "svc: startup timeout (30s)", start_then({kStatus}), true},
    {"a state that differs in case only", Op::Start,
     R"({"service.status":[{"result":{"state":"Running","pid":1}}]})", "",
     "svc: startup timeout (30s)", start_then({kStatus}), true},
    {"status call fails while starting", Op::Start,
     R"({"service.status":[{"result":{"state":"created"}},{"error":{"code":-32000,"message":"boom"}}]})",
     "", "service_status failed: RPC error -32000: boom", start_then({kStatus, kStatus})},
    {"status connection closed while starting", Op::Start, R"({"service.status":[{"close":true}]})",
     "", "service_status failed: Transport error: Request failed: ...", start_then({kStatus})},
    {"pid given as text", Op::Start,
     R"({"service.status":[{"result":{"state":"running","pid":"4242"}}]})", "",
     "service_status failed: Deserialization error: Failed to deserialize result: ...",
     start_then({kStatus})},
    {"status reply that is not JSON", Op::Start, R"({"service.status":[{"body":"<html>"}]})", "",
     "service_status failed: Deserialization error: Failed to parse response: ...",
     start_then({kStatus})},
    {"first action refused",
     Op::Start,
     R"({"action.set":[{"error":{"code":-32602,"message":"bad spec","data":{"z":1,"a":"q"}}}]})",
     "",
     R"(action_set failed for a: RPC error -32602: bad spec (data: {"a":"q","z":1}))",
     {"action.set"}},
    {"second action refused",
     Op::Start,
     R"({"action.set":[{"result":{"ok":false}},{"close":true}]})",
     "",
     "action_set failed for b: Transport error: Request failed: ...",
     {"action.set", "action.set"}},
    {"service refused",
     Op::Start,
     R"({"service.set":[{"error":{"code":1,"message":"no"}}]})",
     "",
     "service_set failed for svc: RPC error 1: no",
     {"action.set", "action.set", "service.set"}},
    {"restart reply without job_id", Op::Start, R"({"service.restart":[{"result":{"ok":true}}]})",
     "", "service_restart failed for svc: Deserialization error: Failed to deserialize result: ...",
     kStartCalls},

    {"never started",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"created"}}]})",
     "svc is already stopped\n",
     "",
     {kStatus}},
    {"halted",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"halted"}}]})",
     "svc is already stopped\n",
     "",
     {kStatus}},
    {"running, then exited",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"running","pid":5}},{"result":{"state":"exited"}}],
        "service.stop":[{"result":{"ok":false,"cancelled":0}}]})",
     "svc stopped\n",
     "",
     {kStatus, "service.stop", kStatus}},
    {"no state, then stopping, then halted",
     Op::Stop,
     R"({"service.status":[{"result":{}},{"result":{"state":"stopping"}},
        {"result":{"state":"halted"}}]})",
     "svc stopped\n",
     "",
     {kStatus, "service.stop", kStatus, kStatus}},
    {"running, then created for ever",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"created"}}]})",
     "",
     "svc: stop timeout (15s)",
     {kStatus, "service.stop", kStatus},
     true},
    {"stop ends in failed",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"ok"}},{"result":{"state":"failed"}}]})",
     "",
     "svc: stop failed \u2014 state 'failed'",
     {kStatus, "service.stop", kStatus}},
    {"first status query fails",
     Op::Stop,
     R"({"service.status":[{"error":{"code":-32001,"message":"Service not found"}}]})",
     "",
     "service_status failed for svc: RPC error -32001: Service not found",
     {kStatus}},
    {"stop refused",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"running"}}],
        "service.stop":[{"error":{"code":-5,"message":"busy"}}]})",
     "",
     "service_stop failed for svc: RPC error -5: busy",
     {kStatus, "service.stop"}},
    {"stop reply without cancelled",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"running"}}],"service.stop":[{"result":{"ok":true}}]})",
     "",
     "service_stop failed for svc: Deserialization error: Failed to deserialize result: ...",
     {kStatus, "service.stop"}},
    {"status connection closed while stopping",
     Op::Stop,
     R"({"service.status":[{"result":{"state":"running"}},{"close":true}]})",
     "",
     "service_status failed: Transport error: Request failed: ...",
     {kStatus, "service.stop", kStatus}},
};

void expect_text(const std::string& got, std::string_view want) {
  if (want.ends_with("...")) {
    want.remove_suffix(3);
    EXPECT_TRUE(got.starts_with(want)) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

TEST(Lifecycle, PlaysStateSequences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::ProcStandin standin(dir.path(), dir.path() / "p.sock", c.script);
    Outcome got = run_on_runtime(perform(standin.socket().string(), c.op));

    if (*c.error == '\0') {
      EXPECT_TRUE(got.result.has_value()) << got.result.error().text;
    } else {
      ASSERT_FALSE(got.result.has_value());
      expect_text(got.result.error().text, c.error);
    }
    EXPECT_EQ(got.out, c.out);

    auto requests = standin.requests();
    std::vector<std::string> methods;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      methods.push_back(requests[i].method);
      EXPECT_EQ(requests[i].id, i + 1) << "request " << i;
    }
    if (!c.until_deadline) {
      EXPECT_EQ(methods, c.methods);
      continue;
    }
    ASSERT_GE(methods.size(), c.methods.size());
    EXPECT_TRUE(std::equal(c.methods.begin(), c.methods.end(), methods.begin()));
    EXPECT_TRUE(std::all_of(methods.begin() + static_cast<long>(c.methods.size()), methods.end(),
                            [](const std::string& m) { return m == kStatus; }));
    const auto last_other = std::find_if(methods.rbegin(), methods.rend(),
                                         [](const std::string& m) { return m != kStatus; });
    const long polls = last_other - methods.rbegin();
    // The deadline allows one query per poll interval plus the one at its start.
    const long limit = (c.op == Op::Start ? 30 : 15) * kSecond / kPoll + 2;
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, limit);
  }
}

TEST(Lifecycle, SendsTheNameAndNothingElse) {
  testing::TempDir dir;
  testing::ProcStandin standin(
      dir.path(), dir.path() / "p.sock",
      R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"exited"}}]})");
  Outcome got = run_on_runtime(perform(standin.socket().string(), Op::Stop));
  ASSERT_TRUE(got.result.has_value()) << got.result.error().text;
  std::vector<std::string> bodies;
  for (auto& r : standin.requests()) bodies.push_back(r.body);
  EXPECT_EQ(bodies,
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"svc"},"id":1})",
                R"({"jsonrpc":"2.0","method":"service.stop","params":{"name":"svc"},"id":2})",
                R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"svc"},"id":3})",
            }));
}

}  // namespace
}  // namespace velk::proc
