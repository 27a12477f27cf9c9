/*
 * Checks the path from an argument list to its result, mostly through tables of cases. parse_args
 * puts a program name in front, parses and, unless services are started, stopped or their status
 * is asked, lets prepare fetch missing values from a FakeInputs that plays standard input,
 * terminal and files. The result is either a Cli, compared as a whole after without_row has taken
 * off its row and secret positions, or an Outcome whose status and texts are checked. The last
 * tests compare describe_grammar with the help texts and check which argument bytes hide_secrets
 * overwrites.
 */
#include "grammar.hpp"

#include "argv_hiding.hpp"
#include "commands.hpp"
#include "grammar_doc.hpp"
#include "inputs.hpp"
#include "prepare.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velk::roomdeck {

// Readable failures: gtest finds this by argument-dependent lookup.
void PrintTo(const Cli& cli, std::ostream* os) {
  *os << "{command index " << (cli.command ? static_cast<int>(cli.command->index()) : -1)
      << ", start " << cli.start << ", stop " << cli.stop << ", profile "
      << (cli.profile ? "\"" + *cli.profile + "\"" : "none") << ", json " << cli.json
      << ", verbose " << static_cast<int>(cli.verbose) << "}";
}

namespace {

using Args = std::vector<std::string>;

// Standard input, terminal and files as a test sets them; every read is counted.
class FakeInputs final : public Inputs {
 public:
  // One switch for both views of the terminal: has_terminal returns it, and console_of passes it
  // to the parser, so the two cannot disagree within a test.
  bool terminal = false;
  std::optional<std::string> line;           // nullopt: reading fails
  std::vector<std::string> typed;            // the answers to the prompts, in order
  std::map<std::string, std::string> files;  // absent: no such file
  std::vector<std::string> prompts;          // what was asked
  std::vector<std::string> told;             // what was said between prompts
  // Counts stdin_line, file and ask; confirm is counted once, through ask. has_terminal and tell
  // take no input and leave it alone. Tests demand 0 where nothing may be consumed.
  int reads = 0;

