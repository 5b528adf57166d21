/*
 * Draws the commit graph card: a title row with a search field, a small canvas of coloured lanes,
 * and one row per matching revision. The search text is lowered into a string kept by the app,
 * then matched against a lowered copy of the revision texts, and the resulting row indices are
 * cached in the app between frames. The indices point into the revision list they were built from,
 * so the cache is keyed by that list's load count, address and length. A branch's position in the
 * branch list picks its colour, which in turn picks its glyph and its lane on the canvas.
 */
#include "vesk-client-ui/ui/branches/graph.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::branches {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::draw_cmd::DrawCmd;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::basic::row_tints::with_alpha;

namespace graph_card_impl {

// Glyph texts by colour index: c bars, then the lane's glyph.
constexpr std::array<std::string_view, 6> kLaneTexts{
    "\u25CF",
    "\u2502 \u25C6",
    "\u2502 \u2502 \u25B2",
    "\u2502 \u2502 \u2502 \u25A0",
    "\u2502 \u2502 \u2502 \u2502 \u25C8",
    "\u2502 \u2502 \u2502 \u2502 \u2502 \u25C9",
};

// Lane fractions of the canvas height by lane 0, 1, 2.
constexpr std::array<float, 3> kLaneFraction{0.30f, 0.72f, 0.52f};

// The result stays at 9 or above: a base of 12 at scale 1.25 gives 15, while 11 at 0.75 rounds to
// 8 and is raised to 9. The finite test comes first so that a NaN or infinite scale cannot reach
// the layout.
float scaled(float base, float text_scale) {
  if (!std::isfinite(text_scale)) return 9.0f;
  return std::max(9.0f, std::round(text_scale * base));
}

// "r{rev}" into `buf`, no allocation.
std::string_view rev_text(std::array<char, 24>& buf, std::uint64_t rev) {
  // The largest 64-bit number has 20 digits, so 21 characters are needed and 24 always suffice;
  // this is why the error code of to_chars is not read. The view points into `buf` and has no
  // terminator, so the buffer must outlive it.
  buf[0] = 'r';
  const auto end = std::to_chars(buf.data() + 1, buf.data() + buf.size(), rev).ptr;
  return {buf.data(), static_cast<std::size_t>(end - buf.data())};
}

// Border width defaults to zero, so an outline appears just for the calls that pass one: the
// canvas background and the node discs.
DrawCmd round_rect(float x0, float y0, float x1, float y1, float radius, std::uint32_t fill,
                   const std::array<float, 4>& clip, std::uint32_t border = 0, float border_width = 0.0f) {
  return welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x1, y1}, clip, {radius, radius, radius, radius}, fill, fill,
                                               border, border_width);
}

void label(Context& ctx, const ThemeTokens& theme, std::string_view text, std::uint16_t weight, float size,
           float spacing, std::uint32_t colour, welmo_layout::text_sizer::TextSizer& measurer,
           bool monospace = false) {
  (void)welmo_widgets::basic::label_styled(ctx, theme, text, weight, size, spacing, colour, monospace, 0.0f, 0.0f,
                                           measurer);
}

