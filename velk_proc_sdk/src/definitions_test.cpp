/*
 * Checks the JSON form of the action and service records in both directions. The encoding tests
 * compare exact text, so they fix the order of members as well as which ones are left out. Service
 * configs are made through `add_action` and `build`, which ties the builder's rules to the text
 * that results. The last test reads action specs from text and encodes them again to show what
 * survived.
 */
#include "velk/proc/definitions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk/json/record.hpp"

namespace velk::proc {
namespace {

// Starts from a spec with only the two required members, so the expected text differs from
// {"name":"a","script":"b"} just by what `fill` sets.
ActionSpec with(std::function<void(ActionSpec&)> fill) {
  ActionSpec spec = new_action_spec("a", "b");
  fill(spec);
  return spec;
}

// `got` is computed while the table is being built, so all encodings have run before the first
// comparison.
struct Encoded {
  const char* name;
  std::string got;
  std::string want;
};

TEST(Definitions, ActionSpecEncoding) {
  const Encoded cases[] = {
      {"only the required members", json::to_string(new_action_spec("a", "b")),
       R"({"name":"a","script":"b"})"},
      {"health check with an empty policy", json::to_string(with([](ActionSpec& s) {
         // The policy is set but has no members of its own, so it must encode as {} and not
         // vanish.
         s.health_checks =
             std::vector<HealthCheck>{HealthCheck{.health_check_policy = HealthCheckPolicy{}}};
       })),
       R"({"health_checks":[{"health_check_policy":{}}],"name":"a","script":"b"})"},
      {"empty env and tags", json::to_string(with([](ActionSpec& s) {
         // `emplace` makes the optionals hold empty containers. These are sent as {} and [],
         // unlike absent ones, so the encoder itself does not drop what is empty; for services,
         // `build` does that.
         s.env.emplace();
         s.tags.emplace();
       })),
       R"({"env":{},"name":"a","script":"b","tags":[]})"},
      {"negative integer", json::to_string(with([](ActionSpec& s) { s.log_level_max = -1; })),
       R"({"log_level_max":-1,"name":"a","script":"b"})"},
      {"escapes and UTF-8", json::to_string(new_action_spec("q\"\\\n\x01", "caf\u00e9/\u2014")),
       "{\"name\":\"q\\\"\\\\\\n\\u0001\",\"script\":\"caf\u00e9/\u2014\"}"},
      {"every member, in declared order", json::to_string(with([](ActionSpec& s) {
         // The first dependency leaves its type unset and encodes as {"action":"x"}, the second
         // carries "hard"; both forms can stand in one list.
         s.depends_on = std::vector<ActionDependency>{{"x", std::nullopt}, {"y", "hard"}};
         s.description = "d";
         s.dir = "/w";
         // Written as Z, A but expected as A, Z: std::map sorts its keys, so the text does not
         // depend on the order of insertion.
         s.env = std::map<std::string, std::string>{{"Z", "1"}, {"A", "2"}};
         s.health_checks = std::vector<HealthCheck>{HealthCheck{
             .action = "a",
             .health_check_policy =
                 HealthCheckPolicy{
                     .interval_ms = 1, .retries = 2, .start_period_ms = 3, .timeout_ms = 4},
             .http_url = "h",
             .openrpc_http_url = "o",
             .openrpc_socket = "s",
             .tcp_port = 80}};
         s.interpreter = "exec";
         // False here, and zero for the log level below, are set values and must be sent; only an
         // unset optional is left out.
         s.is_process = false;
         s.kill_other = KillOther{.action = "k",
                                  .port = std::vector<std::int64_t>{1, -2},
                                  .process_filters = std::vector<std::string>{"p"},
                                  .socket = std::vector<std::string>{}};
         // Together with the -1 of an earlier row this shows that the number is passed on without
         // a lower bound at zero.
         s.log_level_max = 0;
         s.retry_policy = RetryPolicy{.backoff = false,
                                      .delay_ms = 1,
                                      .max_attempts = 2,
                                      .max_delay_ms = 3,
                                      .stability_period_ms = 4,
                                      .start_timeout_ms = 5};
         s.schedule_policy = SchedulePolicy{.cron = "* * *",
                                            .end_time = 9,
                                            .interval_ms = 8,
                                            .nr_of_instances = 7,
                                            .start_time = 6};
         s.stop_signal = "SIGINT";
         s.stop_timeout_ms = 10;
         s.tags = std::vector<std::string>{"t1", "t2"};
         s.timeout_ms = 11;
         s.tty = true;
       })),
       R"({"depends_on":[{"action":"x"},{"action":"y","dep_type":"hard"}],"description":"d",)"
       R"("dir":"/w","env":{"A":"2","Z":"1"},"health_checks":[{"action":"a",)"
       R"("health_check_policy":{"interval_ms":1,"retries":2,"start_period_ms":3,"timeout_ms":4},)"
       R"("http_url":"h","openrpc_http_url":"o","openrpc_socket":"s","tcp_port":80}],)"
       R"("interpreter":"exec","is_process":false,"kill_other":{"action":"k","port":[1,-2],)"
       R"("process_filters":["p"],"socket":[]},"log_level_max":0,"name":"a",)"
       R"("retry_policy":{"backoff":false,"delay_ms":1,"max_attempts":2,"max_delay_ms":3,)"
       R"("stability_period_ms":4,"start_timeout_ms":5},"schedule_policy":{"cron":"* * *",)"
       R"("end_time":9,"interval_ms":8,"nr_of_instances":7,"start_time":6},"script":"b",)"
       R"("stop_signal":"SIGINT","stop_timeout_ms":10,"tags":["t1","t2"],"timeout_ms":11,"tty":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Keeps only the config half of the pair; the specs are dropped, so a row sees its actions just as
// the names in the config.
std::string built(ServiceBuilder builder) {
  return json::to_string(build(std::move(builder)).first);
}

TEST(Definitions, ServiceBuilderLeavesOutWhatIsEmpty) {
  // The context name and the service name are required and stay in the text even as "", whereas
  // empty optional texts and lists disappear. An unset `critical` is absent too, not false. The
  // two dependency rows prove that either list alone brings in the "dependencies" object without
  // an empty partner. In the last row the inner `add_action` runs first, which gives
  // ["one","two"].
  const Encoded cases[] = {
      {"nothing but the names", built(ServiceBuilder{.context_name = "c", .name = "n"}),
       R"({"context_name":"c","service":{"name":"n"}})"},
      {"empty names are still sent", built(ServiceBuilder{}),
       R"({"context_name":"","service":{"name":""}})"},
      {"requires only",
       built(ServiceBuilder{.context_name = "c", .name = "n", .requires_ = {"db"}}),
       R"({"context_name":"c","service":{"dependencies":{"requires":["db"]},"name":"n"}})"},
      {"after only",
       built(ServiceBuilder{.context_name = "c", .name = "n", .after = {"net", "db"}}),
       R"({"context_name":"c","service":{"dependencies":{"after":["net","db"]},"name":"n"}})"},
      {"everything",
       built(add_action(add_action(ServiceBuilder{.context_name = "c",
                                                  .name = "n",
                                                  .description = "d",
                                                  .status = "start",
                                                  .class_ = "user",
                                                  .requires_ = {"r"},
                                                  .after = {"f"},
                                                  .critical = true},
                                   new_action_spec("one", "/1")),
                        new_action_spec("two", "/2"))),
       R"({"context_name":"c","service":{"actions":["one","two"],"class":"user","critical":true,)"
       R"("dependencies":{"after":["f"],"requires":["r"]},"description":"d","name":"n",)"
       R"("status":"start"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Definitions, BuildKeepsTheActionsInOrder) {
  ActionSpec second = new_action_spec("second", "/2");
  // Setting `tty` on the second spec alone lets the checks below notice if the specs were swapped
  // or lost members on the way through the builder.
  second.tty = true;
  auto [config, actions] = build(
      add_action(add_action(ServiceBuilder{.name = "n"}, new_action_spec("first", "/1")), second));
  // Must be an ASSERT: with fewer than two specs, the indexing below would read past the end of
  // the vector.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(json::to_string(actions[0]), R"({"name":"first","script":"/1"})");
  EXPECT_EQ(json::to_string(actions[1]), R"({"name":"second","script":"/2","tty":true})");
  // The names in the config and the separate specs have to run in the same order, since
  // `add_action` appends to both lists together.
  EXPECT_EQ(config.service.actions, (std::vector<std::string>{"first", "second"}));
}

TEST(Definitions, ReadBackLeniently) {
  struct Row {
    const char* name;
    const char* text;
    const char* reencoded;  // or the start of the error message
    bool ok;
  } rows[] = {
      {"other members skipped, null as absent",
       R"({"x":[1,{"y":null}],"script":"s","tty":null,"name":"n","env":{"b":"2","a":"1"}})",
       R"({"env":{"a":"1","b":"2"},"name":"n","script":"s"})", true},
      {"a nested record as an array",
       R"({"name":"n","script":"s","kill_other":[null,[8],null,["/s"]]})",
       R"({"kill_other":{"port":[8],"socket":["/s"]},"name":"n","script":"s"})", true},
      {"required member missing", R"({"name":"n"})", "missing field `script`", false},
      {"member twice", R"({"name":"n","script":"s","name":"m"})", "duplicate field `name`", false},
      {"integer with a fraction", R"({"name":"n","script":"s","timeout_ms":1.5})", "invalid type",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto spec = json::read<ActionSpec>(row.text);
    // Has to stop the test on a mismatch, because the branches below read either the value or the
    // error, and reading the one that is not there is undefined.
    ASSERT_EQ(spec.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(json::to_string(*spec), row.reencoded);
    } else {
      // Only the start is compared, so a row may give just "invalid type" and leave the details
      // open.
      EXPECT_TRUE(spec.error().message.starts_with(row.reencoded)) << spec.error().message;
    }
  }
}

}  // namespace
}  // namespace velk::proc
