/*
 * Pins down which documents the JSON reader accepts, which it refuses and where it places the
 * error. Tables of whole documents go through read_generic, which reads the text once by skipping
 * and once into an nlohmann::json tree and compares the outcomes; the calling tests then check the
 * compact rewrite, or the message with its line and column. Smaller tests make typed reads of
 * integers, text and booleans, or drive one Reader by hand through begin, next and read calls in
 * document order. A fresh Reader is built per input, because a failed one stays failed.
 */
#include "velk/json/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "velk/json/record.hpp"

namespace velk::json {
namespace {

using namespace std::string_literals;

// nested(3, '[', ']') gives `[[[]]]`. The depth must not be negative: the cast would turn it into
// a huge size and the string constructor would throw.
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// The depth counts the innermost `{}` as a level, so 3 gives `{"a":{"a":{}}}`. It must be at least
// 1: with 0 the cast of depth - 1 below wraps to a huge count and append throws.
std::string nested_objects(int depth) {
  std::string s;
  // Starts at 1 because the innermost object is added separately. The prefix is five characters
  // long, and the expected column of the 128-level case in kRejected is computed from that.
  for (int i = 1; i < depth; ++i) s += R"({"a":)";
  s += "{}";
  s.append(static_cast<std::size_t>(depth - 1), '}');
  return s;
}

// Every way of reading a whole document must agree on whether it is valid.
std::expected<nlohmann::json, ReadError> read_generic(std::string_view text) {
  // The skipping pass builds no value, so it has to find bad escapes, bad UTF-8 and numbers out of
  // range by validation alone. finish() then gives its first failure, or complains about text
  // after the value.
  Reader skipper(text);
  skipper.skip_value();
  auto skipped = skipper.finish();
  auto value = read<nlohmann::json>(text);
  // Non-fatal on purpose: a fatal gtest assertion needs a function returning void, and this one
  // returns the tree result for the caller to check further.
  EXPECT_EQ(skipped.has_value(), value.has_value()) << text;
  // error() may be called only on an expected that holds no value, so the details are compared
  // only when both passes failed.
  if (!skipped && !value) {
    EXPECT_EQ(skipped.error().message, value.error().message);
    EXPECT_EQ(skipped.error().offset, value.error().offset);
  }
  return value;
}

// One document that must be read, with the text expected when the resulting tree is written out
// again.
struct Accepted {
  std::string_view name;
  std::string input;
  std::string compact;  // the value written back
};

const Accepted kAccepted[] = {
    {"empty object", "{}", "{}"},
    {"empty array", "[]", "[]"},
    {"scalars", "[null,true,false,0,-1,\"\"]", "[null,true,false,0,-1,\"\"]"},
    {"whitespace everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", R"({"a":[1,2]})"},
    {"members by name", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
    {"last duplicate wins", R"({"a":1,"a":{"x":2}})", R"({"a":{"x":2}})"},
    {"negative zero", "-0", "0"},
    {"fraction and exponent", "[0.5,1e2,1E-2,-2.5e+3]", "[0.5,100.0,0.01,-2500.0]"},
    {"tiny number becomes zero", "1e-400", "0.0"},
    {"u64 max", "18446744073709551615", "18446744073709551615"},
    {"i64 min", "-9223372036854775808", "-9223372036854775808"},
    {"beyond u64 is a float", "18446744073709551616", "1.8446744073709552e+19"},
    {"largest double", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"two-character escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
    {"unicode escapes", R"("\u0041\u00e9\u20AC\u0000")", "\"A\xc3\xa9\xe2\x82\xac\\u0000\""},
    {"surrogate pair", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
    {"raw UTF-8 of every length", "\"\x41\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
     "\"\x41\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"UTF-8 edges", "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\"",
     "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\""},
    {"DEL and solidus raw", "\"\x7f/\"", "\"\x7f/\""},
    {"long string with a late escape", "\"" + std::string(100, 'x') + "\\n\"",
     "\"" + std::string(100, 'x') + "\\n\""},
    {"127 nested arrays", nested(127, '[', ']'), nested(127, '[', ']')},
    {"127 nested objects", nested_objects(127), nested_objects(127)},
    {"empty key", R"({"":1})", R"({"":1})"},
};

TEST(JsonReader, AcceptsValidDocuments) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.name);
    auto value = read_generic(c.input);
    // Must be fatal, since *value is dereferenced next. It leaves the whole test, so the rows
    // after a refused one are not run.
    ASSERT_TRUE(value) << value.error().with_position();
    EXPECT_EQ(to_string(*value), c.compact);
  }
}

// One document that must be refused, with the bare message and the place of the error.
struct Rejected {
  std::string_view name;
  std::string input;
  std::string_view message;
  // Both count from 1, and columns count bytes, not characters. Input that ends too early is
  // reported one past its last byte: `[1,2` has four bytes and gives column 5.
  std::size_t line, column;
};

// The position depends on the kind of error. A number out of range is reported at its first
// character, a lone surrogate at the backslash of its escape, and an unknown escape at the
// character after the backslash. Inputs holding a NUL byte need the `s` suffix: built from a plain
// literal, `1\0` would stop at the NUL and become the valid document `1`. For 128 nested objects,
// 127 prefixes of five characters come before the last opening brace, which puts it at 127 * 5 + 1
// = 636, written as 128 * 5 - 4.
const Rejected kRejected[] = {
    {"empty", "", "EOF while parsing a value", 1, 1},
    {"only whitespace", " \n ", "EOF while parsing a value", 2, 2},
    {"second value", "{} {}", "trailing characters", 1, 4},
    {"garbage after value", "1x", "trailing characters", 1, 2},
    {"trailing comma in array", "[1,]", "trailing comma", 1, 4},
    {"trailing comma in object", "{\"a\":1,\n}", "trailing comma", 2, 1},
    {"missing comma", "[1 2]", "expected `,` or `]`", 1, 4},
    {"missing colon", R"({"a" 1})", "expected `:`", 1, 6},
    {"unquoted key", "{a:1}", "key must be a string", 1, 2},
    {"comma instead of member", "{,}", "key must be a string", 1, 2},
    {"line comment", "// c\n1", "expected value", 1, 1},
    {"block comment", "[1/* c */]", "expected `,` or `]`", 1, 3},
    {"leading zero", "01", "invalid number", 1, 2},
    {"negative leading zero", "-01", "invalid number", 1, 3},
    {"bare minus", "-", "EOF while parsing a value", 1, 2},
    {"minus letter", "-a", "invalid number", 1, 2},
    {"plus sign", "+1", "expected value", 1, 1},
    {"point without digits", "1.", "EOF while parsing a value", 1, 3},
    {"point then exponent", "1.e5", "invalid number", 1, 3},
    {"leading point", ".5", "expected value", 1, 1},
    {"exponent without digits", "1e+", "EOF while parsing a value", 1, 4},
    {"hex number", "0x10", "trailing characters", 1, 2},
    {"number too big for a double", "[1e400]", "number out of range", 1, 2},
    {"long integer too big for a double", std::string(400, '9'), "number out of range", 1, 1},
    {"infinity word", "Infinity", "expected value", 1, 1},
    {"NaN word", "NaN", "expected value", 1, 1},
    {"misspelt literal", "[tru]", "invalid literal", 1, 5},
    {"capital literal", "True", "expected value", 1, 1},
    {"truncated literal", "nul", "EOF while parsing a value", 1, 4},
    {"single quotes", "'a'", "expected value", 1, 1},
    {"unterminated string", "\"abc", "EOF while parsing a string", 1, 5},
    {"unterminated array", "[1,2", "EOF while parsing a list", 1, 5},
    {"unterminated object", R"({"a":1)", "EOF while parsing an object", 1, 7},
    {"object key without value", R"({"a":)", "EOF while parsing a value", 1, 6},
    {"raw line feed in string", "\"a\nb\"",
     "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
    {"raw tab in string", "\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
    {"NUL byte in string", "\"a\0b\""s,
     "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
    {"NUL byte after value", "1\0"s, "trailing characters", 1, 2},
    {"unknown escape", R"("\x41")", "invalid escape", 1, 3},
    {"short unicode escape", R"("\u12")", "invalid escape", 1, 6},
    {"bad hex digit", R"("\u12G4")", "invalid escape", 1, 6},
    {"lone high surrogate", R"("\ud800")", "lone surrogate in hex escape", 1, 2},
    {"lone low surrogate", R"("\udc00x")", "lone surrogate in hex escape", 1, 2},
    {"high surrogate then letter", R"("\ud800\u0041")", "lone surrogate in hex escape", 1, 2},
    {"two high surrogates", R"("\ud800\ud800")", "lone surrogate in hex escape", 1, 2},
    {"escape at end", "\"\\", "EOF while parsing a string", 1, 3},
    {"byte order mark", "\xef\xbb\xbf{}", "expected value", 1, 1},
    {"invalid byte outside string", "[\xff]", "expected value", 1, 2},
    {"lone continuation byte", "\"\x80\"", "invalid UTF-8 in string", 1, 2},
    {"overlong two bytes", "\"\xc0\xaf\"", "invalid UTF-8 in string", 1, 2},
    {"overlong C1", "\"\xc1\xbf\"", "invalid UTF-8 in string", 1, 2},
    {"overlong three bytes", "\"\xe0\x80\xaf\"", "invalid UTF-8 in string", 1, 2},
    {"overlong four bytes", "\"\xf0\x80\x80\xaf\"", "invalid UTF-8 in string", 1, 2},
    {"UTF-8 surrogate", "\"\xed\xa0\x80\"", "invalid UTF-8 in string", 1, 2},
    {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string", 1, 2},
    {"F5 lead byte", "\"\xf5\x80\x80\x80\"", "invalid UTF-8 in string", 1, 2},
    {"truncated sequence", "\"\xe2\x82\"", "invalid UTF-8 in string", 1, 2},
    {"truncated sequence at end", "\"\xe2\x82", "EOF while parsing a string", 1, 4},
    {"invalid UTF-8 in key", "{\"\xff\":1}", "invalid UTF-8 in string", 1, 3},
    {"invalid UTF-8 in a long string", "\"" + std::string(20, 'a') + "\xff\"",
     "invalid UTF-8 in string", 1, 22},
    {"128 nested arrays", nested(128, '[', ']'), "recursion limit exceeded", 1, 128},
    {"128 nested objects", nested_objects(128), "recursion limit exceeded", 1, 128 * 5 - 4},
    {"position on a later line", "[\n  1,\n  x]", "expected value", 3, 3},
};

TEST(JsonReader, RejectsMalformedDocumentsWithPosition) {
  for (const auto& c : kRejected) {
    SCOPED_TRACE(c.name);
    auto value = read_generic(c.input);
    // Fatal because error() below is valid only when no value is held. The byte offset was already
    // compared between the two passes; here line and column are checked against the table.
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, c.message);
    EXPECT_EQ(value.error().line, c.line);
    EXPECT_EQ(value.error().column, c.column);
  }
}

TEST(JsonReader, EveryTruncationOfAValidDocumentIsAnError) {
  // The root must be an object, so that no shorter prefix is complete before the final brace; a
  // root such as `12` would leave the valid prefix `1`. The raw literal keeps the escapes as
  // escapes, while the last member holds raw multi-byte UTF-8, so cuts fall inside both.
  const std::string doc =
      R"({"a":[1,-2.5e3,true,false,null],"b":{"c":"x\u00e9\ud83d\ude00\n"},"d":"é😀"})";
  // Starts at 0, the empty document, and stops one byte short of the full text, which is checked
  // after the loop to prove that the truncation alone caused the errors.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(read_generic(std::string_view(doc).substr(0, n)));
  }
  ASSERT_TRUE(read_generic(doc));
}

TEST(JsonReader, ErrorPositionIsAppendedOnRequest) {
  auto value = read<nlohmann::json>("[\n1,]");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().with_position(), "trailing comma at line 2 column 3");
}

// One input read as both integer types; each expectation holds either the number or the error
// message.
struct IntCase {
  std::string_view input;
  std::expected<std::int64_t, std::string_view> as_i64;
  std::expected<std::uint64_t, std::string_view> as_u64;
};

// The message names what the text was classified as. An integer that fits i64 or u64 but not the
// requested type is still called an integer: 9223372036854775808 is 2^63, one too big for i64 but
// fine for u64. Outside both ranges it is called floating point, yet quoted digit for digit from
// the input. A fraction or exponent also makes it floating point, even for whole values such as
// `1.0` and `1e2`. `-0` is accepted as 0 even for u64.
const IntCase kIntegers[] = {
    {"0", 0, 0},
    {"-0", 0, 0},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807ULL},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
     std::unexpected("invalid type: integer `-9223372036854775808`, expected u64")},
    {"9223372036854775808",
     std::unexpected("invalid type: integer `9223372036854775808`, expected i64"),
     9223372036854775808ULL},
    {"-9223372036854775809",
     std::unexpected("invalid type: floating point `-9223372036854775809`, expected i64"),
     std::unexpected("invalid type: floating point `-9223372036854775809`, expected u64")},
    {"18446744073709551615",
     std::unexpected("invalid type: integer `18446744073709551615`, expected i64"),
     std::numeric_limits<std::uint64_t>::max()},
    {"18446744073709551616",
     std::unexpected("invalid type: floating point `18446744073709551616`, expected i64"),
     std::unexpected("invalid type: floating point `18446744073709551616`, expected u64")},
    {"-1", -1, std::unexpected("invalid type: integer `-1`, expected u64")},
    {"1.0", std::unexpected("invalid type: floating point `1.0`, expected i64"),
     std::unexpected("invalid type: floating point `1.0`, expected u64")},
    {"1e2", std::unexpected("invalid type: floating point `1e2`, expected i64"),
     std::unexpected("invalid type: floating point `1e2`, expected u64")},
    {"\"1\"", std::unexpected("invalid type: string \"1\", expected i64"),
     std::unexpected("invalid type: string \"1\", expected u64")},
    {"true", std::unexpected("invalid type: boolean `true`, expected i64"),
     std::unexpected("invalid type: boolean `true`, expected u64")},
    {"null", std::unexpected("invalid type: null, expected i64"),
     std::unexpected("invalid type: null, expected u64")},
    {"[1]", std::unexpected("invalid type: sequence, expected i64"),
     std::unexpected("invalid type: sequence, expected u64")},
    {"{}", std::unexpected("invalid type: map, expected i64"),
     std::unexpected("invalid type: map, expected u64")},
};

TEST(JsonReader, IntegersAtTheEdgesOf64Bits) {
  for (const auto& c : kIntegers) {
    SCOPED_TRACE(c.input);
    auto i = read<std::int64_t>(c.input);
    if (c.as_i64) {
      ASSERT_TRUE(i) << i.error().message;
      EXPECT_EQ(*i, *c.as_i64);
    } else {
      ASSERT_FALSE(i);
      EXPECT_EQ(i.error().message, c.as_i64.error());
      // A type error points at the start of the value, not past it.
      EXPECT_EQ(i.error().column, 1u);
    }
    auto u = read<std::uint64_t>(c.input);
    if (c.as_u64) {
      ASSERT_TRUE(u) << u.error().message;
      EXPECT_EQ(*u, *c.as_u64);
    } else {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error().message, c.as_u64.error());
    }
  }
}

