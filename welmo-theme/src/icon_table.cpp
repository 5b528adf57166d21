// The icon table: constant data, one run of elements per icon in id order.
//
// Layout. kElements holds every element, icon after icon; kFirst[id] is the
// index of the icon's first element and kFirst[id + 1] the end of its run.
// Coordinates are icon units: (0, 0) is the centre, the box spans -1..1, x
// grows to the right and y downward. Per kind (fields not named stay zero):
//
//   kind         a            b                    p0..p3, q                      flag A / flag B
//   Line         start        end                  p0 width factor                -
//   CrispLine    start        end                  p0 width factor                snap x / snap y
//   Rect         top-left     width, height        p0 radius in units, or when    filled / superellipse
//                                                  negative p1 = radius in px per
//                                                  unit of scale; p2 border factor
//   RoundedRect  top-left     width, height        p0..p3 radii (tl, tr, br, bl)  superellipse / -
//                                                  in units; q border factor
//   Dot          centre       b.x radius in        p0 radius in units when > 0    -
//                             stroke widths, b.y
//                             minimum px per unit
//                             of scale
//   Arc          centre       b.x radius in        p0 start, p1 sweep (radians    enlarged unit /
//                             units, b.y minimum   from +x, clockwise on screen), offset by radius
//                             radius in px         p2 thickness factor, p3..q
//                                                  inner-radius ratio range
//
// Ten rows are canonical and keep their exact values (Close, Check, Search,
// Plus, More, Success, Lock, Apps, Refresh, Loading); the other icons may be
// redrawn freely within the kind rules above, keeping their element counts. The transition and animation painters rely on a few
// of them: ChevronRight/ChevronDown, Play/Pause and Lock/Unlock share the
// geometry of their morphs, Bell is dome, base line, clapper; Gauge is outer
// ring, inner arc, needle, centre dot.

#include <array>
#include <cstddef>
#include <numbers>

#include "icon_table.hpp"

