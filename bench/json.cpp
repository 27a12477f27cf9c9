// JSON reading and writing on a big list_users answer: 150,000 user objects, about
// 20 MB. Each figure comes from a fresh child process (this program run again with
// the phase's name), so that its peak memory is the phase's own: the process, the
// input held in memory and what the phase allocates. Throughput is given by the wall
// clock and by the thread's CPU time (the latter steadier on a busy machine); writing
// phases count the bytes written. "added" is the peak less what was resident before the
// phase began (the process and the input).
//
//   bench_json [users]          all phases, one line each
//   bench_json --phase NAME FILE  one phase on the body in FILE (used by the above)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velk/json/list_index.hpp"
#include "velk/json/pretty.hpp"
#include "velk/openrpc/envelope.hpp"

namespace {

struct User {
  std::string user_id;
  std::optional<std::string> displayname;
  bool is_admin = false;
  bool deactivated = false;
  std::optional<std::int64_t> creation_ts;
  std::optional<std::string> avatar_url;
};

}  // namespace

template <>
struct velk::json::Record<User> {
  static constexpr std::string_view name = "User";
  static constexpr auto members = std::tuple{
      member("user_id", &User::user_id),         member("displayname", &User::displayname),
      member("is_admin", &User::is_admin),       member("deactivated", &User::deactivated),
      member("creation_ts", &User::creation_ts), member("avatar_url", &User::avatar_url),
  };
};

namespace {

using namespace velk;

// Deterministic, varied users: some without display name or avatar, some names with
// non-ASCII letters or characters that need escaping, a few extra members.
std::string make_body(std::size_t users) {
  static const char* const kNames[] = {"Alice Martin",
                                       "Bob Keller",
                                       "Zo\xc3\xab Brand",
                                       "\xc5\x81ukasz Nowak",
                                       "Carol \\\"CJ\\\" Nguyen",
                                       "\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e",
                                       "Dave"};
  std::string body;
  body.reserve(users * 140 + 64);
  body += R"({"jsonrpc":"2.0","result":[)";
  std::uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  char buf[64];
  for (std::size_t i = 0; i < users; ++i) {
    if (i != 0) body += ',';
    std::snprintf(buf, sizeof buf, "@user%06zu:matrix.example.org", i);
    body += R"({"user_id":")";
    body += buf;
    body += '"';
    const auto r = next();
    if (r % 10 != 0) {
      body += R"(,"displayname":")";
      body += kNames[r % std::size(kNames)];
      body += '"';
    }
    body += r % 17 == 0 ? R"(,"is_admin":true)" : R"(,"is_admin":false)";
    body += r % 23 == 0 ? R"(,"deactivated":true)" : R"(,"deactivated":false)";
    body += R"(,"creation_ts":)";
    body += std::to_string(1600000000000ULL + next() % 100000000000ULL);
    if (r % 4 == 0) {
      std::snprintf(buf, sizeof buf, R"(,"avatar_url":"mxc://matrix.example.org/%016llx")",
                    static_cast<unsigned long long>(next()));
      body += buf;
    }
    if (r % 50 == 0) body += R"(,"user_type":null,"shadow_banned":false)";
    body += '}';
  }
  body += R"(],"id":1})";
  return body;
}

// A field of /proc/self/status in bytes: VmHWM is the peak resident size, VmRSS the
// current one.
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

std::size_t peak_rss_bytes() {
  return status_bytes("VmHWM:");
}

void fail(const std::string& what) {
  std::fprintf(stderr, "bench_json: %s\n", what.c_str());
  std::exit(1);
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  double wall_mb_per_s = 0;
  double cpu_mb_per_s = 0;
  std::size_t peak = 0;
  std::size_t before = 0;  // resident before the phase: the process and the input
};

