#pragma once
// An HTTP answer framed the ways a server may frame it, for the benchmarks that compare
// the tool's reading of one against another.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace velk::bench {

enum class Framing { content_length, chunked, close };

inline std::string framed(std::string_view body, Framing framing, std::size_t chunk = 16384) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  switch (framing) {
    case Framing::content_length:
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      out += body;
      break;
    case Framing::close:
      out += "Connection: close\r\n\r\n";
      out += body;
      break;
    case Framing::chunked: {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      char size_line[32];
      for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        out.append(size_line).append(body.substr(at, n)).append("\r\n");
      }
      out += "0\r\n\r\n";
      break;
    }
  }
  return out;
}

}  // namespace velk::bench
