#pragma once
// The Context: the one object every widget call receives. It holds the
// frame's input, the nodes widget calls add with their layout-tree entries,
// the previous frame's geometry that decides hover and clicks, the layers
// floating windows are ordered by, and the commands widgets paint. One per
// window, used only on the UI thread.
//
// Per-frame lists are emptied by setting their length to zero so a steady UI
// allocates nothing per frame; labels live in the frame arenas.

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "welmo-arena/frame_arena.hpp"
#include "welmo-core/accessibility.hpp"
#include "welmo-core/big_alloc.hpp"
#include "welmo-core/damage.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/frame_end.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-core/id.hpp"
#include "welmo-core/id_table.hpp"
#include "welmo-core/input.hpp"
#include "welmo-core/pan.hpp"
#include "welmo-core/ripple.hpp"
#include "welmo-core/scroll_state.hpp"
#include "welmo-core/shortcuts.hpp"
#include "welmo-core/spring.hpp"
#include "welmo-core/state_map.hpp"
#include "welmo-core/ui_memory.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_core::context {

using welmo_arena::frame_arena::TextSpan;
using welmo_layout::style::LayoutStyle;
using welmo_layout::text_sizer::TextMetrics;
using welmo_layout::text_sizer::TextSizer;

enum class WidgetKind : std::uint8_t {
  Root = 0, Panel, Card, Row, Column, Stack, ScrollArea, Divider, Button, IconButton,
  SegmentedControl, NumericScrubber, Checkbox, Toggle, Radio, Slider, RangeSlider, ProgressBar, Badge, Tooltip,
  TextInput, CodeEditor, Select, Tree, Table, DockArea, CommandPalette, Modal, Popover, ContextMenu,
  Toast, Canvas2D, Label, TabBar, Accordion, Drawer, Spinner, Skeleton, Alert, Tag,
  Avatar, ColorPicker, DatePicker, Rating, Stepper, Pagination, Breadcrumb, Knob, Kbd, Custom,
};
// Stands for no kind where a kind is optional.
inline constexpr std::uint8_t kNoKind = 50;

// Layer modes of a node.
inline constexpr std::uint8_t kInFlow = 1;
inline constexpr std::uint8_t kWindowLayer = 2;
inline constexpr std::uint8_t kPopupLayer = 3;
inline constexpr std::uint8_t kToolOverlay = 5;
inline constexpr std::uint8_t kInheritLayer = 6;

// Node flag bits.
inline constexpr std::uint16_t kFlagInert = 0x01;
inline constexpr std::uint16_t kFlagMarked = 0x02;
inline constexpr std::uint16_t kFlagFocusOnPress = 0x04;
inline constexpr std::uint16_t kFlagExtraRanges = 0x10;
inline constexpr std::uint16_t kFlagFollowLayout = 0x20;
inline constexpr std::uint16_t kFlagContainer = 0x80;

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTvFocusHighlight = 0x800;

// x, y, w, h
using Box = std::array<float, 4>;

// 120 bytes of fields in two cache lines of their own: every pass indexes
// the list by a shift and finds each field at one place in its line, where
// at 120 bytes a record could straddle three lines.
struct alignas(64) Node {
  id::WidgetId id = 0;
  TextMetrics text_metrics;
  std::uint64_t content_hash = 0;
  std::uint32_t parent = kNone;
  TextSpan text;
  float opacity = 1.0f;
  std::uint32_t text_colour = 0xFFFFFFFFu;
  std::uint32_t fill_colour = 0;
  std::uint32_t border_colour = 0;
  float border_width = 0.0f;
  std::uint32_t paint_flags = 0;
  std::uint32_t recorded_start = 0;
  std::uint32_t recorded_end = 0;
  std::uint32_t style = kNone;
  std::uint16_t layer = 0;
  std::uint16_t font_weight = 0;
  std::uint16_t flags = 0;
  std::uint8_t cursor = 0;
  WidgetKind kind = WidgetKind::Root;
  std::uint8_t layer_mode = kInFlow;
  std::uint8_t interactive = 0;
  std::uint8_t disabled = 0;
  std::uint8_t focusable = 0;
  std::uint8_t drag_capture = 0;
  std::uint8_t floating = 0;
  // The four bytes below start at 0 on every node, as one store.
  std::uint8_t text_input = 0;
  std::uint8_t input_kind = 0;
  std::uint8_t input_mode = 0;
  // Set by an overlay on its nodes while it is open. Kept apart from the
  // flag bits because kFlagMarked leaves a node out of accessibility, and an
  // open overlay must stay visible to assistive tools.
  std::uint8_t overlay_active = 0;
};

// The frame's nodes, in tree order.
using NodeList = big_alloc::Vector<Node>;

// A kept frame's node records, each as its first line and the index of its
// second line among the distinct second lines kept beside them. The second
// line holds the paint fields, the style and layer and the flag bytes,
// which few distinct nodes of a screen differ in: comparing a frame's
// nodes with the kept ones then reads a kept line and a byte a node, where
// whole records cost two lines. A second line past the distinct ones the
// index can name is kept whole, by node.
class KeptNodes {
 public:
  // Trivial, so that records are copied into lines as bytes.
  struct alignas(64) Line {
    std::array<std::uint64_t, 8> words;
  };
  static_assert(sizeof(Node) == 2 * sizeof(Line) && alignof(Node) == alignof(Line));
  // The index of a second line kept whole, by node.
  static constexpr std::uint8_t kOwnLine = 0xFF;

  // The records of `nodes`, every one.
  void assign(std::span<const Node> nodes);
  // Record i as `node`.
  void set(std::size_t i, const Node& node);
  [[nodiscard]] std::size_t size() const noexcept { return heads_.size(); }
  [[nodiscard]] const Line& head(std::size_t i) const noexcept { return heads_[i]; }
  [[nodiscard]] const Line& tail(std::size_t i) const noexcept {
    const std::uint8_t at = tail_of_[i];
    return at != kOwnLine ? tails_[at] : own_tails_[i];
  }
  [[nodiscard]] const Line* heads() const noexcept { return heads_.data(); }
  [[nodiscard]] const std::uint8_t* tail_indices() const noexcept { return tail_of_.data(); }
  [[nodiscard]] const Line* distinct_tails() const noexcept { return tails_.data(); }
  [[nodiscard]] const Line* own_tails() const noexcept { return own_tails_.data(); }
  // Fields of the first line.
  [[nodiscard]] id::WidgetId id(std::size_t i) const noexcept {
    id::WidgetId v;
    std::memcpy(&v, reinterpret_cast<const char*>(&heads_[i]) + offsetof(Node, id), sizeof(v));
    return v;
  }
  [[nodiscard]] TextSpan text(std::size_t i) const noexcept {
    TextSpan v;
    std::memcpy(&v, reinterpret_cast<const char*>(&heads_[i]) + offsetof(Node, text), sizeof(v));
    return v;
  }

