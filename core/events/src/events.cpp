/*
 * Turns filter text such as `a=info,warn` into directives, decides by them which events pass, and
 * hands those to the one installed handler. Text goes through parse_directive_list and
 * parse_directive into a Filter, which an install moves into an Installed record beside the
 * handler. A dispatch loads that record, asks its filter, masks the field texts if there are
 * secrets, and calls the handler on the caller's thread. The record is published once and stays
 * until its dispatcher is destroyed, so readers take no lock; events before an install are
 * dropped. The free functions at the end work on one process-wide Dispatcher.
 */
#include "velk/events/events.hpp"

#include "velk/events/secrets.hpp"
#include "velk/text/debug_string.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace velk::events {
namespace {

// Indexed by the numeric value of Level, both in parsing and in naming, so the order must follow
// the enumerators.
constexpr std::array<std::string_view, 5> kLevelNames = {"trace", "debug", "info", "warn", "error"};

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  auto b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlank);
  return s.substr(b, e - b + 1);
}

// ASCII only, and only `a` is lowered: `b` must already be lower case. "TRACE" against "trace" is
// equal, the reverse is not.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

struct LevelText {
  bool known = false;
  std::optional<Level> level;  // absent with `known`: "off"
};

// Three outcomes: "WARN" is known with a level, "off" is known without one, "loud" is not known.
// Check `known` first, since an absent level alone does not tell the last two apart.
LevelText parse_level(std::string_view s) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (iequals(s, kLevelNames[i])) return {true, static_cast<Level>(i)};
  }
  return {iequals(s, "off"), std::nullopt};
}

bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-';
  });
}

}  // namespace

std::string_view level_name(Level level) {
  auto i = static_cast<std::size_t>(level);
  return i < kLevelNames.size() ? kLevelNames[i] : "?";
}

std::string debug_format(const Value& value) {
  struct Visitor {
    std::string operator()(std::string_view s) const {
      std::string out;
      text::write_debug_string(out, s);
      return out;
    }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      std::string out(buf, ec == std::errc{} ? end : buf);
      // to_chars writes 2.0 as "2", so ".0" is added to keep it apart from an integer. A point or
      // an exponent already does that, and the 'n' leaves "nan" and "inf" alone.
      if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
      return out;
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(DebugText t) const { return std::string(t.text); }
  };
  return std::visit(Visitor{}, value);
}

std::string DirectiveError::message() const {
  return "invalid filter directive '" + directive + "': " + reason;
}

std::string DirectiveError::debug() const {
  std::string out = "DirectiveError { directive: ";
  text::write_debug_string(out, directive);
  out += ", reason: ";
  text::write_debug_string(out, reason);
  out += " }";
  return out;
}

// An error carries the text as given, blanks included; only the parsing works on the trimmed copy.
std::expected<Directive, DirectiveError> parse_directive(std::string_view text) {
  auto fail = [&](std::string reason) {
    return std::unexpected(DirectiveError{std::string(text), std::move(reason)});
  };
  auto s = trim(text);
  if (s.empty()) return fail("empty directive");
  auto eq = s.find('=');
  if (eq == std::string_view::npos) {
    // Levels are tried before targets, so a bare "debug" is never a target. It gets the empty
    // target, which is a prefix of every target.
    if (auto level = parse_level(s); level.known) return Directive{"", level.level};
    if (valid_target(s)) return Directive{std::string(s), Level::trace};
    return fail("not a level or a target");
  }
  auto target = trim(s.substr(0, eq));
  // The split is at the first '=', so "a=info=debug" leaves "info=debug" here, which is refused as
  // an unknown level.
  auto level_text = trim(s.substr(eq + 1));
  if (target.empty()) return fail("missing target before '='");
  if (!valid_target(target)) return fail("invalid target");
  auto level = parse_level(level_text);
  if (!level.known) return fail("unknown level");
  return Directive{std::string(target), level.level};
}

DirectiveList parse_directive_list(std::string_view text) {
  DirectiveList out;
  while (true) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    if (!trim(item).empty()) {
      if (auto d = parse_directive(item)) {
        out.directives.push_back(std::move(*d));
      } else {
        out.rejected.emplace_back(trim(item));
      }
    }
    // Must come before the remove_prefix: npos + 1 wraps to 0, and the last item would be read
    // forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void Filter::add(Directive directive) {
  // One directive per target: a later one replaces the earlier, so two matches in `enabled` can
  // never tie in length.
  auto same = std::find_if(directives_.begin(), directives_.end(),
                           [&](const Directive& d) { return d.target == directive.target; });
  if (same != directives_.end()) {
    *same = std::move(directive);
  } else {
    directives_.push_back(std::move(directive));
  }
  // Computed afresh, as a replacement can raise the minimum: "a=trace" then "a=error" takes it
  // from 0 to 4. With only "off" directives it stays 0xff and `enabled` refuses at once.
  min_level_ = 0xff;
  for (const auto& d : directives_) {
    if (d.level) min_level_ = std::min(min_level_, static_cast<std::uint8_t>(*d.level));
  }
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (static_cast<std::uint8_t>(level) < min_level_) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // A plain byte prefix: "a" matches "ab" as well as "a::b". The longest match decides alone,
    // even when it is stricter than a shorter one or is "off".
    if (target.starts_with(d.target) && (!best || d.target.size() > best->target.size())) {
      best = &d;
    }
  }
  return best && best->level && level >= *best->level;
}

