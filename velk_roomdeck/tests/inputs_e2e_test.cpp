// Values that do not come from the command line, end to end: passwords from standard input
// and from a prompt on a real pseudo-terminal, messages from files. The tool runs against
// the proxy stand-in, which shows what reached the server.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy_fixture.hpp"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

// Feeds the tool passwords, confirmations and messages through pipes, files and a pseudo-terminal,
// then checks what it showed and what reached the proxy. at_terminal plays a list of steps, each
// naming the text to wait for and the keys or signal to send, and returns the transcript, the echo
// state and how the process ended. run() covers the cases with a piped standard input. Most tests
// finish by comparing or counting requests, because a refused, cancelled or interrupted run must
// not have sent anything.
class Inputs : public ProxyFixture {
 protected:
  // The tool on a fresh pseudo-terminal, typed into as the steps say.
  Session at_terminal(const std::vector<Step>& steps, std::vector<std::string> args,
                      const TerminalOptions& how = {}) {
    // args is taken by value, so putting the program's path in front leaves the caller's list
    // unchanged; several tests use one list for many sessions.
    args.insert(args.begin(), roomdeck_binary().string());
    return on_terminal(steps, args, how);
  }
};

// Both options that read a password from standard input go through the same table, so create and
// reset-password must cut the line in the same way.
TEST_F(Inputs, PasswordIsTheFirstLineOfStandardInput) {
  struct Case {
    std::string name, piped, password;
  };
  // The password ends at the first newline, and a carriage return directly before that newline
  // goes with it. "s3cret\r\n" gives "s3cret", but "cr\r" has no newline and keeps its \r. Blanks
  // are part of the password.
  const std::vector<Case> cases = {
      {"newline", "s3cret pw\n", "s3cret pw"},
      {"carriage return and newline", "s3cret\r\n", "s3cret"},
      {"no line end", "s3cret", "s3cret"},
      {"only the first line", "first\nsecond\n", "first"},
      {"only one line end removed", "two\n\n", "two"},
      {"a lone carriage return stays", "cr\r", "cr\r"},
      {"blanks kept", " sp ace \n", " sp ace "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new user each time: the stand-in keeps the ones created before.
    const std::string user = "erin" + std::to_string(++n);
    // dump() adds the quotes and escapes the content, which is why the expected bodies below put
    // no quotes of their own around the password. The lone carriage return, for example, becomes
    // \r written as two characters.
    const std::string json_password = nlohmann::json(c.password).dump();
    auto r = run({"users", "create", "--username", user, "--password-stdin"}, c.piped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Created user: @" + user + ":main.test\n");
    // Bodies are compared as text, so the order of the members and the "admin":false that was not
    // asked for on the command line are part of the expectation.
    EXPECT_EQ(bodies().back(),
              request("create_user", R"({"username":")" + user + R"(","password":)" +
                                         json_password + R"(,"admin":false})"));
    r = run({"users", "reset-password", "--user-id", "@admin:main.test", "--new-password-stdin"},
            c.piped);
    EXPECT_EQ(r.out, "Password reset\n");
    EXPECT_EQ(bodies().back(),
              request("reset_password",
                      R"({"user_id":"@admin:main.test","new_password":)" + json_password + "}"));
  }
}

// Here the full error text is compared, usage lines included. A line holding only "\r\n" counts as
// no password, since nothing is left once the line end is removed.
TEST_F(Inputs, EmptyOrMissingPasswordIsAUsageError) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string piped, err;
  };
  // In the last two cases "piped" is waiting on standard input. It must not be taken as the
  // password when --password-stdin was not given, nor settle the matter when both options were.
  const std::vector<Case> cases = {
      {"empty input",
       {"users", "create", "--username", "erin", "--password-stdin"},
       "",
       "error: no password on standard input for '--password-stdin'\n"
       "Usage: velk_roomdeck users create [OPTIONS]\nRun with --help for more information.\n"},
      {"an empty line",
       {"users", "reset-password", "--user-id", "u", "--new-password-stdin"},
       "\r\n",
       "error: no password on standard input for '--new-password-stdin'\n"
       "Usage: velk_roomdeck users reset-password [OPTIONS]\n"
       "Run with --help for more information.\n"},
      // Standard input is a pipe here, not a terminal: no prompt, today's usage error.
      {"neither option",
       {"users", "create", "--username", "erin"},
       "piped\n",
       "error: the following required argument was not provided: --password <PASSWORD>\n"
       "  tip: --password-stdin reads it from standard input; with neither, a terminal on "
       "standard input is asked for it\n"
       "Usage: velk_roomdeck users create [OPTIONS]\nRun with --help for more information.\n"},
      {"both options",
       {"users", "create", "--username", "erin", "--password", "pw", "--password-stdin"},
       "piped\n",
       "error: the argument '--password <PASSWORD>' cannot be used with '--password-stdin'\n"
       "Usage: velk_roomdeck users create [OPTIONS]\nRun with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args, c.piped);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
  // A missing password is found before the proxy is contacted, so even a connection without a body
  // would be wrong here.
  EXPECT_TRUE(proxy_->requests().empty());
}

TEST_F(Inputs, PasswordTypedAtThePromptIsNotShown) {
  const std::string typed = "typed s3cret";
  // Enter sends a carriage return on a terminal, so these steps end in \r where others use \n;
  // both must end the answer.
  const auto s = at_terminal(
      {{"Password for @erin: ", typed + "\r"}, {"Retype password for @erin: ", typed + "\r"}},
      {"users", "create", "--username", "erin"});
  EXPECT_EQ(s.status, 0) << s.transcript;
  // The typed text is missing, yet each prompt is followed by a line end: with echo off the Enter
  // key shows nothing, so the tool has to write it. The terminal turns each \n of the output into
  // \r\n.
  EXPECT_EQ(s.transcript,
            "Password for @erin: \r\nRetype password for @erin: \r\n"
            "Created user: @erin:main.test\r\n");
  EXPECT_EQ(s.transcript.find("s3cret"), std::string::npos);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces. The vector has one entry for each step: echo was off at both prompts.
  EXPECT_EQ(s.echo_at_steps, (std::vector<bool>{false, false}));
  EXPECT_TRUE(s.echo_after);
  // Fatal, so that back() is not called on an empty list; two prompts must still lead to one
  // request.
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(
      bodies().back(),
      request("create_user", R"({"username":"erin","password":"typed s3cret","admin":false})"));
}

// Shared by several tests below. The reset prompts carry the user id as given, whereas the create
// prompts put "@" before the bare user name.
const std::string kNewPrompt = "New password for @admin:main.test: ";
const std::string kRetypePrompt = "Retype new password for @admin:main.test: ";

TEST_F(Inputs, NewPasswordIsAskedTwiceNamingTheUser) {
  const std::vector<std::string> args = {"users", "reset-password", "--user-id",
                                         "@admin:main.test"};
  // The simple case first: two equal answers, and one request with that password.
  auto s = at_terminal({{kNewPrompt, "n3w pw\n"}, {kRetypePrompt, "n3w pw\n"}}, args);
  EXPECT_EQ(s.status, 0) << s.transcript;
  EXPECT_EQ(s.transcript, kNewPrompt + "\r\n" + kRetypePrompt + "\r\nPassword reset\r\n");
  EXPECT_EQ(s.echo_at_steps, (std::vector<bool>{false, false}));
  EXPECT_EQ(bodies().back(),
            request("reset_password", R"({"user_id":"@admin:main.test","new_password":"n3w pw"})"));

  // After a mismatch both questions are asked again, so the new pair has to agree with itself and
  // not with an earlier answer. The third step includes the message before the prompt, which sets
  // it apart from the first asking.
  s = at_terminal({{kNewPrompt, "first\n"},
                   {kRetypePrompt, "second\n"},
                   {"The passwords do not match.\r\n" + kNewPrompt, "third\n"},
                   {kRetypePrompt, "third\n"}},
                  args);
  EXPECT_EQ(s.status, 0) << s.transcript;
  // Only "third" may arrive; neither half of the pair that differed is sent.
  EXPECT_EQ(bodies().back(),
            request("reset_password", R"({"user_id":"@admin:main.test","new_password":"third"})"));
  // One request for each of the two sessions, so the mismatch caused none.
  EXPECT_EQ(bodies().size(), 2u);
}

// The prompt is for a person at the terminal: with standard error elsewhere it is still
// asked there; with standard input a pipe or no terminal at all, a missing password is the
// usage error it always was, and nothing is read.
TEST_F(Inputs, NewPasswordPromptWhereverStandardStreamsGo) {
  const std::vector<std::string> args = {"users", "reset-password", "--user-id",
                                         "@admin:main.test"};
  // Holds just the first line, as the checks below use starts_with and leave the usage lines after
  // it open.
  const std::string usage =
      "error: the following required argument was not provided: --new-password "
      "<NEW_PASSWORD>\n";
  // With standard error in a file the transcript is the same as before, which shows that the
  // prompts do not depend on that stream. The file itself must stay empty.
  auto s = at_terminal({{kNewPrompt, "n3w\n"}, {kRetypePrompt, "n3w\n"}}, args,
                       {.stderr_to_file = true});
  EXPECT_EQ(s.status, 0) << s.transcript;
  EXPECT_EQ(s.transcript, kNewPrompt + "\r\n" + kRetypePrompt + "\r\nPassword reset\r\n");
  EXPECT_EQ(s.stderr_file, "");

  // No steps are given because nothing may be asked. The piped text is not used either, as no
  // option told the tool to read it.
  s = at_terminal({}, args, {.stdin_text = "piped\n"});
  EXPECT_EQ(s.status, 2);
  // usage ends in \n, but the terminal shows \r\n, so the last character is cut off and replaced
  // before comparing.
  EXPECT_TRUE(s.transcript.starts_with(usage.substr(0, usage.size() - 1) + "\r\n")) << s.transcript;
  // With both streams redirected the error belongs in the file, and the terminal must show nothing
  // at all.
  s = at_terminal({}, args, {.stdin_text = "piped\n", .stderr_to_file = true});
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.transcript, "");
  EXPECT_TRUE(s.stderr_file.starts_with(usage)) << s.stderr_file;
  // setsid starts the tool in a new session, which has no controlling terminal, and -w makes it
  // wait and hand on the exit status. Without -w the status might be that of setsid alone. args
  // has exactly four elements, which is what the indexes rely on.
  const auto r =
      run_process({"setsid", "-w", roomdeck_binary().string(), args[0], args[1], args[2], args[3]},
                  options("piped\n"));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(usage)) << r.err;
  // Only the first session sent its request; the three usage errors added none.
  EXPECT_EQ(bodies().size(), 1u);
}