  bool has_terminal() override { return terminal; }
  std::expected<std::string, std::string> stdin_line() override {
    ++reads;
    // The cases expect this text word for word inside the error message, so changing it here means
    // changing them too.
    if (!line) return std::unexpected(std::string{"Input/output error (os error 5)"});
    return *line;
  }
  std::expected<std::string, std::string> file(const std::string& path, std::size_t most) override {
    ++reads;
    auto it = files.find(path);
    if (it == files.end())
      return std::unexpected(std::string{"No such file or directory (os error 2)"});
    // Hands out up to one byte more than `most`, so the caller can tell a file of exactly `most`
    // bytes from a longer one: with `most` 4, "abcdef" gives "abcde", whose 5 bytes show that
    // there was more.
    return it->second.substr(0, most + 1);
  }
  // Past the last answer typed, the input ends (Ctrl-D).
  std::expected<Typed, std::string> ask(std::string_view prompt) override {
    ++reads;
    prompts.emplace_back(prompt);
    // The prompt is recorded first, so prompts.size() is the number of the current question and
    // its answer stands one index lower. With one answer in `typed`, the second prompt makes the
    // size 2, which is past the end, and the result is an empty value, not an error: the input
    // ended, it did not fail.
    if (prompts.size() > typed.size()) return std::nullopt;
    return typed[prompts.size() - 1];
  }
  // Shares the queue of answers, the list of prompts and the counter with ask, so a yes/no
  // question uses up the next entry of `typed` just as a password prompt does.
  std::expected<Typed, std::string> confirm(std::string_view prompt) override {
    return ask(prompt);
  }
  void tell(std::string_view line) override { told.emplace_back(line); }
};

// Standard input and standard error are the terminal when the test says so; standard
// output never is.
Console console_of(const FakeInputs& inputs) {
  return Console({0, inputs.terminal}, {1, false}, {2, inputs.terminal});
}

// Parses without preparing: `inputs` only supplies the terminal flag and nothing is read from it.
// Tests that must choose args[0] themselves, or need the positions the parse reports in their own
// argument memory, call this directly.
ParseOutcome parse_views(std::span<const std::string_view> views, const FakeInputs& inputs) {
  return parse(views, console_of(inputs));
}

// The parse, then, as a run does for a command it runs (not for --start, --stop and
// --status), its preparation: what the command reads and asks, from `inputs`.
ParseOutcome parse_args(const Args& args, FakeInputs& inputs, events::Secrets* kept = nullptr) {
  // The program name takes index 0, so the first entry of `args` becomes argument 1. The views
  // point into the caller's strings, which outlive this call.
  std::vector<std::string_view> views{"velk_roomdeck"};
  for (const auto& a : args) views.emplace_back(a);
  auto outcome = parse_views(views, inputs);
  auto* cli = std::get_if<Cli>(&outcome);
  // Going on to prepare here would read or ask for the values of a command that is not going to
  // run. For example `--start users create --username erin` has no password, yet comes back as a
  // Cli without a prompt.
  if (cli == nullptr || cli->start || cli->stop || cli->status) return outcome;
  // Stands in when the caller passes no `kept`; with one, the secrets that prepare registers can
  // still be looked at after this function has returned.
  events::Secrets secrets;
  const Console console = console_of(inputs);
  // `cli` points into `outcome`, so the values prepare fills in are already part of what is
  // returned below. If prepare ends the run instead, its Outcome takes the place of the parse.
  if (auto ended = prepare(*cli, {console, inputs, kept ? *kept : secrets, "velk_roomdeck"})) {
    return std::move(*ended);
  }
  return outcome;
}

// Nothing on standard input, which is not a terminal: nothing may be read.
ParseOutcome parse_args(const Args& args) {
  FakeInputs none;
  auto outcome = parse_args(args, none);
  // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void. The read is reported and the caller still gets its result to check.
  EXPECT_EQ(none.reads, 0);
  return outcome;
}

bool is_valid_utf8(std::string_view s);

// Starts from a default Cli, so a case names just the fields that should differ, and a field the
// parser sets without reason makes the whole comparison fail.
Cli with(std::optional<Command> command, auto&& adjust) {
  Cli cli;
  cli.command = std::move(command);
  adjust(cli);
  return cli;
}
Cli just(Command command) {
  return with(std::move(command), [](Cli&) {});
}

// The row handed over with a command is the one whose path was typed; the rest of a
// parse compares as a whole, without it and without where its secrets stood (the
// argument memory's own test checks those).
Cli without_row(Cli cli, const Args& args) {
  // The words of the row's path are searched in order, each from where the one before was found.
  // They need not be adjacent: `rooms -v list` matches the path rooms, list although an option
  // stands between. Once a word is missing, the search stays at the end and the words after it
  // fail too.
  if (cli.command) {
    EXPECT_NE(cli.row, nullptr);
    if (cli.row != nullptr) {
      auto word = args.begin();
      for (std::string_view name : cli.row->path) {
        word = std::find(word, args.end(), name);
        EXPECT_NE(word, args.end()) << name;
      }
    }
  } else {
    EXPECT_EQ(cli.row, nullptr);
  }
  cli.row = nullptr;
  cli.secrets_in_argv.clear();
  return cli;
}

struct Accepted {
  std::string name;
  Args args;
  Cli expected;
};

// The table is a static local, built on the first call, so the returned reference stays valid for
// the rest of the run.
const std::vector<Accepted>& accepted_cases() {
  // 18446744073709551615, the largest 64-bit unsigned number, is the highest limit accepted;
  // rejected_cases holds the number one above it.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A value attached with `=` is taken whole, even "-5 degrees --json". As a separate word, "-"
  // and "-5 degrees" pass as values, while an option name does not: rejected_cases has `--username
  // --password` as a missing value. Options that may appear on several levels differ in how they
  // combine: -v, -v, --verbose and -vv add up to 1 + 1 + 1 + 2 = 5, but of two profiles the inner
  // one replaces the outer.
  static const std::vector<Accepted> cases = {
      {"no arguments", {}, Cli{}},
      {"start alone", {"--start"}, with(std::nullopt, [](Cli& c) { c.start = true; })},
      {"start before a command",
       {"--start", "health"},
       with(Health{}, [](Cli& c) { c.start = true; })},
      {"stop before a command",
       {"--stop", "users", "list"},
       with(ListUsers{}, [](Cli& c) { c.stop = true; })},
      {"globals after the sub-command",
       {"rooms", "list", "--json", "-vv", "--profile", "p"},
       with(ListRooms{},
            [](Cli& c) {
              // --json sets two fields, the flag and the output format, so an expected Cli that
              // names just one of them would not match.
              c.json = true;
              c.output = format::Format::Json;
              c.verbose = 2;
              c.profile = "p";
            })},
      {"globals before the command",
       {"--json", "--profile=work", "profiles", "list"},
       with(ListProfiles{},
            [](Cli& c) {
              c.json = true;
              c.output = format::Format::Json;
              c.profile = "work";
            })},
      {"verbose counted over every level",
       {"-v", "rooms", "-v", "list", "--verbose", "-vv"},
       with(ListRooms{}, [](Cli& c) { c.verbose = 5; })},
      {"innermost profile wins",
       {"--profile", "a", "users", "--profile", "b", "list"},
       with(ListUsers{}, [](Cli& c) { c.profile = "b"; })},
      {"empty attached profile is an empty value",
       {"--profile=", "health"},
       with(Health{}, [](Cli& c) { c.profile = ""; })},
      {"health", {"health"}, just(Health{})},
      {"stats", {"stats"}, just(Stats{})},
      {"users create without admin",
       {"users", "create", "--username", "bob", "--password", "pw"},
       just(CreateUser{"bob", {"pw"}, false})},
      {"users create with admin",
       {"users", "create", "--admin", "--username=bob", "--password=pw"},
       just(CreateUser{"bob", {"pw"}, true})},
      {"users delete",
       {"users", "delete", "--user-id", "@bob:example.org"},
       just(DeleteUser{"@bob:example.org"})},
      {"users reset-password",
       {"users", "reset-password", "--new-password", "n", "--user-id", "u"},
       just(ResetPassword{"u", {"n"}})},
      {"rooms disable", {"rooms", "disable", "--room-id", "!r:x"}, just(DisableRoom{"!r:x"})},
      {"rooms enable", {"rooms", "enable", "--room-id=!r:x"}, just(EnableRoom{"!r:x"})},
      {"send keeps text verbatim",
       {"send", "--room-id", " !r:x ", "--message", "h\xC3\xA9llo  w\xC3\xB6rld \xF0\x9F\x8E\x89"},
       just(Send{" !r:x ", {"h\xC3\xA9llo  w\xC3\xB6rld \xF0\x9F\x8E\x89"}})},
      {"send with empty values", {"send", "--room-id", "", "--message="}, just(Send{"", {""}})},
      {"attached value may start with a dash",
       {"send", "--room-id", "r", "--message=-5 degrees --json"},
       just(Send{"r", {"-5 degrees --json"}})},
      {"a lone dash is a value",
       {"send", "--room-id", "-", "--message", "m"},
       just(Send{"-", {"m"}})},
      {"a negative number is a value",
       {"send", "--room-id", "r", "--message", "-5 degrees"},
       just(Send{"r", {"-5 degrees"}})},
      {"value that names a command",
       {"send", "--room-id", "users", "--message", "help"},
       just(Send{"users", {"help"}})},
      {"messages default limit", {"messages", "--room-id", "R"}, just(GetMessages{"R", 50})},
      {"messages limit zero",
       {"messages", "--room-id", "R", "--limit", "0"},
       just(GetMessages{"R", 0})},
      {"messages limit with plus and leading zeros",
       {"messages", "--room-id", "R", "--limit=+007"},
       just(GetMessages{"R", 7})},
      {"messages largest limit",
       {"messages", "--room-id", "R", "--limit", "18446744073709551615"},
       just(GetMessages{"R", kMax})},
  };
  return cases;
}

TEST(Grammar, ParsesValidCommandLines) {
  for (const auto& c : accepted_cases()) {
    SCOPED_TRACE(c.name);
    // The overload without inputs is used on purpose: besides giving the right Cli, each of these
    // lines must be complete without reading anything.
    auto outcome = parse_args(c.args);
    // The streamed part is evaluated only when the assertion fails, and then the variant holds an
    // Outcome, so this std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
    EXPECT_EQ(without_row(std::get<Cli>(outcome), c.args), c.expected);
  }
}

TEST(Grammar, VerboseSaturatesAt255) {
  // 300 times one plus 10,000 times two makes 20,300. The count has to stop at 255; one that
  // wrapped at 256 would end at 76, and a long row of flags would turn into an arbitrary level.
  Args args(300, "-v");
  args.insert(args.end(), 10'000, "-vv");
  auto outcome = parse_args(args);
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  EXPECT_EQ(std::get<Cli>(outcome).verbose, 255);
}

struct Rejected {
  std::string name;
  Args args;
  // Fragments that must each occur somewhere in the error; unlike the help cases, their order is
  // not checked.
  std::vector<std::string> err_has;
  std::string secret = {};  // must not appear in the error
};

const std::vector<Rejected>& rejected_cases() {
  // The limits probe both ends of the number format: "+007" is accepted in the other table, but
  // "+" alone, blanks on either side, a fraction and hexadecimal are refused, as is
  // 18446744073709551616, one past the 64-bit range. Cases with a fourth member carry a password
  // next to the mistake, to check that the message about the mistake does not repeat it. An option
  // given twice is an error only within one level; accepted_cases has --profile on two levels.
  static const std::vector<Rejected> cases = {
      {"start with stop", {"--start", "--stop"}, {"'--start' cannot be used with '--stop'"}},
      {"start after the command", {"health", "--start"}, {"unexpected argument '--start'"}},
      {"stop after the sub-command", {"users", "list", "--stop"}, {"unexpected argument '--stop'"}},
      {"version below the top level", {"send", "--version"}, {"unexpected argument '--version'"}},
      {"unknown command", {"frobnicate"}, {"unexpected argument 'frobnicate'"}},
      {"second command", {"users", "list", "health"}, {"unexpected argument 'health'"}},
      {"double dash", {"--", "health"}, {"unexpected argument '--'"}},
      {"unknown option", {"--bogus"}, {"unexpected argument '--bogus'"}},
      {"short option other than -v", {"-x"}, {"unexpected argument"}},
      {"group with an option but no sub-command",
       {"users", "--json"},
       {"a subcommand is required but one was not provided", "Usage: velk_roomdeck users"}},
      {"group with an unknown argument", {"rooms", "--bogus"}, {"unexpected argument '--bogus'"}},
      {"missing required option",
       {"users", "delete"},
       {"the following required argument was not provided: --user-id <USER_ID>",
        "Usage: velk_roomdeck users delete"}},
      {"missing second required option",
       {"send", "--room-id", "r"},
       {"the following required argument was not provided: --message <MESSAGE>"}},
      {"option without its value at the end",
       {"--profile"},
       {"a value is required for '--profile <PROFILE>'"}},
      {"option followed by another option",
       {"users", "create", "--username", "--password", "pw1"},
       {"a value is required for '--username <USERNAME>'", "Usage: velk_roomdeck users create"},
       "pw1"},
      {"negative limit", {"messages", "--room-id", "R", "--limit", "-1"}, {"invalid value '-1'"}},
      {"attached negative limit", {"messages", "--room-id", "R", "--limit=-1"}, {"--limit"}},
      {"fractional limit", {"messages", "--room-id", "R", "--limit", "1.5"}, {"--limit"}},
      {"word limit", {"messages", "--room-id", "R", "--limit", "abc"}, {"--limit"}},
      {"hex limit", {"messages", "--room-id", "R", "--limit", "0x10"}, {"--limit"}},
      {"blank before limit", {"messages", "--room-id", "R", "--limit", " 5"}, {"--limit"}},
      {"blank after limit", {"messages", "--room-id", "R", "--limit", "5 "}, {"--limit"}},
      {"plus alone", {"messages", "--room-id", "R", "--limit", "+"}, {"--limit"}},
      {"empty limit", {"messages", "--room-id", "R", "--limit="}, {"--limit"}},
      {"limit above the range",
       {"messages", "--room-id", "R", "--limit", "18446744073709551616"},
       {"--limit"}},
      {"value attached to a flag", {"--json=false"}, {"'--json'", "takes no value"}},
      {"value attached to admin",
       {"users", "create", "--username", "u", "--password", "pw2", "--admin=true"},
       {"'--admin'", "takes no value", "Usage: velk_roomdeck users create"},
       "pw2"},
      {"flag of another level",
       {"--admin=true", "users", "list"},
       {"unexpected argument '--admin=true'"}},
      {"value attached to verbose", {"--verbose=3"}, {"'--verbose'"}},
      {"empty value attached to a flag", {"--start="}, {"'--start'"}},
      {"password given twice",
       {"users", "create", "--username", "u", "--password", "pw3", "--password", "pw4"},
       {"error: the argument '--password <PASSWORD>' cannot be used multiple times\n"
        "Usage: velk_roomdeck users create [OPTIONS]\n"},
       "pw3"},
      {"limit given twice",
       {"messages", "--room-id", "r", "--limit", "1", "--limit=2"},
       {"error: the argument '--limit <LIMIT>' cannot be used multiple times\n"}},
      {"profile given twice on one level",
       {"--profile", "a", "--profile", "b", "health"},
       {"error: the argument '--profile <PROFILE>' cannot be used multiple times\n"
        "Usage: velk_roomdeck [OPTIONS] [SUBCOMMAND]\n"}},
      {"unexpected argument after a password",
       {"users", "create", "--username", "u", "--password", "pw5", "stray"},
       {"unexpected argument 'stray'"},
       "pw5"},
      {"invalid UTF-8 in a value",
       {"send", "--room-id", "r", "--message", "caf\xE9"},
       {"invalid UTF-8", "--message <MESSAGE>"}},
      {"overlong UTF-8 in a value", {"--profile", "\xC0\xAF", "health"}, {"invalid UTF-8"}},
      {"surrogate in a value", {"--profile", "\xED\xA0\x80", "health"}, {"invalid UTF-8"}},
      {"help of an unknown command", {"help", "nope"}, {"unrecognized subcommand 'nope'"}},
  };
  return cases;
}

TEST(Grammar, RejectsWithUsageError) {
  for (const auto& c : rejected_cases()) {
    SCOPED_TRACE(c.name);
    auto outcome = parse_args(c.args);
    ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
    const auto& exit = std::get<Outcome>(outcome);
    EXPECT_EQ(exit.status, 2);
    // A usage error leaves standard output empty, so a script that captures the output does not
    // take an error text for a result.
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
    // The name in the usage line is the one parse_args puts at index 0, not something the parser
    // knows by itself.
    EXPECT_NE(exit.err.find("Usage: velk_roomdeck"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
    for (const auto& part : c.err_has)
      EXPECT_NE(exit.err.find(part), std::string::npos) << exit.err;
    // Cases without a secret must skip the search: an empty string is found at offset 0 of any
    // text, so the check would fail for each of them.
    if (!c.secret.empty()) {
      EXPECT_EQ(exit.err.find(c.secret), std::string::npos) << exit.err;
    }
  }
}

struct InputCase {
  std::string name;
  Args args;
  FakeInputs inputs;
  // The alternative held here picks the branch of the test: a Command means the parse must succeed
  // with it, a string means the run must end with an error that begins with it.
  std::variant<Command, std::string> expected;  // the command, or a text in the usage error
  // The exact prompts in order. Left at the default, it still asserts something: that nothing was
  // asked.
  std::vector<std::string> prompts = {};
  int status = 2;  // of an error; 1: ended at a prompt, without the usage line
  std::vector<std::string> told = {};
};

// Leaves `terminal` false, as when the input is piped, so the value can only come from the line
// and not from a prompt.
FakeInputs with_line(std::string line) {
  FakeInputs in;
  in.line = std::move(line);
  return in;
}
// Leaves `line` unset, so code that wrongly read standard input as a plain line would get an error
// instead of a password.
FakeInputs at_terminal(std::vector<std::string> typed) {
  FakeInputs in;
  in.terminal = true;
  in.typed = std::move(typed);
  return in;
}
// The path is a plain key, compared exactly as the option gave it. "-" is a key like the others,
// which is how the cases supply standard input for --message-file.
FakeInputs with_file(std::string path, std::string content) {
  FakeInputs in;
  in.files[std::move(path)] = std::move(content);
  return in;
}

// The second member of an expected value, saying where its text was read. Values typed as
// arguments leave it at the default, which is why those cases write just {"pw"}.
constexpr auto kStdin = Sourced::From::standard_input;
constexpr auto kTerminal = Sourced::From::terminal;
constexpr auto kFile = Sourced::From::file;

// Returned by value, unlike the other tables: parsing a case changes its FakeInputs, whose
// prompts, spoken lines and read count fill up, so a shared table would carry them into a second
// use.
std::vector<InputCase> input_cases() {
  // The prompt puts an @ before a name that has none, so "erin" is asked for as "@erin" while
  // "@erin:x" stays as it is. The command keeps the name as typed; both the @ and the escapes for
  // control characters belong to the prompt alone.
  const Args create = {"users", "create", "--username", "erin"};
  const Args reset = {"users", "reset-password", "--user-id", "@erin:x"};
  // A message, unlike a password, is not asked for: with neither form given, the run ends in a
  // usage error even at a terminal. Emptiness also depends on the source. `--message=` sends an
  // empty text because it was typed that way, while an empty file or empty standard input is
  // refused.
  const Args send = {"send", "--room-id", "!r:x"};
  // At a terminal the deletion has to be confirmed. Of the answers tried, "y" and " YES " go
  // ahead, and "n", "yes please", an empty line and the end of input decline with status 1. --yes
  // skips the question, and without a terminal the command goes through unasked. An id such as
  // "bob" is refused before the question, so that case expects no prompt although an answer is
  // waiting.
  const Args del = {"users", "delete", "--user-id", "@bob:example.org"};
  // Takes `a` by value, so the base command lines above stay unchanged and can be extended again
  // by the next case.
  auto plus = [](Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  FakeInputs failing;
  // Already the default, but set by name to mark the difference from with_line(""): here the read
  // itself fails, there it succeeds and yields an empty line, and the two have different messages.
  failing.line = std::nullopt;
  // The password prompts allow three attempts. An empty or invalid first answer costs one attempt
  // and no second prompt, so three empty answers give three prompts; three mismatches give six.
  // After each of the first two failures the reason is told and the question starts over; the
  // third failure becomes the error text itself, which is why `told` holds two lines and not
  // three. The end of input stops at once, with no further attempt.
  return {
      {"password from standard input", plus(create, {"--password-stdin"}), with_line("s3cret pw"),
       CreateUser{"erin", {"s3cret pw", kStdin}, false}},
      {"new password from standard input", plus(reset, {"--new-password-stdin"}), with_line("n3w"),
       ResetPassword{"@erin:x", {"n3w", kStdin}}},
      {"empty standard input", plus(create, {"--password-stdin"}), with_line(""),
       "error: no password on standard input for '--password-stdin'\n"},
      {"standard input that cannot be read", plus(reset, {"--new-password-stdin"}), failing,
       "error: cannot read standard input for '--new-password-stdin': Input/output error (os "
       "error 5)\n"},
      {"password not valid UTF-8", plus(create, {"--password-stdin"}), with_line("caf\xE9"),
       "error: invalid UTF-8 on standard input for '--password-stdin'\n"},
      {"both password forms", plus(create, {"--password", "pw", "--password-stdin"}),
       with_line("pw"),
       "error: the argument '--password <PASSWORD>' cannot be used with '--password-stdin'\n"
       "Usage: velk_roomdeck users create [OPTIONS]\n"},
      {"neither password form, standard input not a terminal", create, FakeInputs{},
       "error: the following required argument was not provided: --password <PASSWORD>\n"
       "  tip: --password-stdin reads it from standard input; with neither, a terminal on "
       "standard input is asked for it\nUsage: velk_roomdeck users create [OPTIONS]\n"},
      {"neither new password form, standard input not a terminal", reset, FakeInputs{},
       "error: the following required argument was not provided: --new-password "
       "<NEW_PASSWORD>\n  tip: --new-password-stdin reads it from standard input; with "
       "neither, a terminal on standard input is asked for it\n"},
      {"asked twice on the terminal",
       create,
       at_terminal({"typed pw", "typed pw"}),
       CreateUser{"erin", {"typed pw", kTerminal}, false},
       {"Password for @erin: ", "Retype password for @erin: "}},
      {"a full user id is not prefixed again",
       {"users", "create", "--username", "@erin:x", "--admin"},
       at_terminal({"p1", "p1"}),
       CreateUser{"@erin:x", {"p1", kTerminal}, true},
       {"Password for @erin:x: ", "Retype password for @erin:x: "}},
      // The prompt goes to the terminal: the name typed on the command line is shown as
      // the terminal rule writes it.
      {"a user name that would drive the terminal",
       {"users", "create", "--username", "e\x1b[2Jrin\xe2\x80\xae"},
       at_terminal({"p1", "p1"}),
       CreateUser{"e\x1b[2Jrin\xe2\x80\xae", {"p1", kTerminal}, false},
       {"Password for @e\\u{1b}[2Jrin\\u{202e}: ",
        "Retype password for @e\\u{1b}[2Jrin\\u{202e}: "}},
      {"typed differently three times",
       create,
       at_terminal({"one", "two", "one", "two", "one", "two"}),
       "The passwords do not match.\n",
       {"Password for @erin: ", "Retype password for @erin: ", "Password for @erin: ",
        "Retype password for @erin: ", "Password for @erin: ", "Retype password for @erin: "},
       1,
       {"The passwords do not match.", "The passwords do not match."}},
      {"a slip, then the same twice",
       create,
       at_terminal({"one", "two", "same", "same"}),
       CreateUser{"erin", {"same", kTerminal}, false},
       {"Password for @erin: ", "Retype password for @erin: ", "Password for @erin: ",
        "Retype password for @erin: "},
       2,
       {"The passwords do not match."}},
      {"nothing typed three times",
       reset,
       at_terminal({"", "", ""}),
       "The password is empty.\n",
       {"New password for @erin:x: ", "New password for @erin:x: ", "New password for @erin:x: "},
       1,
       {"The password is empty.", "The password is empty."}},
      {"nothing typed, then a password",
       reset,
       at_terminal({"", "n3w", "n3w"}),
       ResetPassword{"@erin:x", {"n3w", kTerminal}},
       {"New password for @erin:x: ", "New password for @erin:x: ",
        "Retype new password for @erin:x: "},
       2,
       {"The password is empty."}},
      {"not UTF-8 at the prompt",
       reset,
       at_terminal({"caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"}),
       ResetPassword{"@erin:x", {"caf\xC3\xA9", kTerminal}},
       {"New password for @erin:x: ", "New password for @erin:x: ",
        "Retype new password for @erin:x: "},
       2,
       {"The password is not valid UTF-8."}},
      {"the input ends at the prompt (Ctrl-D)",
       reset,
       at_terminal({}),
       "No password given.\n",
       {"New password for @erin:x: "},
       1},
      {"the input ends at the second prompt",
       create,
       at_terminal({"one"}),
       "No password given.\n",
       {"Password for @erin: ", "Retype password for @erin: "},
       1},
      {"asked twice for a new password, naming the user",
       reset,
       at_terminal({"n3w", "n3w"}),
       ResetPassword{"@erin:x", {"n3w", kTerminal}},
       {"New password for @erin:x: ", "Retype new password for @erin:x: "}},
      {"a value on the command line is not asked for", plus(create, {"--password", "pw"}),
       at_terminal({}), CreateUser{"erin", {"pw"}, false}},
      {"message from a file", plus(send, {"--message-file", "m.txt"}),
       with_file("m.txt", "line one\nline two\n"),
       Send{"!r:x", {"line one\nline two\n", kFile, "m.txt"}}},
      {"message from standard input", plus(send, {"--message-file=-"}), with_file("-", "piped"),
       Send{"!r:x", {"piped", kFile, "-"}}},
      {"empty message file", plus(send, {"--message-file", "e"}), with_file("e", ""),
       "error: no message in the message file 'e'\nUsage: velk_roomdeck send [OPTIONS]\n"},
      {"empty standard input for the message", plus(send, {"--message-file", "-"}),
       with_file("-", ""), "error: no message in standard input\n"},
      {"an empty message typed is sent", plus(send, {"--message="}), FakeInputs{},
       Send{"!r:x", {""}}},
      {"message file missing", plus(send, {"--message-file", "nope.txt"}), FakeInputs{},
       "error: cannot read the message file 'nope.txt': No such file or directory (os error 2)\n"
       "Usage: velk_roomdeck send [OPTIONS]\n"},
      {"message file not UTF-8", plus(send, {"--message-file", "bin"}), with_file("bin", "ok\xFF"),
       "error: invalid UTF-8 in the message file 'bin'\n"},
      {"standard input not UTF-8", plus(send, {"--message-file", "-"}), with_file("-", "\xC0\xAF"),
       "error: invalid UTF-8 in standard input\n"},
      {"both message forms", plus(send, {"--message", "m", "--message-file", "m.txt"}),
       with_file("m.txt", "x"),
       "error: the argument '--message <MESSAGE>' cannot be used with '--message-file <PATH>'\n"},
      {"neither message form, even at a terminal", send, at_terminal({}),
       "error: the following required argument was not provided: --message <MESSAGE>\n"
       "  tip: --message-file <PATH> sends the text of a file instead (- for standard "
       "input)\nUsage: velk_roomdeck send [OPTIONS]\n"},
      {"deactivation confirmed",
       plus(del, {}),
       at_terminal({"y"}),
       DeleteUser{"@bob:example.org"},
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "}},
      {"deactivation confirmed in words",
       plus(del, {}),
       at_terminal({" YES "}),
       DeleteUser{"@bob:example.org"},
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "}},
      {"deactivation declined",
       plus(del, {}),
       at_terminal({"n"}),
       "Not deactivated.\n",
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "},
       1},
      {"anything but yes declines",
       plus(del, {}),
       at_terminal({"yes please"}),
       "Not deactivated.\n",
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "},
       1},
      {"an empty answer declines",
       plus(del, {}),
       at_terminal({""}),
       "Not deactivated.\n",
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "},
       1},
      {"Ctrl-D declines",
       plus(del, {}),
       at_terminal({}),
       "Not deactivated.\n",
       {"Deactivate @bob:example.org? This cannot be undone. [y/N] "},
       1},
      {"controls in the user id are shown as escapes",
       {"users", "delete", "--user-id", "@a\x1b]0;x:y"},
       at_terminal({"y"}),
       DeleteUser{"@a\x1b]0;x:y"},
       {"Deactivate @a\\u{1b}]0;x:y? This cannot be undone. [y/N] "}},
      {"a user id of the wrong form is said before the question",
       {"users", "delete", "--user-id", "bob"},
       at_terminal({"y"}),
       "error: --user-id: invalid value 'bob': user ids look like @name:server\n"
       "  tip: --yes sends it as typed, without asking\n"
       "Usage: velk_roomdeck users delete [OPTIONS]\n"},
      {"--yes asks nothing", plus(del, {"--yes"}), at_terminal({}),
       DeleteUser{"@bob:example.org", {.ids = {}, .yes = true}}},
      {"without a terminal nothing is asked", plus(del, {}), FakeInputs{},
       DeleteUser{"@bob:example.org"}},
  };
}

TEST(Grammar, ValuesFromStandardInputTheTerminalAndFiles) {
  // Taken by non-const reference, because parse_args writes the prompts and spoken lines into the
  // case's own inputs, where the checks at the end of the loop look for them.
  for (auto& c : input_cases()) {
    SCOPED_TRACE(c.name);
    auto outcome = parse_args(c.args, c.inputs);
    if (const auto* command = std::get_if<Command>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
      // just() names the command alone, so the other fields of the Cli must still hold their
      // defaults after preparation.
      EXPECT_EQ(without_row(std::get<Cli>(outcome), c.args), just(*command));
    } else {
      ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
      const auto& exit = std::get<Outcome>(outcome);
      EXPECT_EQ(exit.status, c.status);
      // A prefix is enough at status 2, where a tip, the usage line and the hint may follow the
      // expected text. At status 1 the equality below also rules out anything after it.
      EXPECT_TRUE(exit.err.starts_with(std::get<std::string>(c.expected))) << exit.err;
      if (c.status == 2) {
        EXPECT_NE(exit.err.find("Run with --help"), std::string::npos) << exit.err;
      } else {
        EXPECT_EQ(exit.err, std::get<std::string>(c.expected));
      }
      for (const auto& typed : c.inputs.typed) {
        // Typed answers must not turn up in an error. Answers of one character or none are left
        // out because they match by accident: "y" is part of "--yes" in the tip about a malformed
        // user id, and the empty string is found in any text.
        if (typed.size() > 1) {
          EXPECT_EQ(exit.err.find(typed), std::string::npos) << exit.err;
        }
      }
    }
    // Checked for accepted and refused cases alike, so a prompt too many fails the test even when
    // the final result is right.
    EXPECT_EQ(c.inputs.prompts, c.prompts);
    EXPECT_EQ(c.inputs.told, c.told);
  }
}

// The secret options' values reach the run's secrets whatever they were read from, and
// the members that carry them are named whatever the command; nothing else is kept.
TEST(Grammar, SecretsComeFromTheMarkedOptionsWhateverTheirSource) {
  struct Case {
    std::string name;
    Args args;
    std::optional<std::string> line;
    std::vector<std::string> typed;
    std::string secret;  // "": none kept
  };
  const std::vector<Case> cases = {
      {"argument",
       {"users", "create", "--username", "erin", "--password", "arg-pw"},
       {},
       {},
       "arg-pw"},
      {"attached",
       {"users", "reset-password", "--user-id", "u", "--new-password=att-pw"},
       {},
       {},
       "att-pw"},
      {"standard input",
       {"users", "create", "--username", "erin", "--password-stdin"},
       "stdin-pw",
       {},
       "stdin-pw"},
      {"prompt",
       {"users", "reset-password", "--user-id", "u"},
       {},
       {"typed-pw", "typed-pw"},
       "typed-pw"},
      {"no secret option", {"send", "--room-id", "r", "--message", "not-secret"}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInputs inputs;
    // There is a terminal exactly where answers are supplied, so the standard input case has to
    // get its value from `line` and cannot fall back on a prompt.
    inputs.terminal = !c.typed.empty();
    inputs.line = c.line;
    inputs.typed = c.typed;
    std::vector<std::string_view> views{"velk_roomdeck"};
    for (const auto& a : c.args) views.emplace_back(a);
    events::Secrets secrets;
    const auto outcome = parse_args(c.args, inputs, &secrets);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
    EXPECT_EQ(secrets.members(), (std::vector<std::string>{"password", "new_password"}));
    // The secret is mixed with words that were arguments too. "a arg-pw b erin not-secret" must
    // become "a *** b erin not-secret": the user name and the message text stay readable. In the
    // case without a secret option the text must come back unchanged.
    const std::string text = "a " + c.secret + " b erin not-secret";
    EXPECT_EQ(secrets.mask(text), c.secret.empty() ? text : std::string("a *** b erin not-secret"));
  }
}

TEST(Grammar, StartAndStopReadNothingForTheCommandTheyDoNotRun) {
  // Each of these lines leaves a value open that an ordinary run would have to fetch: a password
  // from a prompt or from standard input, or a message from standard input.
  const std::vector<Args> cases = {
      {"--start", "users", "create", "--username", "erin"},
      {"--stop", "users", "create", "--username", "erin", "--password-stdin"},
      {"--start", "users", "reset-password", "--user-id", "@erin:x", "--new-password-stdin"},
      {"--stop", "send", "--room-id", "!r:x", "--message-file", "-"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FakeInputs inputs;
    // Both a terminal and a line are on offer, so a stray read could succeed and leave the result
    // looking right; only the counter would give it away.
    inputs.terminal = true;
    inputs.line = "never read";
    auto outcome = parse_args(args, inputs);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
    EXPECT_TRUE(std::get<Cli>(outcome).start || std::get<Cli>(outcome).stop);
    EXPECT_EQ(inputs.reads, 0);
    EXPECT_TRUE(inputs.prompts.empty());
  }
}

TEST(Grammar, TimeoutInSeconds) {
  using std::chrono::nanoseconds;
  // Digits beyond the ninth decimal are cut off, not rounded: 0.0000000019 seconds is 1.9
  // nanoseconds and becomes 1. The largest whole number tried here, 9223372035, gives
  // 9,223,372,035,000,000,000 nanoseconds, still below the signed 64-bit maximum of
  // 9,223,372,036,854,775,807. Given on two levels, the inner value wins, so 1 followed by 2 gives
  // 2 seconds.
  const std::vector<std::pair<Args, nanoseconds>> accepted = {
      {{"--timeout", "30", "health"}, nanoseconds{30'000'000'000}},
      {{"--timeout=0.5", "health"}, nanoseconds{500'000'000}},
      {{"health", "--timeout", ".25"}, nanoseconds{250'000'000}},
      {{"--timeout", "1.000000001", "health"}, nanoseconds{1'000'000'001}},
      {{"--timeout", "0.0000000019", "health"}, nanoseconds{1}},
      {{"--timeout", "007", "health"}, nanoseconds{7'000'000'000}},
      {{"--timeout", "9223372035", "health"}, nanoseconds{9'223'372'035'000'000'000}},
      {{"--timeout", "1", "users", "--timeout", "2", "list"}, nanoseconds{2'000'000'000}},
  };
  for (const auto& [args, limit] : accepted) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto outcome = parse_args(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
    EXPECT_EQ(std::get<Cli>(outcome).timeout, limit);
  }
  auto none = parse_args({"health"});
  // Without the option the field stays empty instead of holding some default, so later steps can
  // tell "not given" from a chosen limit.
  EXPECT_EQ(std::get<Cli>(none).timeout, std::nullopt);

  // ".25" is accepted above but "1." and "." are not: digits must follow the point, though none
  // need to precede it. Zero is refused in both spellings because the limit must be positive. "-1"
  // is taken as the option's value and then refused as a number, so it gives the same message as
  // the rest and not the one about a missing value.
  for (const char* bad : {"0", "0.0", "-1", "+1", "1e3", " 1", "1 ", "1.", ".", "", "abc", "1,5",
                          "0x10", "inf", "nan", "1.2.3", "9223372036", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto outcome = parse_args({"--timeout", bad, "health"});
    ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
    const auto& exit = std::get<Outcome>(outcome);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.err.starts_with("error: --timeout: invalid value '" + std::string{bad} +
                                     "': expected a positive number of seconds"))
        << exit.err;
  }
}

TEST(Grammar, VersionOnTheTopLevelOnly) {
  // The last line lacks the --user-id that `users delete` needs, and still prints the version: the
  // option decides the outcome before the command's requirements are checked.
  for (const Args& args : {Args{"--version"}, Args{"-V"}, Args{"--version", "users", "delete"}}) {
    auto outcome = parse_args(args);
    ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
    const auto& exit = std::get<Outcome>(outcome);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, "velk_roomdeck 0.1.0\n");
    EXPECT_EQ(exit.err, "");
  }
}

struct HelpCase {
  std::string name;
  Args args;
  // 0 when help was asked for, 2 when it is shown because a group was typed alone; it also decides
  // which of the two texts is searched.
  int status;
  // In this order in the help text.
  std::vector<std::string> in_order;
};

const std::vector<HelpCase>& help_cases() {
  // The list need not be complete: the search jumps from one fragment to the next, so help lines
  // without a fragment, such as the one for --timeout, go unnoticed. Moving an entry here asserts
  // a different order on the screen.
  static const std::vector<std::string> kTop = {
      "CLI for managing Matrix servers via multi-profile proxy",
      "Usage: velk_roomdeck",
      "-h,--help",
      "-V,--version",
      "--start",
      "Register server + UI with Velk Proc and start as managed services",
      "--stop",
      "Stop server + UI managed services via Velk Proc",
      "--profile <PROFILE>",
      "Profile to use (defaults to first available)",
      "--json",
      "Output JSON format",
      "-v,--verbose",
      "Verbosity level (repeat for more: -v, -vv)",
      "health",
      "Check server health",
      "users",
      "User management",
      "rooms",
      "Room management",
      "profiles",
      "Profile management",
      "send",
      "Send a message to a room",
      "messages",
      "Get messages from a room",
      "stats",
      "Show server statistics",
      "help",
      "Examples:",
      "velk_roomdeck health",
      "velk_roomdeck users list",
      "velk_roomdeck --profile work rooms list --json",
      "velk_roomdeck send --room-id '!general:example.org' --message 'Deploy finished.'",
      "single quotes keep bash from expanding it",
      "velk_roomdeck messages --room-id '!general:example.org' --limit 10",
      "Environment:",
      "VELK_SOCKET_DIR",
      "VELK_PROC_SOCKET",
      "HOME",
      "VELK_LOG",
      "Here the proxy server's socket is ",
  };
  static const std::vector<std::string> kUsers = {"User management",
                                                  "Usage: velk_roomdeck users",
                                                  "--profile <PROFILE>",
                                                  "list",
                                                  "List all users",
                                                  "create",
                                                  "Create a new user",
                                                  "delete",
                                                  "Delete (deactivate) a user",
                                                  "reset-password",
                                                  "Reset a user's password",
                                                  "help"};
  static const std::vector<std::string> kRooms = {"Room management",
                                                  "Usage: velk_roomdeck rooms",
                                                  "list",
                                                  "List all rooms",
                                                  "disable",
                                                  "Disable a room",
                                                  "enable",
                                                  "Enable a room",
                                                  "help"};
  static const std::vector<std::string> kProfiles = {"Profile management",
                                                     "Usage: velk_roomdeck profiles", "list",
                                                     "List available profiles", "help"};
  // `--json profiles` shows the group's help with status 2, whereas `users --json` in
  // rejected_cases is a usage error saying a subcommand is required. What counts is whether
  // something follows the group's name, not whether options were given at all.
  static const std::vector<HelpCase> cases = {
      {"--help", {"--help"}, 0, kTop},
      {"-h", {"-h"}, 0, kTop},
      {"help sub-command", {"help"}, 0, kTop},
      {"users --help", {"users", "--help"}, 0, kUsers},
      {"help users", {"help", "users"}, 0, kUsers},
      {"users alone", {"users"}, 2, kUsers},
      {"rooms alone", {"rooms"}, 2, kRooms},
      {"profiles alone", {"--json", "profiles"}, 2, kProfiles},
      {"rooms help", {"rooms", "help"}, 0, kRooms},
      {"help of a sub-command",
       {"users", "help", "create"},
       0,
       {"Create a new user", "Usage: velk_roomdeck users create", "--username <USERNAME>",
        "--password <PASSWORD>", "--password-stdin", "--admin",
        "first line of standard input\n(--password-stdin)", "from a prompt with echo off"}},
      {"nested help",
       {"help", "users", "reset-password"},
       0,
       {"Reset a user's password", "--user-id <USER_ID>", "--new-password <NEW_PASSWORD>",
        "--new-password-stdin", "(--new-password-stdin)", "from a prompt with echo off"}},
      {"messages help",
       {"messages", "-h"},
       0,
       {"Get messages from a room", "--room-id <ROOM_ID>", "Room ID", "--limit <LIMIT>=50",
        "Max messages to retrieve"}},
      {"send help",
       {"send", "--help"},
       0,
       {"Send a message to a room", "--room-id <ROOM_ID>", "Room ID", "--message <MESSAGE>",
        "Message text", "--message-file <PATH>", "(- for standard input)"}},
      {"rooms disable help",
       {"rooms", "disable", "--help"},
       0,
       {"Disable a room", "--json", "--room-id <ROOM_ID>"}},
  };
  return cases;
}

TEST(Grammar, HelpListsEveryTextInOrder) {
  for (const auto& c : help_cases()) {
    SCOPED_TRACE(c.name);
    auto outcome = parse_args(c.args);
    ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
    const auto& exit = std::get<Outcome>(outcome);
    EXPECT_EQ(exit.status, c.status);
    // Help asked for goes to standard output; help shown for a missing sub-command is an error.
    const std::string& text = c.status == 0 ? exit.out : exit.err;
    // The stream that was not chosen has to stay empty, so help never appears half on one and half
    // on the other.
    EXPECT_EQ(c.status == 0 ? exit.err : exit.out, "");
    std::size_t at = 0;
    for (const auto& part : c.in_order) {
      auto found = text.find(part, at);
      // Fatal, because the next search would otherwise start from an offset computed from npos,
      // and the failures after it would say nothing useful.
      ASSERT_NE(found, std::string::npos) << "'" << part << "' after offset " << at << " in\n"
                                          << text;
      // Moves past the match, so the next fragment has to come later in the text; one that occurs
      // only earlier counts as missing.
      at = found + part.size();
    }
  }
}

TEST(Grammar, HelpEndsWithTheSocketTheEnvironmentGives) {
  ::setenv("VELK_SOCKET_DIR", "/run/s", 1);
  // The variable belongs to the whole process, so it is set around this one call only. Left set,
  // it would change the socket line in the help that later tests see.
  auto outcome = parse_args({"--help"});
  ::unsetenv("VELK_SOCKET_DIR");
  const auto& out = std::get<Outcome>(outcome).out;
  // Checks the end of the text, not mere presence: the socket line must come last, with the path
  // built from the directory given (/run/s plus velk_roomdeck/rpc.sock) and the variable it came
  // from.
  EXPECT_TRUE(
      out.ends_with("\nHere the proxy server's socket is /run/s/velk_roomdeck/rpc.sock (from "
                    "VELK_SOCKET_DIR).\n\n"))
      << out;
  // Below the top level only the command's own lines.
  auto health = parse_args({"health", "--help"});
  EXPECT_EQ(std::get<Outcome>(health).out.find("Examples:"), std::string::npos);
}

TEST(Grammar, SuggestsTheNearestName) {
  // The misspellings drop a letter (helth, --jsn) or swap two (craete, --tiemout), and
  // "--profil=p" is compared without its value. Names are looked for on the level where the
  // mistake was made: `users craete` finds create. `health --start` gets no tip although --start
  // exists, because `health` does not take it. An empty tip means that no tip line may be printed.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"helth"}, "a similar command exists: 'health'"},
      {{"stat"}, "a similar command exists: 'stats'"},
      {{"mesages", "--room-id", "r"}, "a similar command exists: 'messages'"},
      {{"users", "craete"}, "a similar command exists: 'create'"},
      {{"rooms", "disabel", "--room-id", "r"}, "a similar command exists: 'disable'"},
      {{"help", "usres"}, "a similar command exists: 'users'"},
      {{"help", "users", "lst"}, "a similar command exists: 'list'"},
      {{"--jsn", "health"}, "a similar option exists: '--json'"},
      {{"health", "--profil=p"}, "a similar option exists: '--profile'"},
      {{"users", "create", "--pasword", "x"}, "a similar option exists: '--password'"},
      {{"send", "--room-id", "r", "--mesage", "m"}, "a similar option exists: '--message'"},
      {{"--tiemout", "1"}, "a similar option exists: '--timeout'"},
      // Nothing near enough, or not a name at all.
      {{"frobnicate"}, ""},
      {{"health", "--start"}, ""},
      {{"x"}, ""},
      {{"-x"}, ""},
      {{"health", "stray"}, ""},
  };
  for (const auto& [args, tip] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto outcome = parse_args(args);
    ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
    const auto& err = std::get<Outcome>(outcome).err;
    EXPECT_EQ(std::get<Outcome>(outcome).status, 2);
    if (tip.empty()) {
      // Only the marker is searched for, so a tip with any wording at all fails these cases.
      EXPECT_EQ(err.find("tip:"), std::string::npos) << err;
    } else {
      // Right below the error line, above the usage line.
      const auto first_line = err.find('\n');
      // The 8 stands for the 7 characters of "  tip: " and the newline, so the piece cut out is
      // exactly the second line of the error.
      EXPECT_EQ(err.substr(first_line + 1, tip.size() + 8), "  tip: " + tip + "\n") << err;
      EXPECT_NE(err.find("\nUsage: "), std::string::npos) << err;
    }
  }
}

TEST(Grammar, HelpShowsValueNamesOnlyForOptionsThatTakeValues) {
  auto outcome = parse_args({"--help"});
  const auto& out = std::get<Outcome>(outcome).out;
  // The trailing space ends the name, so "--start " cannot match inside a longer option name.
  for (const char* flag : {"--start ", "--stop ", "--json ", "--verbose "}) {
    auto line_start = out.find(flag);
    ASSERT_NE(line_start, std::string::npos) << flag;
    // Cut down to the flag's own line, since lines for options that do take values contain "<" and
    // would fail the check below.
    auto line = out.substr(line_start, out.find('\n', line_start) - line_start);
    EXPECT_EQ(line.find('<'), std::string::npos) << line;
  }
}

// Tokens that mean something somewhere, and hostile ones: every pair, and every triple of
// the first part, must end in a parse result or in an exit with a documented status and
// valid UTF-8 texts.
TEST(Grammar, AnyCombinationEndsCleanly) {
  // The order matters. The first 16 tokens are also combined in threes, giving 4,096 triples on
  // top of the 1,296 pairs of all 36, so a token inserted there pushes another one out of the
  // triples. The odd bytes break UTF-8 in different ways: \xFF\xFE cannot start a character,
  // \xE2\x82 stops after two of three bytes, and "-\x80" has a continuation byte with nothing
  // before it.
  const std::vector<std::string> tokens = {
      "", "-v", "--json=", "--profile", "--profile=", "--start", "-h", "help", "users", "list",
      "create", "--password", "messages", "--limit", "\xFF\xFE", "--\xC3",
      // pairs only from here
      "-", "--", "-vx", "--json", "--stop", "-V", "health", "--username", "--admin", "rooms",
      "disable", "--room-id", "--limit=+", "send", "--message", "\xE2\x82", "-\x80", "=",
      "--=", "-v=1"};
  constexpr std::size_t kTripleTokens = 16;
  auto check = [&](const Args& args) {
    auto outcome = parse_args(args);
    // A Cli needs no further check here, as reaching it is already a proper end. Only an exit has
    // a status and texts to look at.
    if (auto* exit = std::get_if<Outcome>(&outcome)) {
      // A failed ASSERT returns from the lambda alone, so the loops go on and report the other bad
      // combinations too. Status 1 is ruled out because it belongs to a run that ended at a
      // prompt, and there is no terminal here.
      ASSERT_TRUE(exit->status == 0 || exit->status == 2);
      ASSERT_TRUE(is_valid_utf8(exit->out));
      ASSERT_TRUE(is_valid_utf8(exit->err));
      // An exit with both texts empty would leave the user without any explanation, so at least
      // one must say something.
      ASSERT_FALSE(exit->out.empty() && exit->err.empty());
    }
  };
  for (std::size_t a = 0; a < tokens.size(); ++a) {
    for (std::size_t b = 0; b < tokens.size(); ++b) {
      check({tokens[a], tokens[b]});
      // Past the first 16 in either position the pair is all that is tried, which keeps the number
      // of parses down to a few thousand.
      if (a >= kTripleTokens || b >= kTripleTokens) continue;
      for (std::size_t c = 0; c < kTripleTokens; ++c) check({tokens[a], tokens[b], tokens[c]});
    }
  }
}

TEST(Grammar, HugeInputsEndCleanly) {
  // 1 << 20 is 1,048,576 bytes, far more than any message limit or terminal line.
  const std::string long_value(1 << 20, 'm');
  auto sent = parse_args({"send", "--room-id", long_value, "--message", "m"});
  ASSERT_TRUE(std::holds_alternative<Cli>(sent));
  // The room id is kept whole: the parse puts no size limit on it, in contrast to the message
  // below.
  EXPECT_EQ(std::get<Send>(*std::get<Cli>(sent).command).room_id, long_value);

  // A message that long cannot be sent, and the refusal does not echo it.
  auto message = parse_args({"send", "--room-id", "r", "--message", long_value});
  ASSERT_TRUE(std::holds_alternative<Outcome>(message));
  EXPECT_EQ(std::get<Outcome>(message).status, 2);
  // 1000 bytes leave room for the error, the usage line and the hint, but not for an echo of the
  // value.
  EXPECT_LT(std::get<Outcome>(message).err.size(), 1000u);

  // An unknown argument is echoed shortened, not a megabyte of it.
  auto unknown = parse_args({"--" + long_value});
  ASSERT_TRUE(std::holds_alternative<Outcome>(unknown));
  EXPECT_EQ(std::get<Outcome>(unknown).status, 2);
  EXPECT_LT(std::get<Outcome>(unknown).err.size(), 1000u);

  auto many = parse_args(Args(10'000, "stray"));
  ASSERT_TRUE(std::holds_alternative<Outcome>(many));
  EXPECT_EQ(std::get<Outcome>(many).status, 2);
  // The error may name an argument but must not list them all: 10,000 times "stray" would be
  // 50,000 bytes.
  EXPECT_LT(std::get<Outcome>(many).err.size(), 1000u);

  // Empty arguments are refused like other unexpected ones, not skipped; skipping them would make
  // this the same as a call without arguments, which is accepted.
  auto empties = parse_args(Args(10'000, ""));
  ASSERT_TRUE(std::holds_alternative<Outcome>(empties));
  EXPECT_EQ(std::get<Outcome>(empties).status, 2);
}

TEST(Grammar, DisplayedNameComesFromTheProgramPath) {
  // Goes round parse_args, which would put velk_roomdeck at index 0. Only the last part of the
  // path is shown, so /opt/bin/rd appears as "rd".
  std::vector<std::string_view> args{"/opt/bin/rd", "frobnicate"};
  auto outcome = parse_views(args, FakeInputs{});
  EXPECT_NE(std::get<Outcome>(outcome).err.find("Usage: rd"), std::string::npos);
}

// Keeps the order, so comparing with a list of names checks the sequence as well as the set. An
// option without a long name gives an empty entry.
std::vector<std::string> long_names(const std::vector<OptionDoc>& options) {
  std::vector<std::string> names;
  for (const auto& o : options) names.push_back(o.long_name);
  return names;
}

TEST(GrammarDoc, DescribesTheTopLevelAndTheGlobals) {
  const GrammarDoc doc = describe_grammar();
  EXPECT_EQ(doc.program, "velk_roomdeck");
  EXPECT_EQ(doc.version, "0.1.0");
  EXPECT_EQ(long_names(doc.global_options),
            (std::vector<std::string>{"--help", "--profile", "--json", "--verbose", "--timeout",
                                      "--output", "--fields"}));
  // The indices here rely on the order checked just above: 0 is --help, 1 is --profile, 3 is
  // --verbose. A global option added before them shifts these lines too.
  EXPECT_EQ(doc.global_options[0].short_name, "-h");
  EXPECT_EQ(doc.global_options[1].value_name, "<PROFILE>");
  EXPECT_TRUE(doc.global_options[3].repeatable);
  EXPECT_EQ(doc.global_options[3].short_name, "-v");
  EXPECT_EQ(long_names(doc.top.options),
            (std::vector<std::string>{"--version", "--start", "--stop", "--status"}));
  EXPECT_EQ(doc.top.options[0].short_name, "-V");
  // Each of the three must name the other two, whichever row carries the exclusion, because
  // describe_option collects what a row excludes and also which rows exclude it. The order of the
  // names is part of the comparison.
  EXPECT_EQ(doc.top.options[1].conflicts, (std::vector<std::string>{"--stop", "--status"}));
  EXPECT_EQ(doc.top.options[2].conflicts, (std::vector<std::string>{"--start", "--status"}));
  EXPECT_EQ(doc.top.options[3].conflicts, (std::vector<std::string>{"--start", "--stop"}));
  std::vector<std::string> commands;
  for (const auto& c : doc.top.subcommands) commands.push_back(c.name);
  EXPECT_EQ(commands, (std::vector<std::string>{"health", "users", "rooms", "profiles", "send",
                                                "messages", "stats", "help"}));
  EXPECT_EQ(doc.top.subcommands.back().positional, "[COMMAND]...");
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(doc.examples.size(), 5u);
  EXPECT_EQ(doc.examples[0].command, "velk_roomdeck health");
  std::vector<std::string> variables;
  for (const auto& v : doc.environment) variables.push_back(v.name);
  EXPECT_EQ(variables, (std::vector<std::string>{"VELK_SOCKET_DIR", "VELK_PROC_SOCKET", "HOME",
                                                 "VELK_LOG", "VELK_PROFILE"}));
}

TEST(GrammarDoc, DescribesOptionsOfACommand) {
  const GrammarDoc doc = describe_grammar();
  // Index 5 is the place of `messages` in the command list checked by the previous test, as 1 is
  // that of `users` further down.
  const CommandDoc& messages = doc.top.subcommands[5];
  EXPECT_EQ(messages.name, "messages");
  EXPECT_EQ(messages.help, "Get messages from a room");
  ASSERT_EQ(messages.options.size(), 2u);
  // The values follow the member order of OptionDoc: five texts, `required` true, `repeatable`
  // false, three empty lists and `lists_fields` false. A member added in the middle means changing
  // this line as well.
  EXPECT_EQ(
      messages.options[0],
      (OptionDoc{"--room-id", "", "<ROOM_ID>", "Room ID", "", true, false, {}, {}, {}, false}));
  EXPECT_EQ(messages.options[1].default_value, "50");
  EXPECT_FALSE(messages.options[1].required);
  const CommandDoc& users = doc.top.subcommands[1];
  EXPECT_TRUE(users.subcommand_required);
  EXPECT_EQ(users.subcommands[1].name, "create");
  EXPECT_EQ(users.subcommands[1].options[3].long_name, "--admin");
  EXPECT_EQ(users.subcommands[1].options[3].value_name, "");  // a flag
  const OptionDoc& password = users.subcommands[1].options[1];
  EXPECT_EQ(password.long_name, "--password");
  // Not required, because --password-stdin can take its place. That one of the two is needed is
  // said by `one_of`, and the last line checks the same link from the other side.
  EXPECT_FALSE(password.required);
  EXPECT_EQ(password.one_of, std::vector<std::string>{"--password-stdin"});
  EXPECT_EQ(password.conflicts, std::vector<std::string>{"--password-stdin"});
  EXPECT_EQ(users.subcommands[1].options[2].one_of, std::vector<std::string>{"--password"});
}

// The description is read off the parser's grammar: every level it names has help that
// shows every option and sub-command it names.
void expect_help_matches(const CommandDoc& level, Args path) {
  SCOPED_TRACE(::testing::PrintToString(path));
  Args args = path;
  args.push_back("--help");
  auto outcome = parse_args(args);
  ASSERT_TRUE(std::holds_alternative<Outcome>(outcome));
  const auto& exit = std::get<Outcome>(outcome);
  EXPECT_EQ(exit.status, 0);
  EXPECT_NE(exit.out.find(level.help), std::string::npos) << exit.out;
  for (const auto& o : level.options) {
    // An option that takes a value must appear together with its value name, as in "--limit
    // <LIMIT>", so help that lost the name fails. A flag is looked for by its name alone.
    EXPECT_NE(exit.out.find(o.long_name + (o.value_name.empty() ? "" : " " + o.value_name)),
              std::string::npos)
        << exit.out;
  }
  for (const auto& sub : level.subcommands) {
    // The blanks on both sides make it match an entry in the list of commands and not a longer
    // word that contains the name.
    EXPECT_NE(exit.out.find("  " + sub.name + " "), std::string::npos) << exit.out;
    // `help` must be listed like the others, but its own help is not followed.
    if (sub.name == "help") continue;
    Args deeper = path;
    deeper.push_back(sub.name);
    // The path grows by one name for each level, from {"users"} to {"users", "create"}, and the
    // recursion ends at commands that list no sub-commands.
    expect_help_matches(sub, deeper);
  }
}

TEST(GrammarDoc, AgreesWithTheParser) {
  const GrammarDoc doc = describe_grammar();
  for (const auto& sub : doc.top.subcommands) {
    if (sub.name != "help") expect_help_matches(sub, {sub.name});
  }
}

// The argument memory of a process, laid out as the kernel lays it out: one block of
// NUL-terminated strings, which is what /proc/PID/cmdline shows.
struct ArgBlock {
  std::string bytes;
  // Points into `bytes`, so the block must stay where it is and its text must not grow once this
  // is filled. It has no null entry at the end; callers pass the count separately.
  std::vector<char*> argv;
  explicit ArgBlock(const Args& args) {
    // All strings are appended before the first pointer is taken, because appending may move the
    // storage and leave earlier pointers dangling.
    for (const auto& a : args) bytes.append(a).push_back('\0');
    // Each step goes to the byte after the next NUL. {"rd", "ab"} is stored in 6 bytes: pointers
    // are taken at 0 and 3, then `at` becomes 6, the size, and the loop ends. An empty argument
    // gets a pointer to its own NUL.
    for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1) {
      argv.push_back(bytes.data() + at);
    }
  }
};

// The parse says where it took each secret value, in every form a value can be typed,
// and exactly those bytes are overwritten: nothing else, even text equal to a secret.
TEST(Grammar, HideSecretsOverwritesExactlyTheSecretValuesParsed) {
  struct Case {
    std::string name;
    Args before;
    Args after;
  };
  // "-v-password=ArgvSecret1" is -v followed by the password option in the same word, so the value
  // starts in the middle of the argument, at offset 12, and is 11 bytes long. The replacement has
  // as many x as the value has bytes, which keeps the neighbouring arguments in place. An empty
  // value leaves nothing to overwrite.
  const std::vector<Case> cases = {
      {"separate value",
       {"rd", "users", "create", "--username", "u", "--password", "s3cret"},
       {"rd", "users", "create", "--username", "u", "--password", "xxxxxx"}},
      {"attached value",
       {"rd", "users", "create", "--password=s3cret", "--username", "u"},
       {"rd", "users", "create", "--password=xxxxxx", "--username", "u"}},
      {"after a short flag, attached",
       {"rd", "users", "create", "--username", "u", "-v-password=ArgvSecret1"},
       {"rd", "users", "create", "--username", "u", "-v-password=xxxxxxxxxxx"}},
      {"after a short flag, separate",
       {"rd", "users", "create", "--username", "u", "-v-password", "ArgvSecret1"},
       {"rd", "users", "create", "--username", "u", "-v-password", "xxxxxxxxxxx"}},
      {"after two short flags",
       {"rd", "users", "create", "-vv-password=ArgvSecret1", "--username", "u"},
       {"rd", "users", "create", "-vv-password=xxxxxxxxxxx", "--username", "u"}},
      {"new password after a short flag",
       {"rd", "users", "reset-password", "--user-id", "@u:x", "-v-new-password=n3w"},
       {"rd", "users", "reset-password", "--user-id", "@u:x", "-v-new-password=xxx"}},
      {"the same text elsewhere stays",
       {"rd", "users", "create", "--username", "same", "--password", "same"},
       {"rd", "users", "create", "--username", "same", "--password", "xxxx"}},
      {"a name that looks like the option stays",
       {"rd", "users", "create", "--username=--password", "--password=pw"},
       {"rd", "users", "create", "--username=--password", "--password=xx"}},
      {"empty value",
       {"rd", "users", "create", "--username", "u", "--password="},
       {"rd", "users", "create", "--username", "u", "--password="}},
      {"no secret option",
       {"rd", "send", "--room-id", "!r:x", "--message=--password=pw"},
       {"rd", "send", "--room-id", "!r:x", "--message=--password=pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArgBlock block{c.before};
    const int argc = static_cast<int>(block.argv.size());
    FakeInputs none;
    // The views look into the block itself, so the positions reported by the parse fit the same
    // argv that hide_secrets is given.
    std::vector<std::string_view> views(block.argv.begin(), block.argv.end());
    // Parsed without preparation: the positions come from the parse alone, and the block already
    // brings its own program name at index 0.
    auto outcome = parse_views(views, none);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<Outcome>(outcome).err;
    hide_secrets(argc, block.argv.data(), std::get<Cli>(outcome).secrets_in_argv);
    // Compares the whole block including the NULs, so an overwritten terminator or a changed byte
    // in another argument is noticed.
    EXPECT_EQ(block.bytes, ArgBlock{c.after}.bytes);
  }
}

TEST(Grammar, HideSecretsLeavesSpansOutsideTheArgumentsAlone) {
  ArgBlock block{{"rd", "ab"}};
  const std::string before = block.bytes;
  // Three ways to miss, with two arguments and "ab" as the second: argument 2 does not exist,
  // offset 3 lies past the end of "ab", and 5 bytes from offset 1 run over its end. The last one
  // starts inside the text, but it has to be left alone as a whole and not shortened to fit.
  const ArgvSpan outside[] = {{2, 0, 1}, {1, 3, 1}, {1, 1, 5}};
  hide_secrets(static_cast<int>(block.argv.size()), block.argv.data(), outside);
  EXPECT_EQ(block.bytes, before);
}

bool is_valid_utf8(std::string_view s) {
  // Decoded independently of the grammar's own checker.
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length of the character. A continuation byte in first place, or a
    // byte from 0xF8 up, matches no pattern and gives 0, which is refused below.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // The second test catches a character cut off by the end of the text: \xE2\x82 announces 3
    // bytes and has 2. It also keeps the inner loop from reading past the end.
    if (n == 0 || i + n > s.size()) return false;
    // 0x7F >> n leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For \xC3\xA9 that is 3, and the loop adds six bits from the second byte,
    // giving 0xE9.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs each length, indexed by n. It refuses characters written
    // longer than necessary: \xC0\xAF decodes to 0x2F, which is below the 0x80 required for two
    // bytes.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Surrogates are refused too, although their bytes are well formed: \xED\xA0\x80 decodes to
    // 0xD800.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace
}  // namespace velk::roomdeck
