#include "utf8_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::rpc::detail {
namespace {

// The whole text's check, and the same text checked in pieces cut at `cuts`.
text::Utf8Check in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  Utf8Pieces pieces;
  std::size_t from = 0;
  bool going = true;
  for (const std::size_t cut : cuts) {
    going = pieces.check(text.substr(from, cut - from));
    from = cut;
    if (!going) break;
  }
  if (going && pieces.check(text.substr(from))) pieces.finish();
  return pieces.result();
}

TEST(Utf8Pieces, AgreesWithTheWholeTextsCheckWhereverThePiecesAreCut) {
  const std::string kTexts[] = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",  // 2-, 3- and 4-byte sequences
      "ab\xFF"
      "cd",                            // a byte that starts nothing
      "a\xE2\x82",                     // cut inside the last sequence
      "a\xF0\x9F\x98",                 // the same, one byte short of four
      "a\xE2(\xA1z",                   // a sequence broken after its lead
      "x\xF0\x9F\x98(",                // broken at its last byte
      "\xED\xA0\x80",                  // a surrogate
      "\xC0\xAF",                      // an overlong form
      "\xE2\x82\xAC\xE2\x82\xAC\xFF",  // a fault after good sequences
      "",
  };
  for (const auto& text : kTexts) {
    const auto whole = text::check_utf8(text);
    // One cut anywhere, and every byte a piece of its own.
    std::vector<std::vector<std::size_t>> cut_sets;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) cut_sets.push_back({cut});
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < text.size(); ++cut) every.push_back(cut);
    cut_sets.push_back(every);
    for (const auto& cuts : cut_sets) {
      SCOPED_TRACE(::testing::PrintToString(text) + " cut at " + ::testing::PrintToString(cuts));
      const auto got = in_pieces(text, cuts);
      EXPECT_EQ(got.valid, whole.valid);
      if (!whole.valid) {
        EXPECT_EQ(text::describe_utf8_error(got), text::describe_utf8_error(whole));
      }
    }
  }
}

TEST(Utf8Pieces, CountsTheFaultsIndexFromTheBodysStart) {
  Utf8Pieces pieces;
  EXPECT_TRUE(pieces.check(std::string(300'000, 'a')));
  EXPECT_FALSE(pieces.check("bc\xFF"));
  EXPECT_EQ(text::describe_utf8_error(pieces.result()),
            "invalid utf-8 sequence of 1 bytes from index 300002");
  // Later pieces are not looked at: the first fault stays.
  EXPECT_FALSE(pieces.check("\xC0"));
  EXPECT_FALSE(pieces.finish());
  EXPECT_EQ(pieces.result().valid_up_to, 300'002u);
}

}  // namespace
}  // namespace velk::rpc::detail
