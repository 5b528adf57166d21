#include "welmo-platform/a11y.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/text.hpp"
#include "welmo-core/accessibility.hpp"
#include "welmo-core/context.hpp"

namespace welmo_platform::a11y {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::NodeStyle;
using welmo_core::context::WidgetKind;

const KindRow kKindRows[kWidgetKindCount] = {
    {"Root", 50032, kListedNamed, 0, true, false, 0, false},  // 0
    {"Panel", 50033, kListedNamed, 0, true, false, 0, false},  // 1
    {"Card", 50033, kListedNamed, 0, true, false, 0, false},  // 2
    {"Row", 50026, kNotListed, 0, true, false, 0, false},  // 3
    {"Column", 50026, kNotListed, 0, true, false, 0, false},  // 4
    {"Stack", 50025, kNotListed, 0, true, false, 0, false},  // 5
    {"ScrollArea", 50033, kListed, 32, true, false, 0, false},  // 6
    {"Divider", 50038, kListedNamed, 0, false, false, 0, false},  // 7
    {"Button", 50000, kNotListed, 1, true, false, 0, false},  // 8
    {"IconButton", 50000, kNotListed, 1, true, false, 0, false},  // 9
    {"SegmentedControl", 50026, kNotListed, 0, true, false, 0, false},  // 10
    {"NumericScrubber", 50015, kNotListed, 8, true, false, 0, true},  // 11
    {"Checkbox", 50002, kNotListed, 2, true, false, 0, false},  // 12
    {"Toggle", 50002, kNotListed, 2, true, false, 0, false},  // 13
    {"Radio", 50013, kNotListed, 16, true, false, 0, false},  // 14
    {"Slider", 50015, kNotListed, 8, true, false, 0, true},  // 15
    {"RangeSlider", 50015, kNotListed, 8, true, false, 0, true},  // 16
    {"ProgressBar", 50012, kListed, 0, true, false, 1, true},  // 17
    {"Badge", 50025, kListed, 0, false, false, 1, false},  // 18
    {"Tooltip", 50022, kListed, 0, false, false, 1, false},  // 19
    {"TextInput", 50004, kNotListed, 4, true, false, 0, false},  // 20
    {"CodeEditor", 50004, kNotListed, 4, true, false, 0, false},  // 21
    {"Select", 50003, kNotListed, 4, true, true, 0, false},  // 22
    {"Tree", 50023, kListed, 32, true, true, 0, false},  // 23
    {"Table", 50036, kListed, 32, true, false, 0, false},  // 24
    {"DockArea", 50033, kNotListed, 0, true, false, 0, false},  // 25
    {"CommandPalette", 50025, kNotListed, 1, true, false, 0, false},  // 26
    {"Modal", 50033, kListed, 0, true, false, 0, false},  // 27
    {"Popover", 50033, kListed, 0, true, false, 0, false},  // 28
    {"ContextMenu", 50009, kNotListed, 0, true, false, 0, false},  // 29
    {"Toast", 50025, kListed, 0, false, false, 2, false},  // 30
    {"Canvas2D", 50025, kNotListed, 0, true, false, 0, false},  // 31
    {"Label", 50020, kListed, 0, false, false, 0, false},  // 32
    {"TabBar", 50018, kListed, 16, true, false, 0, false},  // 33
    {"Accordion", 50025, kNotListed, 2, true, true, 0, false},  // 34
    {"Drawer", 50033, kListed, 0, true, false, 0, false},  // 35
    {"Spinner", 50016, kNotListed, 8, true, false, 0, true},  // 36
    {"Skeleton", 50025, kNotListed, 0, false, false, 0, false},  // 37
    {"Alert", 50025, kListed, 0, false, false, 2, false},  // 38
    {"Tag", 50025, kNotListed, 0, true, false, 0, false},  // 39
    {"Avatar", 50025, kNotListed, 0, true, false, 0, false},  // 40
    {"ColorPicker", 50025, kNotListed, 0, true, false, 0, false},  // 41
    {"DatePicker", 50025, kNotListed, 0, true, false, 0, false},  // 42
    {"Rating", 50025, kNotListed, 0, true, false, 0, false},  // 43
    {"Stepper", 50025, kNotListed, 0, true, false, 0, false},  // 44
    {"Pagination", 50025, kNotListed, 0, true, false, 0, false},  // 45
    {"Breadcrumb", 50025, kNotListed, 0, true, false, 0, false},  // 46
    {"Knob", 50015, kNotListed, 8, true, false, 0, true},  // 47
    {"Kbd", 50025, kNotListed, 0, true, false, 0, false},  // 48
    {"Custom", 50025, kNotListed, 0, true, false, 0, false},  // 49
};

bool is_text_editor(WidgetKind k) { return k == WidgetKind::TextInput || k == WidgetKind::CodeEditor; }

float non_negative(float v) { return (std::isnan(v) || v < 0.0f) ? 0.0f : v; }

std::string automation_id_of(std::uint64_t id) {
  if (id == 0) return {};
  std::string s = "welmo-";
  for (int shift = 60; shift >= 0; shift -= 4) s.push_back("0123456789abcdef"[(id >> shift) & 0xF]);
  return s;
}

bool usable(const welmo_layout::units::Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width > 0.0f && r.height > 0.0f;
}

bool is_offscreen(const welmo_layout::units::Rect& r, const std::optional<welmo_layout::units::Rect>& root) {
  if (!root) return false;
  const float right = std::min(r.x + r.width, root->x + root->width);
  const float bottom = std::min(r.y + r.height, root->y + root->height);
  if (!std::isfinite(right) || !std::isfinite(bottom)) return true;
  const float vw = std::max(right - std::max(r.x, root->x), 0.0f);
  const float vh = std::max(bottom - std::max(r.y, root->y), 0.0f);
  return vw == 0.0f || vh == 0.0f || std::isinf(vw) || std::isinf(vh);
}

}  // namespace

