/*
 * Records the process's events while an object lives, by putting its own sink in place of the
 * current one and restoring that on destruction. Events may arrive on other threads, so recording
 * and queries share one mutex. Queries hand out copies, which stay valid after more events arrive
 * or the list is cleared.
 */
#include "vesk-testing/captured_events.hpp"

namespace vesk_testing {

CapturedEvents::CapturedEvents() {
  // The sink holds this object's address, so the object must stay where it was built. Nested
  // captures must end in reverse order, or an old sink comes back too early.
  previous_ = oslayer::events::set_sink([this](const Event& e) { record(e); });
}

CapturedEvents::~CapturedEvents() { oslayer::events::set_sink(std::move(previous_)); }

void CapturedEvents::record(const Event& e) {
  std::lock_guard lock(mutex_);
  events_.push_back(e);
}

std::vector<CapturedEvents::Event> CapturedEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// An empty target matches every target, as it does in matching().
std::vector<CapturedEvents::Event> CapturedEvents::at_level(Level level,
                                                            std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.level == level && (target.empty() || e.target == target)) out.push_back(e);
  return out;
}

std::vector<CapturedEvents::Event> CapturedEvents::with_target(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.target == target) out.push_back(e);
  return out;
}

std::vector<CapturedEvents::Event> CapturedEvents::matching(std::string_view message_part,
                                                            std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.message.find(message_part) != std::string::npos && (target.empty() || e.target == target))
      out.push_back(e);
  return out;
}

// Returns the earliest event whose field has exactly this text; an event without the field is
// passed over.
std::optional<CapturedEvents::Event> CapturedEvents::with_field(std::string_view name,
                                                                std::string_view value) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : events_)
    if (const std::string* v = e.field(name); v && *v == value) return e;
  return std::nullopt;
}

std::size_t CapturedEvents::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void CapturedEvents::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace vesk_testing
