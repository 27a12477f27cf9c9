#include "list_pieces.hpp"

#include <cstring>
#include <utility>

#include "velk/json/reader.hpp"
#include "velk/openrpc/envelope.hpp"

namespace velk::rpc::detail {
namespace {

// How far the text before the result array is searched, read again as each piece comes:
// an envelope whose other members take more is held and read whole.
constexpr std::size_t kSoughtBytes = std::size_t{1} << 20;

// What result_elements gives when the text cannot show the array yet, and when it never
// will (the result is no array, or the text is no such envelope).
constexpr std::size_t kMore = 0;
constexpr std::size_t kNever = std::string_view::npos;

// Where the elements of the envelope's result array begin in `text`, the start of a
// body: just past its `[`. The members before it are only skipped: the held reading
// reads them at the end, with the rest of the envelope.
std::size_t result_elements(std::string_view text) {
  json::Reader r(text);
  // A failure at the end of the text may be the text ending; any other is final.
  const auto unread = [&] { return r.error().offset >= text.size() ? kMore : kNever; };
  if (!r.begin_object()) return unread();
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "result") {
      const json::Kind kind = r.peek();
      if (kind == json::Kind::Array) return r.offset() + 1;
      return kind == json::Kind::End ? kMore : kNever;
    }
    if (!r.skip_value()) break;
  }
  return r.ok() ? kNever : unread();
}

OpenRpcError too_big() {
  return OpenRpcError::transport("Failed to read response body: response body larger than " +
                                 std::to_string(kMaxHeldBytes) + " bytes");
}

}  // namespace

RpcResult<void> ListPieces::take(std::string_view piece) {
  if (piece.size() > kMaxHeldBytes - text_.size()) return std::unexpected(too_big());
  text_.append(piece);
  if (phase_ == Phase::seeking) seek();
  if (phase_ == Phase::streaming) return stream();
  return {};
}

void ListPieces::seek() {
  const std::size_t at = result_elements(text_);
  if (at == kNever || (at == kMore && text_.size() > kSoughtBytes)) {
    phase_ = Phase::holding;
  } else if (at != kMore) {
    elements_ = at;
    phase_ = Phase::streaming;
  }
}

RpcResult<void> ListPieces::stream() {
  const std::size_t pending = text_.size() - elements_;
  if (pending < wait_for_) return {};
  // The run as an array inside an array, as deep as in the envelope: a `[` for the byte
  // before the result's own, for the reading.
  char& before = text_[elements_ - 2];
  const char kept = std::exchange(before, '[');
  json::Reader run(std::string_view(text_).substr(elements_ - 2));
  run.begin_array();
  const auto taken = runs_(run);
  before = kept;
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) {
    phase_ = Phase::holding;
    return {};
  }
  // Past the `[[` of the run's text.
  const std::size_t cut = (*taken)->taken_to - 2;
  if (cut > 0) {
    note_dropped(std::string_view(text_).substr(elements_, cut));
    text_.erase(elements_, cut);
  }
  wait_for_ = cut > 0 ? 0 : 2 * pending;
  // Past the array, the envelope's end is held.
  if ((*taken)->ended) phase_ = Phase::holding;
  return {};
}

void ListPieces::note_dropped(std::string_view text) noexcept {
  dropped_bytes_ += text.size();
  std::size_t last = std::string_view::npos;
  for (const char* at = text.data();
       const void* found =
           std::memchr(at, '\n', static_cast<std::size_t>(text.data() + text.size() - at));) {
    at = static_cast<const char*>(found) + 1;
    last = static_cast<std::size_t>(at - text.data());
    ++dropped_lines_;
  }
  dropped_tail_ = last == std::string_view::npos ? dropped_tail_ + text.size() : text.size() - last;
}

json::ReadError ListPieces::placed(json::ReadError error) const {
  if (dropped_bytes_ == 0 || error.offset < elements_) return error;
  const std::size_t after = error.offset - elements_;
  const bool line_after_cut = std::memchr(text_.data() + elements_, '\n', after) != nullptr;
  if (!line_after_cut) {
    error.column = dropped_lines_ == 0 ? error.column + dropped_bytes_ : dropped_tail_ + after + 1;
  }
  error.offset += dropped_bytes_;
  error.line += dropped_lines_;
  return error;
}

RpcResult<std::string> ListPieces::finish() && {
  json::Reader reader(text_);
  ResponseInto<json::ListIndex> response;
  response.result.target = &held_;
  json::read(reader, response);
  std::expected<void, json::ReadError> parsed = reader.finish();
  if (!parsed) parsed = std::unexpected(placed(std::move(parsed.error())));
  if (auto done = response_outcome(parsed, response); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::move(text_);
}

}  // namespace velk::rpc::detail
