#include "welmo-core/context.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "clip_bytes.hpp"
#include "oslayer/invariant.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-core/focus.hpp"
#include "welmo-core/style_hash.hpp"
#include "welmo-layout/text_faces.hpp"
#include "welmo-layout/units.hpp"

namespace welmo_core::context {
namespace {

using welmo_arena::hash::mix;
using welmo_layout::style::SizeKind;
using welmo_layout::style::TextWrap;

constexpr float kDefaultFontSize = 14.0f;
constexpr float kFontSizeEpsilon = 0.0001f;
constexpr float kMinWrapWidth = 8.0f;
// Labels up to this many bytes are kept in their leaf memo as two words.
constexpr std::size_t kShortLabel = 16;

float clean_size(float v) { return welmo_layout::units::sanitize(v); }

// What the floating-window queries found, for the frame they were asked in
// (frame_counter + 1, so 0 is never current).
struct TopWindowLayerMemo {
  std::uint64_t stamp = 0;
  std::uint16_t layer = 0;
};
struct TopWindowAtMemo {
  std::uint64_t stamp = 0;
  float x = 0.0f;
  float y = 0.0f;
  id::WidgetId winner = 0;
};
constexpr std::uint64_t kTopWindowLayerKey = welmo_arena::hash::fnv1a64("__welmo_top_window_layer");
constexpr std::uint64_t kTopWindowAtKey = welmo_arena::hash::fnv1a64("__welmo_top_window_at");

bool window_root(std::span<const NodeRect> records, std::size_t i) {
  const NodeRect& r = records[i];
  if (r.kind() != static_cast<std::uint8_t>(WidgetKind::Panel) || r.layer_mode() != kWindowLayer) return false;
  // The window's own panels inherit its layer from it.
  if (r.parent >= records.size()) return true;
  const NodeRect& p = records[r.parent];
  return p.layer_mode() != kWindowLayer || p.layer != r.layer;
}

// What a node's kind alone gives its record, by table (every node asks, and
// the kinds are one byte): the flags every node starts with, the container
// flag of an icon button, and whether the kind takes drags.
struct KindBits {
  std::uint16_t flags = 0;
  std::uint8_t drag_capture = 0;
};
constexpr std::array<KindBits, 256> kKindBits = [] {
  std::array<KindBits, 256> t{};
  for (KindBits& b : t) b.flags = kFlagFocusOnPress | kFlagFollowLayout;
  t[static_cast<std::uint8_t>(WidgetKind::IconButton)].flags |= kFlagContainer;
  for (const WidgetKind k : {WidgetKind::Divider, WidgetKind::NumericScrubber, WidgetKind::Slider,
                             WidgetKind::RangeSlider, WidgetKind::ColorPicker, WidgetKind::Knob}) {
    t[static_cast<std::uint8_t>(k)].drag_capture = 1;
  }
  return t;
}();

NodeStyle default_style() { return NodeStyle{}; }

bool definite(float v) { return std::isfinite(v) && v > 0.0f; }

// Wrap width of a leaf label: only for wrapping text, from a fixed width or a
// definite maximum width, less the horizontal padding. 0 for none: a width
// is at least kMinWrapWidth, or NaN. A plain float, where an optional's flag
// would be one more value add_leaf keeps across its calls.
float leaf_wrap_width(const LayoutStyle& s) {
  static_assert(kMinWrapWidth > 0.0f, "0 stands for no wrap width");
  if (s.text_wrap != TextWrap::Wrap) return 0.0f;
  const float pad = s.padding.left + s.padding.right;
  if (s.width.kind == SizeKind::Px) return std::max(s.width.value - pad, kMinWrapWidth);
  if (definite(s.max_width)) return std::max(s.max_width - pad, kMinWrapWidth);
  return 0.0f;
}

bool is_activation_key(const keys::Key& k) {
  return k.kind == keys::kEnter || k.kind == keys::kSpace || k.kind == 19 ||
         (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
}

bool no_modifiers(const keys::Modifiers& m) {
  return !(m.ctrl & 1) && !(m.shift & 1) && !(m.alt & 1) && !(m.win & 1);
}

// Labels are mostly short: up to 16 bytes two overlapping word loads per
// side settle it without a library call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8 && n <= 16) return ((load8(a) ^ load8(b)) | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
  if (n >= 4 && n < 8) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
  if (n < 4) {
    unsigned diff = 0;
    for (std::size_t k = 0; k < n; ++k) diff |= static_cast<unsigned char>(a[k] ^ b[k]);
    return diff == 0;
  }
  return std::memcmp(a, b, n) == 0;
}

// A label of up to 16 bytes as two words, as same_bytes loads it (the
// halves overlap when it is longer than 8 or 4): equal words for equal
// lengths mean equal bytes.
std::array<std::uint64_t, 2> short_words(const char* p, std::size_t n) {
  std::array<std::uint64_t, 2> w{};
  if (n >= 8) {
    std::memcpy(&w[0], p, 8);
    std::memcpy(&w[1], p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a = 0, b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = {a, b};
  } else {
    for (std::size_t k = 0; k < n; ++k) w[0] |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  }
  return w;
}

// A label as the words its leaf memo keeps of it: a short one's own, 0
// for a longer one. Most labels are short, and the arena's bytes are a
// chain of dependent loads away.
[[gnu::always_inline]] inline std::array<std::uint64_t, 2> memo_words(std::string_view label) {
  return label.size() <= kShortLabel ? short_words(label.data(), label.size()) : std::array<std::uint64_t, 2>{};
}

// Whether a leaf's id comes from its label: add_leaf passes the label
// itself as the id text when no id is given, the same bytes.
[[gnu::always_inline]] inline bool id_from_label_text(std::string_view id_text, std::string_view label) {
  return id_text.data() == label.data() && id_text.size() == label.size()
             ? !label.empty()
             : !id_text.empty() && id_text.size() == label.size() && id_text == label;
}

// A leaf's style handle and style. The handle is not read again from the
// options: a by-value leaf's handle is then a constant, and its append
// carries no handle at all.
template <bool kInterned>
[[gnu::always_inline]] inline welmo_layout::style_table::StyleHandle leaf_style_handle(
    const welmo_core::context::LeafOptions& options) {
  return kInterned ? options.style_handle : welmo_layout::style_table::kNoStyle;
}
template <bool kInterned>
[[gnu::always_inline]] inline const LayoutStyle& leaf_style(const welmo_core::context::LeafOptions& options,
                                                            welmo_layout::style_table::StyleHandle handle) {
  if constexpr (kInterned) {
    return welmo_layout::style_table::style_of(handle);
  } else {
    return options.style;
  }
}

template <class T>
std::vector<T> reserved(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  return v;
}

}  // namespace

Context::Context()
    : arenas(welmo_arena::frame_arena::FrameArenas::make(welmo_arena::frame_arena::kContextArenaBytes)),
      layout(welmo_layout::tree::LayoutTree::with_capacity(1024)),
      id_stack(id::IdStack::make()),
      focusable_ids(id_table::RecordedIdSet::with_capacity(512)),
      prev_index(id_table::IdTable::with_capacity(2048)),
      layer_index(id_table::IdTable::with_capacity(64)) {}

Context Context::make(float viewport_width, float viewport_height, float scale) {
  Context c;
  c.scale = std::isfinite(scale) ? std::max(scale, 0.25f) : 1.0f;
  c.input = input::Input::make();
  c.input.scale = c.scale;
  c.viewport = {viewport_width, viewport_height};
  c.nodes.reserve(1024);
  c.node_styles = reserved<NodeStyle>(128);
  c.parent_stack.reserve(32);
  c.enabled_stack.reserve(16);
  c.style_stack.reserve(16);
  c.inert_stack.reserve(16);
  c.readonly_stack.reserve(16);
  c.marker_stack.reserve(16);
  c.opacity_stack.reserve(16);
  c.clip_stack = reserved<Box>(16);
  c.focus_groups = reserved<FocusGroup>(16);
  c.prev_focus_groups = reserved<FocusGroup>(16);
  c.prev_rects.reserve(1024);
  c.index_ids_.reserve(1024);
  c.layers = reserved<LayerEntry>(32);
  c.order = reserved<std::uint64_t>(1024);
  c.in_modal = reserved<std::uint8_t>(1024);
  c.focus_return = reserved<FocusReturn>(8);
  c.display_list = reserved<welmo_math::draw_cmd::DrawCmd>(4096);
  c.clip_rects = reserved<Box>(1024);
  c.child_clip_rects = reserved<Box>(1024);
  // The pan indicator's springs: a 0.16 s period, slightly underdamped.
  for (spring::Spring* s : {&c.pan_size, &c.pan_fade, &c.pan_arrow}) {
    *s = spring::Spring{};
    s->omega = 2.0f * std::numbers::pi_v<float> / 0.16f;
    s->zeta = 0.85f;
  }
  c.frame_start = std::chrono::steady_clock::now();
  c.recorded_cmds = reserved<welmo_math::draw_cmd::DrawCmd>(512);
  c.extra_ranges = reserved<ExtraRange>(16);
  return c;
}

// In line, as the two below: a leaf passes through all three on every
// frame, and their calls cost about what their bodies do.
[[gnu::always_inline]] inline TextSpan Context::copy_label(std::string_view label) {
  OSLAYER_INVARIANT(arenas.current <= 1, "frame arena index out of range");
  if (label.empty()) return {};
  return arenas.arena().alloc_text(label);
}

// A node's style record for the clip and forced style its scopes give it:
// few nodes have one, and the record (some 400 bytes) built in line would
// be room on every node's stack.
std::uint32_t Context::add_scope_style(bool clipped, std::uint8_t force_style) {
  NodeStyle s = default_style();
  s.force_style = force_style;
  s.custom_clip = clipped ? 1 : 0;
  if (clipped) s.clip_rect = clip_stack.back();
  const auto index = static_cast<std::uint32_t>(node_styles.size());
  node_styles.push_back(s);
  return index;
}

[[gnu::always_inline]] inline std::uint32_t Context::append_node(std::size_t count, id::WidgetId id, WidgetKind kind,
                                                                 TextSpan text, const LayoutStyle& style,
                                                                 welmo_layout::style_table::StyleHandle style_handle,
                                                                 welmo_layout::units::Size size,
                                                                 const TextMetrics& text_metrics,
                                                                 std::uint8_t interactive, std::uint8_t disabled,
                                                                 std::uint8_t focusable, std::uint8_t layer_mode) {
  // Parent and inherited layer. The count comes from the caller, read once:
  // the layout call below cannot change the node list, and after it (or
  // after the caller's memo writes) the compiler would read and divide again.
  std::uint32_t parent = kNone;
  std::uint16_t layer = 0;
  std::uint8_t mode = kInFlow;
  // An empty stack's top, kNone, is never below the count (below it only
  // when the list holds more than kNone records, which it then indexes).
  if (const std::uint32_t top = parent_stack.top(); top < count) {
    parent = top;
    layer = nodes[parent].layer;
    mode = nodes[parent].layer_mode;
  }
  const bool floating_style = style.overlay != 0;
  if (layer_mode == kWindowLayer || layer_mode == kPopupLayer) {
    layer = layer_of(id, true);
    mode = layer_mode;
  } else if (layer_mode != kInheritLayer) {
    layer = layer_of(id, false);
    mode = layer_mode;
  } else if (floating_style) {
    if (mode < kPopupLayer) {
      layer = layer_of(id, true);
      mode = kPopupLayer;
    }
    layers_used = 1;
  }
  if (layer != 0 || mode != kInFlow) layers_used = 1;

  // Clipping.
  const bool clipped = !clip_stack.empty();
  if (clipped || clip_bytes::scrolls_or_cuts(style) || floating_style) {
    clips_used = 1;
  }

  // The node record first and the layout's append last: the record's
  // fields are then stored as they are worked out, where across the append
  // most of them would be kept on the stack and loaded again. The record
  // takes the index the append must give (the node count); the append's
  // answer is checked after it.
  const auto index = static_cast<std::uint32_t>(count);
  const std::uint8_t enabled = enabled_stack.top();
  const std::uint8_t force_style = style_stack.top();
  const std::uint8_t inert = inert_stack.top();
  const float opacity = opacity_stack.top();

  std::uint8_t is_interactive = 0, is_focusable = 0, is_disabled = 0;
  if (disabled != 0 || enabled == 0) {
    is_disabled = 1;
  } else {
    is_interactive = (interactive != 0 && inert == 0) ? 1 : 0;
    is_focusable = (focusable != 0 && inert == 0) ? 1 : 0;
  }

  // The focus first: nearly every node is not it, and the test for id 0
  // is then never reached.
  if (id == input.focused && id != 0 && !focused_node) focused_node = index;

  // Every member from its argument, in declaration order, in place: a
  // default-constructed record would be cleared as a block and then
  // written again. The defaults given here are the members' own.
  static_assert(sizeof(Node) == 128, "pass every Node member below, in order");
  const KindBits& kind_bits = kKindBits[static_cast<std::uint8_t>(kind)];
  const auto flags = static_cast<std::uint16_t>(kind_bits.flags | inert_stack.flag() | marker_stack.flag());
  nodes.emplace_back(id, text_metrics, /*content_hash=*/std::uint64_t{0}, parent, text, opacity,
                     /*text_colour=*/0xFFFFFFFFu, /*fill_colour=*/0u, /*border_colour=*/0u, /*border_width=*/0.0f,
                     /*paint_flags=*/0u, /*recorded_start=*/0u, /*recorded_end=*/0u, /*style=*/kNone, layer,
                     /*font_weight=*/std::uint16_t{0}, flags, /*cursor=*/std::uint8_t{0}, kind, mode, is_interactive,
                     is_disabled, is_focusable, kind_bits.drag_capture,
                     static_cast<std::uint8_t>(mode > kWindowLayer ? 1 : 0), /*text_input=*/std::uint8_t{0},
                     /*input_kind=*/std::uint8_t{0}, /*input_mode=*/std::uint8_t{0}, /*overlay_active=*/std::uint8_t{0});

  // A style record after the record, for the few nodes whose scopes give
  // one: an index merged in before it would be kept across the branch on
  // every node's way.
  if (clipped || force_style != 0) [[unlikely]] nodes[index].style = add_scope_style(clipped, force_style);

  // The focus lists after the record: what the set's insert call would
  // have to keep across it is then stored already.
  if (is_focusable) {
    focusable_ids.insert(id);
    if (focus_group_open && *focus_group_open < focus_groups.size()) {
      FocusGroup& g = focus_groups[*focus_group_open];
      g.members.push_back(id);
      if (g.first_member == 0) g.first_member = id;
    }
  }

  // The parent goes in as given: the append itself attaches a node whose
  // parent it does not hold to node 0 (a root in an empty tree). The
  // append gives kNone only for a tree of kNone nodes, which a node list
  // of that count (half a terabyte of records) cannot match: one compare
  // settles both.
  const std::uint32_t appended = layout.append_sized(parent, style, style_handle, size);
  OSLAYER_INVARIANT(appended == count, "layout tree and node list out of step");
  return index;
}

std::uint32_t Context::create_node(id::WidgetId id, WidgetKind kind, TextSpan text, const LayoutStyle& style,
                                   float width, float height, const TextMetrics& text_metrics,
                                   std::uint8_t interactive, std::uint8_t disabled, std::uint8_t focusable,
                                   std::uint8_t layer_mode) {
  // A NaN, infinite or negative size counts as 0, as clean_size has it.
  return append_node(nodes.size(), id, kind, text, style, welmo_layout::style_table::kNoStyle,
                     welmo_layout::units::sanitize_size(width, height), text_metrics, interactive, disabled,
                     focusable, layer_mode);
}

std::uint32_t Context::begin_container(std::string_view label, WidgetKind kind, const LayoutStyle& style,
                                       std::uint8_t layer_mode) {
  const id::WidgetId id = label.empty() ? id_stack.counter_id() : id_stack.labelled_id(label);
  const TextSpan span = copy_label(label);
  const std::uint32_t index = create_node(id, kind, span, style, 0.0f, 0.0f, TextMetrics{}, 0, 0, 0, layer_mode);
  nodes[index].flags |= kFlagContainer;
  parent_stack.push_back(index);
  id_stack.push_child_scope(id);
  return index;
}

void Context::set_focusable(std::uint32_t node) {
  if (node >= nodes.size()) return;
  Node& n = nodes[node];
  if (n.disabled != 0 || (n.flags & kFlagInert) != 0) return;
  n.interactive = 1;
  if (n.focusable != 0) return;
  n.focusable = 1;
  focusable_ids.insert(n.id);
  if (focus_group_open && *focus_group_open < focus_groups.size()) {
    FocusGroup& g = focus_groups[*focus_group_open];
    g.members.push_back(n.id);
    if (g.first_member == 0) g.first_member = n.id;
  }
}

void Context::set_accessible_name(std::uint32_t node, std::string_view text) {
  // The arena copy first would waste bytes on an index that is ignored.
  if (node >= nodes.size()) return;
  // alloc_text gives the empty span for empty, >= 4 GiB or unaddressable text.
  const TextSpan name = copy_label(text);
  if (NodeStyle* style = style_mut(node)) style->access_label = name;
}

void Context::set_node_text(std::uint32_t node, std::string_view text) {
  if (node >= nodes.size()) return;
  const TextSpan name = copy_label(text);
  if (NodeStyle* style = style_mut(node)) style->name_text = name;
}

const NodeStyle& Context::style_of(const Node& n) const {
  static const NodeStyle kDefault{};
  return n.style < node_styles.size() ? node_styles[n.style] : kDefault;
}

void Context::clear_scope_stacks() {
  enabled_stack.clear();
  style_stack.clear();
  inert_stack.clear();
  readonly_stack.clear();
  marker_stack.clear();
  opacity_stack.clear();
  clip_stack.clear();
}

void Context::end_container() {
  if (parent_stack.size() < 2) return;
  parent_stack.pop_back();
  if (id_stack.scope_ids.size() < 2) return;
  id_stack.pop();
}

[[gnu::always_inline]] inline Response Context::respond(id::WidgetId id, std::uint32_t node, bool interactive,
                                                        bool disabled) const {
  // Last frame's boxes, or a record of zero boxes: copied either way, so
  // the answer's boxes are written once.
  static constexpr NodeRect kNoRecord{};
  const NodeRect* p = prev_rect_in_slot(id, node);
  const NodeRect& last = p != nullptr ? *p : kNoRecord;
  Response r;
  r.layout_box = last.viewport_box;
  r.rect = last.rect;
  r.id = id;
  r.node = node;
  if (disabled || !interactive) return r;

  const input::Input& in = input;
  // Every answer below holds only for the id the pointer or the focus names
  // now or named last frame, which nearly no widget is: for the rest each is
  // false, as the record above already says.
  if (id != in.hovered && id != in.active && id != in.focused && id != in.prev_hovered && id != in.prev_active &&
      id != in.prev_focused) {
    return r;
  }
  r.hovered = id == in.hovered;
  const bool holds = id == in.active;
  r.pressed = holds && in.button_down[0];
  r.secondary_pressed = holds && in.button_down[1];
  r.middle_pressed = holds && in.button_down[2];

  bool kbd = false;
  if (id == in.focused) {
    if (in.activate) {
      kbd = true;
    } else {
      for (std::size_t k = 0; k < in.key_events.size() && !kbd; ++k) {
        const auto& e = in.key_events[k];
        kbd = e.pressed && !in.is_consumed(k) && no_modifiers(e.modifiers) && is_activation_key(e.key);
      }
    }
  }
  r.clicked = in.button_released[0] ? (kbd || (r.hovered && holds)) : kbd;
  r.activated = r.clicked;
  r.double_clicked = r.clicked && in.click_count >= 2;
  r.secondary_clicked = r.hovered && in.button_released[1] && !in.pan_dragging;
  r.middle_clicked = r.hovered && in.button_released[2] && !in.pan_dragging;
  r.has_focus = id == in.focused;
  r.focus_gained = r.has_focus && id != in.prev_focused;
  r.focus_lost = !r.has_focus && id == in.prev_focused;
  r.hover_entered = r.hovered && id != in.prev_hovered;
  r.hover_left = !r.hovered && id == in.prev_hovered;
  if (holds) {
    r.drag_delta = {in.drag_delta.x, in.drag_delta.y};
    r.drag_started = id != in.prev_active && (in.drag_delta.x != 0.0f || in.drag_delta.y != 0.0f);
  } else {
    r.drag_released =
        id == in.prev_active && (in.button_released[0] || in.button_released[1] || in.button_released[2]);
  }
  return r;
}

Response Context::interact(id::WidgetId id, std::uint32_t node, bool interactive, bool disabled) const {
  return respond(id, node, interactive, disabled);
}

// What every leaf does once its id, label copy and measure are known: the
// record and the layout entry, the memo's span, a font size of its own,
// and the answer.
[[gnu::always_inline]] inline Response Context::finish_leaf(std::size_t slot, LeafMemo& memo, id::WidgetId id,
                                                            TextSpan span, const TextMetrics& metrics,
                                                            welmo_layout::units::Size size, const LayoutStyle& style,
                                                            welmo_layout::style_table::StyleHandle style_handle,
                                                            const LeafOptions& options) {
  const std::uint32_t index = append_node(slot, id, options.kind, span, style, style_handle, size, metrics,
                                          options.interactive, options.disabled, options.focusable, kInheritLayer);
  // The span as the record holds it, loaded whole: the copy's fields,
  // kept to here, were stored on the stack and loaded field by field.
  // The record through one address: the memo's stores below could move
  // the list's own pointer as far as the compiler knows.
  const Node& node = nodes[index];
  memo.text = node.text;
  // Nearly every leaf asks for the default size exactly: one compare of
  // its bits settles that, the distance test the rest.
  if (std::bit_cast<std::uint32_t>(options.font_size) != std::bit_cast<std::uint32_t>(kDefaultFontSize) &&
      std::fabs(options.font_size - kDefaultFontSize) > kFontSizeEpsilon) {
    style_mut(index)->font_size = options.font_size;
  }
  // append_node never makes a disabled node interactive: whether it is
  // interactive settles both.
  Response r = respond(id, index, node.interactive != 0, false);
  if (form_factor == 3 && r.has_focus) nodes[index].paint_flags |= kTvFocusHighlight;
  return r;
}

template <bool kInterned>
Response Context::add_leaf_with_id(std::string_view id_text, std::string_view label, const LeafOptions& options,
                                   TextSizer& measurer) {
  // An id text of the label's bytes hashes to the label's id.
  if (id_from_label_text(id_text, label)) return add_leaf_labelled<kInterned>(label, options, measurer);
  return add_leaf_measured<kInterned>(id_text, label, options, measurer);
}

// The steady leaf alone: last frame's memo in this slot answers for the
// same label in the same scope, measured by a sizer that said its measures
// are pure, and the label goes straight to the arena's cursor. Anything
// else is the measured way, out of line, so that what a steady leaf keeps
// across its compare, its copy and its record stays in registers.
template <bool kInterned>
Response Context::add_leaf_labelled(std::string_view label, const LeafOptions& options, TextSizer& measurer) {
  const std::size_t slot = nodes.size();
  // The slot's address against the end, as integers: the address is
  // needed anyway, where the count would be worked out from the bytes.
  // A slot past the memos has none to be steady with.
  if (reinterpret_cast<std::uintptr_t>(leaf_memo_.data()) + slot * sizeof(LeafMemo) >=
      reinterpret_cast<std::uintptr_t>(leaf_memo_.data() + leaf_memo_.size())) [[unlikely]] {
    return add_leaf_measured<kInterned>(label, label, options, measurer);
  }
  LeafMemo& memo = leaf_memo_[slot];

  const std::array<std::uint64_t, 2> words = memo_words(label);
  const auto frame_low = static_cast<std::uint32_t>(frame_counter);
  const welmo_layout::style_table::StyleHandle style_handle = leaf_style_handle<kInterned>(options);
  const LayoutStyle& style = leaf_style<kInterned>(options, style_handle);
  // The flag word a steady memo holds, worked out on the way to the wrap
  // width: a label that does not wrap (nearly all) finds it a constant.
  std::uint64_t steady_flags = LeafMemo::kSteadyFlags;
  if (style.text_wrap == TextWrap::Wrap) [[unlikely]] {
    if (const float wrap_width = leaf_wrap_width(style); wrap_width != 0.0f) {
      steady_flags |= LeafMemo::kWrapsFlag | (std::uint64_t{std::bit_cast<std::uint32_t>(wrap_width)} << 32);
    }
  }

  // A steady leaf: the same short text, and last frame took its id from
  // the label in the same scope, measured it with the same sizer, font size
  // and wrap, and kept a seed. The fields are compared as the words they
  // lie in: the label's words, length and stamp, the font size, then the
  // four flag bytes with the wrap width. The flag word holds what the text
  // compare needs besides (a short label, and a memo ever written: one
  // with a seed), and an id from the label is one from a label that is not
  // empty. The sizer is the one that said this frame that its measures are
  // pure: the frame's first leaf, or one measured by another sizer, asks
  // on the measured way. A long label has words of 0, and so has its memo:
  // its difference word is 0 only against a memo of a long label, whose
  // flag word has no short label (a short label's copy is never longer
  // than the label). Anything else takes the measured way, which finds the
  // same for the same inputs.
  const std::uint64_t diff =
      (memo.label_words[0] ^ words[0]) | (memo.label_words[1] ^ words[1]) | (memo.text.len ^ label.size()) |
      (memo.stamp ^ frame_low) |
      (std::bit_cast<std::uint32_t>(memo.font_size) ^ std::bit_cast<std::uint32_t>(options.font_size)) |
      (memo.words_at<offsetof(LeafMemo, has_seed)>() ^ steady_flags) | (memo.scope ^ id_stack.top()) |
      (reinterpret_cast<std::uintptr_t>(memo.measurer) ^ reinterpret_cast<std::uintptr_t>(&measurer)) |
      (reinterpret_cast<std::uintptr_t>(pure_yes_) ^ reinterpret_cast<std::uintptr_t>(&measurer));
  if (diff != 0) [[unlikely]] return add_leaf_measured<kInterned>(label, label, options, measurer);
  // A steady label is not empty (its id came from it); an empty one that
  // got this far finds no room at the cursor, which takes no empty text.
  // A copy the cursor cannot take whole goes the measured way, which
  // copies it the general way and drops the seed for a cut one; the memo
  // is not yet touched.
  OSLAYER_INVARIANT(arenas.current <= 1, "frame arena index out of range");
  TextSpan span;
  if (!arenas.arena().alloc_text_at_cursor(label, span)) [[unlikely]] {
    return add_leaf_measured<kInterned>(label, label, options, measurer);
  }
  memo.stamp = static_cast<std::uint32_t>(frame_counter + 1);
  return finish_leaf(slot, memo, memo.id, span, memo.metrics, memo.size, style, style_handle, options);
}

// A leaf that is not the steady one: its id hashed and its label measured
// unless the memo, field by field, says they are last frame's.
template <bool kInterned>
Response Context::add_leaf_measured(std::string_view id_text, std::string_view label, const LeafOptions& options,
                                    TextSizer& measurer) {
  const std::size_t slot = nodes.size();
  if (slot >= leaf_memo_.size()) leaf_memo_.resize(std::max<std::size_t>(slot + 1, 2 * leaf_memo_.size()));
  LeafMemo& memo = leaf_memo_[slot];

  const bool short_label = label.size() <= kShortLabel;
  const std::array<std::uint64_t, 2> words = memo_words(label);
  const auto frame_low = static_cast<std::uint32_t>(frame_counter);
  const bool id_from_label = id_from_label_text(id_text, label);
  const std::uint64_t scope = id_stack.top();
  const welmo_layout::style_table::StyleHandle style_handle = leaf_style_handle<kInterned>(options);
  const LayoutStyle& style = leaf_style<kInterned>(options, style_handle);
  const float wrap_width = leaf_wrap_width(style);
  const bool wraps = wrap_width != 0.0f;

  // Last frame's label in this slot: a short one from the memo's own
  // words, a longer one from the other arena (which holds last frame's
  // texts until this frame ends; a stale span resolves to nothing).
  bool same_text = false;
  if (short_label) {
    const std::uint64_t text_diff = (memo.label_words[0] ^ words[0]) | (memo.label_words[1] ^ words[1]) |
                                    (memo.text.len ^ label.size()) | (memo.stamp ^ frame_low);
    same_text = text_diff == 0 && frame_low != 0 && memo.short_label != 0 && !label.empty();
  } else if (memo.stamp != 0 && memo.stamp == frame_low && memo.text.len == label.size()) {
    const std::string_view before = arenas.arenas[arenas.current ^ 1U].resolve(memo.text);
    same_text = before.size() == label.size() && same_bytes(before.data(), label.data(), label.size());
  }
  const bool same_id = same_text && id_from_label && memo.id_from_label != 0 && memo.scope == scope;
  id::WidgetId id = 0;
  if (same_id) {
    id = memo.id;
  } else {
    id = id_text.empty() ? id_stack.counter_id() : id_stack.labelled_id(id_text);
  }

  // An empty label is neither measured nor wrapped.
  const bool label_wraps = wraps && !label.empty();
  const float label_wrap_width = label.empty() ? 0.0f : wrap_width;
  bool same_measure = false;
  TextMetrics metrics{};
  welmo_layout::units::Size size{};
  TextSpan span{};
  if (!label.empty()) {
    same_measure = same_text && memo.measurer == &measurer && memo.wraps == (wraps ? 1 : 0) &&
                   std::bit_cast<std::uint32_t>(memo.font_size) == std::bit_cast<std::uint32_t>(options.font_size) &&
                   std::bit_cast<std::uint32_t>(memo.wrap_width) == std::bit_cast<std::uint32_t>(wrap_width) &&
                   sizer_is_pure(measurer);
    metrics = same_measure ? memo.metrics : measurer.measure(label, 0, options.font_size, wraps, wrap_width);
    size = same_measure ? memo.size : welmo_layout::units::sanitize_size(metrics.width, metrics.height);
    span = copy_label(label);
  }
  // The seed is hashed from the span's bytes: carried over only when the
  // copy holds the whole label.
  const bool keep_seed = same_text && memo.has_seed != 0 && memo.id == id && span.len == label.size();
  memo.stamp = static_cast<std::uint32_t>(frame_counter + 1);
  if (!(same_id && same_measure && keep_seed)) {
    memo.measurer = label.empty() ? nullptr : &measurer;
    memo.scope = scope;
    memo.id = id;
    memo.metrics = metrics;
    memo.size = size;
    if (!keep_seed) memo.paint_seed = 0;
    memo.font_size = options.font_size;
    memo.wrap_width = label_wrap_width;
    memo.wraps = label_wraps ? 1 : 0;
    memo.id_from_label = id_from_label ? 1 : 0;
    memo.has_seed = keep_seed ? 1 : 0;
    memo.short_label = short_label ? 1 : 0;
    memo.label_words = words;
  }
  return finish_leaf(slot, memo, id, span, metrics, size, style, style_handle, options);
}

template Response Context::add_leaf_with_id<true>(std::string_view, std::string_view, const LeafOptions&, TextSizer&);
template Response Context::add_leaf_with_id<false>(std::string_view, std::string_view, const LeafOptions&, TextSizer&);
template Response Context::add_leaf_labelled<true>(std::string_view, const LeafOptions&, TextSizer&);
template Response Context::add_leaf_labelled<false>(std::string_view, const LeafOptions&, TextSizer&);
template Response Context::add_leaf_measured<true>(std::string_view, std::string_view, const LeafOptions&, TextSizer&);
template Response Context::add_leaf_measured<false>(std::string_view, std::string_view, const LeafOptions&, TextSizer&);

void Context::set_node_text_style(std::uint32_t node, std::uint16_t weight, float size, float letter_spacing,
                                  std::uint8_t monospace, TextSizer& measurer) {
  if (node >= nodes.size()) return;
  Node& n = nodes[node];
  n.font_weight = weight;
  const bool needs_style =
      monospace != 0 || !(letter_spacing == 0.0f) || std::fabs(size - kDefaultFontSize) > kFontSizeEpsilon;
  if (needs_style) style_mut(node);
  if (n.style != kNone) {
    NodeStyle& s = node_styles[n.style];
    s.font_size = size;
    s.letter_spacing = letter_spacing;
    s.monospace = monospace;
  }
  if (n.text.empty()) return;
  const std::string_view text = arenas.arena().resolve(n.text);
  if (text.empty()) return;

  const LayoutStyle& st = layout.styles[node];
  bool wraps = false;
  float wrap_width = 0.0f;
  if (st.text_wrap == TextWrap::Wrap) {
    const float pad = st.padding.left + st.padding.right;
    // Width available from the ancestors, less the paddings met on the way.
    auto available = [&]() {
      float sum = 0.0f;
      std::uint32_t p = n.parent;
      for (int steps = 0; steps < 64 && p != kNone && p < nodes.size(); ++steps) {
        const LayoutStyle& ps = layout.styles[p];
        sum += ps.padding.left + ps.padding.right;
        if (ps.width.kind == SizeKind::Px) return ps.width.value - sum;
        if (ps.width.kind == SizeKind::Percent) {
          const float limit = definite(ps.max_width) ? std::min(viewport[0], ps.max_width) : viewport[0];
          return ps.width.value * 0.01f * limit - sum;
        }
        if (definite(ps.max_width)) return ps.max_width - sum;
        p = nodes[p].parent;
      }
      return std::max(viewport[0] - sum, kMinWrapWidth);
    };
    std::optional<float> width;
    // A label that takes a share of its row wraps at the width the layout
    // gave it last frame: the ancestors' widths alone leave out what sits
    // beside it (an icon, the buttons of an alert), and the lines would run
    // under those.
    const auto laid_out = [&]() -> std::optional<float> {
      const NodeRect* last = prev_rect_of(n.id);
      if (last == nullptr || !(last->rect[2] > 0.0f) || !std::isfinite(last->rect[2]) || !(scale > 0.0f))
        return std::nullopt;
      return last->rect[2] / scale;
    };
    switch (st.width.kind) {
      case SizeKind::Px: width = st.width.value; break;
      case SizeKind::Percent: width = laid_out().value_or(st.width.value * 0.01f * available()); break;
      case SizeKind::Fill: width = laid_out().value_or(available()); break;
      default:
        if (definite(st.max_width)) {
          wraps = true;
          wrap_width = st.max_width;
        }
        break;
    }
    if (width) {
      wraps = true;
      wrap_width = std::max(*width - pad, kMinWrapWidth);
      if (definite(st.max_width)) wrap_width = std::min(wrap_width, st.max_width);
    }
  }
  const TextMetrics m =
      measurer.measure(text, welmo_layout::text_faces::face_for(weight, monospace != 0), size, wraps, wrap_width);
  n.text_metrics = m;
  layout.set_measured_size(node, clean_size(m.width), clean_size(m.height));
}

const NodeRect* Context::prev_rect_of(id::WidgetId id) const {
  const auto pos = prev_index.get(id);
  if (!pos || *pos >= prev_rects.size()) return nullptr;
  return &prev_rects[*pos];
}

bool Context::is_hot(id::WidgetId id) const {
  std::uint8_t mode = kInFlow;
  std::uint16_t layer = 0;
  if (const NodeRect* p = prev_rect_of(id)) {
    mode = p->layer_mode();
    layer = p->layer;
  } else if (!parent_stack.empty() && parent_stack.back() < nodes.size()) {
    mode = nodes[parent_stack.back()].layer_mode;
    layer = nodes[parent_stack.back()].layer;
  }
  for (const id::WidgetId other : {input.hovered, input.active}) {
    if (other == 0 || other == id) continue;
    const NodeRect* o = prev_rect_of(other);
    if (!o) continue;
    if (o->layer_mode() > mode || (o->layer_mode() == mode && o->layer > layer)) return true;
  }
  return false;
}

bool Context::focus_within(id::WidgetId id) const {
  if (input.focused == 0) return true;
  const auto pos = prev_index.get(input.focused);
  if (!pos || *pos >= prev_rects.size()) return true;
  const std::size_t limit = std::min<std::size_t>(prev_rects.size(), 256);
  std::uint32_t p = prev_rects[*pos].parent;
  for (std::size_t step = 0; step < limit; ++step) {
    if (p == kNone || p >= prev_rects.size()) break;
    if (prev_rects[p].id == id) return true;
    p = prev_rects[p].parent;
  }
  return false;
}

void Context::paint(std::uint32_t node, std::span<const welmo_math::draw_cmd::DrawCmd> commands) {
  if (commands.empty()) return;
  const auto b = static_cast<std::uint32_t>(recorded_cmds.size());
  recorded_cmds.insert(recorded_cmds.end(), commands.begin(), commands.end());
  const auto c = static_cast<std::uint32_t>(recorded_cmds.size());
  const std::uint64_t h = paint_hash::style_hash_all(commands);
  if (b >= c || node >= nodes.size()) return;
  Node& n = nodes[node];
  n.content_hash = paint_hash::fold_hash(n.content_hash, h);
  if (n.recorded_start == n.recorded_end) {
    n.recorded_start = b;
    n.recorded_end = c;
  } else if (n.recorded_end == b) {
    n.recorded_end = c;
  } else {
    n.flags |= kFlagExtraRanges;
    extra_ranges.push_back({node, b, c});
  }
}

NodeStyle* Context::style_mut(std::uint32_t node) {
  if (node >= nodes.size()) return nullptr;
  Node& n = nodes[node];
  if (n.style >= node_styles.size()) {
    n.style = static_cast<std::uint32_t>(node_styles.size());
    node_styles.push_back(default_style());
  }
  return &node_styles[n.style];
}

void Context::push_id(std::string_view label) { id_stack.push_str(label); }

void Context::push_index_id(std::uint64_t index) { id_stack.push_child_scope(index); }

void Context::pop_id() {
  if (id_stack.scope_ids.size() >= 2) id_stack.pop();
}

void Context::push_opacity(float opacity) {
  opacity_stack.push_back(opacity * opacity_stack.top());
}

void Context::pop_opacity() {
  if (!opacity_stack.empty()) opacity_stack.pop_back();
}

scroll_state::ScrollRecord& Context::scroll_state(id::WidgetId id) { return scroll_states.get(id, frame_counter); }

void Context::set_node_position(std::uint32_t node, float x, float y) {
  if (node >= nodes.size()) return;
  layout.set_anchor(node, x, y);
}

void Context::rebuild_layer_index() {
  layer_index.clear();
  for (std::size_t i = 0; i < layers.size(); ++i) layer_index.insert(layers[i].id, static_cast<std::uint32_t>(i));
}

void Context::bring_to_front(id::WidgetId id) {
  if (id == 0) return;
  if (id == front_id && layer_counter != 0) return;
  if (layer_counter == 0xFFFF) {
    if (prev_index.count > 0) {
      std::erase_if(layers, [&](const LayerEntry& e) { return !prev_index.contains(e.id); });
    }
    // Stable by layer: equal numbers keep their insertion order.
    std::vector<std::pair<std::uint16_t, std::size_t>> keyed;
    keyed.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) keyed.emplace_back(layers[i].layer, i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<LayerEntry> sorted;
    sorted.reserve(layers.size());
    for (const auto& k : keyed) sorted.push_back(layers[k.second]);
    layers = std::move(sorted);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      layers[i].layer = static_cast<std::uint16_t>(std::min<std::size_t>(i + 1, 0xFFFF));
    }
    rebuild_layer_index();
    layer_counter = static_cast<std::uint16_t>(std::min<std::size_t>(layers.size(), 0xFFFF));
  }
  const auto next = static_cast<std::uint16_t>(std::min<unsigned>(layer_counter + 1u, 0xFFFFu));
  layer_counter = next;
  front_id = id;
  if (const auto pos = layer_index.get(id); pos && *pos < layers.size()) {
    layers[*pos].layer = next;
  } else {
    layer_index.insert(id, static_cast<std::uint32_t>(layers.size()));
    layers.push_back({id, next});
  }
}

std::uint16_t Context::layer_of(id::WidgetId id, bool create) {
  if (id == 0) return 0;
  if (const auto pos = layer_index.get(id); pos && *pos < layers.size()) return layers[*pos].layer;
  if (!create) return 0;
  bring_to_front(id);
  return layer_counter;
}

std::uint64_t Context::prune_layers() {
  const std::size_t n = layers.size();
  std::erase_if(layers, [&](const LayerEntry& e) { return !prev_index.contains(e.id); });
  if (layers.size() != n) {
    rebuild_layer_index();
    if (!layer_index.contains(front_id)) {
      front_id = layers.empty() ? 0 : layers.back().id;
      std::uint16_t top = 0;
      for (const auto& e : layers) top = std::max(top, e.layer);
      layer_counter = top;
    }
  }
  return n - layers.size();
}

std::optional<std::uint64_t> Context::top_modal_record() const {
  const PrevLayerMark& m = prev_layer_mark_;
  if (!m.above_window && m.data == prev_rects.data() && m.size == prev_rects.size()) return std::nullopt;
  return focus::topmost_modal_layer(prev_rects);
}

ModalLayer Context::find_modal_layer() const {
  const auto top = top_modal_record();
  if (!top) return {};
  return {*top, prev_rects[*top].id, prev_rects[*top].kind()};
}

std::uint16_t Context::top_window_layer() {
  TopWindowLayerMemo& memo = state_map.get_or_default<TopWindowLayerMemo>(kTopWindowLayerKey, 0);
  if (memo.stamp == frame_counter + 1) return memo.layer;
  std::uint16_t top = 0;
  for (const NodeRect& r : prev_rects) {
    if (r.layer_mode() == kWindowLayer) top = std::max(top, r.layer);
  }
  memo = {frame_counter + 1, top};
  return top;
}

bool Context::is_top_window_at(id::WidgetId id, float x, float y) {
  TopWindowAtMemo& memo = state_map.get_or_default<TopWindowAtMemo>(kTopWindowAtKey, 0);
  if (memo.stamp != frame_counter + 1 || std::bit_cast<std::uint32_t>(memo.x) != std::bit_cast<std::uint32_t>(x) ||
      std::bit_cast<std::uint32_t>(memo.y) != std::bit_cast<std::uint32_t>(y)) {
    id::WidgetId winner = 0;
    std::uint16_t best = 0;
    for (std::size_t i = 0; i < prev_rects.size(); ++i) {
      if (!window_root(prev_rects, i)) continue;
      const Box& b = prev_rects[i].viewport_box;
      if (!display_list::usable(b) || !display_list::contains(b, x, y)) continue;
      // Equal numbers: the later record lies above.
      if (winner == 0 || prev_rects[i].layer >= best) {
        winner = prev_rects[i].id;
        best = prev_rects[i].layer;
      }
    }
    memo = {frame_counter + 1, x, y, winner};
  }
  return memo.winner == 0 || memo.winner == id;
}

std::vector<FocusOrderEntry> Context::focus_order(FocusScope scope) const {
  std::vector<FocusOrderEntry> out;
  focus_order(scope, out);
  return out;
}

void Context::focus_order(FocusScope scope, std::vector<FocusOrderEntry>& out) const {
  out.clear();
  std::optional<std::uint64_t> modal;
  if (scope == FocusScope::TopModal) modal = top_modal_record();
  if (scope == FocusScope::TopOverlay) modal = focus::topmost_overlay_record(prev_rects);
  for (std::size_t i = 0; i < prev_rects.size(); ++i) {
    const NodeRect& r = prev_rects[i];
    if (r.focusable() != 1 || r.disabled != 0 || r.interactive == 0 || r.inert != 0) continue;
    // A focus group is one stop: only its representative is kept.
    bool keep = true;
    for (const FocusGroup& g : prev_focus_groups) {
      if (std::find(g.members.begin(), g.members.end(), r.id) == g.members.end()) continue;
      const bool last_is_member =
          g.last_focused != 0 && std::find(g.members.begin(), g.members.end(), g.last_focused) != g.members.end();
      keep = r.id == (last_is_member ? g.last_focused : g.first_member);
      break;
    }
    if (!keep) continue;
    if (modal && i != *modal) {
      bool inside = false;
      std::size_t cur = i;
      while (true) {
        const std::uint32_t p = prev_rects[cur].parent;
        if (p == kNone || p >= cur) break;
        if (p == *modal) {
          inside = true;
          break;
        }
        cur = p;
      }
      if (!inside) continue;
    }
    out.push_back({i, r.id, r.layer, r.layer_mode(), r.kind()});
  }
  std::sort(out.begin(), out.end(), [](const FocusOrderEntry& a, const FocusOrderEntry& b) {
    if (a.layer_mode != b.layer_mode) return a.layer_mode < b.layer_mode;
    if (a.layer != b.layer) return a.layer < b.layer;
    return a.record < b.record;
  });
}

}  // namespace welmo_core::context
