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

const std::string kPlain = "Hunter2-secret";
const std::string kQuoted = "pa\"ss\\w\xc3\xb6rd";  // a quote, a backslash and U+00F6
const std::string kControls = "ctl\x01\x1b-\tx";
const std::string kAstral = "pw\xf0\x9f\x98\x80pw";  // U+1F600, a surrogate pair in JSON
const std::string kShort = "Zq9";

Secrets all_secrets() {
  Secrets secrets;
  for (const auto* s : {&kPlain, &kQuoted, &kControls, &kAstral, &kShort}) secrets.add_value(*s);
  secrets.add_member("password");
  secrets.add_member("new_password");
  return secrets;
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
  const Secrets secrets = all_secrets();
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
      // Shorter than four bytes: masked only under a member name.
      {kShort, kShort},
      {"a " + kShort + " b", "a " + kShort + " b"},
      // Near misses stay as they are.
      {"Hunter2-secre.", "Hunter2-secre."},
      {"\\u0048unter2-secreX", "\\u0048unter2-secreX"},
      {"pw\\ud83dpw", "pw\\ud83dpw"},  // a lone surrogate is not the character
      {"Hunter2\\-secret", "Hunter2\\-secret"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(secrets.mask(c.text), c.want);
  }
}

// Where a text was cut (its end, or the "…" that the quoting of server texts puts at a
// cut), a tail that starts a secret is a part of it, in whatever form it was written.
TEST(Secrets, TailAtACutThatStartsASecretIsMasked) {
  const Secrets secrets = all_secrets();
  const std::string more = "\u2026 (12 more bytes)";
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"text ...Hunter", "text ...***"},
      {"Hunt", "***"},
      {"text Hunter2" + more, "text ***" + more},
      {R"({"message":"pa\"ss\\w\u00)", R"({"message":"***)"},  // cut inside an escape
      {R"("{\"m\":\"pa\\\"ss)" + more, R"("{\"m\":\"***)" + more},
      {"ctl\\u{1}\\u{1", "***"},
      // Three bytes are not enough, nor a tail that is no cut.
      {"text ...Hun", "text ...Hun"},
      {"Hunter2 and more", "Hunter2 and more"},
      {"Hunter2 and " + more + " more", "Hunter2 and " + more + " more"},
      {"Hunter3", "Hunter3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(secrets.mask(c.text), c.want);
  }
}

// A value of any length, also one too short to be masked by value, is hidden where a
// text shows it under a secret member's name: in JSON, in a diagnostic form, quoted again.
TEST(Secrets, ValueUnderASecretMemberNameIsMasked) {
  const Secrets secrets = all_secrets();
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {R"({"username":"u","password":"p3x"})", R"({"username":"u","password":"***"})"},
      {R"(data: Some(Object {"password": String("p3x"), "x": Number(1)}) })",
       R"(data: Some(Object {"password": String("***"), "x": Number(1)}) })"},
      {R"(Transport("HTTP 500: {"new_password":"a\"b"}"))",
       R"(Transport("HTTP 500: {"new_password":"***"}"))"},
      {R"(""{\"password\": \"xy\"}"")", R"(""{\"password\": \"***\"}"")"},
      {R"({"password" : "pé"})", R"({"password" : "***"})"},
      {R"({"password":"p3)", R"({"password":"***)"},  // cut inside the value
      // Other members, and the name outside a member, stay.
      {R"({"passwords":"p3x","xpassword":"p3x"})", R"({"passwords":"p3x","xpassword":"p3x"})"},
      {R"(password: p3x, "password")", R"(password: p3x, "password")"},
      {R"({"password":12})", R"({"password":12})"},
      // A name is the text of its string: escaped, at any layer, it is the same name.
      {R"({"pass\u0077ord":"p3x","\u0070assword": "ab"})",
       R"({"pass\u0077ord":"***","\u0070assword": "***"})"},
      {R"("{\"pass\\u0077ord\":\"p3\"}")", R"("{\"pass\\u0077ord\":\"***\"}")"},
      {R"({"password\/":"x","pass\\u0077ord":"x"})", R"({"password\/":"x","pass\\u0077ord":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(secrets.mask(c.text), c.want);
  }
  EXPECT_EQ(Secrets{}.mask(R"({"password":"p3x"})"), R"({"password":"p3x"})");
}

// The full rule runs only where a value can begin: its first bytes raw, or a backslash
// within a value's length after where it begins. First bytes without the rest, and
// escapes with no value around them, leave the text as it is, without a copy.
TEST(Secrets, FirstBytesWithoutTheSecretStay) {
  const Secrets secrets = all_secrets();
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"HuntHunt Hunter2-secre Hunter2-secret", "HuntHunt Hunter2-secre ***"},
      {"Hunter2-secre\\t and \\n\\\\ Hunting", "Hunter2-secre\\t and \\n\\\\ Hunting"},
      {"\\\\\\\\Hunter2-secret", "\\\\\\\\***"},
      // The last byte escaped: the backslash a whole value's length minus one after the start.
      {"xxHunter2-secre\\u0074!", "xx***!"},
      {"xxHunter2-secre\\u0075!", "xxHunter2-secre\\u0075!"},
      {"pw\\ud83d\\ude00px", "pw\\ud83d\\ude00px"},
      {"pw\\ud83d\\ude00pw", "***"},
      {std::string(100000, 'H') + "unter2-secret", std::string(99999, 'H') + "***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(secrets.mask(c.text), c.want);
    std::string in_place = c.text;
    secrets.mask_in_place(in_place);
    EXPECT_EQ(in_place, c.want);
  }
  std::string clean;
  for (int i = 0; i < 10000; ++i) clean += R"({"user_id":"@u)" + std::to_string(i) + R"(:x"},)";
  const std::string before = clean;
  const char* buffer = clean.data();
  secrets.mask_in_place(clean, TextForm::json);
  secrets.mask_in_place(clean);
  EXPECT_EQ(clean.data(), buffer);
  EXPECT_EQ(clean, before);
}

// JSON output stays JSON: a value is masked only inside a string value, whole escapes
// included, and a literal, a number or a member name that a value spells stays. The same
// texts as plain text are masked as ever.
TEST(Secrets, JsonFormMasksOnlyInsideStringValues) {
  Secrets secrets;
  for (const std::string_view v : {"false", "17000000", "user_id", "Hunt\\", "nHunt"}) {
    secrets.add_value(v);
  }
  secrets.add_value(kPlain);
  secrets.add_member("password");
  struct Case {
    std::string json, want, as_text;
  };
  const Case cases[] = {
      {R"({"deactivated": false, "creation_ts": 1700000001, "user_id": "@a:x"})",
       R"({"deactivated": false, "creation_ts": 1700000001, "user_id": "@a:x"})",
       R"({"deactivated": ***, "creation_ts": ***01, "***": "@a:x"})"},
      {R"(["false", "user_id", "x is false"])", R"(["***", "***", "x is ***"])",
       R"(["***", "***", "x is ***"])"},
      // A value whose raw form ends inside an escape is the value through that escape; one
      // that would begin inside an escape is not there.
      {R"({"m": "Hunt\\x"})", R"({"m": "***x"})", R"({"m": "***\x"})"},
      {R"({"m": "a\nHunt"})", R"({"m": "a\nHunt"})", R"({"m": "a\***"})"},
      {R"({"m": "said Hunter2-secret, \"Hunter2-secret\""})", R"({"m": "said ***, \"***\""})",
       R"({"m": "said ***, \"***\""})"},
      {R"({"Hunter2-secret": 1})", R"({"Hunter2-secret": 1})", R"({"***": 1})"},
      // Under a secret member: a string value of any length, an empty one too; any other
      // value stays.
      {R"({"password": "p3", "x": {"password": ""}})",
       R"({"password": "***", "x": {"password": "***"}})",
       R"({"password": "***", "x": {"password": "***"}})"},
      {R"({"password": false, "n": {"password": 12}})",
       R"({"password": false, "n": {"password": 12}})",
       R"({"password": ***, "n": {"password": 12}})"},
      {R"({"data": "{\"password\":\"p3x\"}"})", R"({"data": "{\"password\":\"***\"}"})",
       R"({"data": "{\"password\":\"***\"}"})"},
      // A cut inside a string value.
      {"{\"m\": \"ends Hunter\u2026\"}", "{\"m\": \"ends ***\u2026\"}",
       "{\"m\": \"ends ***\u2026\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string masked = secrets.mask(c.json, TextForm::json);
    EXPECT_EQ(masked, c.want);
    EXPECT_TRUE(nlohmann::json::accept(masked)) << masked;
    EXPECT_EQ(secrets.mask(c.json), c.as_text);
  }
  // JSON Lines: one value a line, each masked the same way.
  EXPECT_EQ(secrets.mask("{\"a\":false}\n{\"b\":\"false\"}\n[\"user_id\",false]\n", TextForm::json),
            "{\"a\":false}\n{\"b\":\"***\"}\n[\"***\",false]\n");
}

