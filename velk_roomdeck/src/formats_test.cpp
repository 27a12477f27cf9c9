/*
 * Pins the exact bytes that the format functions append, compared with literal text or, for long
 * runs of cells, with a plain encoder that works a byte at a time. Each test starts from an empty
 * string and needs no fixture. The two tests of whole lines share `kCells`, so a cell added there
 * changes the expected text of both.
 */
#include "formats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::roomdeck::format {
namespace {

using Kind = Cell::Kind;

TEST(Formats, NamesRoundTrip) {
  for (const std::string_view n : kNames) {
    auto f = parse(n);
    ASSERT_TRUE(f) << n;
    EXPECT_EQ(name(*f), n);
  }
  // The match is exact: another case, a trailing blank or a longer word is no format.
  for (const std::string_view n : {"", "TSV", "xml", "json ", "jsonlines"}) {
    EXPECT_FALSE(parse(n)) << n;
  }
}

// Positions follow the typed order, not that of the known fields: "deactivated,user_id" gives 3,
// then 0. Blanks and tabs around a name are dropped.
TEST(Formats, ChoosesFieldsInTheOrderGiven) {
  struct {
    std::string_view list;
    std::vector<std::size_t> chosen;
  } cases[] = {
      {"user_id", {0}},
      {"deactivated,user_id", {3, 0}},
      {" is_admin , displayname\t", {2, 1}},
      {"user_id,displayname,is_admin,deactivated", {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    auto chosen = choose(c.list, kUserFields);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen) << c.list;
  }
  EXPECT_EQ(all_fields(kRoomFields), (std::vector<std::size_t>{0, 1}));
}

// The whole message is compared, since it is what the user reads. An empty name fails wherever it
// stands: alone, between two commas or after the last.
TEST(Formats, RefusesFieldListsThatNameNoKnownField) {
  struct {
    std::string_view list;
    std::string_view error;
  } cases[] = {
      {"nmae", "unknown field 'nmae' (known: room_id, name)"},
      {"room_id,Name", "unknown field 'Name' (known: room_id, name)"},
      {"user_id", "unknown field 'user_id' (known: room_id, name)"},
      {"", "expected field names between commas (known: room_id, name)"},
      {"name,,room_id", "expected field names between commas (known: room_id, name)"},
      {"name,", "expected field names between commas (known: room_id, name)"},
      {"name,room_id,name", "field 'name' given twice"},
  };
  for (const auto& c : cases) {
    auto chosen = choose(c.list, kRoomFields);
    ASSERT_FALSE(chosen) << c.list;
    EXPECT_EQ(chosen.error(), c.error);
  }
}

// One element with every kind of value, and the awkward bytes of each format.
const Cell kCells[] = {
    {Kind::Text, "@a:x"},
    {Kind::Text, "tab\there\nline\rcr\\slash"},
    {Kind::Text, "comma, \"quoted\""},
    {Kind::True},
    {Kind::False},
    {Kind::Null},
    {Kind::Missing},
    {Kind::Other, "[1,{\"a\":2}]"},
    {Kind::Text, ""},
    {Kind::Text, "caf\xc3\xa9 \x1b[31m"},
};

// Null, missing and the empty text all come out as nothing between tabs, so the three cannot be
// told apart in the line. The escape byte 0x1b stays raw because `terminal` is false by default.
TEST(Formats, TsvEscapesWhatALineOfFieldsCannotHold) {
  std::string out;
  fields_line(Format::Tsv, kCells, out);
  EXPECT_EQ(out,
            "@a:x\ttab\\there\\nline\\rcr\\\\slash\tcomma, \"quoted\"\ttrue\tfalse\t\t\t"
            "[1,{\"a\":2}]\t\tcaf\xc3\xa9 \x1b[31m\n");
}

// The tab and the backslash stay as they are inside the quotes. The array is quoted as well, for
// the comma and quotes in its JSON text.
TEST(Formats, CsvQuotesWhereNeeded) {
  std::string out;
  fields_line(Format::Csv, kCells, out);
  EXPECT_EQ(out,
            "@a:x,\"tab\there\nline\rcr\\slash\",\"comma, \"\"quoted\"\"\",true,false,,,"
            "\"[1,{\"\"a\"\":2}]\",,caf\xc3\xa9 \x1b[31m\r\n");
}

// An awkward byte at every place of cells long and short: a reading that looks at several
// bytes at once must find it wherever it is, near either end included, and must not take
// a byte that only resembles one (other control bytes, DEL, UTF-8) for one.
TEST(Formats, AwkwardBytesAreFoundAtEveryPlaceOfACell) {
  const char awkward[] = {'\t', '\n', '\r', '\\', ',', '"', '\x01', '\x0b', '\x7f', '\xc3'};
  // Below 8 bytes the scan goes one byte at a time, 8, 16 and 24 are whole words, and the other
  // sizes end in a word that overlaps the one before: at 11, bytes 3 to 10.
  for (std::size_t size = 1; size <= 26; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const char c : awkward) {
        std::string text(size, 'a');
        text[at] = c;
        std::string tsv_want, csv_want;
        // The expected text is built without the word tricks, so a fault in them cannot hide in
        // both results.
        for (const char t : text) {
          tsv_want += t == '\t'   ? "\\t"
                      : t == '\n' ? "\\n"
                      : t == '\r' ? "\\r"
                      : t == '\\' ? "\\\\"
                                  : std::string(1, t);
        }
        const bool quoted = c == ',' || c == '"' || c == '\r' || c == '\n';
        // The cell holds a single awkward byte, so one insertion doubles the only quote: a"a
        // becomes "a""a" with the outer quotes.
        csv_want =
            quoted ? "\"" + (c == '"' ? std::string(text).insert(at, 1, '"') : text) + "\"" : text;
        // The second cell is appended to a string that already has content, and shows that `Other`
        // is escaped as `Text` is.
        const Cell cells[] = {{Kind::Text, text}, {Kind::Other, text}};
        std::string tsv, csv;
        fields_line(Format::Tsv, cells, tsv);
        fields_line(Format::Csv, cells, csv);
        // Names the combination when a check fails, as thousands of them pass through the same two
        // lines.
        SCOPED_TRACE(testing::Message() << "size " << size << ", byte " << int(c) << " at " << at);
        EXPECT_EQ(tsv, tsv_want + "\t" + tsv_want + "\n");
        EXPECT_EQ(csv, csv_want + "," + csv_want + "\r\n");
      }
    }
  }
}

