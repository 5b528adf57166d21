// The recipes of the 53 application icons, in drawing order: the only place
// their shapes are written down (the shape builders are in icon_shapes.hpp).
// Strokes are 2.05 units wide unless a width is given; a filled box takes its
// centre and half-size, an outline its top-left corner and size.
//
//    0 Dashboard             1 FolderOpen            2 Cube
//    3 Branch                4 History               5 Layers
//    6 Archive               7 Lock                  8 Unlock
//    9 ShieldCheck          10 Users                11 UserAdd
//   12 SignIn               13 SignOut              14 Warning
//   15 Checklist            16 Drive                17 Image
//   18 Database             19 Document             20 Server
//   21 Settings             22 Command              23 Info
//   24 Folder               25 FolderOpenAlt (= 1)  26 Upload
//   27 Download             28 Refresh              29 Plus
//   30 Copy                 31 Terminal             32 Link
//   33 ExternalLink         34 Undo                 35 Redo
//   36 Trash                37 Save                 38 Play
//   39 Search               40 Menu                 41 Edit
//   42 Check                43 CheckCircle          44 Bell
//   45 Sliders              46 SidePanel            47 Waveform
//   48 DocumentAlt (= 19)   49 Clock                50 Chip
//   51 Close                52 ProductMark

#include "icon_shapes.hpp"

