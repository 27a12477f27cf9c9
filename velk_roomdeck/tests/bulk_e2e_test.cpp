// Bulk actions end to end: the built tool works through a list of ids against the proxy
// stand-in, which records the calls; the question, the progress line and Ctrl-C under a
// real pseudo-terminal.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

class Bulk : public ProxyFixture {
 protected:
  // The user ids the stand-in was asked to deactivate, in order.
  std::vector<std::string> deactivated() const { return sent("delete_user", "user_id"); }

  // Picks the recorded requests of one method and takes one parameter from each. Order and repeats
  // are kept, so comparing with an expected list also catches an id sent twice or out of turn.
  std::vector<std::string> sent(std::string_view method, std::string_view member) const {
    std::vector<std::string> ids;
    for (const auto& body : bodies()) {
      const auto request = nlohmann::json::parse(body);
      if (request["method"] == method) ids.push_back(request["params"][member]);
    }
    return ids;
  }

  // The name is fixed, so a second list in the same test replaces the first. The temporary stream
  // closes at the end of its statement, which puts the text on disk before the path is handed out.
  fs::path list_file(const std::string& text) const {
    const fs::path path = dir_.path() / "ids.txt";
    std::ofstream(path) << text;
    return path;
  }

  // The tool on a fresh pseudo-terminal, its standard input `stdin_path`, typed into as
  // the steps say.
  Session at_terminal(const std::vector<Step>& steps, const fs::path& stdin_path,
                      std::vector<std::string> args) {
    // The program goes first, as its own argv[0]; callers pass only what follows it.
    args.insert(args.begin(), roomdeck_binary().string());
    return on_terminal(steps, args, {.stdin_path = stdin_path});
  }
};

const std::string kThree = "@admin:main.test\n@nobody:main.test\n@plain:main.test\n";

// One failed id makes the status 1 although the other two succeeded. Results go to standard
// output, while the error and the closing count go to standard error.
TEST_F(Bulk, GoesOnPastAFailureInTheListsOrder) {
  const auto r = run({"users", "delete", "--from-file", "-", "--yes"}, kThree);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "@admin:main.test deactivated\n@plain:main.test deactivated\n");
  EXPECT_EQ(r.err,
            "Error: @nobody:main.test: RpcError { code: -32000, message: \"User not found: "
            "@nobody:main.test\", data: Some(Object {\"user_id\": String(\"@nobody:main.test\")}) "
            "}\n"
            "2 of 3 users deactivated, 1 failed\n");
  // The third id shows that the run went on after the refusal, and the second that it was sent
  // once and not retried.
  EXPECT_EQ(deactivated(), (std::vector<std::string>{"@admin:main.test", "@nobody:main.test",
                                                     "@plain:main.test"}));
}

