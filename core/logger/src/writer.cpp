/*
 * Appends log lines to files named by path, through one buffer per open file. `write_line` finds
 * the file (the previous line's, a cached one, or a new one from `open`), buffers the line, and
 * calls `rotate` once the size limit is reached; buffers go to disk when they are full, flushed or
 * closed. Opening passes through the directory walk to `open_log`, which checks the descriptor it
 * got rather than the path. The state carries no lock, so one thread at a time may use a `Writer`;
 * only the dropped counter is atomic.
 */
#include "writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <utility>

#include "velk/paths/trust.hpp"
#include "velk/text/os_error.hpp"
#include "velk/text/write_all.hpp"

namespace velk::log::detail {
namespace {

constexpr mode_t kFileMode = 0600;

using paths::Fd;

std::string refusing(std::string_view what, std::string_view why) {
  return "refusing " + std::string(what) + ": " + std::string(why);
}

// Opens `path`, making its directories where missing once every directory on its way
// passed the trust rule of velk/paths/trust.hpp.
std::expected<OpenedLog, std::string> open_file(const std::string& path) {
  const auto slash = path.rfind('/');
  // The slash stays with the directory, so "/x.log" gives "/" and "x.log" rather than an empty
  // directory.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto walked = paths::walk(dir, {.create = true});
  if (!walked) return std::unexpected(std::move(walked.error()));
  return open_log(*walked, name);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::expected<OpenedLog, std::string> open_log(const paths::Walked& dir, std::string_view name) {
  if (dir.error != 0) return std::unexpected(dir.error_text);
  const std::string file(name);
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool created = true;
  // O_EXCL tells whether this call made the file, which decides about the `fchmod` below. It also
  // fails with EEXIST on a symbolic link, so a link is met by the second open, where O_NOFOLLOW
  // turns it into ELOOP.
  Fd fd(::openat(dir.dir.get(), file.c_str(), flags | O_CREAT | O_EXCL, kFileMode));
  if (fd.get() < 0 && errno == EEXIST) {
    created = false;
    fd = Fd(::openat(dir.dir.get(), file.c_str(), flags));
  }
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(refusing("it", "a symbolic link"));
    // A FIFO without a reader; with one, fstat below refuses it.
    if (errno == ENXIO) return std::unexpected(refusing("it", "not a regular file"));
    return std::unexpected(text::os_error_cause(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(text::os_error_cause(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusing("it", "not a regular file"));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(refusing("it", "owned by uid " + std::to_string(st.st_uid)));
  }
  // The umask can only take bits away: 0277 would leave 0400 of 0600. A file that was there before
  // keeps its mode.
  if (created && (st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0) {
    return std::unexpected(text::os_error_cause(errno));
  }
  OpenedLog out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // An empty file, or a last byte that cannot be read, counts as ending in a whole line.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1) {
    out.ends_mid_line = last != '\n';
  }
  out.fd = std::move(fd);
  return out;
}

// At least one open file is needed: with zero, the eviction loop in `open` would close the very
// file it is about to return.
Writer::Writer(const LoggerConfig& config, std::atomic<std::uint64_t>& dropped)
    : buffer_bytes_(config.write_buffer_bytes),
      max_open_(config.max_open_files < 1 ? 1 : config.max_open_files),
      max_file_bytes_(config.max_file_bytes),
      rotate_keep_(config.rotate_keep),
      dropped_(dropped) {}

Writer::~Writer() {
  close_all();
}

void Writer::report(std::string_view path, std::string_view reason) {
  if (!reported_.emplace(path).second) return;
  std::string text = "velk-logger: write failed: ";
  text += path;
  text += ": ";
  text += reason;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool Writer::write_whole(File& f, std::string_view path, const char* data, std::size_t n,
                         std::size_t lines) {
  std::size_t done = 0;
  const int err = text::write_all(f.fd, {data, n}, &done);
  if (err == 0) return true;
  if (done > 0) {
    // Appending leaves the offset at the end of what went out. Unless another process has
    // appended since, the part is cut off again, so that the next line starts a line.
    const off_t end = ::lseek(f.fd, 0, SEEK_CUR);
    struct stat st {};
    // Example: 300 of 1000 bytes went out and the offset is 5300; if the file is 5300 long too, it
    // is cut to 5000.
    if (end >= static_cast<off_t>(done) && ::fstat(f.fd, &st) == 0 && st.st_size == end) {
      while (::ftruncate(f.fd, end - static_cast<off_t>(done)) != 0 && errno == EINTR) {
      }
    }
  }
  // The callers had already counted all `n` bytes into the size.
  f.size -= n;
  report(path, text::os_error_cause(err));
  drop(lines);
  return false;
}

bool Writer::write_out(File& f, std::string_view path) {
  if (f.used == 0) return true;
  const bool ok = write_whole(f, path, f.buf.get(), f.used, f.buffered_lines);
  // What could not be written is given up rather than retried with every later line.
  f.used = 0;
  f.buffered_lines = 0;
  return ok;
}

Writer::File* Writer::open(std::string_view path_text) {
  std::string path(path_text);
  auto opened = open_file(path);
  if (!opened) {
    report(path, opened.error());
    return nullptr;
  }
  recency_.push_front(path);
  auto [it, inserted] = files_.try_emplace(std::move(path));
  File& f = it->second;
  f.fd = opened->fd.release();
  // One byte at least, so the newline below has room even with a buffer size of 0. That newline is
  // not added to `buffered_lines`, as it is no line that could be lost.
  f.buf = std::make_unique_for_overwrite<char[]>(buffer_bytes_ > 0 ? buffer_bytes_ : 1);
  f.size = opened->size;
  f.recency = recency_.begin();
  if (opened->ends_mid_line) {
    // Cut off by an earlier writer: this writer's lines start on a line of their own.
    f.buf[0] = '\n';
    f.used = 1;
    f.size += 1;
  }
  // The new file is at the front of the recency list, so the one at the back is another.
  while (files_.size() > max_open_) {
    auto victim = files_.find(recency_.back());
    close(victim);
  }
  return &f;
}

// The buffer goes out while the descriptor is open, and the map entry goes last because `f` refers
// into it.
void Writer::close(Files::iterator it) {
  File& f = it->second;
  (void)write_out(f, it->first);
  ::close(f.fd);
  recency_.erase(f.recency);
  // Otherwise the next line of that path would go through a pointer to an erased entry.
  if (last_ == &f) last_ = nullptr;
  files_.erase(it);
}

bool Writer::write_line(std::string_view path, std::string_view line) {
  File* f = nullptr;
  if (last_ && path == last_path_) {
    f = last_;
  } else if (auto it = files_.find(path); it != files_.end()) {
    f = &it->second;
    recency_.splice(recency_.begin(), recency_, f->recency);
  } else {
    f = open(path);
    if (!f) {
      drop(1);
      return false;
    }
  }
  if (f != last_) {
    last_ = f;
    last_path_.assign(path);
  }

  // A failure here loses earlier lines, which are counted there, and does not decide the fate of
  // this one.
  if (f->used + line.size() > buffer_bytes_) (void)write_out(*f, last_path_);
  f->size += line.size();
  bool kept = true;
  if (line.size() > buffer_bytes_) {
    kept = write_whole(*f, last_path_, line.data(), line.size(), 1);
  } else {
    std::memcpy(f->buf.get() + f->used, line.data(), line.size());
    f->used += line.size();
    ++f->buffered_lines;
  }
  if (f->size >= max_file_bytes_) return rotate(last_path_) && kept;
  return kept;
}

bool Writer::rotate(const std::string& path_ref) {
  std::string path = path_ref;  // the argument may live in state that closing changes
  if (auto it = files_.find(path); it != files_.end()) close(it);
  if (rotate_keep_ == 0) return true;
  auto gen = [&](std::uint64_t n) { return path + "." + std::to_string(n); };
  ::unlink(gen(rotate_keep_).c_str());
  // Goes from the oldest down so that each target name has been vacated first: with 2 kept, f.2 is
  // removed, f.1 becomes f.2, then f becomes f.1. A keep of 0 has returned above, so the
  // subtraction cannot wrap.
  for (std::uint64_t n = rotate_keep_ - 1; n >= 1; --n) {
    auto from = gen(n);
    if (exists(from)) ::rename(from.c_str(), gen(n + 1).c_str());
  }
  if (exists(path) && ::rename(path.c_str(), gen(1).c_str()) != 0) {
    report(path, "cannot rotate: " + text::os_error_cause(errno));
    return false;
  }
  return true;
}

void Writer::flush_all() {
  for (auto& [path, f] : files_) (void)write_out(f, path);
}

// Reaches only what was written out, so `flush_all` has to come first for buffered lines.
void Writer::sync_all() {
  for (auto& [path, f] : files_) {
    while (::fsync(f.fd) != 0 && errno == EINTR) {
    }
  }
}

void Writer::close_all() {
  while (!files_.empty()) close(files_.begin());
}

}  // namespace velk::log::detail