// A round is one asking of the password, with its retype if the first answer was not empty. Three
// failed rounds end the run, whichever slip caused them.
TEST_F(Inputs, PromptsAskAgainAfterASlipThreeTimesInAll) {
  const std::string p = "Password for @erin: ", r = "Retype password for @erin: ";
  {
    SCOPED_TRACE("different answers three times");
    // Each round gives the same two differing answers, so an answer remembered from an earlier
    // round cannot make a pair match.
    const auto s = at_terminal({{p, "first one\n"},
                                {r, "second one\n"},
                                {"The passwords do not match.\r\n" + p, "first one\n"},
                                {r, "second one\n"},
                                {"The passwords do not match.\r\n" + p, "first one\n"},
                                {r, "second one\n"}},
                               {"users", "create", "--username", "erin"});
    // Status 1 and not 2: the command line was correct and it was the answers that failed.
    EXPECT_EQ(s.status, 1);
    // Said twice between the prompts, then once as the run's last word: no usage line.
    const std::string round = p + "\r\n" + r + "\r\n";
    EXPECT_EQ(s.transcript, round + "The passwords do not match.\r\n" + round +
                                "The passwords do not match.\r\n" + round +
                                "The passwords do not match.\r\n");
    EXPECT_TRUE(s.echo_after);
  }
  {
    SCOPED_TRACE("an empty answer, then the same twice");
    // An empty first answer is refused at once, without the retype question, so this session has
    // three steps and not four.
    const auto s =
        at_terminal({{p, "\n"}, {"The password is empty.\r\n" + p, "s3cret\n"}, {r, "s3cret\n"}},
                    {"users", "create", "--username", "erin"});
    EXPECT_EQ(s.status, 0) << s.transcript;
    EXPECT_EQ(s.transcript, p + "\r\nThe password is empty.\r\n" + p + "\r\n" + r +
                                "\r\nCreated user: @erin:main.test\r\n");
  }
  {
    SCOPED_TRACE("empty three times");
    // Three steps for three rounds, as the retype prompt is never reached.
    const auto s = at_terminal({{kNewPrompt, "\n"},
                                {"The password is empty.\r\n" + kNewPrompt, "\n"},
                                {"The password is empty.\r\n" + kNewPrompt, "\n"}},
                               {"users", "reset-password", "--user-id", "@admin:main.test"});
    EXPECT_EQ(s.status, 1);
    // The message must be the very last output, which rules out a fourth prompt after it.
    EXPECT_TRUE(s.transcript.ends_with(kNewPrompt + "\r\nThe password is empty.\r\n"))
        << s.transcript;
    EXPECT_EQ(s.transcript.find("Usage"), std::string::npos) << s.transcript;
  }
  // Of the three sessions only the middle one ended with a matching pair, so one request in all.
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies().back(),
            request("create_user", R"({"username":"erin","password":"s3cret","admin":false})"));
}