// Requires a non-null `args.colours`; commit_graph_card fills it in before calling. Clicks change
// app state directly, so the caller has nothing to collect.
void graph_row(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
               app::ClientApp& app, const CommitGraphCardArgs& args, const GraphRevision& revision) {
  namespace kit = vesk_welmo_common::widgets;
  using welmo_widgets::basic::Tone;
  std::array<char, 24> rev_buf{};
  const std::string_view rev_label = rev_text(rev_buf, revision.rev);
  // Scope name such as "cg_r42", which keeps the ids of equal widgets in different rows apart.
  // Three characters of prefix and at most 21 of revision text fit the 28.
  std::array<char, 28> scope_buf{'c', 'g', '_'};
  std::copy(rev_label.begin(), rev_label.end(), scope_buf.begin() + 3);
  const welmo_widgets::basic::IdScope scope(ctx, std::string_view(scope_buf.data(), rev_label.size() + 3));
  const welmo_widgets::basic::Container row(ctx, "cg_row", WidgetKind::Row, vesk_client_ui::ui::engineering::full_row(8.0f));

  // A branch missing from the map comes out as 0 and therefore looks like the first branch in the
  // list.
  const std::uint8_t c = colour_index(*args.colours, revision.branch);
  const std::uint32_t glyph_colour = c == 0 ? theme.emerald.text : c == 1 ? theme.amber.text : theme.ink_primary;
  // The badge after the glyph turns to the warning tone from two parents on, which marks a merge
  // revision.
  label(ctx, theme, lane_glyph(c), 2, 12.0f, 0.0f, glyph_colour, measurer, /*monospace=*/true);
  (void)welmo_widgets::basic::badge(ctx, theme, rev_label, revision.parent_revs.size() >= 2 ? Tone::Warning : Tone::Info,
                                    0.0f, false, false, measurer);
  for (const std::string& head : revision.branch_heads)
    (void)welmo_widgets::basic::badge(ctx, theme, head, Tone::Success, 0.0f, false, false, measurer);
  // The "tag:" prefix tells a tag from a branch head of the same name.
  for (const std::string& tag : revision.tags)
    (void)welmo_widgets::basic::badge(ctx, theme, fmt::format("tag:{}", tag), Tone::Neutral, 0.0f, false, false,
                                      measurer);
  label(ctx, theme, first_message_line(revision.message), 0, scaled(12.0f, theme.text_scale), -0.005f,
        theme.ink_primary, measurer);
  label(ctx, theme,
        fmt::format("{} \u00B7 {} \u00B7 {}f", revision.author,
                    welmo::formats::RelativeTime{revision.timestamp_utc, app::now_signed(app), app.portuguese},
                    revision.changed_paths_count),
        0, scaled(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, measurer);
  // Covers both a null pointer and an optional without a value. The row then shows its texts but
  // offers no actions.
  if (!args.workspace_root || !*args.workspace_root) return;

  kit::ActionButton diff = kit::ActionButton::make("Diff").variant(kit::ButtonVariant::Quiet).size(kit::ButtonSize::Compact);
  if (args.busy) diff = diff.disabled_reason(*args.busy);
  // The revision is stored before the page changes and the load starts, so the page switched to
  // has its selection already.
  if (kit::action_button(ctx, theme, diff, measurer).clicked) {
    app.selected_revision = revision.rev;
    app.page = 2;
    app.load_revision_diff(revision.rev);
  }
  kit::ActionButton pick = kit::ActionButton::make("Cherry-Pick")
                               .size(kit::ButtonSize::Compact)
                               .tooltip(app.localized("Apply this revision's changes onto your active branch (asks confirmation)",
                                                      "Aplica as alterações desta revisão na sua branch ativa (pede confirmação)"));
  if (args.busy) pick = pick.disabled_reason(*args.busy);
  // Nothing is applied here: the click records the revision and opens the confirmation, which has
  // to read the pending number.
  if (kit::action_button(ctx, theme, pick, measurer).clicked) {
    app.pending_cherry_pick_rev = revision.rev;
    app.confirm_cherry_pick_open = true;
  }
}

// The rows to draw: the last pass while the graph and the folded text
// stay the same; else a pass over the lowered texts, rebuilt first when
// the graph changed. Without a load count, every revision is tested.
void refresh_filter_memo(app::ClientApp& app, const CommitGraphCardArgs& card) {
  // A view of the app's folded string, so that string must not be altered until this function
  // returns.
  const std::string_view folded = app.graph_filter_folded;
  // Address and length alone cannot tell a reloaded list from the old one, since a new allocation
  // may reuse the same memory. The cache is therefore marked invalid, and the next call with a
  // count rebuilds it.
  if (!card.load) {
    app.graph_filter_memo_valid = false;
    app.graph_filter_memo_has_rows = false;
    // Empty text and starts fail the size check in filter_graph_rows, which sends it down the path
    // that tests revisions one by one.
    app.graph_filter_memo_matched = filter_graph_rows({}, {}, card.revisions, folded, kGraphRowLimit,
                                                      app.graph_filter_memo_rows);
    return;
  }
  // The lowered texts are reusable just when count, address and length agree. Dropping one of
  // these tests could leave indices that point into another list.
  const bool same_graph = app.graph_filter_memo_valid && app.graph_filter_memo_load == *card.load &&
                          app.graph_filter_memo_list == card.revisions.data() &&
                          app.graph_filter_memo_length == card.revisions.size();
  if (same_graph && app.graph_filter_memo_has_rows && app.graph_filter_memo_text == folded) return;
  if (!same_graph) {
    // Costs a pass over the revision texts, so it runs on a graph change and not on a change of
    // the filter, which needs just the search below.
    build_graph_search(card.revisions, app.graph_search_text, app.graph_search_starts);
    app.graph_filter_memo_valid = true;
    app.graph_filter_memo_load = *card.load;
    app.graph_filter_memo_list = card.revisions.data();
    app.graph_filter_memo_length = card.revisions.size();
  }
  app.graph_filter_memo_matched = filter_graph_rows(app.graph_search_text, app.graph_search_starts, card.revisions,
                                                    folded, kGraphRowLimit, app.graph_filter_memo_rows);
  // The filter is recorded after the pass, so the early return above compares against the text
  // that produced the stored rows.
  app.graph_filter_memo_text.assign(folded);
  app.graph_filter_memo_has_rows = true;
}

}  // namespace graph_card_impl

