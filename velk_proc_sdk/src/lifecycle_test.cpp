// The lifecycle operations against the scripted process-manager stand-in: each case
// gives the answers the manager plays and what the operations must send and report.
#include "velk/proc/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proc_standin.hpp"
#include "process.hpp"
#include "velk/proc/client.hpp"

namespace velk::proc {
namespace {

// Time that moves only when a wait sleeps: a 30-second wait passes at once, and the
// number of queries it makes is exact.
class ManualClock final : public WaitClock {
 public:
  // Starts at the clock's epoch. The waits use differences from their first reading, so the
  // starting point does not matter.
  time_point now() override { return now_; }
  void sleep(std::chrono::milliseconds length) override {
    sleeps.push_back(length);
    now_ += length;
  }

  std::vector<std::chrono::milliseconds> sleeps;

 private:
  time_point now_{};
};

enum class Op { Start, Stop };

// What one run left behind: its final result and the traces of its wait. Both lists are empty when
// no wait was reached.
struct Outcome {
  ProcResult<Report> result;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> seen;  // "{name} {state or -} {ms waited} {verdict}" per reply
};

// Plays one operation against the manager at `socket`. Start registers two actions and a service,
// restarts it and waits up to 30 s; Stop is a single stop_service call with 15 s. The options
// point to a clock and a list that are locals here, so they must not be used after the return.
Outcome perform(std::string socket, Op op) {
  ProcTarget where = target::Socket{socket};
  auto client = connect_proc(std::move(where));
  if (!client) return Outcome{std::unexpected(client.error()), {}, {}};
  ManualClock clock;
  std::vector<std::string> seen;
  WaitOptions options{.clock = &clock, .on_status = [&](const WaitStatus& s) {
                        // Indexed by the enumerator's value, so the words must follow the order of
                        // WaitStatus::Verdict.
                        constexpr const char* kVerdicts[] = {"waiting", "settled", "failed"};
                        seen.push_back(s.name + " " + s.state.value_or("-") + " " +
                                       std::to_string(s.waited.count()) + " " +
                                       kVerdicts[static_cast<int>(s.verdict)]);
                      }};
  if (op == Op::Stop) {
    // The options are passed by copy, but the copy still drives this clock and fills this `seen`,
    // which are read once the call has returned.
    auto stopped = stop_service(*client, "svc", 15, options);
    return Outcome{std::move(stopped), clock.sleeps, seen};
  }
  ServiceBuilder builder{.context_name = "core", .name = "svc"};
  // With two actions, a refusal of the second can be told from one of the first: the failure text
  // names "a" or "b".
  builder = add_action(std::move(builder), new_action_spec("a", "/x/a"));
  builder = add_action(std::move(builder), new_action_spec("b", "/x/b"));
  auto [config, actions] = build(std::move(builder));
  auto step = register_service(*client, std::move(config), std::move(actions), "svc");
  // Each step runs only if the one before it succeeded, so a refused service.set leaves no
  // service.restart among the requests.
  if (step) step = restart_service(*client, "svc");
  if (!step) return Outcome{std::unexpected(std::move(step.error())), clock.sleeps, seen};
  auto running = wait_until_running(*client, "svc", 30, options);
  return Outcome{std::move(running), clock.sleeps, seen};
}

// One row of the table: what to run, what the manager answers, and the text and calls expected. A
// row fills either `out` or `error`, and the empty `error` is what marks a success.
struct Case {
  const char* name;
  Op op;
  // JSON from a method's name to the answers it gives in turn. The rows rely on the last answer
  // repeating and on methods left out being answered with a success.
  const char* script;
  const char* out;    // the report's line
  const char* error;  // the failure text, or a prefix of it ending in "..."; "" for success
  // Methods of the requests in the order sent. For a wait that times out, the last entry is its
  // first query.
  std::vector<std::string> methods;
  bool until_deadline = false;  // then service.status calls follow `methods` until it
};

// The two action.set calls match the actions "a" and "b" that perform registers. This list and
// kStatus must stay above kCases: objects at this scope are initialised in order of definition,
// and the table's rows copy both.
const std::vector<std::string> kStartCalls = {"action.set", "action.set", "service.set",
                                              "service.restart"};

// Passing {kStatus, kStatus} gives six methods: the four calls that come before the wait, then two
// queries.
std::vector<std::string> start_then(std::vector<std::string> tail) {
  std::vector<std::string> all = kStartCalls;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

const std::string kStatus = "service.status";

// The rows for Start come first, then those for Stop. Some pin down the limits of the rules:
// "Running" never settles a startup; a pid given as text is an error, not a missing pid; a reply
// with "ok":false still counts as a call that succeeded; and "created" means already stopped as
// the first answer, but not after a stop request.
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

// A trailing "..." leaves the rest open: "Request failed: ..." accepts whatever detail follows
// "Request failed: ". Without it the whole text must match.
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
    Outcome got = perform(standin.socket().string(), c.op);

    if (*c.error == '\0') {
      // ASSERT because the result is dereferenced next. Its failure leaves the whole test, so the
      // remaining rows are not run.
      ASSERT_TRUE(got.result.has_value()) << got.result.error().text;
      EXPECT_EQ(report_line(*got.result), c.out);
    } else {
      ASSERT_FALSE(got.result.has_value());
      expect_text(got.result.error().text, c.error);
    }

    auto requests = standin.requests();
    std::vector<std::string> methods;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      methods.push_back(requests[i].method);
      // Ids run 1, 2, 3 over one client's calls, whatever the method.
      EXPECT_EQ(requests[i].id, i + 1) << "request " << i;
    }
    // A wait sleeps one poll interval after every reply that does not end it; only a
    // wait that runs out sleeps after its last one.
    const long queries =
        std::count(methods.begin(), methods.end(), kStatus) - (c.op == Op::Stop ? 1 : 0);
    // Stop's first query comes before its wait and is already taken off. Three queries ending in
    // "running" give 2 sleeps; a startup that times out gives 61 for 61. The floor of 0 covers
    // runs that never waited, where queries - 1 is -1.
    const long sleeps = std::max(c.until_deadline ? queries : queries - 1, 0L);
    // perform sets no poll interval, so this also checks that the default is 500 ms.
    EXPECT_EQ(got.sleeps, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(sleeps),
                                                                 std::chrono::milliseconds{500}));
    if (!c.until_deadline) {
      EXPECT_EQ(methods, c.methods);
      continue;
    }
    // Queries at 0, 0.5, ... and at the deadline itself; the next turn is past it.
    std::vector<std::string> want = c.methods;
    // The 1 taken off is the query already listed. Start: 30 s / 0.5 s + 1 = 61 queries, so 5 - 1
    // + 61 = 65 calls. Stop: 15 s gives 31, so 3 - 1 + 31 = 33.
    want.resize(c.methods.size() - 1 + (c.op == Op::Start ? 61 : 31), kStatus);
    EXPECT_EQ(methods, want);
  }
}

