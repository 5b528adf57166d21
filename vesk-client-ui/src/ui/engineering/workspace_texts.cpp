// The start page's folder names and the status strip's texts.

#include "vesk-client-ui/ui/engineering/workspace_texts.hpp"

#include <fmt/format.h>

#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

// Returns the part after the last slash of either kind: "C:\work\game" gives "game", and a bare
// "game" comes back whole. A path ending in a separator, such as "C:\", has nothing after it and
// is returned in full, so the label is not blank. The result points into the argument.
std::string_view folder_display_name(std::string_view path) noexcept {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return path;
  const std::string_view last = path.substr(cut + 1);
  return last.empty() ? path : last;
}

// True only when the map holds an explicit false. A root that has not been checked is not called
// missing.
bool root_is_missing(const std::map<std::string, bool>& is_dir, const std::string& root) noexcept {
  const auto it = is_dir.find(root);
  return it != is_dir.end() && !it->second;
}

StripTexts status_strip_texts(const StripInputs& in) {
  using welmo_widgets::basic::Tone;
  StripTexts out;
  // At base revision 120 and 3 behind, the badge reads "r120 (+3)" in the warning tone; at 0
  // behind it reads "r120" in the success tone.
  if (in.behind != 0) {
    out.revision = fmt::format("r{} (+{})", in.base_rev, in.behind);
    out.revision_tone = Tone::Warning;
  } else {
    out.revision = fmt::format("r{}", in.base_rev);
    out.revision_tone = Tone::Success;
  }
  out.mode = in.on_demand ? (in.portuguese ? "VFS Sob Demanda" : "On-Demand VFS")
                          : (in.portuguese ? "Sync Completo" : "Full Sync");
  out.mode_tone = in.mode_warning ? Tone::Warning : Tone::Neutral;
  const ChangeCounts none;
  // A null counts pointer falls back to default counts.
  const ChangeCounts& c = in.counts ? *in.counts : none;
  out.tree = c.total != 0 ? fmt::format("{}M · {}A · {}D · {}?", c.modified, c.added, c.deleted, c.untracked.size())
                          : std::string(in.portuguese ? "Árvore limpa" : "Working tree clean");
  if (in.root) out.root = vesk_welmo_common::widgets::ellipsize(*in.root, 46);
  if (in.refreshed_at > 0)
    out.refreshed = fmt::format("{} {}", in.portuguese ? "Atualizado" : "Refreshed",
                                welmo::formats::RelativeTime{in.refreshed_at, in.now, in.portuguese});
  return out;
}

bool strip_mode_warning(bool on_demand, bool agent_running) noexcept { return on_demand && !agent_running; }

}  // namespace vesk_client_ui::ui::engineering