 private:
  static_assert(offsetof(Node, id) + sizeof(id::WidgetId) <= sizeof(Line) &&
                    offsetof(Node, text) + sizeof(TextSpan) <= sizeof(Line),
                "the id and the label span lie in the first line");
  // The index of `tail` among the distinct lines, added when new; kOwnLine
  // once there are as many as the index can name.
  [[nodiscard]] std::uint8_t intern(const Line& tail);
  // Record i as `node`; `tail_known`: record i is one already, whose second
  // line is then looked up only when it changed.
  void put(std::size_t i, const Node& node, bool tail_known);
  big_alloc::Vector<Line> heads_;
  std::vector<std::uint8_t> tail_of_;
  std::vector<Line> tails_;
  big_alloc::Vector<Line> own_tails_;
  // The distinct lines by their hash: index + 1, 0 for none; never more
  // than half full.
  std::array<std::uint8_t, 512> slots_{};
};

// Optional visual style of a node; only nodes with non-default visuals get one.
//
// Accessibility fields, as widgets write them and the accessibility snapshot
// reads them:
//   access_label        the accessible name (takes the place of the node text)
//   access_texts[0]     the value text (a password field puts its mask here)
//   access_texts[1..2]  free for the widgets
//   access_options[0]   live-region override: 0 the kind's default, 1 polite, 2 assertive
//   mode_bytes[0]       toggled: 0 off, 1 on, 2 unset
//   mode_bytes[1]       expanded: 0 collapsed, 1 expanded, 2 unset
//   mode_bytes[2]       selected: 1 selected, anything else not
struct NodeStyle {
  // Accessibility block, written by widgets and copied into the accessibility
  // records: value, range minimum and maximum as optional f64, then further
  // values such as the step.
  std::array<std::uint8_t, 112> access_values{};
  std::uint32_t access_word = 0;
  TextSpan access_label;
  std::array<TextSpan, 3> access_texts{};
  std::array<std::uint8_t, 8> access_options{};
  std::uint8_t access_option_extra = 0;
  TextSpan name_text;
  // Values the widgets that set them interpret.
  std::array<float, 8> widget_values{};
  std::uint8_t force_style = 0;
  std::array<std::uint8_t, 4> mode_bytes{2, 2, 2, 2};
  std::array<float, 4> corner_radii{};
  std::array<float, 2> shadow_offset{};
  std::uint32_t custom_clip = 0;
  Box clip_rect{};
  float font_size = 14.0f;
  float letter_spacing = 0.0f;
  std::uint32_t third_colour = 0;
  float shadow_blur = 0.0f;
  std::uint32_t shadow_colour = 0;
  float gradient_angle = 0.0f;
  std::uint8_t monospace = 0;
  std::array<std::uint8_t, 2> paint_flag_bytes{};
  std::uint8_t gradient_enabled = 0;
  std::uint32_t gradient_colour = 0;
  std::uint8_t tri_state = 2;
  // Asks the renderer for the liquid-glass backdrop behind the node.
  std::uint8_t liquid_glass = 0;
};

// One node of the previous finished frame. Line-aligned as Node is, the
// table indexed by a shift. What same_decisions compares, on every node of
// every frame, lies in the first line; the rest in the second.
struct alignas(64) NodeRect {
  // A widget's answer reads the two boxes, the id and the first flag;
  // same_decisions the box, the viewport box, the id, the scroll offset,
  // the input bytes and the layer number (the layer mode and number decide
  // the modal layer, the window order and the hit order): all in the first
  // line.
  Box rect{};
  Box viewport_box{};
  id::WidgetId id = 0;
  float scroll_x = 0.0f;
  float scroll_y = 0.0f;
  // cursor, kind, layer mode, focusable
  std::array<std::uint8_t, 4> interaction{};
  std::uint8_t disabled = 0;
  std::uint8_t interactive = 0;
  std::uint8_t focus_on_press = 0;
  std::uint8_t inert = 0;
  std::uint8_t drag_capture = 0;
  std::uint8_t floating = 0;
  std::uint8_t overlay_active = 0;
  std::uint8_t scroll_flags = 0;
  std::uint16_t layer = 0;
  // 1 where the rebuild found this the first record of its id (the one the
  // index maps the id to); a record written by anything else has 0.
  std::uint8_t first_of_id = 0;
  Box visible_rect{};
  std::uint64_t viewport_id = 0;
  float content_width = 0.0f;
  float content_height = 0.0f;
  std::uint32_t parent = kNone;

  [[nodiscard]] std::uint8_t kind() const noexcept { return interaction[1]; }
  [[nodiscard]] std::uint8_t layer_mode() const noexcept { return interaction[2]; }
  [[nodiscard]] std::uint8_t focusable() const noexcept { return interaction[3]; }
  // Whether the record still describes node `n`, now at pixel box `at` with
  // scroll offset `offset` and viewport box `scroll`, as far as input
  // decisions go. On every node of every frame.
  [[nodiscard]] bool same_decisions(const Node& n, const Box& at, const welmo_layout::units::Vec2& offset,
                                    const Box& scroll) const noexcept {
#if defined(__SSE2__)
    // The ten floats as one mask, by the ordered compare (as ==: a NaN
    // differs from itself, -0 equals 0): box, viewport box, and the scroll
    // offset in the low lanes of a third compare whose high lanes compare
    // zeros.
    static_assert(offsetof(NodeRect, scroll_y) == offsetof(NodeRect, scroll_x) + sizeof(float));
    static_assert(offsetof(NodeRect, interactive) < 64 && offsetof(NodeRect, layer) + sizeof(layer) <= 64,
                  "what is compared lies in the record's first line");
    static_assert(sizeof(welmo_layout::units::Vec2) == 2 * sizeof(float) &&
                  offsetof(welmo_layout::units::Vec2, y) == sizeof(float));
    const auto low_pair = [](const float* p) {
      return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    const __m128 boxes = _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(rect.data()), _mm_loadu_ps(at.data())),
                                    _mm_cmpeq_ps(_mm_loadu_ps(viewport_box.data()), _mm_loadu_ps(scroll.data())));
    const __m128 offsets = _mm_cmpeq_ps(low_pair(&scroll_x), low_pair(&offset.x));
    // The four input bytes, one word of each: the layer mode leads both,
    // the other three lie in the node in the order opposite to the
    // record's, so the node's word reversed and turned by a byte is the
    // record's.
    static_assert(offsetof(NodeRect, disabled) == offsetof(NodeRect, interaction) + 4 &&
                  offsetof(NodeRect, interactive) == offsetof(NodeRect, disabled) + 1);
    static_assert(offsetof(Node, interactive) == offsetof(Node, layer_mode) + 1 &&
                  offsetof(Node, disabled) == offsetof(Node, layer_mode) + 2 &&
                  offsetof(Node, focusable) == offsetof(Node, layer_mode) + 3);
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t kept_bytes, node_bytes;
    // layer mode, focusable, disabled, interactive; layer mode, interactive, disabled, focusable
    std::memcpy(&kept_bytes, reinterpret_cast<const char*>(this) + offsetof(NodeRect, interaction) + 2,
                sizeof(kept_bytes));
    std::memcpy(&node_bytes, reinterpret_cast<const char*>(&n) + offsetof(Node, layer_mode), sizeof(node_bytes));
    const std::uint32_t byte_diff = kept_bytes ^ std::rotl(__builtin_bswap32(node_bytes), 8);
    const std::uint32_t layer_diff = std::uint32_t{layer} ^ n.layer;
    // One test for the floats, the bytes and the layer: a branch each, or
    // a flag each combined, costs more on every node.
    const auto float_diff = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(boxes, offsets)) ^ 0xF);
    return id == n.id && (byte_diff | float_diff | layer_diff) == 0;
