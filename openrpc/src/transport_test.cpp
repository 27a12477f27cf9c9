/*
 * Drives OpenRpcTransport over Unix sockets against local servers and compares what comes back,
 * bodies, error kinds and texts, with what the server was told to do. A behaviour is a JSON text
 * passed to ProxyStandin::behave, and it governs the calls that follow, so a test sets it before
 * the call it is meant for. framing_cases feeds two tests, one reading bodies whole and one in
 * pieces, which holds both ways of reading to one table. The tests that end with expect_peak_below
 * measure the whole process and need to run alone in it.
 */
#include "velk/openrpc/transport.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proc_standin.hpp"
#include "process.hpp"
#include "proxy_standin.hpp"
#include "velk/json/list_index.hpp"
#include "velk/json/record.hpp"

namespace velk::rpc {
namespace {
struct Healthy {
  // False by default, so a true after decoding can come only from the answer.
  bool healthy = false;
};
struct NoParams {};
}  // namespace
}  // namespace velk::rpc

// An explicit specialisation has to stand in a namespace that encloses the template, so velk::rpc
// is closed for these two and opened again below; they must also come before the first call that
// encodes or decodes the types.
template <>
struct velk::json::Record<velk::rpc::Healthy> {
  static constexpr std::string_view name = "Healthy";
  static constexpr auto members = std::tuple{member("healthy", &velk::rpc::Healthy::healthy)};
};
template <>
struct velk::json::Record<velk::rpc::NoParams> {
  static constexpr std::string_view name = "NoParams";
  static constexpr auto members = std::tuple{};
};

namespace velk::rpc {
namespace {
using testing::ProxyStandin;
using testing::TempDir;

OpenRpcTransport connect(const std::filesystem::path& socket) {
  auto t = OpenRpcTransport::connect_unix(socket.string());
  // Throws because ASSERT macros need a function that returns void; googletest reports the
  // exception as a failure of the running test.
  if (!t) throw std::runtime_error(t.error().message());
  return std::move(*t);
}

RpcResult<std::string> call_health(const OpenRpcTransport& t) {
  return t.call_body("health", "{}");
}

// The text that with_body makes the server send. Its id stays 1 whatever id the request had, which
// suits call_body: it checks UTF-8 and does not look into the answer.
constexpr std::string_view kAnswer = R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})";

struct Exchange {
  std::string name;
  std::string behaviour;
  RpcResult<std::string> expected;
  // Where the body read in pieces ends otherwise: the server's behaviour for it, and what
  // the call gives.
  std::string behaviour_in_pieces = {};
  std::optional<RpcResult<std::string>> expected_in_pieces = {};
};

RpcResult<std::string> fails(ErrorKind kind, std::string text) {
  OpenRpcError e;
  e.kind = kind;
  e.text = std::move(text);
  return std::unexpected(std::move(e));
}

// The answer is itself a string inside the behaviour's JSON, hence the escaped quotes. Extra
// members follow after a comma, which empty `members` must not leave behind: with "delay_ms":300
// the text ends in ,"delay_ms":300}.
std::string with_body(std::string_view members) {
  return R"({"body":)" + std::string(R"(")") +
         R"({\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true},\"id\":1}")" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

// The behaviour member sending `n` interim (1xx) answers before the final one.
std::string interim(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += (i ? ",100" : "100");
  return R"("interim":[)" + list + "]";
}

