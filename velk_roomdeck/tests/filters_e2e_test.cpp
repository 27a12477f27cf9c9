// The list filters end to end: the built tool against the proxy stand-in seeded with
// users and rooms of every shape the filters must tell apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

// Runs the built tool with filter options against a seeded proxy and compares standard output,
// standard error and exit status exactly. SetUp puts the seed in place, then each table of cases
// is fed through one loop. What a run printed comes from run() and what it sent from bodies(),
// which together show that filtering happens after an ordinary, unfiltered request. Options that
// contradict each other must end with status 2 before a request is sent, and a faulty answer with
// status 1 and no output.
class Filters : public ProxyFixture {
 protected:
  void SetUp() override {
    // The proxy's socket path lies inside this directory, and a socket cannot be created in a
    // directory that does not exist, so this step comes before the emplace.
    std::filesystem::create_directories(dir_.path() / "velk_roomdeck");
    // The expected totals, 8 users and 3 rooms, come from this seed; adding an element to it
    // changes every "of 8" or "of 3" line below.
    proxy_.emplace(dir_.path(), "{}", source_dir() / "testing/proxy/filter_seed.json",
                   dir_.path() / "velk_roomdeck" / "rpc.sock");
  }
};

// The seed's users as today's listing writes them.
const std::string kAdmin = "@admin:f.test (admin) \n";
// A line is the id, a space, the admin mark, a space and the deactivated mark. A mark that does
// not apply leaves its space behind: one trailing space in kAdmin, two in kBob, two before the
// mark in kGone.
const std::string kOps = "@ops:f.test (admin) (deactivated)\n";
const std::string kBob = "@bob:f.test  \n";
const std::string kGone = "@gone:f.test  (deactivated)\n";
const std::string kStrings = "@strings:f.test  \n";
const std::string kNoId = "  \n";  // the text, the object without user_id, the array
// Indented by two because the element stands inside the printed array; the commas and brackets
// around it are added by the cases.
const std::string kAdminJson = R"(  {
    "deactivated": false,
    "displayname": "Alice Admin",
    "is_admin": true,
    "user_id": "@admin:f.test"
  })";
const std::string kOpsJson = R"(  {
    "deactivated": true,
    "is_admin": true,
    "user_id": "@ops:f.test"
  })";
const std::string kRingJson = R"(  {
    "displayname": "ZO)"
                              "\xc3\x8b"
                              R"(\u0007 Ring"
  })";

// The meaning of out depends on the test: the whole of standard output where the run succeeds, the
// first line of standard error where it is refused.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

