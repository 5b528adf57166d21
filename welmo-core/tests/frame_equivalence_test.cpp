// Every frame of many random screens, built over many frames with items
// inserted, removed, reordered, restyled and relabelled, scrolled, painted
// and navigated by keyboard and pointer, gives exactly the outputs recorded
// in data/frame_equivalence.golden: layout boxes, damage, the display list,
// focus, the previous-frame table and the accessibility records. Caches and
// retained state between frames must never change what a frame produces.
//
// WELMO_WRITE_GOLDEN=<path> writes the digests of this build to <path>
// instead of comparing (only after a deliberate change of output).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "label_engine.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace frame_equivalence_test {

using namespace welmo_core;
using welmo_core::testing::LabelEngine;
using welmo_layout::style::Align;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::Overflow;
using welmo_layout::style::SizeSpec;
using welmo_layout::style::TextWrap;

// Grows a random widget tree per screen, edits it between frames, feeds it through one long-lived
// context and folds what each frame leaves behind into a 64-bit number. Model owns the tree and
// the random generator, Builder replays the tree as widget calls, and frame_digest reads the
// context after end_frame. The edits and the input events draw from the same generator, so one
// extra or missing draw shifts everything later in that screen. The test then compares the 24 * 20
// = 480 numbers in order with the golden file, one per frame.
constexpr int kScreens = 24;
constexpr int kFramesPerScreen = 20;

// A xorshift generator, so a seed gives the same sequence on every platform. The state must not be
// zero: shifts and xors of zero stay zero for good.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must not be zero, because it is the divisor.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // Uses up one draw whatever the outcome, so 0 percent never hits and 100 percent always does,
  // yet both advance the sequence.
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// One widget of the model screen; containers hold children.
struct Item {
  std::uint32_t key = 0;  // stable identity, becomes the widget's label id
  bool container = false;
  welmo_core::context::WidgetKind kind = welmo_core::context::WidgetKind::Label;
  LayoutStyle style;
  std::string text;
  // Read for leaves only; Builder ignores it on containers.
  float font_size = 14.0f;
  bool paints = false;
  std::uint32_t colour = 0xFF202020u;
  float scroll_y = 0.0f;
  std::vector<Item> children;
};

// The calls to below(10) that index this table rely on its ten entries, so a change in length has
// to be made there too.
const char* const kWords[] = {"Open", "Locked by mira", "12.4 MB", "main", "Textures",
                              "Changelist 4821: retarget the run cycle and fix the foot sliding",
                              "Modified", "", "hero_diffuse.png", "Shelved changes waiting for review"};

struct Model {
  Rng rng;
  std::uint32_t next_key = 1;
  Item root;

  LayoutStyle random_container_style() {
    LayoutStyle s;
    static constexpr LayoutMode kModes[] = {LayoutMode::Column, LayoutMode::Row, LayoutMode::Column,
                                            LayoutMode::Stack, LayoutMode::Grid, LayoutMode::RowReverse};
    s.mode = kModes[rng.below(6)];
    if (s.mode == LayoutMode::Grid) {
      s.grid_auto_repeat = 1;
      s.grid_auto_min = 60.0f + static_cast<float>(rng.below(60));
    }
    s.gap = static_cast<float>(rng.below(4) * 2);
    const float pad = static_cast<float>(rng.below(3) * 4);
    s.padding = {pad, pad / 2, pad, pad / 2};
    switch (rng.below(4)) {
      case 0: s.width = SizeSpec::fill(); break;
      case 1: s.width = SizeSpec::px(120.0f + static_cast<float>(rng.below(300))); break;
      default: break;
    }
    if (rng.chance(30)) {
      s.height = SizeSpec::px(80.0f + static_cast<float>(rng.below(200)));
      s.overflow_y = Overflow::Scroll;
    }
    if (rng.chance(20)) s.wrap = 1;
    // The drawn number is cast straight to the enum, so renumbering the enumerators changes the
    // styles a seed produces.
    if (rng.chance(25)) s.align_items = static_cast<Align>(rng.below(5));
    if (rng.chance(15)) s.justify_content = static_cast<welmo_layout::style::Distribution>(rng.below(4));
    return s;
  }