// Every framing a server may use and every way an answer can fail, as the body read whole
// and the body read in pieces both meet them.
std::vector<Exchange> framing_cases() {
  const std::string kTooBig = "response body larger than 268435456 bytes";
  const std::string kClosed = "connection closed before message completed";
  // The expected numbers follow from the bytes. Bytes 61 e2 82 open a three-byte character at
  // index 1 and end before its third byte, so the error names index 1. A failure body of 100000
  // bytes keeps 4096 and reports 100000 - 4096 = 95904 more. With 4095 x and then a two-byte é, a
  // cut at 4096 would split the é, so 4095 bytes stay and 2 + 10 = 12 are reported. A failure
  // status quotes bad bytes as U+FFFD instead of failing on them.
  return {
      {"content-length", with_body(""), std::string(kAnswer)},
      {"chunked with extensions and trailer", with_body(R"("framing":"chunked")"),
       std::string(kAnswer)},
      {"close-delimited", with_body(R"("framing":"close")"), std::string(kAnswer)},
      {"interim responses first", with_body(R"("interim":[100,103])"), std::string(kAnswer)},
      {"no body", R"({"status":204,"framing":"none"})", std::string()},
      {"no body, not 2xx", R"({"status":304,"framing":"none"})",
       fails(ErrorKind::Transport, "HTTP 304 Not Modified from /rpc: ")},
      {"a slow answer", with_body(R"("delay_ms":300)"), std::string(kAnswer)},
      {"404", R"({"status":404,"body":"no route"})",
       fails(ErrorKind::Transport, "HTTP 404 Not Found from /rpc: no route")},
      {"500", R"({"status":500,"body":"boom"})",
       fails(ErrorKind::Transport, "HTTP 500 Internal Server Error from /rpc: boom")},
      {"unknown status", R"({"status":599,"body":"x"})",
       fails(ErrorKind::Transport, "HTTP 599 <unknown status code> from /rpc: x")},
      {"invalid utf-8 in a failure body", R"({"status":500,"body_hex":"61ff62"})",
       fails(ErrorKind::Transport,
             "HTTP 500 Internal Server Error from /rpc: a\xEF\xBF\xBD"
             "b")},
      {"invalid utf-8", R"({"body_hex":"6162ff"})",
       fails(ErrorKind::Deserialization,
             "Response is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2")},
      {"cut utf-8", R"({"body_hex":"61e282"})",
       fails(ErrorKind::Deserialization,
             "Response is not valid UTF-8: incomplete utf-8 byte sequence from index 1")},
      {"closed after the request", R"({"close":"after_request"})",
       fails(ErrorKind::Transport, "Request failed: " + kClosed)},
      {"closed mid-head", R"({"close":"mid_head"})",
       fails(ErrorKind::Transport, "Request failed: " + kClosed)},
      {"closed mid-body", R"({"close":"mid_body"})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kClosed)},
      {"closed mid-chunk", R"({"close":"mid_body","framing":"chunked"})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kClosed)},
      {"malformed head", R"({"raw_hex":"485454502f312e3120323030"})",  // "HTTP/1.1 200" then close
       fails(ErrorKind::Transport, "Request failed: " + kClosed)},
      {"garbage head",
       R"({"raw_hex":"4654502f312e3120323030204f4b0d0a436f6e74656e742d4c656e6774683a20300d0a0d0a"})",
       fails(ErrorKind::Transport, "Request failed: bad version")},
      {"10 GB content-length", R"({"content_length":10000000000})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kTooBig),
       // Read in pieces the length is not refused: the body is read for as long as it comes.
       R"({"content_length":10000000000,"close":"mid_body"})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kClosed)},
      {"endless head", R"({"endless":"head"})",
       fails(ErrorKind::Transport, "Request failed: response head larger than 65536 bytes")},
      {"endless body", R"({"endless":"body"})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kTooBig)},
      {"endless close-delimited body", R"({"endless":"body","framing":"close"})",
       fails(ErrorKind::Transport, "Failed to read response body: " + kTooBig)},
      {"endless chunk-size line", R"({"endless":"chunk_size"})",
       fails(ErrorKind::Transport,
             "Failed to read response body: chunk-size line longer than 65536 bytes")},
      {"endless chunk extension", R"({"endless":"chunk_extension"})",
       fails(ErrorKind::Transport,
             "Failed to read response body: chunk extensions longer than 65536 bytes")},
      {"endless trailer", R"({"endless":"trailer"})",
       fails(ErrorKind::Transport,
             "Failed to read response body: trailer larger than 65536 bytes")},
      {"32 interim responses", with_body(interim(32)), std::string(kAnswer)},
      {"33 interim responses", with_body(interim(33)),
       fails(ErrorKind::Transport, "Request failed: more than 32 interim responses")},
      {"endless interim responses", R"({"endless":"interim"})",
       fails(ErrorKind::Transport, "Request failed: more than 32 interim responses")},
      {"a failure body of 4 KiB is quoted whole",
       R"({"status":500,"body":")" + std::string(4096, 'x') + R"("})",
       fails(ErrorKind::Transport,
             "HTTP 500 Internal Server Error from /rpc: " + std::string(4096, 'x'))},
      {"a longer failure body is cut at 4 KiB",
       R"({"status":500,"body":")" + std::string(100'000, 'x') + R"("})",
       fails(ErrorKind::Transport, "HTTP 500 Internal Server Error from /rpc: " +
                                       std::string(4096, 'x') + "\u2026 (95904 more bytes)")},
      {"the cut goes before a character, not through it",
       R"({"status":500,"body":")" + std::string(4095, 'x') + "\u00e9" + std::string(10, 'y') +
           R"("})",
       fails(ErrorKind::Transport, "HTTP 500 Internal Server Error from /rpc: " +
                                       std::string(4095, 'x') + "\u2026 (12 more bytes)")},
  };
}

void expect_same(const RpcResult<std::string>& got, const RpcResult<std::string>& expected) {
  // Has to be fatal: the lines below read the value or the error on both sides. It leaves only
  // this helper, so the caller's loop goes on with its next case.
  ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? *got : got.error().message());
  if (got) {
    EXPECT_EQ(*got, *expected);
  } else {
    EXPECT_EQ(got.error().kind, expected.error().kind);
    EXPECT_EQ(got.error().text, expected.error().text);
  }
}

