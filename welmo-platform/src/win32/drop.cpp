/*
 * Receives OLE drag and drop for a window and turns it into input events on a borrowed queue.
 * DragEnter looks at what the data offers and keeps the answer in hovered_ and other_data_, which
 * DragOver and DragLeave rely on because OLE hands them no data object. Drop reads the data afresh
 * and queues file paths or text; images become temporary files, deleted when the process exits
 * normally. register_drop_target and revoke_drop_target bracket the target's life, and the queue
 * and redraw flag must outlive it.
 */
#include "welmo-platform/win32/drop.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/utf8.hpp"

namespace welmo_platform::win32::drop {

namespace ow = oslayer::win32;
namespace com = oslayer::com;
namespace ev = welmo_core::input::event;
namespace mod = oslayer::modules;

namespace {

template <class Fn>
Fn* ole32_entry(const char* name) {
  // The module is looked up but not loaded: if ole32.dll is not in the process, the answer is null
  // and the caller goes without.
  mod::HMODULE ole32 = mod::GetModuleHandleW(u"ole32.dll");
  if (ole32 == nullptr) return nullptr;
  return reinterpret_cast<Fn*>(mod::GetProcAddress(ole32, name));
}

using ReleaseStgMediumFn = void(ow::STGMEDIUM*);
using RegisterDragDropFn = com::HRESULT(HWND, ow::IDropTarget*);
using RevokeDragDropFn = com::HRESULT(HWND);

// A medium filled by GetData belongs to the receiver, so both readers hand it back here even when
// its content was of no use.
void release_medium(ow::STGMEDIUM& medium) {
  if (auto* release = ole32_entry<ReleaseStgMediumFn>("ReleaseStgMedium")) release(&medium);
}

// Asks for the whole content (index -1) as a global memory block, the one kind of storage the
// readers below accept.
ow::FORMATETC format_of(UINT format) { return ow::FORMATETC{format, nullptr, ow::DVASPECT_CONTENT, -1, ow::TYMED_HGLOBAL}; }

// Registered by name each time: a zero answer skips the format.
UINT registered_format(const char16_t* name) { return ow::RegisterClipboardFormatW(name); }

struct DropFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
  bool hooked = false;
};

DropFiles& drop_files() {
  // Not deleted on purpose of order: the mutex and the list still exist when the exit handler
  // runs, whatever static destructors have run before it.
  static auto* d = new DropFiles;
  return *d;
}

void remember(std::string path) {
  DropFiles& d = drop_files();
  std::lock_guard lock(d.mutex);
  d.paths.push_back(std::move(path));
  if (!d.hooked) {
    // Set under the lock, so the exit handler is registered once, along with the first path.
    d.hooked = true;
    std::atexit(&remove_drop_files);
  }
}

// Together with the process id, this number gives each saved image of a run its own name.
std::atomic<std::uint64_t> g_drop_counter{1};

}  // namespace

std::vector<std::string> read_hdrop_paths(HDROP drop) {
  std::vector<std::string> out;
  // This index asks for the number of files instead of a name.
  const UINT count = ow::DragQueryFileW(drop, 0xFFFFFFFFU, nullptr, 0);
  std::u16string buffer;
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ow::DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    // The reported length leaves out the terminating zero, so the buffer gets one unit more: a
    // path of 11 units needs 12, and the view below is cut back to 11.
    buffer.assign(static_cast<std::size_t>(length) + 1, u'\0');
    const UINT n = ow::DragQueryFileW(drop, i, buffer.data(), length + 1);
    if (n == 0) continue;
    out.push_back(oslayer::utf16::from_units(std::u16string_view(buffer.data(), std::min<std::size_t>(n, length))));
  }
  return out;
}

std::vector<std::string> read_dropped_files(IDataObject* data) {
  if (data == nullptr) return {};
  const ow::FORMATETC format = format_of(ow::CF_HDROP);
  ow::STGMEDIUM medium;
  if (com::FAILED(data->GetData(&format, &medium))) return {};
  std::vector<std::string> out;
  // The storage kind is checked again, since the source fills the medium and may not have kept to
  // the request.
  if (medium.tymed == ow::TYMED_HGLOBAL && medium.hGlobal != nullptr) out = read_hdrop_paths(medium.hGlobal);
  release_medium(medium);
  return out;
}

std::optional<std::vector<std::uint8_t>> read_hglobal_bytes(IDataObject* data, UINT format) {
  // Format 0 is what a failed registration returns, so it is refused before the source is asked.
  if (data == nullptr || format == 0) return std::nullopt;
  const ow::FORMATETC request = format_of(format);
  ow::STGMEDIUM medium;
  if (com::FAILED(data->GetData(&request, &medium))) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  if (medium.tymed == ow::TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const std::size_t size = ow::GlobalSize(medium.hGlobal);
    // Checked before any copy: another program decides the size.
    if (size != 0 && size <= kMaxDropBytes) {
      if (const void* p = ow::GlobalLock(medium.hGlobal)) {
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        // Copied while locked, so nothing points into the source's memory once the medium is
        // released.
        out.emplace(bytes, bytes + size);
        ow::GlobalUnlock(medium.hGlobal);
      }
    }
  }
  release_medium(medium);
  return out;
}

