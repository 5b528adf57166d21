#include "oslayer/events.hpp"

#include <cstdio>
#include <mutex>

namespace oslayer::events {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink s;
  return s;
}

void write_stderr(const Event& e) {
  std::string line = fmt::format("{} {}: {}", level_name(e.level), e.target, e.message);
  for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

const std::string* Event::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

bool sink_installed() {
  std::lock_guard lock(sink_mutex());
  return static_cast<bool>(current_sink());
}

void emit(Event event) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(event);
  } else {
    write_stderr(event);
  }
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace oslayer::events