namespace vesk_welmo_common::icons::shapes {

namespace {

// Each fill must match its outline: outline(13.5, 12, 7.5, 9) has its centre at (17.25, 16.5) and
// half-size (3.75, 4.5), the numbers of the second box. Only the two tall tiles are tinted.
constexpr Shape kDashboard[] = {
    box(6.75, 7.5, 3.75, 4.5, 2, 0.18),
    box(17.25, 16.5, 3.75, 4.5, 2, 0.18),
    outline(3, 3, 7.5, 9, 2),
    outline(13.5, 3, 7.5, 6, 2),
    outline(13.5, 12, 7.5, 9, 2),
    outline(3, 15, 7.5, 6, 2),
};
// The closed path repeats its first point, so the closing edge has no length and is measured as a
// point; the drawing is the same without it.
constexpr Shape kFolderOpen[] = {
    polygon({{3, 10.5}, {21.5, 10.5}, {19.5, 19.5}, {3.5, 19.5}}, 0.18),
    path({{3, 18.5}, {3, 6}, {9, 6}, {11, 8.2}, {19, 8.2}, {19, 10.5}}),
    closed({{3, 19.2}, {5.2, 10.8}, {21.5, 10.8}, {19.3, 19.2}, {3, 19.2}}),
};
// The three inner lines run from every other corner of the hexagon to (12, 12), and only the top
// face is tinted.
constexpr Shape kCube[] = {
    polygon({{12, 2.8}, {20.5, 7.4}, {12, 12}, {3.5, 7.4}}, 0.18),
    closed({{12, 2.8}, {20.5, 7.4}, {20.5, 16.6}, {12, 21.2}, {3.5, 16.6}, {3.5, 7.4}}),
    line(3.5, 7.4, 12, 12),
    line(20.5, 7.4, 12, 12),
    line(12, 12, 12, 21.2),
};
constexpr Shape kBranch[] = {
    disc(6.5, 5.5, 2.6, 0.18),
    disc(17.5, 7.5, 2.6, 0.18),
    disc(6.5, 18.5, 2.6, 0.18),
    ring(6.5, 5.5, 2.6),
    ring(17.5, 7.5, 2.6),
    ring(6.5, 18.5, 2.6),
    line(6.5, 8.1, 6.5, 15.9),
    curve({{17.5, 10.1}, {17.5, 15.8}, {9.1, 17.5}}),
};
// The arc sweeps 5.12 radians through the right side and leaves about 1.16 open on the left, where
// the arrowhead sits.
constexpr Shape kHistory[] = {
    disc(12.5, 12, 8.2, 0.126),
    arc(12.5, 12, 8.2, -2.45, 2.67),
    path({{3.2, 5.8}, {4.6, 10.2}, {9, 8.8}}),
    path({{12.5, 7.6}, {12.5, 12.2}, {16, 14}}),
};
// The lower sheets show only their front edges. Shapes merge by maximum and cannot hide one
// another, so covered edges have to be left out of the recipe.
constexpr Shape kLayers[] = {
    polygon({{12, 3.2}, {21, 7.8}, {12, 12.4}, {3, 7.8}}, 0.18),
    closed({{12, 3.2}, {21, 7.8}, {12, 12.4}, {3, 7.8}}),
    path({{3, 12.2}, {12, 16.8}, {21, 12.2}}),
    path({{3, 16.4}, {12, 21}, {21, 16.4}}),
};
// The body is an open path from v = 8.5, because the lid's lower edge at 3.8 + 4.7 = 8.5 already
// closes it.
constexpr Shape kArchive[] = {
    box(12, 14.4, 7.8, 5.9, 1.8, 0.18),
    outline(2.5, 3.8, 19, 4.7, 1.4),
    path({{4.2, 8.5}, {4.2, 19.8}, {19.8, 19.8}, {19.8, 8.5}}),
    line(9.5, 13, 14.5, 13),
};
// With v pointing down, the sweep from pi to 2 pi passes over the top. It ends at u = 12 - 4.2 =
// 7.8 and 12 + 4.2 = 16.2, where the two legs begin.
constexpr Shape kLock[] = {
    box(12, 15.6, 7.2, 5.1, 2.4, 0.18),
    outline(4.8, 10.5, 14.4, 10.2, 2.4),
    arc(12, 7.5, 4.2, kPi, 2*kPi),
    line(7.8, 7.5, 7.8, 10.5),
    line(16.2, 7.5, 16.2, 10.5),
    disc(12, 14.8, 1.4),
    line(12, 15.6, 12, 17.6, 1.8),
};
// The shackle stops at 5.73, about 0.55 radians short of 2 pi, and has no right leg, which leaves
// it open.
constexpr Shape kUnlock[] = {
    box(12, 15.8, 7.2, 5, 2.4, 0.18),
    outline(4.8, 10.8, 14.4, 10, 2.4),
    arc(12, 7.2, 4.2, kPi, 5.73),
    line(7.8, 7.2, 7.8, 10.8),
    disc(12, 15.4, 1.4),
};
// Eight points fill kMaxPoints; a ninth would write past Shape::p, which a constexpr initialiser
// refuses to compile.
constexpr Shape kShieldCheck[] = {
    polygon({{12, 2.6}, {19.8, 5.6}, {19.2, 12.8}, {16, 17.8}, {12, 21.2}, {8, 17.8}, {4.8, 12.8}, {4.2, 5.6}}, 0.18),
    closed({{12, 2.6}, {19.8, 5.6}, {19.2, 12.8}, {16, 17.8}, {12, 21.2}, {8, 17.8}, {4.8, 12.8}, {4.2, 5.6}}),
    path({{8.8, 12}, {11.1, 14.4}, {15.6, 9.6}}),
};
// The two shoulder curves meet at (9.2, 13.8) with both control points at that same v, so the join
// is level and shows no corner. The second head is an arc through angle 0, open toward the first.
constexpr Shape kUsers[] = {
    disc(9.2, 7.5, 3.2, 0.18),
    ring(9.2, 7.5, 3.2),
    curve({{3.2, 19.6}, {3.8, 13.8}, {9.2, 13.8}}),
    curve({{9.2, 13.8}, {14.6, 13.8}, {15.2, 19.6}}),
    arc(16.2, 7.6, 2.6, -1.92, 1.92),
    curve({{16.5, 14}, {20.4, 14.4}, {21, 19.6}}),
};
constexpr Shape kUserAdd[] = {
    disc(9.2, 7.6, 3.3, 0.18),
    ring(9.2, 7.6, 3.3),
    curve({{3, 19.8}, {3.6, 14}, {9.2, 14}}),
    curve({{9.2, 14}, {14.8, 14}, {15.4, 19.8}}),
    line(18.6, 8.2, 18.6, 14.2),
    line(15.6, 11.2, 21.6, 11.2),
};
// The shaft ends at 14.6, just short of the tip at 14.8, so its round end does not poke out beyond
// the arrowhead.
constexpr Shape kSignIn[] = {
    path({{14.2, 3.6}, {19.6, 3.6}, {19.6, 20.4}, {14.2, 20.4}}),
    line(3.4, 12, 14.6, 12),
    path({{10.4, 7.8}, {14.8, 12}, {10.4, 16.2}}),
};
// The frame is the one of kSignIn mirrored about u = 12 (14.2 becomes 9.8), but the arrowhead is
// moved 5.8 to the right, not mirrored.
constexpr Shape kSignOut[] = {
    path({{9.8, 3.6}, {4.4, 3.6}, {4.4, 20.4}, {9.8, 20.4}}),
    line(9.4, 12, 20.4, 12),
    path({{16.2, 7.8}, {20.6, 12}, {16.2, 16.2}}),
};
// The bar's round end reaches 14 + 1.025 = 15.025 and the dot starts at 17 - 1.25 = 15.75, which
// keeps a gap of nearly two pixels.
constexpr Shape kWarning[] = {
    polygon({{12, 3.2}, {21.2, 19.8}, {2.8, 19.8}}, 0.18),
    closed({{12, 3.2}, {21.2, 19.8}, {2.8, 19.8}}),
    line(12, 9.2, 12, 14),
    disc(12, 17, 1.25),
};
// The second row is the first moved down by 6.2, tick and line alike.
constexpr Shape kChecklist[] = {
    box(12, 12, 8, 9, 2.2, 0.18),
    outline(4, 3, 16, 18, 2.2),
    path({{7.2, 8.6}, {8.6, 10}, {11, 7.4}}, 1.85),
    line(13.2, 8.8, 16.8, 8.8, 1.85),
    path({{7.2, 14.8}, {8.6, 16.2}, {11, 13.6}}, 1.85),
    line(13.2, 15, 16.8, 15, 1.85),
};
// The upper part's lower corners lie on the outline's top edge at v = 13, so the two strokes
// coincide there.
constexpr Shape kDrive[] = {
    box(12, 16.6, 8.8, 3.6, 2, 0.18),
    closed({{5.4, 4.4}, {18.6, 4.4}, {20.8, 13}, {3.2, 13}}),
    outline(3.2, 13, 17.6, 7.2, 2),
    disc(7.2, 16.6, 1.15),
    disc(10.8, 16.6, 1.15),
};
constexpr Shape kImage[] = {
    box(12, 12, 8.8, 8, 2.4, 0.18),
    outline(3.2, 4, 17.6, 16, 2.4),
    disc(8.4, 9, 1.6),
    path({{4.2, 17.8}, {9.6, 12.4}, {13.4, 16}, {16.4, 12.8}, {20.2, 17.8}}),
};
// A quadratic curve gets only halfway to its control point: from 6.2 with the control at 2.4, the
// top edge peaks at v = 4.3. The two lower curves are front edges only.
constexpr Shape kDatabase[] = {
    box(12, 12.1, 7.5, 6.3, 3, 0.18),
    curve({{4.5, 6.2}, {12, 2.4}, {19.5, 6.2}}),
    curve({{4.5, 6.2}, {12, 10}, {19.5, 6.2}}),
    line(4.5, 6.2, 4.5, 17.8),
    line(19.5, 6.2, 19.5, 17.8),
    curve({{4.5, 12}, {12, 15.8}, {19.5, 12}}),
    curve({{4.5, 17.8}, {12, 21.6}, {19.5, 17.8}}),
};
// The fold lies 0.2 inside the cut corner, so its stroke overlaps the outline. Icon 48 shares this
// recipe and changes with it.
constexpr Shape kDocument[] = {
    polygon({{5.2, 2.8}, {14.6, 2.8}, {18.8, 7}, {18.8, 21.2}, {5.2, 21.2}}, 0.18),
    closed({{5.2, 2.8}, {14.6, 2.8}, {18.8, 7}, {18.8, 21.2}, {5.2, 21.2}}),
    path({{14.4, 2.8}, {14.4, 7.2}, {18.8, 7.2}}),
    line(8.4, 11.4, 15.6, 11.4, 1.85),
    line(8.4, 15, 15.6, 15, 1.85),
    line(8.4, 18.2, 12.4, 18.2, 1.85),
};
// The lower unit repeats the upper one 9.8 units further down.
constexpr Shape kServer[] = {
    box(12, 7.1, 8.8, 3.5, 2, 0.18),
    box(12, 16.9, 8.8, 3.5, 2, 0.18),
    outline(3.2, 3.6, 17.6, 7, 2),
    outline(3.2, 13.4, 17.6, 7, 2),
    disc(6.8, 7.1, 1.15),
    line(10.4, 7.1, 17.4, 7.1, 1.85),
    disc(6.8, 16.9, 1.15),
    line(10.4, 16.9, 17.4, 16.9, 1.85),
};
// The spokes start at 6.8, under the ring's outer edge at 6.2 + 1.025 = 7.225, so no gap shows at
// their roots; with round ends they reach 9.2 + 1.2 = 10.4.
constexpr Shape kSettings[] = {
    disc(12, 12, 6.2, 0.18),
    ring(12, 12, 6.2),
    ring(12, 12, 2.7),
    spokes(12, 12, 6.8, 9.2, 2.4),
};
// Each loop sweeps 3 pi / 2 and leaves open the quarter that faces the centre. Angles below 0 or
// above 2 pi are fine, as they only go through cos and sin, but from and to must keep the sweep on
// the outer side.
constexpr Shape kCommand[] = {
    outline(8.8, 8.8, 6.4, 6.4, 0.4),
    arc(6.6, 6.6, 2.4, kPi/2, 2*kPi),
    arc(17.4, 6.6, 2.4, kPi, 5*kPi/2),
    arc(6.6, 17.4, 2.4, 0, 3*kPi/2),
    arc(17.4, 17.4, 2.4, -kPi/2, kPi),
    line(6.6, 9, 8.8, 9),
    line(15.2, 9, 17.4, 9),
    line(6.6, 15, 8.8, 15),
    line(15.2, 15, 17.4, 15),
};
constexpr Shape kInfo[] = {
    disc(12, 12, 8.8, 0.135),
    ring(12, 12, 8.8),
    disc(12, 8.1, 1.25),
    line(12, 11.4, 12, 16.4),
};
// The fill starts at 13.5 - 6 = 7.5, so most of the tab above it stays untinted.
constexpr Shape kFolder[] = {
    box(12, 13.5, 9, 6, 2.2, 0.18),
    closed({{3, 6.2}, {9.2, 6.2}, {11.2, 8.4}, {21, 8.4}, {21, 19.2}, {3, 19.2}}),
};
// The tray is the same as in kDownload; a change to one belongs in both.
constexpr Shape kUpload[] = {
    path({{4.2, 15.4}, {4.2, 19.6}, {19.8, 19.6}, {19.8, 15.4}}),
    line(12, 4.4, 12, 15.2),
    path({{7.6, 8.8}, {12, 4.2}, {16.4, 8.8}}),
};
constexpr Shape kDownload[] = {
    path({{4.2, 15.4}, {4.2, 19.6}, {19.8, 19.6}, {19.8, 15.4}}),
    line(12, 4.2, 12, 15),
    path({{7.6, 10.6}, {12, 15.2}, {16.4, 10.6}}),
};
// The arc runs through the bottom and left and ends near (18.6, 7.9), beside the arrowhead's
// corner at (19.6, 7.6).
constexpr Shape kRefresh[] = {
    arc(12, 12, 7.8, 0.35, 5.73),
    path({{15.8, 3.6}, {19.6, 7.6}, {14.4, 8.6}}),
};
constexpr Shape kPlus[] = {
    line(12, 4.6, 12, 19.4, 2.3),
    line(4.6, 12, 19.4, 12, 2.3),
};
// The back sheet stops at (6, 15.4) and (15, 6), before the front outline at 8.6, since the front
// sheet could not cover it.
constexpr Shape kCopy[] = {
    box(14.4, 14.6, 5.8, 6, 2, 0.18),
    outline(8.6, 8.6, 11.6, 12, 2),
    path({{6, 15.4}, {4, 15.4}, {4, 4}, {15, 4}, {15, 6}}),
};
constexpr Shape kTerminal[] = {
    box(12, 12, 9, 7.8, 2.4, 0.18),
    outline(3, 4.2, 18, 15.6, 2.4),
    path({{6.8, 9.2}, {10.4, 12.2}, {6.8, 15.2}}),
    line(12.4, 15.2, 17.2, 15.2),
};
// The second half is the first turned half a circle about (12, 12): (7.8, 16.2) becomes (16.2,
// 7.8) and both arc angles drop by pi. The lines start where the arcs end, 3.8 x 0.707 = 2.69 from
// the centre on each axis.
constexpr Shape kLink[] = {
    path({{9.8, 14.2}, {14.2, 9.8}}),
    arc(7.8, 16.2, 3.8, kPi/4, 5*kPi/4),
    line(5.1, 13.5, 8.5, 10.1),
    line(10.5, 18.9, 13.9, 15.5),
    arc(16.2, 7.8, 3.8, -3*kPi/4, kPi/4),
    line(13.5, 5.1, 10.1, 8.5),
    line(18.9, 10.5, 15.5, 13.9),
};
constexpr Shape kExternalLink[] = {
    path({{11.5, 5}, {4.4, 5}, {4.4, 19.6}, {19, 19.6}, {19, 12.5}}),
    line(11.4, 12.6, 19.4, 4.6),
    path({{13.8, 4.6}, {19.4, 4.6}, {19.4, 10.2}}),
};
// The arc passes through the right side from (14.4, 9.6) to (14.4, 19.2), the ends of the two
// lines.
constexpr Shape kUndo[] = {
    path({{8.6, 5.2}, {4, 9.6}, {8.6, 14}}),
    line(4.4, 9.6, 14.4, 9.6),
    arc(14.4, 14.4, 4.8, -kPi/2, kPi/2),
    line(14.4, 19.2, 10.6, 19.2),
};
// kUndo mirrored about u = 12; an angle t becomes pi - t, so the arc now runs from pi/2 to 3 pi/2
// through the left.
constexpr Shape kRedo[] = {
    path({{15.4, 5.2}, {20, 9.6}, {15.4, 14}}),
    line(19.6, 9.6, 9.6, 9.6),
    arc(9.6, 14.4, 4.8, kPi/2, 3*kPi/2),
    line(9.6, 19.2, 13.4, 19.2),
};
constexpr Shape kTrash[] = {
    box(12, 13.8, 6.2, 6.6, 1.8, 0.18),
    line(3.8, 6.8, 20.2, 6.8),
    path({{8.8, 6.8}, {8.8, 4}, {15.2, 4}, {15.2, 6.8}}),
    path({{5.8, 6.8}, {6.6, 20.2}, {17.4, 20.2}, {18.2, 6.8}}),
    line(10, 10.6, 10, 16.6, 1.8),
    line(14, 10.6, 14, 16.6, 1.8),
};
// The label's bottom edge, 13.4 + 6.8 = 20.2, falls on the body's edge, and merging by maximum
// keeps that shared line no denser.
constexpr Shape kSave[] = {
    polygon({{4, 3.6}, {16.2, 3.6}, {20, 7.4}, {20, 20.2}, {4, 20.2}}, 0.18),
    closed({{4, 3.6}, {16.2, 3.6}, {20, 7.4}, {20, 20.2}, {4, 20.2}}),
    path({{7.6, 3.6}, {7.6, 9}, {15.4, 9}, {15.4, 3.6}}),
    outline(7.2, 13.4, 9.6, 6.8, 0.8),
};
constexpr Shape kPlay[] = {
    polygon({{6.8, 4.4}, {19.6, 12}, {6.8, 19.6}}, 0.288),
    closed({{6.8, 4.4}, {19.6, 12}, {6.8, 19.6}}),
};
// The handle begins 6.93 units from the centre, past the circle at 6.5 but still inside the ring's
// outer edge at 7.525, so it joins without entering the lens.
constexpr Shape kSearch[] = {
    disc(10.5, 10.5, 6.5, 0.135),
    ring(10.5, 10.5, 6.5),
    line(15.4, 15.4, 20.4, 20.4, 2.35),
};
constexpr Shape kMenu[] = {
    line(3.8, 6.4, 20.2, 6.4, 2.2),
    line(3.8, 12, 20.2, 12, 2.2),
    line(3.8, 17.6, 20.2, 17.6, 2.2),
};
// The short line is the edge from (15.6, 3.8) to (20.2, 8.4) shifted by (-2.4, 2.4), so it stays
// parallel to it.
constexpr Shape kEdit[] = {
    polygon({{15.6, 3.8}, {20.2, 8.4}, {8.6, 20}, {3.8, 20.2}, {4, 15.4}}, 0.18),
    closed({{15.6, 3.8}, {20.2, 8.4}, {8.6, 20}, {3.8, 20.2}, {4, 15.4}}),
    line(13.2, 6.2, 17.8, 10.8, 1.85),
};
constexpr Shape kCheck[] = {
    path({{4.4, 12.6}, {9.6, 17.8}, {19.8, 6.8}}, 2.35),
};
constexpr Shape kCheckCircle[] = {
    disc(12, 12, 8.8, 0.18),
    ring(12, 12, 8.8),
    path({{8, 12.4}, {10.8, 15.2}, {16.4, 9.2}}),
};
// Both side curves have their control at v = 5.2, which makes the crown level where they meet at u
// = 12.
constexpr Shape kBell[] = {
    curve({{6, 15.6}, {6, 5.2}, {12, 5.2}}),
    curve({{12, 5.2}, {18, 5.2}, {18, 15.6}}),
    line(4, 16.4, 20, 16.4),
    arc(12, 17.2, 2.4, 0.2, 2.94),
    line(12, 3.2, 12, 5),
};
constexpr Shape kSliders[] = {
    line(3.6, 6.4, 20.4, 6.4, 1.9),
    line(3.6, 12, 20.4, 12, 1.9),
    line(3.6, 17.6, 20.4, 17.6, 1.9),
    disc(8.8, 6.4, 2.1),
    disc(15.6, 12, 2.1),
    disc(10.6, 17.6, 2.1),
};
// The tint ends at 7.4 + 4.2 = 11.6, hidden under the divider, whose stroke covers 10.975 to
// 13.025.
constexpr Shape kSidePanel[] = {
    box(7.4, 12, 4.2, 7.8, 1.8, 0.18),
    outline(3.2, 4.2, 17.6, 15.6, 2.2),
    line(12, 4.2, 12, 19.8),
};
// The bars are 3.8 apart and each is centred on v = 12, for example (6.2 + 17.8) / 2.
constexpr Shape kWaveform[] = {
    line(4.4, 9.6, 4.4, 14.4, 2.2),
    line(8.2, 6.2, 8.2, 17.8, 2.2),
    line(12, 3.6, 12, 20.4, 2.2),
    line(15.8, 6.8, 15.8, 17.2, 2.2),
    line(19.6, 9.6, 19.6, 14.4, 2.2),
};
constexpr Shape kClock[] = {
    disc(12, 12, 8.8, 0.135),
    ring(12, 12, 8.8),
    path({{12, 7.2}, {12, 12.2}, {15.6, 14.2}}),
};
// The core ends at 0.85, not 1.03, over the 0.18 body, because the larger coverage wins.
constexpr Shape kChip[] = {
    box(12, 12, 5.4, 5.4, 1.8, 0.18),
    outline(6.6, 6.6, 10.8, 10.8, 1.8),
    box(12, 12, 2.4, 2.4, 0.8, 0.85),
    line(9.4, 3.2, 9.4, 6.4, 1.9),
    line(9.4, 17.6, 9.4, 20.8, 1.9),
    line(3.2, 9.4, 6.4, 9.4, 1.9),
    line(17.6, 9.4, 20.8, 9.4, 1.9),
    line(14.6, 3.2, 14.6, 6.4, 1.9),
    line(14.6, 17.6, 14.6, 20.8, 1.9),
    line(3.2, 14.6, 6.4, 14.6, 1.9),
    line(17.6, 14.6, 20.8, 14.6, 1.9),
};
constexpr Shape kClose[] = {
    line(6, 6, 18, 18, 2.2),
    line(18, 6, 6, 18, 2.2),
};
// The inner face shows 0.42, not 0.22 + 0.42, over the hexagon's fill. The three lines stop
// slightly inside the hexagon's corners, within its stroke.
constexpr Shape kProductMark[] = {
    polygon({{12, 2.4}, {20.3, 7.2}, {20.3, 16.8}, {12, 21.6}, {3.7, 16.8}, {3.7, 7.2}}, 0.22),
    polygon({{12, 5.2}, {17.8, 8.5}, {12, 11.8}, {6.2, 8.5}}, 0.42),
    closed({{12, 2.4}, {20.3, 7.2}, {20.3, 16.8}, {12, 21.6}, {3.7, 16.8}, {3.7, 7.2}}),
    line(12, 11.8, 12, 21.2, 1.85),
    line(3.9, 7.4, 12, 11.8, 1.85),
    line(20.1, 7.4, 12, 11.8, 1.85),
    disc(12, 11.8, 2.55),
};

// The position is the icon number, so a new recipe goes in at its own number and the order must
// not change.
constexpr std::span<const Shape> kRecipes[] = {
    std::span<const Shape>(kDashboard),
    std::span<const Shape>(kFolderOpen),
    std::span<const Shape>(kCube),
    std::span<const Shape>(kBranch),
    std::span<const Shape>(kHistory),
    std::span<const Shape>(kLayers),
    std::span<const Shape>(kArchive),
    std::span<const Shape>(kLock),
    std::span<const Shape>(kUnlock),
    std::span<const Shape>(kShieldCheck),
    std::span<const Shape>(kUsers),
    std::span<const Shape>(kUserAdd),
    std::span<const Shape>(kSignIn),
    std::span<const Shape>(kSignOut),
    std::span<const Shape>(kWarning),
    std::span<const Shape>(kChecklist),
    std::span<const Shape>(kDrive),
    std::span<const Shape>(kImage),
    std::span<const Shape>(kDatabase),
    std::span<const Shape>(kDocument),
    std::span<const Shape>(kServer),
    std::span<const Shape>(kSettings),
    std::span<const Shape>(kCommand),
    std::span<const Shape>(kInfo),
    std::span<const Shape>(kFolder),
    std::span<const Shape>(kFolderOpen),  // drawn exactly as 1
    std::span<const Shape>(kUpload),
    std::span<const Shape>(kDownload),
    std::span<const Shape>(kRefresh),
    std::span<const Shape>(kPlus),
    std::span<const Shape>(kCopy),
    std::span<const Shape>(kTerminal),
    std::span<const Shape>(kLink),
    std::span<const Shape>(kExternalLink),
    std::span<const Shape>(kUndo),
    std::span<const Shape>(kRedo),
    std::span<const Shape>(kTrash),
    std::span<const Shape>(kSave),
    std::span<const Shape>(kPlay),
    std::span<const Shape>(kSearch),
    std::span<const Shape>(kMenu),
    std::span<const Shape>(kEdit),
    std::span<const Shape>(kCheck),
    std::span<const Shape>(kCheckCircle),
    std::span<const Shape>(kBell),
    std::span<const Shape>(kSliders),
    std::span<const Shape>(kSidePanel),
    std::span<const Shape>(kWaveform),
    std::span<const Shape>(kDocument),  // drawn exactly as 19
    std::span<const Shape>(kClock),
    std::span<const Shape>(kChip),
    std::span<const Shape>(kClose),
    std::span<const Shape>(kProductMark),
};
// Catches a missing or surplus entry at compile time, but not two entries that have changed
// places.
static_assert(std::size(kRecipes) == 53);

}  // namespace

// The spans view constant arrays with static storage, so a caller may keep them. From 53 on the
// result is empty, and a loop over it draws nothing.
std::span<const Shape> recipe(std::uint8_t icon) noexcept {
  return icon < std::size(kRecipes) ? kRecipes[icon] : std::span<const Shape>();
}

}  // namespace vesk_welmo_common::icons::shapes
