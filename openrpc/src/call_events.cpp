#include "call_events.hpp"

#include <array>

#include "velk/events/events.hpp"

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

constexpr std::array<std::string_view, 2> kSecretMembers = {"password", "new_password"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// End of the string token that starts at the quote `i` (one past the closing quote),
// or s.size() when the text is cut inside it.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
    } else if (s[k] == '"') {
      return k + 1;
    }
  }
  return s.size();
}

// End of the scalar or nested value that starts at `i`.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '"') return string_end(s, i);
  int depth = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '"') {
      k = string_end(s, k) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return k;
      if (--depth == 0) return k + 1;
    } else if (c == ',' && depth == 0) {
      return k;
    }
  }
  return s.size();
}

}  // namespace

std::string redact_secrets(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t end = string_end(s, i);
    const std::string_view token = s.substr(i, end - i);
    out.append(token);
    i = end;
    bool secret = false;
    for (auto name : kSecretMembers) {
      secret = secret || (token.size() == name.size() + 2 && token.substr(1, name.size()) == name);
    }
    std::size_t k = i;
    while (k < s.size() && is_space(s[k])) ++k;
    if (!secret || k >= s.size() || s[k] != ':') continue;
    ++k;
    while (k < s.size() && is_space(s[k])) ++k;
    out.append(s.substr(i, k - i));
    out.append("\"***\"");
    i = value_end(s, k);
  }
  return out;
}

}  // namespace velk::rpc::detail
