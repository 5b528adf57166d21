/*
 * Answers COM activation, drag and drop, file dialog, input pane and hot key calls from one
 * process-wide OleState. CoCreateInstance picks a factory from the class table; the factory builds
 * an object, queries it for the wanted interface and drops its own reference. Drop data goes from
 * a DataObject through make_hdrop to DragQueryFileW, and ends in DragFinish or ReleaseStgMedium.
 * The functions in the ole namespace prepare and inspect the same state, and core::reset_ole puts
 * it back to its defaults. One non-recursive mutex guards it all, so foreign code such as
 * factories and drop targets is called after the lock is released.
 */
#include "oslayer/win32/ole.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core.hpp"
#include "oslayer/dialogs.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {

namespace {

using com::E_FAIL;
using com::E_NOINTERFACE;
using com::E_POINTER;
using com::HRESULT;
using com::REFIID;

// All fields are guarded by the mutex. It is not recursive, so code that holds it must not call
// another function here that locks, such as touch_keyboard_visible.
struct OleState {
  std::mutex mutex;
  // make_hdrop adds an entry; DragFinish, ReleaseStgMedium or a reset removes it. A handle without
  // an entry reads as a drop with no files.
  std::map<std::uintptr_t, std::vector<std::u16string>> hdrops;  // by global block
  std::map<std::uintptr_t, IDropTarget*> targets;                // by window, one reference each
  // Empty means the built-in classes have not been added yet; see ensure_classes.
  std::vector<std::pair<CLSID, ole::ClassFactory>> classes;
  std::vector<ole::DialogRecord> dialogs;
  bool keyboard_visible = false;
  bool input_pane = true;
  // Modifier and key pairs that RegisterHotKey refuses although no entry in hot_keys holds them.
  std::set<std::pair<UINT, UINT>> taken;
  std::vector<ole::HotKeyRecord> hot_keys;
};

// The state is allocated on first use and never deleted, so it outlives static destructors that
// may still call in at exit.
OleState& ole_state() {
  static auto* s = new OleState;
  return *s;
}

std::uintptr_t key(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Returns a block the caller owns, or null. With size 0 the lock and the copy are skipped, so data
// may then be null.
HGLOBAL block_with(const std::uint8_t* data, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return nullptr;
  if (size != 0) {
    void* p = GlobalLock(block);
    if (p == nullptr) {
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(p, data, size);
    GlobalUnlock(block);
  }
  return block;
}

// Allocates with malloc because CoTaskMemFree ends in free. There is room for one unit more than
// the text: "ab" takes 3 units, 6 bytes, the last being the terminator.
char16_t* task_string(std::u16string_view text) {
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

// Serves copies of fixed contents: a list of byte items by format, and optionally a file list.
// Each successful GetData allocates a new block that the caller must release, so the object itself
// never shares memory with its readers.
class DataObject final : public IDataObject, public com::RefCounted {
 public:
  DataObject(std::vector<ole::DataItem> items, std::optional<std::vector<std::u16string>> files)
      : items_(std::move(items)), files_(std::move(files)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IDataObject>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    if (format == nullptr || medium == nullptr) return E_POINTER;
    *medium = {};
    // tymed is a bit mask, so a request that names several media passes as long as global memory
    // is among them.
    if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
    core::log("IDataObject::GetData", {format->cfFormat});
    HGLOBAL block = nullptr;
    // A file list takes precedence over an item stored under CF_HDROP. The test is for presence,
    // so a list with no names still yields a drop handle, one that counts 0 files.
    if (format->cfFormat == CF_HDROP && files_) {
      block = ole::make_hdrop(*files_);
    } else {
      const ole::DataItem* item = find(format->cfFormat);
      if (item == nullptr) return DV_E_FORMATETC;
      block = block_with(item->bytes.data(), item->bytes.size());
    }
    if (block == nullptr) return com::E_OUTOFMEMORY;
    // The medium is filled in only once the block exists. On the earlier error paths it stays
    // zeroed, and releasing it then frees nothing.
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    return S_OK;
  }
  HRESULT QueryGetData(const FORMATETC* format) override {
    if (format == nullptr) return E_POINTER;
    if (format->cfFormat == CF_HDROP && files_) return S_OK;
    return find(format->cfFormat) != nullptr ? S_OK : DV_E_FORMATETC;
  }

 private:
  // With duplicate formats the first item wins, and format 0 matches nothing. The pointer refers
  // into items_, which does not change after construction, so it lasts as long as the object.
  const ole::DataItem* find(UINT format) const {
    for (const auto& item : items_)
      if (item.format == format && format != 0) return &item;
    return nullptr;
  }
  std::vector<ole::DataItem> items_;
  std::optional<std::vector<std::u16string>> files_;
};

// Wraps a path string. Both supported name kinds give the same text, and whether the path exists
// is not checked.
class ShellItem final : public IShellItem, public com::RefCounted {
 public:
  explicit ShellItem(std::u16string path) : path_(std::move(path)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IShellItem>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  // On success the caller owns the string and frees it with CoTaskMemFree, as
  // FileOpenDialog::SetFolder does. On failure the output is null.
  HRESULT GetDisplayName(std::uint32_t kind, char16_t** name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (kind != SIGDN_FILESYSPATH && kind != SIGDN_DESKTOPABSOLUTEPARSING) return E_INVALIDARG;
    *name = task_string(path_);
    return *name != nullptr ? S_OK : com::E_OUTOFMEMORY;
  }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
};

// Stores paths rather than items. GetItemAt builds a new ShellItem per call, so asking twice for
// index 0 gives two objects, each owned by the caller.
class ShellItemArray final : public IShellItemArray, public com::RefCounted {
 public:
  explicit ShellItemArray(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IShellItemArray>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  HRESULT GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(paths_.size());
    return S_OK;
  }
  HRESULT GetItemAt(DWORD index, IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index >= paths_.size()) return E_INVALIDARG;
    *item = new ShellItem(paths_[index]);
    return S_OK;
  }

 private:
  std::vector<std::u16string> paths_;
};

// The setters collect a DialogRecord, Show files a copy of it and fetches the chosen paths, and
// GetResult or GetResults hand those out. Options and folder must therefore be set before Show to
// appear in the record or affect the choice.
class FileOpenDialog final : public IFileOpenDialog, public com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IFileOpenDialog>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  HRESULT Show(HWND owner) override {
    record_.owner = owner;
    {
      OleState& s = ole_state();
      std::lock_guard lock(s.mutex);
      // Stored by value, so later setters leave this record alone and a second Show adds another.
      // The inner scope ends the lock before the log call and the fetch of the answer.
      s.dialogs.push_back(record_);
    }
    core::log("IFileOpenDialog::Show", {core::h(owner)});
    // Drops the paths of an earlier Show, so a cancelled second run cannot return old results.
    chosen_.clear();
    for (const auto& p : dialogs::take_next_answer()) chosen_.push_back(utf16::to_units(p.string()));
    // Without the multi-select option only the first path survives: an answer of three paths
    // becomes one, and GetResults then counts 1.
    if ((record_.options & FOS_ALLOWMULTISELECT) == 0 && chosen_.size() > 1) chosen_.resize(1);
    return chosen_.empty() ? HRESULT_ERROR_CANCELLED : S_OK;
  }
  HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) override {
    if (count != 0 && specs == nullptr) return E_POINTER;
    // Tells "set to an empty list" apart from "never set": a count of 0 leaves file_types empty
    // but still raises the flag.
    record_.file_types_set = true;
    record_.file_types.clear();
    // Names and patterns are copied, so the caller's array need not outlive the call. Null strings
    // are replaced because a string cannot be built from a null pointer.
    for (UINT i = 0; i < count; ++i)
      record_.file_types.emplace_back(specs[i].pszName ? specs[i].pszName : u"",
                                      specs[i].pszSpec ? specs[i].pszSpec : u"");
    return S_OK;
  }
  HRESULT SetOptions(DWORD options) override {
    record_.options = options;
    return S_OK;
  }
  HRESULT GetOptions(DWORD* options) override {
    if (options == nullptr) return E_POINTER;
    *options = record_.options;
    return S_OK;
  }
  HRESULT SetFolder(IShellItem* folder) override {
    if (folder == nullptr) return E_POINTER;
    char16_t* name = nullptr;
    // Every failure of the item is reported as E_FAIL, and the folder set earlier is kept.
    if (com::FAILED(folder->GetDisplayName(SIGDN_FILESYSPATH, &name))) return E_FAIL;
    // The text must be copied before the next line frees it.
    record_.folder = std::u16string(name);
    CoTaskMemFree(name);
    return S_OK;
  }
  HRESULT SetTitle(const char16_t* title) override {
    if (title == nullptr) return E_POINTER;
    record_.title = std::u16string(title);
    return S_OK;
  }
  // Fails before Show and after a cancelled one, since chosen_ is empty in both cases. GetResults
  // follows the same rule.
  HRESULT GetResult(IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (chosen_.empty()) return E_FAIL;
    *item = new ShellItem(chosen_.front());
    return S_OK;
  }
  HRESULT GetResults(IShellItemArray** items) override {
    if (items == nullptr) return E_POINTER;
    *items = nullptr;
    if (chosen_.empty()) return E_FAIL;
    *items = new ShellItemArray(chosen_);
    return S_OK;
  }

 private:
  ole::DialogRecord record_;
  std::vector<std::u16string> chosen_;
};

// Has no state of its own. Visibility lives in OleState, so panes obtained for different windows
// all drive the same flag, which TipInvocation flips too.
class InputPane final : public IInputPane2, public com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IInputPane2>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  HRESULT TryShow(std::uint8_t* result) override { return set(true, result); }
  HRESULT TryHide(std::uint8_t* result) override { return set(false, result); }

 private:
  // The null check comes before the change, so a rejected call leaves the keyboard as it was. The
  // result is 1 even when the keyboard already was in the requested state.
  static HRESULT set(bool visible, std::uint8_t* result) {
    if (result == nullptr) return E_POINTER;
    core::log(visible ? "IInputPane2::TryShow" : "IInputPane2::TryHide", {});
    ole::set_touch_keyboard_visible(visible);
    *result = 1;
    return S_OK;
  }
};

class InputPaneInterop final : public IInputPaneInterop, public com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IInputPaneInterop>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  HRESULT GetForWindow(HWND window, REFIID iid, void** pane) override {
    if (pane == nullptr) return E_POINTER;
    *pane = nullptr;
    if (window == nullptr) return E_INVALIDARG;
    auto* p = new InputPane;
    const HRESULT r = p->QueryInterface(iid, pane);
    // Gives up the creation reference. After a successful query the caller holds the remaining
    // one; after a failed query this destroys the pane.
    p->Release();
    return r;
  }
};

