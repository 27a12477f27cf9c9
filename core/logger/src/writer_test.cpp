/*
 * Runs the writer on real files in temporary directories and compares three results: the bytes on
 * disk, the text on standard error and the dropped count. Lines stay in a buffer until it fills,
 * is flushed or the file is closed, so several tests expect an empty file first and flush before
 * the final check. `write_one` packs a whole writer lifetime into an `Outcome`, and
 * `expect_refused` feeds it the tables of `Planted` cases. Cases that need another user's files or
 * a mount are skipped where the process may not set them up.
 */
#include "writer.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <span>

#include <gtest/gtest.h>

#include "process.hpp"

namespace velk::log::detail {
namespace {

namespace fs = std::filesystem;

using velk::testing::read_file;

LoggerConfig config_with(std::uint64_t max_open, std::uint64_t max_bytes, std::uint64_t keep) {
  LoggerConfig c;
  c.max_open_files = max_open;
  c.max_file_bytes = max_bytes;
  c.rotate_keep = keep;
  return c;
}

TEST(Writer, FirstLineCreatesTheChainAndLaterLinesReuseTheFile) {
  testing::TempDir tmp;
  std::atomic<std::uint64_t> dropped{0};
  Writer w(LoggerConfig{}, dropped);
  auto f = (tmp.path() / "a" / "b" / "c" / "01-01.log").string();
  ASSERT_TRUE(w.write_line(f, "one\n"));
  ASSERT_TRUE(fs::exists(f));
  // Still open: the second line goes to the same (now unlinked) file, not a new one.
  fs::remove(f);
  ASSERT_TRUE(w.write_line(f, "two\n"));
  w.flush_all();
  // A writer that opened the path for each line would have made the file again.
  EXPECT_FALSE(fs::exists(f));
}

TEST(Writer, AppendsToAnExistingFile) {
  testing::TempDir tmp;
  auto f = tmp.path() / "x.log";
  std::ofstream(f) << "old\n";
  std::atomic<std::uint64_t> dropped{0};
  Writer w(LoggerConfig{}, dropped);
  ASSERT_TRUE(w.write_line(f.string(), "new\n"));
  w.flush_all();
  EXPECT_EQ(read_file(f), "old\nnew\n");
}

TEST(Writer, CacheOfTwoEvictsLeastRecentlyWrittenAfterFlushingIt) {
  testing::TempDir tmp;
  std::atomic<std::uint64_t> dropped{0};
  Writer w(config_with(2, 1 << 20, 8), dropped);
  auto path = [&](std::string_view n) { return (tmp.path() / n).string(); };
  struct Step {
    std::string_view file, line;
    std::string_view a, b, c;  // contents on disk after the step
  };
  // With room for two files, opening c closes a. Writing b moves it ahead of c, so reopening a
  // closes c and not b. An empty string covers both a file that does not exist yet and one whose
  // lines are still buffered.
  const Step steps[] = {
      {"a", "a1\n", "", "", ""},         {"b", "b1\n", "", "", ""},
      {"c", "c1\n", "a1\n", "", ""},      // a was least recent: flushed and closed
      {"b", "b2\n", "a1\n", "", ""},      // b still open
      {"a", "a2\n", "a1\n", "", "c1\n"},  // a reopened; c now least recent
      {"b", "b3\n", "a1\n", "", "c1\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    ASSERT_TRUE(w.write_line(path(s.file), s.line));
    EXPECT_EQ(read_file(path("a")), s.a);
    EXPECT_EQ(read_file(path("b")), s.b);
    EXPECT_EQ(read_file(path("c")), s.c);
  }
  w.flush_all();
  EXPECT_EQ(read_file(path("a")), "a1\na2\n");
  EXPECT_EQ(read_file(path("b")), "b1\nb2\nb3\n");
}

TEST(Writer, BufferFillsThenWritesOutAndLongLinesGoDirect) {
  testing::TempDir tmp;
  LoggerConfig c;
  // Eight bytes: the first line's 6 fit, 6 + 4 do not, and the line of 18 bytes is larger than the
  // whole buffer.
  c.write_buffer_bytes = 8;
  std::atomic<std::uint64_t> dropped{0};
  Writer w(c, dropped);
  auto f = (tmp.path() / "f").string();
  ASSERT_TRUE(w.write_line(f, "12345\n"));
  EXPECT_EQ(read_file(f), "");
  ASSERT_TRUE(w.write_line(f, "abc\n"));  // does not fit: the buffer goes out first
  EXPECT_EQ(read_file(f), "12345\n");
  ASSERT_TRUE(w.write_line(f, "longer than eight\n"));
  // No flush before this check: the long line pushed out the buffered "abc" first, which keeps the
  // order, and then went straight to the file.
  EXPECT_EQ(read_file(f), "12345\nabc\nlonger than eight\n");
}

// Lines of 40 bytes against a 100-byte threshold: every third line rotates.
std::string line_n(int n) {
  std::string s = "line " + std::to_string(n);
  s.resize(39, '.');
  return s + "\n";
}

std::string lines(int from, int to) {
  std::string s;
  for (int n = from; n <= to; ++n) s += line_n(n);
  return s;
}

TEST(Writer, RotationKeepsTwoGenerations) {
  testing::TempDir tmp;
  std::atomic<std::uint64_t> dropped{0};
  Writer w(config_with(128, 100, 2), dropped);
  auto f = (tmp.path() / "f.log").string();
  struct Expect {
    int after;  // lines written so far
    std::string f, f1, f2;
  };
  const Expect expect[] = {
      {2, "", "", ""},  // buffered
      {3, "", lines(1, 3), ""},
      {4, "", lines(1, 3), ""},
      {6, "", lines(4, 6), lines(1, 3)},
      {9, "", lines(7, 9), lines(4, 6)},  // third rotation dropped the oldest
  };
  int written = 0;
  for (const auto& e : expect) {
    while (written < e.after) ASSERT_TRUE(w.write_line(f, line_n(++written)));
    SCOPED_TRACE(e.after);
    // Right after a rotation the path is free: the new file is made by the next line, not by the
    // rotation.
    EXPECT_EQ(fs::exists(f), e.after % 3 != 0);
    EXPECT_EQ(read_file(f), e.f);
    EXPECT_EQ(read_file(f + ".1"), e.f1);
    EXPECT_EQ(read_file(f + ".2"), e.f2);
    EXPECT_FALSE(fs::exists(f + ".3"));
  }
  ASSERT_TRUE(w.write_line(f, line_n(10)));
  w.flush_all();
  EXPECT_EQ(read_file(f), line_n(10));
}

TEST(Writer, RotationCountsWhatTheFileAlreadyHeld) {
  testing::TempDir tmp;
  auto f = tmp.path() / "f.log";
  // 98 characters and a newline are 99 bytes; the 2 bytes of "y\n" make 101, past the threshold of
  // 100, so the very first line rotates.
  std::ofstream(f) << std::string(98, 'x') << "\n";
  std::atomic<std::uint64_t> dropped{0};
  Writer w(config_with(128, 100, 2), dropped);
  ASSERT_TRUE(w.write_line(f.string(), "y\n"));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(read_file(f.string() + ".1"), std::string(98, 'x') + "\ny\n");
}

TEST(Writer, KeepZeroOnlyClosesAndAppendsOn) {
  testing::TempDir tmp;
  std::atomic<std::uint64_t> dropped{0};
  Writer w(config_with(128, 100, 0), dropped);
  auto f = (tmp.path() / "f.log").string();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(w.write_line(f, line_n(n)));
  EXPECT_EQ(read_file(f), lines(1, 3));  // closed (and flushed) at the threshold
  // The file is reopened with its 120 bytes counted, so each of these lines reaches the threshold
  // and closes it again; appending has to survive that.
  for (int n = 4; n <= 7; ++n) ASSERT_TRUE(w.write_line(f, line_n(n)));
  w.flush_all();
  EXPECT_EQ(read_file(f), lines(1, 7));
  EXPECT_FALSE(fs::exists(f + ".1"));
}

TEST(Writer, OpenFailureIsReportedOnceWithThePathAndTriedAgain) {
  testing::TempDir tmp;
  auto blocker = tmp.path() / "plain";
  std::ofstream(blocker) << "";
  std::atomic<std::uint64_t> dropped{0};
  Writer w(LoggerConfig{}, dropped);
  auto f = (blocker / "sub" / "f.log").string();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.write_line(f, "x\n"));
  EXPECT_FALSE(w.write_line(f, "y\n"));
  // One report for two failures: first the path asked for, then the part of it that stopped the
  // walk.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk-logger: write failed: " + f + ": " + blocker.string() + ": Not a directory\n");
  EXPECT_EQ(dropped, 2u);
  // Nothing was kept of the failure: once the cause is gone the file is written.
  fs::remove(blocker);
  // The walk runs afresh and now makes both "plain" and "sub" as directories.
  EXPECT_TRUE(w.write_line(f, "z\n"));
  w.flush_all();
  EXPECT_EQ(read_file(f), "z\n");
}

// Takes the mode of the entry itself, not of a link's target; the mask keeps the set-id and sticky
// bits besides the nine permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What a writer left behind for one line: whether it was kept, its report, its count.
struct Outcome {
  bool kept;
  std::string err;
  std::uint64_t dropped;
};

// Writes the same line twice, so a kept file holds it twice and a refused one counts 2 dropped.
Outcome write_one(const std::string& path, std::string_view line = "x\n") {
  std::atomic<std::uint64_t> dropped{0};
  Outcome out{};
  {
    Writer w(LoggerConfig{}, dropped);
    ::testing::internal::CaptureStderr();
    out.kept = w.write_line(path, line);
    // A second line of the same file is counted, never reported again.
    (void)w.write_line(path, line);
    // Closing inside the capture lets a failure to write out the buffer show up in `err` as well.
    w.close_all();
    out.err = ::testing::internal::GetCapturedStderr();
  }
  out.dropped = dropped;
  return out;
}

TEST(Writer, MakesDirectoriesAndFilesForTheUserAloneWhateverTheUmask) {
  // 0277 is the hard case: it would leave directories at 0500 and files at 0400, without write
  // permission for the owner. Mask 0 takes nothing away, so the modes then come from the writer
  // alone.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    testing::TempDir tmp;
    // The umask belongs to the whole process, so it is put back before the checks; the temporary
    // directory is made before it changes.
    const mode_t saved = ::umask(mask);
    auto out = write_one((tmp.path() / "logs/roomdeck/cli/01-01.log").string());
    ::umask(saved);
    EXPECT_TRUE(out.kept) << out.err;
    for (auto dir : {"logs", "logs/roomdeck", "logs/roomdeck/cli"}) {
      EXPECT_EQ(mode_of(tmp.path() / dir), 0700u) << dir;
    }
    EXPECT_EQ(mode_of(tmp.path() / "logs/roomdeck/cli/01-01.log"), 0600u);
    EXPECT_EQ(read_file(tmp.path() / "logs/roomdeck/cli/01-01.log"), "x\nx\n");
  }
}

// A file or directory prepared by someone else where the day's log file goes.
struct Planted {
  std::string_view name;
  // Prepares `dir`/f.log (or the directory itself); returns the path to write to.
  std::function<fs::path(const fs::path& dir)> plant;
  std::string_view reason;  // after "PATH: "; "{dir}" stands for the planted directory
};

// The first two entries are also used by index, in the test that looks for writes through the
// links, so they have to stay in front.
const Planted kPlanted[] = {
    {"symlink to another file",
     [](const fs::path& dir) {
       std::ofstream(dir / "victim") << "precious\n";
       fs::create_symlink(dir / "victim", dir / "f.log");
       return dir / "f.log";
     },
     "refusing it: a symbolic link"},
    {"dangling symlink",
     [](const fs::path& dir) {
       fs::create_symlink(dir / "new-file", dir / "f.log");
       return dir / "f.log";
     },
     "refusing it: a symbolic link"},
    {"FIFO without a reader",
     [](const fs::path& dir) {
       ::mkfifo((dir / "f.log").c_str(), 0600);
       return dir / "f.log";
     },
     "refusing it: not a regular file"},
    {"FIFO with a reader",
     [](const fs::path& dir) {
       ::mkfifo((dir / "f.log").c_str(), 0600);
       // Left open for the rest of the test binary: a writer must not even open it.
       (void)::open((dir / "f.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       return dir / "f.log";
     },
     "refusing it: not a regular file"},
    {"directory in place of the file",
     [](const fs::path& dir) {
       // The exclusive create finds the name taken, and opening a directory for writing then
       // fails, so the system's own error text is reported without "refusing".
       fs::create_directory(dir / "f.log");
       return dir / "f.log";
     },
     "Is a directory"},
    {"directory writable by others",
     [](const fs::path& dir) {
       fs::create_directory(dir / "open");
       ::chmod((dir / "open").c_str(), 0777);
       return dir / "open/f.log";
     },
     "refusing {dir}/open: writable by others without the sticky bit"},
};

// Giving a file to another user takes root.
const Planted kPlantedByAnotherUser[] = {
    {"file of another user",
     [](const fs::path& dir) {
       std::ofstream(dir / "f.log") << "theirs\n";
       (void)::chown((dir / "f.log").c_str(), 65534, 65534);
       return dir / "f.log";
     },
     "refusing it: owned by uid 65534"},
    {"log directory of another user",
     [](const fs::path& dir) {
       fs::create_directory(dir / "logs");
       (void)::chown((dir / "logs").c_str(), 65534, 65534);
       return dir / "logs/roomdeck/f.log";
     },
     "refusing {dir}/logs: owned by uid 65534"},
    {"symlinked directory another user put in a directory anyone writes to",
     [](const fs::path& dir) {
       // The sticky bit lets the shared directory itself pass; what has to be refused is the link
       // below it, which belongs to another user. `lchown` changes the owner of the link, where
       // `chown` would follow it to the target.
       fs::create_directory(dir / "shared");
       fs::create_directory(dir / "elsewhere");
       ::chmod((dir / "shared").c_str(), 01777);
       fs::create_directory_symlink(dir / "elsewhere", dir / "shared/logs");
       (void)::lchown((dir / "shared/logs").c_str(), 65534, 65534);
       return dir / "shared/logs/f.log";
     },
     "refusing {dir}/shared/logs: owned by uid 65534"},
    {"directory another user may write through its group",
     [](const fs::path& dir) {
       // The owner is the current user and 0770 gives others nothing, so only the group's write
       // bit is left to object to.
       fs::create_directory(dir / "team");
       (void)::chown((dir / "team").c_str(), ::geteuid(), 65534);
       ::chmod((dir / "team").c_str(), 0770);
       return dir / "team/f.log";
     },
     "refusing {dir}/team: writable by group or others"},
};

// Runs each case in a directory of its own and demands the exact report, so a refusal for another
// reason fails too.
void expect_refused(std::span<const Planted> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const auto path = c.plant(tmp.path()).string();
    auto out = write_one(path);
    EXPECT_FALSE(out.kept);
    std::string reason(c.reason);
    if (auto at = reason.find("{dir}"); at != std::string::npos) {
      reason.replace(at, 5, tmp.path().string());
    }
    EXPECT_EQ(out.err, "velk-logger: write failed: " + path + ": " + reason + "\n");
    // Both lines that `write_one` tries are lost, though only one report appears.
    EXPECT_EQ(out.dropped, 2u);
  }
}

TEST(Writer, RefusesWhatOthersCouldHavePlantedAndSaysSoOnce) {
  expect_refused(kPlanted);
  // Nothing was written through the links.
  testing::TempDir tmp;
  write_one(kPlanted[0].plant(tmp.path()).string());
  EXPECT_EQ(read_file(tmp.path() / "victim"), "precious\n");
  testing::TempDir dangling;
  write_one(kPlanted[1].plant(dangling.path()).string());
  EXPECT_FALSE(fs::exists(dangling.path() / "new-file"));
}

TEST(Writer, RefusesAFileOrDirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to uid 65534";
  expect_refused(kPlantedByAnotherUser);
}

// Group write is for the user's private group alone: root's group (gid 0, no other
// member) here, and for uid 65534 a group it shares with other users (Debian's "sync"
// and "sshd" have 65534 as their primary group too).
TEST(Writer, AcceptsGroupWriteOnlyForTheUsersPrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as uid 65534";
  testing::TempDir tmp;
  fs::create_directory(tmp.path() / "own");
  ASSERT_EQ(::chown((tmp.path() / "own").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((tmp.path() / "own").c_str(), 0770), 0);
  const auto own = write_one((tmp.path() / "own/f.log").string());
  EXPECT_TRUE(own.kept) << own.err;

  // Lets uid 65534 pass through the temporary directory; otherwise the walk could fail before it
  // reaches `shared`.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path shared = tmp.path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  const std::string path = (shared / "f.log").string();
  // Returns a string so that one comparison covers both outcomes: "kept" would show up in place of
  // the expected report.
  const std::string err = testing::run_as_user(65534, [&] {
    const auto out = write_one(path);
    return out.kept ? std::string("kept") : out.err;
  });
  EXPECT_EQ(err, "velk-logger: write failed: " + path + ": refusing " + shared.string() +
                     ": writable by group or others\n");
}

// The file goes into the directories the walk checked (and made): a part of the path
// swapped after the walk, for a link to elsewhere or for a directory of another user that
// anyone may write, is not followed.
TEST(Writer, OpensTheFileWhereTheWalkLookedWhateverThePathNamesLater) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<fs::path(const fs::path&)> plant;  // puts another "logs" in place
  };
  const Case kCases[] = {
      {"a link to elsewhere", false,
       [](const fs::path& dir) {
         // The decoy has its own `day`, so an open by path would succeed there and leave the file
         // that is looked for at the end.
         fs::create_directories(dir / "elsewhere/day");
         fs::create_directory_symlink(dir / "elsewhere", dir / "logs");
         return dir / "elsewhere/day";
       }},
      {"a directory of another user", true,
       [](const fs::path& dir) {
         fs::create_directories(dir / "theirs/day");
         for (const auto* d : {"theirs", "theirs/day"}) {
           EXPECT_EQ(::chown((dir / d).c_str(), 65534, 65534), 0);
           EXPECT_EQ(::chmod((dir / d).c_str(), 0777), 0);
         }
         fs::rename(dir / "theirs", dir / "logs");
         return dir / "logs/day";
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    testing::TempDir tmp;
    const fs::path t = tmp.path();
    const auto walked = paths::walk((t / "logs/day").string(), {.create = true});
    ASSERT_TRUE(walked) << walked.error();
    // A rename keeps the directory that `walked` holds open and frees the name `logs` for the
    // decoy.
    fs::rename(t / "logs", t / "walked");
    const fs::path planted = c.plant(t);

    auto opened = open_log(*walked, "f.log");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(::write(opened->fd.get(), "line\n", 5), 5);
    EXPECT_EQ(read_file(t / "walked/day/f.log"), "line\n");
    EXPECT_FALSE(fs::exists(planted / "f.log"));
  }
}

TEST(Writer, ALineCutOffByAnEarlierWriterIsNotContinued) {
  testing::TempDir tmp;
  auto f = tmp.path() / "f.log";
  std::ofstream(f) << "whole\ncut off mid-";
  auto out = write_one(f.string(), "next\n");
  EXPECT_TRUE(out.kept);
  // `open` finds a last byte other than a newline and puts one into the buffer ahead of the first
  // line; the second line gets none, since the file is open by then.
  EXPECT_EQ(read_file(f), "whole\ncut off mid-\nnext\nnext\n");
}

// A small tmpfs mounted for one test, unmounted after it.
class SmallDisk {
 public:
  // Mounting fails without the privilege for it, which the test asks about through `mounted` to
  // skip itself.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the disk with `filler`, then gives back `pages` pages of it.
  void fill_but(std::size_t pages) {
    const auto filler = at_ / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string chunk(4096, 'f');
    off_t size = 0;
    // Runs until a write fails, adding up partial writes, so `size` is what the disk really took.
    for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pages * 4096)), 0);
    ::close(fd);
  }
  void free_all() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
};

