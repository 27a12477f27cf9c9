#include "velk/events/secrets.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velk/events/events.hpp"
#include "velk/text/debug_string.hpp"

namespace velk::events {
namespace {

// Secrets are remembered for the whole process: these are the ones of this test binary.
const std::string kPlain = "Hunter2-secret";
const std::string kQuoted = "pa\"ss\\w\xc3\xb6rd";  // a quote, a backslash and U+00F6
const std::string kControls = "ctl\x01\x1b-\tx";
const std::string kAstral = "pw\xf0\x9f\x98\x80pw";  // U+1F600, a surrogate pair in JSON
const std::string kShort = "Zq9";

void remember_all() {
  for (const auto* s : {&kPlain, &kQuoted, &kControls, &kAstral, &kShort}) add_secret(*s);
}

// The JSON string of `s` as a writer that keeps UTF-8 writes it, and as one that writes
// only ASCII (Python's default).
std::string json(const std::string& s) {
  return nlohmann::json(s).dump();
}
std::string json_ascii(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', true);
}

TEST(Secrets, MaskedRawAndInEveryEscapedFormTheWritersProduce) {
  remember_all();
  ASSERT_TRUE(has_secrets());
  // A request the tool sent, as a server quotes it back in an error and as the tool's
  // diagnostic then quotes that error.
  const std::string request = R"({"password":)" + json(kQuoted) + "}";
  const std::string quoted_once = json_ascii(request);
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"password is " + kPlain + ".", "password is ***."},
      {kPlain + kPlain, "******"},
      {request, R"({"password":"***"})"},
      {json_ascii(kQuoted), "\"***\""},
      {"\"pa\\\"ss\\\\w\\u00F6rd\"", "\"***\""},  // upper-case hex
      {"\\u0048unter2\\u002dsecret", "***"},      // any character may be escaped
      {quoted_once, R"("{\"password\":\"***\"}")"},
      {text::debug_string(quoted_once), R"("\"{\\\"password\\\":\\\"***\\\"}\"")"},
      {json(kControls), "\"***\""},
      {text::debug_string(kControls), "\"***\""},
      {json(kAstral) + json_ascii(kAstral), "\"***\"\"***\""},
      {kAstral, "***"},
      // Shorter than four bytes: left to the member-name redaction.
      {kShort, kShort},
      // Near misses stay as they are.
      {"Hunter2-secre", "Hunter2-secre"},
      {"\\u0048unter2-secreX", "\\u0048unter2-secreX"},
      {"pw\\ud83dpw", "pw\\ud83dpw"},  // a lone surrogate is not the character
      {"Hunter2\\-secret", "Hunter2\\-secret"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_secrets(c.text), c.want);
  }
}

struct Recorder : Handler {
  std::vector<std::string> seen;
  void on_event(const Event& e) override {
    for (const auto& f : e.fields)
      seen.push_back(std::string(f.name) + "=" + debug_format(f.value));
  }
};

TEST(Secrets, EveryHandlerSeesEventsMasked) {
  remember_all();
  Dispatcher d;
  Filter f;
  f.add({"", Level::trace});
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(d.install(f, recorder));
  const std::string message = std::string("request ") + R"({"password":)" + json(kQuoted) + "}";
  const std::string debug = "RpcError(" + text::debug_string(kPlain) + ")";
  const Field fields[] = {
      {"message", std::string_view(message)}, {"error", DebugText{debug}}, {"n", std::int64_t{7}}};
  d.dispatch(Level::debug, "openrpc", fields);
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{R"(message="request {\"password\":\"***\"}")",
                                                      R"(error=RpcError("***"))", "n=7"}));
}

}  // namespace
}  // namespace velk::events
