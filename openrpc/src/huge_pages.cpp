/*
 * Shrinks a buffer's address range to the whole pages inside it and gives those to madvise.
 */
#include "huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velk::rpc::detail {

void advise_huge_pages(char* data, std::size_t size) {
  if (size < kHugePagesFrom) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: with 4096-byte pages, a buffer at 4112 starts at 8192.
  const auto from = (at + page - 1) & ~(page - 1);
  const auto end = (at + size) & ~(page - 1);
  if (end > from) ::madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace velk::rpc::detail