#else
    const auto same_box = [](const Box& a, const Box& b) {
      return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
    };
    return id == n.id && same_box(rect, at) && layer_mode() == n.layer_mode && layer == n.layer &&
           focusable() == n.focusable && disabled == n.disabled && interactive == n.interactive &&
           scroll_x == offset.x && scroll_y == offset.y && same_box(viewport_box, scroll);
#endif
  }
};

static_assert(offsetof(NodeRect, viewport_box) < 64 && offsetof(NodeRect, rect) + sizeof(Box) <= 64 &&
                  offsetof(NodeRect, id) + sizeof(id::WidgetId) <= 64 && offsetof(NodeRect, first_of_id) < 64 &&
                  offsetof(NodeRect, visible_rect) >= 64 && sizeof(NodeRect) == 128,
              "a widget's answer reads one line of last frame's record");

// A scope stack (parents, enabled, inert, opacity and the like) with its
// top kept beside it, `Empty` while there is none: every node of every
// frame reads the tops, and only scopes push and pop. The list is reached
// only through the members below, so the kept top cannot fall out of step
// with it. `Flag`, where given, is the node flag a set top (one not 0)
// stands for, kept with the top.
template <class T, T Empty, std::uint16_t Flag = 0>
class ScopeStack {
 public:
  ScopeStack() = default;
  // From a plain list, as tests and setup code hand one over.
  ScopeStack(std::vector<T> items) : items_(std::move(items)) { refresh(); }  // NOLINT: implicit by intent
  ScopeStack& operator=(std::vector<T> items) {
    items_ = std::move(items);
    refresh();
    return *this;
  }

  void push_back(const T& v) {
    items_.push_back(v);
    keep(v);
  }
  void pop_back() {
    items_.pop_back();
    refresh();
  }
  void clear() noexcept {
    items_.clear();
    keep(Empty);
  }
  void reserve(std::size_t n) { items_.reserve(n); }
  void resize(std::size_t n) {
    items_.resize(n);
    refresh();
  }

  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] const T& back() const { return items_.back(); }
  [[nodiscard]] const T& operator[](std::size_t i) const { return items_[i]; }
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  [[nodiscard]] const_iterator begin() const noexcept { return items_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return items_.end(); }
  // The top, or Empty when the stack is empty: one load.
  [[nodiscard]] T top() const noexcept { return top_; }
  // Flag when the top is set, else 0: one load.
  [[nodiscard]] std::uint16_t flag() const noexcept { return flag_; }
  friend bool operator==(const ScopeStack& a, const std::vector<T>& b) { return a.items_ == b; }

 private:
  void refresh() noexcept { keep(items_.empty() ? Empty : items_.back()); }
  void keep(const T& v) noexcept {
    top_ = v;
    flag_ = v != T{} ? Flag : std::uint16_t{0};
  }
  std::vector<T> items_;
  T top_ = Empty;
  std::uint16_t flag_ = Empty != T{} ? Flag : std::uint16_t{0};
};

struct FocusGroup {
  std::vector<id::WidgetId> members;
  id::WidgetId first_member = 0;
  id::WidgetId last_focused = 0;
  std::uint8_t axis = 0;
};

struct LayerEntry {
  id::WidgetId id = 0;
  std::uint16_t layer = 0;
};

struct ModalLayer {
  std::uint64_t record = 0;
  id::WidgetId id = 0;
  std::uint8_t kind = kNoKind;
};

struct ExtraRange {
  std::uint32_t node = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct Response {
  Box layout_box{};
  Box rect{};
  id::WidgetId id = 0;
  std::array<float, 2> drag_delta{};
  std::uint32_t node = 0;
  bool hovered = false;
  bool pressed = false;
  bool clicked = false;
  bool double_clicked = false;
  bool secondary_clicked = false;
  bool middle_clicked = false;
  bool has_focus = false;
  bool activated = false;
  bool hover_entered = false;
  bool hover_left = false;
  bool focus_gained = false;
  bool focus_lost = false;
  bool drag_started = false;
  bool drag_released = false;
  bool secondary_pressed = false;
  bool middle_pressed = false;
};

struct LeafOptions {
  LayoutStyle style;
  float font_size = 14.0f;
  std::uint8_t interactive = 0;
  std::uint8_t disabled = 0;
  std::uint8_t focusable = 0;
  WidgetKind kind = WidgetKind::Label;
  // A style interned once (welmo_layout::style_table::intern) for a widget
  // whose style is the same every frame: when set, it is the leaf's style
  // and `style` is not read, and the layout append skips its compare.
  welmo_layout::style_table::StyleHandle style_handle = welmo_layout::style_table::kNoStyle;
};

struct FocusReturn {
  id::WidgetId modal_id = 0;
  id::WidgetId saved_focus = 0;
};

struct FocusOrderEntry {
  std::uint64_t record = 0;
  id::WidgetId id = 0;
  std::uint16_t layer = 0;
  std::uint8_t layer_mode = 0;
  std::uint8_t kind = 0;
};

// Which focusable widgets focus_order lists: all, those inside the top modal
// layer, or those inside the topmost open overlay.
enum class FocusScope : std::uint8_t { All = 0, TopModal = 1, TopOverlay = 2 };

// Statistics of the last finished frame.
struct FrameStats {
  std::uint64_t nodes = 0;
  std::uint64_t draw_cmds = 0;
  std::uint64_t layout_us = 0;
  std::uint64_t frame_us = 0;
  std::uint64_t arena_bytes = 0;
  std::uint64_t damage_rects = 0;
  std::uint64_t prev_records = 0;
  std::uint64_t springs = 0;
  std::uint64_t state_entries = 0;
  std::uint64_t state_pruned = 0;   // state-map entries collected so far (saturating)
  std::uint64_t dirty_nodes = 0;    // damage items that changed
  // Nodes whose damage items the relocation worked out: every node, those
  // that differ from a kept frame, or none on a frame that repeats it.
  std::uint64_t relocated_nodes = 0;
  std::uint64_t mesh_batches = 0;
  std::uint64_t mesh_vertices = 0;
  std::uint64_t ripples_active = 0;
  std::uint8_t animation_pending = 0;
};

struct Context {
  // Scale: non-finite becomes 1.0, finite is raised to at least 0.25.
  static Context make(float viewport_width, float viewport_height, float scale);

