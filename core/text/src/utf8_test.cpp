/*
 * Tests the UTF-8 helpers on sequences that are whole, malformed or cut short. The cases fix how
 * many bytes count as one error, since the message and the lossy copy both rest on that, and check
 * that encoding and decoding undo each other.
 */
#include "velk/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk::text {
namespace {

// An empty description marks input that must pass the check.
struct Utf8Case {
  std::string input;
  std::string_view description;
};

TEST(Utf8, DescribesTheFirstInvalidSequence) {
  // C0, E0 80 and ED A0 fail at the first byte, as an overlong form or a surrogate has no valid
  // ending, while E2 82 before x is a good start and counts as two bytes.
  const Utf8Case cases[] = {
      {"plain ascii", ""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"12345678\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 8"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
      // Past the wide ASCII scan of 32 bytes at a time.
      {std::string(40, 'a') + "\xf4\x90\x80\x80",
       "invalid utf-8 sequence of 1 bytes from index 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Utf8Check check = check_utf8(c.input);
    EXPECT_EQ(check.valid, c.description.empty());
    EXPECT_EQ(describe_utf8_error(check), c.description);
  }
}

TEST(Utf8, LossyTextReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(to_text_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because b is a hex digit and would join the escape before it.
  EXPECT_EQ(to_text_lossy("a\xff\xfe"
                          "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_text_lossy("a\xe2\x82x"), "a\xEF\xBF\xBDx");
  EXPECT_EQ(to_text_lossy("end\xf0\x9f\x98"), "end\xEF\xBF\xBD");
}

TEST(Utf8, DecodesWhatItEncodes) {
  // Several values sit where the length changes, such as U+07FF with two bytes and U+0800 with
  // three.
  for (const char32_t cp : {U'\0', U'a', U'\u00e9', U'\u07ff', U'\u0800', U'\u202e', U'\uffff',
                            U'\U00010000', U'\U0001f642', U'\U0010ffff'}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string bytes;
    append_utf8(bytes, cp);
    char32_t decoded = 0;
    EXPECT_EQ(decode_utf8(bytes, decoded), bytes.size());
    EXPECT_EQ(decoded, cp);
    EXPECT_TRUE(check_utf8(bytes).valid);
  }
  char32_t untouched = U'x';
  // A failed decode must leave the output alone.
  EXPECT_EQ(decode_utf8("\xed\xa0\x80", untouched), 0u);
  EXPECT_EQ(decode_utf8("", untouched), 0u);
  EXPECT_EQ(untouched, U'x');
}

}  // namespace
}  // namespace velk::text
