#pragma once
// The writer thread's file state: open files with their buffers, recency order, rotation.
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "velk/logger/config.hpp"

namespace velk::log::detail {

class Writer {
 public:
  explicit Writer(const LoggerConfig& config);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  /// Appends `line` to the file at `path`, opening (and creating) it when needed.
  std::expected<void, std::error_code> write_line(std::string_view path, std::string_view line);
  /// Writes out every buffer; errors are ignored.
  void flush_all();
  /// Forces every open file to stable storage; errors are ignored.
  void sync_all();
  void close_all();

 private:
  struct File {
    int fd = -1;
    std::unique_ptr<char[]> buf;
    std::size_t used = 0;
    std::uint64_t size = 0;
    std::list<std::string>::iterator recency;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::expected<File*, std::error_code> open(std::string_view path);
  void close(std::unordered_map<std::string, File, Hash, std::equal_to<>>::iterator it);
  std::expected<void, std::error_code> rotate(const std::string& path);
  std::expected<void, std::error_code> write_out(File& f);

  std::uint64_t buffer_bytes_;
  std::uint64_t max_open_;
  std::uint64_t max_file_bytes_;
  std::uint64_t rotate_keep_;
  std::unordered_map<std::string, File, Hash, std::equal_to<>> files_;
  std::list<std::string> recency_;  // most recently written first
  // The file of the previous line: consecutive lines mostly share one.
  File* last_ = nullptr;
  std::string last_path_;
};

}  // namespace velk::log::detail
