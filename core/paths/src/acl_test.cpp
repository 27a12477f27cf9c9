/*
 * Checks the reading of access ACL values against bytes built by hand. A small encoder turns lists
 * of entries into attribute values, which the tests pass to the parser. One test looks at who may
 * write under different masks, the other at values that must be refused.
 */
#include "acl.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace velk::paths::detail {
namespace {

struct Entry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};

// An attribute value as the kernel stores it: little-endian, version first.
std::string value(std::initializer_list<Entry> entries, std::uint32_t version = 2) {
  std::string out;
  const auto put = [&](std::uint32_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// Fills the id of entries that name no user or group; the parser does not look at it there.
constexpr std::uint32_t kNoId = 0xffffffff;
constexpr Entry kOwner{0x01, 07, kNoId};
constexpr Entry kOther{0x20, 05, kNoId};

TEST(AccessAcl, NamedEntriesWriteWithinTheMask) {
  const auto got = acl_writers(value({kOwner,
                                      {0x02, 07, 65534},
                                      {0x02, 05, 1001},
                                      {0x04, 07, kNoId},
                                      {0x08, 06, 100},
                                      {0x10, 07, kNoId},
                                      kOther}));
  ASSERT_TRUE(got);
  // User 1001 has perm 05, which lacks the write bit 2, so only 65534 is listed.
  EXPECT_EQ(got->users, std::vector<unsigned>{65534});
  EXPECT_EQ(got->groups, std::vector<unsigned>{100});
  EXPECT_TRUE(got->owning_group);

  // The mask bounds every entry of the group class, whatever order the entries come in.
  const auto masked =
      acl_writers(value({kOwner, {0x02, 07, 65534}, {0x04, 07, kNoId}, kOther, {0x10, 05, kNoId}}));
  ASSERT_TRUE(masked);
  EXPECT_TRUE(masked->users.empty());
  EXPECT_FALSE(masked->owning_group);

  // Without a mask (a minimal ACL) the owning group's own bits count.
  const auto minimal = acl_writers(value({kOwner, {0x04, 06, kNoId}, kOther}));
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->owning_group);
}

TEST(AccessAcl, ValuesNotOfTheFormAreRefused) {
  // Three entries make 4 + 3 * 8 = 28 bytes. Dropping the last leaves 27, and 23 is no multiple of
  // 8.
  const std::string good = value({kOwner, {0x04, 05, kNoId}, kOther});
  const std::pair<const char*, std::string> kCases[] = {
      {"empty", ""},
      {"a header cut short", good.substr(0, 3)},
      {"an entry cut short", good.substr(0, good.size() - 1)},
      {"another version", value({kOwner, kOther}, 1)},
      {"an unknown tag", value({kOwner, {0x40, 07, 0}, kOther})},
  };
  for (const auto& [name, bytes] : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(acl_writers(bytes), std::nullopt);
  }
  // The unaltered value must pass, or the cut ones could be refused for another reason.
  EXPECT_TRUE(acl_writers(good));
}

}  // namespace
}  // namespace velk::paths::detail
