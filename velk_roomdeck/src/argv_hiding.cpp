#include "argv_hiding.hpp"

#include <cstring>

namespace velk::roomdeck {

void hide_secrets(int argc, char** argv, std::span<const ArgvSpan> spans) {
  for (const ArgvSpan& span : spans) {
    if (span.index >= static_cast<std::size_t>(argc)) continue;
    const std::size_t size = std::strlen(argv[span.index]);
    if (span.offset > size || span.length > size - span.offset) continue;
    // Volatile so that the stores are kept: nothing in this process reads them again.
    volatile char* value = argv[span.index] + span.offset;
    for (std::size_t k = 0; k < span.length; ++k) value[k] = 'x';
  }
}

}  // namespace velk::roomdeck