namespace welmo_theme::icons::table {
namespace {

using K = IconElementKind;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2 * kPi;

constexpr IconElement L(float ax, float ay, float bx, float by, float w = 1) {
  return {K::Line, 0, 0, ax, ay, bx, by, w, 0, 0, 0, 0};
}
// Crisp line snapping x (vertical strokes) or y (horizontal strokes).
constexpr IconElement CX(float ax, float ay, float bx, float by) { return {K::CrispLine, 1, 0, ax, ay, bx, by, 1, 0, 0, 0, 0}; }
constexpr IconElement CY(float ax, float ay, float bx, float by) { return {K::CrispLine, 0, 1, ax, ay, bx, by, 1, 0, 0, 0, 0}; }
// Outlined rect with a radius in units.
constexpr IconElement R(float x, float y, float w, float h, float r, float border = 1, std::uint8_t squircle = 0) {
  return {K::Rect, 0, squircle, x, y, w, h, r, 0, border, 0, 0};
}
// Outlined rect with a radius in pixels times the scale.
constexpr IconElement RP(float x, float y, float w, float h, float px) {
  return {K::Rect, 0, 0, x, y, w, h, -1, px, 1, 0, 0};
}
constexpr IconElement RF(float x, float y, float w, float h, float r) {
  return {K::Rect, 1, 0, x, y, w, h, r, 0, 0, 0, 0};
}
constexpr IconElement RR(float x, float y, float w, float h, float tl, float tr, float br, float bl, float border = 1,
                         std::uint8_t squircle = 0) {
  return {K::RoundedRect, squircle, 0, x, y, w, h, tl, tr, br, bl, border};
}
// Dot sized by the stroke width (at least min_px times the scale).
constexpr IconElement D(float x, float y, float strokes, float min_px) {
  return {K::Dot, 0, 0, x, y, strokes, min_px, 0, 0, 0, 0, 0};
}
// Dot with a radius in units.
constexpr IconElement DU(float x, float y, float r) { return {K::Dot, 0, 0, x, y, 0, 0, r, 0, 0, 0, 0}; }
constexpr IconElement A(float x, float y, float r, float min_px, float start, float sweep, float lo, float hi,
                        float thickness = 1) {
  return {K::Arc, 0, 0, x, y, r, min_px, start, sweep, thickness, lo, hi};
}
// Full ring.
constexpr IconElement RING(float x, float y, float r) { return A(x, y, r, 1.5f, 0, kTau, 0.3f, 0.92f); }

constexpr IconElement kElements[] = {
    // 0 ChevronRight: tip 0.35 ahead, arms 0.65 to each side and 0.35 behind.
    L(-0.35f, -0.65f, 0.35f, 0), L(0.35f, 0, -0.35f, 0.65f),
    // 1 ChevronDown: the same chevron turned a quarter clockwise.
    L(0.65f, -0.35f, 0, 0.35f), L(0, 0.35f, -0.65f, -0.35f),
    // 2 Close
    L(-0.65f, -0.65f, 0.65f, 0.65f), L(0.65f, -0.65f, -0.65f, 0.65f),
    // 3 Check
    L(-0.7f, 0, -0.15f, 0.55f), L(-0.15f, 0.55f, 0.75f, -0.5f),
    // 4 Search
    L(0.25f, 0.25f, 0.85f, 0.85f), R(-0.65f, -0.65f, 1.1f, 1.1f, 0.55f),
    // 5 Pin: head, base bar, needle.
    R(-0.4f, -0.85f, 0.8f, 0.75f, 0.18f), L(-0.65f, -0.1f, 0.65f, -0.1f), L(0, -0.1f, 0, 0.9f),
    // 6 CaretUp
    L(-0.5f, 0.25f, 0, -0.25f), L(0, -0.25f, 0.5f, 0.25f),
    // 7 CaretDown
    L(-0.5f, -0.25f, 0, 0.25f), L(0, 0.25f, 0.5f, -0.25f),
    // 8 SplitColumns
    R(-0.82f, -0.7f, 1.64f, 1.4f, 0.14f), CX(0, -0.7f, 0, 0.7f),
    // 9 SplitRows
    R(-0.82f, -0.7f, 1.64f, 1.4f, 0.14f), L(-0.82f, 0, 0.82f, 0),
    // 10 Folder: body and tab.
    R(-0.85f, -0.42f, 1.7f, 1.17f, 0.12f), L(-0.85f, -0.66f, -0.2f, -0.66f),
    // 11 File: page and folded corner.
    R(-0.6f, -0.85f, 1.2f, 1.7f, 0.12f), L(0.15f, -0.85f, 0.15f, -0.4f), L(0.15f, -0.4f, 0.6f, -0.4f),
    // 12 Settings: body ring, eight teeth, hub.
    RING(0, 0, 0.58f),
    L(0.62f, 0, 0.9f, 0), L(0.438f, 0.438f, 0.636f, 0.636f), L(0, 0.62f, 0, 0.9f), L(-0.438f, 0.438f, -0.636f, 0.636f),
    L(-0.62f, 0, -0.9f, 0), L(-0.438f, -0.438f, -0.636f, -0.636f), L(0, -0.62f, 0, -0.9f),
    L(0.438f, -0.438f, 0.636f, -0.636f), R(-0.22f, -0.22f, 0.44f, 0.44f, 0.22f),
    // 13 ChevronUp
    L(-0.65f, 0.35f, 0, -0.35f), L(0, -0.35f, 0.65f, 0.35f),
    // 14 More
    D(-0.6f, 0, 0.9f, 1.5f), D(0, 0, 0.9f, 1.5f), D(0.6f, 0, 0.9f, 1.5f),
    // 15 Terminal: window and prompt.
    RR(-0.85f, -0.7f, 1.7f, 1.4f, 0.16f, 0.16f, 0.16f, 0.16f), L(-0.5f, -0.28f, -0.15f, 0.02f),
    L(-0.15f, 0.02f, -0.5f, 0.32f),
    // 16 Copy: the back sheet's two visible edges, the front sheet.
    L(-0.78f, 0.3f, -0.78f, -0.78f), L(-0.78f, -0.78f, 0.3f, -0.78f), R(-0.42f, -0.42f, 1.22f, 1.22f, 0.15f),
    // 17 Play: left edge, upper and lower slanted edges (the morph to Pause moves these).
    L(-0.45f, -0.65f, -0.45f, 0.65f), L(-0.45f, -0.65f, 0.65f, 0), L(-0.45f, 0.65f, 0.65f, 0),
    // 18 Pause
    L(-0.35f, -0.6f, -0.35f, 0.6f), L(0.35f, -0.6f, 0.35f, 0.6f),
    // 19 Plus
    CY(-0.65f, 0, 0.65f, 0), CX(0, -0.65f, 0, 0.65f),
    // 20 Minus
    CY(-0.65f, 0, 0.65f, 0),
    // 21 Warning: triangle and exclamation bar.
    L(0, -0.82f, -0.88f, 0.72f), L(0, -0.82f, 0.88f, 0.72f), L(-0.88f, 0.72f, 0.88f, 0.72f), L(0, -0.28f, 0, 0.3f),
    // 22 Info
    RING(0, 0, 0.82f), L(0, -0.05f, 0, 0.45f), D(0, -0.38f, 0.8f, 1.4f),
    // 23 Success
    R(-0.78f, -0.78f, 1.56f, 1.56f, 0.78f), L(-0.38f, 0.04f, -0.08f, 0.34f), L(-0.08f, 0.34f, 0.42f, -0.28f),
    // 24 Edit: pencil sides, cap, blunt tip.
    L(-0.72f, 0.42f, 0.3f, -0.6f), L(-0.42f, 0.72f, 0.6f, -0.3f), L(0.3f, -0.6f, 0.6f, -0.3f),
    L(-0.72f, 0.42f, -0.42f, 0.72f),
    // 25 Trash: lid, handle, body, inner stripe.
    L(-0.8f, -0.56f, 0.8f, -0.56f), L(-0.25f, -0.8f, 0.25f, -0.8f), R(-0.56f, -0.4f, 1.12f, 1.25f, 0.12f),
    L(0, -0.15f, 0, 0.6f),
    // 26 Eye
    R(-0.88f, -0.5f, 1.76f, 1.0f, 0.5f), DU(0, 0, 0.22f),
    // 27 EyeOff
    R(-0.88f, -0.5f, 1.76f, 1.0f, 0.5f), DU(0, 0, 0.22f), L(-0.8f, -0.8f, 0.8f, 0.8f),
    // 28 Refresh
    A(0, 0, 0.74f, 2, -0.25f, 4.9008846f, 0.45f, 0.88f), L(0.414f, -0.577f, 0.71f, -0.207f),
    L(0.71f, -0.207f, 0.326f, -0.104f),
    // 29 Menu
    CY(-0.75f, -0.55f, 0.75f, -0.55f), CY(-0.75f, 0, 0.75f, 0), CY(-0.75f, 0.55f, 0.75f, 0.55f),
    // 30 Filter: rim, two sides, stem.
    L(-0.85f, -0.7f, 0.85f, -0.7f), L(-0.85f, -0.7f, 0, 0.08f), L(0.85f, -0.7f, 0, 0.08f), L(0, 0.08f, 0, 0.82f),
    // 31 Calendar
    R(-0.8f, -0.65f, 1.6f, 1.45f, 0.15f), L(-0.8f, -0.25f, 0.8f, -0.25f), L(-0.4f, -0.88f, -0.4f, -0.5f),
    L(0.4f, -0.88f, 0.4f, -0.5f),
    // 32 Star: outline through five points and five inner corners.
    L(0, -0.86f, 0.223f, -0.247f), L(0.223f, -0.247f, 0.875f, -0.224f), L(0.875f, -0.224f, 0.361f, 0.177f),
    L(0.361f, 0.177f, 0.541f, 0.804f), L(0.541f, 0.804f, 0, 0.44f), L(0, 0.44f, -0.541f, 0.804f),
    L(-0.541f, 0.804f, -0.361f, 0.177f), L(-0.361f, 0.177f, -0.875f, -0.224f), L(-0.875f, -0.224f, -0.223f, -0.247f),
    L(-0.223f, -0.247f, 0, -0.86f),
    // 33 Upload
    L(0, 0.3f, 0, -0.75f), L(-0.4f, -0.35f, 0, -0.75f), L(0.4f, -0.35f, 0, -0.75f), L(-0.8f, 0.75f, 0.8f, 0.75f),
    // 34 Download
    L(0, -0.75f, 0, 0.3f), L(-0.4f, -0.1f, 0, 0.3f), L(0.4f, -0.1f, 0, 0.3f), L(-0.8f, 0.75f, 0.8f, 0.75f),
    // 35 Sparkle: a four-pointed star and two small crosses.
    L(-0.2f, -0.7f, -0.05f, -0.05f), L(-0.05f, -0.05f, 0.5f, 0.1f), L(0.5f, 0.1f, -0.05f, 0.25f),
    L(-0.05f, 0.25f, -0.2f, 0.9f), L(-0.2f, 0.9f, -0.35f, 0.25f), L(-0.35f, 0.25f, -0.9f, 0.1f),
    L(-0.9f, 0.1f, -0.35f, -0.05f), L(-0.35f, -0.05f, -0.2f, -0.7f), L(0.62f, -0.9f, 0.62f, -0.36f),
    L(0.35f, -0.63f, 0.89f, -0.63f), L(0.68f, 0.5f, 0.68f, 0.86f), L(0.5f, 0.68f, 0.86f, 0.68f),
    // 36 Apps: the corner facing the centre is square.
    RR(-0.7f, -0.7f, 0.54f, 0.54f, 0.26f, 0.26f, 0, 0.26f), RR(0.16f, -0.7f, 0.54f, 0.54f, 0.26f, 0.26f, 0.26f, 0),
    RR(-0.7f, 0.16f, 0.54f, 0.54f, 0.26f, 0, 0.26f, 0.26f), RR(0.16f, 0.16f, 0.54f, 0.54f, 0, 0.26f, 0.26f, 0.26f),
    // 37 ListView: three rows indented from a bullet column.
    L(-0.3f, -0.55f, 0.85f, -0.55f), L(-0.3f, 0, 0.85f, 0), L(-0.3f, 0.55f, 0.85f, 0.55f),
    // 38 Sliders: two tracks with a knob stroke each.
    L(-0.85f, -0.42f, 0.85f, -0.42f), L(-0.85f, 0.42f, 0.85f, 0.42f), L(-0.3f, -0.72f, -0.3f, -0.12f, 1.6f),
    L(0.35f, 0.12f, 0.35f, 0.72f, 1.6f),
    // 39 Bell: dome, base line, clapper.
    RR(-0.6f, -0.78f, 1.2f, 1.18f, 0.6f, 0.6f, 0, 0), L(-0.85f, 0.42f, 0.85f, 0.42f), D(0, 0.72f, 0.85f, 1.5f),
    // 40 Lock
    RR(-0.38f, -0.76f, 0.76f, 0.64f, 0.38f, 0.38f, 0, 0), R(-0.6f, -0.16f, 1.2f, 0.9f, 0.18f), D(0, 0.28f, 0.8f, 1.4f),
    // 41 Unlock: the body and keyhole of Lock, the shackle lifted on one leg.
    R(-0.6f, -0.16f, 1.2f, 0.9f, 0.18f), L(-0.36f, -0.16f, -0.36f, -0.7f), L(-0.36f, -0.7f, 0.36f, -0.721f),
    D(0, 0.28f, 0.8f, 1.4f),
    // 42 Chip: package, two pins per side, die.
    R(-0.52f, -0.52f, 1.04f, 1.04f, 0.1f, 1, 1), L(-0.2f, -0.52f, -0.2f, -0.85f), L(0.2f, -0.52f, 0.2f, -0.85f),
    L(-0.2f, 0.52f, -0.2f, 0.85f), L(0.2f, 0.52f, 0.2f, 0.85f), L(-0.52f, -0.2f, -0.85f, -0.2f),
    L(-0.52f, 0.2f, -0.85f, 0.2f), L(0.52f, -0.2f, 0.85f, -0.2f), L(0.52f, 0.2f, 0.85f, 0.2f),
    RF(-0.2f, -0.2f, 0.4f, 0.4f, 0.05f),
    // 43 Activity: a pulse line.
    L(-0.88f, 0, -0.4f, 0), L(-0.4f, 0, -0.12f, -0.7f), L(-0.12f, -0.7f, 0.22f, 0.7f), L(0.22f, 0.7f, 0.88f, -0.1f),
    // 44 ZoomIn
    R(-0.8f, -0.8f, 1.2f, 1.2f, 0.6f), L(0.25f, 0.25f, 0.85f, 0.85f), L(-0.45f, -0.2f, 0.05f, -0.2f),
    L(-0.2f, -0.45f, -0.2f, 0.05f),
    // 45 Link: two links and the bar that joins them.
    R(-0.92f, -0.32f, 0.96f, 0.64f, 0.32f), R(-0.04f, -0.32f, 0.96f, 0.64f, 0.32f), L(-0.34f, 0, 0.34f, 0),
    // 46 ExternalLink
    R(-0.82f, -0.55f, 1.37f, 1.37f, 0.12f), L(-0.1f, 0.1f, 0.8f, -0.8f), L(0.25f, -0.8f, 0.8f, -0.8f),
    L(0.8f, -0.8f, 0.8f, -0.25f),
    // 47 Image: frame, mountain, sun.
    R(-0.86f, -0.7f, 1.72f, 1.4f, 0.15f), L(-0.65f, 0.5f, -0.15f, -0.05f), L(-0.15f, -0.05f, 0.55f, 0.5f),
    DU(0.42f, -0.3f, 0.15f),
    // 48 Unpin: Pin with a slash.
    R(-0.4f, -0.85f, 0.8f, 0.75f, 0.18f), L(-0.65f, -0.1f, 0.65f, -0.1f), L(0, -0.1f, 0, 0.9f),
    L(-0.85f, -0.85f, 0.85f, 0.85f),
    // 49 Window
    RR(-0.85f, -0.75f, 1.7f, 1.5f, 0.15f, 0.15f, 0.15f, 0.15f, 1, 1), L(-0.85f, -0.35f, 0.85f, -0.35f),
    // 50 Minimize
    CY(-0.6f, 0, 0.6f, 0),
    // 51 Columns
    R(-0.85f, -0.75f, 1.7f, 1.5f, 0.12f), L(-0.28f, -0.75f, -0.28f, 0.75f), L(0.28f, -0.75f, 0.28f, 0.75f),
    // 52 Grid
    RP(-0.8f, -0.8f, 0.66f, 0.66f, 1.5f), RP(0.14f, -0.8f, 0.66f, 0.66f, 1.5f), RP(-0.8f, 0.14f, 0.66f, 0.66f, 1.5f),
    RP(0.14f, 0.14f, 0.66f, 0.66f, 1.5f),
    // 53 ChevronLeft
    L(0.35f, -0.65f, -0.35f, 0), L(-0.35f, 0, 0.35f, 0.65f),
    // 54 ArrowLeft
    L(0.8f, 0, -0.8f, 0), L(-0.8f, 0, -0.35f, -0.45f), L(-0.8f, 0, -0.35f, 0.45f),
    // 55 ArrowRight
    L(-0.8f, 0, 0.8f, 0), L(0.8f, 0, 0.35f, -0.45f), L(0.8f, 0, 0.35f, 0.45f),
    // 56 ArrowUp
    L(0, 0.8f, 0, -0.8f), L(0, -0.8f, -0.45f, -0.35f), L(0, -0.8f, 0.45f, -0.35f),
    // 57 Drive: case, slot, two lights.
    R(-0.86f, -0.45f, 1.72f, 0.9f, 0.15f), L(-0.58f, 0, 0.05f, 0), D(0.38f, 0, 0.7f, 1.2f), D(0.6f, 0, 0.7f, 1.2f),
    // 58 FolderOpen: back and the opened front flap.
    R(-0.86f, -0.6f, 1.5f, 1.25f, 0.1f), L(-0.86f, 0.65f, -0.52f, -0.1f), L(-0.52f, -0.1f, 0.9f, -0.1f),
    L(0.9f, -0.1f, 0.62f, 0.65f),
    // 59 Code
    L(-0.35f, -0.5f, -0.8f, 0), L(-0.8f, 0, -0.35f, 0.5f), L(0.35f, -0.5f, 0.8f, 0), L(0.8f, 0, 0.35f, 0.5f),
    // 60 Archive: lid, box, handle.
    R(-0.86f, -0.75f, 1.72f, 0.45f, 0.1f), R(-0.7f, -0.3f, 1.4f, 1.05f, 0.1f), L(-0.22f, 0.05f, 0.22f, 0.05f),
    // 61 Gauge: outer ring, inner arc, needle, centre dot.
    RING(0, 0, 0.86f), A(0, 0, 0.52f, 1, 2.4f, 1.6f, 0.3f, 0.9f), L(0, 0, 0.38f, -0.38f), DU(0, 0, 0.13f),
    // 62 Branch: trunk, branch, joint, node.
    L(-0.45f, -0.85f, -0.45f, 0.85f), L(0.45f, -0.35f, 0.45f, -0.05f), L(0.45f, -0.05f, -0.45f, 0.55f),
    A(0.45f, -0.58f, 0.24f, 1.5f, 0, kTau, 0.3f, 0.9f),
    // 63 Keyboard: case, two key rows, space bar.
    R(-0.9f, -0.58f, 1.8f, 1.16f, 0.15f), L(-0.6f, -0.25f, 0.6f, -0.25f, 1.2f), L(-0.6f, 0.05f, 0.6f, 0.05f, 1.2f),
    L(-0.4f, 0.32f, 0.4f, 0.32f),
    // 64 Clock
    RING(0, 0, 0.84f), L(0, 0, 0, -0.5f), L(0, 0, 0.36f, 0.24f),
    // 65 Sun: core and six rays (three strokes through the core).
    DU(0, 0, 0.38f), L(-0.9f, 0, 0.9f, 0), L(-0.45f, -0.779f, 0.45f, 0.779f), L(0.45f, -0.779f, -0.45f, 0.779f),
    // 66 Moon: the crescent's outer and inner edges.
    A(0, 0, 0.78f, 2, 1.25f, 4.1f, 0.55f, 0.9f, 1.4f), A(0.12f, -0.16f, 0.58f, 1.5f, 2.1f, 2.2f, 0.8f, 0.95f, 0.6f),
    // 67 CheckSquare
    R(-0.8f, -0.8f, 1.6f, 1.6f, 0.2f), L(-0.45f, 0, -0.1f, 0.35f), L(-0.1f, 0.35f, 0.5f, -0.35f),
    // 68 ChevronsLeft
    L(0.05f, -0.6f, -0.55f, 0), L(-0.55f, 0, 0.05f, 0.6f), L(0.6f, -0.6f, 0, 0), L(0, 0, 0.6f, 0.6f),
    // 69 ChevronsRight
    L(-0.05f, -0.6f, 0.55f, 0), L(0.55f, 0, -0.05f, 0.6f), L(-0.6f, -0.6f, 0, 0), L(0, 0, -0.6f, 0.6f),
    // 70 ChevronsUp
    L(-0.6f, 0.05f, 0, -0.55f), L(0, -0.55f, 0.6f, 0.05f), L(-0.6f, 0.6f, 0, 0), L(0, 0, 0.6f, 0.6f),
    // 71 ChevronsDown
    L(-0.6f, -0.05f, 0, 0.55f), L(0, 0.55f, 0.6f, -0.05f), L(-0.6f, -0.6f, 0, 0), L(0, 0, 0.6f, -0.6f),
    // 72 Undo: a returning arc with its arrowhead at the left end.
    A(0.1f, 0.15f, 0.6f, 2, kPi, kPi * 1.25f, 0.3f, 0.9f), L(-0.5f, 0.15f, -0.82f, -0.2f), L(-0.5f, 0.15f, -0.12f, 0.02f),
    // 73 Redo: Undo mirrored, the arrowhead at the right end.
    A(-0.1f, 0.15f, 0.6f, 2, kPi * 0.75f, kPi * 1.25f, 0.3f, 0.9f), L(0.5f, 0.15f, 0.82f, -0.2f),
    L(0.5f, 0.15f, 0.12f, 0.02f),
    // 74 Save: case, label, shutter.
    R(-0.8f, -0.8f, 1.6f, 1.6f, 0.15f), R(-0.45f, 0.15f, 0.9f, 0.65f, 0.05f), L(-0.4f, -0.45f, 0.35f, -0.45f),
    // 75 FileText
    R(-0.6f, -0.85f, 1.2f, 1.7f, 0.12f), L(-0.3f, -0.35f, 0.3f, -0.35f), L(-0.3f, 0, 0.3f, 0), L(-0.3f, 0.35f, 0.15f, 0.35f),
    // 76 Volume: speaker box, cone, two waves.
    RF(-0.88f, -0.28f, 0.35f, 0.56f, 0.04f), L(-0.53f, -0.28f, -0.08f, -0.7f), L(-0.53f, 0.28f, -0.08f, 0.7f),
    L(-0.08f, -0.7f, -0.08f, 0.7f), A(-0.05f, 0, 0.36f, 1.5f, -0.9f, 1.8f, 0.3f, 0.9f),
    A(-0.05f, 0, 0.74f, 2, -0.9f, 1.8f, 0.3f, 0.92f),
    // 77 VolumeMute: speaker and a cross.
    RF(-0.88f, -0.28f, 0.35f, 0.56f, 0.04f), L(-0.53f, -0.28f, -0.08f, -0.7f), L(-0.53f, 0.28f, -0.08f, 0.7f),
    L(-0.08f, -0.7f, -0.08f, 0.7f), L(0.3f, -0.3f, 0.85f, 0.3f), L(0.85f, -0.3f, 0.3f, 0.3f),
    // 78 Wifi: three waves over a dot.
    A(0, 0.62f, 0.34f, 1.5f, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.9f),
    A(0, 0.62f, 0.7f, 2, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.92f),
    A(0, 0.62f, 1.06f, 2.5f, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.94f), DU(0, 0.62f, 0.14f),
    // 79 SlidersVertical
    L(-0.42f, -0.85f, -0.42f, 0.85f), L(0.42f, -0.85f, 0.42f, 0.85f), DU(-0.42f, 0.3f, 0.2f), DU(0.42f, -0.3f, 0.2f),
    // 80 MoreVertical
    D(0, -0.6f, 0.9f, 1.5f), D(0, 0, 0.9f, 1.5f), D(0, 0.6f, 0.9f, 1.5f),
    // 81 Error
    R(-0.82f, -0.82f, 1.64f, 1.64f, 0.82f), L(0, -0.45f, 0, 0.1f), D(0, 0.4f, 0.8f, 1.4f),
    // 82 Loading
    A(0, 0, 0.76f, 2.5f, -kPi / 2, kPi * 1.5f, 0.45f, 0.9f),
    // 83 ArrowDown
    L(0, -0.8f, 0, 0.8f), L(0, 0.8f, -0.45f, 0.35f), L(0, 0.8f, 0.45f, 0.35f),
    // 84 ZoomOut
    R(-0.8f, -0.8f, 1.2f, 1.2f, 0.6f), L(0.25f, 0.25f, 0.85f, 0.85f), L(-0.45f, -0.2f, 0.05f, -0.2f),
    // 85 WifiOff: Wifi with a slash.
    A(0, 0.62f, 0.34f, 1.5f, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.9f),
    A(0, 0.62f, 0.7f, 2, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.92f),
    A(0, 0.62f, 1.06f, 2.5f, -kPi * 0.75f, kPi * 0.5f, 0.3f, 0.94f), DU(0, 0.62f, 0.14f),
    L(-0.8f, -0.8f, 0.8f, 0.8f),
    // 86 VolumeLow: speaker and one wave.
    RF(-0.88f, -0.28f, 0.35f, 0.56f, 0.04f), L(-0.53f, -0.28f, -0.08f, -0.7f), L(-0.53f, 0.28f, -0.08f, 0.7f),
    L(-0.08f, -0.7f, -0.08f, 0.7f), A(-0.05f, 0, 0.42f, 1.5f, -0.9f, 1.8f, 0.3f, 0.9f),
    // 87 Home: roof, walls, floor, door.
    L(-0.88f, -0.05f, 0, -0.82f), L(0, -0.82f, 0.88f, -0.05f), L(-0.6f, -0.28f, -0.6f, 0.8f),
    L(0.6f, -0.28f, 0.6f, 0.8f), L(-0.6f, 0.8f, 0.6f, 0.8f), R(-0.2f, 0.3f, 0.4f, 0.5f, 0.06f),
    // 88 Share: three nodes and their two edges.
    DU(0.55f, -0.6f, 0.2f), DU(-0.55f, 0, 0.2f), DU(0.55f, 0.6f, 0.2f), L(-0.55f, 0, 0.55f, -0.6f),
    L(-0.55f, 0, 0.55f, 0.6f),
    // 89 Bookmark
    L(-0.5f, -0.82f, -0.5f, 0.82f), L(0.5f, -0.82f, 0.5f, 0.82f), L(-0.5f, -0.82f, 0.5f, -0.82f),
    L(-0.5f, 0.82f, 0, 0.38f), L(0, 0.38f, 0.5f, 0.82f),
    // 90 Tag: outline with a clipped corner, eyelet.
    L(-0.85f, -0.85f, -0.05f, -0.85f), L(-0.05f, -0.85f, 0.85f, 0.05f), L(0.85f, 0.05f, 0.05f, 0.85f),
    L(0.05f, 0.85f, -0.85f, -0.05f), L(-0.85f, -0.05f, -0.85f, -0.85f), DU(-0.45f, -0.45f, 0.12f),
    // 91 Database: three stacked disks and the cylinder's sides.
    R(-0.75f, -0.88f, 1.5f, 0.5f, 0.25f), R(-0.75f, -0.2f, 1.5f, 0.5f, 0.25f), R(-0.75f, 0.38f, 1.5f, 0.5f, 0.25f),
    L(-0.75f, -0.63f, -0.75f, 0.63f), L(0.75f, -0.63f, 0.75f, 0.63f),
    // 92 Help: ring, question hook, stem, dot.
    R(-0.84f, -0.84f, 1.68f, 1.68f, 0.84f), A(0, -0.2f, 0.3f, 1.5f, -kPi, kPi * 1.4f, 0.3f, 0.9f),
    L(0.09f, 0.08f, 0, 0.2f), D(0, 0.48f, 0.8f, 1.4f),
    // 93 CloseCircle
    R(-0.84f, -0.84f, 1.68f, 1.68f, 0.84f), L(-0.35f, -0.35f, 0.35f, 0.35f), L(0.35f, -0.35f, -0.35f, 0.35f),
};

constexpr std::uint8_t kCounts[kIconCount] = {
    2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 3, 10, 2, 3, 3, 3, 3, 2, 2, 1, 4, 3, 3, 4, 4, 2, 3, 3, 3, 4, 4,
    10, 4, 4, 12, 4, 3, 4, 3, 3, 4, 10, 4, 4, 3, 4, 4, 4, 2, 1, 3, 4, 2, 3, 3, 3, 4, 4, 4, 3, 4, 4, 4,
    3, 4, 2, 3, 4, 4, 4, 4, 3, 3, 3, 4, 6, 6, 4, 4, 3, 3, 1, 3, 3, 5, 5, 6, 5, 5, 6, 5, 4, 3,
};

constexpr std::array<std::uint16_t, kIconCount + 1> first_indices() {
  std::array<std::uint16_t, kIconCount + 1> f{};
  for (std::size_t i = 0; i < kIconCount; ++i) f[i + 1] = static_cast<std::uint16_t>(f[i] + kCounts[i]);
  return f;
}
constexpr std::array<std::uint16_t, kIconCount + 1> kFirst = first_indices();

constexpr std::size_t count_kind(K k) {
  std::size_t n = 0;
  for (const IconElement& e : kElements) n += e.kind == k ? 1 : 0;
  return n;
}

static_assert(kFirst[kIconCount] == std::size(kElements), "element runs must cover the table exactly");
static_assert(std::size(kElements) == 342);
static_assert(count_kind(K::Line) == 229 && count_kind(K::CrispLine) == 8 && count_kind(K::Rect) == 48 &&
              count_kind(K::RoundedRect) == 8 && count_kind(K::Dot) == 27 && count_kind(K::Arc) == 22);

}  // namespace

std::span<const IconElement> elements(std::uint8_t id) noexcept {
  if (id >= kIconCount) return {};
  return {kElements + kFirst[id], static_cast<std::size_t>(kFirst[id + 1] - kFirst[id])};
}

std::span<const IconElement> all() noexcept { return kElements; }

}  // namespace welmo_theme::icons::table
