#include "call_events.hpp"

#include <algorithm>
#include <vector>

#include "velk/events/events.hpp"
#include "velk/json/reader.hpp"

namespace velk::rpc::detail {

namespace {
constexpr std::string_view kTarget = "openrpc";
events::Level level_of(EventLevel level) {
  return level == EventLevel::trace ? events::Level::trace : events::Level::debug;
}
}  // namespace

bool on(EventLevel level) {
  return events::enabled(level_of(level), kTarget);
}

void emit(EventLevel level, std::string_view message) {
  events::emit(level_of(level), kTarget, message);
}

namespace {

// Replaced spans of the text, in order.
struct Hidden {
  std::size_t begin, end;
};

// Walks the value at the reader's position, noting the values of members named in
// `names`. Stops quietly where the text stops being JSON (a trace may be cut short).
void find_secrets(json::Reader& r, std::span<const std::string> names, std::vector<Hidden>& out) {
  switch (r.peek()) {
    case json::Kind::Object: {
      if (!r.begin_object()) return;
      std::string_view key;
      while (r.next_key(key)) {
        if (std::find(names.begin(), names.end(), key) == names.end()) {
          find_secrets(r, names, out);
          continue;
        }
        r.peek();
        const std::size_t begin = r.offset();
        // A value cut short is hidden to the end of the text.
        out.push_back({begin, r.skip_value() ? r.offset() : r.size()});
      }
      return;
    }
    case json::Kind::Array:
      if (!r.begin_array()) return;
      while (r.next_element()) find_secrets(r, names, out);
      return;
    default:
      r.skip_value();
      return;
  }
}

}  // namespace

std::string redact_secrets(std::string_view text, std::span<const std::string> names) {
  if (names.empty()) return std::string(text);
  json::Reader reader(text);
  std::vector<Hidden> hidden;
  find_secrets(reader, names, hidden);
  // Past the point where the text stops being JSON no member can be told from a value:
  // the rest is hidden too. A text cut short fails at its very end and keeps everything.
  if (const auto done = reader.finish(); !done) {
    const std::size_t at = std::max(done.error().offset, hidden.empty() ? 0 : hidden.back().end);
    if (at < text.size()) hidden.push_back({at, text.size()});
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const auto& h : hidden) {
    out.append(text, from, h.begin - from);
    out += "\"***\"";
    from = h.end;
  }
  if (from < text.size()) out.append(text, from);
  return out;
}

}  // namespace velk::rpc::detail
