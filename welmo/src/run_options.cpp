#include "welmo/run_options.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

#include "oslayer/env.hpp"
#include "oslayer/text.hpp"

namespace welmo::run_options {
namespace {

// Set, valid UTF-8, and not yet trimmed.
std::optional<std::string> raw_variable(std::string_view name) { return oslayer::env::unicode_variable(name); }

// Set, valid UTF-8, trimmed of Unicode white space.
std::optional<std::string> variable(std::string_view name) {
  auto v = raw_variable(name);
  if (v) *v = std::string(oslayer::text::trim_unicode_space(*v));
  return v;
}

// An unsigned decimal with an optional leading "+": nothing else, not empty,
// not above T's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_any_of(std::string_view value, std::initializer_list<std::string_view> keywords) {
  return std::ranges::any_of(keywords, [value](std::string_view k) { return eq_ignore_ascii_case(value, k); });
}

ThemeVariant theme_from_env() {
  const auto v = variable("WELMO_THEME");
  if (!v) return ThemeVariant::Dark;
  if (is_any_of(*v, {"light", "polar"})) return ThemeVariant::Light;
  if (is_any_of(*v, {"hc_light", "high_contrast_light", "highcontrastlight"})) return ThemeVariant::HighContrastLight;
  if (is_any_of(*v, {"hc", "high_contrast", "highcontrast"})) return ThemeVariant::HighContrast;
  return ThemeVariant::Dark;
}

}  // namespace

WindowOptions WindowOptions::from_env() {
  WindowOptions o;
  o.theme = theme_from_env();
  if (const auto v = variable("WELMO_HEADLESS_FRAMES")) o.headless_frames = parse_unsigned<std::uint64_t>(*v);
  return o;
}

WindowOptions WindowOptions::with_title(std::string title) && {
  this->title = std::move(title);
  return std::move(*this);
}

WindowOptions WindowOptions::with_size(std::uint32_t width, std::uint32_t height) && {
  inner_size = {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  return std::move(*this);
}

WindowOptions WindowOptions::with_min_size(std::uint32_t width, std::uint32_t height) && {
  min_inner_size = {width, height};
  return std::move(*this);
}

WindowOptions WindowOptions::with_theme(ThemeVariant theme) && {
  this->theme = theme;
  return std::move(*this);
}

WindowOptions WindowOptions::with_backdrop(welmo_core::frame_start::Backdrop backdrop) && {
  this->backdrop = backdrop;
  return std::move(*this);
}

WindowOptions WindowOptions::with_memory_path(std::filesystem::path path) && {
  memory_path = std::move(path);
  return std::move(*this);
}

WindowOptions WindowOptions::with_placement_key(std::string key) && {
  placement_key = std::move(key);
  return std::move(*this);
}

FormFactor resolve_form_factor(std::uint8_t form_factor) {
  if (form_factor <= static_cast<std::uint8_t>(FormFactor::Tv)) return static_cast<FormFactor>(form_factor);
  if (form_factor != kFormFactorAuto) return FormFactor::Desktop;
  const auto v = variable("WELMO_FORM_FACTOR");
  if (!v) return FormFactor::Desktop;
  if (eq_ignore_ascii_case(*v, "phone")) return FormFactor::Phone;
  if (eq_ignore_ascii_case(*v, "tablet")) return FormFactor::Tablet;
  if (eq_ignore_ascii_case(*v, "tv")) return FormFactor::Tv;
  return FormFactor::Desktop;
}

DarkPreference detect_dark_preference() {
  if (const auto v = variable("WELMO_THEME")) {
    if (eq_ignore_ascii_case(*v, "light")) return DarkPreference::Light;
    if (eq_ignore_ascii_case(*v, "dark")) return DarkPreference::Dark;
  }
  if (const auto v = variable("GTK_THEME")) {
    const std::string_view s = *v;
    if (s.ends_with(":dark") || s.ends_with("-dark") || eq_ignore_ascii_case(s, "dark")) return DarkPreference::Dark;
    if (s.ends_with(":light") || s.ends_with("-light") || eq_ignore_ascii_case(s, "light"))
      return DarkPreference::Light;
  }
  // "foreground;background" or "foreground;extra;background": the last field
  // is the terminal's background colour index.
  const auto fgbg = raw_variable("COLORFGBG");
  if (!fgbg) return DarkPreference::Unknown;
  const std::size_t semi = fgbg->rfind(';');
  if (semi == std::string::npos) return DarkPreference::Unknown;
  const auto bg = parse_unsigned<std::uint32_t>(oslayer::text::trim_unicode_space(std::string_view(*fgbg).substr(semi + 1)));
  if (!bg) return DarkPreference::Unknown;
  return *bg < 8 ? DarkPreference::Dark : DarkPreference::Light;
}

}  // namespace welmo::run_options