TEST_F(Inputs, EndOfInputAtThePromptEndsTheRun) {
  // \x04 is Ctrl-D, which on an empty line means end of input. Unlike an empty answer it is not
  // followed by another round, because nothing more can be expected from that terminal.
  const auto s = at_terminal({{kNewPrompt, "\x04"}},
                             {"users", "reset-password", "--user-id", "@admin:main.test"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.transcript, kNewPrompt + "\r\nNo password given.\r\n");
  // Leaving early must still undo the switch that turned echo off.
  EXPECT_TRUE(s.echo_after);
  EXPECT_TRUE(proxy_->requests().empty());
}

// Only an explicit yes deletes. No, an empty answer and end of input all lead to status 1 and "Not
// deactivated.", so a script can tell that nothing happened.
TEST_F(Inputs, DeactivationIsConfirmedAtATerminal) {
  const std::string question = "Deactivate @plain:main.test? This cannot be undone. [y/N] ";
  const std::vector<std::string> args = {"users", "delete", "--user-id", "@plain:main.test"};
  struct Case {
    std::string name, typed, transcript;
    int status;
  };
  // Echo stays on here, so typed letters appear in the transcript. After Enter the line end comes
  // from the terminal's echo; after Ctrl-D no newline was typed and the tool writes it, so both
  // transcripts look the same.
  const std::vector<Case> cases = {
      {"no", "n\n", question + "n\r\nNot deactivated.\r\n", 1},
      {"just Enter", "\n", question + "\r\nNot deactivated.\r\n", 1},
      {"Ctrl-D", "\x04", question + "\r\nNot deactivated.\r\n", 1},
      {"yes", "yes\n", question + "yes\r\nDeleted user\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = at_terminal({{question, c.typed}}, args);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.transcript, c.transcript);
    // An answer to this question is no secret, in contrast to the password prompts, where this
    // value is false.
    EXPECT_EQ(s.echo_at_steps, (std::vector<bool>{true}));
  }
  // Four sessions, one request: the yes. The fatal check also protects the index below.
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0], request("delete_user", R"({"user_id":"@plain:main.test"})"));

  // --yes at a terminal, and a script without one, are not asked.
  auto plus_yes = args;
  plus_yes.push_back("--yes");
  // An empty step list together with the exact transcript shows that --yes suppresses the question
  // itself and does not merely answer it.
  const auto s = at_terminal({}, plus_yes);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.transcript, "Deleted user\r\n");
  const auto piped = run(args);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  // The answered yes, the --yes run and the piped run make three; the proxy accepts deleting the
  // same user again.
  EXPECT_EQ(bodies().size(), 3u);
}

