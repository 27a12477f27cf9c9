#pragma once
// The writer thread's file state: open files with their buffers, recency order, rotation.
#include <atomic>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "velk/logger/config.hpp"
#include "velk/paths/trust.hpp"

namespace velk::log::detail {

/// A log file opened for appending.
struct OpenedLog {
  paths::Fd fd;
  std::uint64_t size = 0;
  bool ends_mid_line = false;  ///< cut off by an earlier writer
};

/// Opens the log file `name` in `dir`, the directory a walk of the trust rule ended at:
/// in the very directory it checked (or made), whatever its path names by now. The file
/// is made with mode 0600 where missing, reached without a link and without waiting on a
/// FIFO, and must be a regular file of the current user. The error is the reason to
/// report: the walk's `error_text`, "refusing it: a symbolic link", ...
std::expected<OpenedLog, std::string> open_log(const paths::Walked& dir, std::string_view name);

/// Log files as the writer keeps them: each file only ever holds whole lines, and only
/// files that nobody else could have planted are written.
///
/// The directories on the way to a file follow the trust rule of velk/paths/trust.hpp
/// (owned by the current user or root, closed to others and to any group but the user's
/// private one, a sticky directory like /tmp passed but no entry of another user below
/// it, links checked before they are followed). Missing directories are made with mode
/// 0700 and files with 0600, whatever the umask. The file itself must be a regular file
/// owned by the current user, reached without a symbolic link.
///
/// A file that cannot be opened or written is reported once, with its path, on standard
/// error ("velk-logger: write failed: PATH: REASON"); its lines are counted in `dropped`.
class Writer {
 public:
  Writer(const LoggerConfig& config, std::atomic<std::uint64_t>& dropped);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  /// Appends `line` (one whole line, ending in "\n") to the file at `path`, opening (and
  /// creating) it when needed. False when the line is lost (and counted).
  bool write_line(std::string_view path, std::string_view line);
  /// Writes out every buffer.
  void flush_all();
  /// Forces every open file to stable storage; errors are ignored.
  void sync_all();
  void close_all();

 private:
  struct File {
    int fd = -1;
    std::unique_ptr<char[]> buf;
    std::size_t used = 0;
    std::size_t buffered_lines = 0;
    std::uint64_t size = 0;  // on disk and buffered
    std::list<std::string>::iterator recency;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Files = std::unordered_map<std::string, File, Hash, std::equal_to<>>;

  File* open(std::string_view path);
  void close(Files::iterator it);
  bool rotate(const std::string& path);
  // Writes `n` bytes holding `lines` whole lines; on failure cuts the file back to where
  // they began, so that no part of them stays. False when they were lost.
  bool write_whole(File& f, std::string_view path, const char* data, std::size_t n,
                   std::size_t lines);
  bool write_out(File& f, std::string_view path);
  // The first failure of a file is reported; later ones only count.
  void report(std::string_view path, std::string_view reason);
  void drop(std::size_t lines) { dropped_.fetch_add(lines, std::memory_order_relaxed); }

  std::uint64_t buffer_bytes_;
  std::uint64_t max_open_;
  std::uint64_t max_file_bytes_;
  std::uint64_t rotate_keep_;
  std::atomic<std::uint64_t>& dropped_;
  Files files_;
  std::list<std::string> recency_;  // most recently written first
  // Files whose failure was reported. A file that could not be opened is tried again with
  // its next line, as the cause may have been mended.
  std::unordered_set<std::string, Hash, std::equal_to<>> reported_;
  // The file of the previous line: consecutive lines mostly share one.
  File* last_ = nullptr;
  std::string last_path_;
};

}  // namespace velk::log::detail
