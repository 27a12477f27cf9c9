// The output formats end to end: the built tool against the proxy stand-in, each format
// of each list and of the one-line commands, with the filters and --fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

// Checks what the built tool writes in each output format, byte by byte, against a proxy with
// known users, rooms and messages. Tables of cases go through expect_outputs, which demands
// success and a silent standard error. Answers with awkward or broken content are set with
// answer_with before the runs that read them. Usage errors are told from faulty answers by status
// 2 against 1, and by whether a request was sent at all.
class Formats : public ProxyFixture {
 protected:
  // A template because Case is declared only after this class; all it needs is elements with name,
  // args and out. The cases of a table share one proxy, so a case that changes its data can affect
  // those after it.
  template <class Cases>
  void expect_outputs(const Cases& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto r = run(c.args);
      // The error text is attached to the status check, since a failed run usually explains itself
      // there.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

// The 8 users include a numeric id, a bare text and an object without an id. ids leaves those
// three out and prints 5 lines, while tsv, csv and jsonl keep a row for each of the 8. Only text
// output carries the closing count.
TEST_F(Formats, EveryFormatOfEveryList) {
  // Cells show a value's text, so the string "true" and the boolean look alike, and a missing
  // member is an empty cell. One backslash in a name becomes two in tsv and stays one in csv,
  // where quotes are doubled instead. The literals break before "code" because c is a hex digit
  // and would be taken into the \xaf escape.
  const std::vector<Case> cases = {
      {"users ids: those with a string id",
       {"users", "list", "-o", "ids"},
       "@admin:main.test\n@gone:main.test\n@both:main.test\n@plain:main.test\n"
       "@strings:main.test\n"},
      {"users tsv",
       {"users", "list", "--output=tsv"},
       "user_id\tdisplayname\tis_admin\tdeactivated\n"
       "@admin:main.test\t\ttrue\tfalse\n"
       "@gone:main.test\t\tfalse\ttrue\n"
       "@both:main.test\t\ttrue\ttrue\n"
       "@plain:main.test\t\t\t\n"
       "@strings:main.test\t\ttrue\t1\n"
       "42\t\ttrue\t\n"
       "\t\t\t\n"
       "\t" +
           std::string("Zo\xc3\xab \"Z\" \\\\ \xc3\xbcn\xc3\xaf"
                       "code") +
           "\t\t\n"},
      {"users csv",
       {"users", "list", "-ocsv"},
       "user_id,displayname,is_admin,deactivated\r\n"
       "@admin:main.test,,true,false\r\n"
       "@gone:main.test,,false,true\r\n"
       "@both:main.test,,true,true\r\n"
       "@plain:main.test,,,\r\n"
       "@strings:main.test,,true,1\r\n"
       "42,,true,\r\n"
       ",,,\r\n"
       ",\"Zo\xc3\xab \"\"Z\"\" \\ \xc3\xbcn\xc3\xaf"
       "code\",,\r\n"},
      {"users jsonl: each element as --json writes it, compact",
       {"users", "list", "-o", "jsonl"},
       R"({"deactivated":false,"is_admin":true,"user_id":"@admin:main.test"}
{"deactivated":true,"is_admin":false,"user_id":"@gone:main.test"}
{"deactivated":true,"is_admin":true,"user_id":"@both:main.test"}
{"user_id":"@plain:main.test"}
{"deactivated":1,"is_admin":"true","user_id":"@strings:main.test"}
{"is_admin":true,"user_id":42}
"not an object"
{"displayname":"Zo)"
       "\xc3\xab"
       R"( \"Z\" \\ )"
       "\xc3\xbcn\xc3\xaf"
       R"(code","z":{"user_id":"nested"}}
)"},
      {"users jsonl with fields: just those members, in that order",
       {"users", "list", "-o", "jsonl", "--fields", "is_admin,user_id"},
       R"({"is_admin":true,"user_id":"@admin:main.test"}
{"is_admin":false,"user_id":"@gone:main.test"}
{"is_admin":true,"user_id":"@both:main.test"}
{"user_id":"@plain:main.test"}
{"is_admin":"true","user_id":"@strings:main.test"}
{"is_admin":true,"user_id":42}
{}
{}
)"},
      {"rooms tsv with fields",
       {"rooms", "list", "-o", "tsv", "--fields", "name,room_id"},
       "name\troom_id\nNamed\t!named:main.test\n\t!noname:main.test\n\t!nullname:main.test\n"
       "7\t!numname:main.test\n\t!empty:main.test\n\t\nChat\t!chat:main.test\n"},
      {"rooms ids",
       {"rooms", "list", "-o", "ids"},
       "!named:main.test\n!noname:main.test\n!nullname:main.test\n!numname:main.test\n"
       "!empty:main.test\n!chat:main.test\n"},
      {"messages tsv: a tab in a body escaped",
       {"messages", "--room-id", "!chat:main.test", "-o", "tsv"},
       "event_id\tsender\tbody\n$1\t@admin:main.test\tfirst\n"
       "$2\t@gone:main.test\tsecond\\twith tab\n$3\t\t3\n\t\t\n"},
      {"messages ids", {"messages", "--room-id", "!chat:main.test", "-o", "ids"}, "$1\n$2\n$3\n"},
      {"messages csv",
       {"messages", "--room-id", "!chat:main.test", "-o", "csv", "--fields", "body"},
       "body\r\nfirst\r\nsecond\twith tab\r\n3\r\n\r\n"},
      {"profiles ids", {"profiles", "list", "-o", "ids"}, "main\nempty\n"},
      {"profiles jsonl: the names", {"profiles", "list", "-o", "jsonl"}, "\"main\"\n\"empty\"\n"},
      {"profiles jsonl with fields",
       {"profiles", "list", "-o", "jsonl", "--fields", "name"},
       "{\"name\":\"main\"}\n{\"name\":\"empty\"}\n"},
      {"profiles csv", {"profiles", "list", "-o", "csv"}, "name\r\nmain\r\nempty\r\n"},
      {"-o json is --json", {"profiles", "list", "-o", "json"}, "[\n  \"main\",\n  \"empty\"\n]\n"},
      {"-o text is the default",
       {"rooms", "list", "-o", "text", "--match", "chat"},
       "!chat:main.test Chat\n1 of 7 rooms\n"},
  };
  // These cases only read, so their order does not matter.
  expect_outputs(cases);
}

// The filters choose elements first and the format then writes them. The user with id 42 is an
// admin without a deactivated member, so it appears in the csv case; ids drops it because its id
// is not a string. The user whose is_admin is the string "true" passes no admin filter, though tsv
// prints it like a real true.
TEST_F(Formats, FiltersApplyToEveryFormat) {
  const std::vector<Case> cases = {
      {"ids", {"users", "list", "--admins", "-o", "ids"}, "@admin:main.test\n@both:main.test\n"},
      {"tsv",
       {"users", "list", "--deactivated", "-o", "tsv", "--fields", "user_id"},
       "user_id\n@gone:main.test\n@both:main.test\n"},
      {"csv",
       {"users", "list", "--admins", "--active", "-o", "csv", "--fields", "user_id"},
       "user_id\r\n@admin:main.test\r\n42\r\n"},
      {"jsonl",
       {"users", "list", "--match", "PLAIN", "-o", "jsonl"},
       "{\"user_id\":\"@plain:main.test\"}\n"},
      {"rooms ids",
       {"rooms", "list", "--match", "name", "-o", "ids"},
       "!named:main.test\n!noname:main.test\n!nullname:main.test\n!numname:main.test\n"},
  };
  expect_outputs(cases);
}

// Commands that return one record use the same formats, with the record's members as the columns.
// Here order counts: stats reads its totals before a user is created, and $roomdeck1 is the id
// given to the first message sent.
TEST_F(Formats, TheOneLineCommands) {
  // The two delete cases differ on purpose: jsonl gives a record with the id and ok, while json
  // keeps the plain text line.
  const std::vector<Case> cases = {
      {"health jsonl: the record",
       {"health", "-o", "jsonl"},
       R"({"healthy":true,"profile":"main","server_name":"main.test","server_reachable":true,"version":"1.0.0"})"
       "\n"},
      {"health tsv: its members as fields",
       {"health", "-o", "tsv", "--fields", "healthy,version"},
       "healthy\tversion\ntrue\t1.0.0\n"},
      {"stats csv",
       {"stats", "-o", "csv"},
       "memory_usage,server_name,total_rooms,total_users,version\r\n"
       "12 MB,main.test,7,8,1.0.0\r\n"},
      {"send ids: the event id",
       {"send", "--room-id", "!chat:main.test", "--message", "hi", "-o", "ids"},
       "$roomdeck1:main.test\n"},
      {"users create ids: the new user's id",
       {"users", "create", "--username", "zed", "--password", "pw-zed-1", "-o", "ids"},
       "@zed:main.test\n"},
      {"users delete jsonl: a record",
       {"users", "delete", "--user-id", "@plain:main.test", "-o", "jsonl", "--yes"},
       "{\"user_id\":\"@plain:main.test\",\"ok\":true}\n"},
      {"users delete json: its line as ever",
       {"users", "delete", "--user-id", "@gone:main.test", "-o", "json"},
       "Deleted user\n"},
  };
  expect_outputs(cases);
}

// The raw strings hold JSON escapes, so the tool receives a real tab, newline, carriage return,
// backslash and quotes.
TEST_F(Formats, AwkwardBytesInTsvAndCsv) {
  answer_with(R"({"jsonrpc":"2.0","id":1,"result":[)"
              R"({"user_id":"@a:x","displayname":"tab\there\nline\rcr\\back, \"quoted\""},)"
              R"({"user_id":"@b:x","displayname":{"nested":[1, 2]},"is_admin":null}]})");
  // tsv must keep one element on one line, so tab, newline, carriage return and backslash are
  // written as two-character escapes and quotes are left alone. A nested value is written as
  // compact JSON, [1, 2] becoming [1,2], and null gives an empty cell just as a missing member
  // does.
  const auto tsv = run({"users", "list", "-o", "tsv", "--fields", "user_id,displayname,is_admin"});
  EXPECT_EQ(tsv.out,
            "user_id\tdisplayname\tis_admin\n"
            "@a:x\ttab\\there\\nline\\rcr\\\\back, \"quoted\"\t\n"
            "@b:x\t{\"nested\":[1,2]}\t\n");
  // csv keeps the control characters as they are and puts the whole field in quotes, doubling
  // those inside. The nested object needs the same treatment because its JSON contains quotes and
  // a comma.
  const auto csv = run({"users", "list", "-o", "csv", "--fields", "user_id,displayname"});
  EXPECT_EQ(csv.out,
            "user_id,displayname\r\n"
            "@a:x,\"tab\there\nline\rcr\\back, \"\"quoted\"\"\"\r\n"
            "@b:x,\"{\"\"nested\"\":[1,2]}\"\r\n");
}

