#include "velk/logger/bridge.hpp"

#include <unistd.h>

#include "velk/text/terminal.hpp"
#include "velk/text/write_all.hpp"

namespace velk::log {

std::string_view console_tag(events::Level level) {
  switch (level) {
    case events::Level::trace:
      return "TRACE";
    case events::Level::debug:
      return "DEBUG";
    case events::Level::info:
      return "INFO";
    case events::Level::warn:
      return "WARN";
    case events::Level::error:
      return "ERROR";
  }
  return "ERROR";
}

Level log_level(events::Level level) {
  switch (level) {
    case events::Level::trace:
    case events::Level::debug:
      return Level::debug;
    case events::Level::info:
      return Level::info;
    case events::Level::warn:
      return Level::warn;
    case events::Level::error:
      return Level::error;
  }
  return Level::error;
}

namespace {

// Appends the event's message to `out`; a value that replaces the message replaces only
// what this call appended.
void append_event_message(std::string& out, const events::Event& event) {
  const std::size_t start = out.size();
  for (const auto& field : event.fields) {
    if (field.name != "message") continue;
    if (const auto* text = std::get_if<std::string_view>(&field.value)) {
      out.append(*text);
    } else {
      out.resize(start);
      out += events::debug_format(field.value);
    }
  }
}

}  // namespace

std::string event_message(const events::Event& event) {
  std::string message;
  append_event_message(message, event);
  return message;
}

EventBridge::EventBridge(std::string source, std::shared_ptr<Logger> logger, EchoStream low_levels)
    : source_(std::move(source)),
      logger_(std::move(logger)),
      low_levels_(low_levels),
      terminal_out_(::isatty(STDOUT_FILENO) == 1),
      terminal_err_(::isatty(STDERR_FILENO) == 1) {}

void EventBridge::on_event(const events::Event& event) {
  // Reused per thread: an event costs no allocation once the buffers have grown.
  thread_local std::string echo;
  thread_local std::string message;
  message.clear();
  append_event_message(message, event);

  const bool to_stderr =
      event.level >= events::Level::warn || low_levels_ == EchoStream::standard_error;
  const int fd = to_stderr ? STDERR_FILENO : STDOUT_FILENO;
  echo.clear();
  echo += '[';
  echo += console_tag(event.level);
  echo += "] ";
  // A server's text in a trace must not drive the terminal of the person reading it.
  if (to_stderr ? terminal_err_ : terminal_out_) {
    text::write_visible(echo, message);
  } else {
    echo += message;
  }
  // An echo that cannot be written (closed stream, broken pipe) is given up: logging never
  // fails the code that emitted the event, and the record below is still kept.
  echo += '\n';
  (void)text::write_all(fd, echo);

  if (logger_) logger_->log(source_, log_level(event.level), message);
}

}  // namespace velk::log
