#pragma once
// The options of one Welmo run, and the environment variables that decide
// them: WELMO_THEME, WELMO_FORM_FACTOR, WELMO_HEADLESS_FRAMES and the desktop
// hints GTK_THEME and COLORFGBG.
//
// Variables are read through oslayer::env (tests replace the source); none is
// ever written. A value that is not valid UTF-8 counts as unset, and Unicode
// white space is trimmed from both ends (COLORFGBG is searched untrimmed).
// Nothing here fails: unset, unknown or unparsable values fall back to the
// defaults. Keywords are compared with eq_ignore_ascii_case.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "welmo-core/frame_start.hpp"
#include "welmo-core/stack_text.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo::run_options {

using welmo_core::frame_start::Backdrop;
using welmo_core::stack_text::eq_ignore_ascii_case;
using welmo_theme::tokens::FormFactor;
using welmo_theme::tokens::ThemeVariant;

// The `form_factor` option's value for "take it from WELMO_FORM_FACTOR".
inline constexpr std::uint8_t kFormFactorAuto = 4;

struct WindowIcon {
  std::vector<std::uint8_t> pixels;  // RGBA8, row by row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Everything a program configures for a run. Start from from_env(), adjust
// with the builders and by setting fields, hand it to the runner.
struct WindowOptions {
  std::optional<std::uint64_t> headless_frames;  // present: no window, this many frames
  std::string title = "Welmo";                   // also the accessibility root's name
  std::optional<std::filesystem::path> memory_path;  // the UI-memory file
  std::optional<WindowIcon> icon;                    // absent: the program's own icon
  std::optional<std::string> placement_key;          // UI-memory section of the placement
  std::optional<std::filesystem::path> asset_root;   // root of the asset sandbox
  std::optional<float> scale_factor;                 // forced until the monitor's is known
  std::uint64_t memory_flush_ms = 250;               // least time between UI-memory writes
  std::optional<WindowPosition> position;            // outer position; absent: the system's
  WindowSize inner_size{1280, 760};                  // client size, logical pixels
  WindowSize min_inner_size{0, 0};
  bool maximized = false;
  bool custom_titlebar = false;         // the client area covers the title bar
  bool custom_caption_buttons = false;  // the application draws the caption buttons
  bool resizable = true;
  bool dark_mode = true;  // dark frame when the system's setting cannot be read
  bool follow_system_theme = false;
  bool software_rendering = false;
  bool defer_gpu_init = true;
  bool transparent = false;  // forces the backdrop to none
  bool always_on_top = false;
  bool decorations = true;
  bool devtools = true;
  bool power_saving = true;
  bool haptics = false;
  bool ui_sounds = false;
  bool asset_hot_reload = false;
  Backdrop backdrop = Backdrop::Mica;
  ThemeVariant theme = ThemeVariant::Dark;
  std::uint8_t form_factor = kFormFactorAuto;  // a FormFactor, or kFormFactorAuto

  // The defaults with `theme` from WELMO_THEME and `headless_frames` from
  // WELMO_HEADLESS_FRAMES.
  [[nodiscard]] static WindowOptions from_env();

  // Builders: each returns the record with one field replaced.
  [[nodiscard]] WindowOptions with_title(std::string title) &&;
  // A side of 0 becomes 1.
  [[nodiscard]] WindowOptions with_size(std::uint32_t width, std::uint32_t height) &&;
  // Stored as given (0 means no minimum).
  [[nodiscard]] WindowOptions with_min_size(std::uint32_t width, std::uint32_t height) &&;
  [[nodiscard]] WindowOptions with_theme(ThemeVariant theme) &&;
  [[nodiscard]] WindowOptions with_backdrop(Backdrop backdrop) &&;
  [[nodiscard]] WindowOptions with_memory_path(std::filesystem::path path) &&;
  [[nodiscard]] WindowOptions with_placement_key(std::string key) &&;
};

enum class DarkPreference : std::uint8_t { Light = 0, Dark = 1, Unknown = 2 };

// The form factor of an option byte: kFormFactorAuto reads WELMO_FORM_FACTOR
// ("desktop", "phone", "tablet", "tv"; anything else is desktop); a form
// factor is returned as it is, and a byte that names none is desktop.
[[nodiscard]] FormFactor resolve_form_factor(std::uint8_t form_factor);

// Whether the desktop prefers a dark theme: WELMO_THEME "light"/"dark", then
// GTK_THEME's ":dark"/"-dark" or ":light"/"-light" suffix (case-sensitive),
// then COLORFGBG's background colour index (below 8 is dark).
[[nodiscard]] DarkPreference detect_dark_preference();

}  // namespace welmo::run_options