TEST(JsonReader, TypeErrorsDescribeTheValueFound) {
  struct Case {
    std::string_view input, message;
  };
  const Case cases[] = {
      {"1", "invalid type: integer `1`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {R"("q\"\\\n\u0001")", R"(invalid type: string "q\"\\\n\u{1}", expected a boolean)"},
  };
  std::string text;
  bool flag;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reader r(c.input);
    // The end of the expected message selects the call: "a string" needs read_text, and otherwise
    // read_bool is made to fail on a string.
    if (c.message.ends_with("a string")) {
      EXPECT_FALSE(r.read_text(text));
    } else {
      EXPECT_FALSE(r.read_bool(flag));
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(JsonReader, StreamsThroughMembersAndElements) {
  const std::string_view doc =
      R"( [ {"id": "a", "skip": {"x": [1, {"y": null}]}, "n": 7, "esc": "t\tb"}, {}, [] ] )";
  Reader r(doc);
  // Peeking passes over the leading space but consumes nothing of the value, so begin_array can
  // still open the same array.
  EXPECT_EQ(r.peek(), Kind::Array);
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element());
  ASSERT_TRUE(r.begin_object());
  std::string_view key, id, esc, raw;
  std::uint64_t n = 0;
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "id");
  ASSERT_TRUE(r.read_text(id));
  EXPECT_EQ(id, "a");
  // Without escapes the text is a view into the input.
  EXPECT_TRUE(id.data() >= doc.data() && id.data() < doc.data() + doc.size());
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "skip");
  // Skipping can hand back the source text of the value, inner spaces included, and leaves the
  // reader ready for the next key.
  ASSERT_TRUE(r.skip_value(&raw));
  EXPECT_EQ(raw, R"({"x": [1, {"y": null}]})");
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(r.peek(), Kind::Number);
  ASSERT_TRUE(r.read_u64(n));
  EXPECT_EQ(n, 7u);
  ASSERT_TRUE(r.next_key(key));
  // The input holds a backslash and a `t` here, and the result one tab, so this text cannot be a
  // view into the document as `id` is.
  ASSERT_TRUE(r.read_text(esc));
  EXPECT_EQ(esc, "t\tb");
  // False means either the end of the object or a failure, so ok() is asked next to tell them
  // apart. The closing brace is consumed by this call, which lets next_element carry on in the
  // outer array.
  EXPECT_FALSE(r.next_key(key));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(r.peek(), Kind::Object);
  ASSERT_TRUE(r.begin_object());
  EXPECT_FALSE(r.next_key(key));
  ASSERT_TRUE(r.next_element());
  ASSERT_TRUE(r.begin_array());
  // The first false closes the empty inner array, the second the outer one. Only then can finish()
  // succeed, with nothing but a space left.
  EXPECT_FALSE(r.next_element());
  EXPECT_FALSE(r.next_element());
  EXPECT_TRUE(r.finish());
}