// Whoever has the terminal is asked there, wherever standard input and standard error go:
// a piped "y" is no answer. Without a controlling terminal (cron, CI, ssh without -t)
// nothing is asked, as ever.
TEST_F(Inputs, DeactivationIsAskedWheneverThereIsATerminal) {
  const std::string question = "Deactivate @plain:main.test? This cannot be undone. [y/N] ";
  const std::vector<std::string> args = {"users", "delete", "--user-id", "@plain:main.test"};
  // Where standard input is piped it holds "y", the opposite of the first answer typed below, so a
  // tool that read the pipe would delete and be caught.
  const std::pair<std::string, TerminalOptions> cases[] = {
      {"standard input from a pipe", {.stdin_text = "y\n"}},
      {"standard error to a file", {.stderr_to_file = true}},
      {"both", {.stdin_text = "y\n", .stderr_to_file = true}},
  };
  for (const auto& [name, redirect] : cases) {
    SCOPED_TRACE(name);
    const auto no = at_terminal({{question, "n\n"}}, args, redirect);
    EXPECT_EQ(no.status, 1);
    // The refusal goes to standard error and follows its redirection, while the question stays on
    // the terminal in every case.
    if (redirect.stderr_to_file) {
      EXPECT_EQ(no.transcript, question + "n\r\n");
      EXPECT_EQ(no.stderr_file, "Not deactivated.\n");
    } else {
      EXPECT_EQ(no.transcript, question + "n\r\nNot deactivated.\r\n");
    }
    // The same redirection with a yes, so that the refusal above cannot come from the redirection
    // alone.
    const auto yes = at_terminal({{question, "y\n"}}, args, redirect);
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.transcript, question + "y\r\nDeleted user\r\n");
  }
  // Parentheses choose the constructor that takes a count and a value: three equal bodies, one for
  // each redirection. The three refusals sent none.
  const std::vector<std::string> deleted(
      3, request("delete_user", R"({"user_id":"@plain:main.test"})"));
  EXPECT_EQ(bodies(), deleted);

  // The piped "n" has no effect: without a controlling terminal there is no question, so the input
  // is not read as an answer and the user is deleted.
  const auto r =
      run_process({"setsid", "-w", roomdeck_binary().string(), args[0], args[1], args[2], args[3]},
                  options("n\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Deleted user\n");
  EXPECT_EQ(r.err, "");
  // The three confirmed deletions and this one.
  EXPECT_EQ(bodies().size(), 4u);
}

