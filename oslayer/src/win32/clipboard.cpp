// The clipboard store and global memory blocks.
#include <cstring>
#include <map>
#include <vector>

#include "core.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {
namespace {

// The handle is the block's key in `Store::blocks`, not an address; GlobalLock gives out the
// address of `bytes`. Once a block is in the map nothing here resizes `bytes`, so that address
// holds until the block is erased.
struct Block {
  std::vector<std::uint8_t> bytes;
  std::uint32_t locks = 0;
  bool clipboard = false;  // owned by the clipboard store
};

struct Store {
  std::mutex mutex;
  std::map<std::uintptr_t, Block> blocks;
  // Goes up by 0x10 with each allocation and is not turned back by reset_clipboard, so an old
  // handle cannot come to name a newer block: 0x40010, then 0x40020.
  std::uintptr_t next_block = 0x40010;
  std::map<UINT, std::uintptr_t> formats;
  std::map<std::u16string, UINT> registered;  // folded names
  UINT next_format = 0xC000;
  // The thread that has the clipboard open, empty while it is closed. Access is decided by thread;
  // `owner` takes no part in it.
  std::optional<std::thread::id> open_by;
  HWND owner = nullptr;
};

// Allocated once and never destroyed, so threads and static destructors that run late in the
// process still find a live store.
Store& store() {
  static auto* s = new Store;
  return *s;
}

std::uintptr_t id(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

// The caller holds the store's mutex.
bool is_open_here(Store& s) { return s.open_by && *s.open_by == std::this_thread::get_id(); }

// Erases the blocks along with the formats, which ends every address GlobalLock gave for them. The
// caller holds the store's mutex.
void free_formats(Store& s) {
  for (auto& [fmt, b] : s.formats) s.blocks.erase(b);
  s.formats.clear();
}

}  // namespace

namespace core {
void reset_clipboard() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  free_formats(s);
  s.open_by.reset();
  s.owner = nullptr;
}
}  // namespace core

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const std::uintptr_t h = s.next_block;
  s.next_block += 0x10;
  Block b;
  try {
    // One byte at least, so a locked empty block still has an address.
    b.bytes.assign(std::max<SIZE_T>(bytes, 1), 0);
    // Shrinking a vector keeps its storage. For a request of 0 bytes, GlobalSize then reports 0
    // while data() still points at the one byte reserved above.
    b.bytes.resize(bytes);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s.blocks.emplace(h, std::move(b));
  return reinterpret_cast<HGLOBAL>(h);
}

void* GlobalLock(HGLOBAL block) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(id(block));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.bytes.data();
}

// FALSE has two meanings, told apart by the last error: ERROR_SUCCESS when no lock is left,
// ERROR_INVALID_HANDLE for an unknown block. After two locks the first unlock returns TRUE and the
// second FALSE.
BOOL GlobalUnlock(HGLOBAL block) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(id(block));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  SetLastError(ERROR_SUCCESS);
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(id(block));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL block) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(id(block));
  // The clipboard's blocks are not the caller's to free.
  if (it == s.blocks.end() || it->second.clipboard) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  s.blocks.erase(it);
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  if (owner != nullptr && !core::checked(owner)) return FALSE;
  // Asked before the store's mutex is taken, because back-end hooks run without the layer's locks.
  const bool elsewhere = core::backend().clipboard_held_elsewhere();
  core::log("OpenClipboard", {core::h(owner), elsewhere ? 0 : 1});
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The thread that already has the clipboard open may open it again; that only replaces the
  // owner.
  if (elsewhere || (s.open_by && *s.open_by != std::this_thread::get_id())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.open_by = std::this_thread::get_id();
  s.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!is_open_here(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  s.open_by.reset();
  core::log("CloseClipboard", {});
  return TRUE;
}

BOOL EmptyClipboard() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!is_open_here(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  free_formats(s);
  core::log("EmptyClipboard", {});
  return TRUE;
}

HANDLE GetClipboardData(UINT format) {
  Store& s = store();
  std::optional<Backend::ForeignText> foreign;
  {
    std::lock_guard lock(s.mutex);
    if (!is_open_here(s)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
  }
  // Another program's text replaces the store's for this read.
  if (format == CF_UNICODETEXT) foreign = core::backend().clipboard_text_elsewhere();
  std::lock_guard lock(s.mutex);
  // An engaged `foreign` drops every stored format, not just text. If it carries no text the read
  // ends with null; if `foreign` is empty the store's own data is used.
  if (foreign) {
    free_formats(s);
    if (!foreign->text) {
      SetLastError(ERROR_SUCCESS);
      return nullptr;
    }
    Block b;
    // One extra zero unit serves as the terminator: "ab" takes 6 bytes, 4 copied and 2 left zero.
    b.bytes.resize((foreign->text->size() + 1) * 2, 0);
    std::memcpy(b.bytes.data(), foreign->text->data(), foreign->text->size() * 2);
    b.clipboard = true;
    const std::uintptr_t h = s.next_block;
    s.next_block += 0x10;
    s.blocks.emplace(h, std::move(b));
    s.formats[CF_UNICODETEXT] = h;
  }
  auto it = s.formats.find(format);
  if (it == s.formats.end()) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(it->second);
}

// On success the block passes to the store, and GlobalFree refuses it from then on. On failure it
// remains the caller's.
HANDLE SetClipboardData(UINT format, HANDLE data) {
  Store& s = store();
  std::unique_lock lock(s.mutex);
  if (!is_open_here(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto b = s.blocks.find(id(data));
  // Delayed rendering (null data) is not supported.
  if (data == nullptr || b == s.blocks.end() || format == 0) {
    SetLastError(data == nullptr ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Setting the same handle again must not erase the block that is about to be stored, hence the
  // comparison.
  if (auto old = s.formats.find(format); old != s.formats.end() && old->second != id(data)) s.blocks.erase(old->second);
  b->second.clipboard = true;
  s.formats[format] = id(data);
  core::log("SetClipboardData", {format, static_cast<std::int64_t>(b->second.bytes.size())});
  if (format == CF_UNICODETEXT) {
    // Up to the terminating NUL.
    const auto& bytes = b->second.bytes;
    std::u16string text;
    // Units are read low byte first, so 41 00 42 00 00 00 gives "AB". A single odd byte at the end
    // is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
    // The text is already copied, so `b` and `bytes` are not needed once the lock is gone and the
    // hook runs.
    lock.unlock();
    core::backend().clipboard_text_set(text);
  }
  return data;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.formats.contains(format) ? TRUE : FALSE;
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  const std::size_t n = utf16::length(name);
  if (n == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key(name, n);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // A name seen before keeps its number, whatever the case of its ASCII letters; the counter moves
  // only for a new one.
  auto [it, added] = s.registered.try_emplace(key, s.next_format);
  if (added) ++s.next_format;
  return it->second;
}

}  // namespace oslayer::win32
