#include "call_events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "proxy_standin.hpp"
#include "run_awaitable.hpp"
#include "velk/events/events.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc {
namespace {
namespace asio = boost::asio;

TEST(RedactSecrets, HidesPasswordValuesOnly) {
  struct Case {
    std::string_view name, in, out;
  };
  constexpr Case kCases[] = {
      {"password", R"({"password":"x"})", R"({"password":"***"})"},
      {"new password with blanks and escapes", R"({"new_password" : "x\"y", "a":1})",
       R"({"new_password" : "***", "a":1})"},
      {"nested", R"({"p":{"user":"u","password":"x"}})", R"({"p":{"user":"u","password":"***"}})"},
      {"cut inside the value", R"({"password":"abc)", R"({"password":"***")"},
      {"not a string", R"({"password":123,"b":[1]})", R"({"password":"***","b":[1]})"},
      {"an object", R"({"password":{"a":"b"},"c":2})", R"({"password":"***","c":2})"},
      {"a value, not a name", R"(["password","x"])", R"(["password","x"])"},
      {"another name", R"({"my_password":"x","passwords":"y"})",
       R"({"my_password":"x","passwords":"y"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::redact_secrets(c.in), c.out);
  }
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

using testing::run_awaitable;

TEST(CallEvents, TraceShowsTheExchangeButNoPassword) {
  auto collect = std::make_shared<Collect>();
  events::Filter filter;
  filter.add(*events::parse_directive("openrpc=trace"));
  ASSERT_TRUE(events::install(std::move(filter), collect));

  testing::TempDir dir;
  testing::ProxyStandin proxy(
      dir.path(),
      R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":{\"password\":\"hunter2\"},\"id\":1}"})");
  auto transport = run_awaitable(OpenRpcTransport::connect_unix(proxy.socket().string()));
  ASSERT_TRUE(transport);
  ASSERT_TRUE(run_awaitable(
      transport->call_body("reset_password", R"({"user_id":"u","new_password":"s3cret"})")));

  std::string all;
  for (const auto& line : collect->lines) all += line + "\n";
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  for (
      const std::string& wanted :
      {"debug openrpc call reset_password id 1 on " + proxy.socket().string(),
       "debug openrpc connected to " + proxy.socket().string(),
       std::string("debug openrpc HTTP 200, 56 body bytes"),
       std::string(
           R"(trace openrpc request {"jsonrpc":"2.0","method":"reset_password","params":{"user_id":"u","new_password":"***"},"id":1})"),
       std::string(
           R"(trace openrpc response {"jsonrpc":"2.0","result":{"password":"***"},"id":1})")}) {
    EXPECT_NE(all.find(wanted), std::string::npos) << wanted << "\nin:\n" << all;
  }
}

}  // namespace
}  // namespace velk::rpc