// A long list of records holds one block per text, so each must be no bigger than a
// string made from the text itself (growing by assign would double the old capacity).
TEST(JsonReader, TextIntoStringTakesOnlyItsSize) {
  struct Case {
    std::string_view doc;
    std::string_view text;
  };
  // The texts are 16, 17 and 30 characters long, and the second shrinks from 19 as its escapes are
  // decoded. With libstdc++ an empty string has room for 15, so growing by assign to 16 or 17
  // would reserve 30.
  const Case cases[] = {
      {R"("sixteen bytes 16")", "sixteen bytes 16"},
      {R"("Carol \"CJ\" Nguyen")", "Carol \"CJ\" Nguyen"},
      {R"("@user000001:matrix.example.org")", "@user000001:matrix.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Reader r(c.doc);
    std::string out;
    ASSERT_TRUE(r.read_text(out));
    EXPECT_EQ(out, c.text);
    // Measured against a string built here from the same text, so the limit follows whatever the
    // standard library in use allocates.
    EXPECT_LE(out.capacity(), std::string(c.text).capacity());
  }
  // A string with room keeps its block.
  std::string roomy;
  roomy.reserve(64);
  // Taken after reserve, which may itself move the string to a new block.
  const char* block = roomy.data();
  Reader r(R"("Carol \"CJ\" Nguyen")");
  ASSERT_TRUE(r.read_text(roomy));
  EXPECT_EQ(roomy, "Carol \"CJ\" Nguyen");
  EXPECT_EQ(roomy.data(), block);
}

