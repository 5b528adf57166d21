#pragma once
// Reading a harness frame's nodes by their texts, for the kit's widget tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"

namespace kit_nodes {

using welmo_core::context::Node;
using welmo_core::context::WidgetKind;

inline std::string_view text_of(const welmo_testkit::WidgetHarness& h, const Node& n) {
  const auto& arenas = h.ctx().arenas.arenas;
  std::string_view t = arenas[0].resolve(n.text);
  if (t.empty()) t = arenas[1].resolve(n.text);
  return t;
}

// The first node of the frame with this text (of this kind, when given).
inline const Node* with_text(const welmo_testkit::WidgetHarness& h, std::string_view text,
                             std::optional<WidgetKind> kind = std::nullopt) {
  for (const Node& n : h.ctx().nodes)
    if ((!kind || n.kind == *kind) && !n.text.empty() && text_of(h, n) == text) return &n;
  return nullptr;
}

// The texts of the frame's nodes of one kind, in tree order.
inline std::vector<std::string> texts(const welmo_testkit::WidgetHarness& h, WidgetKind kind) {
  std::vector<std::string> out;
  for (const Node& n : h.ctx().nodes)
    if (n.kind == kind) out.emplace_back(text_of(h, n));
  return out;
}

// The frame's node of an id, and a node's index in the frame.
inline const Node* by_id(const welmo_testkit::WidgetHarness& h, welmo_core::id::WidgetId id) {
  for (const Node& n : h.ctx().nodes)
    if (n.id == id) return &n;
  return nullptr;
}
inline std::uint32_t index_of(const welmo_testkit::WidgetHarness& h, const Node* n) {
  return static_cast<std::uint32_t>(n - h.ctx().nodes.data());
}

inline std::size_t count_kind(const welmo_testkit::WidgetHarness& h, WidgetKind kind) {
  std::size_t k = 0;
  for (const Node& n : h.ctx().nodes) k += n.kind == kind ? 1 : 0;
  return k;
}

}  // namespace kit_nodes
