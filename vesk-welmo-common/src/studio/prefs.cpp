/*
 * Loads, interprets and saves the UI preferences, a JSON file in a per-user folder. A load opens
 * the file, checks that it is UTF-8 and parses it; a failure at any step drops the whole file, and
 * the caller moves on to another file or to defaults. Saving writes to the same file name that
 * loading tries first, so saved preferences win over the role-specific files. Locale and backdrop
 * are held as text, and small helpers translate them to and from the values the code works with.
 */
#include "vesk-welmo-common/studio/prefs.hpp"

#include <array>
#include <utility>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_welmo_common::studio {

namespace {

namespace fs = std::filesystem;
using oslayer::text::ascii_lower;
using oslayer::text::eq_ignore_ascii_case;

// Trims first and then lowers ASCII letters, so " HC_Dark " becomes "hc_dark" and can be compared
// with plain equality.
std::string folded(std::string_view text) {
  std::string out(oslayer::text::trim_unicode_space(text));
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The headless theme override's names and the theme each stands for.
struct HeadlessTheme {
  std::string_view name;
  std::string_view theme_id;
};
// Names must be lower case here, since resolve_ui_prefs compares them exactly with folded text.
constexpr std::array<HeadlessTheme, 11> kHeadlessThemes{{
    {"dark", "midnight"},
    {"obsidian", "midnight"},
    {"light", "polar-light"},
    {"polar", "polar-light"},
    {"polar-light", "polar-light"},
    {"hc_light", "polar-light"},
    {"high_contrast_light", "polar-light"},
    {"high-contrast-light", "polar-light"},
    {"hc_dark", "high-contrast"},
    {"high_contrast", "high-contrast"},
    {"high-contrast", "high-contrast"},
}};

}  // namespace

void VeskUiPrefs::set_locale(bool portuguese) { locale = portuguese ? "pt-br" : "en"; }

bool VeskUiPrefs::is_portuguese() const noexcept {
  return eq_ignore_ascii_case(locale, "pt") || eq_ignore_ascii_case(locale, "pt-br");
}

void VeskUiPrefs::set_backdrop(BackdropKind kind) { backdrop = backdrop_id(kind); }

// Text that matches nothing, empty text included, counts as Mica. "off" is accepted as a second
// spelling of "none", but set_backdrop stores only the ids from backdrop_id.
BackdropKind VeskUiPrefs::backdrop_kind() const noexcept {
  const std::string_view t = oslayer::text::trim_unicode_space(backdrop);
  if (eq_ignore_ascii_case(t, "acrylic")) return BackdropKind::Acrylic;
  if (eq_ignore_ascii_case(t, "tabbed")) return BackdropKind::Tabbed;
  if (eq_ignore_ascii_case(t, "none") || eq_ignore_ascii_case(t, "off")) return BackdropKind::None;
  return BackdropKind::Mica;
}

std::string_view backdrop_id(BackdropKind kind) noexcept {
  switch (kind) {
    case BackdropKind::Acrylic: return "acrylic";
    case BackdropKind::Tabbed: return "tabbed";
    case BackdropKind::None: return "none";
    case BackdropKind::Mica: break;
  }
  return "mica";
}

welmo_core::frame_start::Backdrop backdrop_material(BackdropKind kind) noexcept {
  using welmo_core::frame_start::Backdrop;
  switch (kind) {
    case BackdropKind::Acrylic: return Backdrop::Acrylic;
    case BackdropKind::Tabbed: return Backdrop::Tabbed;
    case BackdropKind::None: return Backdrop::None;
    case BackdropKind::Mica: break;
  }
  return Backdrop::Mica;
}

// The environment override is taken as the complete folder, with no maker or product folder added.
// Otherwise the roaming folder is tried, then the local one, then the current directory.
fs::path ui_config_dir() {
  if (std::optional<std::string> dir = oslayer::env::unicode_variable("VESK_CONFIG_DIR")) return fs::path(*dir);
  fs::path base = oslayer::env::roaming_app_data();
  if (base.empty()) base = oslayer::env::local_app_data();
  if (base.empty()) base = ".";
  return base / kMakerFolder / kProductFolder;
}

std::optional<VeskUiPrefs> read_ui_prefs_file(const fs::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The reader checks its strings; a stray byte elsewhere makes the file
  // unreadable as text before it is parsed at all.
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  auto prefs = vesk_core::codec::read_json<VeskUiPrefs>(text);
  if (!prefs) return std::nullopt;
  return std::move(*prefs);
}

VeskUiPrefs load_ui_prefs() { return read_ui_prefs_file(ui_config_dir() / kPrefsFileName).value_or(VeskUiPrefs{}); }

// The shared file wins as a whole; fields are not merged with the role's file. That one is read
// only when the shared file gives nothing, and any role other than kClientRole uses the server's.
VeskUiPrefs load_ui_prefs_variant(std::uint8_t role) {
  const fs::path dir = ui_config_dir();
  if (auto prefs = read_ui_prefs_file(dir / kPrefsFileName)) return std::move(*prefs);
  const std::string_view fallback = role != kClientRole ? kServerPrefsFileName : kClientPrefsFileName;
  return read_ui_prefs_file(dir / fallback).value_or(VeskUiPrefs{});
}

StudioState resolve_ui_prefs(std::uint8_t role) {
  StudioState state;
  state.prefs = load_ui_prefs_variant(role);
  // The override replaces the loaded theme in memory and writes nothing here. A name not in the
  // table leaves the loaded theme in place.
  if (std::optional<std::string> value = oslayer::env::unicode_variable("WELMO_HEADLESS_THEME")) {
    const std::string name = folded(*value);
    for (const HeadlessTheme& h : kHeadlessThemes) {
      if (h.name == name) {
        state.prefs.theme_id = h.theme_id;
        break;
      }
    }
  }
  state.role = role;
  return state;
}

std::string ui_prefs_json(const VeskUiPrefs& prefs) {
  std::string out;
  out.reserve(128);
  vesk_core::codec::write_json(prefs, out, vesk_core::codec::JsonStyle::Pretty);
  return out;
}

void save_ui_prefs(const VeskUiPrefs& prefs) { write_ui_prefs_file(prefs, ui_config_dir() / kPrefsFileName); }

void write_ui_prefs_file(const VeskUiPrefs& prefs, const fs::path& path) {
  // Serialised in full before the file is touched, so a rejected text leaves the disk unchanged.
  const std::string text = ui_prefs_json(prefs);
  // A text that is not UTF-8 would make the file unreadable next time: the
  // good file on disk is worth more than this save.
  if (!oslayer::utf8::is_valid(text)) return;
  (void)vesk_core::fs_atomic::write_file_atomic(path, text, false);
}

}  // namespace vesk_welmo_common::studio
