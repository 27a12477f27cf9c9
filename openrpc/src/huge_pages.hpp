#pragma once
// Big body buffers on huge pages: for a body of many megabytes the page faults of its
// buffer, not the copy into it, are most of the read's time.
#include <cstddef>

namespace velk::rpc::detail {

/// From this size a body buffer asks for huge pages.
inline constexpr std::size_t kHugePagesFrom = 4 * 1024 * 1024;

/// Asks for huge pages for the whole pages of `size` bytes at `data` when `size` is at
/// least kHugePagesFrom; nothing changes where the kernel does not offer them. Call it
/// before the buffer is first written, so that its pages fault in as huge ones.
void advise_huge_pages(char* data, std::size_t size);

}  // namespace velk::rpc::detail