std::optional<std::string> utf16_bytes_to_text(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first: 0x48 0x00 0x69 0x00 becomes "Hi". A lone last byte is ignored by the loop's
    // condition.
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    // GlobalSize gives the allocated size, which can exceed the text, so the first zero ends it.
    if (unit == 0) break;
    units.push_back(unit);
  }
  if (units.empty()) return std::nullopt;
  return oslayer::utf16::from_units(units);
}

std::optional<std::string> save_drop_image(std::string_view extension, std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = g_drop_counter.fetch_add(1);
  const auto path =
      oslayer::env::temp_dir() / fmt::format("welmo_drop_{}_{}.{}", oslayer::env::process_id(), n, extension);
  // Exclusive: a file or link already at the name (another user's, in a
  // shared folder) fails the step and is never written through.
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::CreateNew, 0600);
  if (!file) return std::nullopt;
  if (!file->write_all(bytes)) {
    static_cast<void>(oslayer::file::remove_file(path));
    return std::nullopt;
  }
  // Remembered only after a complete write; from here on, deletion is left to the exit handler.
  remember(path.string());
  return path.string();
}

void remove_drop_files() {
  std::vector<std::string> paths;
  {
    DropFiles& d = drop_files();
    std::lock_guard lock(d.mutex);
    // The list is emptied under the lock but the files are deleted outside it, so disk work does
    // not hold up remember(). A second call finds nothing left to do.
    paths = std::exchange(d.paths, {});
  }
  for (const auto& p : paths) static_cast<void>(oslayer::file::remove_file(p));
}

// Both pointers are borrowed. With a null queue the drag methods return E_POINTER, while a null
// redraw is allowed.
DropTarget::DropTarget(HWND window, std::vector<welmo_core::input::InputEvent>* queue, bool* redraw)
    : window_(window), queue_(queue), redraw_(redraw) {}

com::HRESULT DropTarget::QueryInterface(com::REFIID iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  *out = nullptr;
  // The out pointer is cleared before this lookup because COM callers expect null after a refusal.
  return com::query<ow::IDropTarget>(this, iid, out);
}
com::ULONG DropTarget::AddRef() { return add_ref(); }
com::ULONG DropTarget::Release() { return release(); }

std::pair<float, float> DropTarget::position(ow::POINTL point) const {
  // OLE gives screen pixels, while the events carry logical client coordinates. At 144 DPI the
  // scale is 1.5, so client pixel 300 becomes 200.
  const UINT dpi = ow::GetDpiForWindow(window_);
  const float scale = dpi == 0 ? 1.0f : std::max(static_cast<float>(dpi) / 96.0f, 0.5f);
  ow::POINT p{point.x, point.y};
  ow::ScreenToClient(window_, &p);
  return {static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale};
}

// The key state comes with the OLE call and is queued before the hover, move or drop event it
// applies to.
void DropTarget::push_modifiers(ow::DWORD key_state) {
  welmo_core::keys::Modifiers m;
  m.ctrl = (key_state & ow::MK_CONTROL) != 0 ? 1 : 0;
  m.shift = (key_state & ow::MK_SHIFT) != 0 ? 1 : 0;
  m.alt = (key_state & ow::MK_ALT) != 0 ? 1 : 0;
  queue_->emplace_back(ev::ModifiersChanged{m});
}

void DropTarget::mark_redraw() {
  if (redraw_ != nullptr) *redraw_ = true;
}

// Each method catches every failure inside: none may cross into OLE.
com::HRESULT DropTarget::DragEnter(IDataObject* data, ow::DWORD key_state, ow::POINTL point, ow::DWORD* effect) {
  if (effect == nullptr || queue_ == nullptr) return com::E_POINTER;
  try {
    std::vector<std::string> files = read_dropped_files(data);
    bool other = false;
    // Other formats matter only when there are no files. QueryGetData transfers nothing, and one
    // match is enough because the effect needs just a yes or no.
    if (files.empty() && data != nullptr) {
      const UINT formats[] = {ow::CF_UNICODETEXT, registered_format(u"UniformResourceLocatorW"),
                              registered_format(u"HTML Format"), registered_format(u"PNG"), ow::CF_DIB};
      for (const UINT f : formats) {
        if (f == 0) continue;
        const ow::FORMATETC request = format_of(f);
        if (data->QueryGetData(&request) == com::S_OK) {
          other = true;
          break;
        }
      }
    }
    // A copy stays here because files is moved into the event below.
    hovered_ = files;
    other_data_ = other;
    const auto [x, y] = position(point);
    push_modifiers(key_state);
    if (!files.empty()) queue_->emplace_back(ev::FileHoverAt{x, y, std::move(files)});
    mark_redraw();
    *effect = !hovered_.empty() || other_data_ ? ow::DROPEFFECT_COPY : ow::DROPEFFECT_NONE;
    return com::S_OK;
  } catch (...) {
    return com::E_FAIL;
  }
}

