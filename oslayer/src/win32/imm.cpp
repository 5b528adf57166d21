/*
 * Keeps one record of input-method strings per window and serves it through the Imm calls.
 * set_ime_context stores or removes a record, ImmGetContext hands out a pointer to it as the HIMC,
 * and ImmGetCompositionStringW copies text out of it. Next to the map stands a count of contexts
 * handed out and not yet released, which open_ime_contexts reports. One mutex guards both.
 */
#include "oslayer/win32/imm.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core.hpp"

namespace oslayer::win32 {

struct InputContext {
  HWND hwnd = nullptr;
  input::ImeStrings strings;
};

namespace {

struct Contexts {
  std::mutex mutex;
  std::map<HWND, std::unique_ptr<InputContext>> by_window;
  std::size_t open = 0;
};

Contexts& contexts() {
  // Allocated once and not deleted, so it stays usable while other static objects are being
  // destroyed.
  static auto* c = new Contexts;
  return *c;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  const auto it = c.by_window.find(hwnd);
  if (it == c.by_window.end()) return nullptr;
  ++c.open;
  return it->second.get();
}

BOOL ImmReleaseContext(HWND, HIMC context) {
  if (context == nullptr) return FALSE;
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  if (c.open > 0) --c.open;
  return TRUE;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD kind, void* buffer, DWORD bytes) {
  if (context == nullptr) return -1;
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  const std::u16string* s = kind == GCS_COMPSTR ? &context->strings.composition
                            : kind == GCS_RESULTSTR ? &context->strings.result
                                                    : nullptr;
  if (s == nullptr) return -1;
  const auto size = static_cast<DWORD>(s->size() * sizeof(char16_t));
  // A null buffer asks for the size in bytes, without a terminator: two characters give 4.
  if (buffer == nullptr) return static_cast<LONG>(size);
  const DWORD n = std::min(size, bytes);
  std::memcpy(buffer, s->data(), n);
  return static_cast<LONG>(n);
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  if (context == nullptr || form == nullptr) return FALSE;
  core::log("ImmSetCompositionWindow",
            {core::h(context->hwnd), form->dwStyle, form->ptCurrentPos.x, form->ptCurrentPos.y, form->rcArea.left,
             form->rcArea.top, form->rcArea.right, form->rcArea.bottom});
  return TRUE;
}

namespace input {

void set_ime_context(HWND hwnd, std::optional<ImeStrings> strings) {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  if (!strings) {
    c.by_window.erase(hwnd);
    return;
  }
  // An existing record is reused, so a HIMC already handed out for this window sees the new
  // strings.
  auto& slot = c.by_window[hwnd];
  if (!slot) slot = std::make_unique<InputContext>();
  slot->hwnd = hwnd;
  slot->strings = std::move(*strings);
}

void clear_ime_contexts() {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  c.by_window.clear();
  c.open = 0;
}

std::size_t open_ime_contexts() {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  return c.open;
}

}  // namespace input

}  // namespace oslayer::win32
