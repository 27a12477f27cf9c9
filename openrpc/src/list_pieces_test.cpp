/*
 * Checks that a body fed to ListPieces in pieces gives the same elements, or the same error, as
 * decode_response_into gives for the whole body. The whole-body reading serves as the expected
 * value, so the table of cases holds bodies and no expected texts. Both readings are reduced to an
 * Outcome, which the tests compare. Later tests bound how many runs are taken, place a fault after
 * text was dropped, and pass on an error from the run callback.
 */
#include "list_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/json/reader.hpp"
#include "velk/openrpc/envelope.hpp"

namespace velk::rpc::detail {
namespace {

constexpr std::string_view kTexts[] = {"user_id"};
constexpr std::string_view kFlags[] = {"is_admin"};

// Every element's text, so that what the runs took and what was held can be compared with
// one reading of the whole body.
json::ListIndex spans_index() {
  // The runs and both kinds of final reading must use this same index setup, or their element
  // texts could not be compared.
  return json::ListIndex({.texts = kTexts, .flags = kFlags}, {}, true);
}

// On an error `elements` stays empty in both readings, so a comparison does not depend on how many
// runs were taken before the fault.
struct Outcome {
  std::optional<OpenRpcError> error;
  std::vector<std::string> elements;  // in order: the runs' ones, then those held
  std::size_t runs = 0;
};

// Copies each text into a string of its own: ListPieces erases a run's text once the callback
// returns, so views into it would not last.
void add_elements(const json::ListIndex& list, std::vector<std::string>& out) {
  for (const json::ListElement& e : list) out.emplace_back(e.text());
}

// The whole body read at once, as call_into reads it.
Outcome held(std::string_view body) {
  Outcome o;
  json::ListIndex list = spans_index();
  if (auto done = decode_response_into(body, list); !done) {
    o.error = done.error();
  } else {
    add_elements(list, o.elements);
  }
  return o;
}

// The body in pieces of `size` bytes; the runs after the first `taken_runs` are refused.
Outcome in_pieces(std::string_view body, std::size_t size, std::size_t taken_runs = SIZE_MAX) {
  // `o.runs` does two jobs here: it is the count the tests check and the position at which the
  // callback begins to refuse.
  Outcome o;
  std::vector<std::string> taken;
  // ListPieces keeps a reference to its ElementRuns, so this must be a named object that outlives
  // `pieces`; a lambda passed straight to the constructor would leave a reference to a dead
  // temporary.
  const ElementRuns runs = [&](json::Reader& run) -> RpcResult<std::optional<json::RunRead>> {
    // An empty optional moves ListPieces to holding, so this run's elements and all later ones are
    // left for `finish`. With `taken_runs` 0 the very first call is refused.
    if (o.runs == taken_runs) return std::nullopt;
    json::ListIndex list = spans_index();
    const json::RunRead read = list.read_run(run);
    // A call that found no whole element, as when a piece ends inside the first one, is not
    // counted as a run.
    if (list.total() > 0) ++o.runs;
    add_elements(list, taken);
    return read;
  };
  json::ListIndex list = spans_index();
  ListPieces pieces(list, runs);
  // An empty body never enters the loop, so `finish` alone has to report it.
  for (std::size_t at = 0; at < body.size(); at += size) {
    if (auto took = pieces.take(body.substr(at, size)); !took) {
      o.error = took.error();
      return o;
    }
  }
  // The text is kept in a variable to the end of the function because `list` points into it when
  // its elements are copied below.
  const auto text = std::move(pieces).finish();
  if (!text) {
    o.error = text.error();
    return o;
  }
  // Runs come off the front of the array, so the taken elements go before the held ones to restore
  // the body's order.
  o.elements = std::move(taken);
  add_elements(list, o.elements);
  return o;
}

// The success text carries the element count, so a lost or doubled element already shows in this
// comparison, before the lists are compared.
std::string described(const Outcome& o) {
  if (!o.error) return "ok, " + std::to_string(o.elements.size()) + " elements";
  return o.error->diagnostic();
}

std::string envelope(std::string_view result) {
  return R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}";
}

// Good elements before whatever the case puts after them, so that runs are cut and
// dropped before the case's own text arrives; some on lines of their own.
std::string users(int n, std::string_view between = ",") {
  std::string out;
  // `between` goes only between elements, so a case can add its own comma, or leave it out, after
  // the last one.
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += between;
    out += R"({"user_id":"@u)" + std::to_string(i) + R"(:x","is_admin":)" +
           (i % 3 == 0 ? "true" : "false") + R"(,"name":"\"q\" \\ \u00e9 )" +
           "\xc3\xa9\xe2\x82\xac" + R"("})";
  }
  return out;
}

