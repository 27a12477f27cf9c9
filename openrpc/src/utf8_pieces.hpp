#pragma once
// A body's UTF-8 checked piece by piece, as text::check_utf8 checks a whole one: a
// sequence may begin in one piece and end in the next.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velk/text/utf8.hpp"

namespace velk::rpc::detail {

class Utf8Pieces {
 public:
  /// Checks the next piece; false from the first fault on, the later pieces unread.
  bool check(std::string_view piece);
  /// At the body's end: false when it ends inside a sequence (or a fault came before).
  bool finish();
  /// The first fault, its index counted from the body's start; valid when none.
  const text::Utf8Check& result() const { return result_; }

 private:
  std::uint64_t offset_ = 0;  // bytes of the body before the next piece
  unsigned char carry_[4] = {};
  std::size_t carried_ = 0;  // bytes of a sequence the last piece ended inside
  text::Utf8Check result_;
};

}  // namespace velk::rpc::detail