class TipInvocation final : public ITipInvocation, public com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<ITipInvocation>(this, iid, out); }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  HRESULT Toggle(HWND desktop) override {
    core::log("ITipInvocation::Toggle", {core::h(desktop)});
    // Both helpers lock the state themselves, so the mutex must not be held here.
    ole::set_touch_keyboard_visible(!ole::touch_keyboard_visible());
    return S_OK;
  }
};

// Builds a factory for T whose result carries exactly one reference. The count starts at 1, a
// successful query makes it 2, and Release brings it back to 1 for the caller; when the query
// fails, Release takes it to 0 and the object goes away.
template <class T>
ole::ClassFactory factory_of() {
  return [](REFIID iid, void** out) {
    auto* object = new T;
    const HRESULT r = object->QueryInterface(iid, out);
    object->Release();
    return r;
  };
}

// Adds the built-in classes on first use and again after reset_ole has emptied the table. The
// caller must hold the mutex.
void ensure_classes(OleState& s) {
  if (!s.classes.empty()) return;
  s.classes.emplace_back(CLSID_FileOpenDialog, factory_of<FileOpenDialog>());
  s.classes.emplace_back(CLSID_UIHostNoLaunch, factory_of<TipInvocation>());
}

constexpr std::u16string_view kInputPaneClass = u"Windows.UI.ViewManagement.InputPane";

}  // namespace