// Elements without escapes, whose strings hold brackets and commas and run past 64 bytes.
std::string plain_users(int n) {
  std::string out;
  // The padding is i * 13 % 90 long: 65 and 78 for elements 5 and 6, then 1 for element 7, so
  // twelve elements mix short strings with ones past 64 bytes.
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"user_id":"@p)" + std::to_string(i) + R"(:x","note":")" +
           std::string(static_cast<std::size_t>(i * 13 % 90), 'n') +
           R"(],[}{,","tags":[1,{"a":[]}]})";
  }
  return out;
}

// deep(3) is `[[[]]]`. The envelope's object and the result array add two levels, so deep(125)
// reaches depth 127; a run must be read at that same depth for the limit to fall on the same
// element.
std::string deep(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

struct Case {
  std::string name;
  std::string body;
  bool streams = false;  // runs are taken from it, when its pieces are small
};

// Most faults follow good elements, so that with small pieces they are met after text was dropped
// and their offset, line and column have to be corrected.
std::vector<Case> cases() {
  const std::string some = users(6);
  const std::string lines = users(6, ",\n  ");
  const std::string plain = plain_users(12);
  return {
      {"plain users", envelope("[" + plain + "]"), true},
      {"plain users then escapes", envelope("[" + plain + "," + some + "," + plain + "]"), true},
      {"plain users then a fault", envelope("[" + plain + "," + plain + ",{\"a\":]}]")},
      {"plain users then a trailing comma", envelope("[" + plain + ",]")},
      {"a cut in a long plain string", envelope("[" + plain).substr(0, 600)},
      {"empty array", envelope("[]")},
      {"empty array with blanks", envelope(" [ \n ] ")},
      {"users", envelope("[" + some + "]"), true},
      {"users on lines", envelope("[\n  " + lines + "\n]"), true},
      {"scalars",
       envelope("[1, -2.5e3,true,false ,null,\"x\" , \"\\\"\", [], {}, [[1],{\"a\":[]}]]")},
      {"result first", R"({"result":[)" + some + R"(],"jsonrpc":"2.0","id":1})", true},
      {"an escaped result name", R"({"jsonrpc":"2.0","id":1,"res\u0075lt":[)" + some + "]}"},
      {"blanks around everything",
       " \n{ \"jsonrpc\" : \"2.0\" ,\n \"result\" :\n [ " + lines + " ] , \"id\" : 1 }\n "},
      {"no body", ""},
      {"not JSON", "not json"},
      {"no envelope", "[1,2]"},
      {"result not a list", envelope(R"({"user_id":"u"})")},
      {"result a string", envelope(R"("u")")},
      {"null result", envelope("null")},
      {"no result", R"({"jsonrpc":"2.0","id":1})"},
      {"error before the result",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"boom","data":[1]},"result":[)" +
           some + "]}"},
      {"error after the result", R"({"jsonrpc":"2.0","id":1,"result":[)" + some +
                                     R"(],"error":{"code":-32000,"message":"boom"}})"},
      {"a second result", R"({"jsonrpc":"2.0","id":1,"result":[)" + some + R"(],"result":[1]})"},
      {"an id of the wrong type after the result",
       R"({"jsonrpc":"2.0","result":[)" + some + R"(],"id":"one"})"},
      {"no id", R"({"jsonrpc":"2.0","result":[)" + some + "]}"},
      {"a jsonrpc of the wrong type", R"({"jsonrpc":2,"id":1,"result":[)" + some + "]}"},
      {"trailing characters", envelope("[" + some + "]") + " x"},
      {"a second document", envelope("[" + some + "]") + envelope("[]")},
      {"cut in an element", (R"({"jsonrpc":"2.0","id":1,"result":[)" + some).substr(0, 400)},
      {"cut after a comma", R"({"jsonrpc":"2.0","id":1,"result":[)" + some + ","},
      {"cut after the array", R"({"jsonrpc":"2.0","id":1,"result":[)" + some + "]"},
      {"trailing comma", envelope("[" + some + ",]")},
      {"trailing comma on its own line", envelope("[\n  " + lines + ",\n]")},
      {"leading comma", envelope("[," + some + "]")},
      {"two commas", envelope("[" + some + ",," + some + "]")},
      {"a comma then blanks then a comma", envelope("[" + some + ", \n ," + some + "]")},
      {"a missing comma", envelope("[" + some + " " + some + "]")},
      {"a brace for a bracket", envelope("[" + some + "}")},
      {"a comma then a brace", envelope("[" + some + ",}")},
      {"a bracket too many", envelope("[" + some + "]]")},
      {"a number no value holds", envelope("[" + some + R"(,{"n":1e400},)" + some + "]")},
      {"a number no value holds on a later line",
       envelope("[\n  " + lines + ",\n  {\"a\":1,\n\"n\":1e400}]")},
      {"a bad literal", envelope("[" + some + ",tru," + some + "]")},
      {"an invalid escape", envelope("[" + some + R"(,{"user_id":"a\x"}])")},
      {"a lone surrogate", envelope("[" + some + R"(,{"user_id":"\ud800x"}])")},
      {"a control character", envelope("[" + some + ",\"a\tb\"]")},
      {"a key that is no string", envelope("[" + some + ",{1:2}]")},
      {"an element as deep as allowed", envelope("[" + some + "," + deep(125) + "]")},
      {"an element too deep", envelope("[" + some + "," + deep(126) + "," + some + "]")},
      {"an element too deep first", envelope("[" + deep(126) + "," + some + "]")},
      {"an unclosed string", envelope("[" + some + ",\"abc")},
      {"a fault on the fourth line",
       envelope("[\n  " + lines + ",\n  {\"user_id\":\n  \"x\" \"y\"}]"), true},
      {"a fault on the line the cut ends",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\n\"result\":[" + some + ",\n" + some + ",  {\"a\" 1}]}"},
  };
}