TEST(UnixTransport, ReadsEveryFramingAndReportsEveryFailure) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  // One transport serves the whole table. It opens a connection for each call, so a case that
  // breaks its connection leaves nothing behind for the next.
  const auto transport = connect(proxy.socket());
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    proxy.behave(c.behaviour);
    expect_same(call_health(transport), c.expected);
  }
}

// A body taken in pieces, bounded as the held read bounds it, so that an endless body
// ends with the held read's error.
struct Pieces {
  std::string body;
  std::vector<std::size_t> sizes;
  BodyPieces take() {
    // The callable keeps `this`, so the Pieces object has to outlive the call it is given to.
    return [this](std::string_view piece) -> RpcResult<void> {
      // Tested before the append, so the body held here stays at or below 268435456 bytes; the
      // refusal uses the held read's words, which lets one expected error serve both tests.
      if (body.size() + piece.size() > 268435456) {
        return std::unexpected(OpenRpcError::transport(
            "Failed to read response body: response body larger than 268435456 bytes"));
      }
      body.append(piece);
      sizes.push_back(piece.size());
      return {};
    };
  }
};

RpcResult<std::string> call_health_in_pieces(const OpenRpcTransport& t, Pieces& pieces) {
  const auto got = t.call_pieces("health", "{}", pieces.take());
  if (!got) return std::unexpected(got.error());
  return pieces.body;
}

TEST(UnixTransport, ReadsEveryFramingInPiecesWithTheErrorsOfTheWholeRead) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    proxy.behave(c.behaviour_in_pieces.empty() ? c.behaviour : c.behaviour_in_pieces);
    Pieces pieces;
    const auto expected = c.expected_in_pieces.value_or(c.expected);
    expect_same(call_health_in_pieces(transport, pieces), expected);
    // Texts that start with HTTP belong to refused statuses. Other failures, such as a body cut
    // short, may well come after some pieces were handed out.
    if (!expected && expected.error().text.starts_with("HTTP ")) {
      EXPECT_TRUE(pieces.sizes.empty()) << "a failure's body is no answer's piece";
    }
  }
}

TEST(UnixTransport, HandsABodyOutInPiecesOfAFixedSize) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const std::size_t size = kAnswer.size() + 1'000'000;
  for (const char* framing : {"content-length", "chunked", "close"}) {
    SCOPED_TRACE(framing);
    proxy.behave(with_body(std::string(R"("pad":1000000,"framing":")") + framing + "\""));
    Pieces pieces;
    const auto got = call_health_in_pieces(connect(proxy.socket()), pieces);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, std::string(kAnswer) + std::string(1'000'000, ' '));
    // kAnswer has 45 bytes, so the total is 1000045. Three full pieces and a rest fit only a
    // kBodyPieceBytes from 250012 to 333348: three pieces must stay below the total and four must
    // reach it. A piece size outside that range needs another pad or another count here.
    const std::vector<std::size_t> expected = {kBodyPieceBytes, kBodyPieceBytes, kBodyPieceBytes,
                                               size - 3 * kBodyPieceBytes};
    EXPECT_EQ(pieces.sizes, expected);
  }
}

