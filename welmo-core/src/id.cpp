/*
 * Derives widget ids by hashing a label, container or counter together with the value of top(), so
 * the same input under another scope gives another id. Scope ids and counters are pushed and
 * popped in pairs, which keeps both vectors aligned. Each result passes through nonzero_id.
 */
#include "welmo-core/id.hpp"

namespace welmo_core::id {
namespace {
using welmo_arena::hash::fold_mul;
using welmo_arena::hash::hash_bytes;
using welmo_arena::hash::kSecret1;
}  // namespace

IdStack IdStack::make() {
  IdStack s;
  s.scope_ids.reserve(32);
  s.scope_counters.reserve(32);
  s.scope_ids.push_back(kRootSeed);
  s.scope_counters.push_back(0);
  return s;
}

void IdStack::push_str(std::string_view label) {
  scope_ids.push_back(nonzero_id(hash_bytes(label, top())));
  scope_counters.push_back(0);
}

void IdStack::push_child_scope(WidgetId container) {
  scope_ids.push_back(child_scope(container));
  scope_counters.push_back(0);
}

void IdStack::pop() {
  if (!scope_ids.empty()) scope_ids.pop_back();
  if (!scope_counters.empty()) scope_counters.pop_back();
}

void IdStack::reset_to_root() {
  // A stack emptied by unbalanced pops gets its root back.
  if (scope_ids.empty()) scope_ids.push_back(kRootSeed);
  if (scope_counters.empty()) scope_counters.push_back(0);
  scope_ids.resize(1);
  scope_counters.resize(1);
  scope_counters[0] = 0;
}

WidgetId IdStack::counter_id() noexcept {
  // With no counter left to advance, repeated calls return the id that n = 0 would give.
  if (scope_counters.empty()) return nonzero_id(fold_mul(top() ^ kSecret1, kChildConstant));
  // Ids depend on the order of calls within a scope, and a newly pushed scope counts from 0 again.
  const std::uint32_t n = scope_counters.back()++;
  return nonzero_id(fold_mul(top() ^ kSecret1, kChildConstant ^ n));
}

WidgetId IdStack::child_scope(WidgetId container) const noexcept {
  return nonzero_id(fold_mul(top() ^ kSecret1, container ^ kChildConstant));
}

}  // namespace welmo_core::id