  // Node building.
  std::uint32_t create_node(id::WidgetId id, WidgetKind kind, TextSpan text, const LayoutStyle& style, float width,
                            float height, const TextMetrics& text_metrics, std::uint8_t interactive,
                            std::uint8_t disabled, std::uint8_t focusable, std::uint8_t layer_mode);
  std::uint32_t begin_container(std::string_view label, WidgetKind kind, const LayoutStyle& style,
                                std::uint8_t layer_mode);
  void end_container();
  // Lets a node take pointer input and keyboard focus once it exists, as a
  // leaf created focusable does (begin_container makes none so); a disabled
  // or inert node is left as it is.
  void set_focusable(std::uint32_t node);
  // Empties the scope stacks widget code pushes and pops (enabled, style,
  // inert, read-only, marker, opacity, clip), keeping their storage.
  void clear_scope_stacks();
  // In line: a call takes the optional through memory, and reading its
  // two just-stored halves back as one stalls every widget's call; the id
  // text chosen here travels in registers. The caller's branch picks the
  // body for an interned or a by-value style: neither carries the other's
  // argument, and no second call picks it. An id that is the label itself
  // (none given, or the label's own bytes) takes the call without an id
  // text: with the answer's address, the context and the label, the options
  // and the sizer then come in registers too, not on the stack.
  Response add_leaf(std::optional<std::string_view> explicit_id, std::string_view label,
                    const LeafOptions& options, TextSizer& measurer) {
    const bool by_label =
        !explicit_id || (explicit_id->data() == label.data() && explicit_id->size() == label.size());
    if (options.style_handle != welmo_layout::style_table::kNoStyle) {
      return by_label ? add_leaf_labelled<true>(label, options, measurer)
                      : add_leaf_with_id<true>(*explicit_id, label, options, measurer);
    }
    return by_label ? add_leaf_labelled<false>(label, options, measurer)
                    : add_leaf_with_id<false>(*explicit_id, label, options, measurer);
  }
  void set_node_text_style(std::uint32_t node, std::uint16_t weight, float size, float letter_spacing,
                           std::uint8_t monospace, TextSizer& measurer);

  // Interaction.
  Response interact(id::WidgetId id, std::uint32_t node, bool interactive, bool disabled) const;
  [[nodiscard]] bool is_hot(id::WidgetId id) const;
  [[nodiscard]] bool focus_within(id::WidgetId id) const;

  // Appends commands to recorded_cmds and attributes them to the node.
  void paint(std::uint32_t node, std::span<const welmo_math::draw_cmd::DrawCmd> commands);

  // Id scopes for widgets with several nodes: a scope from a label, from an
  // item index (derived as an unlabelled container derives its children's
  // scope) or from a 64-bit key; pop_id removes one, never the root.
  void push_id(std::string_view label);
  void push_index_id(std::uint64_t index);
  void pop_id();
  // Opacity scope: nodes created meanwhile take the product of the pushed
  // opacities as theirs.
  void push_opacity(float opacity);
  void pop_opacity();
  // The per-id record of a scrolling or otherwise stateful widget, created
  // zero-filled on first use and kept alive by this frame's call.
  scroll_state::ScrollRecord& scroll_state(id::WidgetId id);
  // Places a node at an absolute position (logical window coordinates) and
  // marks it and its ancestors for relayout.
  void set_node_position(std::uint32_t node, float x, float y);
  // Whether the top of the read-only scope stack is set (empty: not).
  [[nodiscard]] bool read_only() const noexcept { return readonly_stack.top() != 0; }

  // Layers.
  void bring_to_front(id::WidgetId id);
  std::uint16_t layer_of(id::WidgetId id, bool create);
  std::uint64_t prune_layers();
  [[nodiscard]] ModalLayer find_modal_layer() const;
  // Floating windows: the highest layer number among the previous frame's
  // nodes on the window layer (0 when there is none), and whether `id` is
  // the topmost window root containing the logical point (x, y) in the
  // previous frame (true as well when no root contains it). A window root is
  // a Panel on the window layer whose parent is not part of the same window.
  // Both read only the previous-frame table and keep their answer in the
  // state map for the frame (and, for the second, the point).
  [[nodiscard]] std::uint16_t top_window_layer();
  [[nodiscard]] bool is_top_window_at(id::WidgetId id, float x, float y);

  // Focusable widgets of the previous frame in focus order (lower layers
  // first, tree order within a layer); a scope without a matching layer
  // lists everything.
  [[nodiscard]] std::vector<FocusOrderEntry> focus_order(FocusScope scope) const;
  // The same into `out`, reusing its storage (per-frame callers).
  void focus_order(FocusScope scope, std::vector<FocusOrderEntry>& out) const;

  // The previous-frame record of an id, when it has one.
  [[nodiscard]] const NodeRect* prev_rect_of(id::WidgetId id) const;

  // A node's own style record, created as a copy of the default style when
  // it has none; null for a node index beyond the frame's nodes.
  NodeStyle* style_mut(std::uint32_t node);
  // Copies the text into the frame arena as the node's accessible name,
  // giving the node a style record when it has none; a text the arena cannot
  // address leaves the name empty. Node indices beyond the frame's nodes are
  // ignored.
  void set_accessible_name(std::uint32_t node, std::string_view text);
  // The same for the name text of a node that has no label of its own.
  void set_node_text(std::uint32_t node, std::string_view text);
  // A node's style record, or the shared default one when it has none.
  [[nodiscard]] const NodeStyle& style_of(const Node& n) const;

  // The frame: begin_frame before any widget call, end_frame after the last.
  // Without an engine the layout measures with the built-in estimate and the
  // paint pass does not run.
  void begin_frame(std::span<const input::InputEvent> events, float dt);
  void end_frame(welmo_layout::text_sizer::TextEngine* engine);

  // Phases of end_frame on the surface size pw x ph: moving recorded
  // commands to the solved positions and summarising nodes into damage
  // items, then submitting damage (running the paint pass when an engine is
  // given); the latter returns whether transient visuals want another frame.
  void relocate_commands(std::uint32_t pw, std::uint32_t ph);
  bool submit_damage(welmo_layout::text_sizer::TextEngine* engine, std::uint32_t pw, std::uint32_t ph);

  // Input and time
  input::Input input;
  std::chrono::steady_clock::time_point frame_start;
  double elapsed = 0.0;
  float last_dt = 1.0f / 60.0f;
  std::uint64_t frame_counter = 0;
  float scale = 1.0f;
  std::array<float, 2> viewport{};
  std::array<float, 4> safe_insets{};
  std::uint64_t viewport_id = 0;
  std::uint8_t form_factor = 0;
  std::uint8_t repaint_requested = 0;
  std::uint8_t springs_animating = 0;
  std::uint8_t ripples_animating = 0;

  // Node building
  welmo_arena::frame_arena::FrameArenas arenas;
  welmo_layout::tree::LayoutTree layout;
  NodeList nodes;
  std::vector<NodeStyle> node_styles;
  id::IdStack id_stack;
  // Empty: kNone, no parent.
  ScopeStack<std::uint32_t, kNone> parent_stack;
  // Empty enabled stack: 2, neither enabled nor disabled by a scope.
  ScopeStack<std::uint8_t, 2> enabled_stack;
  ScopeStack<std::uint8_t, 0> style_stack;
  ScopeStack<std::uint8_t, 0, kFlagInert> inert_stack;
  // Read-only scopes: widgets show their value and let it be selected or
  // copied, but do not change it.
  ScopeStack<std::uint8_t, 0> readonly_stack;
  ScopeStack<std::uint8_t, 0, kFlagMarked> marker_stack;
  ScopeStack<float, 1.0f> opacity_stack;
  std::vector<Box> clip_stack;
  id_table::RecordedIdSet focusable_ids;
  std::optional<std::uint64_t> focus_group_open;
  std::vector<FocusGroup> focus_groups;
  std::vector<FocusGroup> prev_focus_groups;
  std::optional<std::uint32_t> focused_node;
  std::uint8_t layers_used = 0;
  std::uint8_t clips_used = 0;

