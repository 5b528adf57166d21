// The cursor the runner asks for.

#include <array>
#include <mutex>
#include <optional>

#include "oslayer/win32.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

namespace ow = oslayer::win32;

namespace {

// One-sided and two-sided resize icons share one shape: ResizeN, ResizeS and ResizeNs all give
// IDC_SIZENS. An icon without a case here gets the arrow, so the result is usable for LoadCursorW
// whatever is passed.
ow::LPCWSTR system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Hand: return ow::IDC_HAND;
    case CursorIcon::Text: return ow::IDC_IBEAM;
    case CursorIcon::ResizeNs:
    case CursorIcon::ResizeN:
    case CursorIcon::ResizeS: return ow::IDC_SIZENS;
    case CursorIcon::ResizeWe:
    case CursorIcon::ResizeW:
    case CursorIcon::ResizeE: return ow::IDC_SIZEWE;
    case CursorIcon::ResizeNwse: return ow::IDC_SIZENWSE;
    case CursorIcon::ResizeNesw: return ow::IDC_SIZENESW;
    case CursorIcon::Move: return ow::IDC_SIZEALL;
    case CursorIcon::Wait: return ow::IDC_WAIT;
    case CursorIcon::Progress: return ow::IDC_APPSTARTING;
    case CursorIcon::Crosshair: return ow::IDC_CROSS;
    case CursorIcon::NotAllowed: return ow::IDC_NO;
    default: return ow::IDC_ARROW;
  }
}

// An empty answer sends apply_cursor_icon on to the system shapes; an icon listed here is settled
// before system_cursor is asked.
std::optional<chrome::DrawnCursor> drawn_kind(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Grab: return chrome::DrawnCursor::OpenHand;
    case CursorIcon::Grabbing: return chrome::DrawnCursor::ClosedHand;
    case CursorIcon::ZoomIn: return chrome::DrawnCursor::ZoomIn;
    case CursorIcon::ZoomOut: return chrome::DrawnCursor::ZoomOut;
    default: return std::nullopt;
  }
}

// Each drawn cursor is made on first use and kept for the process.
ow::HCURSOR drawn_cursor(chrome::DrawnCursor kind) {
  // Flag and slot are indexed by the enum's number, so a kind numbered 4 or higher needs both
  // arrays enlarged.
  static std::array<std::once_flag, 4> once;
  static std::array<ow::HCURSOR, 4> cursors{};
  const auto i = static_cast<std::size_t>(kind);
  // A second thread asking for the same kind waits until the slot is filled. A null result is kept
  // like any other and not tried again.
  std::call_once(once[i], [&] { cursors[i] = chrome::make_drawn_cursor(kind); });
  return cursors[i];
}

}  // namespace

void apply_cursor_icon(CursorIcon icon) {
  // This case has to come first, because system_cursor would turn Hidden into the arrow.
  if (icon == CursorIcon::Hidden) {
    (void)ow::SetCursor(nullptr);
    return;
  }
  if (const auto kind = drawn_kind(icon)) {
    (void)ow::SetCursor(drawn_cursor(*kind));
    return;
  }
  (void)ow::SetCursor(ow::LoadCursorW(nullptr, system_cursor(icon)));
}

}  // namespace welmo_platform::win32::seams
