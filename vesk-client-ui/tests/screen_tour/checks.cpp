/*
 * Draws the current frame a second time in full and reports, as lines of text, whatever looks
 * wrong in its pixels, node tree or text runs. FrameChecker::check drives this: it compares the
 * shown picture with the redrawn one, wraps the context of the redrawn frame in a Frame, and hands
 * that to the check functions, which gather their findings in a Tally. Nodes, rectangles and
 * layout styles share one index, so a count mismatch ends the check early. The trace check comes
 * last because it steps the client over another page, after which the Frame no longer describes
 * what is on screen. Text runs arrive separately, through an observer that the checker registers
 * with the text system for its own lifetime.
 */
#include "screen_tour/checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_faces.hpp"
#include "welmo-text/text_system.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::app::screen_tour {

namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::kNone;
using welmo_core::context::Node;
using welmo_core::context::NodeRect;
using welmo_core::context::WidgetKind;

constexpr float kSlack = 1.5f;  // px: antialiased edges and rounding
// Findings beyond this number are still counted in the heading, but not spelled out.
constexpr std::size_t kShownPerCheck = 6;
// A frame drawn again may differ from the one on screen by the glass's
// dithering and by what moves with time (a toast's countdown bar): a few
// pixels, by a few levels. A ghost is a copy of whole controls.
constexpr int kRedrawTolerance = 12;
// Both limits must be passed: more than 16 pixels, each with a colour channel off by more than 12
// levels.
constexpr std::size_t kRedrawPixels = 16;

// The comparisons are negated so that a NaN width or height counts as empty too. Half a pixel or
// less is treated as nothing to see.
bool empty(const Box& b) { return !(b[2] > 0.5f) || !(b[3] > 0.5f); }

// Boxes are x, y, width, height. The slack widens the outer box on its four sides: with the
// default 1.5, an inner right edge at 101 still passes against an outer one at 100, while 102 does
// not.
bool inside(const Box& inner, const Box& outer, float slack = kSlack) {
  return inner[0] >= outer[0] - slack && inner[1] >= outer[1] - slack &&
         inner[0] + inner[2] <= outer[0] + outer[2] + slack && inner[1] + inner[3] <= outer[1] + outer[3] + slack;
}