  // Previous frame
  big_alloc::Vector<NodeRect> prev_rects;
  id_table::IdTable prev_index;
  std::vector<std::uint64_t> order;    // paint and hit-test order
  std::vector<std::uint8_t> in_modal;  // per previous record: inside the topmost modal

  // Focus and modal
  id::WidgetId modal_id = 0;
  std::vector<FocusReturn> focus_return;
  Box focus_rect_target{};
  std::uint8_t focus_ring_visible = 0;

  // Layers
  std::vector<LayerEntry> layers;
  id_table::IdTable layer_index;
  std::uint16_t layer_counter = 0;
  id::WidgetId front_id = 0;

  // Animation
  spring::SpringAnimations springs;
  spring::Spring pan_size, pan_fade, pan_arrow;
  ripple::Ripples ripples;
  std::array<ripple::RippleRect, ripple::kRippleSlots> ripple_prev_rects{};

  // Kept per-id state
  scroll_state::ScrollStates scroll_states;
  state_map::StateMap state_map;

  // Paint
  std::vector<welmo_math::draw_cmd::DrawCmd> display_list;
  std::vector<welmo_math::draw_cmd::DrawCmd> recorded_cmds;
  std::vector<ExtraRange> extra_ranges;
  std::uint64_t base_mesh_count = 0;
  std::uint64_t overlay_start = 0;
  std::vector<Box> clip_rects;
  std::vector<Box> child_clip_rects;

  float chord_timeout = 1.2f;
  std::uint8_t pan_indicator = 10;
  std::array<float, 2> pan_indicator_size{26.0f, 26.0f};
  std::uint8_t cursor = 0;
  std::uint8_t prev_cursor = 0;

  // Damage and meshes
  damage::DamageTracker damage = damage::DamageTracker::make();
  welmo_math::mesh::MeshLists meshes = welmo_math::mesh::MeshLists::make();
  FrameStats stats;

  // ---- frame start, panning, shortcuts, text-input requests ----
  // Button-drag panning (pan.hpp). A scrollable widget calls drag_source
  // each frame it is shown; the pan owner reports the delta it applied.
  pan::DragSource drag_source(id::WidgetId id);
  void track_drag_velocity(std::uint8_t allow_x, std::uint8_t allow_y, float dx, float dy);
  // Starts a press ripple over the response's rectangle.
  void spawn_ripple(const Response& response, std::uint32_t colour, float duration);

  // Shortcuts (shortcuts.hpp); registrations last one frame.
  void register_shortcut(id::WidgetId owner, const shortcuts::Shortcut& shortcut, std::uint8_t scope);
  bool shortcut_pressed(id::WidgetId owner, const shortcuts::Shortcut& shortcut, std::uint8_t scope);
  // Marks a node as a text input wanting (or not) the soft keyboard; on
  // touch form factors the focused node's change becomes a show or hide
  // request.
  void set_text_input(std::uint32_t node, std::uint8_t wants, std::uint8_t kind, std::uint8_t mode);

  // In-app drag and drop, files dragged over or dropped on the window.
  std::vector<std::string> hovered_files;  // kept until an event replaces it
  std::vector<std::string> dropped_files;  // this frame's drops
  std::optional<input::Vec2> file_hover_pos;
  std::optional<input::Vec2> file_drop_pos;
  std::optional<frame_start::DragPayload> drag_payload;
  std::optional<frame_start::DragPayload> drag_offer;
  id::WidgetId drag_source_id = 0;
  id::WidgetId cancelled_drag_source = 0;  // set for one frame by Escape or focus loss

  // Pan state.
  id::WidgetId pan_id = 0;
  std::uint8_t pan_active = 0;
  std::uint8_t pan_lock_requested = 0;
  std::optional<input::Vec2> pan_origin;
  std::array<std::uint8_t, 2> pan_axes{};
  input::Vec2 pan_smoothed;   // px per frame
  input::Vec2 pan_speed;      // px/s
  input::Vec2 pan_direction;  // unit vector of the indicator
  std::uint8_t pan_fast = 0;
  float pan_fast_timer = 0.0f;

  // Shortcuts and the soft keyboard.
  std::vector<shortcuts::Registration> shortcuts;
  shortcuts::ChordState chord_state;
  id::WidgetId keyboard_owner = 0;
  std::array<std::uint8_t, 2> keyboard_kind{};  // input kind, input mode

  // The system clipboard's text the runner offers to this frame (none when
  // absent), and the text to put on it after the frame (the last one set in
  // a frame wins). The runner fills the first and empties the second.
  std::optional<std::string> clipboard_in;
  std::optional<std::string> clipboard_out;

  // Whether a paste shortcut was pressed this frame while a text input or
  // code editor has the focus (Ctrl or Win + V; Shift + Insert without Ctrl, Alt or Win),
  // so the runner fetches the clipboard into clipboard_in; false while
  // clipboard_in already holds a text.
  [[nodiscard]] bool paste_shortcut_pending() const;

  // The persisted UI memory of the window (placement, floating windows);
  // the runner loads it at start and writes it back when it changed.
  ui_memory::MemoryStore memory;

  // Set by widgets and the runner when another frame must follow this one
  // even without input; the runner reads and clears it after the frame.
  std::uint8_t wants_another_frame = 0;
  // Set by widgets when keyboard or controller navigation moved the focus
  // (the runner's navigation feedback).
  std::uint8_t nav_tick = 0;
  // A press, drag or resize is under way; the runner defers writing the UI
  // memory while it is set. begin_frame sets it from the input (a button
  // held, a drag or pan); the runner adds a window resize.
  std::uint8_t interaction_in_progress = 0;
  // Animations run fast: the popovers take their quicker spring timings.
  // The application sets it; nothing in the framework does.
  std::uint8_t fast_animation = 0;
  // Mode 1 hides the pointer while one of the two conditions holds (typing
  // into a field, a pointer-less drag); any other mode never hides it.
  std::uint8_t hide_pointer = 0;
  std::array<std::uint8_t, 2> hide_pointer_conditions{};
  [[nodiscard]] bool pointer_hidden() const noexcept {
    return hide_pointer == 1 && (hide_pointer_conditions[0] != 0 || hide_pointer_conditions[1] != 0);
  }

  // Handed to the platform after each frame and emptied by the runner.
  std::vector<frame_start::PlatformRequest> platform_requests;
  // Secondary viewport windows to create, update or close after the frame;
  // the runner empties it as it does platform_requests.
  std::vector<frame_start::WindowCommand> window_commands;
  // Asked of the runner by code inside the frame; the runner takes the list.
  std::vector<frame_start::RunnerCommand> runner_commands;

  // Clears every pan field to its idle value.
  void reset_pan();
  // Ends an in-app drag, recording its source in cancelled_drag_source.
  void cancel_drag();