  // The draws are independent and later ones win: Truncate replaces Wrap, and a fill width
  // replaces a pixel width chosen just before.
  LayoutStyle random_leaf_style() {
    LayoutStyle s;
    if (rng.chance(25)) s.text_wrap = TextWrap::Wrap;
    if (rng.chance(10)) s.text_wrap = TextWrap::Truncate;
    if (rng.chance(20)) s.width = SizeSpec::px(40.0f + static_cast<float>(rng.below(200)));
    if (rng.chance(15)) s.width = SizeSpec::fill();
    if (rng.chance(20)) s.padding = {8, 4, 8, 4};
    if (rng.chance(10)) s.flex_grow = 1.0f;
    if (rng.chance(10)) s.flex_shrink = 1.0f;
    if (rng.chance(5)) {
      s.position = welmo_layout::style::Position::Sticky;
      s.inset_top = 0.0f;
    }
    return s;
  }

  Item random_leaf() {
    Item it;
    it.key = next_key++;
    const std::uint32_t k = rng.below(10);
    // Of the ten values, 0 to 5 give a label, 6 to 8 a button and 9 a checkbox.
    it.kind = k < 6 ? welmo_core::context::WidgetKind::Label : (k < 9 ? welmo_core::context::WidgetKind::Button : welmo_core::context::WidgetKind::Checkbox);
    it.style = random_leaf_style();
    it.text = kWords[rng.below(10)];
    if (rng.chance(15)) it.font_size = 12.0f + static_cast<float>(rng.below(8));
    it.paints = rng.chance(20);
    return it;
  }

  Item random_container(int depth) {
    Item it;
    // The key is taken before the children are made, and next_key only counts up, so a removed
    // item's key is never given to a new one.
    it.key = next_key++;
    it.container = true;
    static constexpr welmo_core::context::WidgetKind kKinds[] = {welmo_core::context::WidgetKind::Panel, welmo_core::context::WidgetKind::Row, welmo_core::context::WidgetKind::Column,
                                            welmo_core::context::WidgetKind::ScrollArea, welmo_core::context::WidgetKind::Card};
    it.kind = kKinds[rng.below(5)];
    it.style = random_container_style();
    it.paints = rng.chance(30);
    const std::uint32_t n = 1 + rng.below(depth == 0 ? 8 : 12);
    for (std::uint32_t i = 0; i < n; ++i) {
      // The depth test comes first, so at depth 2 no chance is drawn and all the children are
      // leaves. That ends the recursion.
      it.children.push_back(depth < 2 && rng.chance(25) ? random_container(depth + 1) : random_leaf());
    }
    return it;
  }

  // Adding 1 keeps a seed of 0 away from the all-zero state, in which the generator would be
  // stuck.
  explicit Model(std::uint64_t seed) : rng{seed * 0x9E3779B97F4A7C15ull + 1} {
    root.container = true;
    root.kind = welmo_core::context::WidgetKind::Column;
    root.key = next_key++;
    root.style.mode = LayoutMode::Column;
    root.style.width = SizeSpec::fill();
    root.style.height = SizeSpec::fill();
    const std::uint32_t n = 2 + rng.below(6);
    for (std::uint32_t i = 0; i < n; ++i) root.children.push_back(random_container(0));
  }

  // A random container of the tree (the root included).
  Item& pick_container() {
    Item* cur = &root;
    while (true) {
      std::vector<Item*> inner;
      for (Item& c : cur->children) {
        if (c.container) inner.push_back(&c);
      }
      // Stops at the current container 40 percent of the time, otherwise goes down into a random
      // inner one. With no inner container the walk ends without a draw.
      if (inner.empty() || rng.chance(40)) return *cur;
      cur = inner[rng.below(static_cast<std::uint32_t>(inner.size()))];
    }
  }