com::HRESULT DropTarget::DragOver(ow::DWORD key_state, ow::POINTL point, ow::DWORD* effect) {
  if (effect == nullptr || queue_ == nullptr) return com::E_POINTER;
  try {
    // OLE calls this repeatedly during a drag, so the decision made in DragEnter is reused.
    if (hovered_.empty() && !other_data_) {
      *effect = ow::DROPEFFECT_NONE;
      return com::S_OK;
    }
    const auto [x, y] = position(point);
    push_modifiers(key_state);
    if (!hovered_.empty()) {
      queue_->emplace_back(ev::FileHoverAt{x, y, hovered_});
    } else {
      // Data other than files has no path to show, so it just moves the pointer.
      queue_->emplace_back(ev::PointerMoved{x, y});
    }
    mark_redraw();
    *effect = ow::DROPEFFECT_COPY;
    return com::S_OK;
  } catch (...) {
    return com::E_FAIL;
  }
}

com::HRESULT DropTarget::DragLeave() {
  if (queue_ == nullptr) return com::E_POINTER;
  try {
    // Read before the state is cleared. The FilesHovered without paths ends the hover, and after a
    // refused drag it is not sent.
    const bool was = !hovered_.empty() || other_data_;
    other_data_ = false;
    if (was) {
      hovered_.clear();
      queue_->emplace_back(ev::FilesHovered{});
      mark_redraw();
    }
    return com::S_OK;
  } catch (...) {
    return com::E_FAIL;
  }
}

com::HRESULT DropTarget::Drop(IDataObject* data, ow::DWORD key_state, ow::POINTL point, ow::DWORD* effect) {
  if (effect == nullptr || queue_ == nullptr) return com::E_POINTER;
  try {
    std::vector<std::string> files = read_dropped_files(data);
    std::optional<std::string> text;
    if (files.empty()) {
      // Richest first; a step that gives nothing usable falls through.
      auto saved = [&](UINT format, std::string_view extension) {
        const auto bytes = read_hglobal_bytes(data, format);
        if (!bytes) return false;
        auto path = save_drop_image(extension, *bytes);
        if (!path) return false;
        // A saved image travels on as a file path, so it takes the same route as a dropped file.
        files.push_back(std::move(*path));
        return true;
      };
      auto as_text = [&](UINT format) {
        const auto bytes = read_hglobal_bytes(data, format);
        if (!bytes) return false;
        auto t = utf16_bytes_to_text(*bytes);
        if (!t || t->empty()) return false;
        text = std::move(t);
        return true;
      };
      auto as_html = [&]() {
        const auto bytes = read_hglobal_bytes(data, registered_format(u"HTML Format"));
        if (!bytes) return false;
        // The HTML ends at the first zero byte and must be valid UTF-8, or the step counts as
        // failed.
        const auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
        std::string t(bytes->begin(), end);
        if (t.empty() || !oslayer::utf8::is_valid(t)) return false;
        text = std::move(t);
        return true;
      };
      // The chain stops at the first success, so at most one step fills files or text. If PNG
      // bytes arrive but cannot be saved, the DIB is tried next.
      static_cast<void>(saved(registered_format(u"PNG"), "png") || saved(ow::CF_DIB, "dib") ||
                        as_text(registered_format(u"UniformResourceLocatorW")) || as_text(ow::CF_UNICODETEXT) ||
                        as_html());
    }
    const bool accepted = !files.empty() || text.has_value();
    // OLE sends no DragLeave after Drop, so the hover state has to be cleared here.
    hovered_.clear();
    other_data_ = false;
    const auto [x, y] = position(point);
    if (accepted) {
      push_modifiers(key_state);
      queue_->emplace_back(ev::FilesHovered{});
      if (!files.empty()) {
        queue_->emplace_back(ev::FileDropAt{x, y, std::move(files)});
      } else {
        queue_->emplace_back(ev::TextCommitted{std::move(*text)});
      }
      mark_redraw();
    }
    *effect = accepted ? ow::DROPEFFECT_COPY : ow::DROPEFFECT_NONE;
    return com::S_OK;
  } catch (...) {
    return com::E_FAIL;
  }
}

DropTarget* register_drop_target(HWND window, std::vector<welmo_core::input::InputEvent>* queue, bool* redraw) {
  // OLE takes its own reference when registration succeeds. On failure ours is given up at once;
  // on success it passes to the caller, who returns it through revoke_drop_target.
  auto* target = new DropTarget(window, queue, redraw);
  auto* register_fn = ole32_entry<RegisterDragDropFn>("RegisterDragDrop");
  if (register_fn == nullptr || com::FAILED(register_fn(window, target))) {
    target->Release();
    return nullptr;
  }
  return target;
}

void revoke_drop_target(HWND window, DropTarget* target) {
  if (target == nullptr) return;
  // The window must still exist here. Revoking makes OLE let go of its reference, and ours follows
  // even if the entry point is missing.
  if (auto* revoke = ole32_entry<RevokeDragDropFn>("RevokeDragDrop")) static_cast<void>(revoke(window));
  target->Release();
}

}  // namespace welmo_platform::win32::drop
