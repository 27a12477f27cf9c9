#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::events {

class Secrets;

/// Severity, least severe first.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

/// "trace", "debug", "info", "warn" or "error".
std::string_view level_name(Level level);

/// A value that the emitter already rendered in its debugging form.
struct DebugText {
  std::string_view text;
};

/// The value of one event field. Text is borrowed for the duration of the event.
using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, DebugText>;

/// Debugging form of a value: text quoted and escaped, numbers in decimal (floats keep a
/// fraction part), bools as true/false, `DebugText` unchanged.
std::string debug_format(const Value& value);

struct Field {
  std::string_view name;
  Value value;
};

/// One event as a handler sees it; everything is borrowed from the emitter.
struct Event {
  Level level;
  std::string_view target;
  std::span<const Field> fields;
};

/// Receives every event that passed the filter, synchronously on the emitting thread.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void on_event(const Event& event) = 0;
};

/// Level threshold for a target prefix; `off` silences the prefix.
struct Directive {
  std::string target;          // empty: every target
  std::optional<Level> level;  // absent: off
  friend bool operator==(const Directive&, const Directive&) = default;
};

/// Why a directive text was refused.
struct DirectiveError {
  std::string directive;
  std::string reason;
  /// `invalid filter directive 'x': reason`
  std::string message() const;
  /// `DirectiveError { directive: "x", reason: "..." }`
  std::string debug() const;
};

/// Parses "target=level", a bare "level" (every target) or a bare "target" (every level
/// of it). Levels: trace, debug, info, warn, error, off (any case). Targets are letters,
/// digits and "_", ":", ".", "-". Blanks around either part are ignored.
std::expected<Directive, DirectiveError> parse_directive(std::string_view text);

/// A list separated by ","; empty items are skipped, refused items are returned apart.
struct DirectiveList {
  std::vector<Directive> directives;
  std::vector<std::string> rejected;
};
DirectiveList parse_directive_list(std::string_view text);

/// Which events pass. The directive with the longest target that is a prefix of the
/// event's target decides; an event no directive covers is dropped.
class Filter {
 public:
  /// A later directive for exactly the same target replaces the earlier one.
  void add(Directive directive);
  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
  std::uint8_t min_level_ = 0xff;  // lowest level any directive lets through
};

/// The filter environment variable.
inline constexpr const char* kFilterEnv = "VELK_LOG";

/// Adds the directives of `kFilterEnv` (when set) to `filter`. Refused directives are
/// skipped; the returned line names them ("warning: ignoring invalid VELK_LOG directives:
/// ...\n") for the caller to show, and is empty when there are none.
[[nodiscard]] std::string add_env_directives(Filter& filter);

/// Why `install` refused.
enum class InstallError { already_installed };

/// The filter and handler of one process; the global one is reached through the free
/// functions below. Tests may make their own.
class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  ~Dispatcher();

  /// Installs once; a second installation is refused and leaves the first in place.
  std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler);
  /// Same, the handler seeing every text of an event masked through `secrets`, which the
  /// caller keeps, unchanged, for as long as this dispatcher may dispatch.
  std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler,
                                            const Secrets& secrets);
  bool enabled(Level level, std::string_view target) const;
  /// Hands the event to the handler when it passes the filter.
  void dispatch(Level level, std::string_view target, std::span<const Field> fields) const;

 private:
  struct Installed;
  std::expected<void, InstallError> install_masked(Filter filter, std::shared_ptr<Handler> handler,
                                                   const Secrets* secrets);
  std::atomic<const Installed*> installed_{nullptr};
};

/// The process-wide dispatcher; it and what is installed in it live until the process ends.
Dispatcher& global();

/// Installs the process-wide handler (once per process).
std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler);
/// Same, masking through `secrets`, which must then stay until the process ends.
std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler,
                                          const Secrets& secrets);

/// True when an event of `level` under `target` would pass the installed filter; false
/// when no handler is installed. Cheap: check it before formatting.
bool enabled(Level level, std::string_view target);

/// Emits an event with the given fields.
void emit(Level level, std::string_view target, std::span<const Field> fields);

/// Emits an event whose only field is "message".
void emit(Level level, std::string_view target, std::string_view message);

}  // namespace velk::events