TEST(Formats, HeaderNamesTheChosenFields) {
  const std::size_t chosen[] = {3, 0};
  std::string tsv, csv;
  header(Format::Tsv, kUserFields, chosen, tsv);
  header(Format::Csv, kUserFields, chosen, csv);
  EXPECT_EQ(tsv, "deactivated\tuser_id\n");
  EXPECT_EQ(csv, "deactivated,user_id\r\n");
}

TEST(Formats, JsonlObjectHasJustTheChosenMembers) {
  // "gone" is null and is written, while "nothing" is missing and leaves neither a member nor a
  // stray comma.
  const std::string_view names[] = {"body", "ok", "no", "gone", "nothing", "list", "sender"};
  const Cell cells[] = {{Kind::Text, "say \"hi\"\n\x01"},
                        {Kind::True},
                        {Kind::False},
                        {Kind::Null},
                        {Kind::Missing},
                        {Kind::Other, "[1,2]"},
                        {Kind::Text, "@a:x"}};
  std::string out;
  jsonl_object(names, cells, out);
  EXPECT_EQ(out, R"({"body":"say \"hi\"\n\u0001","ok":true,"no":false,"gone":null,"list":[1,2],)"
                 R"("sender":"@a:x"})"
                 "\n");
  out.clear();
  // The one cell passed is the missing one, at position 4; its name is not read. The element still
  // gets its line, an empty object.
  jsonl_object(std::span(names).first(1), std::span(cells).subspan(4, 1), out);
  EXPECT_EQ(out, "{}\n");
}

}  // namespace
}  // namespace velk::roomdeck::format
