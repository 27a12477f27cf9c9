#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "velk/json/list_index.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

/// An answer whose result is an array, read from its body's pieces as they come. The text
/// is held until the envelope's `result` array opens; from there each run of whole
/// elements goes to `runs` once it is complete and is dropped once taken. The envelope's
/// end, and everything from a run that `runs` leaves on, is held and read at `finish`, as
/// decode_response_into reads a whole body, the elements left into `held`; its errors are
/// then those of the whole body, at the places the whole body has them.
class ListPieces {
 public:
  ListPieces(json::ListIndex& held, const ElementRuns& runs) : held_(held), runs_(runs) {}

  /// Takes the next piece of the body (any size, the whole body in order).
  RpcResult<void> take(std::string_view piece);
  /// Once the whole body was taken: the held text, which `held` points into.
  RpcResult<std::string> finish() &&;

 private:
  enum class Phase { seeking, streaming, holding };

  void seek();
  RpcResult<void> stream();
  // What `placed` adds back for the runs dropped.
  void note_dropped(std::string_view text) noexcept;
  json::ReadError placed(json::ReadError error) const;

  json::ListIndex& held_;
  const ElementRuns& runs_;
  Phase phase_ = Phase::seeking;
  std::string text_;          // the body without the runs dropped
  std::size_t elements_ = 0;  // where the result's elements begin in text_, past its `[`
  // The elements' text held (from elements_) that the next run waits for: after a run that
  // took nothing, twice what it was given, so that an element arriving in many pieces is
  // read again only as often as its size doubles.
  std::size_t wait_for_ = 0;
  std::size_t dropped_bytes_ = 0;
  std::size_t dropped_lines_ = 0;
  std::size_t dropped_tail_ = 0;  // bytes after the last line feed dropped
};

}  // namespace velk::rpc::detail
