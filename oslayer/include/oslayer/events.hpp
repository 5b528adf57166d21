#pragma once
// Structured diagnostic events: a level, a target naming the module
// ("vesk_cas::pack"), a message and named fields. They go to stderr unless a
// sink is installed; tests install a capturing sink (vesk_testing::CapturedEvents).

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace oslayer::events {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, or nullptr.
  const std::string* field(std::string_view name) const;
};

using Sink = std::function<void(const Event&)>;

// Installs a process-wide sink and returns the previous one (empty = stderr).
Sink set_sink(Sink sink);
// Whether a sink is installed, i.e. events go elsewhere than to stderr.
bool sink_installed();

void emit(Event event);

inline void emit(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Event{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}

// Field helper: field("pack_id", 7), field("path", p.string()).
template <class T>
Field field(std::string name, const T& value) {
  return Field{std::move(name), fmt::format("{}", value)};
}

const char* level_name(Level level);

}  // namespace oslayer::events
