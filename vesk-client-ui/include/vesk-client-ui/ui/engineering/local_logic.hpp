#pragma once
// What the Local pages compute apart from drawing: the cache donut's percent
// and ring colour, the agent card's fraction and button reasons, the ignore
// file's counters and the policy sandbox's hint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace vesk_client_ui::ui::engineering {

// ---- cache donut ----

// round(clamp(f, 0, 1) x 100), half away from zero; a NaN gives 0.
[[nodiscard]] std::uint32_t donut_percent(float fraction) noexcept;
// The ring turns amber strictly above 0.88, tested on the unclamped value.
inline constexpr float kCacheWarnFraction = 0.88f;
[[nodiscard]] bool cache_fraction_warns(float fraction) noexcept;

// ---- VFS agent card ----

// used / max in single precision capped at 1; 0 when the maximum is 0.
[[nodiscard]] float cache_fraction(std::uint64_t used, std::uint64_t max) noexcept;

// The disabled reasons of the Prune and Hydrate buttons, first that applies.
struct AgentButtonReasons {
  std::optional<std::string_view> prune;
  std::optional<std::string_view> hydrate;
};
[[nodiscard]] AgentButtonReasons agent_button_reasons(bool running, bool has_workspace, bool busy,
                                                      bool portuguese) noexcept;

// ---- ignore rules ----

// Lines split on "\n" (a "\r" before it dropped, a final "\n" starts no
// line), active rules (trimmed, not empty, not starting with "#"), Unicode
// characters, and the first six active rules trimmed.
struct IgnoreCounters {
  std::size_t lines = 0;
  std::size_t rules = 0;
  std::size_t chars = 0;
  std::vector<std::string> first_rules;
};
inline constexpr std::size_t kListedIgnoreRules = 6;
[[nodiscard]] IgnoreCounters ignore_counters(std::string_view text);

// ---- policy sandbox ----

// The Simulate hint: either input blank after trimming.
[[nodiscard]] std::optional<std::string_view> sandbox_hint(std::string_view user, std::string_view path,
                                                           bool portuguese) noexcept;

}  // namespace vesk_client_ui::ui::engineering
