#pragma once
// The user's appearance choices (theme, accent, glass, window backdrop, UI
// language) and their files in the UI preference folder:
//
//   ui_prefs.json          read first, written by every save
//   ui_prefs_client.json   read by the client role when ui_prefs.json is missing or invalid
//   ui_prefs_server.json   the same for the server role; neither is ever written
//
// Reading never fails (a missing, unreadable or invalid file gives the next
// candidate, then the defaults) and writing never reports (a failed save
// leaves the old file as it was). The file is the record's pretty JSON:
//
//   {
//     "theme_id": "midnight",
//     "accent_id": null,
//     "glass_preset": "standard",
//     "backdrop": "mica",
//     "locale": "en"
//   }
//
// with no line feed after the brace. The reader also takes the record as a
// positional array of up to five values; it refuses a repeated key, a value
// of the wrong type (only accent_id may be null), a byte-order mark and
// anything but white space after the value. Unknown keys are skipped and
// lost on the next save; nothing read is trimmed or checked against the
// preset tables.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/codec/describe.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::studio {

inline constexpr std::string_view kPrefsFileName = "ui_prefs.json";
inline constexpr std::string_view kClientPrefsFileName = "ui_prefs_client.json";
inline constexpr std::string_view kServerPrefsFileName = "ui_prefs_server.json";
// The folder level between the application-data folder and "Vesk".
inline constexpr std::string_view kMakerFolder = "VeskStudio";
inline constexpr std::string_view kProductFolder = "Vesk";

// The backdrop as the preferences name it. The material the window is told
// (welmo_core::frame_start::Backdrop) numbers them differently.
enum class BackdropKind : std::uint8_t { Mica = 0, Acrylic = 1, Tabbed = 2, None = 3 };

// The role picks the read-only fallback file: 0 the client, 1 the server.
inline constexpr std::uint8_t kClientRole = 0;
inline constexpr std::uint8_t kServerRole = 1;

// A default-constructed record holds the defaults.
struct VeskUiPrefs {
  std::string theme_id = "midnight";
  std::optional<std::string> accent_id;  // absent: the theme's own accent
  std::string glass_preset = "standard";
  std::string backdrop = "mica";
  std::string locale = "en";

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<VeskUiPrefs>("VeskUiPrefs", Missing::Default, field("theme_id", &VeskUiPrefs::theme_id),
                               field("accent_id", &VeskUiPrefs::accent_id),
                               field("glass_preset", &VeskUiPrefs::glass_preset),
                               field("backdrop", &VeskUiPrefs::backdrop), field("locale", &VeskUiPrefs::locale));
  }

  // "pt-br" or "en".
  void set_locale(bool portuguese);
  // "pt" or "pt-br" ignoring ASCII case; nothing is trimmed.
  [[nodiscard]] bool is_portuguese() const noexcept;
  void set_backdrop(BackdropKind kind);
  // backdrop trimmed and ASCII-lower-cased: "acrylic", "tabbed", "none" or
  // "off"; anything else (also "mica" and "") is Mica.
  [[nodiscard]] BackdropKind backdrop_kind() const noexcept;

  friend bool operator==(const VeskUiPrefs&, const VeskUiPrefs&) = default;
};

// "mica", "acrylic", "tabbed", "none".
[[nodiscard]] std::string_view backdrop_id(BackdropKind kind) noexcept;
// The material the window is told for a kind: mica 1, acrylic 2, tabbed 3, none 0.
[[nodiscard]] welmo_core::frame_start::Backdrop backdrop_material(BackdropKind kind) noexcept;

// The one memoised theme: the inputs it was built from and what was built.
struct ThemeCacheEntry {
  std::string theme_id;
  std::string glass_preset;
  std::optional<std::string> accent_id;
  float text_scale = 0;  // compared bit for bit
  bool reduced_transparency = false;
  welmo_theme::presets::ThemePreset preset;  // with the accent applied
  welmo_theme::tokens::ThemeTokens tokens;
  std::uint64_t hits = 0;  // frames served from this entry since it was built
};

// nullopt: no preview; a held nullopt: a preview of no accent.
using AccentPreview = std::optional<std::optional<std::string>>;

struct BackdropRequestSent {
  bool sent = false;
  welmo_core::frame_start::Backdrop material = welmo_core::frame_start::Backdrop::None;
};

inline constexpr std::uint8_t kDarkModeNeverSent = 2;

// The kit's share of the client application state.
struct StudioState {
  AccentPreview accent_preview;  // lives for one frame
  VeskUiPrefs prefs;
  std::optional<std::string> theme_preview;  // lives for one frame
  std::optional<ThemeCacheEntry> theme_cache;
  BackdropRequestSent backdrop_request;
  std::uint8_t role = kClientRole;
  bool about_open = false;
  std::uint8_t last_dark_mode = kDarkModeNeverSent;  // 0 light, 1 dark
};

// VESK_CONFIG_DIR exactly as given when it is set and valid Unicode (empty:
// the working folder); else the roaming application-data folder, else the
// local one, else ".", followed by kMakerFolder and kProductFolder.
[[nodiscard]] std::filesystem::path ui_config_dir();

// ui_prefs.json, else the defaults.
[[nodiscard]] VeskUiPrefs load_ui_prefs();
// ui_prefs.json, else the role's fallback file, else the defaults.
[[nodiscard]] VeskUiPrefs load_ui_prefs_variant(std::uint8_t role);
// The record of load_ui_prefs_variant with WELMO_HEADLESS_THEME applied (it
// is never saved for its own sake), in a fresh state.
[[nodiscard]] StudioState resolve_ui_prefs(std::uint8_t role);

// Reads one preference file; nothing when it cannot be read or parsed.
[[nodiscard]] std::optional<VeskUiPrefs> read_ui_prefs_file(const std::filesystem::path& path);
// The file's exact bytes for a record.
[[nodiscard]] std::string ui_prefs_json(const VeskUiPrefs& prefs);

// Writes ui_prefs.json in ui_config_dir().
void save_ui_prefs(const VeskUiPrefs& prefs);
// Writes the record to `path` through a synced temporary file that is
// renamed over it; on any failure the old file stays and nothing is said.
void write_ui_prefs_file(const VeskUiPrefs& prefs, const std::filesystem::path& path);

}  // namespace vesk_welmo_common::studio