TEST(UnixTransport, AFailedPieceGivesWayToTheErrorsAWholeReadMeetsFirst) {
  const std::string kFirstPieceRefused = "the first piece refused";
  // Pins the order in which call_pieces reports: a broken read, then bad UTF-8, then the refusal,
  // even where the refusal came first in time. In the third case 600000 digits make 300000 bytes,
  // which puts the ff at index 300000; in the fourth the ff comes early, yet the cut connection
  // still wins.
  const Exchange kCases[] = {
      {"nothing else wrong", with_body(R"("pad":1000000)"),
       fails(ErrorKind::Deserialization, kFirstPieceRefused)},
      {"the answer cut after the refused piece", with_body(R"("pad":1000000,"close":"mid_body")"),
       fails(ErrorKind::Transport,
             "Failed to read response body: connection closed before message completed")},
      {"the body not UTF-8 after the refused piece",
       R"({"body_hex":")" + std::string(2 * 300'000, '6') + R"(ff"})",
       fails(ErrorKind::Deserialization,
             "Response is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 300000")},
      {"the body not UTF-8 and then cut",
       R"({"body_hex":"61ff62","pad":1000000,"close":"mid_body"})",
       fails(ErrorKind::Transport,
             "Failed to read response body: connection closed before message completed")},
  };
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.behave(c.behaviour);
    int pieces = 0;
    const auto got =
        transport.call_pieces("health", "{}", [&](std::string_view) -> RpcResult<void> {
          ++pieces;
          return std::unexpected(OpenRpcError::deserialization(kFirstPieceRefused));
        });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.expected.error().kind);
    EXPECT_EQ(got.error().text, c.expected.error().text);
    // Nothing more is handed out after a refusal, and where the first piece already holds a bad
    // byte `take` is not called at all, so zero is allowed too.
    EXPECT_LE(pieces, 1);
  }
}

TEST(UnixTransport, ReadsAnswersOfManyMegabytesWhole) {
  TempDir dir;
  ProxyStandin proxy(dir.path(), with_body(R"("pad":20000000)"));
  for (const char* framing : {"content-length", "chunked", "close"}) {
    SCOPED_TRACE(framing);
    proxy.behave(with_body(std::string(R"("pad":20000000,"framing":")") + framing + "\""));
    const auto got = call_health(connect(proxy.socket()));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size(), kAnswer.size() + 20'000'000);
    EXPECT_TRUE(got->starts_with(kAnswer));
  }
}

TEST(UnixTransport, ReadsAContentLengthBodyIntoOneBufferOfThatSize) {
  TempDir dir;
  ProxyStandin proxy(dir.path(), with_body(R"("pad":3000000)"));
  const auto got = call_health(connect(proxy.socket()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), kAnswer.size() + 3'000'000);
  // A string grown as bytes arrive usually ends with room to spare, so equal capacity and size
  // points to one allocation made from the Content-Length.
  EXPECT_EQ(got->capacity(), got->size());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
// Clang answers through __has_feature, which is used only where it is known, since another
// compiler could not parse it.
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The peak memory of this test process, which runs this one test alone, is below
// `bound`. AddressSanitizer keeps freed memory in quarantine, so there the figure says
// nothing.
void expect_peak_below(std::size_t bound) {
  // ru_maxrss is the highest resident size so far and does not fall when memory is freed, so what
  // ran earlier in the process counts too.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  if (!kAddressSanitizer) {
    // Linux gives the figure in KiB: 65536 stands for 64 MiB.
    EXPECT_LT(static_cast<std::size_t>(usage.ru_maxrss) * 1024, bound);
  }
}

// A body that never ends, chunked or close-delimited.
std::string endless_body(std::string_view framing) {
  return R"({"endless":"body","framing":")" + std::string(framing) + "\"}";
}

// The bound of 320 MiB leaves 64 MiB beside a full 256 MiB body. Growing by copying near the cap
// would need the body twice for a while, about 512 MiB, and fail.
TEST(UnixTransport, StopsReadingABodyWhenItPassesTheCap) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  for (const char* framing : {"chunked", "close"}) {
    SCOPED_TRACE(framing);
    proxy.behave(endless_body(framing));
    const auto got = call_health(transport);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text,
              "Failed to read response body: response body larger than 268435456 bytes");
  }
  // The cap itself and the read buffer, not a buffer grown past the cap.
  expect_peak_below(std::size_t{320} << 20);
}

