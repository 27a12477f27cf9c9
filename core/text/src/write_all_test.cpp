/*
 * Tests write_all on a pipe, a full device and bad descriptors, checking the error returned and
 * the count of bytes written.
 */
#include "velk/text/write_all.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velk::text {
namespace {

// More than a pipe holds, so the writer sees partial writes while the reader drains it.
TEST(WriteAll, DeliversEveryByteThroughPartialWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  // The pattern repeats every 251 bytes, out of step with the 4096-byte reads, so a lost or
  // repeated block would show.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, buf + n);
  });
  std::size_t written = 0;
  const int error = write_all(fds[1], sent, &written);
  ::close(fds[1]);
  // The reader ends only once the write end is closed, so joining before that would hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(written, sent.size());
  EXPECT_TRUE(got == sent) << got.size() << " bytes of " << sent.size();
}

TEST(WriteAll, ReportsTheErrorOfTheFailedWrite) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::size_t written = 0;
  EXPECT_EQ(write_all(full, "line\n", &written), ENOSPC);
  EXPECT_EQ(written, 0u);
  ::close(full);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Otherwise the signal would end the process before write could return EPIPE.
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write_all(fds[1], "to nobody"), EPIPE);
  ::signal(SIGPIPE, previous);
  ::close(fds[1]);

  EXPECT_EQ(write_all(-1, "x"), EBADF);
  // With nothing to write, the descriptor is not touched.
  EXPECT_EQ(write_all(-1, ""), 0);
}

}  // namespace
}  // namespace velk::text
