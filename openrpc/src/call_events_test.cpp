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
#include "velk/events/secrets.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc {
namespace {

class Collect : public events::Handler {
 public:
  // Keeps one line per text field, as level, target and text; fields of other types are passed
  // over. The text is copied into a string of its own, so a line does not depend on the event
  // after the handler returns.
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

// The transport knows no secret: the run that installs the handler names them, here with
// names of the test's own, and every event is masked through them on its way.
TEST(CallEvents, TraceShowsTheExchangeButNoSecret) {
  auto collect = std::make_shared<Collect>();
  events::Filter filter;
  filter.add(*events::parse_directive("openrpc=trace"));
  // Kept for as long as the process may emit.
  static events::Secrets& secrets = *new events::Secrets;
  // Two kinds of masking meet here: a member name hides the value stored under it, and a value is
  // hidden by its text.
  secrets.add_member("secret");
  secrets.add_member("new_secret");
  secrets.add_value("s3cret");
  ASSERT_TRUE(events::install(std::move(filter), collect, secrets));

  // The body spells the member name with an escape, so masking works only if names are compared
  // decoded.
  testing::TempDir dir;
  testing::ProxyStandin proxy(
      dir.path(),
      R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":{\"s\\u0065cret\":\"hunter2\"},\"id\":1}"})");
  auto transport = OpenRpcTransport::connect_unix(proxy.socket().string());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->call_body("reset_secret", R"({"user_id":"u","new_secret":"s3cret"})"));

  std::string all;
  for (const auto& line : collect->lines) all += line + "\n";
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  // The 59 bytes count the body as received; with hunter2 masked to three stars it would be 55.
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
