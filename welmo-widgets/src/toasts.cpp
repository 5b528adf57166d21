/*
 * Keeps the queue of toast messages and works out where their stack sits in the viewport. Pushing
 * adds a toast or refreshes the newest one, pruning drops the expired ones, and the layout helpers
 * turn sizes into a clamped width and origin. The items and ids are parallel arrays that must
 * change together, while repeat counts and dismissal marks are keyed by id and go when the toast
 * goes.
 */
#include "welmo-widgets/toasts.hpp"

#include <algorithm>
#include <cmath>

namespace welmo_widgets::toasts {

ToastQueue& ToastQueue::width(float w) noexcept {
  stack_width = w > kMinStackWidth ? w : kMinStackWidth;
  return *this;
}

ToastQueue& ToastQueue::max_visible(std::uint64_t n) noexcept {
  max_visible_count = n;
  return *this;
}

std::uint64_t ToastQueue::next_id() noexcept {
  const std::uint64_t id = next;
  // The wrap goes to 1, so an overflow does not hand out 0.
  next = next == std::numeric_limits<std::uint64_t>::max() ? 1 : next + 1;
  return id;
}

void ToastQueue::push(std::string_view text, float duration, ToastSeverity severity) {
  // NaN is raised to the minimum too rather than living forever.
  const float d = duration > kMinToastSeconds ? duration : kMinToastSeconds;
  // Only the newest toast can absorb a repeat, and not once it is being dismissed.
  if (!items.empty() && items.back().text == text && items.back().severity == severity &&
      !dismissing.contains(ids.back())) {
    items.back().remaining = d;
    // A missing entry stands for 1, so the first repeat inserts 1 and raises it to 2.
    std::uint32_t& count = repeats.try_emplace(ids.back(), 1).first->second;
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    return;
  }
  items.push_back({std::string(text), d, 1, severity});
  ids.push_back(next_id());
}

std::uint32_t ToastQueue::repeat_count(std::uint64_t id) const noexcept {
  const auto it = repeats.find(id);
  return it == repeats.end() ? 1 : it->second;
}

void ToastQueue::prune() {
  std::size_t out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The negated test also drops a NaN time. Survivors slide down in place and keep their order.
    if (!(items[i].remaining > 0.0f)) {
      repeats.erase(ids[i]);
      dismissing.erase(ids[i]);
      continue;
    }
    if (out != i) {
      items[out] = std::move(items[i]);
      ids[out] = ids[i];
    }
    ++out;
  }
  items.resize(out);
  ids.resize(out);
}

void ToastQueue::clear() noexcept {
  items.clear();
  ids.clear();
  repeats.clear();
  dismissing.clear();
}

std::size_t ToastQueue::shown() const noexcept {
  // A limit of 0 still shows one toast.
  const std::uint64_t limit = std::max<std::uint64_t>(max_visible_count, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(items.size(), limit));
}

float clamp_toast_dt(float dt) noexcept { return std::isfinite(dt) ? std::clamp(dt, 0.0f, kMaxToastDt) : 0.0f; }

float stack_width_for(float width, float viewport_width) noexcept {
  return std::clamp(width, kMinStackWidth, std::fmax(viewport_width - 16.0f, kMinStackWidth));
}

StackOrigin stack_origin(ToastAnchor anchor, float stack_width, float stack_height, float viewport_width,
                         float viewport_height) noexcept {
  const bool centred = anchor == ToastAnchor::TopCenter || anchor == ToastAnchor::BottomCenter;
  const bool bottom = anchor == ToastAnchor::BottomRight || anchor == ToastAnchor::BottomCenter;
  const float x = centred ? std::fmax((viewport_width - stack_width) / 2, 8.0f)
                          : std::fmax(viewport_width - stack_width - 16.0f, 8.0f);
  // A 320 by 100 stack at the bottom right of an 800 by 600 viewport gets x 464 and y 484.
  const float y = bottom ? std::fmax(viewport_height - stack_height - 16.0f, 56.0f) : 48.0f;
  return {x, y};
}

std::string_view first_line(std::string_view text) noexcept { return text.substr(0, text.find('\n')); }

bool swipe_dismisses(float offset, float stack_width) noexcept {
  return std::fabs(offset) >= 0.35f * stack_width;
}

}  // namespace welmo_widgets::toasts
