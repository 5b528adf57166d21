#pragma once
// The commit graph card of the branches page and its topology strip: the
// rules they draw by (colour map, filter, lane glyphs, strip geometry) as
// pure functions, and the two widgets. Immediate mode: nothing here keeps
// state between frames; the search text lives in the app.
//
//   const BranchColourMap colours = branch_colour_map(graph.branches);
//   commit_graph_card(ctx, theme, measurer, app, {graph.revisions, &colours, root, busy, glass});

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/ops/refs.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::branches {

// One revision of the graph as the server sent it.
using GraphRevision = vesk_client::ops::RevisionView;
// Branch name → colour index 0..5; looked up by string_view.
using BranchColourMap = std::map<std::string, std::uint8_t, std::less<>>;

inline constexpr std::size_t kGraphRowLimit = 120;
inline constexpr std::size_t kTopologyColumns = 10;
inline constexpr float kTopologyHeight = 54.0f;
inline constexpr std::uint32_t kThirdLaneColour = 0xFFFF80A8u;  // #A880FF, opaque, red in the low byte

// Position i of the list gets i mod 6; a later branch of one name wins.
[[nodiscard]] BranchColourMap branch_colour_map(std::span<const vesk_client::ops::BranchRecord> branches);
// 0 for a name the map lacks.
[[nodiscard]] std::uint8_t colour_index(const BranchColourMap& colours, std::string_view branch) noexcept;

// The search text with ASCII A-Z lowered into `out` (its storage reused);
// nothing trimmed, no other folding.
void fold_graph_filter(std::string_view text, std::string& out);
// Whether the folded filter occurs in the message, author or branch (ASCII
// case ignored, other bytes as they are) or in "r{rev}". Allocates nothing.
[[nodiscard]] bool revision_matches(const GraphRevision& revision, std::string_view folded) noexcept;

// The revisions' searchable texts in one buffer, for a filter that walks a
// long list: per revision the message, author, branch and "r{rev}", ASCII
// lowered, each ended by a NUL; `starts` holds where each revision's texts
// begin, and one more entry, the end.
void build_graph_search(std::span<const GraphRevision> revisions, std::string& text, std::vector<std::size_t>& starts);
// How many revisions hold the folded filter (as revision_matches decides),
// with the indexes of the first `limit` of them in `rows` (emptied first).
// With `text` and `starts` built from this list; a filter holding a NUL is
// tested revision by revision.
std::size_t filter_graph_rows(std::string_view text, std::span<const std::size_t> starts,
                              std::span<const GraphRevision> revisions, std::string_view folded, std::size_t limit,
                              std::vector<std::uint32_t>& rows);

// c bars "│ " then the lane's glyph; c above 5 counts as 5.
[[nodiscard]] std::string_view lane_glyph(std::uint8_t colour) noexcept;
// The message's first line without its break; "(no message)" when empty.
[[nodiscard]] std::string_view first_message_line(std::string_view message) noexcept;
// "Showing 120 / 130 — use the search box above ..." (Portuguese too).
[[nodiscard]] std::string truncation_notice(std::size_t drawn, std::size_t matched, bool portuguese);

// The strip's commands over the canvas rectangle (x, y, w, h) at scale f:
// background, rail, then per column connector and stub (side lanes only),
// halo and dot. Empty when the rectangle is unusable or there are no
// revisions.
[[nodiscard]] std::vector<welmo_math::draw_cmd::DrawCmd> topology_commands(
    const std::array<float, 4>& rect, float scale, std::span<const GraphRevision> revisions,
    const BranchColourMap& colours, const welmo_theme::tokens::ThemeTokens& theme);

// The leaf "branch_topo_dag_canvas" (54 high, the parent's width) painted
// with topology_commands; no node at all without revisions.
void branch_topology_canvas(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                            std::span<const GraphRevision> revisions, const BranchColourMap& colours,
                            welmo_layout::text_sizer::TextSizer& measurer);

struct CommitGraphCardArgs {
  std::span<const GraphRevision> revisions;
  const BranchColourMap* colours = nullptr;
  const std::optional<std::string>* workspace_root = nullptr;
  std::optional<std::string_view> busy;  // the reason Diff and Cherry-Pick are disabled
  bool glass = false;
  // Which graph delivery the list is (ClientApp::commit_graph_loads): while
  // it and the list stay the same, the lowered search texts are reused, and
  // while the filter does too, the last filter pass. None filters each
  // revision every frame.
  std::optional<std::uint64_t> load;
};

// "commit_rail_graph_card": header with the search "v2_graph_search", the
// strip, up to 120 matching rows and the notices. Diff selects the revision,
// shows the revision log and loads its diff; Cherry-Pick asks for the
// confirmation the modal layer draws.
void commit_graph_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                       const welmo_layout::style::LayoutStyle& style, const CommitGraphCardArgs& args);

}  // namespace vesk_client_ui::ui::branches