// Cut at every size that puts piece ends in elements, strings, escapes and UTF-8
// sequences, a run of elements or none per piece: each outcome is the whole body's.
TEST(ListPieces, EveryAnswerReadsAsTheWholeBody) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome whole = held(c.body);
    // The last size is larger than any of these bodies, so the whole body comes in one `take`,
    // which then seeks the array and reads a run in the same call.
    for (const std::size_t size : {1, 2, 3, 5, 16, 61, 256, 1 << 20}) {
      SCOPED_TRACE(size);
      const Outcome pieces = in_pieces(c.body, size);
      EXPECT_EQ(described(pieces), described(whole));
      EXPECT_EQ(pieces.elements, whole.elements);
      // Without this check a ListPieces that held everything would pass. A case with `streams`
      // false claims nothing: runs may be taken from it too.
      if (c.streams && size <= 256) {
        EXPECT_GT(pieces.runs, 0u);
      }
    }
  }
}

// A list whose runs are taken as they come, as long as the runs' reader takes them.
TEST(ListPieces, RunsAreTakenAsTheyComeAndTheRestIsHeld) {
  // The body is 27791 bytes, seven pieces of 4096. Each `take` offers at most one run, so more
  // than 5 means nearly every piece gave one.
  const std::string body = envelope("[" + users(400) + "]");
  const Outcome whole = held(body);
  // Guards against two readings that agree only because both came out short or empty.
  ASSERT_EQ(whole.elements.size(), 400u);
  const Outcome streamed = in_pieces(body, 4096);
  EXPECT_GT(streamed.runs, 5u);
  EXPECT_EQ(streamed.elements, whole.elements);
  // Refusing at the first, second and fourth run moves the border between taken and held elements;
  // the joined list must not change.
  for (const std::size_t taken : {0, 1, 3}) {
    SCOPED_TRACE(taken);
    const Outcome left = in_pieces(body, 4096, taken);
    EXPECT_EQ(left.runs, taken);
    EXPECT_EQ(left.elements, whole.elements);
  }
}

TEST(ListPieces, AFaultAfterRunsWereTakenIsPlacedInTheWholeBody) {
  const std::string body = envelope("[\n" + users(300, ",\n") + ",\n  {\"user_id\": 1e400}\n]");
  const Outcome whole = held(body);
  ASSERT_TRUE(whole.error);
  // The place is spelled out once, so that the comparison below is against a known position and
  // not only against the other reading.
  EXPECT_NE(whole.error->text.find("number out of range at line 302 column 15"), std::string::npos)
      << whole.error->text;
  const Outcome streamed = in_pieces(body, 1000);
  // Shows that lines really were dropped before the fault; otherwise the place would be right
  // without any correction.
  EXPECT_GT(streamed.runs, 5u);
  EXPECT_EQ(described(streamed), described(whole));
}

// What a run's reader says ends the call, as the list call's error.
TEST(ListPieces, ARunsErrorEndsTheCall) {
  const ElementRuns refusing = [](json::Reader&) -> RpcResult<std::optional<json::RunRead>> {
    return std::unexpected(OpenRpcError::transport("enough"));
  };
  json::ListIndex list = spans_index();
  ListPieces pieces(list, refusing);
  // The three users arrive in one piece, so the callback runs, and its error comes back, within
  // the first `take`.
  const std::string body = envelope("[" + users(3) + "]");
  const auto took = pieces.take(body);
  ASSERT_FALSE(took);
  // The text is the callback's own, with no prefix added on the way.
  EXPECT_EQ(took.error().diagnostic(), "Transport(\"enough\")");
}

}  // namespace
}  // namespace velk::rpc::detail