// Boxes that do not meet give a zero width or height instead of a negative one, so callers can
// test the result with empty() or a plain comparison.
Box intersect(const Box& a, const Box& b) {
  const float x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
  const float x1 = std::min(a[0] + a[2], b[0] + b[2]), y1 = std::min(a[1] + a[3], b[1] + b[3]);
  return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

std::string box_text(const Box& b) { return fmt::format("({:.0f},{:.0f} {:.0f}x{:.0f})", b[0], b[1], b[2], b[3]); }

// Surfaces that their texts must stay within; check_texts measures against the nearest such
// ancestor.
bool is_card(WidgetKind k) {
  return k == WidgetKind::Card || k == WidgetKind::Alert || k == WidgetKind::Toast || k == WidgetKind::Modal ||
         k == WidgetKind::Popover || k == WidgetKind::CommandPalette;
}

// The card kinds without Card and Alert, which belong to the page itself and may be translucent.
bool is_overlay_surface(WidgetKind k) {
  return k == WidgetKind::Modal || k == WidgetKind::Popover || k == WidgetKind::CommandPalette ||
         k == WidgetKind::Toast;
}

// Colours are packed with red in the lowest byte and alpha in the highest, the order check_badges
// relies on when it compares channels with the frame's bytes.
std::uint32_t alpha_of(std::uint32_t rgba) { return rgba >> 24; }

// One check's findings, the first few spelled out.
class Tally {
 public:
  Tally(Findings& out, std::string what) : out_(out), what_(std::move(what)) {}
  // The finding is written when the tally goes out of scope, so a tally must end before its list
  // is returned or read. With nothing added it writes nothing, which is how a passing check stays
  // silent.
  ~Tally() {
    if (shown_.empty()) return;
    std::string text = fmt::format("{} ({}):", what_, count_);
    for (const std::string& s : shown_) text += "\n    " + s;
    out_.push_back(std::move(text));
  }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
  void add(std::string item) {
    ++count_;
    if (shown_.size() < kShownPerCheck) shown_.push_back(std::move(item));
  }

 private:
  Findings& out_;
  std::string what_;
  std::vector<std::string> shown_;
  std::size_t count_ = 0;
};

// A view of one finished frame that owns nothing. Use it before the driver steps again, since a
// new frame replaces the nodes and rectangles behind the spans.
struct Frame {
  const Context& ctx;
  std::span<const Node> nodes;
  std::span<const NodeRect> rects;

  // The frame's end handed its texts' arena over: they are in the other one.
  [[nodiscard]] std::string_view text_of(std::uint32_t i) const {
    return ctx.arenas.arenas[ctx.arenas.current ^ 1U].resolve(nodes[i].text);
  }
  // The node's own opacity through its ancestors'.
  [[nodiscard]] float opacity(std::uint32_t i) const {
    // Opacities multiply down the tree: a node at 0.5 inside a parent at 0.5 is drawn at 0.25. The
    // cap of 512 steps here and in the two walks below ends the loop even if the parent links
    // formed a cycle.
    float o = 1.0f;
    for (std::uint32_t p = i, steps = 0; p != kNone && p < nodes.size() && steps < 512; p = nodes[p].parent, ++steps)
      o *= nodes[p].opacity;
    return o;
  }
  // The walk starts at the parent, so a node is not its own ancestor.
  [[nodiscard]] bool is_ancestor(std::uint32_t a, std::uint32_t of) const {
    for (std::uint32_t p = nodes[of].parent, steps = 0; p != kNone && p < nodes.size() && steps < 512;
         p = nodes[p].parent, ++steps)
      if (p == a) return true;
    return false;
  }
  // Walks upwards and returns the nearest match, so a card inside a modal is found before the
  // modal.
  [[nodiscard]] std::optional<std::uint32_t> ancestor_where(std::uint32_t i, auto&& pred) const {
    for (std::uint32_t p = nodes[i].parent, steps = 0; p != kNone && p < nodes.size() && steps < 512;
         p = nodes[p].parent, ++steps)
      if (pred(p)) return p;
    return std::nullopt;
  }
  // Identifies a node in a finding by the start of its text, or by its kind's number and its index
  // when it has none.
  [[nodiscard]] std::string name(std::uint32_t i) const {
    const std::string_view t = text_of(i);
    if (!t.empty()) return fmt::format("\"{}\"", t.substr(0, 60));
    return fmt::format("<{} #{}>", static_cast<int>(nodes[i].kind), i);
  }
};

void check_texts(const Frame& f, Findings& out) {
  Tally wide(out, "text wider or taller than its box");
  Tally outside(out, "text outside its card");
  Tally cut(out, "text cut by a clip other than a scroll area's");
  Tally spill(out, "text drawn outside its scroll area");
  // Text metrics and padding are in unscaled units while rectangles are in pixels, so the former
  // are multiplied by the scale before they are compared.
  const float s = f.ctx.scale;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const Node& n = f.nodes[i];
    if ((n.flags & welmo_core::context::kFlagContainer) != 0 || n.kind == WidgetKind::TextInput ||
        n.kind == WidgetKind::CodeEditor || n.kind == WidgetKind::Tooltip)
      continue;
    const std::string_view text = f.text_of(i);
    if (text.empty() || alpha_of(n.text_colour) == 0 || f.opacity(i) < 0.05f) continue;
    const NodeRect& r = f.rects[i];
    // A node scrolled or clipped entirely out of view has no visible rectangle, and its text is
    // not judged.
    if (empty(r.rect) || empty(r.visible_rect)) continue;
    const auto& st = f.ctx.layout.styles[i];
    // The room left for the text inside the padding. At scale 2, a 200 px box with 8 units of
    // padding on both sides leaves 168 px, so a text 85 units wide needs 170 px and is reported,
    // being over 168 + 1.5.
    const float cw = r.rect[2] - (st.padding.left + st.padding.right) * s;
    const float ch = r.rect[3] - (st.padding.top + st.padding.bottom) * s;
    const bool truncates = st.text_wrap == welmo_layout::style::TextWrap::Truncate;
    // A truncating text may measure wider than its box because it is cut on purpose. Height gets
    // three times the slack, 4.5 px.
    if ((!truncates && n.text_metrics.width * s > cw + kSlack) || n.text_metrics.height * s > ch + 3 * kSlack)
      wide.add(fmt::format("{} {:.0f}x{:.0f} in {}", f.name(i), n.text_metrics.width * s, n.text_metrics.height * s,
                           box_text(r.rect)));
    if (const auto card = f.ancestor_where(i, [&](std::uint32_t p) { return is_card(f.nodes[p].kind); })) {
      // The visible part is compared, so text that a clip already hides beyond the card's edge
      // does not count here.
      if (!inside(r.visible_rect, f.rects[*card].rect))
        outside.add(fmt::format("{} {} beyond {}", f.name(i), box_text(r.visible_rect), box_text(f.rects[*card].rect)));
    }
    const auto scroll = f.ancestor_where(i, [&](std::uint32_t p) { return f.nodes[p].kind == WidgetKind::ScrollArea; });
    // Inside a scroll area a partly hidden text is normal, so the test is merely that what shows
    // stays within the area. Elsewhere the whole box must be visible, or the text was cut.
    if (scroll) {
      if (!inside(r.visible_rect, f.rects[*scroll].rect, 0.5f))
        spill.add(fmt::format("{} {} beyond {}", f.name(i), box_text(r.visible_rect), box_text(f.rects[*scroll].rect)));
    } else if (!inside(r.rect, r.visible_rect, 0.5f) &&
               !f.ancestor_where(i, [&](std::uint32_t p) { return f.nodes[p].kind == WidgetKind::TabBar; })) {
      // (A tab bar's strip scrolls sideways when its tabs do not fit.)
      cut.add(fmt::format("{} {} shows {}", f.name(i), box_text(r.rect), box_text(r.visible_rect)));
    }
  }
}