// Indices repeat after six: the branches at positions 0 and 6 both get colour 0. If a name occurs
// twice, the later position wins.
BranchColourMap branch_colour_map(std::span<const vesk_client::ops::BranchRecord> branches) {
  BranchColourMap colours;
  for (std::size_t i = 0; i < branches.size(); ++i)
    colours.insert_or_assign(branches[i].name, static_cast<std::uint8_t>(i % 6));
  return colours;
}

std::uint8_t colour_index(const BranchColourMap& colours, std::string_view branch) noexcept {
  const auto it = colours.find(branch);
  return it == colours.end() ? 0 : it->second;
}

// Works byte for byte, so the length is unchanged, and `out` keeps its capacity from earlier
// calls.
void fold_graph_filter(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& ch : out) ch = oslayer::text::ascii_lower(ch);
}

// `folded` must already be lowered by fold_graph_filter. An empty filter matches, and since the
// number is tested in its "r" form, both "128" and "r12" find revision 128.
bool revision_matches(const GraphRevision& revision, std::string_view folded) noexcept {
  using oslayer::text::contains_folded_ascii;
  if (folded.empty()) return true;
  if (contains_folded_ascii(revision.message, folded) || contains_folded_ascii(revision.author, folded) ||
      contains_folded_ascii(revision.branch, folded))
    return true;
  std::array<char, 24> buf{};
  return contains_folded_ascii(graph_card_impl::rev_text(buf, revision.rev), folded);
}

// Lays the four fields of a revision end to end, a NUL after each. Message "Fix", author "ann",
// branch "main" and revision 7 become 4 + 4 + 5 + 3 = 16 bytes, so `starts` holds 0 and 16.
void build_graph_search(std::span<const GraphRevision> revisions, std::string& text, std::vector<std::size_t>& starts) {
  text.clear();
  starts.clear();
  starts.reserve(revisions.size() + 1);
  const auto add = [&](std::string_view part) {
    const std::size_t at = text.size();
    text.append(part);
    for (std::size_t i = at; i < text.size(); ++i) text[i] = oslayer::text::ascii_lower(text[i]);
    // Without the separator, "fix" followed by "ann" would wrongly match the filter "xa".
    text.push_back('\0');
  };
  for (const GraphRevision& revision : revisions) {
    starts.push_back(text.size());
    add(revision.message);
    add(revision.author);
    add(revision.branch);
    std::array<char, 24> buf{};
    add(graph_card_impl::rev_text(buf, revision.rev));
  }
  // The extra last entry gives the final revision an end, so the search can read starts[k + 1] for
  // it as for the others.
  starts.push_back(text.size());
}

// Returns the number of matches while `rows` receives the first `limit` of them in list order; the
// gap between the two is what the truncation notice reports. `text` and `starts` must come from
// build_graph_search on these same revisions, as the size check catches just a differing length.
std::size_t filter_graph_rows(std::string_view text, std::span<const std::size_t> starts,
                              std::span<const GraphRevision> revisions, std::string_view folded, std::size_t limit,
                              std::vector<std::uint32_t>& rows) {
  rows.clear();
  std::size_t matched = 0;
  const auto take = [&](std::size_t i) {
    ++matched;
    // Counting goes on past the limit; stopping there would hide how many rows were cut off.
    if (rows.size() < limit) rows.push_back(static_cast<std::uint32_t>(i));
  };
  // A NUL in the filter could match across the separators; so could a
  // list the texts were not built from.
  if (folded.empty() || folded.find('\0') != std::string_view::npos || starts.size() != revisions.size() + 1) {
    for (std::size_t i = 0; i < revisions.size(); ++i)
      if (revision_matches(revisions[i], folded)) take(i);
    return matched;
  }
  // One search over the whole buffer: after a hit, go on at the next
  // revision's texts, so each revision counts once.
  std::size_t k = 0;
  std::size_t from = 0;
  while (k < revisions.size()) {
    const std::size_t at = oslayer::text::find_bytes(text.substr(from), folded);
    if (at == std::string_view::npos) break;
    // find_bytes ran on the tail, so `from` is added back. With starts 0, 16, 40 and a hit at 20,
    // the loop steps k from 0 to 1 and stops because 40 is past the hit; revision 1 is taken and
    // the search resumes at 40. A hit lies before the last entry, which keeps k in range.
    const std::size_t hit = from + at;
    while (starts[k + 1] <= hit) ++k;
    take(k);
    ++k;
    from = starts[k];
  }
  return matched;
}

