// Any bytes as a list's answer read as it arrives: never a crash, a hang or a read past
// the text, and always the outcome of reading the whole body at once. The first byte
// chooses the size of the pieces and after how many runs the reader of runs leaves the
// rest to the held reading; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list_pieces.hpp"
#include "velk/json/list_index.hpp"
#include "velk/json/reader.hpp"
#include "velk/openrpc/envelope.hpp"

namespace {

using namespace velk;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kTexts[] = {"user_id", "name"};
constexpr std::string_view kFlags[] = {"is_admin"};

json::ListIndex spans() {
  return json::ListIndex({.texts = kTexts, .flags = kFlags}, {}, true);
}

struct Outcome {
  std::optional<rpc::OpenRpcError> error;
  std::vector<std::string> elements;
};

void add(const json::ListIndex& list, std::vector<std::string>& out) {
  for (const json::ListElement& e : list) out.emplace_back(e.text());
}

Outcome whole(std::string_view body) {
  Outcome o;
  json::ListIndex list = spans();
  if (auto done = rpc::decode_response_into(body, list); !done) {
    o.error = done.error();
  } else {
    add(list, o.elements);
  }
  return o;
}

Outcome in_pieces(std::string_view body, std::size_t size, std::size_t taken_runs) {
  Outcome o;
  std::size_t runs = 0;
  const rpc::ElementRuns reader =
      [&](json::Reader& run) -> rpc::RpcResult<std::optional<json::RunRead>> {
    if (runs == taken_runs) return std::nullopt;
    json::ListIndex list = spans();
    const json::RunRead read = list.read_run(run);
    if (list.total() > 0) ++runs;
    add(list, o.elements);
    return read;
  };
  json::ListIndex held = spans();
  rpc::detail::ListPieces pieces(held, reader);
  for (std::size_t at = 0; at < body.size(); at += size) {
    // Each piece in a buffer of its own size, so that a read past it is caught.
    const std::size_t n = std::min(size, body.size() - at);
    const auto piece = std::make_unique<char[]>(n);
    body.copy(piece.get(), n, at);
    check(pieces.take(std::string_view(piece.get(), n)).has_value());
  }
  auto text = std::move(pieces).finish();
  if (!text) {
    o.error = text.error();
    o.elements.clear();
  } else {
    add(held, o.elements);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = std::size_t{1} + (choice & 0x3f);
  const std::size_t taken = (choice >> 6) == 3 ? SIZE_MAX : choice >> 6;
  const Outcome held = whole(body);
  const Outcome streamed = in_pieces(body, piece, taken);
  check(held.error.has_value() == streamed.error.has_value());
  if (held.error) {
    check(held.error->diagnostic() == streamed.error->diagnostic());
  } else {
    check(held.elements == streamed.elements);
  }
  return 0;
}
