#pragma once
// The accessibility snapshot: a flat, self-contained copy of the accessible
// nodes of the frame just drawn, with tree links, names, values, ranges,
// states and rectangles. Built only on request; once built it never changes
// and owns every text, so it outlives the frame arena it was read from and is
// shared read-only by everybody who asked for it.
//
// This A11yNode is the platform's exported node, not the Context's value
// record welmo_core::accessibility::A11yNode.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo_core::context {
struct Context;
}

namespace welmo_platform::a11y {

struct A11yRange {
  double min = 0.0;
  double max = 0.0;
  double value = 0.0;
  friend bool operator==(const A11yRange&, const A11yRange&) = default;
};

// Pattern bits of A11yNode::patterns.
inline constexpr std::uint32_t kPatternInvoke = 0x01;
inline constexpr std::uint32_t kPatternToggle = 0x02;
inline constexpr std::uint32_t kPatternValue = 0x04;
inline constexpr std::uint32_t kPatternRangeValue = 0x08;
inline constexpr std::uint32_t kPatternSelectionItem = 0x10;
inline constexpr std::uint32_t kPatternScroll = 0x20;
inline constexpr std::uint32_t kPatternFocusable = 0x40;
inline constexpr std::uint32_t kPatternExpandCollapse = 0x80;

struct A11yNode {
  std::optional<std::uint64_t> parent;  // nearest included ancestor; none: a child of the root
  std::optional<A11yRange> range;
  std::string name;
  std::string automation_id;            // "welmo-" + 16 hex digits, empty for id 0
  std::vector<std::uint64_t> children;  // ascending
  std::optional<std::string> value_text;
  std::uint64_t id = 0;                  // the widget id, stable across frames
  std::array<float, 4> rect{};           // x, y, width, height, client device pixels
  std::array<float, 2> scroll_offset{};
  std::array<float, 2> scroll_max{};
  std::array<float, 2> scroll_viewport{};
  std::uint32_t patterns = 0;
  std::uint8_t disabled = 0;
  std::uint8_t focused = 0;
  std::uint8_t offscreen = 0;
  std::uint8_t selected = 0;
  std::uint8_t toggled = 2;   // 0 off, 1 on, 2 not a toggle
  std::uint8_t expanded = 2;  // 0 collapsed, 1 expanded, 2 not expandable
  std::uint8_t live = 0;      // 0 off, 1 polite, 2 assertive
  std::uint8_t kind = 0;      // WidgetKind
};

struct A11ySnapshot {
  std::string root_name;
  std::vector<A11yNode> nodes;
};

using SharedSnapshot = std::shared_ptr<const A11ySnapshot>;

// Where the snapshot reads a widget's accessibility state in its NodeStyle
// (the table beside NodeStyle says the same).
inline constexpr std::size_t kValueTextSlot = 0;  // access_texts[0]
inline constexpr std::size_t kToggleByte = 0;     // mode_bytes[0]
inline constexpr std::size_t kExpansionByte = 1;  // mode_bytes[1]
inline constexpr std::size_t kSelectionByte = 2;  // mode_bytes[2]
inline constexpr std::size_t kLiveOption = 0;     // access_options[0], 0 = the kind's default

// What a WidgetKind contributes, one row per kind.
inline constexpr std::uint8_t kWidgetKindCount = 50;
enum Listing : std::uint8_t { kNotListed = 0, kListed = 1, kListedNamed = 2 };
struct KindRow {
  const char* name;           // also the default accessible name
  std::uint32_t control_type;  // the automation control type id
  Listing listing;             // included without input (kListedNamed: only with a name)
  std::uint32_t bits;          // pattern bits
  bool focusable;
  bool expand_always;
  std::uint8_t live;  // default live setting
  bool default_range;  // {0, 1, 0} when the widget sets no value
};
// Kinds above the table read as Custom.
[[nodiscard]] const KindRow& kind_row(std::uint8_t kind) noexcept;

// The snapshot of the frame the Context last finished; changes nothing in it.
[[nodiscard]] A11ySnapshot a11y_snapshot(std::string_view root_name, const welmo_core::context::Context& ctx);

}  // namespace welmo_platform::a11y
