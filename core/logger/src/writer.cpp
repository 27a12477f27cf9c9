#include "writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "velk/events/write_all.hpp"

namespace velk::log::detail {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<void, std::error_code> write_all(int fd, const char* data, std::size_t n) {
  if (const int error = events::write_all(fd, {data, n}); error != 0) {
    return std::unexpected(std::error_code{error, std::system_category()});
  }
  return {};
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Writer::Writer(const LoggerConfig& config)
    : buffer_bytes_(config.write_buffer_bytes),
      max_open_(config.max_open_files < 1 ? 1 : config.max_open_files),
      max_file_bytes_(config.max_file_bytes),
      rotate_keep_(config.rotate_keep) {}

Writer::~Writer() {
  close_all();
}

std::expected<void, std::error_code> Writer::write_out(File& f) {
  if (f.used == 0) return {};
  auto r = write_all(f.fd, f.buf.get(), f.used);
  // What could not be written is given up rather than retried with every later line.
  f.used = 0;
  return r;
}

std::expected<Writer::File*, std::error_code> Writer::open(std::string_view path_text) {
  std::string path(path_text);
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  recency_.push_front(path);
  auto [it, inserted] = files_.try_emplace(std::move(path));
  File& f = it->second;
  f.fd = fd;
  f.buf = std::make_unique_for_overwrite<char[]>(buffer_bytes_);
  f.size = size;
  f.recency = recency_.begin();
  while (files_.size() > max_open_) {
    auto victim = files_.find(recency_.back());
    close(victim);
  }
  return &f;
}

void Writer::close(std::unordered_map<std::string, File, Hash, std::equal_to<>>::iterator it) {
  File& f = it->second;
  (void)write_out(f);
  ::close(f.fd);
  recency_.erase(f.recency);
  if (last_ == &f) last_ = nullptr;
  files_.erase(it);
}

std::expected<void, std::error_code> Writer::write_line(std::string_view path,
                                                        std::string_view line) {
  File* f = nullptr;
  if (last_ && path == last_path_) {
    f = last_;
  } else if (auto it = files_.find(path); it != files_.end()) {
    f = &it->second;
    recency_.splice(recency_.begin(), recency_, f->recency);
  } else {
    auto opened = open(path);
    if (!opened) return std::unexpected(opened.error());
    f = *opened;
  }
  if (f != last_) {
    last_ = f;
    last_path_.assign(path);
  }

  if (f->used + line.size() > buffer_bytes_) {
    if (auto r = write_out(*f); !r) return r;
  }
  if (line.size() > buffer_bytes_) {
    if (auto r = write_all(f->fd, line.data(), line.size()); !r) return r;
  } else {
    std::memcpy(f->buf.get() + f->used, line.data(), line.size());
    f->used += line.size();
  }
  f->size += line.size();
  if (f->size >= max_file_bytes_) return rotate(last_path_);
  return {};
}

std::expected<void, std::error_code> Writer::rotate(const std::string& path_ref) {
  std::string path = path_ref;  // the argument may live in state that closing changes
  if (auto it = files_.find(path); it != files_.end()) close(it);
  if (rotate_keep_ == 0) return {};
  auto gen = [&](std::uint64_t n) { return path + "." + std::to_string(n); };
  ::unlink(gen(rotate_keep_).c_str());
  for (std::uint64_t n = rotate_keep_ - 1; n >= 1; --n) {
    auto from = gen(n);
    if (exists(from)) ::rename(from.c_str(), gen(n + 1).c_str());
  }
  if (exists(path) && ::rename(path.c_str(), gen(1).c_str()) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

void Writer::flush_all() {
  for (auto& [path, f] : files_) (void)write_out(f);
}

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
