/*
 * Implements the COM objects through which the Windows shell asks for icon overlays. Each object
 * stands for one row of kOverlayDefinitions, and that row decides which agent state it answers to,
 * which icon it shows and its priority. is_member_of filters a path by shape and by workspace
 * before it asks the overlay cache. The icon locations are worked out once per process and shared
 * by all the objects.
 */
#include "vesk-shell-ext/overlay_handler.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "com_internal.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf16.hpp"
#include "vesk-shell-ext/discovery.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace vesk_shell_ext::overlay_handler {

using namespace abi;

namespace {

// Stops the search for the terminator in is_member_of; a longer path is cut off at this length.
constexpr std::size_t kMaxPathUnits = 32'768;

bool is_ascii_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Only drive and UNC shapes reach a conversion; device paths never do.
bool has_shell_path_shape(LPCWSTR path) {
  // Here and below, a unit is read after the one before it proved not to be the terminator, so
  // short strings are not overrun.
  if (path == nullptr || path[0] == 0 || path[0] == u':') return false;
  if (path[0] == u'\\' && path[1] == u'\\') {
    if (path[2] == 0) return false;
    // Turns away "\\.\" device paths. The "\\?\" form passes and loses its prefix later in
    // normalize_shell_path.
    return !(path[2] == u'.' && path[3] == u'\\');
  }
  // A separator must follow the colon, so "C:" and "C:name" are refused.
  return is_ascii_letter(path[0]) && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A status error counts as "not there", so the icon search moves on to its next place.
bool path_exists(const std::filesystem::path& p) {
  auto st = oslayer::file::status(p);
  return st.has_value() && st->exists();
}

// The terminator is stored as part of the path, so get_overlay_info can copy the whole range and
// end up with a finished C string.
IconLocation icon_file_location(const std::filesystem::path& p) {
  return IconLocation{oslayer::utf16::to_units(p.string()) + u'\0', 0};
}

// Asks Windows for the system folder and, if that fails, builds it from SystemRoot or finally from
// "C:\Windows".
std::string system_folder() {
  constexpr UINT kFirst = 260, kMax = 4096;
  UINT size = kFirst;
  for (;;) {
    std::vector<char16_t> buffer(size, u'\0');
    const UINT n = shell_api::GetSystemDirectoryW(buffer.data(), size);
    if (n == 0) break;
    // On success the call returns the length without the terminator, which is less than size.
    // Otherwise it returns the size it needs, and the loop tries again with a larger buffer.
    if (n < size) return oslayer::utf16::from_units({buffer.data(), n});
    if (n >= kMax || n + 1 <= size) break;
    size = n + 1;
  }
  auto root = oslayer::env::unicode_variable("SystemRoot");
  const std::string windows =
      root && !oslayer::text::trim_unicode_space(*root).empty() ? *root : std::string("C:\\Windows");
  return windows + "\\System32";
}

class OverlayIconHandler final : public com_server::ComObject {
 public:
  explicit OverlayIconHandler(std::uint32_t index) : index_(index) {}

 private:
  com_server::InterfaceSlot* find_interface(const IID& riid) override {
    return riid == IID_IShellIconOverlayIdentifier ? &identifier_ : nullptr;
  }
  // Finds the object behind the interface pointer the shell passes in, and from it the table row.
  static std::uint32_t row(IShellIconOverlayIdentifier* self) {
    return static_cast<OverlayIconHandler*>(ComObject::of(self))->index_;
  }

  // S_OK means the overlay applies. A bad shape, a path outside the workspaces, a missing answer
  // or another state all give S_FALSE, which the shell takes as a plain no.
  static HRESULT is_member_of(IShellIconOverlayIdentifier* self, LPCWSTR path, DWORD) {
    return com_server::guarded(S_FALSE, [&] {
      if (!has_shell_path_shape(path)) return S_FALSE;
      std::size_t units = 0;
      while (units < kMaxPathUnits && path[units] != 0) ++units;
      const std::string normalised =
          discovery::normalize_shell_path(oslayer::utf16::from_units({path, units}));
      // Asked before the overlay lookup, because the shell calls this for items all over the
      // system and most have nothing to do with a workspace.
      if (normalised.empty() || !discovery::in_mounted_workspace(normalised)) return S_FALSE;
      const auto record = overlay::overlay_state_cached(std::nullopt, normalised);
      if (!record) return S_FALSE;
      return record->state == kOverlayDefinitions[row(self)].agent_state ? S_OK : S_FALSE;
    });
  }

  static HRESULT get_overlay_info(IShellIconOverlayIdentifier* self, LPWSTR icon_file, INT size, INT* index,
                                  DWORD* flags) {
    return com_server::guarded(E_FAIL, [&] {
      // The pointers are checked before anything is written, and a positive size makes the cast
      // below sound.
      if (index == nullptr || icon_file == nullptr || flags == nullptr || size <= 0) return E_INVALIDARG;
      const IconLocation& location = overlay_icon_locations()[row(self)];
      if (static_cast<std::size_t>(size) < location.length()) {
        // Size is at least 1 here, so there is room to leave an empty string rather than stale
        // text.
        icon_file[0] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
      }
      // Index 0 is reported with the file flag alone; another index, as for a system library icon,
      // adds ISIOI_ICONINDEX.
      std::copy(location.path.begin(), location.path.end(), icon_file);
      *index = location.icon_index;
      *flags = location.icon_index != 0 ? (ISIOI_ICONFILE | ISIOI_ICONINDEX) : ISIOI_ICONFILE;
      return S_OK;
    });
  }

  // The row number serves as the priority. The shell treats 0 as the highest, so earlier rows win
  // over later ones.
  static HRESULT get_priority(IShellIconOverlayIdentifier* self, INT* priority) {
    return com_server::guarded(E_FAIL, [&] {
      if (priority == nullptr) return E_INVALIDARG;
      *priority = static_cast<INT>(row(self));
      return S_OK;
    });
  }

  static const IShellIconOverlayIdentifierVtbl kTable;
  // Pairs the function table with this object; its address is what callers hold as the interface
  // pointer.
  com_server::InterfaceSlot identifier_{&kTable, this};
  std::uint32_t index_;
};

// The shell calls these by position, so the order must be that of the interface: the three
// IUnknown methods first, then its own.
const IShellIconOverlayIdentifierVtbl OverlayIconHandler::kTable{
    &com_server::slot_query<IShellIconOverlayIdentifier>, &com_server::slot_add_ref<IShellIconOverlayIdentifier>,
    &com_server::slot_release<IShellIconOverlayIdentifier>, &OverlayIconHandler::is_member_of,
    &OverlayIconHandler::get_overlay_info, &OverlayIconHandler::get_priority};

}  // namespace

// Looks in the user's icon folder, then beside this module, and falls back to an icon inside
// imageres.dll. A row outside the table makes at() throw.
IconLocation overlay_icon_table(std::uint32_t row) {
  const OverlayDefinition& def = kOverlayDefinitions.at(row);
  // Real files: native separators.
  const auto user_icon = oslayer::env::local_app_data() / "Vesk" / "icons" / std::string(def.icon_file);
  if (path_exists(user_icon)) return icon_file_location(user_icon);
  if (auto library = com_server::module_file_path()) {
    const std::filesystem::path folder = std::filesystem::path(*library).parent_path();
    // Without a folder part, the path below would be relative and depend on the current directory.
    if (!folder.empty()) {
      const auto beside = folder / "icons" / std::string(def.icon_file);
      if (path_exists(beside)) return icon_file_location(beside);
    }
  }
  // A system path: the platform's separator.
  const std::string library = system_folder() + "\\imageres.dll";
  return IconLocation{oslayer::utf16::to_units(library) + u'\0', def.fallback_icon_index};
}

// Built on the first call and then fixed, so an icon file added later is noticed by a new process.
const std::array<IconLocation, kOverlayCount>& overlay_icon_locations() {
  static const std::array<IconLocation, kOverlayCount> table = [] {
    std::array<IconLocation, kOverlayCount> t;
    for (std::uint32_t i = 0; i < kOverlayCount; ++i) t[i] = overlay_icon_table(i);
    return t;
  }();
  return table;
}

// The index is not checked here and must be below kOverlayCount, since the methods use it to index
// the tables directly.
com_server::ComObject* new_overlay_icon_handler(std::uint32_t index) { return new OverlayIconHandler(index); }

}  // namespace vesk_shell_ext::overlay_handler
