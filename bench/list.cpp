// `velk_roomdeck users list` on a big answer, beside the shell pipeline a user would write
// instead. A minimal server in this process answers every request with one prebuilt
// list_users answer, so that what is measured is the client.
//
//   bench_list <path to velk_roomdeck> [users] [runs]
//
// Prints, for text and JSON mode, unfiltered and filtered (`--admins`, `--match`), the
// median wall time and the peak memory (ru_maxrss of the child; for a pipeline its largest
// process) of the tool and of curl | jq selecting the same elements, the ratios, and the
// time of a filtered text listing against the full one; then the formats for pipelines
// (tsv, ids, jsonl, csv) against text, in time and peak memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "list_answer.hpp"

namespace fs = std::filesystem;

namespace {

bool read_request(int c) {
  std::string in;
  char buf[65536];
  for (;;) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const auto at = in.find("Content-Length:");
      if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 15));
      if (in.size() >= head_end + 4 + length) return true;
    }
    const ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return false;  // the tool's probe connection ends here
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// Answers every request on `path` with `response`, one connection at a time, in a child
// process of its own: the children measured below are forked from a parent that holds no
// copy of the answer, which ru_maxrss would otherwise count.
pid_t start_server(const fs::path& path, const std::string& response) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::perror("bench server");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fd);
    return pid;
  }
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    if (read_request(c)) {
      for (std::size_t done = 0; done < response.size();) {
        const ssize_t n = ::write(c, response.data() + done, response.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    ::close(c);
  }
}

struct Sample {
  double seconds;
  long max_rss_kb;
};

Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// The exit status of `argv`, its output thrown away.
int run_status(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Sample median(const std::vector<std::string>& argv, const std::vector<std::string>& env, int runs) {
  std::vector<double> times;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    const auto s = run(argv, env);
    times.push_back(s.seconds);
    rss = std::max(rss, s.max_rss_kb);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], rss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to velk_roomdeck> [users] [runs]\n", argv[0]);
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const int users = argc > 2 ? std::atoi(argv[2]) : 150000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  char dir_template[] = "/tmp/velk-bench-list.XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  fs::create_directories(dir / "velk_roomdeck");
  const fs::path socket = dir / "velk_roomdeck" / "rpc.sock";

  std::size_t answer_size = 0;
  pid_t server = -1;
  {
    const std::string answer = velk::bench::list_users_answer(users);
    answer_size = answer.size();
    server =
        start_server(socket,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Content-Length: " +
                         std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
  }

  const std::vector<std::string> env = {"VELK_SOCKET_DIR=" + dir.string(), "HOME=" + dir.string(),
                                        "PATH=/usr/bin:/bin"};
  const std::string curl = "curl --unix-socket '" + socket.string() +
                           "' -s -X POST -H 'Content-Type: application/json' -d "
                           "'{\"jsonrpc\":\"2.0\",\"method\":\"list_users\",\"params\":{},"
                           "\"id\":1}' http://localhost/rpc";
  const std::string text_filter =
      R"jq('.result[] | "\(.user_id) \(if .is_admin == true then "(admin)" else "" end) \(if .deactivated == true then "(deactivated)" else "" end)"')jq";
  const auto shell = [&](const std::string& pipeline) {
    return std::vector<std::string>{"/bin/bash", "-c", "set -o pipefail; " + pipeline};
  };

  // The filters keep about 2% (every 50th user is an admin) and 0.7% (the ids that start
  // with 99); jq gets the same selections.
  const std::string match = "r99";
  const std::string select_admins = ".result[] | select(.is_admin == true) | ";
  const std::string select_match =
      ".result[] | select((.user_id // \"\" | ascii_downcase | contains(\"" + match +
      "\")) or (.displayname // \"\" | ascii_downcase | contains(\"" + match + "\"))) | ";
  const std::string text_line =
      R"jq("\(.user_id) \(if .is_admin == true then "(admin)" else "" end) \(if .deactivated == true then "(deactivated)" else "" end)")jq";

  struct Row {
    const char* name;
    std::vector<std::string> tool_argv, pipe_argv;
    double time_goal;
    bool filtered;
  } const rows[] = {
      {"text", {tool, "users", "list"}, shell(curl + " | jq -r " + text_filter), 10.0, false},
      {"json", {tool, "users", "list", "--json"}, shell(curl + " | jq '.result'"), 5.0, false},
      {"text --admins",
       {tool, "users", "list", "--admins"},
       shell(curl + " | jq -r '" + select_admins + text_line + "'"),
       10.0,
       true},
      {"text --match",
       {tool, "users", "list", "--match", match},
       shell(curl + " | jq -r '" + select_match + text_line + "'"),
       10.0,
       true},
      {"json --admins",
       {tool, "users", "list", "--admins", "--json"},
       shell(curl + " | jq '[" + select_admins + ".]'"),
       5.0,
       true},
  };
  // A tool without the filters refuses their options (status 2): those rows are left out.
  const bool filters = run_status({tool, "users", "list", "--match", "x"}, env) == 0;

  const double mb = static_cast<double>(answer_size) / 1e6;
  std::printf("list_users answer: %d users, %.1f MB; median of %d runs each\n\n", users, mb, runs);
  std::printf("%-14s %-14s %10s %10s %12s\n", "mode", "program", "time ms", "peak MB",
              "peak/answer");
  double full_text = 0, match_text = 0;
  for (const auto& row : rows) {
    if (row.filtered && !filters) {
      std::printf("%-14s (this velk_roomdeck has no filters)\n\n", row.name);
      continue;
    }
    const auto t = median(row.tool_argv, env, runs);
    const auto p = median(row.pipe_argv, env, runs);
    const double t_mb = static_cast<double>(t.max_rss_kb) * 1024 / 1e6;
    const double p_mb = static_cast<double>(p.max_rss_kb) * 1024 / 1e6;
    std::printf("%-14s %-14s %10.1f %10.1f %12.2f\n", row.name, "velk_roomdeck", t.seconds * 1e3,
                t_mb, t_mb / mb);
    std::printf("%-14s %-14s %10.1f %10.1f %12.2f\n", row.name, "curl | jq", p.seconds * 1e3, p_mb,
                p_mb / mb);
    std::printf(
        "%-14s speed-up %.1fx (goal >= %.0fx), peak memory %.2fx the answer (goal <= "
        "2.5x)\n\n",
        row.name, p.seconds / t.seconds, row.time_goal, t_mb / mb);
    if (std::string_view(row.name) == "text") full_text = t.seconds;
    if (std::string_view(row.name) == "text --match") match_text = t.seconds;
  }
  if (match_text > 0) {
    std::printf("text --match (%s) against the full text listing: %.2fx its time (goal < 1)\n",
                match.c_str(), match_text / full_text);
  }

  // The formats for pipelines against text, run in turns so that both see the same machine:
  // the same validating pass, so about the same time and memory.
  if (run_status({tool, "users", "list", "-o", "ids"}, env) == 0) {
    std::printf("\n%-14s %10s %10s %12s %12s\n", "format", "time ms", "peak MB", "time/text",
                "peak/text");
    for (const char* format : {"tsv", "ids", "jsonl", "csv"}) {
      std::vector<double> text_times, format_times;
      long text_rss = 0, format_rss = 0;
      for (int i = 0; i < runs; ++i) {
        const auto t = run({tool, "users", "list"}, env);
        const auto f = run({tool, "users", "list", "-o", format}, env);
        text_times.push_back(t.seconds);
        format_times.push_back(f.seconds);
        text_rss = std::max(text_rss, t.max_rss_kb);
        format_rss = std::max(format_rss, f.max_rss_kb);
      }
      std::sort(text_times.begin(), text_times.end());
      std::sort(format_times.begin(), format_times.end());
      const double t = text_times[text_times.size() / 2], f = format_times[format_times.size() / 2];
      std::printf("%-14s %10.1f %10.1f %11.2fx %11.2fx\n", format, f * 1e3,
                  static_cast<double>(format_rss) * 1024 / 1e6, f / t,
                  static_cast<double>(format_rss) / static_cast<double>(text_rss));
    }
    std::printf("goal: tsv, ids and jsonl within 1.1x of text's time and peak memory\n");
  } else {
    std::printf("\n(this velk_roomdeck has no -o)\n");
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