// A name typed where an id belongs is said before the question, not after a yes; --yes
// sends it as typed.
TEST_F(Inputs, AUserIdOfTheWrongFormIsNotAskedAbout) {
  // Each id breaks the form @name:server in its own way: "plain" lacks both marks, "@plain" the
  // server and "plain:main.test" the leading @.
  for (const std::string id : {"plain", "@plain", "plain:main.test"}) {
    SCOPED_TRACE(id);
    // No steps, since the error has to come in place of the question; a question would be left
    // unanswered and would show in the transcript.
    const auto s = at_terminal({}, {"users", "delete", "--user-id", id});
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.transcript, "error: --user-id: invalid value '" + id +
                                "': user ids look like @name:server\r\n"
                                "  tip: --yes sends it as typed, without asking\r\n"
                                "Usage: velk_roomdeck users delete [OPTIONS]\r\n"
                                "Run with --help for more information.\r\n");
  }
  EXPECT_TRUE(proxy_->requests().empty());
  // Status 1 where the refused ids gave 2: with --yes the id is not checked first, the request
  // goes out and the run fails afterwards.
  const auto s = at_terminal({}, {"users", "delete", "--yes", "--user-id", "plain"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(bodies(), std::vector<std::string>{request("delete_user", R"({"user_id":"plain"})")});
}

TEST_F(Inputs, InterruptAtThePromptRestoresTheTerminal) {
  // Both commands that prompt for a password are interrupted, as each has to give the terminal
  // back.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"users", "create", "--username", "erin"},
                                             {"users", "reset-password", "--user-id", "u"}}) {
    SCOPED_TRACE(args[1]);
    // "assword" is found in "Password for" as well as in "New password for", so one step serves
    // both commands. \x03 is Ctrl-C, typed while an answer is half entered.
    const auto s = at_terminal({{"assword", "half typed\x03"}}, args);
    // Ended by the interrupt itself, as a shell sees it: status 130.
    EXPECT_EQ(s.signal, SIGINT) << s.transcript;
    EXPECT_EQ(s.echo_at_steps, (std::vector<bool>{false}));
    EXPECT_TRUE(s.echo_after);
    // Looks for part of the typed text only, since the rest of the transcript differs between the
    // two commands.
    EXPECT_EQ(s.transcript.find("half"), std::string::npos) << s.transcript;
  }
  EXPECT_TRUE(proxy_->requests().empty());
}