void check_overlaps(const Frame& f, Findings& out) {
  Tally overlap(out, "interactive elements of one layer overlap");
  std::vector<std::uint32_t> live;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const NodeRect& r = f.rects[i];
    // Elements that are hidden, fully clipped or almost transparent are left out, as they cannot
    // visibly collide with another.
    if (r.interactive == 0 || empty(r.visible_rect) || f.opacity(i) < 0.05f) continue;
    live.push_back(i);
  }
  for (std::size_t a = 0; a < live.size(); ++a) {
    for (std::size_t b = a + 1; b < live.size(); ++b) {
      const std::uint32_t i = live[a], j = live[b];
      const NodeRect &ri = f.rects[i], &rj = f.rects[j];
      // An overlay's button may lie over a page's button; that is what layers are for, so pairs
      // are compared within one layer and mode.
      if (ri.layer != rj.layer || ri.layer_mode() != rj.layer_mode()) continue;
      // Nested controls, such as a button within a clickable row, share pixels by design.
      if (f.is_ancestor(i, j) || f.is_ancestor(j, i)) continue;
      const Box both = intersect(ri.visible_rect, rj.visible_rect);
      // The shared area must exceed the slack in both directions, so neighbours that touch or
      // share a 1 px edge pass.
      if (both[2] > kSlack && both[3] > kSlack)
        overlap.add(fmt::format("{} {} and {} {}", f.name(i), box_text(ri.visible_rect), f.name(j),
                                box_text(rj.visible_rect)));
    }
  }
}