// The clamp gives an index above 5 the last glyph instead of reading past the table.
std::string_view lane_glyph(std::uint8_t colour) noexcept {
  return graph_card_impl::kLaneTexts[std::min<std::size_t>(colour, 5)];
}

std::string_view first_message_line(std::string_view message) noexcept {
  if (message.empty()) return "(no message)";
  // Without a newline, find returns npos and substr keeps the whole message. The check below drops
  // the carriage return that a "\r\n" ending leaves behind.
  std::string_view line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// With 50 drawn of 120 matched, the English text starts "Showing 50 / 120".
std::string truncation_notice(std::size_t drawn, std::size_t matched, bool portuguese) {
  return fmt::format("{} {} / {} \u2014 {}", portuguese ? "Exibindo" : "Showing", drawn, matched,
                     portuguese ? "use a busca acima para filtrar commits mais antigos."
                                : "use the search box above to filter older commits.");
}

// Pure geometry: it builds the command list without touching the context. Later commands paint
// over earlier ones, so the order is background, rail, then the stem, run, halo and disc of each
// node.
std::vector<DrawCmd> topology_commands(const std::array<float, 4>& rect, float scale,
                                       std::span<const GraphRevision> revisions, const BranchColourMap& colours,
                                       const ThemeTokens& theme) {
  using graph_card_impl::round_rect;
  std::vector<DrawCmd> cmds;
  const auto [x, y, w, h] = rect;
  // Written as !(w > 0) so that zero and negative sizes leave here together; the finite tests have
  // already dealt with NaN.
  if (revisions.empty() || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) ||
      !(w > 0) || !(h > 0))
    return cmds;
  const float f = std::isfinite(scale) ? std::max(scale, 1.0f) : 1.0f;
  const std::size_t n = std::min(revisions.size(), kTopologyColumns);
  // Background and rail make two, a node adds at most four, and the last node has no run, so 4n +
  // 1 is the most needed; 5n covers that even for n = 1.
  cmds.reserve(5 * n);
  const std::array<float, 4> clip{x, y, x + w, y + h};
  const float margin = 24.0f * f;
  // A single node would divide by zero, hence the special case. At scale 1 a width of 648 leaves
  // 600 between the margins: 11 nodes stand 60 apart, while 5 nodes would get 150 and are capped
  // at 130. The floor of 80 keeps the step positive on a very narrow canvas.
  const float s = n == 1 ? 0.0f
                         : std::min(std::max(w - 2 * margin, 80.0f * f) / static_cast<float>(n - 1), 130.0f * f);
  const float rail_y = y + graph_card_impl::kLaneFraction[0] * h;
  const float t = 1.25f * f;

  cmds.push_back(round_rect(x, y, x + w, y + h, 8.0f * f, with_alpha(theme.bg_well_recessed, 0xB4), clip,
                            with_alpha(theme.border_hairline, 0x2C), f));
  // For 11 nodes on a width of 648 the rail wants 10 × 60 + 24 = 624 but is cut to 612, so it ends
  // half a margin before the right edge.
  const float rail_len = n == 1 ? 60.0f * f : static_cast<float>(n - 1) * s + margin;
  cmds.push_back(round_rect(x + margin, rail_y - t, x + margin + std::min(rail_len, w - 1.5f * margin), rail_y + t, t,
                            with_alpha(theme.accent_ash_pearl, 0x87), clip));

  const std::array<std::uint32_t, 3> lane_colour{theme.accent_ash_pearl, theme.amber.dot, kThirdLaneColour};
  for (std::size_t j = 0; j < n; ++j) {
    const GraphRevision& revision = revisions[j];
    // Six colours fold onto three lanes, so colours 1 and 4 share lane 1.
    const std::size_t k = colour_index(colours, revision.branch) % 3;
    const std::uint32_t colour = lane_colour[k];
    const float lane_y = y + graph_card_impl::kLaneFraction[k] * h;
    const float cx = x + margin + static_cast<float>(j) * s;
    // Lane 0 is the rail itself. The other lanes need a stem from the rail down to the node and a
    // run towards the next column.
    if (k != 0) {
      const float top = std::min(rail_y, lane_y);
      cmds.push_back(round_rect(cx - t, top, cx + t, top + std::max(std::fabs(lane_y - rail_y), 2.0f * f), t,
                                with_alpha(colour, 0xAF), clip));
      if (j + 1 < n)
        cmds.push_back(round_rect(cx, lane_y - t, cx + s, lane_y + t, t, with_alpha(colour, 0xA0), clip));
    }
    const float halo = 9.0f * f;
    cmds.push_back(round_rect(cx - halo, lane_y - halo, cx + halo, lane_y + halo, halo, with_alpha(colour, 0x30), clip));
    // The first revision in the list and those that carry a branch head get a larger disc.
    const float d = (j == 0 || !revision.branch_heads.empty()) ? 11.0f * f : 8.5f * f;
    cmds.push_back(round_rect(cx - d / 2, lane_y - d / 2, cx + d / 2, lane_y + d / 2, d / 2, colour, clip,
                              theme.bg_canvas, 1.5f * f));
  }
  return cmds;
}

