#pragma once
// The application's own line icons and the atlas they are drawn into once per
// window. Each icon is designed on a 24-unit grid (strokes 2.05 units wide,
// light translucent fills) and rasterised by signed-distance shapes with four
// samples per pixel into one 512 x 512 RGBA image:
//
//   8 x 8 cells of 64 x 64 pixels; icon k in column k % 8, row k / 8 (cells
//   53..63 stay transparent); the 24-unit square sits in its cell at 2.5
//   pixels per unit with a 2-pixel margin; every pixel of a drawn cell is
//   white with alpha = round(255 x coverage), so the tint colours it.
//
// A shape's coverage at a sample is clamp(0.55 - 2.5 d, 0, 1) for the signed
// distance d in design units (negative inside); a pixel takes the mean of its
// samples times the shape's opacity, and overlapping shapes keep the larger
// value. The arithmetic is in double (and the build never fuses
// multiply-adds), so the atlas is the same bytes on every build.

#include <cstdint>
#include <vector>

namespace vesk_welmo_common::icons {

// Icons 25 and 48 draw exactly as 1 and 19; None is "no icon" in records
// that carry an optional one.
enum class AppIcon : std::uint8_t {
  Dashboard, FolderOpen, Cube, Branch, History, Layers, Archive, Lock, Unlock, ShieldCheck,
  Users, UserAdd, SignIn, SignOut, Warning, Checklist, Drive, Image, Database, Document,
  Server, Settings, Command, Info, Folder, FolderOpenAlt, Upload, Download, Refresh, Plus,
  Copy, Terminal, Link, ExternalLink, Undo, Redo, Trash, Save, Play, Search,
  Menu, Edit, Check, CheckCircle, Bell, Sliders, SidePanel, Waveform, DocumentAlt, Clock,
  Chip, Close, ProductMark, None,
};

inline constexpr std::uint8_t kAppIconCount = 53;
inline constexpr std::uint32_t kAtlasSide = 512;
inline constexpr std::uint32_t kAtlasCellSide = 64;
inline constexpr std::uint32_t kAtlasColumns = 8;
inline constexpr std::size_t kAtlasBytes = std::size_t{kAtlasSide} * kAtlasSide * 4;

// The atlas: 512 x 512 RGBA8, rows top to bottom. Each shape is evaluated
// only over the pixels its outline can reach (coverage is exactly 0 once
// d >= 0.22), which gives the same bytes as evaluating it everywhere.
[[nodiscard]] std::vector<std::uint8_t> render_icon_atlas();
// The same atlas with every shape evaluated at every sample of its cell: the
// reference the culled build is checked and timed against.
[[nodiscard]] std::vector<std::uint8_t> render_icon_atlas_unculled();

// Segments of an arc from a0 to a1 (radians): ceil(|a1 - a0| x 14), 6 to 40.
[[nodiscard]] std::uint32_t arc_segments(double a0, double a1) noexcept;

}  // namespace vesk_welmo_common::icons