// Allows one target per window. A second registration fails and leaves the first in place. The
// table keeps a reference until RevokeDragDrop or reset_ole gives it back.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (target == nullptr) return E_INVALIDARG;
  if (core::backend().fails("RegisterDragDrop")) {
    core::log("RegisterDragDrop failed", {core::h(hwnd)});
    return com::E_FAIL;
  }
  OleState& s = ole_state();
  {
    std::lock_guard lock(s.mutex);
    if (s.targets.contains(key(hwnd))) return DRAGDROP_E_ALREADYREGISTERED;
    s.targets.emplace(key(hwnd), target);
  }
  // Runs outside the lock because the target is foreign code that may call back into these
  // functions. Until this line the caller's own reference keeps the target alive.
  target->AddRef();
  core::log("RegisterDragDrop", {core::h(hwnd)});
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    OleState& s = ole_state();
    std::lock_guard lock(s.mutex);
    auto it = s.targets.find(key(hwnd));
    if (it == s.targets.end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    // The entry goes under the lock but Release waits until after it: the last Release can run a
    // destructor, and one that calls in here would deadlock on the mutex.
    s.targets.erase(it);
  }
  core::log("RevokeDragDrop", {core::h(hwnd)});
  target->Release();
  return S_OK;
}

// Accepts null. The medium is zeroed at the end, so a second call on it finds nothing to free.
void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) {
    {
      OleState& s = ole_state();
      std::lock_guard lock(s.mutex);
      // Must come before GlobalFree. Once freed, the address can be handed out again, and a late
      // erase could remove the names of another thread's new drop. Blocks that are not drops have
      // no entry, and erasing them does nothing.
      s.hdrops.erase(key(medium->hGlobal));
    }
    GlobalFree(medium->hGlobal);
  }
  if (medium->pUnkForRelease != nullptr) medium->pUnkForRelease->Release();
  core::log("ReleaseStgMedium", {});
  *medium = {};
}

