/*
 * Runs the HTTP transport against a real local server, started afresh for each test by the
 * fixture. Typed calls go through the JSON records declared here, while call_body and call_pieces
 * look at the body as text. The tests cover the request as sent, the kind and wording of failures,
 * the replacement of invalid UTF-8, and a piecewise read that must agree with the whole one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "process.hpp"
#include "velk/json/record.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc {
namespace {
using testing::BackgroundProcess;
using testing::TempDir;

struct Echo {
  std::string content_type;
  std::string body;
};

}  // namespace
}  // namespace velk::rpc

// An explicit specialization has to be declared in a namespace that encloses the primary template,
// so velk::rpc is closed before it and reopened after.
template <>
struct velk::json::Record<velk::rpc::Echo> {
  static constexpr std::string_view name = "Echo";
  static constexpr auto members = std::tuple{
      member("content_type", &velk::rpc::Echo::content_type),
      member("body", &velk::rpc::Echo::body),
  };
};

namespace velk::rpc {
namespace {

// Has no members, so the request carries "params":{}.
struct NoParams {};

}  // namespace
}  // namespace velk::rpc

template <>
struct velk::json::Record<velk::rpc::NoParams> {
  static constexpr std::string_view name = "NoParams";
  static constexpr auto members = std::tuple{};
};

namespace velk::rpc {
namespace {

class HttpEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto port_file = dir_.path() / "port";
    // testing/http/server.py: /echo, /status/N and /bad-utf8 on a free port.
    server_ =
        BackgroundProcess({"python3", (testing::source_dir() / "testing/http/server.py").string(),
                           port_file.string()});
    // The port is not known until the server has written it to this file. A fatal failure here
    // also keeps the test body from running.
    ASSERT_TRUE(testing::wait_for_path(port_file));
    std::ifstream in(port_file);
    std::string port;
    in >> port;
    base_ = "http://127.0.0.1:" + port;
  }

  // Throws on failure because the ASSERT macros can't be used in a function that returns a value.
  OpenRpcTransport transport(const std::string& path) {
    auto t = OpenRpcTransport::connect_http(base_ + path);
    if (!t) throw std::runtime_error(t.error().message());
    return std::move(*t);
  }

  // Members are destroyed in reverse order, so server_ goes before the directory that holds its
  // port file.
  TempDir dir_;
  BackgroundProcess server_;
  std::string base_;
};

TEST_F(HttpEndpoint, PostsTheRequestAndDecodesTheResult) {
  const auto t = transport("/echo");
  // Both calls share one transport, which numbers its requests from 1. The echoed body is compared
  // as text, so the order of the request's members is pinned too.
  for (std::uint64_t id = 1; id <= 2; ++id) {
    const auto got = t.call<Echo>("health", NoParams{});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->content_type, "application/json");
    EXPECT_EQ(got->body,
              R"({"jsonrpc":"2.0","method":"health","params":{},"id":)" + std::to_string(id) + "}");
  }
}

TEST_F(HttpEndpoint, ReportsFailuresByKind) {
  struct Case {
    std::string name, url;
    ErrorKind kind;
    std::string text;  // empty: the client's own message, not checked word for word
  };
  const Case kCases[] = {
      {"503", base_ + "/status/503", ErrorKind::Transport, "HTTP error: 503 Service Unavailable"},
      {"404", base_ + "/status/404", ErrorKind::Transport, "HTTP error: 404 Not Found"},
      {"unknown status", base_ + "/status/599", ErrorKind::Transport,
       "HTTP error: 599 <unknown status code>"},
      {"refused", "http://127.0.0.1:1/rpc", ErrorKind::Connection, ""},
      {"no host", "unix:/tmp/x.sock:/rpc", ErrorKind::Transport, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = OpenRpcTransport::connect_http(c.url);
    // Connecting succeeds even for the refused and hostless URLs; their errors appear with the
    // first call.
    ASSERT_TRUE(t) << t.error().message();
    const auto got = t->call_body("health", "{}");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message();
    if (c.text.empty()) {
      EXPECT_FALSE(got.error().text.empty());
    } else {
      EXPECT_EQ(got.error().text, c.text);
    }
  }
}

TEST_F(HttpEndpoint, ReplacesInvalidUtf8InTheBody) {
  const auto got = transport("/bad-utf8").call_body("health", "{}");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            "{\"x\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST_F(HttpEndpoint, HandsOutTheBodyInPiecesWithTheErrorsOfTheWholeRead) {
  std::string body;
  // Returning an empty result asks for the next piece; returning an error ends the read.
  const auto take = [&](std::string_view piece) -> RpcResult<void> {
    body.append(piece);
    return {};
  };
  ASSERT_TRUE(transport("/bad-utf8").call_pieces("health", "{}", take));
  EXPECT_EQ(body,
            "{\"x\":\"a\xEF\xBF\xBD"
            "b\"}");

  // Emptied so that the last check shows that nothing of the 503 answer's body reached the
  // callback.
  body.clear();
  const auto failed = transport("/status/503").call_pieces("health", "{}", take);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "HTTP error: 503 Service Unavailable");
  EXPECT_EQ(body, "");

  // An error from the callback comes back to the caller with its own text, not reworded as a
  // transport failure.
  const auto refused = transport("/echo").call_pieces("health", "{}", [](std::string_view) {
    return RpcResult<void>(std::unexpected(OpenRpcError::deserialization("no thanks")));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "no thanks");
}

}  // namespace
}  // namespace velk::rpc
