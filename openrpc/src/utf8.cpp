#include "velk/openrpc/utf8.hpp"

#include "velk/openrpc/json_reader.hpp"

namespace velk::rpc {

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  for (;;) {
    const auto check = json::check_utf8(bytes);
    if (check.valid) {
      out.append(bytes);
      return out;
    }
    out.append(bytes.substr(0, check.valid_up_to));
    out.append("\xEF\xBF\xBD");
    if (check.error_len == 0) return out;  // cut inside a sequence: the rest is that sequence
    bytes.remove_prefix(check.valid_up_to + check.error_len);
  }
}

}  // namespace velk::rpc