// Runs `work` several times and keeps the median round. `work` leaves what it made in
// `keep`, which is freed after the clock stops: freeing is not part of the figure.
template <class Keep, class Work>
Figures measure(Work work) {
  constexpr int kRounds = 7;
  std::vector<double> wall, cpu;
  std::size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::optional<Keep> keep;
    const double w0 = wall_seconds(), c0 = thread_seconds();
    bytes = work(keep);
    cpu.push_back(thread_seconds() - c0);
    wall.push_back(wall_seconds() - w0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  const double mb = static_cast<double>(bytes) / 1e6;
  return {mb / wall[kRounds / 2], mb / cpu[kRounds / 2], peak_rss_bytes()};
}

// What the text rendering of `users list` notes of each element.
struct UserFields {
  static constexpr std::array<std::string_view, 1> texts = {"user_id"};
  static constexpr std::array<std::string_view, 2> flags = {"is_admin", "deactivated"};
};
using Index = json::ListIndexOf<UserFields>;

Figures run_phase(const std::string& name, const std::string& body) {
  using Users = std::vector<User>;
  using Values = std::vector<nlohmann::json>;
  if (name == "validate") {
    return measure<int>([&](std::optional<int>&) {
      json::Reader r(body);
      r.skip_value();
      if (!r.finish()) fail("validation failed");
      return body.size();
    });
  }
  if (name == "typed") {
    return measure<Users>([&](std::optional<Users>& keep) {
      auto users = rpc::decode_response<Users>(body);
      if (!users || users->empty()) fail("typed decode failed");
      keep = std::move(*users);
      return body.size();
    });
  }
  if (name == "generic") {
    return measure<Values>([&](std::optional<Values>& keep) {
      auto users = rpc::decode_response<Values>(body);
      if (!users || users->empty()) fail("generic decode failed");
      keep = std::move(*users);
      return body.size();
    });
  }
  if (name == "nlohmann") {
    return measure<nlohmann::json>([&](std::optional<nlohmann::json>& keep) {
      keep = nlohmann::json::parse(body);
      if (!keep->contains("result")) fail("nlohmann parse failed");
      return body.size();
    });
  }
  if (name == "pretty_typed") {
    auto users = rpc::decode_response<Users>(body);
    if (!users) fail("typed decode failed");
    return measure<std::string>([&](std::optional<std::string>& keep) {
      keep.emplace();
      json::write_pretty(*keep, *users);
      return keep->size();
    });
  }
  if (name == "pretty_generic") {
    auto users = rpc::decode_response<Values>(body);
    if (!users) fail("generic decode failed");
    return measure<std::string>([&](std::optional<std::string>& keep) {
      keep.emplace();
      json::write_pretty(*keep, *users);
      return keep->size();
    });
  }
  if (name == "list_index") {
    return measure<Index>([&](std::optional<Index>& keep) {
      auto list = rpc::decode_response<Index>(body);
      if (!list || list->size() == 0) fail("list index failed");
      keep = std::move(*list);
      return body.size();
    });
  }
  if (name == "pretty_list") {
    auto list = rpc::decode_response<Index>(body);
    if (!list) fail("list index failed");
    return measure<std::string>([&](std::optional<std::string>& keep) {
      keep.emplace();
      json::write_pretty_list(list->text(), *keep, [] { return true; });
      return keep->size();
    });
  }
  if (name == "pretty_pieces") {
    auto list = rpc::decode_response<Index>(body);
    if (!list) fail("list index failed");
    // The tool hands its text on whenever 256 KiB have gathered and reuses the buffer.
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    return measure<std::string>([&](std::optional<std::string>& keep) {
      keep.emplace();
      std::size_t written = 0;
      json::write_pretty_list(list->text(), *keep, [&] {
        if (keep->size() >= kPiece) {
          written += keep->size();
          keep->clear();
        }
        return true;
      });
      return written + keep->size();
    });
  }
  if (name == "list_runs") {
    // The result array's text in 256 KiB pieces, its whole elements read into a list index
    // as they arrive and let go, as a list read as it arrives is.
    const std::size_t from = body.find('[') + 1;
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    return measure<int>([&](std::optional<int>&) {
      std::string text = "[";
      std::size_t taken = 0;
      bool ended = false;
      for (std::size_t at = from; at < body.size() && !ended; at += kPiece) {
        text.append(body, at, kPiece);
        json::Reader run(text);
        Index list;
        const json::RunRead read = list.read_run(run);
        taken += list.total();
        ended = read.ended;
        text.erase(1, read.taken_to - 1);
      }
      if (!ended || taken == 0) fail("list runs failed");
      return body.size() - from;
    });
  }
  fail("unknown phase " + name);
  return {};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string body;
  in.seekg(0, std::ios::end);
  body.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  return body;
}

Figures run_child(const std::string& phase, const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    execl("/proc/self/exe", "bench_json", "--phase", phase.c_str(), file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("phase " + phase + " failed");
  Figures f;
  std::istringstream(out) >> f.wall_mb_per_s >> f.cpu_mb_per_s >> f.peak >> f.before;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--phase") == 0) {
    const std::string body = read_file(argv[3]);
    const std::size_t before = status_bytes("VmRSS:");
    const Figures f = run_phase(argv[2], body);
    std::printf("%f %f %zu %zu\n", f.wall_mb_per_s, f.cpu_mb_per_s, f.peak, before);
    return 0;
  }
  const std::size_t users = argc > 1 ? std::stoul(argv[1]) : 150000;
  const std::string body = make_body(users);
  const auto file =
      std::filesystem::temp_directory_path() / ("bench_json_" + std::to_string(getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << body;
  const double input_mb = static_cast<double>(body.size()) / 1e6;
  std::printf("list_users answer: %zu users, %.1f MB\n", users, input_mb);
  std::printf("%-46s %10s %9s %8s %8s %9s\n", "phase (median of 7 rounds)", "wall MB/s", "CPU MB/s",
              "peak MB", "x input", "added MB");
  const std::pair<const char*, const char*> phases[] = {
      {"validate", "validate only (reader, skip)"},
      {"typed", "decode_response to typed records"},
      {"generic", "decode_response to nlohmann::json values"},
      {"nlohmann", "nlohmann::json::parse (reference)"},
      {"list_index", "decode_response to a list index (text lists)"},
      {"pretty_typed", "write pretty JSON of typed records (output)"},
      {"pretty_generic", "write pretty JSON of generic values (output)"},
      {"pretty_list", "write pretty JSON of the list text (output)"},
      {"pretty_pieces", "the same in 256 KiB pieces, as the tool writes"},
      {"list_runs", "the list index over runs, in 256 KiB pieces"},
  };
  for (const auto& [phase, label] : phases) {
    const Figures f = run_child(phase, file.string());
    std::printf("%-46s %10.0f %9.0f %8.1f %8.2f %9.1f\n", label, f.wall_mb_per_s, f.cpu_mb_per_s,
                static_cast<double>(f.peak) / 1e6,
                static_cast<double>(f.peak) / static_cast<double>(body.size()),
                static_cast<double>(f.peak - f.before) / 1e6);
    std::fflush(stdout);
  }
  std::filesystem::remove(file);
  return 0;
}
