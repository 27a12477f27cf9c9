/*
 * Checks the exact confirmation prompt that bulk_question builds from an action and its ids, for
 * lists of one to four ids.
 */
#include "bulk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::roomdeck {
namespace {

// Up to three ids are written out; with four, the count still says 4 but the last id gives way to
// a mark. Only the kDeactivate cases expect the warning about undoing.
TEST(Bulk, TheQuestionNamesTheFirstIdsAndTheCount) {
  const struct {
    const BulkAction& action;
    std::vector<std::string> ids;
    std::string question;
  } cases[] = {
      {kDeactivate, {"@a:x"}, "Deactivate 1 users (@a:x)? This cannot be undone. [y/N] "},
      {kDeactivate,
       {"@a:x", "@b:x", "@c:x"},
       "Deactivate 3 users (@a:x, @b:x, @c:x)? This cannot be undone. [y/N] "},
      {kDeactivate,
       {"@a:x", "@b:x", "@c:x", "@d:x"},
       "Deactivate 4 users (@a:x, @b:x, @c:x, \xe2\x80\xa6)? This cannot be undone. [y/N] "},
      {kDisable, {"!a:x", "!b:x"}, "Disable 2 rooms (!a:x, !b:x)? [y/N] "},
  };
  for (const auto& c : cases) EXPECT_EQ(bulk_question(c.action, c.ids), c.question);
}

}  // namespace
}  // namespace velk::roomdeck
