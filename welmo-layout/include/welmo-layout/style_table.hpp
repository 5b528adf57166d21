#pragma once
// Interned layout styles. A widget whose style is the same every frame
// interns it once and appends with the handle: the layout tree remembers
// which handle each of its style slots was last written from, so a node
// appended with its slot's own handle skips the style compare (a whole
// LayoutStyle) that a style given by value costs on every append.
//
// The table is one per process and only grows: a handle names the same
// style for as long as the process runs, in every context and tree, so a
// handle may be kept anywhere (a function-local static, a theme) and a tree
// copied or moved between contexts stays right. Intern styles that are
// fixed, not ones computed anew each frame: the table never forgets one.
//
// Thread safety: intern may be called from any thread; a handle is read
// without a lock (its entry is written once, before intern gives it out).

#include <cstdint>

#include "welmo-layout/style.hpp"

namespace welmo_layout::style_table {

// A handle is the address of the table's own copy of the style, which is
// never written again nor freed: no two styles ever share a handle, and
// the style is read through it. nullptr is no handle: the style goes by
// value.
using StyleHandle = const style::LayoutStyle*;
inline constexpr StyleHandle kNoStyle = nullptr;

// The table holds at most this many styles.
inline constexpr std::uint32_t kMaxStyles = 1u << 16;

// The handle of style: equal styles (field by field, bit for bit, as the
// tree compares them) give the same handle. kNoStyle once the table holds
// kMaxStyles styles: the caller then passes its style by value.
[[nodiscard]] StyleHandle intern(const style::LayoutStyle& style) noexcept;

// The style of a handle intern gave (not kNoStyle).
inline const style::LayoutStyle& style_of(StyleHandle handle) noexcept { return *handle; }

}  // namespace welmo_layout::style_table
