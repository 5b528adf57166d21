#pragma once
// The registry layout of the Explorer shell extension, below HKEY_CURRENT_USER:
// shared by the client, which installs and removes the registration, and by
// the extension itself, which registers with the same keys.

#include <array>
#include <cstddef>
#include <string_view>

namespace vesk_core::shell_registration {

inline constexpr std::string_view kContextMenuClsid = "{E3A70010-7D1B-4F3A-B102-8B7C9D001122}";
inline constexpr std::string_view kContextMenuDescription = "Vesk Context Menu Handler";

struct OverlayClass {
  std::string_view clsid;
  // Three leading blanks: Explorer takes overlays in the name order of its
  // identifier keys, and the blanks put these first.
  std::string_view identifier;
  // The identifier without its blanks.
  std::string_view description;
};

// In index order: synced, cloud, modified, locked by me, locked by another
// user, needs lock, added, conflicted, ignored.
inline constexpr std::array<OverlayClass, 9> kOverlays{{
    {"{E3A70011-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk01Synced", "Vesk01Synced"},
    {"{E3A70012-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk02Cloud", "Vesk02Cloud"},
    {"{E3A70013-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk03Modified", "Vesk03Modified"},
    {"{E3A70014-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk04LockedByMe", "Vesk04LockedByMe"},
    {"{E3A70015-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk05LockedByOther", "Vesk05LockedByOther"},
    {"{E3A70016-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk06NeedsLock", "Vesk06NeedsLock"},
    {"{E3A70017-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk07Added", "Vesk07Added"},
    {"{E3A70018-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk08Conflicted", "Vesk08Conflicted"},
    {"{E3A70019-7D1B-4F3A-B102-8B7C9D001122}", "   Vesk09Ignored", "Vesk09Ignored"},
}};

// Overlays 0 to 4; the rest are optional.
inline constexpr std::size_t kEssentialOverlayCount = 5;

// Prefixes: a class key is kClsidKeyPrefix + clsid, an overlay identifier
// key kOverlayIdentifiersKey + "\" + identifier.
inline constexpr std::string_view kClsidKeyPrefix = "Software\\Classes\\CLSID\\";
inline constexpr std::string_view kInprocServerSubkey = "InprocServer32";
inline constexpr std::string_view kThreadingModelValue = "ThreadingModel";
inline constexpr std::string_view kThreadingModel = "Apartment";
inline constexpr std::string_view kOverlayIdentifiersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

// Files, folders and folder backgrounds, in this order.
inline constexpr std::array<std::string_view, 3> kContextMenuHandlerKeys{
    "Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Vesk",
    "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Vesk",
    "Software\\Classes\\Directory\\Background\\shellex\\ContextMenuHandlers\\Vesk",
};

}  // namespace vesk_core::shell_registration
