#pragma once
// Bounded most-recently-used lists (search, find and clipboard histories):
// the newest entry first, at most `limit` entries (at least 1).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace welmo_widgets::basic {

// Which earlier copies of a pushed value go: the first equal one (a history
// that may hold repeats from elsewhere) or every equal one.
enum class MruRule : unsigned char { FirstEqual, AllEqual };

template <class T, class U>
void push_recent(std::vector<T>& list, U&& value, std::size_t limit, MruRule rule) {
  if (rule == MruRule::AllEqual) {
    std::erase(list, value);
  } else if (auto it = std::find(list.begin(), list.end(), value); it != list.end()) {
    list.erase(it);
  }
  list.insert(list.begin(), T(std::forward<U>(value)));
  const std::size_t keep = std::max<std::size_t>(limit, 1);
  if (list.size() > keep) list.resize(keep);
}

}  // namespace welmo_widgets::basic