void check_boxes(const Frame& f, const welmo_theme::tokens::ThemeTokens& theme, Findings& out) {
  Tally squeezed(out, "element narrower than its minimum width");
  Tally framed(out, "field framed twice");
  Tally see_through(out, "overlay surface lets the page show through");
  const float s = f.ctx.scale;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const Node& n = f.nodes[i];
    const NodeRect& r = f.rects[i];
    if (empty(r.rect) || f.opacity(i) < 0.05f) continue;
    const float min_w = f.ctx.layout.styles[i].min_width;
    // The finite test skips styles whose minimum is not a real number. At scale 1.5 a minimum of
    // 120 units is 180 px: an element 178 px wide is reported, one 179 px wide passes within the
    // slack.
    if (std::isfinite(min_w) && min_w > 0 && r.rect[2] + kSlack < min_w * s)
      squeezed.add(fmt::format("{} {:.0f} px of {:.0f}", f.name(i), r.rect[2], min_w * s));
    // Looks at the direct parent alone: an input with its own border, inside a parent that has
    // both a border and a visible fill, shows two frames.
    if (n.kind == WidgetKind::TextInput && n.border_width > 0 && n.parent != kNone) {
      const Node& p = f.nodes[n.parent];
      if (p.border_width > 0 && alpha_of(p.fill_colour) > 0)
        framed.add(fmt::format("{} inside {}", f.name(i), box_text(f.rects[n.parent].rect)));
    }
    // Surfaces still fading in or out are skipped, since their opacity would let the page through
    // whatever the fill.
    if (is_overlay_surface(n.kind) && alpha_of(n.fill_colour) > 0 && f.opacity(i) > 0.99f) {
      // A gradient is as opaque as its weaker end, so the lower of the two alphas is judged.
      std::uint32_t a = alpha_of(n.fill_colour);
      if (n.style != kNone && f.ctx.node_styles[n.style].gradient_enabled != 0)
        a = std::min(a, alpha_of(f.ctx.node_styles[n.style].gradient_colour));
      // With liquid glass on, the surface may let a little of the page through; with it off, the
      // fill must be fully opaque.
      const std::uint32_t need = theme.enable_liquid_glass ? 230 : 255;
      if (a < need) see_through.add(fmt::format("{} {} fill alpha {} of {}", f.name(i), box_text(r.rect), a, need));
    }
  }
}

// A badge's dot shows its tone's dot colour.
void check_badges(const Frame& f, const welmo_theme::tokens::ThemeTokens& theme, std::span<const std::uint8_t> rgba,
                  std::uint32_t width, std::uint32_t height, Findings& out) {
  Tally off(out, "badge dot off its tone colour by more than 40");
  using welmo_widgets::basic::Tone;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const Node& n = f.nodes[i];
    const NodeRect& r = f.rects[i];
    // A partly clipped badge is skipped, because the sampled point could lie in the hidden part.
    if (n.kind != WidgetKind::Badge || empty(r.visible_rect) || !inside(r.rect, r.visible_rect, 0.5f)) continue;
    std::optional<std::uint32_t> dot;
    // The node does not carry its tone here, so the tone is recognised by its rim colour matching
    // the node's border. If two tones had the same rim, the later one in this list would win; a
    // badge that matches none is not judged.
    for (const Tone t : {Tone::Neutral, Tone::Success, Tone::Warning, Tone::Error, Tone::Info}) {
      const auto tc = welmo_widgets::basic::tone_colours(theme, t);
      if (tc.rim == n.border_colour) dot = tc.dot;
    }
    if (!dot) continue;
    // Samples one pixel, 10 units from the left edge at mid height. At scale 1, a badge at (40,
    // 100) that is 20 px high is read at (50, 110).
    const auto x = static_cast<std::int64_t>(r.rect[0] + 10 * f.ctx.scale);
    const auto y = static_cast<std::int64_t>(r.rect[1] + r.rect[3] / 2);
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    // Under a scrim, another layer's surface or its shadow, or spilt out of
    // its scroll area, the dot is not its own colour; other checks own that.
    bool covered = false;
    // The search takes in other layers whether they lie above or below the badge, so a dot near
    // another layer's filled surface is left unjudged rather than wrongly reported.
    for (std::uint32_t j = 0; j < f.nodes.size() && !covered; ++j) {
      const NodeRect& o = f.rects[j];
      if (o.layer_mode() == r.layer_mode() && o.layer == r.layer) continue;
      if (alpha_of(f.nodes[j].fill_colour) == 0 || empty(o.visible_rect) || f.is_ancestor(j, i)) continue;
      const Box& v = o.visible_rect;
      constexpr float kShadow = 24.0f;
      covered = x >= v[0] - kShadow && x < v[0] + v[2] + kShadow && y >= v[1] - kShadow && y < v[1] + v[3] + kShadow;
    }
    const auto scroll = f.ancestor_where(i, [&](std::uint32_t p) { return f.nodes[p].kind == WidgetKind::ScrollArea; });
    if (covered || (scroll && !inside(r.rect, f.rects[*scroll].rect, 0.5f))) continue;
    // Pixels are rows of four bytes. In a frame 1360 wide, point (50, 110) starts at byte (110 *
    // 1360 + 50) * 4 = 598600.
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{p[c]} - static_cast<int>((*dot >> (8 * c)) & 255)));
    if (worst > 40)
      off.add(fmt::format("{} at ({}, {}): #{:02x}{:02x}{:02x}, tone #{:06x} (off by {})", f.name(i), x, y, p[0], p[1],
                          p[2], ((*dot & 255) << 16) | (*dot & 0xFF00) | ((*dot >> 16) & 255), worst));
  }
}