TEST(UnixTransport, ReadsABodyInPiecesPastTheHeldBoundHoldingNone) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  for (const char* framing : {"chunked", "close"}) {
    SCOPED_TRACE(framing);
    proxy.behave(endless_body(framing));
    std::uint64_t taken = 0;
    const auto got = transport.call_pieces("health", "{}", [&](std::string_view piece) {
      taken += piece.size();
      // 300000000 lies above 268435456, so reaching it shows that the held read's bound does not
      // limit pieces. By then the refusal is also past the amount the sink reads on for, so it
      // ends the endless body at once.
      if (taken <= 300'000'000) return RpcResult<void>{};
      return RpcResult<void>(std::unexpected(OpenRpcError::transport("enough")));
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "enough");
  }
  // A piece and the read buffer, not the body.
  expect_peak_below(std::size_t{64} << 20);
}

// The server a client meets when another user listens: testing/listener.py, run by
// uid 65534 from a socket it bound as root.
testing::BackgroundProcess foreign_listener(const std::filesystem::path& socket) {
  testing::BackgroundProcess listener({"python3",
                                       (testing::source_dir() / "testing/listener.py").string(),
                                       socket.string(), "--uid", "65534"});
  if (!testing::wait_for_socket(socket)) throw std::runtime_error("listener did not come up");
  return listener;
}

TEST(UnixTransport, RefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  TempDir dir;
  const auto socket = dir.path() / "planted.sock";
  auto listener = foreign_listener(socket);
  // The refusal must not depend on how the location was chosen, so both settings expect the same
  // text.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "a named location" : "a location below the home directory");
    const auto refused = OpenRpcTransport::connect_unix(socket.string(), {.named_location = named});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Connection);
    EXPECT_EQ(refused.error().text, "refusing " + socket.string() + ": served by uid 65534");
  }
  // A server of this user (root here) passes.
  ProxyStandin own(dir.path());
  const auto transport = OpenRpcTransport::connect_unix(own.socket().string());
  ASSERT_TRUE(transport) << transport.error().text;
  EXPECT_TRUE(call_health(*transport));
}

// Stops the stand-in and fills its listen queue with connections that send nothing, so
// that the next connect meets EAGAIN until the stand-in goes on.
class FullQueue {
 public:
  // A stopped process accepts nothing, while the kernel goes on queueing connections for its
  // listening socket until the backlog is full.
  explicit FullQueue(const ProxyStandin& proxy) : pid_(proxy.pid()) {
    ::kill(pid_, SIGSTOP);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, proxy.socket().c_str(), sizeof(addr.sun_path) - 1);
    // A limit in case the queue does not fill. full_ then stays false, as it does when connect
    // fails for another reason, so a test checks full() before relying on it.
    for (int i = 0; i < 1000; ++i) {
      // Non-blocking, because a blocking connect would wait on the full queue instead of returning
      // EAGAIN.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Read before close, which may change errno.
        full_ = errno == EAGAIN;
        ::close(fd);
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~FullQueue() {
    // The queue is declared after its proxy and so destroyed first. The server has to run again by
    // then, since a stopped process does not act on a signal it handles until it is continued.
    resume();
    for (int fd : fds_) ::close(fd);
  }
  bool full() const { return full_; }
  // A second SIGCONT to a running process changes nothing, so a test may resume early and the
  // destructor again.
  void resume() const { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
  bool full_ = false;
  std::vector<int> fds_;
};

TEST(UnixTransport, WaitsForAListenerWhoseQueueIsFull) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  FullQueue queue(proxy);
  ASSERT_TRUE(queue.full());
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    queue.resume();
  });
  const auto probed = OpenRpcTransport::connect_unix(proxy.socket().string());
  const auto got = call_health(transport);
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would
  // call std::terminate.
  later.join();
  EXPECT_TRUE(probed) << probed.error().text;
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_NE(got->find(R"("healthy":true)"), std::string::npos) << *got;
}

