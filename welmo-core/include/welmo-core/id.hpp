#pragma once
// Widget ids. A widget is tied to last frame's widget only by its WidgetId,
// derived from its label and the scope it is called in (or, unlabelled, from
// the scope's child counter), so ids are stable while the call tree is.
// 0 never occurs as an id: every rule that could give 0 gives 1.

#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-arena/hash.hpp"

namespace welmo_core::id {

using WidgetId = std::uint64_t;

// Child constant and root scope seed of the id scheme.
inline constexpr std::uint64_t kChildConstant = 0x108b1349e3c2baf6ULL;
inline constexpr std::uint64_t kRootSeed = 0x517cc1b727220a95ULL;

[[nodiscard]] constexpr WidgetId nonzero_id(std::uint64_t h) noexcept { return h == 0 ? 1 : h; }

// Scope ids and one child counter per scope, kept in step.
struct IdStack {
  static IdStack make();  // the root entry R with counter 0, room for 32

  // Top scope id, 0 when the list is empty.
  [[nodiscard]] std::uint64_t top() const noexcept { return scope_ids.empty() ? 0 : scope_ids.back(); }

  // A scope made from a label; an empty label is hashed like any other.
  void push_str(std::string_view label);
  // The scope a container with id x opens for its children.
  void push_child_scope(WidgetId container);
  // Removes the last scope with its counter (nothing when empty).
  void pop();
  // Back to the root entry with counter 0, as every frame starts.
  void reset_to_root();

  // Id of a labelled node in the current scope. In line: a leaf whose label
  // changed asks for it once a frame.
  [[nodiscard]] WidgetId labelled_id(std::string_view label) const noexcept {
    return nonzero_id(welmo_arena::hash::hash_bytes(label, top()));
  }
  // Id of the next unlabelled node; advances the current scope's counter.
  WidgetId counter_id() noexcept;
  // Scope id a container with id x gives its children (not pushed).
  [[nodiscard]] WidgetId child_scope(WidgetId container) const noexcept;

  std::vector<std::uint64_t> scope_ids;
  std::vector<std::uint32_t> scope_counters;
};

}  // namespace welmo_core::id