  // ---- frame end: clips, previous-frame table, focus navigation ----
  // Phases of end_frame: per-node clip rectangles on the surface pw x ph,
  // the previous-frame table the next frame's widgets read, and keyboard
  // focus navigation with what follows from the focus.
  void compute_clips(std::uint32_t pw, std::uint32_t ph);
  void rebuild_prev_frame();
  void navigate_focus();
  // The caret rectangle of the focused text field, logical pixels; a
  // non-finite component leaves it unset.
  void set_ime_rect(float x, float y, float w, float h);

  std::uint8_t clips_used_prev = 0;
  // What the clip lists were last computed from on the clipping path: the
  // layout's solve (solve_serial), the node count and the surface, with no
  // node's own clip rectangle; solve 0 when they may not be kept.
  struct KeptClips {
    std::uint64_t solve = 0;
    std::size_t nodes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  KeptClips kept_clips;
  frame_end::SurfaceSize surface;  // pw x ph of the last end_frame
  std::optional<Box> ime_area;       // logical pixels; cleared by the frame start
  std::optional<Box> ime_area_sent;  // physical pixels; the last area reported
  std::vector<frame_end::ImeAreaRequest> ime_area_requests;

  // ---- display list, indicators, relocation, damage submission, accessibility ----
  // The paint pass: appends the frame's nodes in paint order to
  // display_list (shadows, backgrounds, recorded commands, labels, glass
  // bridges, ripples) within the viewport rectangle (x, y, w, h, physical
  // pixels), sets overlay_start and puts the base layers' meshes first.
  void build_display_list(display_list::Rect viewport_rect, welmo_layout::text_sizer::TextMeasurer& measurer);
  // Pointer feedback drawn after the paint pass on the surface pw x ph:
  // the pan indicator and the long-press ring. Each returns the area it
  // covers now (all zero when nothing was drawn).
  display_list::Rect draw_pan_indicator(std::uint32_t pw, std::uint32_t ph);
  display_list::Rect draw_press_ring(std::uint32_t pw, std::uint32_t ph);
  // One record per node that is neither inert nor marked, rebuilt in place.
  void a11y_values(std::vector<accessibility::A11yNode>& out) const;

  std::vector<display_list::GlassSurface> glass_surfaces = display_list::with_room<display_list::GlassSurface>(32);
  std::vector<display_list::GlassBridge> glass_bridges = display_list::with_room<display_list::GlassBridge>(16);
  std::vector<display_list::GlassGlow> glass_glows = display_list::with_room<display_list::GlassGlow>(32);
  std::vector<damage::DamageItem> damage_items = display_list::with_room<damage::DamageItem>(1024);
  // Where transient visuals were last frame, so they damage both where they
  // were and where they are.
  std::uint64_t mesh_hash = 0;
  display_list::Rect mesh_bounds{};
  display_list::Rect glass_bounds{};
  display_list::Rect pan_bounds{};
  display_list::Rect press_ring_bounds{};
  // Consecutive frames with no input, no activity and no damage.
  std::uint64_t quiet_frames = 0;
  // Scratch of the paint pass, kept so a steady frame allocates nothing.
  std::vector<welmo_math::mesh::MeshItem> mesh_scratch = display_list::with_room<welmo_math::mesh::MeshItem>(8);
  std::vector<std::uint32_t> paint_positions = display_list::with_room<std::uint32_t>(1024);

 private:
  Context();
  TextSpan copy_label(std::string_view label);
  // add_leaf with the text its id is hashed from: the explicit id, else the
  // label. Once for a leaf with an interned style (options.style_handle set)
  // and once for one whose style comes by value: each then carries only
  // what its own style needs.
  template <bool kInterned>
  Response add_leaf_with_id(std::string_view id_text, std::string_view label, const LeafOptions& options,
                            TextSizer& measurer);
  // add_leaf_with_id for an id hashed from the label itself.
  template <bool kInterned>
  Response add_leaf_labelled(std::string_view label, const LeafOptions& options, TextSizer& measurer);
  // create_node and interact, in line where add_leaf calls them. `count` is
  // nodes.size(), which the caller has at hand.
  // style_handle is kNoStyle or style's interned handle; `size` is the
  // measured size as units::sanitize_size gives it.
  std::uint32_t append_node(std::size_t count, id::WidgetId id, WidgetKind kind, TextSpan text, const LayoutStyle& style,
                            welmo_layout::style_table::StyleHandle style_handle, welmo_layout::units::Size size,
                            const TextMetrics& text_metrics, std::uint8_t interactive, std::uint8_t disabled,
                            std::uint8_t focusable, std::uint8_t layer_mode);
  Response respond(id::WidgetId id, std::uint32_t node, bool interactive, bool disabled) const;
  // Appends the style record a node's clip or forced style scope gives it.
  [[gnu::noinline]] std::uint32_t add_scope_style(bool clipped, std::uint8_t force_style);
  void rebuild_layer_index();
  // prev_rect_of for a widget that sits in slot `node` this frame: a steady
  // screen keeps its slots, so last frame's record in the same slot is tried
  // before the id table. In line: every widget of every frame asks.
  [[nodiscard]] const NodeRect* prev_rect_in_slot(id::WidgetId id, std::uint32_t node) const {
    // The slot's address against the end, as integers: the address is
    // needed anyway, where the count would be worked out from the bytes.
    const auto base = reinterpret_cast<std::uintptr_t>(prev_rects.data());
    const std::uintptr_t at = base + std::uintptr_t{node} * sizeof(NodeRect);
    if (id != 0 && at < reinterpret_cast<std::uintptr_t>(prev_rects.data() + prev_rects.size())) {
      const NodeRect& r = prev_rects[node];
      if (r.first_of_id != 0 && r.id == id) return &r;
    }
    return prev_rect_of(id);
  }

  // The previous-frame table as the rebuild last wrote it: its storage and
  // length, and whether any record may lie above the window layer (a modal
  // layer lies only there). While the table is that one and none may, there
  // is no modal layer to find, and the frame's start does not read every
  // record to learn so (a cache line a record, the whole table each frame).
  // The records are the rebuild's: nothing else writes them in place.
  struct PrevLayerMark {
    const NodeRect* data = nullptr;
    std::size_t size = 0;
    bool above_window = true;
  };
  PrevLayerMark prev_layer_mark_;
  // focus::topmost_modal_layer of the table, by the mark where it tells.
  [[nodiscard]] std::optional<std::uint64_t> top_modal_record() const;

  // The ids the index and the records' first flags were built from, and the index's
  // write count right after: anything that writes to the public index since
  // moves it, and the next rebuild builds the index anew.
  std::vector<id::WidgetId> index_ids_;
  std::uint64_t index_writes_ = 0;

  // Within end_frame, relocation already walks every node: it also checks
  // whether the previous-frame table still describes each one as far as
  // input decisions go, so rebuild_prev_frame need not walk them again.
  // Nothing that runs between the two changes what is checked.
  bool ending_frame_ = false;
  bool prev_checked_ = false;
  bool prev_unchanged_ = false;