// The known fields belong to the list: user_id is accepted for users and refused for rooms.
// --fields also needs a format with columns or members to choose from, so it is refused with the
// default text output.
TEST_F(Formats, UsageErrorsSendNothing) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"users", "list", "-o", "tsv", "--fields", "user_id,nmae"},
       "error: --fields: unknown field 'nmae' (known: user_id, displayname, is_admin, "
       "deactivated)\n"},
      {{"rooms", "list", "-o", "csv", "--fields", "user_id"},
       "error: --fields: unknown field 'user_id' (known: room_id, name)\n"},
      {{"users", "list", "--fields", "user_id"},
       "error: --fields: only with --output tsv, csv or jsonl\n"},
      {{"users", "list", "-o", "xml"},
       "error: --output: invalid value 'xml': expected one of text, json, jsonl, tsv, csv, ids\n"},
      {{"users", "list", "--json", "-o", "tsv"},
       "error: the argument '--json' cannot be used with '--output tsv'\n"},
      {{"health", "-o", "ids"},
       "error: --output ids: 'health' writes only text, json, jsonl, tsv or csv\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 2);
    // Only the beginning is compared; the text that follows the error line is not this test's
    // concern.
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Every one of these mistakes can be seen in the arguments alone, so the proxy must have
  // received nothing.
  EXPECT_TRUE(bodies().empty());
}

// The two complete elements before the cut are what a format written row by row would let out too
// early.
TEST_F(Formats, AMalformedAnswerPrintsNothingInAnyFormat) {
  // Valid up to a cut in the middle of the list: nothing may come out before the end.
  answer_with(R"({"jsonrpc":"2.0","id":1,"result":[{"user_id":"@a:x"},{"user_id":"@b:x"},{"user_)");
  // The one answer set above serves all six runs. The line-based formats matter most, as each of
  // their rows could be printed without knowing the rest.
  for (const std::string f : {"text", "json", "jsonl", "tsv", "csv", "ids"}) {
    SCOPED_TRACE(f);
    const auto r = run({"users", "list", "-o", f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The capital E belongs to failures while running, status 1; usage errors begin with a small
    // "error: " and end with status 2.
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  }
}

}  // namespace
}  // namespace velk::testing