// One fully visible element with the wanted text is enough: the loop returns at the first, and the
// finding is written when none qualifies. An empty text turns the check off, and Root as the kind
// means anywhere in the tree.
void check_shown(const Frame& f, const std::string& want, WidgetKind within, Findings& out) {
  if (want.empty()) return;
  const float s = f.ctx.scale;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const std::string_view text = f.text_of(i);
    if (text.find(want) == std::string_view::npos || f.opacity(i) < 0.05f) continue;
    if (within != WidgetKind::Root && !f.ancestor_where(i, [&](std::uint32_t p) { return f.nodes[p].kind == within; }))
      continue;
    const NodeRect& r = f.rects[i];
    const auto& st = f.ctx.layout.styles[i];
    const float cw = r.rect[2] - (st.padding.left + st.padding.right) * s;
    // The box must be unclipped and the text must also fit its width, so a message shortened by
    // truncation does not count as shown.
    if (!empty(r.visible_rect) && inside(r.rect, r.visible_rect, 0.5f) &&
        f.nodes[i].text_metrics.width * s <= cw + kSlack)
      return;
  }
  out.push_back(fmt::format("no element shows \"{}\" whole{}", want,
                            within == WidgetKind::Root ? "" : fmt::format(" inside a {}", static_cast<int>(within))));
}

// Matches part of a text too, so a placeholder inside a longer string is found. An empty text
// turns the check off.
void check_hidden(const Frame& f, const std::string& unwanted, Findings& out) {
  if (unwanted.empty()) return;
  Tally shown(out, fmt::format("\"{}\" shown", unwanted));
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i)
    if (f.text_of(i).find(unwanted) != std::string_view::npos && f.opacity(i) >= 0.05f &&
        !empty(f.rects[i].visible_rect))
      shown.add(fmt::format("{} {}", f.name(i), box_text(f.rects[i].visible_rect)));
}

// The frame's pixels once the page put under an overlay has settled: at
// least one frame of it, frames until nothing is under way, one more for
// what draws by last frame's layout, then the whole frame drawn again.
std::optional<std::vector<std::uint8_t>> settled_pixels(test_support::ClientDriver& driver, Context& ctx) {
  const auto under_way = [&] {
    return ctx.repaint_requested != 0 || ctx.wants_another_frame != 0 || driver.app().busy ||
           driver.app().reads_in_flight->load() != 0;
  };
  driver.step();
  // After 120 frames the wait ends even if something is still under way, and the picture is taken
  // as it stands.
  for (int k = 0; k < 120 && under_way(); ++k) driver.step();
  driver.step();
  // A full redraw keeps leftovers of the previous page's pixels out of the comparison, so what
  // differs comes from the current page.
  ctx.damage.force_full = true;
  driver.step();
  return driver.cpu_pixels();
}