  void mutate() {
    const std::uint32_t edits = rng.below(5);  // some frames change nothing
    for (std::uint32_t e = 0; e < edits; ++e) {
      // The reference stays valid for this edit, since the edit changes the list inside c and not
      // the list that holds c. The next edit picks again.
      Item& c = pick_container();
      const auto size = static_cast<std::uint32_t>(c.children.size());
      switch (rng.below(8)) {
        case 0: {  // insert
          const std::uint32_t at = size == 0 ? 0 : rng.below(size + 1);
          // A container inserted here holds only leaves, but it can land inside one that is
          // already deep, so trees may grow deeper than the first build allows.
          c.children.insert(c.children.begin() + at, rng.chance(20) ? random_container(2) : random_leaf());
          break;
        }
        case 1:  // remove
          // The last child is never removed, so a container that starts with children keeps at
          // least one.
          if (size > 1) c.children.erase(c.children.begin() + rng.below(size));
          break;
        case 2:  // reorder
          // C++ leaves open which index is drawn first, but swapping is symmetric, so the result
          // is the same. Equal indices leave the order as it was.
          if (size > 1) std::swap(c.children[rng.below(size)], c.children[rng.below(size)]);
          break;
        case 3:  // restyle
          if (size > 0) {
            Item& t = c.children[rng.below(size)];
            t.style = t.container ? random_container_style() : random_leaf_style();
          } else {
            c.style = random_container_style();
          }
          break;
        case 4:  // relabel
          // The child drawn here only decides whether the relabelling happens. If it is a leaf,
          // each leaf in the list then has an even chance of a new text.
          if (size > 0 && !c.children[rng.below(size)].container) {
            for (Item& t : c.children) {
              if (!t.container && rng.chance(50)) t.text = kWords[rng.below(10)];
            }
          }
          break;
        case 5:  // scroll
          c.scroll_y = static_cast<float>(rng.below(5)) * 13.25f;
          break;
        case 6:  // repaint in another colour
          if (size > 0) {
            Item& t = c.children[rng.below(size)];
            // An item that does not paint starts to, without a draw; one that paints already goes
            // on doing so half of the time.
            t.paints = !t.paints || rng.chance(50);
            t.colour = 0xFF000000u | (rng.next() & 0xFFFFFFu);
          }
          break;
        default:  // font size
          if (size > 0) c.children[rng.below(size)].font_size = 12.0f + static_cast<float>(rng.below(8));
          break;
      }
    }
  }
};

struct Builder {
  LabelEngine& engine;

  // The node must already exist, as its id is used to look up the previous frame's rectangle. The
  // mark therefore trails a moving widget by one frame, and sits at the origin when there is no
  // such rectangle. A box at 40, 30 gives bounds 40, 30, 60, 40: the last two are far edges, not
  // sizes.
  void paint(welmo_core::context::Context& ctx, std::uint32_t node, const Item& it) {
    if (!it.paints) return;
    welmo_math::draw_cmd::DrawCmd c{};
    const auto& box = ctx.prev_rect_of(ctx.nodes[node].id);
    const float x = box ? box->rect[0] : 0.0f;
    const float y = box ? box->rect[1] : 0.0f;
    c.bounds[0] = x;
    c.bounds[1] = y;
    c.bounds[2] = x + 20.0f;
    c.bounds[3] = y + 10.0f;
    c.colour = it.colour;
    c.flags = 1;
    ctx.paint(node, std::span(&c, 1));
  }