// Valid directives are added even when others are refused, and they replace those the filter
// already has for the same target. The warning is returned, not written; it is empty when nothing
// was refused.
std::string add_env_directives(Filter& filter) {
  const char* value = std::getenv(kFilterEnv);
  if (!value) return {};
  auto list = parse_directive_list(value);
  for (auto& d : list.directives) filter.add(std::move(d));
  if (list.rejected.empty()) return {};
  std::string line = std::string("warning: ignoring invalid ") + kFilterEnv + " directives: ";
  for (std::size_t i = 0; i < list.rejected.size(); ++i) {
    if (i) line += ", ";
    text::write_debug_string(line, list.rejected[i]);
  }
  line += '\n';
  return line;
}

// Not changed once published, which is what lets threads read it without a lock. `secrets` is
// borrowed: the caller's object must outlive the last dispatch.
struct Dispatcher::Installed {
  Filter filter;
  std::shared_ptr<Handler> handler;
  const Secrets* secrets;  // null when there is nothing to mask
};

// No other thread may still be in a dispatch here, as it reads the record through a bare pointer.
Dispatcher::~Dispatcher() {
  delete installed_.load(std::memory_order_acquire);
}

std::expected<void, InstallError> Dispatcher::install(Filter filter,
                                                      std::shared_ptr<Handler> handler) {
  return install_masked(std::move(filter), std::move(handler), nullptr);
}

std::expected<void, InstallError> Dispatcher::install(Filter filter,
                                                      std::shared_ptr<Handler> handler,
                                                      const Secrets& secrets) {
  return install_masked(std::move(filter), std::move(handler), &secrets);
}

std::expected<void, InstallError> Dispatcher::install_masked(Filter filter,
                                                             std::shared_ptr<Handler> handler,
                                                             const Secrets* secrets) {
  auto fresh = std::make_unique<Installed>(std::move(filter), std::move(handler), secrets);
  const Installed* expected = nullptr;
  // Succeeds only from null, so of several racing installs one wins. The release half makes the
  // filled record visible to the acquire loads; a loser's record is still owned by `fresh` and
  // freed on return.
  if (!installed_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    return std::unexpected(InstallError::already_installed);
  }
  fresh.release();
  return {};
}

bool Dispatcher::enabled(Level level, std::string_view target) const {
  const Installed* in = installed_.load(std::memory_order_acquire);
  return in && in->filter.enabled(level, target);
}

namespace {

// The handler sees the event with every secret in its texts masked, so that no echo, log
// line or other handler can show one.
void dispatch_masked(Handler& handler, const Secrets& secrets, Level level, std::string_view target,
                     std::span<const Field> fields) {
  std::vector<std::string> texts;
  // Each field adds at most one text, so this capacity suffices and emplace_back never
  // reallocates. A reallocation would move the strings and leave earlier views dangling, above all
  // for short ones stored inside the string object.
  texts.reserve(fields.size());  // the fields below point into it
  std::vector<Field> masked(fields.begin(), fields.end());
  for (auto& field : masked) {
    if (const auto* text = std::get_if<std::string_view>(&field.value)) {
      field.value = std::string_view(texts.emplace_back(secrets.mask(*text)));
    } else if (const auto* debug = std::get_if<DebugText>(&field.value)) {
      field.value = DebugText{texts.emplace_back(secrets.mask(debug->text))};
    }
  }
  // The masked texts die when this function returns, so a handler must copy what it wants to keep.
  handler.on_event(Event{level, target, masked});
}

}  // namespace

void Dispatcher::dispatch(Level level, std::string_view target,
                          std::span<const Field> fields) const {
  const Installed* in = installed_.load(std::memory_order_acquire);
  // The filter is asked here too, so callers need not call `enabled` first, and masking is paid
  // for only by events that pass.
  if (!in || !in->filter.enabled(level, target) || !in->handler) return;
  if (in->secrets && !in->secrets->empty()) {
    return dispatch_masked(*in->handler, *in->secrets, level, target, fields);
  }
  in->handler->on_event(Event{level, target, fields});
}

// Created by the first call; the language runs that initialization once even when threads race to
// it.
Dispatcher& global() {
  // Never destroyed: threads may still emit while static objects are torn down.
  static Dispatcher* const instance = new Dispatcher;
  return *instance;
}

std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler) {
  return global().install(std::move(filter), std::move(handler));
}

std::expected<void, InstallError> install(Filter filter, std::shared_ptr<Handler> handler,
                                          const Secrets& secrets) {
  return global().install(std::move(filter), std::move(handler), secrets);
}

bool enabled(Level level, std::string_view target) {
  return global().enabled(level, target);
}

void emit(Level level, std::string_view target, std::span<const Field> fields) {
  global().dispatch(level, target, fields);
}

// The message travels as a single field named "message", which lives on this stack frame for the
// length of the call.
void emit(Level level, std::string_view target, std::string_view message) {
  const Field field{"message", message};
  global().dispatch(level, target, std::span<const Field>(&field, 1));
}

}  // namespace velk::events