std::string numbered(int n) {
  std::string s = "line " + std::to_string(n) + " ";
  s.resize(99, '.');
  return s + "\n";
}

TEST(Writer, AFullDiskLeavesOnlyWholeLinesAndIsReportedOnce) {
  testing::TempDir tmp;
  // Declared after `tmp`, so it is unmounted before the directory that holds it is removed.
  SmallDisk disk(tmp.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const auto f = (tmp.path() / "disk/logs/roomdeck/cli/01-01.log").string();
  LoggerConfig cfg;
  cfg.write_buffer_bytes = 1000;  // ten lines; a page of the disk is not a whole number of them
  std::atomic<std::uint64_t> dropped{0};
  ::testing::internal::CaptureStderr();
  {
    Writer w(cfg, dropped);
    // Two pages are 8192 bytes: at most eight buffers of 1000 bytes fit whole, and the next can go
    // out only in part, which `write_whole` then has to cut off.
    disk.fill_but(2);
    for (int n = 0; n < 200; ++n) (void)w.write_line(f, numbered(n));
    w.flush_all();
    auto text = read_file(f);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.size() % 100, 0u) << "a line was cut: " << text.size() << " bytes";
    const int kept = static_cast<int>(text.size() / 100);
    std::string want;
    for (int n = 0; n < kept; ++n) want += numbered(n);
    // The kept lines have to be the first ones without a gap: once a buffer of 1000 bytes found no
    // room, the later ones of the same size find none either.
    EXPECT_EQ(text, want);
    EXPECT_EQ(dropped, static_cast<std::uint64_t>(200 - kept));

    // With room again, the next lines go on after the last whole one.
    disk.free_all();
    ASSERT_TRUE(w.write_line(f, numbered(1000)));
    w.flush_all();
    EXPECT_EQ(read_file(f), want + numbered(1000));
  }
  // Read after the writer is gone, so its closing is covered as well. Many buffers failed, but the
  // path is reported once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk-logger: write failed: " + f + ": No space left on device\n");
}

}  // namespace
}  // namespace velk::log::detail