// Between an overlay's surface over one page and over another, the pixels
// away from the overlay's own controls differ only by the page's trace
// through the fill: no more than the fill's alpha lets through, and frosted,
// without the edges of the page's texts (neighbouring pixels stepping by
// more than a blurred trace does).
constexpr int kTraceStep = 4;           // levels between neighbouring pixels
constexpr std::size_t kTraceEdges = 8;  // pixel pairs: the frost's grain at most
constexpr int kTraceSlack = 3;          // levels beyond the fill's own share
constexpr float kTraceInset = 6.0f;     // px inside the rim

// An overlay's surface as the trace check reads it: the pixels inside its
// rim, less what its own controls draw over it.
struct TraceArea {
  std::string name;
  std::array<std::int64_t, 4> box{};  // x0, y0, x1, y1
  // Row by row, relative to the box's top left corner; the box's right and lower bounds are
  // exclusive.
  std::vector<std::uint8_t> free;     // 1 where only the surface draws
  std::uint32_t alpha = 255;
};

std::vector<TraceArea> trace_areas(const Frame& f, std::uint32_t width, std::uint32_t height) {
  std::vector<TraceArea> areas;
  const float s = f.ctx.scale;
  for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
    const Node& n = f.nodes[i];
    const NodeRect& r = f.rects[i];
    // Toasts are left out, as are surfaces without a fill and those not yet at full opacity.
    if (!is_overlay_surface(n.kind) || n.kind == WidgetKind::Toast || alpha_of(n.fill_colour) == 0 ||
        f.opacity(i) < 0.99f || empty(r.visible_rect))
      continue;
    TraceArea t;
    t.name = fmt::format("{} {}", f.name(i), box_text(r.rect));
    t.alpha = alpha_of(n.fill_colour);
    // The inset grows to the largest corner radius, which keeps the rectangle clear of the rounded
    // corners, where the page shows beside the surface. With radii of 16 units at scale 1 it is 16
    // px instead of 6.
    float inset = kTraceInset * s;
    if (n.style != kNone) {
      const auto& st = f.ctx.node_styles[n.style];
      if (st.gradient_enabled != 0) t.alpha = std::min(t.alpha, alpha_of(st.gradient_colour));
      for (const float c : st.corner_radii) inset = std::max(inset, c * s);
    }
    // On a surface narrower than twice the inset the inner size turns negative; intersect() clamps
    // it to zero and the surface is skipped below.
    const Box area = intersect(r.visible_rect, Box{r.rect[0] + inset, r.rect[1] + inset, r.rect[2] - 2 * inset,
                                                   r.rect[3] - 2 * inset});
    if (empty(area)) continue;
    const auto x0 = static_cast<std::int64_t>(std::max(area[0], 0.0f));
    const auto y0 = static_cast<std::int64_t>(std::max(area[1], 0.0f));
    const auto x1 = std::min<std::int64_t>(static_cast<std::int64_t>(area[0] + area[2]), width);
    const auto y1 = std::min<std::int64_t>(static_cast<std::int64_t>(area[1] + area[3]), height);
    if (x1 <= x0 || y1 <= y0) continue;
    t.box = {x0, y0, x1, y1};
    const auto w = static_cast<std::size_t>(x1 - x0), h = static_cast<std::size_t>(y1 - y0);
    // The whole area starts as free; each descendant that draws then clears its own rectangle.
    t.free.assign(w * h, 1);
    // Starting after i counts on children being stored after their parents.
    for (std::uint32_t j = i + 1; j < f.nodes.size(); ++j) {
      if (!f.is_ancestor(i, j)) continue;
      const Node& c = f.nodes[j];
      // A plain container without fill, border or recorded drawing paints nothing itself, so its
      // area stays free and is still examined.
      const bool draws = (c.flags & welmo_core::context::kFlagContainer) == 0 || alpha_of(c.fill_colour) != 0 ||
                         c.border_width > 0 || c.recorded_end > c.recorded_start;
      if (!draws) continue;
      const Box& b = f.rects[j].visible_rect;
      const float m = 8 * s;  // antialiased edges, focus rings and shadows
      // Clamping to the area keeps the mask's indices in range. A child wholly outside gives an
      // empty span, and the loops do not run.
      const auto bx0 = std::max<std::int64_t>(static_cast<std::int64_t>(b[0] - m), x0);
      const auto by0 = std::max<std::int64_t>(static_cast<std::int64_t>(b[1] - m), y0);
      const auto bx1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(b[0] + b[2] + m)), x1);
      const auto by1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(b[1] + b[3] + m)), y1);
      for (auto y = by0; y < by1; ++y)
        for (auto x = bx0; x < bx1; ++x)
          t.free[static_cast<std::size_t>(y - y0) * w + static_cast<std::size_t>(x - x0)] = 0;
    }
    areas.push_back(std::move(t));
  }
  return areas;
}

