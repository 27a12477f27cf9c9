/*
 * Turns a LoggerError into text in two forms by visiting its kind: message() gives a sentence for
 * people, debug() a structured form with strings passed through debug_string. The lambdas name
 * each kind, with no catch-all.
 */
#include "velk/logger/error.hpp"

#include "velk/text/debug_string.hpp"

namespace velk::log {
namespace {

// Inherits the call operators of several lambdas, so std::visit picks one by the type held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string LoggerError::message() const {
  return std::visit(Overload{
                        [](const InvalidSrc& e) { return "invalid log src '" + e.src + "'"; },
                        [](const SrcTooDeep& e) {
                          // The 3 is fixed text; check_src takes its limit from the size of
                          // SrcParts::parts, so change both together.
                          return "log src '" + e.src + "' has " + std::to_string(e.parts) +
                                 " parts, max is 3";
                        },
                        [](const Io& e) { return "logger I/O error: " + e.error.message(); },
                    },
                    kind);
}

std::string LoggerError::debug() const {
  return std::visit(
      Overload{
          [](const InvalidSrc& e) { return "InvalidSrc(" + text::debug_string(e.src) + ")"; },
          [](const SrcTooDeep& e) {
            return "SrcTooDeep { src: " + text::debug_string(e.src) +
                   ", parts: " + std::to_string(e.parts) + " }";
          },
          [](const Io& e) {
            return "Io(Os { code: " + std::to_string(e.error.value()) +
                   ", message: " + text::debug_string(e.error.message()) + " })";
          },
      },
      kind);
}

}  // namespace velk::log
