#pragma once
// The Beast body that an answer's chunked or close-delimited body is parsed into.
#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>

#include "http_exchange.hpp"
#include "huge_pages.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

/// A 2xx body goes into one buffer, grown no further than the limit, or to a PieceSink;
/// of any other only what an error quotes is kept, so that a huge failure body costs no
/// memory.
struct AnswerBody {
  struct value_type {
    std::string bytes;                  ///< the body kept, or the piece being filled
    std::uint64_t keep = 0;             ///< most bytes kept
    std::uint64_t size = 0;             ///< bytes received
    const PieceSink* pieces = nullptr;  ///< where the body goes instead of `bytes`
    bool stopped = false;               ///< the sink ended the read
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length) body_.bytes.reserve(std::min(*length, body_.keep));
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        const auto* data = static_cast<const char*>(b.data());
        if (body_.pieces) {
          if (!hand_out(data, b.size())) {
            // Any error ends the parse; the caller reads `stopped`.
            ec = boost::beast::http::error::body_limit;
            return n;
          }
        } else {
          append(data, b.size());
        }
        n += b.size();
      }
      return n;
    }

    void finish(boost::system::error_code& ec) {
      if (body_.pieces && !body_.bytes.empty()) flush();
      ec = {};
    }

   private:
    // Fills the piece and hands it to the sink each time it is full; false once the sink
    // has ended the read.
    bool hand_out(const char* data, std::size_t n) {
      body_.size += n;
      body_.bytes.reserve(kBodyPieceBytes);
      while (n > 0) {
        const std::size_t taken = std::min(n, kBodyPieceBytes - body_.bytes.size());
        body_.bytes.append(data, taken);
        data += taken;
        n -= taken;
        if (body_.bytes.size() == kBodyPieceBytes && !flush()) return false;
      }
      return true;
    }

    bool flush() {
      const bool more = (*body_.pieces)(body_.bytes);
      body_.bytes.clear();
      body_.stopped = !more;
      return more;
    }

    void append(const char* data, std::size_t n) {
      body_.size += n;
      auto& bytes = body_.bytes;
      n = std::min<std::uint64_t>(n,
                                  body_.keep - std::min<std::uint64_t>(bytes.size(), body_.keep));
      if (n == 0) return;
      if (bytes.capacity() - bytes.size() < n) grow(bytes.size() + n);
      bytes.append(data, n);
    }

    // 64 KiB, then kHugePagesFrom on huge pages, then eightfold, never past the limit;
    // each allocated exactly (std::string's own growth doubles whatever capacity it has,
    // past the limit), so that a body that passes the limit never holds much more than
    // the limit. Pages not yet written cost no memory, and the few moves leave little to
    // copy.
    void grow(std::uint64_t needed) {
      std::uint64_t capacity = 64 * 1024;
      if (capacity < needed) capacity = kHugePagesFrom;
      while (capacity < needed) capacity *= 8;
      capacity = std::min(capacity, body_.keep);
      std::string bigger;
      bigger.reserve(capacity);
      advise_huge_pages(bigger.data(), capacity);
      bigger.append(body_.bytes);
      body_.bytes.swap(bigger);
    }

    value_type& body_;
  };
};

}  // namespace velk::rpc::detail