// Filters narrow each other, and the total still counts every element. For --active with "O", the
// letter is found in ops, bob, gone and the Ring element; ops and gone are deactivated, which
// leaves "2 of 8". Elements that are not objects pass neither --active nor --deactivated, so 4 and
// 2 do not add up to 8.
TEST_F(Filters, KeepWhatEveryFilterAsks) {
  const std::vector<Case> cases = {
      {"no filter: as always",
       {"users", "list"},
       kAdmin + kOps + kBob + kGone + kStrings + kNoId + kNoId + kNoId + "8 users total\n"},
      {"admins", {"users", "list", "--admins"}, kAdmin + kOps + "2 of 8 users\n"},
      {"deactivated", {"users", "list", "--deactivated"}, kOps + kGone + "2 of 8 users\n"},
      // "true" and 1 are not true; an object without the member is active.
      {"active",
       {"users", "list", "--active"},
       kAdmin + kBob + kStrings + kNoId + "4 of 8 users\n"},
      {"match in user_id, upper case",
       {"users", "list", "--match", "ADMIN"},
       kAdmin + "1 of 8 users\n"},
      {"match in displayname, lower case, escapes resolved",
       {"users", "list", "--match", "\"the builder\""},
       kBob + "1 of 8 users\n"},
      {"match in a member read the slow way (a \\u escape)",
       {"users", "list", "--match", " ring"},
       kNoId + "1 of 8 users\n"},
      // Non-ASCII letters are compared as they are: ë is not Ë.
      {"match with non-ASCII, lower",
       {"users", "list", "--match", "zo\xc3\xab"},
       kGone + "1 of 8 users\n"},
      {"match with non-ASCII, upper",
       {"users", "list", "--match", "ZO\xc3\x8b"},
       kNoId + "1 of 8 users\n"},
      {"admins and deactivated",
       {"users", "list", "--admins", "--deactivated"},
       kOps + "1 of 8 users\n"},
      {"active and a match",
       {"users", "list", "--active", "--match", "O"},
       kBob + kNoId + "2 of 8 users\n"},
      {"all three",
       {"users", "list", "--match", "alice", "--active", "--admins"},
       kAdmin + "1 of 8 users\n"},
      {"no match", {"users", "list", "--match", "nobody"}, "0 of 8 users\n"},
      {"json: admins",
       {"users", "list", "--admins", "--json"},
       "[\n" + kAdminJson + ",\n" + kOpsJson + "\n]\n"},
      {"json: a match the slow way",
       {"--json", "users", "list", "--match", " RING"},
       "[\n" + kRingJson + "\n]\n"},
      {"json: no match", {"users", "list", "--deactivated", "--match", "bob", "--json"}, "[]\n"},
      {"rooms: match in name",
       {"rooms", "list", "--match", "OPER"},
       "!ops:f.test Operations\n1 of 3 rooms\n"},
      {"rooms: match in room_id",
       {"rooms", "list", "--match", "quiet"},
       "!quiet:f.test (unnamed)\n1 of 3 rooms\n"},
      {"rooms: every element matches",
       {"rooms", "list", "--match", ":F.TEST"},
       "!lobby:f.test Lobby\n!ops:f.test Operations\n!quiet:f.test (unnamed)\n3 of 3 rooms\n"},
      {"rooms: json",
       {"rooms", "list", "--json", "--match", "lobby"},
       "[\n  {\n    \"name\": \"Lobby\",\n    \"room_id\": \"!lobby:f.test\"\n  }\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy keeps the requests of earlier cases, so each case is measured from the count
    // before its own run.
    const auto before = bodies().size();
    const auto r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The filters are the tool's own: the request is the unfiltered one.
    const auto sent = bodies();
    // Fatal on purpose: with no new request, back() below would look at an older case's body, or
    // at an empty list.
    ASSERT_EQ(sent.size(), before + 1);
    // The expected method follows from the command word; a case that used "rooms" as its match
    // text would be misread here.
    const bool rooms = std::find(c.args.begin(), c.args.end(), "rooms") != c.args.end();
    EXPECT_EQ(sent.back(), request(rooms ? "list_rooms" : "list_users", "{}"));
  }
}

// Both orders of the contradicting options must give the same message, and an empty text is
// refused whether it is joined with "=" or given as a separate argument.
TEST_F(Filters, RefuseWhatCannotBeMeant) {
  const std::vector<Case> cases = {
      {"deactivated and active",
       {"users", "list", "--deactivated", "--active"},
       "error: the argument '--deactivated' cannot be used with '--active'\n"},
      {"active and deactivated",
       {"users", "list", "--active", "--deactivated", "--json"},
       "error: the argument '--deactivated' cannot be used with '--active'\n"},
      {"an empty text",
       {"users", "list", "--match="},
       "error: --match: invalid value '': expected a text that is not empty\n"},
      {"an empty room text",
       {"rooms", "list", "--match", ""},
       "error: --match: invalid value '': expected a text that is not empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.out, "");
    // Only the first line is compared, its newline included. Without a newline, find returns npos,
    // npos + 1 wraps to 0 and the empty piece fails against out.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.out) << r.err;
    EXPECT_EQ(r.status, 2);
  }
  // Checked once after the loop: a refusal that came only after contacting the proxy would leave a
  // request here.
  EXPECT_TRUE(proxy_->requests().empty());
}

// The whole answer is read before anything is printed: an element that matches, followed
// by a fault, prints nothing, and the fault reads as it does without a filter.
TEST_F(Filters, AMalformedAnswerPrintsNothing) {
  // The faults are a syntax error in the second element, an id of the wrong type and a missing id.
  // The "@a" element stands before each of them and passes both filters used below, so printing
  // too early would show.
  for (const std::string body : {
           R"({"jsonrpc":"2.0","result":[{"user_id":"@a","is_admin":true},{"user_id":}],"id":1})",
           R"({"jsonrpc":"2.0","result":[{"user_id":"@a","is_admin":true}],"id":"one"})",
           R"({"jsonrpc":"2.0","result":[{"user_id":"@a","is_admin":true}]})",
       }) {
    SCOPED_TRACE(body);
    answer_with(body);
    // This run supplies the error text that the filtered runs must repeat. It has to be non-empty,
    // or equality with it would prove little.
    const auto plain = run({"users", "list"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err, "");
    const std::vector<std::vector<std::string>> filtered = {
        {"users", "list", "--admins"}, {"users", "list", "--match", "a", "--json"}};
    for (const auto& args : filtered) {
      const auto r = run(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, plain.err);
      EXPECT_EQ(r.status, 1);
    }
  }
}

}  // namespace
}  // namespace velk::testing