TEST(UnixTransport, ATimeLimitBoundsConnectAndCall) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const UnixOptions limited{.timeout = std::chrono::milliseconds{300}};
  // 300 ms are 300000000 ns: no whole second gives 0, the fraction loses its trailing zeros and
  // leaves 3, so the text reads 0.3s.
  const std::string timed_out = "No answer from " + proxy.socket().string() + " within 0.3s";
  const auto transport = OpenRpcTransport::connect_unix(proxy.socket().string(), limited);
  ASSERT_TRUE(transport) << transport.error().text;
  {
    SCOPED_TRACE("an answer within the limit");
    ASSERT_TRUE(call_health(*transport));
  }
  {
    SCOPED_TRACE("a server that accepts and never answers");
    proxy.behave(with_body(R"("delay_ms":30000)"));
    const auto got = call_health(*transport);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(got.error().text, timed_out);
    Pieces pieces;
    const auto in_pieces = call_health_in_pieces(*transport, pieces);
    ASSERT_FALSE(in_pieces);
    EXPECT_EQ(in_pieces.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(in_pieces.error().text, timed_out);
    proxy.behave("{}");
  }
  FullQueue queue(proxy);
  ASSERT_TRUE(queue.full());
  // The transport was made before the queue filled, so both the probe and the call have a connect
  // of their own to wait for. Nothing resumes the server meanwhile; the queue's destructor does
  // that.
  for (const bool probe : {true, false}) {
    SCOPED_TRACE(probe ? "a probe that never gets in" : "a call that never gets in");
    // Turns the probe's result into the type of a call. Success becomes an empty text, which still
    // counts as a value and trips the ASSERT_FALSE below.
    const auto got = probe ? [&] {
      const auto t = OpenRpcTransport::connect_unix(proxy.socket().string(), limited);
      return t ? RpcResult<std::string>{} : RpcResult<std::string>(std::unexpected(t.error()));
    }()
                           : call_health(*transport);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(got.error().text, timed_out);
  }
}

TEST(UnixTransport, SendsExactlyTheRequestWithIdsCountingFromOne) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  auto transport = connect(proxy.socket());
  ASSERT_TRUE(call_health(transport));
  ASSERT_TRUE(call_health(transport));
  // The counter survives a move of the transport.
  const auto moved = std::move(transport);
  ASSERT_TRUE(call_health(moved));

  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int id = 1; id <= 3; ++id) {
    const std::string body =
        R"({"jsonrpc":"2.0","method":"health","params":{},"id":)" + std::to_string(id) + "}";
    // The comparison covers the whole text, so header names, their order and the absence of others
    // are all pinned. For id 1 the body is 54 bytes and the header says Content-Length: 54.
    EXPECT_EQ(requests[id - 1],
              "POST /rpc HTTP/1.1\r\n"
              "Content-Type: application/json\r\n"
              "Host: localhost\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The probe and one connection per call.
  EXPECT_EQ(proxy.connections(4), 4u);
}

TEST(UnixTransport, AServerClosingWhileTheRequestIsSentGivesAnError) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  // Set after the probe, so that only the call meets the closing server.
  proxy.behave(R"({"close":"on_accept"})");
  // Larger than a socket buffer, so that the write meets the closed peer.
  const std::string params = R"({"x":")" + std::string(4 << 20, 'a') + R"("})";
  const auto got = transport.call_body("health", params);
  // A SIGPIPE from the write would end the test process before this line.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Transport);
  // Only the start is fixed: the close may show as a failed write or as a failed read, each with
  // its own cause.
  EXPECT_TRUE(got.error().text.starts_with("Request failed: ")) << got.error().text;
}

TEST(UnixTransport, ConcurrentCallsTakeDistinctIds) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  constexpr int kCalls = 32;
  std::atomic<int> ok{0};
  // Four threads share the transport, as tasks of a program with threads of its own may.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int call = 0; call < kCalls / 4; ++call) {
        if (transport.call_body("health", "{}")) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kCalls);

  // Threads finish in no fixed order, so ids are compared as a set: 32 distinct ones, with both 1
  // and 32 among them, leave no repeat and no restart.
  std::set<std::string> ids;
  for (const auto& request : proxy.requests()) {
    // The id is the request's last member, so the rest of the text from here is like "id":7} and
    // the set entries include the closing brace.
    const auto at = request.rfind(R"("id":)");
    ASSERT_NE(at, std::string::npos);
    ids.insert(request.substr(at));
  }
  EXPECT_EQ(ids.size(), std::size_t{kCalls});
  EXPECT_TRUE(ids.contains(R"("id":1})"));
  EXPECT_TRUE(ids.contains(R"("id":32})"));
}