void branch_topology_canvas(Context& ctx, const ThemeTokens& theme, std::span<const GraphRevision> revisions,
                            const BranchColourMap& colours, welmo_layout::text_sizer::TextSizer& measurer) {
  if (revisions.empty()) return;
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = SizeSpec::percent(100.0f);
  leaf.style.height = SizeSpec::px(kTopologyHeight);
  leaf.style.min_height = kTopologyHeight;
  leaf.kind = WidgetKind::Canvas2D;
  const welmo_core::context::Response r = ctx.add_leaf("branch_topo_dag_canvas", "", leaf, measurer);
  const std::vector<DrawCmd> cmds = topology_commands(r.rect, ctx.scale, revisions,
                                                      colours, theme);
  // An unusable rect yields no commands, and the leaf then just holds its place in the layout.
  if (!cmds.empty()) ctx.paint(r.node, cmds);
}

void commit_graph_card(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                       app::ClientApp& app, const LayoutStyle& style, const CommitGraphCardArgs& args) {
  using namespace graph_card_impl;
  // Static, so the pointer stored in `card` stays valid. The arguments are copied because they are
  // const and the null pointer must be replaced before the rows read it.
  static const BranchColourMap kNoColours;
  CommitGraphCardArgs card = args;
  if (!card.colours) card.colours = &kNoColours;
  welmo_widgets::basic::card_container(ctx, theme, "commit_rail_graph_card", style, card.glass, [&](Context&) {
    {
      const welmo_widgets::basic::Container header(ctx, "cg_hdr", WidgetKind::Row, vesk_client_ui::ui::engineering::full_row(8.0f));
      (void)vesk_welmo_common::icons::icon(ctx, "cg_hdr_ic", vesk_welmo_common::icons::AppIcon::History,
                                           theme.accent_ash_pearl, 15.0f);
      label(ctx, theme,
            app.localized("Commit Graph & Branch Topology", "Grafo de Commits & Topologia de Branches"), 2,
            scaled(13.5f, theme.text_scale), -0.008f, theme.ink_primary, measurer);
      (void)welmo_widgets::entry_fields::search_field(ctx, app.graph_filter_input, "v2_graph_search", theme,
                                                      static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                      1.0f, measurer);
    }
    // The canvas gets the unfiltered list; the search narrows the rows below and leaves the
    // topology as it is.
    branch_topology_canvas(ctx, theme, card.revisions, *card.colours, measurer);

    // The folded filter's storage stays in the app, so a steady frame
    // filters without allocating.
    welmo_widgets::gap_buffer::GapBuffer& search = app.graph_filter_input.buffer;
    // Folding has to come before the refresh, which reads the folded string from the app.
    fold_graph_filter(search.slice(0, search.len()), app.graph_filter_folded);
    refresh_filter_memo(app, card);
    const std::size_t matched = app.graph_filter_memo_matched;
    const std::size_t drawn = app.graph_filter_memo_rows.size();
    // The refresh above has just tied these indices to `card.revisions`, so they are in range
    // here. `card` is passed on, not `args`, for its non-null colour map.
    for (const std::uint32_t index : app.graph_filter_memo_rows)
      graph_row(ctx, theme, measurer, app, card, card.revisions[index]);
    // True just when the row limit cut the list. An empty graph has 0 of 0, skips this and shows
    // the message below.
    if (drawn < matched)
      label(ctx, theme, truncation_notice(drawn, matched, app.portuguese), 0, scaled(11.0f, theme.text_scale), 0.0f,
            theme.ink_secondary, measurer);
    if (drawn == 0)
      label(ctx, theme, app.localized("No commits match filter.", "Nenhum commit corresponde ao filtro."), 0, 12.0f,
            0.0f, theme.ink_secondary, measurer);
  });
}

}  // namespace vesk_client_ui::ui::branches
