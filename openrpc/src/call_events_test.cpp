#include "call_events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/events/events.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc {
namespace {

// Names of the test's own: the transport knows no secret names of its own.
const std::vector<std::string> kHidden = {"secret", "new_secret"};

TEST(RedactSecrets, HidesTheNamedMembersValuesOnly) {
  struct Case {
    std::string_view name, in, out;
  };
  constexpr Case kCases[] = {
      {"plain name", R"({"secret":"x"})", R"({"secret":"***"})"},
      {"second name, blanks, escapes in the value", R"({"new_secret" : "x\"y", "a":1})",
       R"({"new_secret" : "***", "a":1})"},
      {"escaped name", R"({"s\u0065cret":"x","a":"b"})", R"({"s\u0065cret":"***","a":"b"})"},
      {"escaped solidus in a name is not the name", R"({"secret\/":"x"})", R"({"secret\/":"x"})"},
      {"nested", R"({"p":{"user":"u","secret":"x"}})", R"({"p":{"user":"u","secret":"***"}})"},
      {"inside a list", R"([1,{"secret":"x"},{"secret":"y"}])",
       R"([1,{"secret":"***"},{"secret":"***"}])"},
      {"cut inside the value", R"({"secret":"abc)", R"({"secret":"***")"},
      {"cut after the value", R"({"secret":"abc","b":[1)", R"({"secret":"***","b":[1)"},
      {"not a string", R"({"secret":123,"b":[1]})", R"({"secret":"***","b":[1]})"},
      {"an object", R"({"secret":{"a":"b"},"c":2})", R"({"secret":"***","c":2})"},
      {"a value, not a name", R"(["secret","x"])", R"(["secret","x"])"},
      {"another name", R"({"my_secret":"x","secrets":"y"})", R"({"my_secret":"x","secrets":"y"})"},
      {"not JSON from the fault on", R"({"a":tru,"secret":"x"})", R"({"a":tru"***")"},
      {"trailing text", R"({"a":1} {"secret":"x"})", R"({"a":1} "***")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::redact_secrets(c.in, kHidden), c.out);
  }
  EXPECT_EQ(detail::redact_secrets(R"({"secret":"x"})", {}), R"({"secret":"x"})");
}

class Collect : public events::Handler {
 public:
  void on_event(const events::Event& event) override {
    std::lock_guard lock(mutex_);
    for (const auto& f : event.fields) {
      if (const auto* text = std::get_if<std::string_view>(&f.value)) {
        lines.push_back(std::string(events::level_name(event.level)) + " " +
                        std::string(event.target) + " " + std::string(*text));
      }
    }
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

TEST(CallEvents, TraceShowsTheExchangeButNoSecret) {
  auto collect = std::make_shared<Collect>();
  events::Filter filter;
  filter.add(*events::parse_directive("openrpc=trace"));
  ASSERT_TRUE(events::install(std::move(filter), collect));

  testing::TempDir dir;
  testing::ProxyStandin proxy(
      dir.path(),
      R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":{\"s\\u0065cret\":\"hunter2\"},\"id\":1}"})");
  auto transport = OpenRpcTransport::connect_unix(proxy.socket().string());
  ASSERT_TRUE(transport);
  transport->hide_members(kHidden);
  ASSERT_TRUE(transport->call_body("reset_secret", R"({"user_id":"u","new_secret":"s3cret"})"));

  std::string all;
  for (const auto& line : collect->lines) all += line + "\n";
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  for (
      const std::string& wanted :
      {"debug openrpc call reset_secret id 1 on " + proxy.socket().string(),
       "debug openrpc connected to " + proxy.socket().string(),
       std::string("debug openrpc HTTP 200, 59 body bytes"),
       std::string(
           R"(trace openrpc request {"jsonrpc":"2.0","method":"reset_secret","params":{"user_id":"u","new_secret":"***"},"id":1})"),
       std::string(
           R"(trace openrpc response {"jsonrpc":"2.0","result":{"s\u0065cret":"***"},"id":1})")}) {
    EXPECT_NE(all.find(wanted), std::string::npos) << wanted << "\nin:\n" << all;
  }
}

}  // namespace
}  // namespace velk::rpc