TEST(UnixTransport, DecodesTheTypedResultAfterTheHttpChecks) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  struct Case {
    std::string name, method, behaviour;
    std::optional<ErrorKind> kind;  // empty: success
    std::string text_start;
  };
  // The default behaviour answers health with healthy true. An empty body under status 200 passes
  // the HTTP checks and fails at parsing, and a result without its member fails one step later,
  // each with its own text.
  const Case kCases[] = {
      {"result", "health", "{}", {}, ""},
      {"empty 200 body", "health", R"({"body":""})", ErrorKind::Deserialization,
       "Failed to parse response: EOF while parsing a value"},
      {"server error", "no_such_method", "{}", ErrorKind::RpcError, "Method not found"},
      {"result of the wrong shape", "health",
       R"({"body":"{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}"})", ErrorKind::Deserialization,
       "Failed to deserialize result: missing field `healthy`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.behave(c.behaviour);
    const auto got = transport.call<Healthy>(c.method, NoParams{});
    if (!c.kind) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->healthy);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.kind);
    EXPECT_TRUE(got.error().text.starts_with(c.text_start)) << got.error().text;
  }
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Goes through unsigned char because a plain char may be signed: byte ff would be -1 and index
    // before the table, while 255 gives 15 and 15, hence ff.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// A body that is not UTF-8 fails as that, with where and how, wherever its bad bytes are:
// before a syntax error, in a name, outside any string, after the end, in a list read
// into an index. The reading finds them itself; the message is the one of the whole body.
TEST(UnixTransport, ABodyThatIsNotUtf8FailsAsThatWhereverTheBytesAre) {
  struct Case {
    // The place of `bad` in `body` supplies the expected index, so it must not occur earlier in
    // the text.
    std::string name, body, bad;  // `bad`: the first invalid bytes
    std::string error;            // after "Response is not valid UTF-8: ", without the index
  };
  const std::string kInvalid = "invalid utf-8 sequence of 1 bytes from index ";
  // The sequences break UTF-8 in different ways: ff, f5 and c0 cannot start a character, ed a0
  // would start a surrogate, and e2 82 is the beginning of a three-byte character cut off by the
  // end of the body.
  const Case kCases[] = {
      {"in a string",
       "{\"jsonrpc\":\"2.0\",\"result\":{\"healthy\":true,\"x\":\"a\xff\"},\"id\":1}", "\xff",
       kInvalid},
      {"where a value belongs", "{\"jsonrpc\":\"2.0\",\"result\":\xff,\"id\":1}", "\xff", kInvalid},
      {"after a syntax error", "{\"jsonrpc\":\"2.0\",,\"x\":\"\xc0\x80\"}", "\xc0", kInvalid},
      {"in a name",
       "{\"jsonrpc\":\"2.0\",\"\xed\xa0\x80\":1,\"result\":{\"healthy\":true},\"id\":1}", "\xed",
       kInvalid},
      {"in an error's message",
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1,\"message\":\"\xff\"},\"id\":1}", "\xff",
       kInvalid},
      {"after the end", "{\"jsonrpc\":\"2.0\",\"result\":{\"healthy\":true},\"id\":1}\xff", "\xff",
       kInvalid},
      {"cut at the end", "{\"jsonrpc\":\"2.0\",\"result\":{\"healthy\":true},\"id\":1} \xe2\x82",
       "\xe2", "incomplete utf-8 byte sequence from index "},
      {"in a list element", "{\"jsonrpc\":\"2.0\",\"result\":[{\"id\":\"\xf5\"}],\"id\":1}", "\xf5",
       kInvalid},
  };
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  static constexpr std::string_view kTexts[] = {"id"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.behave(R"({"body_hex":")" + hex(c.body) + R"("})");
    // In the first case 48 bytes come before the ff, so the text ends in index 48.
    const std::string want =
        "Response is not valid UTF-8: " + c.error + std::to_string(c.body.find(c.bad));
    // The same body goes through both readers. A result of the wrong shape for one of them makes
    // no difference: bad bytes outrank the reader's own error.
    const auto record = transport.call<Healthy>("health", NoParams{});
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, ErrorKind::Deserialization);
    EXPECT_EQ(record.error().text, want);
    json::ListIndex list({.texts = kTexts});
    const auto listed = transport.call_into("list_users", NoParams{}, list);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text, want);
  }
  // Valid text outside ASCII reads as ever.
  proxy.behave(R"({"body_hex":")" +
               hex("{\"jsonrpc\":\"2.0\",\"result\":[{\"id\":\"\xe6\x97\xa5\"}],\"id\":1}") +
               R"("})");
  json::ListIndex list({.texts = kTexts});
  const auto listed = transport.call_into("list_users", NoParams{}, list);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(list.size(), 1u);
  std::string id;
  list.begin()->append_text(0, "", id);
  EXPECT_EQ(id, "\xe6\x97\xa5");
}