void check_trace(const std::vector<TraceArea>& areas, std::span<const std::uint8_t> one,
                 std::span<const std::uint8_t> other, std::uint32_t width, std::uint32_t height, Findings& out) {
  Tally reads(out, "the page reads through an overlay's surface");
  if (one.size() != other.size() || one.size() < std::size_t{width} * height * 4) return;
  for (const TraceArea& t : areas) {
    const std::int64_t x0 = t.box[0], y0 = t.box[1];
    const auto w = static_cast<std::size_t>(t.box[2] - x0), h = static_cast<std::size_t>(t.box[3] - y0);
    // The signed change of one channel between the two pictures, at a point relative to the area.
    // What the surface draws the same way in both, such as its own gradient, cancels out.
    const auto diff = [&](std::size_t x, std::size_t y, std::size_t c) {
      const std::size_t p = ((y + static_cast<std::size_t>(y0)) * width + x + static_cast<std::size_t>(x0)) * 4 + c;
      return int{one[p]} - int{other[p]};
    };
    // Also answers for neighbours just past the right or lower edge, which count as not free, so
    // the step test needs no bounds of its own.
    const auto is_free = [&](std::size_t x, std::size_t y) { return x < w && y < h && t.free[y * w + x] != 0; };
    // What a fill may let through: with alpha 230 a pixel may change by 255 - 230 = 25 levels,
    // plus 3 of slack, so 28.
    const int allowed = static_cast<int>(255 - t.alpha) + kTraceSlack;
    int most = 0, steepest = 0;
    std::size_t edges = 0;
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        if (!is_free(x, y)) continue;
        // Steps are measured between the changes of neighbouring pixels, not their colours.
        // Changes of 3 and 9 side by side make a step of 6, over the limit of 4, which counts as
        // one edge however many channels or directions show it.
        int step = 0;
        for (std::size_t c = 0; c < 3; ++c) {
          const int d = diff(x, y, c);
          most = std::max(most, std::abs(d));
          if (is_free(x + 1, y)) step = std::max(step, std::abs(d - diff(x + 1, y, c)));
          if (is_free(x, y + 1)) step = std::max(step, std::abs(d - diff(x, y + 1, c)));
        }
        steepest = std::max(steepest, step);
        if (step > kTraceStep) ++edges;
      }
    }
    // Either sign is enough: a change too strong for the fill's alpha, or a weak one whose
    // outlines are still sharp.
    if (most > allowed || edges > kTraceEdges)
      reads.add(fmt::format("{}: the page changes it by up to {} levels (fill alpha {} lets {}), {} sharp edges "
                            "(steps up to {})",
                            t.name, most, t.alpha, allowed, edges, steepest));
  }
}

}  // namespace

// The text system keeps a raw pointer to this checker, so the runner must outlive it. The
// ScreenTour fixture declares its checker after its driver, and members are destroyed in reverse
// order.
FrameChecker::FrameChecker(welmo::runner::Runner& runner) : runner_(runner) {
  runner_.text_system().set_run_observer_for_testing(&FrameChecker::observe, this);
}

FrameChecker::~FrameChecker() { runner_.text_system().set_run_observer_for_testing(nullptr, nullptr); }

// The callback gets the checker back as an untyped pointer. The text is copied because the view
// need not outlive the call, while the runs are read after the frame has ended.
void FrameChecker::observe(void* self, std::string_view text, const welmo_layout::text_sizer::TextRun& run) {
  static_cast<FrameChecker*>(self)->runs_.push_back({std::string(text), run.font, run.monospace});
}