// Any signal that ends the process, not only the keyboard's, gives the terminal back with
// echo on and without what was typed so far (the shell would run a half-typed password),
// and the process still ends by that signal.
TEST_F(Inputs, EndingSignalsAtThePromptRestoreTheTerminal) {
  // The name is what the session is told to send and the number is what the process must end by,
  // so the two have to stay paired.
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},
      {"SIGHUP", SIGHUP},   {"SIGUSR2", SIGUSR2}, {"SIGVTALRM", SIGVTALRM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second step waits for no text and types nothing; it only sends the signal once "half
    // typed" has been entered. It still counts as a step, hence two entries in echo_at_steps.
    const auto s = at_terminal({{"Password for @erin: ", "half typed"}, {"", "", c.name}},
                               {"users", "create", "--username", "erin"});
    EXPECT_EQ(s.signal, c.number) << s.transcript;
    EXPECT_EQ(s.echo_at_steps, (std::vector<bool>{false, false}));
    EXPECT_TRUE(s.echo_after);
    // Just a line end remains to be read from the terminal, so "half typed" was thrown away before
    // the process ended.
    EXPECT_EQ(s.left_typed, "\n");
  }
  EXPECT_TRUE(proxy_->requests().empty());
}

// A core file would hold the first password typed; the tool leaves none, where a program
// that does not refuse one leaves it under the same limits.
TEST_F(Inputs, NoCoreFileAtThePrompt) {
  // The control run: a shell that sends SIGQUIT to itself under the same settings. It shows
  // whether a core file can appear here at all.
  const auto control = on_terminal({}, {"/bin/sh", "-c", "kill -QUIT $$"}, {.cores = true});
  ASSERT_EQ(control.signal, SIGQUIT);
  // If even the control leaves no core, the tool leaving none would prove nothing, so the test is
  // skipped instead of passed.
  if (!control.core_dumped) GTEST_SKIP() << "this machine writes no core files here";
  // Looks only at names beginning with "core" directly in the test's directory, not in
  // subdirectories. It is run afresh at each call, since the directory changes between them.
  const auto cores = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("core")) found.push_back(entry.path());
    }
    return found;
  };
  // The control's own core has to go, or the check at the end would take it for the tool's.
  for (const auto& core : cores()) fs::remove(core);
  // The signal is sent at the retype prompt because by then the first password has been read and
  // is held in memory.
  const auto s = on_terminal(
      {{"Password for @erin: ", "FirstPw1\n"}, {"Retype password for @erin: ", "", "SIGQUIT"}},
      {roomdeck_binary().string(), "users", "create", "--username", "erin"}, {.cores = true});
  EXPECT_EQ(s.signal, SIGQUIT) << s.transcript;
  // The session's flag and the directory are checked separately, as the search by name would miss
  // a core file called something else.
  EXPECT_FALSE(s.core_dumped);
  EXPECT_TRUE(cores().empty());
  EXPECT_TRUE(proxy_->requests().empty());
}

