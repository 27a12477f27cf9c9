#include "bulk.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "formats.hpp"
#include "progress.hpp"
#include "tool_events.hpp"
#include "velk/json/pretty.hpp"
#include "velk/json/record.hpp"

namespace velk::roomdeck {
namespace {

// Where the ids of `--from-file` come from, as messages name it.
std::string list_source(const std::string& path, const Console& console) {
  return path == "-" ? "standard input" : "'" + console.quoted(path) + "'";
}

// The signal that asked the run to stop, 0 before one; and what SIGINT and SIGTERM did
// before, for the second one. Process-wide, since a signal handler reaches nothing else.
std::atomic<int> g_stop_signal{0};
struct sigaction g_int_before {};
struct sigaction g_term_before {};

extern "C" void note_stop(int sig) {
  g_stop_signal.store(sig);
  // A second Ctrl-C ends the process as it would have without us.
  ::sigaction(SIGINT, &g_int_before, nullptr);
  ::sigaction(SIGTERM, &g_term_before, nullptr);
}

// While it lives, the first SIGINT or SIGTERM is noted rather than ending the process,
// so that the call in flight finishes and the run says what it did.
class StopOnSignal {
 public:
  StopOnSignal() {
    g_stop_signal.store(0);
    struct sigaction handler {};
    handler.sa_handler = note_stop;
    ::sigemptyset(&handler.sa_mask);
    ::sigaddset(&handler.sa_mask, SIGINT);
    ::sigaddset(&handler.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &handler, &g_int_before);
    ::sigaction(SIGTERM, &handler, &g_term_before);
  }
  ~StopOnSignal() {
    ::sigaction(SIGINT, &g_int_before, nullptr);
    ::sigaction(SIGTERM, &g_term_before, nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  int signal() const { return g_stop_signal.load(); }
};

// A line for standard error, now: between the results on standard output.
void tell(const Console& console, const std::string& line) {
  (void)console.write_err(line + "\n");
}

std::span<const std::string_view> fields_of(const BulkAction& action) {
  return action.kind == IdKind::User ? std::span<const std::string_view>(kBulkUserFields)
                                     : std::span<const std::string_view>(kBulkRoomFields);
}

// The record of one id, compact JSON in the order of its fields.
std::string record_of(const BulkAction& action, const std::string& id,
                      const rpc::RpcResult<void>& result) {
  std::string record = "{";
  json::write_string(record, action.id_field);
  record += ':';
  json::write_string(record, id);
  record += result ? R"(,"ok":true)" : R"(,"ok":false)";
  if (!result) {
    const rpc::OpenRpcError& e = result.error();
    record += R"(,"kind":)";
    json::write_string(record, rpc::kind_name(e.kind));
    if (e.kind == rpc::ErrorKind::RpcError) record += R"(,"code":)" + std::to_string(e.code);
    record += R"(,"message":)";
    json::write_string(record, e.text);
  }
  record += '}';
  return record;
}

// Where the records go in the formats other than text: pretty JSON or lines.
class Records {
 public:
  Records(const format::Shape& shape, std::string& out) {
    if (shape.format == format::Format::Json) {
      pretty_.emplace(out);
    } else if (shape.format != format::Format::Text) {
      lines_.emplace(shape, out);
    }
  }
  void add(std::string_view record) {
    if (pretty_) pretty_->element(record);
    if (lines_) lines_->element(record);
  }
  void finish() {
    if (pretty_) pretty_->finish();
  }

 private:
  std::optional<json::PrettyList> pretty_;
  std::optional<format::ElementWriter> lines_;
};

rpc::RpcResult<void> dry_run(const BulkAction& action, const std::vector<std::string>& ids,
                             Context& ctx) {
  if (ctx.cli.output == format::Format::Text) {
    for (const std::string& id : ids) {
      ctx.out += "would " + std::string{action.verb} + " " + id + "\n";
    }
    ctx.out += std::to_string(ids.size()) + " " + std::string{action.noun} + " would be " +
               std::string{action.done} + "\n";
    return {};
  }
  const std::string_view names[] = {action.id_field};
  const format::Shape shape{ctx.cli.output, names, {}, 0, ctx.terminal};
  Records records(shape, ctx.out);
  for (const std::string& id : ids) {
    std::string record = "{";
    json::write_string(record, action.id_field);
    record += ':';
    json::write_string(record, id);
    record += '}';
    records.add(record);
  }
  records.finish();
  return {};
}

// A bad line as an error quotes it: its start, when it is long (a file that is no list).
std::string shortened(std::string_view line) {
  constexpr std::size_t kShown = 80;
  if (line.size() <= kShown) return std::string{line};
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string{line.substr(0, cut)} + "\xe2\x80\xa6";
}

}  // namespace

std::string bulk_question(const BulkAction& action, std::span<const std::string> ids) {
  constexpr std::size_t kShown = 3;
  std::string q = std::string{action.verb} + " " + std::to_string(ids.size()) + " " +
                  std::string{action.noun} + " (";
  for (std::size_t i = 0; i < ids.size() && i < kShown; ++i) {
    if (i > 0) q += ", ";
    q += ids[i];
  }
  if (ids.size() > kShown) q += ", \xe2\x80\xa6";
  q += ")?";
  if (action.final) q += " This cannot be undone.";
  q[0] = static_cast<char>(q[0] - 'a' + 'A');  // the verb is a lower-case word
  return q + " [y/N] ";
}

std::expected<std::vector<std::string>, std::string> read_targets(const std::string& path,
                                                                  IdKind kind, Inputs& inputs,
                                                                  const Console& console) {
  const std::string source = list_source(path, console);
  // Far more ids than a wave of spam holds, and still a bound for a file without an end.
  constexpr std::size_t kLongestList = std::size_t{64} << 20;
  auto text = inputs.file(path, kLongestList);
  if (!text) {
    return std::unexpected("--from-file: cannot read " + source + ": " + text.error());
  }
  if (text->size() > kLongestList) {
    return std::unexpected("--from-file: " + source + " holds more than 64 MiB");
  }
  auto ids = read_id_list(*text, kind);
  if (!ids) {
    return std::unexpected(
        "--from-file: line " + std::to_string(ids.error().line) + " of " + source + ": '" +
        console.quoted(shortened(ids.error().text)) + "' is not a " +
        (kind == IdKind::User ? "user id (@localpart:server)" : "room id (!opaque:server)"));
  }
  return std::move(*ids);
}

rpc::RpcResult<void> run_bulk(const BulkAction& action, const Targets& targets, Context& ctx,
                              const BulkCall& call) {
  const std::vector<std::string>& ids = targets.ids;
  if (targets.dry_run) return dry_run(action, ids, ctx);
  const format::Format output = ctx.cli.output;
  const std::vector<std::size_t> every = format::all_fields(fields_of(action));
  const format::Shape shape{output, fields_of(action),
                            ctx.cli.fields.empty() ? std::span<const std::size_t>(every)
                                                   : std::span<const std::size_t>(ctx.cli.fields),
                            0, ctx.terminal};
  if (debug_events_on()) {
    debug_event(std::string{action.doing} + " " + std::to_string(ids.size()) + " " +
                std::string{action.noun} +
                (targets.from_list ? " listed in " + list_source(targets.path, *ctx.console) : "") +
                ", one call an id");
  }
  std::size_t succeeded = 0, failed = 0, tried = 0;
  int stopped_by = 0;
  {
    Records records(shape, ctx.out);
    ProgressLine progress(*ctx.console);
    const auto show = [&](std::size_t i) {
      progress.show_text(std::string{action.doing} + " " + std::to_string(i + 1) + " of " +
                         std::to_string(ids.size()) + ": " + ids[i]);
    };
    if (!ids.empty()) show(0);
    // Once the progress line has taken the ending signals, so that the second Ctrl-C
    // still erases it on its way out.
    StopOnSignal stop;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) show(i);
      const rpc::RpcResult<void> result = call(ids[i]);
      ++tried;
      result ? ++succeeded : ++failed;
      progress.hide();
      if (output == format::Format::Text) {
        if (result) {
          ctx.out += ids[i] + " " + std::string{action.done} + "\n";
        } else {
          tell(*ctx.console, "Error: " + ids[i] + ": " + result.error().diagnostic());
        }
      } else if (output == format::Format::Ids) {
        if (result) ctx.out += ids[i] + "\n";
      } else {
        records.add(record_of(action, ids[i], result));
      }
      ctx.flush();
      stopped_by = stop.signal();
      if (stopped_by != 0) {
        if (debug_events_on())
          debug_event("stopping after " + ids[i] + ": signal " + std::to_string(stopped_by));
        break;
      }
    }
    records.finish();
    ctx.flush();
  }
  std::string summary = std::to_string(succeeded) + " of " + std::to_string(ids.size()) + " " +
                        std::string{action.noun} + " " + std::string{action.done} + ", " +
                        std::to_string(failed) + " failed";
  if (stopped_by != 0) {
    summary = "Stopped by " + std::string{stopped_by == SIGINT ? "SIGINT" : "SIGTERM"} + ": " +
              summary + ", " + std::to_string(ids.size() - tried) + " not tried";
  }
  // The one id of --user-id or --room-id has its record, and needs no count.
  if (targets.from_list) tell(*ctx.console, summary);
  ctx.status = stopped_by != 0 ? 128 + stopped_by : failed > 0 ? 1 : 0;
  return {};
}

}  // namespace velk::roomdeck
