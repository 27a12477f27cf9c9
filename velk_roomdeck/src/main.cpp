#include <unistd.h>

#include "entry.hpp"

// Under AddressSanitizer the leak check runs at exit, so the process ends the usual way.
#if defined(__SANITIZE_ADDRESS__)
#define VELK_EXIT_AS_USUAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_EXIT_AS_USUAL 1
#endif
#endif

int main(int argc, char** argv) {
  const int status = velk::roomdeck::entry(argc, argv);
#ifndef VELK_EXIT_AS_USUAL
  // Everything is written by now and the logger drained: the destructors of static objects
  // and the exit handlers have nothing left to do that a run would notice.
  ::_exit(status);
#else
  return status;
#endif
}
