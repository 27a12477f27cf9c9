#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velk/events/events.hpp"
#include "velk/logger/logger.hpp"

namespace velk::log {

/// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view console_tag(events::Level level);
/// The level a record of the event is written at: trace as debug, the others as named.
Level log_level(events::Level level);
/// The event's message: text values of fields named "message" appended verbatim; any
/// other value of such a field replaces the message with its debugging form.
std::string event_message(const events::Event& event);

/// Where the echo of trace, debug and info events goes; warn and error always go to
/// standard error.
enum class EchoStream : std::uint8_t { standard_output, standard_error };

/// Echoes each event as "[TAG] message" (trace to info on `low_levels`, standard output by
/// default; warn and error on standard error) and logs it as one record of its source. An
/// echo to a terminal shows the message as the terminal rule writes it (\n, \u{1b}, ...);
/// the record keeps the message itself. An echo that cannot be written is dropped; the
/// record is still logged. Without a logger (null) the event is only echoed.
class EventBridge : public events::Handler {
 public:
  EventBridge(std::string source, std::shared_ptr<Logger> logger,
              EchoStream low_levels = EchoStream::standard_output);
  void on_event(const events::Event& event) override;

 private:
  std::string source_;
  std::shared_ptr<Logger> logger_;
  EchoStream low_levels_;
  bool terminal_out_;  // standard output is a terminal
  bool terminal_err_;  // standard error is
};

}  // namespace velk::log
