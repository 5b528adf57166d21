#pragma once
// Files, images, links and text dragged in from other programs. A window
// registers one DropTarget with OLE; its methods turn the drag into input
// events on the window's queue. Without OLE the window accepts shell file
// drops (WM_DROPFILES), read by the same path-list reader.
//
// Images arrive as bytes and are saved as new files in the temporary folder
// ("welmo_drop_{pid}_{n}.{png|dib}", created exclusively with mode 0600), so
// the UI sees a file either way; this process's drop files are removed when
// it exits.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/win32/ole.hpp"
#include "welmo-core/input.hpp"

namespace welmo_platform::win32::drop {

using oslayer::win32::HDROP;
using oslayer::win32::HWND;
using oslayer::win32::IDataObject;
using oslayer::win32::UINT;

// The most bytes of one dropped format this layer copies (also the bound of
// the other platforms' drop and clipboard reads); larger data is refused
// before any copy.
inline constexpr std::uint64_t kMaxDropBytes = 67'108'864;

// The names of a file-drop handle, in order; zero-length names are skipped.
[[nodiscard]] std::vector<std::string> read_hdrop_paths(HDROP drop);
// The CF_HDROP paths of a data object; empty on any failure.
[[nodiscard]] std::vector<std::string> read_dropped_files(IDataObject* data);
// A copy of one format's bytes; none for a null object, a zero format, an
// empty or unlockable block, or one above kMaxDropBytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_hglobal_bytes(IDataObject* data, UINT format);
// Little-endian UTF-16 up to the first 0 unit (an odd last byte ignored),
// U+FFFD for unpaired surrogates; none without units.
[[nodiscard]] std::optional<std::string> utf16_bytes_to_text(std::span<const std::uint8_t> bytes);
// Writes the bytes to a new file in the temporary folder; its path, or none
// when the file cannot be created (it exists already, or is a link) or
// written. Names never repeat within the process.
[[nodiscard]] std::optional<std::string> save_drop_image(std::string_view extension, std::span<const std::uint8_t> bytes);
// Removes the files save_drop_image made so far (also run at exit).
void remove_drop_files();

// The drop target of one window. It does not own the queue or the redraw
// flag: the window state revokes it before they go.
class DropTarget final : public oslayer::win32::IDropTarget, public oslayer::com::RefCounted {
 public:
  DropTarget(HWND window, std::vector<welmo_core::input::InputEvent>* queue, bool* redraw);

  oslayer::com::HRESULT QueryInterface(oslayer::com::REFIID iid, void** out) override;
  oslayer::com::ULONG AddRef() override;
  oslayer::com::ULONG Release() override;
  oslayer::com::HRESULT DragEnter(IDataObject* data, oslayer::win32::DWORD key_state, oslayer::win32::POINTL point,
                                  oslayer::win32::DWORD* effect) override;
  oslayer::com::HRESULT DragOver(oslayer::win32::DWORD key_state, oslayer::win32::POINTL point,
                                 oslayer::win32::DWORD* effect) override;
  oslayer::com::HRESULT DragLeave() override;
  oslayer::com::HRESULT Drop(IDataObject* data, oslayer::win32::DWORD key_state, oslayer::win32::POINTL point,
                             oslayer::win32::DWORD* effect) override;

 private:
  [[nodiscard]] std::pair<float, float> position(oslayer::win32::POINTL point) const;
  void push_modifiers(oslayer::win32::DWORD key_state);
  void mark_redraw();

  HWND window_;
  std::vector<welmo_core::input::InputEvent>* queue_;
  bool* redraw_;
  std::vector<std::string> hovered_;
  bool other_data_ = false;
};

// Registers a new target with OLE ("ole32.dll", looked up per call); the
// caller's reference, or null when the module, the function or the call
// fails (the caller then calls DragAcceptFiles).
[[nodiscard]] DropTarget* register_drop_target(HWND window, std::vector<welmo_core::input::InputEvent>* queue,
                                               bool* redraw);
// RevokeDragDrop (skipped when missing), then the caller's reference goes.
void revoke_drop_target(HWND window, DropTarget* target);

}  // namespace welmo_platform::win32::drop