// A trace of a request or an answer, possibly cut short or no longer JSON: a string value
// under a secret member is hidden wherever the member shows, by its name as the string
// spells it; other values, and the names as values, stay.
TEST(Secrets, TraceHidesTheSecretMembersStringValues) {
  Secrets secrets;
  secrets.add_member("secret");
  secrets.add_member("new_secret");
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
      {"cut inside the value", R"({"secret":"abc)", R"({"secret":"***)"},
      {"cut after the value", R"({"secret":"abc","b":[1)", R"({"secret":"***","b":[1)"},
      {"not a string", R"({"secret":123,"b":[1]})", R"({"secret":123,"b":[1]})"},
      {"an object", R"({"secret":{"a":"b"},"c":2})", R"({"secret":{"a":"b"},"c":2})"},
      {"a value, not a name", R"(["secret","x"])", R"(["secret","x"])"},
      {"another name", R"({"my_secret":"x","secrets":"y"})", R"({"my_secret":"x","secrets":"y"})"},
      {"after a fault", R"({"a":tru,"secret":"x"})", R"({"a":tru,"secret":"***"})"},
      {"trailing text", R"({"a":1} {"secret":"x"})", R"({"a":1} {"secret":"***"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secrets.mask(c.in), c.out);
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
  Dispatcher d;
  Filter f;
  f.add({"", Level::trace});
  auto recorder = std::make_shared<Recorder>();
  const Secrets secrets = all_secrets();
  ASSERT_TRUE(d.install(f, recorder, secrets));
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
