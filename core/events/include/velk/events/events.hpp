#pragma once
// PLACEHOLDER for the event facility; the events work fills it in. What emitters rely on:
//
//   namespace velk::events {
//   enum class Level : std::uint8_t { trace, debug, info, warn, error };
//   /// True when an event of `level` under `target` would pass the installed filter;
//   /// false when no handler is installed. Cheap: check it before formatting.
//   bool enabled(Level level, std::string_view target);
//   /// Emits an event whose only field is "message".
//   void emit(Level level, std::string_view target, std::string_view message);
//   }
