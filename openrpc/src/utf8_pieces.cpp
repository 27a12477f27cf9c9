/*
 * Checks UTF-8 across a body that arrives in pieces: a sequence cut by the end of one piece waits
 * in carry_ and is finished from the next, while offset_ turns a place in the piece into a place
 * in the body. Pieces go to check in order, then finish is called once; the first fault stays in
 * result_.
 */
#include "utf8_pieces.hpp"

#include <algorithm>
#include <cstring>

namespace velk::rpc::detail {

bool Utf8Pieces::check(std::string_view piece) {
  if (!result_.valid) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t at = 0;  // where the piece's own sequences begin
  if (carried_ > 0) {
    // The sequence the last piece ended inside, finished from this one.
    const std::uint64_t start = offset_ - carried_;
    const std::size_t added = std::min(sizeof carry_ - carried_, piece.size());
    unsigned char joint[sizeof carry_];
    std::memcpy(joint, carry_, carried_);
    std::memcpy(joint + carried_, bytes, added);
    std::size_t bad = 0;
    const int length = text::utf8_sequence(joint, joint + carried_ + added, bad);
    if (length == 0 && bad != 0) {
      result_ = {false, static_cast<std::size_t>(start), bad};
      return false;
    }
    if (length == 0) {  // still unfinished: the piece was shorter than the rest of it
      std::memcpy(carry_ + carried_, bytes, added);
      carried_ += added;
      offset_ += piece.size();
      return true;
    }
    // With E2 82 carried and AC first in this piece, length is 3 and carried_ is 2, so the piece's
    // own sequences begin at 1.
    at = static_cast<std::size_t>(length) - carried_;
    carried_ = 0;
  }
  const auto rest = piece.substr(at);
  const auto check = text::check_utf8(rest);
  if (!check.valid && check.error_len != 0) {
    result_ = {false, static_cast<std::size_t>(offset_ + at + check.valid_up_to), check.error_len};
    return false;
  }
  // An error_len of 0 means the piece ends inside a sequence, which is no fault until finish.
  if (!check.valid) {
    carried_ = rest.size() - check.valid_up_to;
    std::memcpy(carry_, rest.data() + check.valid_up_to, carried_);
  }
  offset_ += piece.size();
  return true;
}

bool Utf8Pieces::finish() {
  if (result_.valid && carried_ > 0) {
    result_ = {false, static_cast<std::size_t>(offset_ - carried_), 0};
  }
  return result_.valid;
}

}  // namespace velk::rpc::detail
