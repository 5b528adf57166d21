// The preferences page's rules that need no frame: reading a cap field, the
// validation line, the cap badge, the slider's text, the preset highlight,
// a template's first line, the routing lookup and the presets' reason.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/ui/preferences/preferences.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::ui::preferences {

// Reads a whole number by hand, after trimming. " +25 " gives 25, while "", "-1", "1.5" and "10
// MB" give no value, which callers must keep apart from a valid 0.
std::optional<std::uint32_t> parse_cap(std::string_view text) noexcept {
  std::string_view digits = oslayer::text::trim_unicode_space(text);
  // Drops one sign only: "+" alone ends up empty and "++5" fails on its second plus.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value never exceeds the 32-bit maximum before the next
    // multiplication and cannot overflow 64 bits. 4294967295 passes, 4294967296 does not.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reports one problem at a time, upload first. The views point at literals and stay valid after
// the call.
std::optional<std::string_view> cap_error(const std::optional<std::uint32_t>& upload,
                                          const std::optional<std::uint32_t>& download, bool portuguese) noexcept {
  if (!upload)
    return portuguese ? "Limite de upload deve ser um número inteiro >= 0 (0 = ilimitado)"
                      : "Upload cap must be a non-negative whole number (0 = unlimited)";
  if (!download)
    return portuguese ? "Limite de download deve ser um número inteiro >= 0 (0 = ilimitado)"
                      : "Download cap must be a non-negative whole number (0 = unlimited)";
  return std::nullopt;
}

CapBadge cap_badge(const std::optional<std::uint32_t>& cap, bool portuguese) {
  // Text that does not parse gets the same badge as 0; cap_error is what reports it.
  const std::uint32_t v = cap.value_or(0);
  if (v == 0) return {std::string(portuguese ? "Ilimitado" : "Unlimited"), welmo_widgets::basic::Tone::Success};
  return {fmt::format("{} MB/s", v), welmo_widgets::basic::Tone::Warning};
}

std::string slider_cap_text(float position) {
  // NaN (a slider never reports one) reads as 0.
  const double rounded = std::isnan(position) ? 0.0 : std::round(static_cast<double>(position));
  // Clamped before the cast, since converting a negative double to unsigned is undefined. 12.5
  // gives "13", 612 gives "500".
  return fmt::format("{}", static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 500.0)));
}

bool preset_highlighted(std::string_view field, std::string_view key) noexcept {
  // Only the field is trimmed, so key must come without surrounding spaces.
  return oslayer::text::eq_ignore_ascii_case(oslayer::text::trim_unicode_space(field), key);
}

std::string_view template_first_line(std::string_view body) noexcept {
  const std::size_t end = body.find('\n');
  return end == std::string_view::npos ? body : body.substr(0, end);
}

// key wins over dotted when both are present, even with an empty value. The result points into the
// map or at fallback, so it must not outlive either.
std::string_view routed_tool(const std::map<std::string, std::string>& tools, std::string_view key,
                             std::string_view dotted, std::string_view fallback) {
  for (const std::string_view k : {key, dotted})
    if (const auto found = tools.find(std::string(k)); found != tools.end()) return found->second;
  return fallback;
}

// A missing workspace outranks a running operation; no value means presets can be applied.
std::optional<std::string_view> presets_reason(bool has_workspace, bool busy, bool portuguese) noexcept {
  if (!has_workspace)
    return portuguese ? "Abra um workspace primeiro para aplicar presets" : "Open a workspace first to apply presets";
  if (busy) return portuguese ? "Operação em andamento..." : "Operation in progress...";
  return std::nullopt;
}

bool save_shortcut_pressed(const welmo_core::input::Input& input) noexcept {
  using welmo_core::keys::Key;
  const welmo_core::keys::Modifiers ctrl{.ctrl = 1};
  // Both letter cases are tested, as Caps Lock can turn the character into a capital.
  return input.key_pressed(Key{welmo_core::keys::kCharacter, 0, 's'}, ctrl) ||
         input.key_pressed(Key{welmo_core::keys::kCharacter, 0, 'S'}, ctrl);
}

}  // namespace vesk_client_ui::ui::preferences