Findings FrameChecker::check(test_support::ClientDriver& driver, const welmo_theme::tokens::ThemeTokens& theme,
                             const SceneRules& rules) {
  Findings out;
  // The frame as the screen shows it, then the same state drawn whole.
  const auto shown = driver.cpu_pixels();
  // Forces the next step to draw everything. Pixels that a partial redraw had left behind are then
  // gone, and show up as a difference from the first picture.
  runner_.context().damage.force_full = true;
  // Cleared just before the full redraw, so the monospace check sees the texts of that one frame
  // and not those of earlier steps.
  runs_.clear();
  driver.step();
  const auto again = driver.cpu_pixels();
  const auto [width, height] = driver.cpu_extent();
  if (!shown || !again || shown->size() != again->size()) {
    out.push_back("no CPU frame");
    return out;
  }
  {
    std::size_t differ = 0;
    // Starts inside out, so the first differing pixel sets both corners: one at (5, 7) gives
    // (5,7)-(5,7), and later ones widen it.
    std::array<std::int64_t, 4> bounds{width, height, -1, -1};
    for (std::size_t p = 0; p + 4 <= shown->size(); p += 4) {
      int worst = 0;
      for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{(*shown)[p + c]} - int{(*again)[p + c]}));
      if (worst <= kRedrawTolerance) continue;
      ++differ;
      const auto x = static_cast<std::int64_t>(p / 4 % width), y = static_cast<std::int64_t>(p / 4 / width);
      bounds = {std::min(bounds[0], x), std::min(bounds[1], y), std::max(bounds[2], x), std::max(bounds[3], y)};
    }
    // Kept for the caller, which saves this picture beside the redrawn one when they differ, and
    // uses the flag to decide whether to try once more.
    shown_ = *shown;
    redrawn_differs_ = differ > kRedrawPixels;
    if (differ > kRedrawPixels)
      out.push_back(fmt::format("drawn again from the same state, {} pixels differ within ({},{})-({},{})", differ,
                                bounds[0], bounds[1], bounds[2], bounds[3]));
  }

  const Context& ctx = runner_.context();
  if (ctx.prev_rects.size() != ctx.nodes.size()) {
    out.push_back(fmt::format("{} nodes but {} rectangles", ctx.nodes.size(), ctx.prev_rects.size()));
    return out;
  }
  const Frame f{ctx, ctx.nodes, ctx.prev_rects};

  {
    // This tally and the next have blocks of their own, so that their findings are written before
    // the later checks add theirs.
    Tally mono(out, "text in the monospaced face without asking for it");
    for (const Run& r : runs_)
      if (r.font == welmo_layout::text_faces::kMonospaceFace && r.monospace == 0) mono.add(fmt::format("\"{}\"", r.text));
  }
  {
    Tally boxed(out, "glyph drawn as the missing-glyph box");
    for (const std::uint32_t cp : runner_.text_system().boxed_code_points()) boxed.add(fmt::format("U+{:04X}", cp));
  }
  check_texts(f, out);
  check_overlaps(f, out);
  check_boxes(f, theme, out);
  // The redrawn picture is the one that belongs to these rectangles, which come from the same
  // step.
  check_badges(f, theme, *again, width, height, out);
  check_shown(f, rules.shown_text, rules.shown_in, out);
  check_hidden(f, rules.hidden_text, out);
  if (rules.page_under) {
    // The same overlays over another page, then the scene's own page back;
    // the checked frame places the overlays.
    const std::vector<TraceArea> areas = trace_areas(f, width, height);
    // Both pictures go through the same settling, one over the other page and one over the scene's
    // own. Ending on the scene's own page also leaves the client where the tour expects it.
    rules.page_under(true);
    const auto under_other = settled_pixels(driver, runner_.context());
    rules.page_under(false);
    const auto back = settled_pixels(driver, runner_.context());
    if (!under_other || !back) {
      out.push_back("no CPU frame over the other page");
    } else {
      check_trace(areas, *back, *under_other, width, height, out);
    }
  }
  return out;
}

}  // namespace vesk_client_ui::app::screen_tour