  void build(welmo_core::context::Context& ctx, const Item& it) {
    // The id comes from the key and not from the position, so a reordered item keeps its identity
    // between frames.
    const std::string id = "k" + std::to_string(it.key);
    if (it.container) {
      const std::uint32_t node = ctx.begin_container(id, it.kind, it.style, context::kInheritLayer);
      if (it.scroll_y != 0.0f) ctx.layout.set_scroll_offset(node, 0.0f, it.scroll_y);
      paint(ctx, node, it);
      for (const Item& c : it.children) build(ctx, c);
      ctx.end_container();
      return;
    }
    welmo_core::context::LeafOptions o;
    o.kind = it.kind;
    o.style = it.style;
    o.font_size = it.font_size;
    // Buttons and checkboxes take input, which gives the Tab and pointer events something to act
    // on.
    if (it.kind != welmo_core::context::WidgetKind::Label) {
      o.interactive = 1;
      o.focusable = 1;
    }
    const welmo_core::context::Response r = ctx.add_leaf(id, it.text, o, engine);
    paint(ctx, r.node, it);
  }
};

struct Digest {
  std::uint64_t h = welmo_arena::hash::kMixSeed;
  void add(std::uint64_t v) { h = welmo_arena::hash::mix(h, v); }
  // Hashes the exact bits, with no tolerance: even 0.0 and -0.0 count as different.
  void add_f(float v) { add(std::bit_cast<std::uint32_t>(v)); }
  void add_rect(const welmo_layout::units::Rect& r) {
    for (float v : {r.x, r.y, r.width, r.height}) add_f(v);
  }
  template <std::size_t N>
  void add_box(const std::array<float, N>& b) {
    for (float v : b) add_f(v);
  }
  void add_text(std::string_view s) { add(welmo_arena::hash::hash_bytes(s, s.size())); }
};

// The caller owns a11y and passes the same vector for every frame.
std::uint64_t frame_digest(const welmo_core::context::Context& ctx, std::vector<welmo_core::accessibility::A11yNode>& a11y) {
  Digest d;
  const auto& t = ctx.layout;
  d.add(t.node_count());
  for (std::uint32_t i = 0; i < t.node_count(); ++i) {
    d.add_rect(t.rect[i]);
    d.add_rect(t.unscrolled_rect[i]);
    d.add_rect(t.pixel_rect[i]);
    d.add_f(t.content_size[i].width);
    d.add_f(t.content_size[i].height);
  }
  for (const auto& item : ctx.damage_items) {
    for (float v : {item.x, item.y, item.width, item.height}) d.add_f(v);
    d.add(item.id);
    d.add(item.content_hash);
  }
  for (const auto& r : ctx.damage.rects) {
    // The cast to 32 bits comes before the widening to 64, so -1 is added as 0xFFFFFFFF and not
    // sign-extended.
    for (std::int32_t v : {r.x0, r.y0, r.x1, r.y1}) d.add(static_cast<std::uint32_t>(v));
  }
  for (std::int32_t v : {ctx.damage.bounds.x0, ctx.damage.bounds.y0, ctx.damage.bounds.x1, ctx.damage.bounds.y1}) {
    d.add(static_cast<std::uint32_t>(v));
  }
  d.add(ctx.damage.damage_state);
  for (const auto& c : ctx.display_list) {
    // Twenty words make the copy read 80 bytes from each command, so this length has to be kept in
    // step with the command's size.
    std::array<std::uint32_t, 20> w{};
    std::memcpy(w.data(), &c, sizeof(w));
    for (std::uint32_t v : w) d.add(v);
  }
  for (const context::Box& b : ctx.clip_rects) d.add_box(b);
  d.add(ctx.input.focused);
  // All ones stands for no focused node, which keeps that case apart from node 0.
  d.add(ctx.focused_node.value_or(0xFFFFFFFFu));
  d.add(ctx.quiet_frames);
  for (const welmo_core::context::NodeRect& r : ctx.prev_rects) {
    d.add_box(r.viewport_box);
    d.add_box(r.viewport_box);  // the viewport box stands for the scroll box too
    d.add_box(r.rect);
    d.add_box(r.visible_rect);
    d.add(r.id);
    d.add(r.parent);
    d.add_f(r.content_width);
    d.add_f(r.content_height);
    d.add(r.layer);
    d.add(r.interaction[0] | (r.interaction[1] << 8) | (r.interaction[2] << 16) | (r.interaction[3] << 24));
  }
  ctx.a11y_values(a11y);
  for (const welmo_core::accessibility::A11yNode& n : a11y) {
    d.add(n.parent.value_or(0xFFFFFFFFu));
    d.add(n.id);
    d.add_text(n.label);
    d.add_box(n.rect);
    // Packs four fields into one word, eight bits apart. An enabled, interactive, focused node of
    // kind 2 gives 0x02010100.
    d.add(n.disabled | (n.interactive << 8) | (n.focused << 16) | (std::uint32_t{n.kind} << 24));
  }
  return d.h;
}