  // What the records' layout fields (boxes, visible part, content size,
  // scroll offset and flags, viewport) were last written from. A frame that
  // ends on the same solve, clip lists and viewport would write those fields
  // as they are, and the rebuild then writes the node fields alone. The
  // records are the rebuild's: nothing else writes them.
  struct PrevSource {
    std::uint64_t solve = 0;  // 0: none to go by
    std::size_t nodes = 0;
    KeptClips clips;
    std::uint8_t clips_used = 0;
    Box first_clip{};
    std::uint64_t viewport_id = 0;
    // Both name the same layout (neither is none), the first clip bit for bit.
    [[nodiscard]] bool same_as(const PrevSource& o) const noexcept {
      return solve != 0 && solve == o.solve && nodes == o.nodes && clips_used == o.clips_used &&
             clips.solve == o.clips.solve && clips.nodes == o.clips.nodes && clips.width == o.clips.width &&
             clips.height == o.clips.height && std::memcmp(first_clip.data(), o.first_clip.data(), sizeof(Box)) == 0 &&
             viewport_id == o.viewport_id;
    }
  };
  PrevSource prev_source_;
  // The layout fields this point of end_frame works from: the solve, the
  // clip lists as compute_clips left them (without clips every entry is the
  // first; with them, the lists worked out from the named solve at that
  // surface size) and the viewport; none outside end_frame or when the
  // lists are not named by a solve.
  [[nodiscard]] PrevSource layout_source() const noexcept;

  // What the last relocation within end_frame worked from and what it
  // left: its frame stamp (0: nothing kept), layout, scale and pointer, the
  // nodes, style records, recorded commands (as it moved them) and extra
  // ranges, whether any node was on a layer and whether it found the
  // previous-frame table unchanged. The style records' kept spans name the
  // arena the next frame allocates from with the epoch it will have there
  // (a span of any other arena is kept as one no span equals); the nodes'
  // keep the arena they were kept with, which the compare maps to the
  // current one: a next frame whose lists equal these byte for byte, so
  // read, on the same layout and with the same text bytes in its arena as
  // in this frame's, relocates to the same items.
  struct RelocSnapshot {
    std::uint32_t frame = 0;
    PrevSource layout;
    std::uint32_t scale = 0;
    std::uint32_t px = 0;
    std::uint32_t py = 0;
    std::uint32_t arena_id = 0;
    std::uint32_t arena_epoch = 0;
    std::uint32_t other_id = 0;
    std::uint32_t other_epoch = 0;
    // The arena and epoch the kept nodes' spans name as they were kept: a
    // node's span is not pointed on from frame to frame (that would write
    // every kept node), the compare maps it instead.
    std::uint32_t node_arena_id = 0;
    std::uint32_t node_arena_epoch = 0;
    bool layers = false;
    bool prev_same = false;
    KeptNodes nodes;
    std::vector<NodeStyle> styles;
    std::vector<welmo_math::draw_cmd::DrawCmd> cmds;
    std::vector<ExtraRange> extras;
    // The kept nodes without an id, ascending.
    std::vector<std::uint32_t> no_id;
    // Whether any kept node may be floating (never false while one is).
    bool floating = false;
    // The kept nodes' label spans by where they start (chunk above offset),
    // to find the nodes whose bytes changed from where the arenas differ;
    // built when first asked after a span moved. No kept label is longer
    // than `span_max_len` while the index is current. The places apart
    // from their nodes: a search reads only the places.
    std::vector<std::uint64_t> span_at;
    std::vector<std::uint32_t> span_node;
    bool spans_current = false;
    std::uint32_t span_max_len = 0;
  };
  RelocSnapshot reloc_kept_;
  // Of this frame's relocation, when it worked everything out within
  // end_frame: the pointer and the table's check it ran with.
  struct RelocWorked {
    bool ran = false;
    float px = 0.0f;
    float py = 0.0f;
    bool prev_same = false;
  };
  RelocWorked reloc_worked_;
  // The relocation of a frame that repeats the kept one: its items, the
  // table's check and the layer flag as that one found them. A frame that
  // differs from it in a few nodes only (their records or their labels'
  // bytes) relocates those, takes last frame's items for the others and
  // brings the kept frame up to this one; the relocated nodes and the
  // items they had are left for the damage compare, named by
  // reloc_listed_frame_. False (and nothing done) for any other frame.
  bool relocate_as_kept(float px, float py, const display_list::Rect& viewport);
  // Whether the kept relocation was made on this frame's layout, scale,
  // pointer and arenas, so that nodes equal to its kept ones relocate to
  // its items.
  [[nodiscard]] bool kept_relocation_applies(float px, float py) const;
  // Whether the previous-frame table agrees with the listed nodes, or with
  // every node, as far as input decisions go.
  [[nodiscard]] bool prev_table_agrees(std::span<const std::uint32_t> listed, bool every_node) const;
  // Where this arena's text bytes differ from last frame's, as ranges of
  // places (chunk above offset) into text_diff_ranges_: false once there
  // are more than `limit`.
  bool diff_texts(const welmo_arena::frame_arena::FrameArena& now, const welmo_arena::frame_arena::FrameArena& last,
                  std::size_t limit);
  // Adds to reloc_listed_ (ascending) the kept nodes whose label spans
  // meet text_diff_ranges_: false once more than `limit` are listed.
  bool list_changed_texts(std::size_t limit);
  // Places in a frame arena, of bytes from `begin` up to `end`.
  struct PlaceRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };
  std::vector<PlaceRange> text_diff_ranges_;
  std::vector<std::uint32_t> text_listed_;
  std::vector<std::uint32_t> reloc_listed_;
  std::vector<damage::DamageItem> reloc_old_items_;
  std::vector<damage::DamageItem> reloc_new_items_;
  // frame_counter + 1 of the frame whose relocation took every node but
  // those of reloc_listed_ from the kept frame (none listed: a frame that
  // repeats it); 0: none.
  std::uint64_t reloc_listed_frame_ = 0;
  // frame_counter + 1 of the frame whose nodes and layout the table's
  // records were last all written from, or found to hold as they stood
  // for nodes that repeat that frame's; 0: none.
  std::uint64_t prev_table_frame_ = 0;
  // A frame of changes is kept only on trial, the trials spaced out while
  // the frames after them cannot use them: the frames still to wait, the
  // wait after the next failure, and whether the last frame was a trial.
  std::uint32_t keep_wait_ = 0;
  std::uint32_t keep_backoff_ = 0;
  bool keep_on_trial_ = false;
  // Keeps what a relocation that worked everything out ran on.
  void keep_relocation(float px, float py, bool prev_same);
  // Points the kept style records' spans at the arena the next frame
  // allocates from, and the arena the kept nodes are compared against.
  void aim_kept_spans();

  // Relocation's paint hash and area, with every input they
  // were computed from. For a node without a style record, recorded
  // commands, extra ranges, a mesh to move or a highlight, both are pure
  // functions of those inputs: when this frame's inputs equal the kept ones
  // bit for bit, the kept hash and area are this frame's, so a steady node
  // is one compare instead of some thirty folds. Kept between frames; a
  // record is only ever written whole.
  struct PaintKey {
    std::array<std::uint64_t, 14> words{};
  };