const KindRow& kind_row(std::uint8_t kind) noexcept {
  return kKindRows[kind < kWidgetKindCount ? kind : kWidgetKindCount - 1];
}

A11ySnapshot a11y_snapshot(std::string_view root_name, const Context& ctx) {
  A11ySnapshot snap;
  snap.root_name.assign(root_name);
  const auto& arenas = ctx.arenas.arenas;
  const welmo_arena::frame_arena::FrameArena& other = arenas[ctx.arenas.current ^ 1u];
  const welmo_arena::frame_arena::FrameArena& arena = other.used_bytes() > 0 ? other : ctx.arenas.arena();
  const auto& layout = ctx.layout;
  const std::size_t n = ctx.nodes.size();
  snap.nodes.reserve(std::min<std::size_t>(n, 128));

  std::optional<welmo_layout::units::Rect> root;
  if (!layout.pixel_rect.empty() && usable(layout.pixel_rect[0])) root = layout.pixel_rect[0];

  constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
  std::vector<std::uint64_t> index_of(n, kAbsent);

  for (std::size_t i = 0; i < n; ++i) {
    const Node& node = ctx.nodes[i];
    if (node.flags & (welmo_core::context::kFlagInert | welmo_core::context::kFlagMarked)) continue;
    const welmo_layout::units::Rect r = i < layout.pixel_rect.size() ? layout.pixel_rect[i] : welmo_layout::units::Rect{};
    if (!usable(r)) continue;
    const auto kind = static_cast<std::uint8_t>(node.kind);
    const KindRow& row = kind_row(kind);
    // A disabled control takes no input, but it is still there for a reader:
    // its name and its disabled state.
    const bool control = node.interactive != 0 || node.disabled != 0;
    if (!control && row.listing == kNotListed) continue;
    const NodeStyle& st = ctx.style_of(node);

    std::string_view name = arena.resolve(st.access_label);
    if (name.empty()) name = arena.resolve(node.text);
    if (name.empty() && !control && row.listing == kListedNamed) continue;

    index_of[i] = snap.nodes.size();
    A11yNode& a = snap.nodes.emplace_back();
    a.name.assign(name);
    a.id = node.id;
    a.automation_id = automation_id_of(node.id);
    a.kind = kind;
    // A text input exposes only its label and value text when it has them,
    // never its node text: a password field puts the mask there.
    if (const std::string_view vt = arena.resolve(st.access_texts[kValueTextSlot]); !vt.empty()) {
      a.value_text.emplace(vt);
    } else if (is_text_editor(node.kind) && !a.name.empty()) {
      a.value_text = a.name;
    }
    a.toggled = st.mode_bytes[kToggleByte];
    a.expanded = st.mode_bytes[kExpansionByte];
    a.selected = st.mode_bytes[kSelectionByte] == 1 ? 1 : 0;
    const std::uint8_t live = st.access_options[kLiveOption];
    a.live = live != 0 ? live : row.live;
    if (node.disabled == 0) {
      a.patterns = row.bits;
      if (row.focusable) a.patterns |= kPatternFocusable;
      if (a.expanded != 2 || row.expand_always) a.patterns |= kPatternExpandCollapse;
    }
    a.disabled = node.disabled != 0 ? 1 : 0;
    a.focused = (node.id != 0 && node.id == ctx.input.focused) ? 1 : 0;
    a.rect = {r.x, r.y, r.width, r.height};
    a.offscreen = is_offscreen(r, root) ? 1 : 0;

    const auto values = welmo_core::accessibility::decode_access_values(st.access_values);
    if (values.value || values.minimum || values.maximum) {
      A11yRange range;
      range.min = values.minimum.value_or(0.0);
      range.max = values.maximum.value_or(1.0);
      range.value = values.value.value_or(range.min);
      a.range = range;
    } else if (row.default_range) {
      a.range = A11yRange{0.0, 1.0, 0.0};
    }

    const float off_x = i < layout.scroll_offset.size() ? layout.scroll_offset[i].x : 0.0f;
    const float off_y = i < layout.scroll_offset.size() ? layout.scroll_offset[i].y : 0.0f;
    const float content_w = i < layout.content_size.size() ? layout.content_size[i].width : 0.0f;
    const float content_h = i < layout.content_size.size() ? layout.content_size[i].height : 0.0f;
    const float view_w = i < layout.rect.size() ? layout.rect[i].width : 0.0f;
    const float view_h = i < layout.rect.size() ? layout.rect[i].height : 0.0f;
    a.scroll_offset = {non_negative(off_x), non_negative(off_y)};
    a.scroll_max = {non_negative(content_w - view_w), non_negative(content_h - view_h)};
    a.scroll_viewport = {non_negative(view_w), non_negative(view_h)};
  }

  // The tree: each included node hangs under its nearest included ancestor.
  for (std::size_t i = 0; i < n; ++i) {
    if (index_of[i] == kAbsent) continue;
    std::uint32_t p = ctx.nodes[i].parent;
    for (std::size_t steps = 0; steps < n; ++steps) {
      if (p == welmo_core::context::kNone || p >= n) break;
      if (p != i && index_of[p] != kAbsent) {
        snap.nodes[index_of[i]].parent = index_of[p];
        snap.nodes[index_of[p]].children.push_back(index_of[i]);
        break;
      }
      p = ctx.nodes[p].parent;
    }
  }
  return snap;
}

}  // namespace welmo_platform::a11y
