#pragma once
// The input method's contexts: a window has one while an input method is
// active for it (input::set_ime_context), holding the composition and result
// strings it reports. ImmSetCompositionWindow is in the call log as
// {"ImmSetCompositionWindow", {hwnd, style, x, y, left, top, right, bottom}}.
//
// The contexts are process-wide; input::clear_ime_contexts empties them.

#include <optional>
#include <string>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

struct InputContext;
using HIMC = InputContext*;

inline constexpr DWORD GCS_COMPSTR = 0x0008;
inline constexpr DWORD GCS_RESULTSTR = 0x0800;
inline constexpr DWORD CFS_POINT = 0x0002;
inline constexpr DWORD CFS_EXCLUDE = 0x0080;

struct COMPOSITIONFORM {
  DWORD dwStyle = 0;
  POINT ptCurrentPos{};
  RECT rcArea{};
};

// Null when the window has no context.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// The string's length in bytes; with a buffer, copies up to `bytes` bytes.
// Negative for an unknown kind or context.
LONG ImmGetCompositionStringW(HIMC context, DWORD kind, void* buffer, DWORD bytes);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);

namespace input {
struct ImeStrings {
  std::u16string composition;
  std::u16string result;
};
void set_ime_context(HWND hwnd, std::optional<ImeStrings> strings);
void clear_ime_contexts();
// The contexts handed out and not released.
[[nodiscard]] std::size_t open_ime_contexts();
}  // namespace input

}  // namespace oslayer::win32