// Has three modes: index 0xFFFFFFFF returns the number of files, a null buffer returns the length
// of one name without its terminator, and otherwise the name is copied. An unknown handle or an
// index past the end gives 0.
UINT DragQueryFileW(HDROP drop, UINT index, char16_t* buffer, UINT size) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  auto it = s.hdrops.find(key(drop));
  if (it == s.hdrops.end()) return 0;
  const auto& names = it->second;
  if (index == 0xFFFFFFFFU) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::u16string& name = names[index];
  if (buffer == nullptr) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  // Leaves one unit for the terminator. A name of 10 units with size 4 copies 3, writes the
  // terminator at index 3 and returns 3. Size 0 was turned away above because size - 1 would wrap
  // around to a huge limit.
  const std::size_t n = std::min<std::size_t>(name.size(), size - 1);
  std::copy_n(name.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) {
  {
    OleState& s = ole_state();
    std::lock_guard lock(s.mutex);
    // Erased before the block is freed, for the same reason as in ReleaseStgMedium.
    s.hdrops.erase(key(drop));
  }
  GlobalFree(drop);
  core::log("DragFinish", {core::h(drop)});
}

HRESULT CoCreateInstance(const CLSID& clsid, com::IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  core::log("CoCreateInstance", {clsid.Data1, context});
  if (outer != nullptr) return com::hr(0x80040110);  // no aggregation
  if (core::backend().fails("CoCreateInstance")) return REGDB_E_CLASSNOTREG;
  // Copied out under the lock and called after it, since a factory added through register_class
  // may itself use this state. It stays empty when no class matches; a class registered with an
  // empty factory is reported as not registered too.
  ole::ClassFactory factory;
  {
    OleState& s = ole_state();
    std::lock_guard lock(s.mutex);
    ensure_classes(s);
    for (const auto& [id, f] : s.classes)
      if (id == clsid) factory = f;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(iid, out);
}

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT SHCreateItemFromParsingName(const char16_t* path, void*, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (path == nullptr || *path == 0) return E_INVALIDARG;
  auto* item = new ShellItem(path);
  const HRESULT r = item->QueryInterface(iid, out);
  item->Release();
  return r;
}

// Copies nothing: the handle is the address of the header, which holds the text pointer and the
// length. Header and text must both outlive every use of the handle.
HRESULT WindowsCreateStringReference(const char16_t* text, std::uint32_t length, HSTRING_HEADER* header,
                                     HSTRING* out) {
  if (header == nullptr || out == nullptr) return E_POINTER;
  if (text == nullptr && length != 0) return E_POINTER;
  header->reserved[0] = const_cast<char16_t*>(text);
  header->reserved[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(length));
  *out = reinterpret_cast<HSTRING>(header);
  return S_OK;
}

HRESULT RoGetActivationFactory(HSTRING class_id, REFIID iid, void** factory) {
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  if (class_id == nullptr) return E_INVALIDARG;
  const auto* header = reinterpret_cast<const HSTRING_HEADER*>(class_id);
  // Reverses the packing of WindowsCreateStringReference, so class_id must come from there. The
  // length is taken from the header, and the text needs no terminator.
  const std::u16string_view name(static_cast<const char16_t*>(header->reserved[0]),
                                 reinterpret_cast<std::uintptr_t>(header->reserved[1]));
  core::log("RoGetActivationFactory", {}, utf16::from_units(name));
  bool available = false;
  {
    OleState& s = ole_state();
    std::lock_guard lock(s.mutex);
    available = s.input_pane;
  }
  if (name != kInputPaneClass || !available) return REGDB_E_CLASSNOTREG;
  auto* interop = new InputPaneInterop;
  const HRESULT r = interop->QueryInterface(iid, factory);
  interop->Release();
  return r;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010)); }

