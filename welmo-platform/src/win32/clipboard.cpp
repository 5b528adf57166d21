#include "welmo-platform/win32/clipboard.hpp"

#include <algorithm>
#include <cstring>

#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace welmo_platform::win32 {

namespace w = oslayer::win32;

bool open_clipboard() {
  for (int attempt = 0; attempt < kClipboardOpenTries; ++attempt) {
    if (attempt > 0) w::Sleep(1);
    if (w::OpenClipboard(nullptr) != w::FALSE) return true;
  }
  return false;
}

std::optional<std::string> clipboard_get_text() {
  if (!open_clipboard()) return std::nullopt;
  w::HANDLE data = w::GetClipboardData(w::CF_UNICODETEXT);
  const void* p = data != nullptr ? w::GlobalLock(data) : nullptr;
  if (p == nullptr) {
    w::CloseClipboard();
    return std::nullopt;
  }
  // Up to the first 0 unit or the block's end, whichever comes first.
  const std::size_t units = w::GlobalSize(data) / 2;
  std::u16string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u;
    std::memcpy(&u, static_cast<const char*>(p) + 2 * i, 2);
    if (u == 0) break;
    text.push_back(u);
  }
  w::GlobalUnlock(data);
  w::CloseClipboard();
  return oslayer::utf16::from_units(text);
}

bool clipboard_set_text(std::string_view text) {
  std::u16string units = oslayer::utf16::to_units(text);
  units.push_back(0);
  if (!open_clipboard()) return false;
  w::EmptyClipboard();
  bool stored = false;
  w::HGLOBAL block = w::GlobalAlloc(w::GMEM_MOVEABLE, units.size() * 2);
  if (void* p = block != nullptr ? w::GlobalLock(block) : nullptr; p != nullptr) {
    std::memcpy(p, units.data(), units.size() * 2);
    w::GlobalUnlock(block);
    stored = w::SetClipboardData(w::CF_UNICODETEXT, block) != nullptr;
    // A block the clipboard did not take is still ours to free.
    if (!stored) w::GlobalFree(block);
  } else if (block != nullptr) {
    w::GlobalFree(block);
  }
  w::CloseClipboard();
  return stored;
}

}  // namespace welmo_platform::win32
