#pragma once
// Captures oslayer diagnostic events for the lifetime of the object, so a test
// can assert "one warning with target X naming slot 7". The previous sink is
// put back on destruction. Events from every thread are captured.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "oslayer/events.hpp"

namespace vesk_testing {

class CapturedEvents {
 public:
  using Event = oslayer::events::Event;
  using Level = oslayer::events::Level;

  CapturedEvents();
  ~CapturedEvents();
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;

  // A copy of everything captured so far, in emission order.
  std::vector<Event> events() const;
  // Events of one level (and target, when given).
  std::vector<Event> at_level(Level level, std::string_view target = {}) const;
  std::vector<Event> warnings(std::string_view target = {}) const {
    return at_level(Level::Warn, target);
  }
  std::vector<Event> with_target(std::string_view target) const;
  // Events whose message contains the text (and of the target, when given).
  std::vector<Event> matching(std::string_view message_part, std::string_view target = {}) const;
  // The first event with a field of that name and value.
  std::optional<Event> with_field(std::string_view name, std::string_view value) const;
  std::size_t size() const;
  void clear();

 private:
  void record(const Event& e);

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  oslayer::events::Sink previous_;
};

}  // namespace vesk_testing