  struct PaintMemo {
    PaintKey key{};  // all zero: never written (a written key has its valid bit)
    std::uint64_t hash = 0;
    std::array<float, 4> area{};
  };
  // What add_leaf derived from a label, per node slot, so that a steady
  // screen (same slot, same label bytes) reuses it next frame instead of
  // hashing and measuring again. Every reuse is exact: the id only for the
  // same label in the same scope, the metrics only from the same pure sizer
  // with the same size and wrap width, the paint hash's label seed only for
  // the same id and label.
  struct alignas(64) LeafMemo {
    // Relocation's kept paint record for the slot, then what relocation
    // reads of the memo: one run of three cache lines for relocation, the
    // last two for add_leaf (256 bytes in all, a power of two to index).
    PaintMemo paint{};
    std::uint32_t stamp = 0;  // low half of frame_counter + 1 of the frame that wrote it; 0 never written
    float font_size = 0.0f;
    id::WidgetId id = 0;
    std::uint64_t paint_seed = 0;
    TextSpan text{};  // the label's copy in that frame's arena
    std::uint8_t has_seed = 0;
    std::uint8_t wraps = 0;
    std::uint8_t id_from_label = 0;
    std::uint8_t short_label = 0;  // the label fit label_words
    float wrap_width = 0.0f;
    std::uint64_t scope = 0;  // id scope the id was hashed in, when it came from the label
    const TextSizer* measurer = nullptr;
    TextMetrics metrics{};
    // A label of up to 16 bytes, as add_leaf compares it.
    std::array<std::uint64_t, 2> label_words{};
    // The metrics' size as the layout takes it (units::sanitize_size),
    // written with them.
    welmo_layout::units::Size size{};

    // Eight bytes of the memo from `at`, as add_leaf compares them whole.
    template <std::size_t at>
    [[nodiscard]] std::uint64_t words_at() const noexcept {
      static_assert(at + sizeof(std::uint64_t) <= sizeof(LeafMemo));
      std::uint64_t v;
      std::memcpy(&v, reinterpret_cast<const char*>(this) + at, sizeof(v));
      return v;
    }
    // The four flag bytes from has_seed on, as a steady leaf finds them:
    // a seed, an id from the label and a short label; wraps is its own bit.
    static constexpr std::uint64_t kSteadyFlags = 0x01000001u | 0x00010000u;
    static constexpr std::uint64_t kWrapsFlag = 0x100u;

    // add_leaf wrote it this frame for this node's very span.
    // The span as two words and its length: three compares where the
    // member-wise one makes five dependent branches, on every node.
    [[nodiscard]] bool holds(const Node& n, std::uint32_t this_frame) const noexcept {
      static_assert(sizeof(TextSpan) == 20 && offsetof(TextSpan, len) == 16);
      std::array<std::uint64_t, 2> a, b;
      std::memcpy(a.data(), &text, 16);
      std::memcpy(b.data(), &n.text, 16);
      return stamp == this_frame && id == n.id && ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0 && text.len == n.text.len;
    }
  };
  static_assert(sizeof(LeafMemo) == 256, "the memo's layout above counts on four cache lines");
  static_assert(offsetof(LeafMemo, wraps) == offsetof(LeafMemo, has_seed) + 1 &&
                    offsetof(LeafMemo, id_from_label) == offsetof(LeafMemo, has_seed) + 2 &&
                    offsetof(LeafMemo, short_label) == offsetof(LeafMemo, has_seed) + 3 &&
                    offsetof(LeafMemo, wrap_width) == offsetof(LeafMemo, has_seed) + 4,
                "add_leaf compares the flag bytes with the wrap width as one word");
  big_alloc::Vector<LeafMemo> leaf_memo_;
  // add_leaf_labelled past its steady test, and a leaf whose id text is not
  // its label: the leaf whose memo does not answer for it, out of line so
  // that the steady way carries none of it.
  template <bool kInterned>
  [[gnu::noinline]] Response add_leaf_measured(std::string_view id_text, std::string_view label,
                                               const LeafOptions& options, TextSizer& measurer);
  // Both ways' end, in line in each: the record, the layout entry, the
  // memo's span and the answer.
  Response finish_leaf(std::size_t slot, LeafMemo& memo, id::WidgetId id, TextSpan span, const TextMetrics& metrics,
                       welmo_layout::units::Size size, const LayoutStyle& style,
                       welmo_layout::style_table::StyleHandle style_handle, const LeafOptions& options);
  // Beside each slot's kept paint key, what its paint hash needs for a new
  // label seed: the three lanes the seed does not enter, written with the
  // key, and, once a new seed has been folded on that key, the words of
  // the seed's lane and the word count.
  struct SeedLane {
    std::array<std::uint64_t, 3> others{};
    std::array<std::uint64_t, 5> words{};
    std::uint32_t count = 0;
    std::uint8_t word_count = 0;
    std::uint8_t has_words = 0;  // words and count belong to the kept key
  };
  big_alloc::Vector<SeedLane> paint_lanes_;
  // The sizer add_leaf last asked whether its measures are pure, with the
  // answer and the frame (frame_counter + 1) it was asked in: a screen
  // measures with one sizer, and asking it is a virtual call on every
  // steady leaf. Kept for one frame only, as the memo's sizer is.
  const TextSizer* pure_sizer_ = nullptr;
  std::uint64_t pure_sizer_frame_ = 0;
  bool pure_sizer_answer_ = false;
  // The same answer as a steady leaf tests it: the sizer when it said yes,
  // none when it said no or the frame counter has moved since (the frame's
  // start and end forget it). One word against the sizer, where the three
  // above take a compare each.
  const TextSizer* pure_yes_ = nullptr;
  [[nodiscard]] bool sizer_is_pure(const TextSizer& measurer) noexcept {
    if (&measurer == pure_sizer_ && pure_sizer_frame_ == frame_counter + 1) return pure_sizer_answer_;
    pure_sizer_ = &measurer;
    pure_sizer_frame_ = frame_counter + 1;
    pure_sizer_answer_ = measurer.pure_measures();
    pure_yes_ = pure_sizer_answer_ ? &measurer : nullptr;
    return pure_sizer_answer_;
  }
  // Node i's label as the paint hash takes it: its seed, from the memo when
  // add_leaf carried one over, else hashed (and kept for the next frame),
  // and whether the label resolves to any text.
  struct LabelSeed {
    std::uint64_t seed = 0;
    bool has_label = false;
  };
  [[nodiscard]] LabelSeed label_paint_seed(std::uint32_t i);

  // Relocation of node i past the kept-record check: moves what it recorded,
  // hashes what it paints, keeps the record when the node is keyed, and
  // appends its damage item. `kept_key` is what the caller found of a keyed
  // node's kept key but for the seed, when it compared it so.
  enum class KeptKey : std::uint8_t { kUnknown, kSeedAlone, kDiffers };
  // Relocation of node i at box r within clip, its label's seed not yet
  // known: `style` is its layout style (null: none).
  void relocate_unseeded(std::uint32_t i, const display_list::Rect& r, const display_list::Rect& clip,
                         const welmo_layout::style::LayoutStyle* style, float px, float py);
  void relocate_node(std::uint32_t i, const display_list::Rect& r, const display_list::Rect& clip,
                     std::uint32_t own_start, std::uint32_t own_end, std::uint64_t seed,
                     const welmo_layout::style::LayoutStyle* ls, bool keyed, KeptKey kept_key, float px, float py);
};

}  // namespace welmo_core::context
