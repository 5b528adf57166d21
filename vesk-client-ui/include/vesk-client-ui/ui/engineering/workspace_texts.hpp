#pragma once
// What the start page, the status strip and the post-checkout banner show,
// apart from drawing: a listed folder's name and whether it is missing, and
// the strip's texts and tones.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::ui::engineering {

// The last component of the path as text, split at either separator (a
// Windows-form path names nothing on this system, so it is only text):
// "C:\Work\GameA" is "GameA"; a path without one ("D:\", "/") is itself.
[[nodiscard]] std::string_view folder_display_name(std::string_view path) noexcept;

// Missing only when the check made as the list arrived said so; a folder the
// map does not know counts as present.
[[nodiscard]] bool root_is_missing(const std::map<std::string, bool>& is_dir, const std::string& root) noexcept;

struct StripInputs {
  std::uint64_t base_rev = 0;
  std::uint64_t behind = 0;
  bool on_demand = false;
  // An on-demand workspace without a running agent: its files cannot be
  // fetched as they are opened.
  bool mode_warning = false;
  const ChangeCounts* counts = nullptr;
  std::optional<std::string_view> root;
  bool portuguese = false;
  // When the status (and so the counts) last arrived, and now; seconds
  // since 1970, 0 before the first.
  std::int64_t refreshed_at = 0;
  std::int64_t now = 0;
};

// The strip's mode warning: on demand, and no running agent known.
[[nodiscard]] bool strip_mode_warning(bool on_demand, bool agent_running) noexcept;

struct StripTexts {
  std::string revision;
  welmo_widgets::basic::Tone revision_tone = welmo_widgets::basic::Tone::Success;
  std::string mode;
  welmo_widgets::basic::Tone mode_tone = welmo_widgets::basic::Tone::Neutral;
  std::string tree;
  std::optional<std::string> root;  // cut to 46 characters and "…"
  // "Refreshed 12s ago" / "Atualizado há 12s"; empty before the first status.
  std::string refreshed;
};
[[nodiscard]] StripTexts status_strip_texts(const StripInputs& in);

}  // namespace vesk_client_ui::ui::engineering
