/*
 * Pins the wording and number of errno texts; the strings are Linux's C library's, so another
 * platform may differ.
 */
#include "velk/text/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velk::text {
namespace {

TEST(OsError, CauseAloneOrWithItsNumber) {
  EXPECT_EQ(os_error_cause(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace velk::text