TEST_F(Bulk, EverySucceededIsStatusZero) {
  // Five lines come down to two ids: the comment and the blank line are skipped, the blanks around
  // the second id are trimmed, and the repeated first id is sent once.
  const auto file =
      list_file("# the wave\n!named:main.test\n\n  !chat:main.test  \n!named:main.test\n");
  const auto r = run({"rooms", "disable", "--from-file", file.string(), "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "!named:main.test disabled\n!chat:main.test disabled\n");
  EXPECT_EQ(r.err, "2 of 2 rooms disabled, 0 failed\n");
  EXPECT_EQ(sent("disable_room", "room_id"),
            (std::vector<std::string>{"!named:main.test", "!chat:main.test"}));
  // With "-o ids" the output is the bare ids, without the word for what was done to them.
  const auto back = run({"rooms", "enable", "--from-file", file.string(), "--yes", "-o", "ids"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "!named:main.test\n!chat:main.test\n");
}

// The tool's own events: with -v a bulk run says what it is about to do and where the
// list came from, beside each call the transport shows, and all of it on standard error.
TEST_F(Bulk, VerboseSaysWhatTheRunDoesOnStandardError) {
  const auto r = run({"-v", "users", "delete", "--from-file", "-", "--yes"}, kThree);
  EXPECT_EQ(r.out, "@admin:main.test deactivated\n@plain:main.test deactivated\n");
  // The text starts with a line feed, so it matches only if the announcement begins a line, and it
  // runs on into the first call, so nothing may come between the two.
  const auto said = r.err.find(
      "\n[DEBUG] deactivating 3 users listed in standard input, one call an id\n[DEBUG] call "
      "delete_user id 1 on ");
  EXPECT_NE(said, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[DEBUG] call delete_user id 3 on "), std::string::npos) << r.err;
  const auto quiet = run({"users", "delete", "--from-file", "-", "--yes"}, kThree);
  EXPECT_EQ(quiet.err.find("[DEBUG]"), std::string::npos) << quiet.err;
}

TEST_F(Bulk, RecordsInJsonLinesAndJson) {
  // In the record formats a failure keeps its place in the list and carries its kind, code and
  // message, so standard error is left with the count alone.
  const auto jsonl = run({"users", "delete", "--from-file", "-", "--yes", "-o", "jsonl"}, kThree);
  EXPECT_EQ(jsonl.status, 1);
  EXPECT_EQ(jsonl.out,
            R"({"user_id":"@admin:main.test","ok":true}
{"user_id":"@nobody:main.test","ok":false,"kind":"RpcError","code":-32000,"message":"User not found: @nobody:main.test"}
{"user_id":"@plain:main.test","ok":true}
)");
  EXPECT_EQ(jsonl.err, "2 of 3 users deactivated, 1 failed\n");
  // The same three ids are sent again in each format, and the same mix of answers is expected each
  // time.
  restart();
  const auto json = run({"users", "delete", "--from-file", "-", "--yes", "--json"}, kThree);
  EXPECT_EQ(json.status, 1);
  const auto records = nlohmann::json::parse(json.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]["ok"], false);
  EXPECT_EQ(records[1]["kind"], "RpcError");
  EXPECT_EQ(records[2]["user_id"], "@plain:main.test");
  restart();
  const auto tsv = run(
      {"users", "delete", "--from-file", "-", "--yes", "-o", "tsv", "--fields", "user_id,ok,code"},
      kThree);
  // A success has no code, so its row ends in a tab with an empty last cell; the columns stay
  // aligned with the header.
  EXPECT_EQ(tsv.out,
            "user_id\tok\tcode\n@admin:main.test\ttrue\t\n@nobody:main.test\tfalse\t-32000\n"
            "@plain:main.test\ttrue\t\n");
}

TEST_F(Bulk, ABadLineSendsNothing) {
  const auto r =
      run({"users", "delete", "--from-file", "-", "--yes"}, "@a:main.test\n\nbob\n@c:main.test\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.starts_with("error: --from-file: line 3 of standard input: 'bob' is not a "
                        "user id (@localpart:server)\n"))
      << r.err;
  // A well-formed user id is still refused here, because the rooms commands ask for a room id.
  const auto rooms = run({"rooms", "disable", "--from-file", "-", "--yes"}, "!a:x\n@a:x\n");
  EXPECT_EQ(rooms.status, 2);
  EXPECT_TRUE(rooms.err.find("line 2 of standard input: '@a:x' is not a room id") !=
              std::string::npos)
      << rooms.err;
  // A file that is no list: its first line quoted by its start.
  const auto blob = run({"users", "delete", "--from-file", "-", "--yes"}, std::string(5000, 'x'));
  EXPECT_EQ(blob.status, 2);
  // Of the 5000 characters 80 are quoted; the three bytes after them are the UTF-8 form of the
  // ellipsis.
  EXPECT_TRUE(blob.err.find("'" + std::string(80, 'x') + "\xe2\x80\xa6' is not a user id") !=
              std::string::npos)
      << blob.err;
  const auto missing = run({"users", "delete", "--from-file", (dir_.path() / "none").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.find("cannot read") != std::string::npos) << missing.err;
  // An id on the command line and a list exclude each other, even when both are well formed.
  const auto both =
      run({"users", "delete", "--user-id", "@a:x", "--from-file", "-", "--yes"}, kThree);
  EXPECT_EQ(both.status, 2);
  // Holds for all five runs above: the list is checked as a whole before the tool even connects,
  // so the good ids ahead of a bad line are not acted on.
  EXPECT_EQ(proxy_->connections(), 0u);
  EXPECT_TRUE(bodies().empty());
}

TEST_F(Bulk, DryRunSendsNothingAndAsksNothing) {
  const auto r = run({"users", "delete", "--from-file", "-", "--dry-run"}, kThree);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "would deactivate @admin:main.test\nwould deactivate @nobody:main.test\n"
            "would deactivate @plain:main.test\n3 users would be deactivated\n");
  const auto ids =
      run({"rooms", "enable", "--room-id", "!named:main.test", "--dry-run", "-o", "ids"});
  EXPECT_EQ(ids.status, 0) << ids.err;
  EXPECT_EQ(ids.out, "!named:main.test\n");
  EXPECT_TRUE(bodies().empty());
}

TEST_F(Bulk, WithoutATerminalAListNeedsYes) {
  // setsid starts the tool in a session without a controlling terminal, so there is none to ask on
  // even when the tests are run from one. With -w it waits and passes on the tool's status.
  std::vector<std::string> args = {
      "setsid", "-w", roomdeck_binary().string(), "users", "delete", "--from-file", "-"};
  const auto r = run_process(args, options(kThree));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.starts_with("error: --from-file: --yes is needed to deactivate users from a "
                        "list without a terminal to ask on\n"))
      << r.err;
  EXPECT_TRUE(bodies().empty());
}

TEST_F(Bulk, TheQuestionOnTheTerminalWhileTheListIsStandardInput) {
  const auto list =
      list_file("@admin:main.test\n@plain:main.test\n@gone:main.test\n@both:main.test\n");
  // Standard input is taken by the list, so the answer has to come from the terminal. Of the four
  // ids the question names three and ends with an ellipsis.
  const auto no = at_terminal(
      {{"Deactivate 4 users (@admin:main.test, @plain:main.test, @gone:main.test, \xe2\x80\xa6)? "
        "This cannot be undone. [y/N] ",
        "n\n"}},
      list, {"users", "delete", "--from-file", "-"});
  // Declining counts as not done, hence status 1, and no request has gone out by then.
  EXPECT_EQ(no.status, 1);
  EXPECT_TRUE(no.transcript.find("Not deactivated.") != std::string::npos) << no.transcript;
  EXPECT_TRUE(bodies().empty());

  const auto yes = at_terminal({{"[y/N] ", "y\n"}, {"4 of 4 users deactivated, 0 failed", ""}},
                               list, {"users", "delete", "--from-file", "-"});
  EXPECT_EQ(yes.status, 0) << yes.transcript;
  // The declined run left no requests, so these four all belong to the second one.
  EXPECT_EQ(deactivated().size(), 4u);
  // The progress line was drawn, and erased before each result.
  EXPECT_TRUE(yes.transcript.find("deactivating 1 of 4: @admin:main.test") != std::string::npos)
      << yes.transcript;
  // The carriage return and the erase sequence clear the progress line, so the result takes its
  // place and no remains of a longer text stay behind it.
  EXPECT_TRUE(yes.transcript.find("\r\x1b[K@admin:main.test deactivated") != std::string::npos)
      << yes.transcript;
}

TEST_F(Bulk, CtrlCFinishesTheCallInFlightAndSummarizes) {
  // The delay holds each call open long enough for the signal, sent once the second progress line
  // shows, to arrive while that call waits.
  proxy_->behave(R"({"delay_ms": 400})");
  const auto list = list_file(
      "@admin:main.test\n@plain:main.test\n@gone:main.test\n@both:main.test\n@strings:main.test\n");
  const auto s =
      at_terminal({{"deactivating 2 of 5: @plain:main.test", "", "SIGINT"}, {"not tried", ""}},
                  list, {"users", "delete", "--from-file", "-", "--yes"});
  // 130 is 128 plus 2, the number of SIGINT: the tool exits by itself with the status a shell
  // would report.
  EXPECT_EQ(s.status, 130) << s.transcript;
  // The counts add up to the list: 2 deactivated, 0 failed and 3 not tried make 5.
  EXPECT_TRUE(s.transcript.find("Stopped by SIGINT: 2 of 5 users deactivated, 0 failed, 3 not "
                                "tried") != std::string::npos)
      << s.transcript;
  // The call in flight at the signal finished; none came after it.
  EXPECT_EQ(deactivated(), (std::vector<std::string>{"@admin:main.test", "@plain:main.test"}));
}

TEST_F(Bulk, ASecondCtrlCEndsAtOnce) {
  // Long enough for both signals to fall within the first call.
  proxy_->behave(R"({"delay_ms": 1500})");
  const auto list = list_file("@admin:main.test\n@plain:main.test\n@gone:main.test\n");
  // The second while the first call still waits for its answer.
  const auto s = at_terminal({{"deactivating 1 of 3", "", "SIGINT"}, {"", "", "SIGINT"}}, list,
                             {"users", "delete", "--from-file", "-", "--yes"});
  EXPECT_EQ(s.signal, SIGINT) << s.transcript;  // ended by the signal itself, as a shell sees it
  // The summary belongs to the orderly stop after one signal; a process ended by the second does
  // not get to write it.
  EXPECT_TRUE(s.transcript.find("Stopped by") == std::string::npos) << s.transcript;
}

}  // namespace
}  // namespace velk::testing
