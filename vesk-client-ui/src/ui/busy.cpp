/*
 * Counts overlapping operations and queues one label for each, keeping the busy flag set until the
 * count returns to zero. A blank label is replaced by a default text before it is queued.
 */
#include "vesk-client-ui/ui/busy.hpp"

#include <limits>
#include <utility>

#include "oslayer/text.hpp"

namespace vesk_client_ui::ui {

void BusyState::begin(const std::string& label, bool portuguese) { begin_owned(label, portuguese); }

void BusyState::begin_owned(std::string label, bool portuguese) {
  if (oslayer::text::trim_unicode_space(label).empty())
    label = std::string(portuguese ? kBusyDefaultPortuguese : kBusyDefaultEnglish);
  labels.push_back(std::move(label));
  if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
  busy = true;
}

void BusyState::end() {
  // Drops the oldest label, whichever operation has just ended.
  if (!labels.empty()) labels.erase(labels.begin());
  if (count > 0) --count;
  if (count == 0) labels.clear();
  busy = count != 0;
}

}  // namespace vesk_client_ui::ui