// Half of the draws (3 to 5) give no input. Positions are whole numbers within the 640 by 480
// window that run_all creates, and a click presses and releases within one frame.
std::vector<welmo_core::input::InputEvent> random_events(Rng& rng) {
  std::vector<welmo_core::input::InputEvent> events;
  switch (rng.below(6)) {
    case 0:
      events.emplace_back(input::event::KeyPressed{{keys::kTab, 0, 0}, {}});
      break;
    case 1: {
      const float x = static_cast<float>(rng.below(640)), y = static_cast<float>(rng.below(480));
      events.emplace_back(input::event::PointerMoved{x, y});
      events.emplace_back(input::event::PointerPressed{1, 0, x, y});
      events.emplace_back(input::event::PointerReleased{0, x, y});
      break;
    }
    case 2:
      events.emplace_back(
          input::event::PointerMoved{static_cast<float>(rng.below(640)), static_cast<float>(rng.below(480))});
      break;
    default:
      break;
  }
  return events;
}

std::vector<std::uint64_t> run_all() {
  std::vector<std::uint64_t> out;
  std::vector<welmo_core::accessibility::A11yNode> a11y;
  for (int s = 0; s < kScreens; ++s) {
    // Model, engine and context are new for each screen, so nothing carries over from one screen
    // to the next; only frames of the same screen share state.
    Model model(static_cast<std::uint64_t>(s) + 1);
    LabelEngine engine;
    Builder builder{engine};
    welmo_core::context::Context ctx = welmo_core::context::Context::make(640, 480, s % 3 == 0 ? 1.25f : 1.0f);
    for (int f = 0; f < kFramesPerScreen; ++f) {
      // Frame 0 shows the tree as first generated.
      if (f > 0) model.mutate();
      const auto events = random_events(model.rng);
      // The time step is fixed, so results do not depend on how fast the test runs.
      ctx.begin_frame(events, 1.0f / 60.0f);
      builder.build(ctx, model.root);
      // Most frames paint; some run headless as the benchmark does.
      ctx.end_frame(f % 4 == 3 ? nullptr : &engine);
      out.push_back(frame_digest(ctx, a11y));
    }
  }
  return out;
}

TEST(FrameEquivalence, RandomScreensGiveTheRecordedOutputsFrameByFrame) {
  const std::vector<std::uint64_t> got = run_all();
  // In write mode the test ends as skipped, not passed, because nothing was compared.
  if (const char* path = std::getenv("WELMO_WRITE_GOLDEN")) {
    std::ofstream f(path);
    for (std::uint64_t v : got) f << std::hex << v << "\n";
    GTEST_SKIP() << "wrote " << got.size() << " digests to " << path;
  }
  std::ifstream f(std::string(VESK_TEST_DATA_DIR) + "/frame_equivalence.golden");
  ASSERT_TRUE(f.good()) << "missing golden file";
  // Each line must hold one hexadecimal number; stoull throws on a blank line.
  std::vector<std::uint64_t> want;
  std::string line;
  while (std::getline(f, line)) want.push_back(std::stoull(line, nullptr, 16));
  // Checked first so that want[i] stays in range below.
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Stops at the first difference, since later frames build on the same retained state. Index 47
    // is reported as screen 2, frame 7.
    ASSERT_EQ(got[i], want[i]) << "screen " << i / kFramesPerScreen << " frame " << i % kFramesPerScreen;
  }
}

}  // namespace frame_equivalence_test