// What a watcher of the waits sees: every reply, settling or not, with the time waited.
TEST(Lifecycle, ReportsEveryStatusReplyWithTheTimeWaited) {
  // For Stop, the first scripted reply answers stop_service's own query, which on_status does not
  // get, so `seen` opens with the second reply at 0 ms. A service already exited is not waited for
  // and leaves the list empty.
  struct {
    Op op;
    const char* script;
    std::vector<std::string> seen;
  } cases[] = {
      {Op::Start,
       R"({"service.status":[{"result":{}},{"result":{"state":"starting"}},
           {"result":{"state":"running","pid":9}}]})",
       {"svc - 0 waiting", "svc starting 500 waiting", "svc running 1000 settled"}},
      {Op::Start,
       R"({"service.status":[{"result":{"state":"exited"}},{"result":{"state":"failed"}}]})",
       {"svc exited 0 waiting", "svc failed 500 failed"}},
      {Op::Stop,
       R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"stopping"}},
           {"result":{"state":"halted"}}]})",
       {"svc stopping 0 waiting", "svc halted 500 settled"}},
      {Op::Stop,
       R"({"service.status":[{"result":{"state":"ok"}},{"result":{"state":"running"}},
           {"result":{"state":"error"}}]})",
       {"svc running 0 waiting", "svc error 500 failed"}},
      {Op::Stop, R"({"service.status":[{"result":{"state":"exited"}}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::TempDir dir;
    testing::ProcStandin standin(dir.path(), dir.path() / "p.sock", c.script);
    Outcome got = perform(standin.socket().string(), c.op);
    EXPECT_EQ(got.seen, c.seen);
  }
}

TEST(Lifecycle, TimeoutsEndOnePollPastTheDeadline) {
  testing::TempDir dir;
  testing::ProcStandin standin(dir.path(), dir.path() / "p.sock",
                               R"({"service.status":[{"result":{"state":"created"}}]})");
  Outcome got = perform(standin.socket().string(), Op::Start);
  ASSERT_FALSE(got.result.has_value());
  // ASSERT, since back() below needs a list that is not empty.
  ASSERT_EQ(got.seen.size(), 61u);
  // The reply on the deadline is still judged "waiting"; the timeout comes on the next turn, at
  // 30500 ms, without another query.
  EXPECT_EQ(got.seen.back(), "svc created 30000 waiting");
}

TEST(Lifecycle, SendsTheNameAndNothingElse) {
  testing::TempDir dir;
  testing::ProcStandin standin(
      dir.path(), dir.path() / "p.sock",
      R"({"service.status":[{"result":{"state":"running"}},{"result":{"state":"exited"}}]})");
  Outcome got = perform(standin.socket().string(), Op::Stop);
  ASSERT_TRUE(got.result.has_value()) << got.result.error().text;
  std::vector<std::string> bodies;
  for (auto& r : standin.requests()) bodies.push_back(r.body);
  // Whole bodies are compared as text, so key order, spacing and ids count, and an extra parameter
  // would fail. The 15 s limit is not among them: the wait applies it on the client's side.
  EXPECT_EQ(bodies,
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"svc"},"id":1})",
                R"({"jsonrpc":"2.0","method":"service.stop","params":{"name":"svc"},"id":2})",
                R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"svc"},"id":3})",
            }));
}

}  // namespace
}  // namespace velk::proc