TEST(JsonReader, FirstFailureSticksAndFinishReportsIt) {
  Reader r(R"([1, "x", 3])");
  std::uint64_t n = 0;
  ASSERT_TRUE(r.begin_array());
  int reads = 0;
  // The loop needs no error check of its own. The first element is read, the second fails as a
  // string, and the next call to next_element then returns false, so `3` is never reached and one
  // read is counted.
  while (r.next_element()) {
    if (r.read_u64(n)) ++reads;
  }
  EXPECT_EQ(reads, 1);
  // Reports the original type error at the opening quote of "x", column 5, and not the unread rest
  // of the array.
  auto done = r.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, R"(invalid type: string "x", expected u64)");
  EXPECT_EQ(done.error().column, 5u);
  // After a failure even a skip, which would suit a value of whatever type, is refused.
  EXPECT_FALSE(r.skip_value());
}

TEST(JsonReader, PeekNamesEveryKind) {
  // The kind is judged from the first byte after whitespace, so an unclosed `[` is still an Array.
  // End is kept apart from Invalid: it means that nothing but whitespace was left, while a byte
  // order mark counts as Invalid and is not passed over.
  const std::pair<std::string_view, Kind> cases[] = {
      {"null", Kind::Null},  {" true", Kind::Bool},
      {"false", Kind::Bool}, {"-1", Kind::Number},
      {"7", Kind::Number},   {"\"s\"", Kind::String},
      {"[", Kind::Array},    {"{", Kind::Object},
      {"x", Kind::Invalid},  {"\xef\xbb\xbf", Kind::Invalid},
      {" \n", Kind::End},
  };
  for (const auto& [input, kind] : cases) {
    Reader r(input);
    EXPECT_EQ(r.peek(), kind) << input;
  }
}

}  // namespace
}  // namespace velk::json