TEST_F(Inputs, MessageFromAFileOrStandardInput) {
  // As long as a message may be, every line end and character kept.
  std::string message;
  // Adds whole lines while they fit, so no two-byte é is cut in half. A line is 18 bytes plus the
  // digits of i: 10 lines of 19, 90 of 20, 900 of 21 and 2029 of 22 come to 65528 bytes.
  for (int i = 0;; ++i) {
    const std::string line = "line " + std::to_string(i) + " \xC3\xA9 \"quoted\"\n";
    if (message.size() + line.size() > 65'536) break;
    message += line;
  }
  // Fills the remaining 8 bytes with x to reach the limit exactly. The message therefore ends
  // without a newline, which would show if the tool added one.
  message.resize(65'536, 'x');
  const fs::path file = dir_.path() / "message.txt";
  {
    // Opened as binary so that the bytes are written unchanged, and closed before the tool runs so
    // that the buffered end of the message is in the file.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(message.data(), 1, message.size(), f);
    std::fclose(f);
  }
  // dump() escapes the quotes and newlines and leaves é as UTF-8. One expected body serves both
  // runs, since the source of the message must not change what is sent.
  const std::string expected = request("send_message", R"({"room_id":"!chat:main.test","body":)" +
                                                           nlohmann::json(message).dump() + "}");

  auto r = run({"send", "--room-id", "!chat:main.test", "--message-file", file.string()});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Sent: $roomdeck1:main.test\n");
  EXPECT_EQ(bodies().back(), expected);

  // "-" stands for standard input. Here the final line end would be kept too, unlike with a
  // password, because a message is taken whole.
  r = run({"send", "--room-id", "!chat:main.test", "--message-file", "-"}, message);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Sent: $roomdeck2:main.test\n");
  EXPECT_EQ(bodies().back(), expected);
}

TEST_F(Inputs, MessageFileProblemsNameTheFile) {
  const fs::path bad = dir_.path() / "latin1.txt";
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    // \xE9 is é in Latin-1. In UTF-8 it announces two more bytes, and the newline after it is not
    // one of them, so the text is invalid.
    std::fputs("caf\xE9\n", f);
    std::fclose(f);
  }
  const fs::path missing = dir_.path() / "missing.txt";
  const fs::path empty = dir_.path() / "empty.txt";
  // Opening for writing creates the file and closing it at once leaves it with no bytes. The
  // missing file above is never created.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  // One byte over the limit of 65536. It also has to fit into a single command-line argument for
  // the last case, and Linux allows 131072 bytes there.
  const std::string too_long(65'537, 'm');
  const fs::path large = dir_.path() / "large.txt";
  {
    std::FILE* f = std::fopen(large.c_str(), "wb");
    std::fwrite(too_long.data(), 1, too_long.size(), f);
    std::fclose(f);
  }
  // The same ending for all four sources that are too long; only the words naming the source
  // differ.
  const std::string over = " is longer than 65536 bytes, more than a Matrix event can hold\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string piped, err;
  };
  // The room id "r" is no real id, which does not matter because every one of these runs must stop
  // before a request. Each message names the file, standard input or the option, so the user can
  // tell which source was at fault.
  const std::vector<Case> cases = {
      {"not UTF-8",
       {"send", "--room-id", "r", "--message-file", bad.string()},
       "",
       "error: invalid UTF-8 in the message file '" + bad.string() + "'\n"},
      {"standard input not UTF-8",
       {"send", "--room-id", "r", "--message-file", "-"},
       "\xFF",
       "error: invalid UTF-8 in standard input\n"},
      {"empty",
       {"send", "--room-id", "r", "--message-file", empty.string()},
       "",
       "error: no message in the message file '" + empty.string() + "'\n"},
      // A producer that failed in a pipeline posts nothing.
      {"empty standard input",
       {"send", "--room-id", "r", "--message-file", "-"},
       "",
       "error: no message in standard input\n"},
      {"missing",
       {"send", "--room-id", "r", "--message-file", missing.string()},
       "",
       "error: cannot read the message file '" + missing.string() +
           "': No such file or directory (os error 2)\n"},
      {"a directory",
       {"send", "--room-id", "r", "--message-file", dir_.path().string()},
       "",
       "error: cannot read the message file '" + dir_.path().string() +
           "': Is a directory (os error 21)\n"},
      {"one byte too long",
       {"send", "--room-id", "r", "--message-file", large.string()},
       "",
       "error: the message file '" + large.string() + "'" + over},
      // Read no further than the first byte too many, or the run would never end.
      {"without an end",
       {"send", "--room-id", "r", "--message-file", "/dev/zero"},
       "",
       "error: the message file '/dev/zero'" + over},
      {"standard input too long",
       {"send", "--room-id", "r", "--message-file", "-"},
       too_long,
       "error: standard input" + over},
      {"the option too long",
       {"send", "--room-id", "r", "--message", too_long},
       "",
       "error: the value of '--message <MESSAGE>'" + over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args, c.piped);
    EXPECT_EQ(r.out, "");
    // The usage lines are the same for each case and are added here, so err holds just the line
    // that differs.
    EXPECT_EQ(
        r.err,
        c.err + "Usage: velk_roomdeck send [OPTIONS]\nRun with --help for more information.\n");
    EXPECT_EQ(r.status, 2);
  }
  // Covers the whole table: a message that cannot be sent complete is not sent in part either.
  EXPECT_TRUE(proxy_->requests().empty());
}

}  // namespace
}  // namespace velk::testing
