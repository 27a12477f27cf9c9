// Lists rendered as their answers arrive, end to end: an answer that turns out bad, however
// far into it the fault lies, prints nothing and fails exactly as the listing that holds
// the whole answer (`--json`) does; one that is good lists the same wherever its pieces
// end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

// The tool reads a body in pieces of this size.
constexpr std::size_t kPiece = 256 * 1024;

const std::string kHead = R"({"jsonrpc":"2.0","id":1,"result":[)";

std::string user(std::size_t i) {
  return R"({"user_id":"@user)" + std::to_string(i) + R"(:main.test","displayname":"User )" +
         std::to_string(i) + R"(","is_admin":)" + (i % 7 == 0 ? "true" : "false") + "}";
}

// kHead and `count` users, `between` them: more than one piece's worth when count is big.
std::string users(std::size_t count, std::string_view between = ",") {
  std::string out = kHead;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += between;
    out += user(i);
  }
  return out;
}

// kHead and users, then `element` placed so that the first piece ends just before its
// byte `at`, then `rest`.
std::string straddling(const std::string& element, std::size_t at, std::string_view rest) {
  std::string out = kHead;
  std::size_t i = 0;
  while (out.size() + 2 * user(i).size() + 64 < kPiece - at) out += user(i++) + ",";
  const std::string pad_head = R"({"user_id":"@pad:main.test","x":")", pad_tail = R"("},)";
  out += pad_head + std::string(kPiece - at - out.size() - pad_head.size() - pad_tail.size(), 'x') +
         pad_tail;
  return out + element + std::string(rest);
}

// An element whose user id holds escapes and multi-byte UTF-8, and where in it the
// first piece may end: within the string, in an escape, in a UTF-8 sequence.
const std::string kOdd = "{\"user_id\":\"@o\\u00e9\\\"d\\\\\xe2\x82\xac\xf0\x9f\x98\x80:x\"}";
const std::string kOddId = "@o\xc3\xa9\"d\\\xe2\x82\xac\xf0\x9f\x98\x80:x";
const std::size_t kOddCuts[] = {
    3,   // in the member name
    15,  // just past the backslash of \u00e9
    17,  // in its hex digits
    21,  // between the backslash and the quote it escapes
    24,  // between the two backslashes of an escaped one
    26,  // in the three bytes of the euro sign
    30,  // in the four of the emoji
};

class Streamed : public ProxyFixture {
 protected:
  // What the held listing (`--json`) says of the answer the stand-in now gives.
  RunResult held() { return run({"users", "list", "--json"}); }
};

TEST_F(Streamed, ABadAnswerFailsAsTheHeldListingDoes) {
  const std::size_t many = 4000;  // about 330 KB: the fault is past the first piece
  struct Answer {
    std::string name;
    nlohmann::json behaviour;
  };
  std::vector<Answer> answers = {
      {"a number no value holds", {{"body", users(many) + R"(,{"n":1e400}]})"}}},
      {"a trailing comma", {{"body", users(many) + ",]}"}}},
      {"two commas", {{"body", users(many) + ",," + user(0) + "]}"}}},
      {"a missing comma", {{"body", users(many) + " " + user(0) + "]}"}}},
      {"the array cut", {{"body", users(many)}}},
      {"an error after the result",
       {{"body", users(many) + R"(],"error":{"code":-32000,"message":"late"}})"}}},
      {"a second result", {{"body", users(many) + R"(],"result":[]})"}}},
      {"an id of the wrong type after the result",
       {{"body", R"({"jsonrpc":"2.0","result":[)" + users(many).substr(kHead.size()) +
                     R"(],"id":"one"})"}}},
      {"no id",
       {{"body", R"({"jsonrpc":"2.0","result":[)" + users(many).substr(kHead.size()) + "]}"}}},
      {"trailing characters", {{"body", users(many) + "]} x"}}},
      {"an element too deep",
       {{"body", users(many) + "," + std::string(126, '[') + std::string(126, ']') + "]}"}}},
      {"a fault on a late line",
       {{"body", users(many, ",\n  ") + ",\n  {\"user_id\":\n    \"x\" 1}]}"}}},
      {"a fault just past a cut", {{"body", straddling(user(1), 0, R"( , {"user_id":tru}]})")}}},
      {"not UTF-8 past the first piece",
       {{"body_hex",
         [&] {
           const std::string body = users(many) + ",\"\xff\"]}";
           std::string hex;
           for (const unsigned char c : body) {
             constexpr char kDigits[] = "0123456789abcdef";
             hex += kDigits[c >> 4];
             hex += kDigits[c & 15];
           }
           return hex;
         }()}}},
      {"the connection closed in the body", {{"body", users(many) + "]}"}, {"close", "mid_body"}}},
  };
  for (const std::size_t at : kOddCuts) {
    answers.push_back({"a fault after a cut at byte " + std::to_string(at) + " of an element",
                       {{"body", straddling(kOdd, at, R"(,{"user_id":"@z:x"}, 01]})")}}});
  }
  const std::vector<std::vector<std::string>> listings = {
      {"users", "list"},
      {"users", "list", "--match", "user1"},
      {"users", "list", "-o", "ids"},
      {"users", "list", "-o", "tsv"},
      {"users", "list", "-o", "jsonl"},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    proxy_->behave(answer.behaviour.dump());
    const RunResult whole = held();
    ASSERT_EQ(whole.out, "");
    ASSERT_EQ(whole.status, 1);
    ASSERT_TRUE(whole.err.starts_with("Error: ")) << whole.err;
    for (const auto& listing : listings) {
      SCOPED_TRACE(listing.back());
      const RunResult r = run(listing);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, whole.err);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// Wherever the pieces end, the rendering is the one of the whole answer.
TEST_F(Streamed, AGoodAnswerListsTheSameWhereverItsPiecesEnd) {
  for (const std::size_t at : kOddCuts) {
    SCOPED_TRACE(at);
    const std::string body = straddling(kOdd, at, R"(,{"user_id":"@z:x","is_admin":true}]})");
    answer_with(body);
    const RunResult whole = held();
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto elements = nlohmann::json::parse(whole.out);
    std::string ids, text;
    for (const auto& e : elements) {
      const std::string id = e["user_id"];
      ids += id + "\n";
      text += id + (e.value("is_admin", false) ? " (admin) " : "  ") + "\n";
    }
    text += std::to_string(elements.size()) + " users total\n";
    ASSERT_NE(ids.find("\n" + kOddId + "\n"), std::string::npos);
    const RunResult listed = run({"users", "list"});
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, text);
    EXPECT_EQ(run({"users", "list", "-o", "ids"}).out, ids);
    const RunResult filtered = run({"users", "list", "--admins"});
    EXPECT_TRUE(filtered.out.ends_with(" of " + std::to_string(elements.size()) + " users\n"))
        << filtered.out.substr(filtered.out.size() -
                               std::min<std::size_t>(filtered.out.size(), 80));
  }
}

}  // namespace
}  // namespace velk::testing
