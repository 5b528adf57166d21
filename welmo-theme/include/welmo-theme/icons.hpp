#pragma once
// The theme's vector icons. Each icon is a short list of shape elements in a
// unit square (centre 0, 0; one unit is the icon's half-size; x right, y
// down), turned at paint time into at most 12 display-list commands for a
// rectangle, a colour and a scale. Three painters share the one constant
// table: static icons, transitions between two icons (five drawn morphs,
// otherwise a cross-fade) and the idle animations of six icons. Painters are
// pure, work on the stack and allocate nothing; the push variants append
// their commands to the caller's list in one step.
//
// Item icons: list and editor widgets ask for "item icons" by number and
// variant. No second table stands behind them: they are adapters over the
// painters above for the three items those widgets draw:
//   item 0, variant 1   the disclosure chevron: ChevronRight turning into
//                       ChevronDown as the progress (openness) goes 0 -> 1;
//   item 20, variant 3  the check mark drawing itself: Check -> Check at the
//                       progress;
//   item 82 (small)     the spinner: the Loading arc started at the given
//                       rotation (radians).
// Any other item or variant paints nothing. The stroke flag of those calls
// does not change the stroke (regular weight), and since they take no clip
// rectangle their commands carry an open clip.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_theme::icons {

using welmo_math::draw_cmd::DrawCmd;

enum class IconId : std::uint8_t {
  ChevronRight, ChevronDown, Close, Check, Search, Pin, CaretUp, CaretDown, SplitColumns, SplitRows,
  Folder, File, Settings, ChevronUp, More, Terminal, Copy, Play, Pause, Plus,
  Minus, Warning, Info, Success, Edit, Trash, Eye, EyeOff, Refresh, Menu,
  Filter, Calendar, Star, Upload, Download, Sparkle, Apps, ListView, Sliders, Bell,
  Lock, Unlock, Chip, Activity, ZoomIn, Link, ExternalLink, Image, Unpin, Window,
  Minimize, Columns, Grid, ChevronLeft, ArrowLeft, ArrowRight, ArrowUp, Drive, FolderOpen, Code,
  Archive, Gauge, Branch, Keyboard, Clock, Sun, Moon, CheckSquare, ChevronsLeft, ChevronsRight,
  ChevronsUp, ChevronsDown, Undo, Redo, Save, FileText, Volume, VolumeMute, Wifi, SlidersVertical,
  MoreVertical, Error, Loading, ArrowDown, ZoomOut, WifiOff, VolumeLow, Home, Share, Bookmark,
  Tag, Database, Help, CloseCircle,
};

inline constexpr std::uint8_t kIconCount = 94;
// Widget options store this for "no icon"; it and every larger value paint nothing.
inline constexpr std::uint8_t kNoIcon = 94;

enum class IconWeight : std::uint8_t { Light = 0, Regular = 1, Bold = 2 };

// Stroke factor of a weight; a value outside the three counts as regular.
[[nodiscard]] float weight_factor(IconWeight w) noexcept;

// x, y, width, height in pixels.
struct IconRect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct IconMetrics {
  float s = 1;   // scale
  float t = 0;   // half-size: pixels per icon unit
  float u = 0;   // stroke width in pixels, a multiple of 0.5
  float cx = 0;  // centre, snapped so strokes of width u land crisply
  float cy = 0;
};

enum class IconElementKind : std::uint8_t { Line = 0, CrispLine = 1, Rect = 2, RoundedRect = 3, Dot = 4, Arc = 5 };

// One shape element; what each field means depends on the kind (see the
// table's source for the layout). Fields a kind does not read are zero.
struct IconElement {
  IconElementKind kind = IconElementKind::Line;
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;
  float ax = 0, ay = 0;
  float bx = 0, by = 0;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  float q = 0;
};

using IconCmds = welmo_math::cmd_buf::CmdBuf<12>;

// The elements of one icon in table order; empty for ids of 94 and above.
[[nodiscard]] std::span<const IconElement> icon_elements(IconId id) noexcept;
// The whole table, icon after icon.
[[nodiscard]] std::span<const IconElement> all_icon_elements() noexcept;

// Nothing for a rectangle that is not finite or has a side of 0 or less; a
// scale that is not a finite positive number counts as 1.
[[nodiscard]] std::optional<IconMetrics> icon_metrics(IconRect rect, float scale, IconWeight weight) noexcept;

[[nodiscard]] IconCmds paint_icon(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                                  IconWeight weight) noexcept;
[[nodiscard]] IconCmds paint_icon_faded(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                                        IconWeight weight, float opacity) noexcept;
// From `from` (progress 0) to `to` (progress 1). A progress that is not
// finite counts as 0.
[[nodiscard]] IconCmds paint_icon_transition(IconId from, IconId to, IconRect rect, IconRect clip,
                                             std::uint32_t colour, float scale, IconWeight weight,
                                             float progress) noexcept;
// The icon at `time` seconds of its idle animation; icons without one paint
// statically. A time that is not finite counts as 0.
[[nodiscard]] IconCmds paint_icon_animated(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                                           IconWeight weight, float time) noexcept;

// The painters above, appending their commands to `list` in one step.
void push_icon(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
               std::vector<DrawCmd>& list);
void push_icon_transition(IconId from, IconId to, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                          IconWeight weight, float progress, std::vector<DrawCmd>& list);
void push_icon_animated(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                        IconWeight weight, float time, std::vector<DrawCmd>& list);

// A copy of `cmd` with its opacity multiplied by `factor` (clamped to 0..1,
// not finite counts as 0; at 1 the copy is exact). Each paint mode keeps its
// opacity in its own place.
[[nodiscard]] DrawCmd fade_cmd(const DrawCmd& cmd, float factor) noexcept;

using welmo_math::cmd_buf::line_cmd;

// Item icons (see the top of this file). `out` is replaced.
void paint_item_icon(IconCmds& out, std::uint8_t icon_set, std::uint8_t item, IconRect rect, std::uint32_t colour,
                     float scale, std::uint8_t stroke_flag, float progress) noexcept;
void push_item_icon(std::uint8_t item, std::uint8_t variant, IconRect square, std::uint32_t colour, float scale,
                    std::uint8_t stroke_flag, float progress, std::vector<DrawCmd>& list);
void push_item_icon_small(std::uint8_t item, std::uint8_t variant, IconRect square, std::uint32_t colour, float scale,
                          std::uint8_t stroke_flag, float rotation, std::vector<DrawCmd>& list);

}  // namespace welmo_theme::icons
