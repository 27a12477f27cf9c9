#include "velk/logger/bridge.hpp"

#include <cstdio>

#include "velk/logger/line.hpp"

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

std::uint8_t level_code(events::Level level) {
  switch (level) {
    case events::Level::trace:
    case events::Level::debug:
      return kCodeDebug;
    case events::Level::info:
      return kCodeInfo;
    case events::Level::warn:
      return kCodeWarn;
    case events::Level::error:
      return kCodeError;
  }
  return kCodeError;
}

std::string event_message(const events::Event& event) {
  std::string message;
  for (const auto& field : event.fields) {
    if (field.name != "message") continue;
    if (const auto* text = std::get_if<std::string_view>(&field.value)) {
      message.append(*text);
    } else {
      message = events::debug_format(field.value);
    }
  }
  return message;
}

EventBridge::EventBridge(std::string source, std::shared_ptr<Logger> logger)
    : source_(std::move(source)), logger_(std::move(logger)) {}

void EventBridge::on_event(const events::Event& event) {
  const std::string message = event_message(event);

  std::string echo;
  echo.reserve(message.size() + 9);
  echo += '[';
  echo += console_tag(event.level);
  echo += "] ";
  echo += message;
  echo += '\n';
  FILE* stream = event.level >= events::Level::warn ? stderr : stdout;
  // An echo that cannot be written (closed stream, broken pipe) is given up: logging never
  // fails the code that emitted the event, and the record below is still kept. The error
  // flag is cleared so that the command's own output is judged on its own writes.
  if (std::fwrite(echo.data(), 1, echo.size(), stream) != echo.size() || std::fflush(stream) != 0) {
    std::clearerr(stream);
  }

  logger_->log(source_, level_code(event.level), message);
}

}  // namespace velk::log
