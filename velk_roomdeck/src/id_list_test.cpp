/*
 * Pins down which ids are accepted and how a list of them is read, through tables of inputs with
 * the expected outcome. The list tests cover the three results a caller can meet: ids in order, an
 * empty but successful list, and an error that names the line. Results are asserted before they
 * are opened, since reading the wrong side of a std::expected is undefined.
 */
#include "id_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::roomdeck {
namespace {

TEST(IdList, FormOfAnId) {
  // The literal with \xb6 is split in two because a hex escape takes in all hex digits that
  // follow, and the 'e' after it is one.
  struct {
    std::string_view id;
    IdKind kind;
    bool valid;
  } cases[] = {
      {"@alice:example.org", IdKind::User, true},
      {"@a:x", IdKind::User, true},
      {"@Alice.Old=_/+-:example.org:8448", IdKind::User, true},
      {"@a:[::1]:8448", IdKind::User, true},
      {"@a:127.0.0.1", IdKind::User, true},
      {"!opaque:example.org", IdKind::Room, true},
      {"!AbC123xyz:x", IdKind::Room, true},
      // The other kind's sigil, or none.
      {"!alice:example.org", IdKind::User, false},
      {"@room:example.org", IdKind::Room, false},
      {"alice", IdKind::User, false},
      {"alice:example.org", IdKind::User, false},
      // No localpart, no server, a broken server name or port.
      {"@:example.org", IdKind::User, false},
      {"@alice", IdKind::User, false},
      {"@alice:", IdKind::User, false},
      {"@alice:exa mple.org", IdKind::User, false},
      {"@alice:example.org:", IdKind::User, false},
      {"@alice:example.org:84a8", IdKind::User, false},
      {"@alice:example.org:1234567", IdKind::User, false},
      {"@alice:[]", IdKind::User, false},
      {"@alice:[::1", IdKind::User, false},
      {"@alice:ex_ample.org", IdKind::User, false},
      // Blanks, controls and bytes beyond ASCII in the localpart.
      {"@al ice:x", IdKind::User, false},
      {"@al\tice:x", IdKind::User, false},
      {"@al\x1b[31mice:x", IdKind::User, false},
      {"@z\xc3\xb6"
       "e:x",
       IdKind::User, false},
      {"@a\x7f:x", IdKind::User, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_id(c.id, c.kind), c.valid) << c.id;
  }
  // Both sides of the length limit: 1 + 250 + 4 bytes make 255, which passes, and one more makes
  // 256.
  EXPECT_TRUE(is_id("@" + std::string(250, 'a') + ":x.y", IdKind::User));
  EXPECT_FALSE(is_id("@" + std::string(251, 'a') + ":x.y", IdKind::User));
}

TEST(IdList, ReadsOneIdALineInOrder) {
  const std::string list =
      "# the wave of Monday\n"
      "@b:x\n"
      "  @a:x\t\r\n"
      "\n"
      "   \n"
      "@c:x\r\n"
      "  # indented comment\n"
      "@b:x\n"
      "@a:x\n"
      "@d:x";  // no line end on the last
  // Of the ten lines, two are blank, two are comments and two repeat an id. The four left keep the
  // order of their first appearance, so @b comes before @a.
  auto ids = read_id_list(list, IdKind::User);
  ASSERT_TRUE(ids) << ids.error().line;
  EXPECT_EQ(*ids, (std::vector<std::string>{"@b:x", "@a:x", "@c:x", "@d:x"}));
}

// A list without ids is a success with an empty vector, not an error, so callers must handle that
// case themselves.
TEST(IdList, EmptyListsHaveNoIds) {
  for (const std::string_view list : {"", "\n", "# nothing\n\n \t\n"}) {
    auto ids = read_id_list(list, IdKind::Room);
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->empty());
  }
}

TEST(IdList, TheFirstBadLineFailsTheList) {
  struct {
    std::string_view list;
    std::size_t line;
    std::string_view text;
  } cases[] = {
      {"!a:x\n\n# c\n  bob  \n!also bad\n", 4, "bob"},
      {"!a:x\n@a:x\n", 2, "@a:x"},
      {"!a:x\r\n!b:x\r\n!c\r\n", 3, "!c"},
      {"!a:x\n!a:x\n!b:x y\n", 3, "!b:x y"},
      {"!a:x #trailing comment\n", 1, "!a:x #trailing comment"},
  };
  for (const auto& c : cases) {
    auto ids = read_id_list(c.list, IdKind::Room);
    ASSERT_FALSE(ids) << c.list;
    EXPECT_EQ(ids.error().line, c.line) << c.list;
    EXPECT_EQ(ids.error().text, c.text);
  }
}

}  // namespace
}  // namespace velk::roomdeck
