// The cursor the runner asks for.

#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

namespace ow = oslayer::win32;

namespace {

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
    // The hand stands in for the drawn grab and zoom cursors.
    case CursorIcon::Grab:
    case CursorIcon::Grabbing:
    case CursorIcon::ZoomIn:
    case CursorIcon::ZoomOut: return ow::IDC_HAND;
    default: return ow::IDC_ARROW;
  }
}

}  // namespace

void apply_cursor(CursorIcon icon) {
  if (icon == CursorIcon::Hidden) {
    (void)ow::SetCursor(nullptr);
    return;
  }
  (void)ow::SetCursor(ow::LoadCursorW(nullptr, system_cursor(icon)));
}

}  // namespace welmo_platform::win32::seams
