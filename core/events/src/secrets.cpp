#include "velk/events/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace velk::events {
namespace {

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> forms;  // raw and JSON-escaped, longest first
  std::atomic<bool> any{false};
};

Secrets& secrets() {
  static Secrets* s = new Secrets;  // lives until the process ends, like the dispatcher
  return *s;
}

std::string json_escaped(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void remember(std::vector<std::string>& forms, std::string form) {
  for (const auto& f : forms)
    if (f == form) return;
  forms.push_back(std::move(form));
}

}  // namespace

void add_secret(std::string_view value) {
  if (value.size() < kMinMaskedSecret) return;
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  remember(s.forms, std::string(value));
  remember(s.forms, json_escaped(value));
  std::ranges::sort(s.forms, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  s.any.store(true, std::memory_order_release);
}

bool has_secrets() {
  return secrets().any.load(std::memory_order_acquire);
}

std::string mask_secrets(std::string_view text) {
  if (!has_secrets()) return std::string(text);
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool hit = false;
    for (const auto& form : s.forms) {
      if (text.substr(i).starts_with(form)) {
        out += "***";
        i += form.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

}  // namespace velk::events