// Refuses a pair marked as taken, a pair any window already holds, and a window and id already in
// use. If window A holds id 1 with modifiers 2 and key 75, then A's id 1 with key 76 and id 2 with
// key 75 both fail, while id 2 with key 76 succeeds.
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  const bool held = s.taken.contains({modifiers, vk}) ||
                    std::ranges::any_of(s.hot_keys, [&](const auto& r) {
                      return (r.modifiers == modifiers && r.vk == vk) || (r.hwnd == hwnd && r.id == id);
                    });
  // Logged with the mutex held, so core::log must not call back into this state.
  core::log(held ? "RegisterHotKey failed" : "RegisterHotKey", {core::h(hwnd), id, modifiers, vk});
  if (held) return FALSE;
  s.hot_keys.push_back({hwnd, id, modifiers, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  core::log("UnregisterHotKey", {core::h(hwnd), id});
  // Removes at most one entry, because RegisterHotKey never stores the same window and id twice.
  const auto n = std::erase_if(s.hot_keys, [&](const auto& r) { return r.hwnd == hwnd && r.id == id; });
  return n != 0 ? TRUE : FALSE;
}

namespace ole {

// attach takes over the creation reference; adding another would leak the object.
com::ComPtr<IDataObject> make_data_object(std::vector<DataItem> items, std::optional<std::vector<std::u16string>> files) {
  return com::ComPtr<IDataObject>::attach(new DataObject(std::move(items), std::move(files)));
}

HDROP make_hdrop(std::vector<std::u16string> names) {
  // The block itself only stands for the handle; the names live beside it.
  const std::uint8_t header[20] = {20};
  HGLOBAL block = block_with(header, sizeof(header));
  if (block == nullptr) return nullptr;
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  // Assignment replaces names left under this address by an earlier block that was freed without
  // DragFinish or ReleaseStgMedium.
  s.hdrops[key(block)] = std::move(names);
  return block;
}

std::size_t open_hdrops() {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  return s.hdrops.size();
}

// The pointer is borrowed, with no reference added. It is good until the window is revoked or the
// state reset; a caller that keeps it longer needs its own AddRef.
IDropTarget* registered_drop_target(HWND hwnd) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  auto it = s.targets.find(key(hwnd));
  return it == s.targets.end() ? nullptr : it->second;
}

void register_class(const CLSID& clsid, ClassFactory factory) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  // Must run before anything is added. With a new class in the table first, it would no longer be
  // empty and the built-in ones would never be added. It also lets the loop below replace a
  // built-in factory instead of adding a duplicate.
  ensure_classes(s);
  for (auto& [id, f] : s.classes) {
    if (id == clsid) {
      f = std::move(factory);
      return;
    }
  }
  s.classes.emplace_back(clsid, std::move(factory));
}

// Empties the list as it returns it, so each Show is reported once.
std::vector<DialogRecord> take_dialogs() {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.dialogs, {});
}

bool touch_keyboard_visible() {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  return s.keyboard_visible;
}

void set_touch_keyboard_visible(bool visible) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  s.keyboard_visible = visible;
}

void set_input_pane_available(bool available) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  s.input_pane = available;
}

// Affects later RegisterHotKey calls only; hot keys already registered stay.
void set_hot_key_taken(UINT modifiers, UINT vk, bool taken) {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  if (taken) {
    s.taken.insert({modifiers, vk});
  } else {
    s.taken.erase({modifiers, vk});
  }
}

std::vector<HotKeyRecord> hot_keys() {
  OleState& s = ole_state();
  std::lock_guard lock(s.mutex);
  return s.hot_keys;
}

}  // namespace ole

namespace core {

void reset_ole() {
  OleState& s = ole_state();
  std::map<std::uintptr_t, IDropTarget*> targets;
  {
    std::lock_guard lock(s.mutex);
    s.hdrops.clear();
    // Moved out so that the references are released after the lock ends, as in RevokeDragDrop.
    targets = std::exchange(s.targets, {});
    // Also drops replaced factories; the next lookup starts again from the built-in ones.
    s.classes.clear();
    s.dialogs.clear();
    s.keyboard_visible = false;
    s.input_pane = true;
    s.taken.clear();
    s.hot_keys.clear();
  }
  for (auto& [hwnd, target] : targets) target->Release();
}

}  // namespace core

}  // namespace oslayer::win32