// Binds a Unix socket at `path` and closes it without removing the file.
void make_stale_socket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // bind creates the socket file; with no listen and the descriptor closed, a connect finds the
  // file and is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
}

TEST(UnixTransport, ReportsWhyItCannotConnect) {
  TempDir dir;
  const auto stale = dir.path() / "stale.sock";
  make_stale_socket(stale);
  std::filesystem::create_directory(dir.path() / "a_directory");
  const std::string base = dir.path().string() + "/";
  // sun_path holds 108 bytes on Linux with the terminating zero, so 107 is the longest path that
  // fits. The x's fill up to the exact length: a base of 20 bytes gets 88 here and 87 below. The
  // subtraction is unsigned, so the temporary directory's path has to be shorter than that.
  const std::string long_path = base + std::string(108 - base.size(), 'x');
  const std::string longest_path = base + std::string(107 - base.size(), 'x');

  struct Case {
    std::string name, path, cause;
  };
  // The path of 107 bytes gets as far as the file system, which finds no such file. A directory
  // exists but is no socket, hence the refusal.
  const Case kCases[] = {
      {"no socket file", base + "absent.sock", "No such file or directory (os error 2)"},
      {"stale socket file", stale.string(), "Connection refused (os error 111)"},
      {"a directory", base + "a_directory", "Connection refused (os error 111)"},
      {"108 bytes", long_path, "path must be shorter than SUN_LEN"},
      {"107 bytes fits", longest_path, "No such file or directory (os error 2)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = OpenRpcTransport::connect_unix(c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Connection);
    EXPECT_EQ(got.error().text, "Failed to connect to " + c.path + ": " + c.cause);
  }
}

// The text connect_unix gives for `path`, as an unprivileged user: root passes
// permission checks, so as root the attempt runs in a child that drops to nobody.
std::string connect_error_as_user(const std::string& path) {
  const auto attempt = [&] {
    const auto got = OpenRpcTransport::connect_unix(path);
    return got ? std::string("connected") : got.error().text;
  };
  return ::geteuid() == 0 ? testing::run_as_user(65534, attempt) : attempt();
}

TEST(UnixTransport, ReportsPermissionDenied) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  // Lets the other user pass through the directory, so that the denial comes from the socket file
  // itself.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Connecting to a Unix socket needs write permission on its file; mode 0 takes that from its
  // owner too.
  ASSERT_EQ(::chmod(proxy.socket().c_str(), 0), 0);
  EXPECT_EQ(
      connect_error_as_user(proxy.socket().string()),
      "Failed to connect to " + proxy.socket().string() + ": Permission denied (os error 13)");
}

TEST(UnixTransport, ACallAfterTheServerWentAwayFailsLikeTheProbe) {
  TempDir dir;
  ProxyStandin proxy(dir.path());
  const auto transport = connect(proxy.socket());
  EXPECT_EQ(proxy.stop(), 0);
  // The transport keeps the path and no open connection, so the stop goes unnoticed until this
  // call connects.
  const auto got = call_health(transport);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Connection);
  EXPECT_EQ(got.error().text, "Failed to connect to " + proxy.socket().string() +
                                  ": No such file or directory (os error 2)");
  // The failed call used up its id; the transport stays usable.
  ProxyStandin again(dir.path());
  ASSERT_TRUE(call_health(transport));
  // The failed call took id 1, so this one carries 2. It is the first request the new server has
  // seen, hence at(0).
  EXPECT_NE(again.requests().at(0).find(R"("id":2})"), std::string::npos);
}

}  // namespace
}  // namespace velk::rpc
