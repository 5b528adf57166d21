// The layout solve: a bottom-up pass of intrinsic sizes, then a top-down pass
// that gives every node its box and places its children by the parent's mode
// (flex rows and columns, stacks, grids, overlays, absolute nodes), with
// sticky shifts applied last.
#include <algorithm>
#include <cmath>
#include <limits>

#include "oslayer/numeric.hpp"
#include "solve_common.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"

namespace welmo_layout::tree {

namespace {

using namespace solve_detail;
using measure::clamp_to_style;
using measure::column_gap_of;
using measure::is_in_flow;
using measure::other_axis;
using measure::resolve_size;
using measure::resolved_alignment;
using measure::row_gap_of;
using measure::spec_on;

// Starting cap for the grid tracks in grid_intrinsic. std::min against it changes nothing, so a
// track stays open-ended until a template entry of kind 0 or 3 gives it a real limit.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Only a wrapping leaf has a height that follows its width: the others skip
// the call.
std::optional<float> wrapped_height(LayoutTree& t, std::uint32_t c, float width, text_sizer::TextSizer* sizer) {
  if (t.styles[c].text_wrap != style::TextWrap::Wrap) return std::nullopt;
  return t.text_height_for_width(c, width, sizer);
}

// Margins are physical here: left and top count as the start even in a right-to-left container.
// Code that mirrors a box measures from the right edge and subtracts end_margin instead, so the
// two helpers must not be swapped for rtl.
float start_margin(const style::LayoutStyle& s, measure::Axis a) {
  return units::sanitize(a == measure::Axis::Width ? s.margin.left : s.margin.top);
}
float end_margin(const style::LayoutStyle& s, measure::Axis a) {
  return units::sanitize(a == measure::Axis::Width ? s.margin.right : s.margin.bottom);
}

// Returns the gap before the first item and writes what each later gap gets on top of the normal
// one. With free 120 and three items, SpaceBetween gives offset 0 and extra 60, SpaceAround 20 and
// 40, SpaceEvenly 30 and 30. Callers pass a free space that is never negative, so overflowing
// content begins at the start whatever the mode.
float distribution_offset(style::Distribution d, float free, std::size_t n, float* spacing_extra) {
  *spacing_extra = 0.0f;
  const float count = static_cast<float>(n);
  switch (d) {
    case style::Distribution::Center:
      return free * 0.5f;
    case style::Distribution::End:
      return free;
    case style::Distribution::SpaceBetween:
      // A lone item has no gap to widen and count - 1 would be zero, so it stays at the start with
      // no extra.
      if (n > 1) *spacing_extra = free / (count - 1.0f);
      return 0.0f;
    case style::Distribution::SpaceAround: {
      // An empty container or line list arrives with n equal to 0, which would divide by zero.
      // SpaceEvenly needs no such check because it divides by count + 1.
      if (n == 0) return 0.0f;
      const float per = free / count;
      *spacing_extra = per;
      return per * 0.5f;
    }
    case style::Distribution::SpaceEvenly: {
      const float per = free / (count + 1.0f);
      *spacing_extra = per;
      return per;
    }
    case style::Distribution::Start:
    default:
      return 0.0f;
  }
}

// Runs one solve over the tree's parallel arrays, indexed by node. pass_a must finish before
// pass_b starts: it leaves the preferred, min-content and content sizes, the baselines and the
// width-dependent flag that placement reads. Neither pass recurses through the tree itself; the
// index order of nodes does that work. The item lists live in the tree's scratch vectors, which
// the next container overwrites, so nothing may rely on them after a container is done.
class Solver {
 public:
  Solver(LayoutTree& tree, measure::Viewport viewport, float scale, text_sizer::TextSizer* sizer)
      : t_(tree), vp_(viewport), s_(scale), env_{viewport, sizer} {}

  void pass_a();
  void pass_b();

 private:
  // ---- pass A ----
  void leaf_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh);
  void flow_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh);
  void grid_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh);
  void finish_intrinsic(std::uint32_t n, units::Size maxc, units::Size minc);

  // ---- pass B ----
  void place_root(std::uint32_t n);
  void layout_children(std::uint32_t n);
  units::Fixed2 clamp_scroll(std::uint32_t n);
  void collect_in_flow(std::uint32_t n, bool place_overlays);
  void place_overlay(std::uint32_t c);
  void place_absolute(std::uint32_t p, std::uint32_t c, units::Rect content, units::Fixed2 scroll);
  void layout_stack(std::uint32_t n, units::Rect content, units::Fixed2 scroll);
  void layout_flex(std::uint32_t n, units::Rect content);
  void layout_flex_wrap(std::uint32_t n, units::Rect content);
  // The scroll offset of the node being laid out as it was asked for,
  // before layout_children clamped it.
  units::Fixed2 requested_scroll_{};
  // Works on the half-open item range from start to end, so one routine serves a whole unwrapped
  // container and a single wrapped line.
  void grow_or_shrink(std::size_t start, std::size_t end, float L, float g, bool horizontal);
  float item_ascent(std::uint32_t c, float cross_size) const;
  void sanitize_item_margins(measure::Axis main, measure::Axis cross);
  void store_box(std::uint32_t c, units::Rect box, units::Fixed2 scroll, bool scale_counts);

  std::uint32_t depth(std::uint32_t n) const { return t_.node_state[n].depth; }
  float measure(std::uint32_t c, float available, style::Align a, measure::Axis axis) {
    return t_.measure_subtree(c, available, a, axis, depth(c), env_);
  }

  LayoutTree& t_;
  measure::Viewport vp_;
  // Used to snap boxes to pixels, and compared with the tree's last_scale to notice that pixel
  // positions change though the layout boxes do not.
  float s_;
  measure::MeasureEnv env_;
};

// ---------------------------------------------------------------- pass A

void Solver::leaf_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh) {
  // A leaf reports its stored intrinsic size as max-content. Min-content starts equal to it and
  // differs in width alone: zero for truncating text, the narrowest wrapped width for wrapping
  // text. The height that wrapping causes is left to pass B, once a width is known.
  const style::LayoutStyle& s = t_.styles[n];
  maxc = t_.intrinsic_size[n];
  minc = maxc;
  if (s.text_wrap == style::TextWrap::Truncate) {
    minc.width = 0.0f;
  } else if (s.text_wrap == style::TextWrap::Wrap) {
    float narrowest = maxc.width;
    if (const auto text = t_.solve_text(n)) {
      // The text is measured against a width of 1, and the width that comes back is taken as the
      // narrowest the text can be.
      const text_sizer::TextMetrics m = t_.measure_node_text(n, *text, 1.0f, env_.sizer);
      // A width that is NaN or infinite counts as 0, so it cannot spread through the sums of the
      // ancestors.
      narrowest = std::isfinite(m.width) ? m.width : 0.0f;
    }
    // Min-content may not exceed max-content: a narrowest width of 70 on a leaf with a stored
    // width of 50 yields 50.
    minc.width = std::min(maxc.width, narrowest);
  }
  wdh = s.text_wrap == style::TextWrap::Wrap;
  // Any text record with a slice counts here; its bytes are checked where
  // they are measured.
  const std::uint32_t index = t_.node_state[n].content_record;
  // The bounds test comes first because a node without a record can carry an index outside the
  // list.
  if (index < t_.content_records.size() &&
      t_.content_records[index].kind == ContentKind::Text &&
      t_.content_records[index].text_length > 0) {
    ContentRecord& rec = t_.content_records[index];
    // Copied onto the node so that flow_intrinsic and item_ascent can align it by baseline without
    // going back to the record.
    t_.node_state[n].baseline = rec.baseline;
    // The width may differ this frame: the top-down pass measures again.
    rec.wrap_width = std::numeric_limits<float>::quiet_NaN();
  }
}

// Gathers sums and maxima on both axes in one walk over the children, then picks the pair that
// suits the mode: a row sums widths and takes the tallest height, a column does the reverse, and a
// stack takes both maxima. The children's sizes must be final already, which pass_a's order
// provides. The result excludes this node's own padding; finish_intrinsic adds it.
void Solver::flow_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh) {
  const style::LayoutStyle& s = t_.styles[n];
  const bool row = style::is_row_kind(s.mode);
  const bool column = style::is_column_kind(s.mode);
  const bool stack = !row && !column;
  const measure::Axis main = column ? measure::Axis::Height : measure::Axis::Width;
  const measure::Axis cross = other_axis(main);

  units::Size sum_pref, max_pref, sum_min, max_min;
  float max_ascent = 0.0f;
  float max_descent = 0.0f;
  bool any_baseline = false;
  std::uint32_t count = 0;
  for (std::uint32_t c = t_.first_child[n]; c != kNone; c = t_.next_sibling[c]) {
    const style::LayoutStyle& cs = t_.styles[c];
    if (!is_in_flow(cs)) continue;
    ++count;
    const float mw = margins(cs, measure::Axis::Width);
    const float mh = margins(cs, measure::Axis::Height);
    // Both sizes are outer sizes, margins included, so a margin takes room in the parent just as
    // the box does.
    const units::Size op{t_.preferred_size[c].width + mw, t_.preferred_size[c].height + mh};
    const units::Size om{t_.min_content_size[c].width + mw, t_.min_content_size[c].height + mh};
    sum_pref.width += op.width;
    sum_pref.height += op.height;
    sum_min.width += om.width;
    sum_min.height += om.height;
    max_pref.width = std::max(max_pref.width, op.width);
    max_pref.height = std::max(max_pref.height, op.height);
    max_min.width = std::max(max_min.width, om.width);
    max_min.height = std::max(max_min.height, om.height);
    // The flag passes up from child to parent: if a child's height follows its width, this
    // container's height does too, and pass B must measure it again at the width it receives.
    if (has_flag(t_, c, kWidthDependentHeight)) wdh = true;
    if (row && resolved_alignment(cs, s) == style::Align::Baseline) {
      any_baseline = true;
      const float baseline = t_.node_state[c].baseline;
      // The ascent runs from the outer top edge to the baseline. Margin 2, padding 4 and baseline
      // 12 give 18. An item without a baseline stands with its bottom edge on the line, so its
      // whole height counts.
      const float ascent =
          units::sanitize(cs.margin.top) + (baseline > 0.0f ? baseline + units::sanitize(cs.padding.top)
                                                     : t_.preferred_size[c].height);
      max_ascent = std::max(max_ascent, ascent);
      max_descent = std::max(max_descent, non_negative(op.height - ascent));
    }
  }
  const float main_gap = row ? column_gap_of(s) : row_gap_of(s);
  // The check for zero matters because count is unsigned: count - 1 would wrap to a huge number of
  // gaps.
  const float gaps = count > 0 ? main_gap * static_cast<float>(count - 1) : 0.0f;

  // Fewer than two items cannot break into lines, so a wrapping container then takes the plain
  // sums too.
  if (!s.wrap || stack || count < 2) {
    if (row) {
      maxc = {sum_pref.width + gaps, max_pref.height};
      minc = {sum_min.width + gaps, max_min.height};
    } else if (column) {
      maxc = {max_pref.width, sum_pref.height + gaps};
      minc = {max_min.width, sum_min.height + gaps};
    } else {
      maxc = max_pref;
      minc = max_min;
    }
  } else {
    // The number of lines follows from the space given, so a wrapping container with several items
    // is flagged even when no child is.
    wdh = true;
    const style::SizeSpec& own_main = spec_on(s, main);
    float definite = std::numeric_limits<float>::quiet_NaN();
    // Px and viewport sizes resolve without a parent, which is why the parent and content
    // arguments can be zero. Failing those, a finite maximum serves as the line length. NaN marks
    // that neither is known.
    if (own_main.kind == style::SizeKind::Px || own_main.kind == style::SizeKind::Vw ||
        own_main.kind == style::SizeKind::Vh) {
      definite = clamp_solve(measure::resolve_size(own_main, 0.0f, 0.0f, 0.0f, vp_, false), s, main);
    } else if (std::isfinite(upper_bound(s, main))) {
      definite = upper_bound(s, main);
    }
    if (!std::isnan(definite)) {
      // The line length is the own size without padding, while the extents that come back include
      // it. Padding is taken off again here because finish_intrinsic adds it: an extent of 120
      // with padding 20 is stored as 100 and ends as 120.
      const FlowExtent e = t_.measure_wrapped_flow(
          n, non_negative(definite - paddings(s, main)), depth(n), env_);
      set_on(maxc, main, non_negative(e.main - paddings(s, main)));
      set_on(maxc, cross, non_negative(e.cross - paddings(s, cross)));
      // Along the main axis the container can narrow until each item has a line to itself, so the
      // largest single item is the minimum.
      set_on(minc, main, size_on(max_min, main));
      set_on(minc, cross, size_on(maxc, cross));
    } else {
      // With no line length known, the estimate is one unbroken line. A Fill container reports
      // just its largest item, as its real size comes from the parent.
      const float main_sum = own_main.kind == style::SizeKind::Fill ? size_on(max_pref, main)
                                                             : size_on(sum_pref, main) + gaps;
      set_on(maxc, main, main_sum);
      set_on(maxc, cross, size_on(max_pref, cross));
      minc = max_min;
    }
  }
  // Baseline alignment can need more height than the tallest item. Ascent 18 with descent 12
  // beside ascent 10 with descent 22 needs 18 + 22 = 40, though neither item is taller than 32.
  // The minimum height is left as it was.
  if (any_baseline) maxc.height = std::max(maxc.height, max_ascent + max_descent);
}

// Sizes the columns twice in parallel, once from preferred and once from min-content widths, and
// the rows once, then sums the tracks and gaps. It works with the tree's shared scratch lists,
// filled by collect_in_flow and place_grid_items in that order.
void Solver::grid_intrinsic(std::uint32_t n, units::Size& maxc, units::Size& minc, bool& wdh) {
  const style::LayoutStyle& s = t_.styles[n];
  // Overlays must not be placed in this pass: place_overlay reads the parent's box, which pass B
  // has yet to set.
  collect_in_flow(n, false);
  auto& items = t_.scratch_children;
  // The node has children, but none in flow. Its content is then zero even if the template names
  // tracks.
  if (items.empty()) {
    maxc = {};
    minc = {};
    wdh = false;
    return;
  }
  for (std::uint32_t c : items) {
    if (has_flag(t_, c, kWidthDependentHeight)) wdh = true;
  }
  const GridTemplate tpl = grid_template_of(t_, n);
  // The largest of the sources wins and 1 is the floor, so a column exists to place items in. With
  // grid_columns 0, a template of 3 and a minimum of 2, the grid has 3 columns.
  const std::uint64_t columns =
      std::max<std::uint64_t>({s.grid_columns, tpl.columns.size(), s.grid_min_columns, 1});
  // Placement comes before any track is sized because the row count depends on it. The placements
  // are matched to the items by position, so the item list must not be reordered from here on.
  const std::uint64_t rows = t_.place_grid_items(columns, tpl.rows.size(),
                                                 static_cast<std::uint8_t>(s.grid_flow));
  auto& col_base = t_.scratch_grid_columns[0];
  auto& col_min = t_.scratch_grid_columns[1];
  auto& col_limit = t_.scratch_grid_columns[2];
  auto& row_base = t_.scratch_grid_rows[0];
  auto& row_limit = t_.scratch_grid_rows[1];
  col_base.assign(columns, 0.0f);
  col_min.assign(columns, 0.0f);
  col_limit.assign(columns, kInf);
  row_base.assign(rows, 0.0f);
  row_limit.assign(rows, kInf);
  for (std::size_t j = 0; j < tpl.columns.size() && j < columns; ++j) {
    const style::GridTrack& tr = tpl.columns[j];
    // A kind 3 track starts at its lower bound a and may grow to b. If b is smaller than a or NaN
    // the comparison fails and the limit is a, so a of 100 with b of 60 gives a track held at 100.
    if (tr.kind == 3) {
      col_base[j] = col_min[j] = units::sanitize(tr.a);
      col_limit[j] = tr.b > col_base[j] ? tr.b : col_base[j];
    } else if (tr.kind == 0) {
      // Base, minimum and limit all take the same value, so no item can widen a kind 0 track.
      // Tracks of other kinds keep the zero base and infinite limit and grow with their items.
      col_base[j] = col_min[j] = col_limit[j] = units::sanitize(tr.a);
    }
  }

  const float cg = column_gap_of(s);
  const float rg = row_gap_of(s);
  // Gives an item's outer size as the tracks should see it. Percent and Fill depend on a parent
  // size that does not exist yet in a bottom-up pass, so they count only their lower bound;
  // counting more would let the item inflate the tracks it later takes a share of.
  const auto contribution = [&](std::uint32_t c, measure::Axis axis) {
    const style::LayoutStyle& cs = t_.styles[c];
    const style::SizeSpec& spec = spec_on(cs, axis);
    float v;
    switch (spec.kind) {
      case style::SizeKind::Percent:
      case style::SizeKind::Fill:
        v = lower_bound(cs, axis);
        break;
      case style::SizeKind::MinContent:
        v = size_on(t_.min_content_size[c], axis);
        break;
      case style::SizeKind::Vw:
      case style::SizeKind::Vh:
        v = clamp_solve(measure::resolve_size(spec, 0.0f, 0.0f, 0.0f, vp_, false), cs, axis);
        break;
      default:
        v = size_on(t_.preferred_size[c], axis);
        break;
    }
    return margins(cs, axis) + v;
  };

  // Tracks the furthest column an item reaches, so that columns left empty past it and past the
  // template add no gaps to the total.
  std::uint64_t widest_end = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t c = items[i];
    const GridPlacement& pl = t_.scratch_grid_placements[i];
    const float wc = contribution(c, measure::Axis::Width);
    const float wmin = margins(t_.styles[c], measure::Axis::Width) + t_.min_content_size[c].width;
    const float hc = contribution(c, measure::Axis::Height);
    const std::uint64_t col_end = std::min(columns, pl.column + pl.column_span);
    widest_end = std::max(widest_end, col_end);
    // An item in one column raises that column directly, up to its limit: an outer width of 150 in
    // a track capped at 120 leaves 120. Kind 0 tracks are skipped as their size is given.
    if (pl.column_span <= 1) {
      const std::uint64_t j = pl.column;
      const bool fixed = j < tpl.columns.size() && tpl.columns[j].kind == 0;
      if (!fixed && j < columns) {
        col_base[j] = std::max(col_base[j], std::min(wc, col_limit[j]));
        col_min[j] = std::max(col_min[j], std::min(wmin, col_limit[j]));
      }
    } else if (pl.column < col_end) {
      // The spans cover just the tracks under the item, cut at the last column. The gap goes along
      // because a spanning item also covers the gaps between its tracks. Base and minimum are
      // spread separately against the same limits.
      const std::size_t len = col_end - pl.column;
      const std::span<const float> limits(col_limit.data() + pl.column, len);
      length::spread_over_tracks(std::span<float>(col_base.data() + pl.column, len), limits, wc, cg);
      length::spread_over_tracks(std::span<float>(col_min.data() + pl.column, len), limits, wmin, cg);
    }
    const std::uint64_t row_end = std::min(rows, pl.row + pl.row_span);
    if (pl.row_span <= 1) {
      // Rows start at zero and have no finite limit here, so in this pass their heights come from
      // the items alone.
      if (pl.row < rows) row_base[pl.row] = std::max(row_base[pl.row], hc);
    } else if (pl.row < row_end) {
      const std::size_t len = row_end - pl.row;
      length::spread_over_tracks(std::span<float>(row_base.data() + pl.row, len),
                         std::span<const float>(row_limit.data() + pl.row, len), hc, rg);
    }
  }

  // Counts the columns that take part in the width. Six columns without a template and items
  // reaching column 2 give 2, hence one gap and not five. The floor of 1 keeps the unsigned used -
  // 1 from wrapping below.
  const std::uint64_t used =
      std::max<std::uint64_t>(std::min(columns, std::max<std::uint64_t>(tpl.columns.size(), widest_end)), 1);
  float width = 0.0f;
  float min_width = 0.0f;
  for (std::uint64_t j = 0; j < used; ++j) {
    width += col_base[j];
    min_width += col_min[j];
  }
  width += cg * static_cast<float>(used - 1);
  min_width += cg * static_cast<float>(used - 1);
  float height = 0.0f;
  for (float r : row_base) height += r;
  if (rows > 0) height += rg * static_cast<float>(rows - 1);
  maxc = {width, height};
  // Both results share one height: the rows were sized once, from the preferred sizes, and
  // narrowing the columns is not followed through here.
  minc = {min_width, height};
}

// Turns content measurements into the three sizes the rest of the solve reads. content_size keeps
// padding but no min or max limit, because clamp_scroll needs the true extent of the content;
// min_content_size and preferred_size are clamped to the style.
void Solver::finish_intrinsic(std::uint32_t n, units::Size maxc, units::Size minc) {
  const style::LayoutStyle& s = t_.styles[n];
  const float ph = paddings(s, measure::Axis::Width);
  const float pv = paddings(s, measure::Axis::Height);
  const units::Size content{ph + maxc.width, pv + maxc.height};
  const units::Size min_content{clamp_solve(ph + minc.width, s, measure::Axis::Width),
                         clamp_solve(pv + minc.height, s, measure::Axis::Height)};
  t_.content_size[n] = content;
  t_.min_content_size[n] = min_content;

  const auto preferred = [&](measure::Axis axis) {
    const style::SizeSpec& spec = spec_on(s, axis);
    const float c = size_on(content, axis);
    switch (spec.kind) {
      case style::SizeKind::Px:
        return units::sanitize(spec.value);
      // A share of the parent is unknown on the way up, so these kinds report their lower bound
      // and get their real size in pass B.
      case style::SizeKind::Percent:
      case style::SizeKind::Fill:
        // Node 0 is the window's root: it has no parent to take a share of.
        return n == 0 ? c : lower_bound(s, axis);
      case style::SizeKind::MinContent:
        return size_on(min_content, axis);
      case style::SizeKind::FitContent:
        // The content size, held between min-content and the given value. Content 500, minimum 80
        // and value 300 give 300; with a value of 50 the minimum wins and gives 80.
        return std::min(c, std::max(size_on(min_content, axis), units::sanitize(spec.value)));
      case style::SizeKind::Vw:
      case style::SizeKind::Vh:
        return measure::resolve_size(spec, 0.0f, 0.0f, 0.0f, vp_, false);
      default:
        return c;
    }
  };
  units::Size pref{preferred(measure::Axis::Width), preferred(measure::Axis::Height)};

  // The ratio is width over height, and it fills in an Auto axis from the other one. The known
  // axis is clamped before it is used in the branches with one definite size, so the derived axis
  // matches the size the box will really have.
  if (valid_ratio(s)) {
    const float r = *s.aspect_ratio;
    const style::SizeKind wk = s.width.kind;
    const style::SizeKind hk = s.height.kind;
    if (wk == style::SizeKind::Auto &&
        (hk == style::SizeKind::Px || hk == style::SizeKind::Vw || hk == style::SizeKind::Vh)) {
      // A definite height settles the Auto width: height 50 with ratio 2 gives width 100.
      pref.width = clamp_solve(pref.height, s, measure::Axis::Height) * r;
    } else if (wk == style::SizeKind::Auto && hk == style::SizeKind::Auto) {
      // With both axes Auto the ratio only supplies a side the content leaves empty; when both
      // sides have a size, or neither has, they are kept. The negated comparison also treats NaN
      // as missing.
      if (pref.width > 0.0f && !(pref.height > 0.0f)) {
        pref.height = pref.width / r;
      } else if (!(pref.width > 0.0f) && pref.height > 0.0f) {
        pref.width = pref.height * r;
      }
    } else if (hk == style::SizeKind::Auto && wk != style::SizeKind::Auto) {
      float v = pref.width;
      if (wk == style::SizeKind::Percent && n != 0) {
        // The preferred width of a Percent box is only its lower bound, which would make the
        // height far too small, so the viewport stands in for the parent. At 50 percent of a
        // viewport 800 wide the estimate is 400, and ratio 2 gives a height of 200.
        v = std::max(lower_bound(s, measure::Axis::Width), units::sanitize(s.width.value) * 0.01f * vp_.width);
      }
      // A zero width usually means that the width is not known yet, so the height is kept. For Px
      // and Vw zero is a real width and the height becomes zero with it.
      if (v > 0.0f || wk == style::SizeKind::Vw || wk == style::SizeKind::Px) {
        pref.height = clamp_solve(v, s, measure::Axis::Width) / r;
      }
    }
  }
  t_.preferred_size[n] = {clamp_solve(pref.width, s, measure::Axis::Width),
                          clamp_solve(pref.height, s, measure::Axis::Height)};
}

// Visits nodes from the highest index down. Children have higher indices than their parent, so
// their sizes and flags are ready when the parent adds them up.
void Solver::pass_a() {
  for (std::uint32_t n = t_.node_count(); n-- > 0;) {
    NodeState& st = t_.node_state[n];
    // Boxes placed by the last solve are not this one's news.
    st.flags &= static_cast<std::uint16_t>(~kRectChanged);
    // A clean node keeps the sizes of an earlier solve. For that to hold, a change in a node must
    // also mark its ancestors dirty, since a clean ancestor would go on using the old sums.
    if ((st.flags & kLayoutDirty) == 0) continue;
    units::Size maxc;
    units::Size minc;
    bool wdh = false;
    // A node without children is a leaf whatever its mode, so an empty grid or row takes its
    // stored intrinsic size.
    if (t_.first_child[n] == kNone) {
      leaf_intrinsic(n, maxc, minc, wdh);
    } else if (t_.styles[n].mode == style::LayoutMode::Grid) {
      grid_intrinsic(n, maxc, minc, wdh);
    } else {
      flow_intrinsic(n, maxc, minc, wdh);
    }
    // The flag is written both ways: it outlives a solve, and one left over from earlier content
    // would cause needless measuring in pass B.
    if (wdh) {
      st.flags |= kWidthDependentHeight;
    } else {
      st.flags &= static_cast<std::uint16_t>(~kWidthDependentHeight);
    }
    finish_intrinsic(n, maxc, minc);
  }
}

// ---------------------------------------------------------------- pass B

void Solver::place_root(std::uint32_t n) {
  // A node without a parent is sized against the viewport and sits at the origin. The final true
  // asks resolve_size for stretching.
  const style::LayoutStyle& s = t_.styles[n];
  const float w = clamp_solve(measure::resolve_size(s.width, vp_.width, t_.preferred_size[n].width,
                                           t_.min_content_size[n].width, vp_, true),
                              s, measure::Axis::Width);
  const float h = clamp_solve(measure::resolve_size(s.height, vp_.height, t_.preferred_size[n].height,
                                           t_.min_content_size[n].height, vp_, true),
                              s, measure::Axis::Height);
  const units::Rect box{0.0f, 0.0f, w, h};
  NodeState& st = t_.node_state[n];
  // Raising kRectChanged is what makes pass_b lay out the children of a clean root. A new scale
  // counts although the box is equal, since the pixel boxes below depend on it.
  if ((st.flags & kLayoutDirty) != 0 || !(t_.rect[n] == box) ||
      std::fabs(s_ - t_.last_scale) > 1e-6f) {
    st.flags |= kRectChanged;
  }
  t_.rect[n] = box;
  // No parent scrolls a root, so its scrolled and unscrolled boxes are the same.
  t_.unscrolled_rect[n] = box;
  t_.pixel_rect[n] = units::snap_to_pixels(box, s_);
}

// Brings the stored offset into the range the content allows and returns it. Callers must set rect
// and content_size first. Content 900 high in a box of 300 allows 0 to 600, so an offset of 700
// becomes 600. An axis that does not scroll has range 0, which resets its offset.
units::Fixed2 Solver::clamp_scroll(std::uint32_t n) {
  const style::LayoutStyle& s = t_.styles[n];
  const units::Size content = t_.content_size[n];
  // The whole box is compared, padding and all, because content_size includes the padding as well.
  const units::Rect& r = t_.rect[n];
  const std::int64_t range_x =
      scrolls_x(s) ? units::to_fixed64(non_negative(content.width - r.width)) : 0;
  const std::int64_t range_y =
      scrolls_y(s) ? units::to_fixed64(non_negative(content.height - r.height)) : 0;
  // A right-to-left scroller scrolls into negative x.
  const std::int64_t lo_x = s.rtl ? -range_x : 0;
  const std::int64_t hi_x = s.rtl ? 0 : range_x;
  units::Fixed2& f = t_.scroll_offset_fixed[n];
  const std::int64_t x = std::clamp(f.x, lo_x, hi_x);
  const std::int64_t y = std::clamp(f.y, std::int64_t{0}, range_y);
  // The float offset is rewritten only when clamping moved the fixed-point one, so an offset
  // within range is not altered by a round trip through the conversion.
  if (x != f.x) {
    f.x = x;
    t_.scroll_offset[n].x = units::from_fixed64(x);
  }
  if (y != f.y) {
    f.y = y;
    t_.scroll_offset[n].y = units::from_fixed64(y);
  }
  return f;
}

// Fills scratch_children with the items that share space, in layout order. Absolute children are
// left out and placed at the end of layout_children. Overlays are left out too, and are placed on
// the spot when the caller asks for it.
void Solver::collect_in_flow(std::uint32_t n, bool place_overlays) {
  auto& items = t_.scratch_children;
  auto& order = t_.scratch_order;
  items.clear();
  order.clear();
  bool any_order = false;
  for (std::uint32_t c = t_.first_child[n]; c != kNone; c = t_.next_sibling[c]) {
    const style::LayoutStyle& cs = t_.styles[c];
    if (cs.overlay) {
      if (place_overlays) place_overlay(c);
      continue;
    }
    if (cs.position == style::Position::Absolute) continue;
    items.push_back(c);
    if (cs.order != 0) any_order = true;
  }
  // The sibling chain is already in the right order when every item has order 0, so sorting is
  // skipped.
  if (!any_order) return;
  // Rarely needed: the pairs are made only when some item has an order.
  for (std::uint32_t c : items) order.push_back({t_.styles[c].order, c});
  // Siblings are in index order, so sorting by (order, index) is the stable
  // sort by order without a stable sort's buffer.
  std::sort(order.begin(), order.end(), [](const OrderPair& a, const OrderPair& b) {
    return a.order != b.order ? a.order < b.order : a.node < b.node;
  });
  // Nodes 4, 5 and 6 with orders 1, 0 and 0 end up as 5, 6, 4.
  for (std::size_t i = 0; i < order.size(); ++i) items[i] = order[i].node;
}

// Writes an in-flow child's box and marks it changed, which is what makes pass_b go on into its
// children. The comparison uses the box before scrolling and has to come before set_rect replaces
// the stored one.
void Solver::store_box(std::uint32_t c, units::Rect box, units::Fixed2 scroll, bool scale_counts) {
  if (!(t_.unscrolled_rect[c] == box) || (scale_counts && std::fabs(s_ - t_.last_scale) > 1e-6f)) {
    t_.node_state[c].flags |= kRectChanged;
  }
  t_.set_rect(c, box, scroll.x, scroll.y, s_);
}

// Sizes an overlay against the viewport and not its parent, then finds a position per axis from an
// anchor, an alignment to the parent or the viewport's centre, in that order of preference. It
// ignores the parent's scroll offset. The parent's box must be set, which holds because
// layout_children makes the call after the parent was placed.
void Solver::place_overlay(std::uint32_t c) {
  const style::LayoutStyle& s = t_.styles[c];
  const float W = vp_.width;
  const float H = vp_.height;
  float w;
  // Auto, Fill and MaxContent all mean the preferred size here, so a Fill overlay does not spread
  // over the viewport.
  switch (s.width.kind) {
    case style::SizeKind::Auto:
    case style::SizeKind::Fill:
    case style::SizeKind::MaxContent:
      w = t_.preferred_size[c].width;
      break;
    default:
      w = measure::resolve_size(s.width, W, t_.preferred_size[c].width, t_.min_content_size[c].width, vp_,
                       false);
      break;
  }
  w = clamp_solve(w, s, measure::Axis::Width);
  // The height is measured only after the width is clamped, since wrapped content needs the final
  // width.
  const float start_h = (s.height.kind == style::SizeKind::Auto && has_flag(t_, c, kWidthDependentHeight))
                            ? measure(c, w, style::Align::Stretch, measure::Axis::Height)
                            : t_.preferred_size[c].height;
  float h;
  switch (s.height.kind) {
    case style::SizeKind::Auto:
    case style::SizeKind::Fill:
    case style::SizeKind::MaxContent:
      h = start_h;
      break;
    default:
      h = measure::resolve_size(s.height, H, start_h, t_.min_content_size[c].height, vp_, false);
      break;
  }
  h = clamp_solve(h, s, measure::Axis::Height);
  units::Size size = measure::apply_aspect_ratio({w, h}, s);
  // The aspect ratio may have changed the width, so wrapping text is measured once more and its
  // height replaces the one from the ratio.
  if (s.height.kind == style::SizeKind::Auto) {
    if (const auto th = wrapped_height(t_, c, size.width, env_.sizer)) size.height = *th;
  }
  w = size.width;
  h = size.height;

  float m = s.overlay_margin;
  // A margin that is NaN or infinite falls back to 8 and a negative one to 0.
  m = std::isfinite(m) ? non_negative(m) : 8.0f;

  const std::uint32_t p = t_.parent[c];
  const units::Rect parent_box = p != kNone ? t_.rect[p] : units::Rect{};
  const bool viewport_ok = W > 0.0f && std::isfinite(W) && H > 0.0f && std::isfinite(H);

  // Handles one axis at a time, so x and y may flip or clamp independently. The overflow helper
  // adds up how far the box sticks out at both ends of the viewport and is used to compare
  // candidate positions.
  const auto place_axis = [&](float anchor_pos, bool has_anchor, float size, float view,
                              float parent_pos, float parent_size, float fraction, float offset) {
    const auto overflow = [&](float pos) {
      return std::max(-pos, 0.0f) + std::max(pos + size - view, 0.0f);
    };
    float pos;
    if (has_anchor) {
      const float a = anchor_pos;
      if (!s.overlay_flip) {
        pos = a;
      } else if (a + size > view) {
        // The box would pass the far edge, so it is tried on the other side of the anchor.
        // Viewport 100, size 30 and anchor 80 overflow by 10, while 80 - 30 = 50 fits and is
        // taken. If neither side suits, the box is set flush with the far edge, or at 0 when it is
        // larger than the viewport.
        const float f = a - size;
        if (overflow(a) >= overflow(f)) {
          pos = f >= 0.0f ? f : std::max(view - size, 0.0f);
        } else {
          pos = std::max(view - size, 0.0f);
        }
      } else if (a < 0.0f) {
        // The anchor lies before the near edge. The box moves one size further in if it fits
        // there: anchor -10 and size 30 give 20 in a viewport of 100. If that would pass the far
        // edge, it starts at 0.
        if (a + 2.0f * size > view) {
          pos = 0.0f;
        } else {
          pos = -a > overflow(a + size) ? a + size : 0.0f;
        }
      } else {
        pos = a;
      }
    } else if (s.overlay_align) {
      // The fraction places the box within the parent's leftover space. A parent at 100 with size
      // 200, a box of 50, fraction 1 and offset 5 give 100 + 150 + 5 = 255.
      pos = parent_pos + (parent_size - size) * fraction + offset;
      if (s.overlay_flip && viewport_ok && overflow(pos) > 0.0f) {
        // The mirrored position swaps the fraction and negates the offset; in the same example it
        // is 100 + 0 - 5 = 95. It is taken only if it sticks out less.
        const float mirrored = parent_pos + (parent_size - size) * (1.0f - fraction) - offset;
        if (overflow(pos) > overflow(mirrored)) pos = mirrored;
      }
    } else {
      pos = std::max((view - size) * 0.5f, 0.0f);
    }
    // Must come before the clamp: std::clamp would hand a NaN position through unchanged.
    if (!std::isfinite(pos)) pos = 0.0f;
    if (s.overlay_clamp) {
      // The margin is kept only if the box fits with one on each side. Viewport 100, size 40 and
      // margin 8 allow 8 to 52; size 90 drops the margin and allows 0 to 10. The upper end is
      // never below the lower one, as std::clamp requires.
      const float lo = size + 2.0f * m < view ? m : 0.0f;
      const float hi = std::max(view - size - lo, lo);
      pos = std::clamp(pos, lo, hi);
    }
    return pos;
  };

  const auto& anchor = t_.anchor[c];
  const style::OverlayAlign al = s.overlay_align.value_or(style::OverlayAlign{});
  const float x = place_axis(anchor ? anchor->x : 0.0f, anchor.has_value(), w, W, parent_box.x,
                             parent_box.width, al.fraction_x, al.offset_x);
  const float y = place_axis(anchor ? anchor->y : 0.0f, anchor.has_value(), h, H, parent_box.y,
                             parent_box.height, al.fraction_y, al.offset_y);
  const units::Rect box{x, y, w, h};
  t_.rect[c] = box;
  t_.unscrolled_rect[c] = box;
  t_.pixel_rect[c] = units::snap_to_pixels(box, s_);
  // Marked without comparing, so an overlay's children are laid out whenever its parent's are.
  t_.node_state[c].flags |= kRectChanged;
}

// Places a child against the parent's content box without taking room from its siblings. Size is
// settled first, because right, bottom and aligned positions all subtract it. The scroll offset
// passed in must be the parent's final one.
void Solver::place_absolute(std::uint32_t p, std::uint32_t c, units::Rect content, units::Fixed2 scroll) {
  const style::LayoutStyle& ps = t_.styles[p];
  const style::LayoutStyle& s = t_.styles[c];
  const style::Align align = resolved_alignment(s, ps);
  const bool stretch = align == style::Align::Stretch;
  const auto inset = [](const std::optional<float>& v) {
    return v && std::isfinite(*v) ? *v : 0.0f;
  };
  const float aw = non_negative(content.width - margins(s, measure::Axis::Width));
  const float ah = non_negative(content.height - margins(s, measure::Axis::Height));

  float w;
  // Two opposite insets stretch an Auto width between them: content 400, insets 10 and 30 and
  // margins of 20 in total leave 340. Any other width kind keeps its own size and the insets
  // merely position it.
  if (s.width.kind == style::SizeKind::Auto && s.inset_left && s.inset_right) {
    w = non_negative(content.width - inset(s.inset_left) - inset(s.inset_right) -
                     margins(s, measure::Axis::Width));
  } else {
    w = measure::resolve_size(s.width, aw, t_.preferred_size[c].width, t_.min_content_size[c].width, vp_,
                     stretch);
  }
  w = clamp_solve(w, s, measure::Axis::Width);
  float h;
  if (s.height.kind == style::SizeKind::Auto && s.inset_top && s.inset_bottom) {
    h = non_negative(content.height - inset(s.inset_top) - inset(s.inset_bottom) -
                     margins(s, measure::Axis::Height));
  } else {
    // Content whose height follows its width is measured at the width just settled; otherwise the
    // size from pass A still holds.
    const float start_h =
        (s.height.kind == style::SizeKind::Auto && has_flag(t_, c, kWidthDependentHeight))
            ? measure(c, w, style::Align::Stretch, measure::Axis::Height)
            : t_.preferred_size[c].height;
    h = measure::resolve_size(s.height, ah, start_h, t_.min_content_size[c].height, vp_, stretch);
  }
  h = clamp_solve(h, s, measure::Axis::Height);
  units::Size size = measure::apply_aspect_ratio({w, h}, s);
  if (s.height.kind == style::SizeKind::Auto) {
    if (const auto th = wrapped_height(t_, c, size.width, env_.sizer)) size.height = *th;
  }
  w = size.width;
  h = size.height;

  const bool left_set = s.inset_left && std::isfinite(*s.inset_left);
  const bool right_set = s.inset_right && std::isfinite(*s.inset_right);
  float x;
  // Left wins when both sides are set. A right inset is measured from the far edge, so content 400
  // wide with inset 30 and width 100 puts the box at 270. A non-finite inset counts as unset, and
  // alignment decides.
  if (left_set) {
    x = content.x + start_margin(s, measure::Axis::Width) + *s.inset_left;
  } else if (right_set) {
    x = content.x + content.width - *s.inset_right - w - end_margin(s, measure::Axis::Width);
  } else {
    const float off = align_offset(align, aw, w);
    // Right to left, the alignment offset counts from the right edge, so Start means right.
    x = ps.rtl ? content.x + content.width - end_margin(s, measure::Axis::Width) - off - w
               : content.x + start_margin(s, measure::Axis::Width) + off;
  }
  const bool top_set = s.inset_top && std::isfinite(*s.inset_top);
  const bool bottom_set = s.inset_bottom && std::isfinite(*s.inset_bottom);
  float y;
  if (top_set) {
    y = content.y + start_margin(s, measure::Axis::Height) + *s.inset_top;
  } else if (bottom_set) {
    y = content.y + content.height - *s.inset_bottom - h - end_margin(s, measure::Axis::Height);
  } else {
    y = content.y + start_margin(s, measure::Axis::Height) + align_offset(align, ah, h);
  }
  t_.node_state[c].flags |= kRectChanged;
  t_.set_rect(c, {x, y, w, h}, scroll.x, scroll.y, s_);
}

// Gives each child the whole content box, so children overlap and none affects another's size or
// position.
void Solver::layout_stack(std::uint32_t n, units::Rect content, units::Fixed2 scroll) {
  const style::LayoutStyle& ps = t_.styles[n];
  for (std::uint32_t c : t_.scratch_children) {
    const style::LayoutStyle& s = t_.styles[c];
    const style::Align align = resolved_alignment(s, ps);
    const bool stretch = align == style::Align::Stretch;
    const float aw = non_negative(content.width - margins(s, measure::Axis::Width));
    const float ah = non_negative(content.height - margins(s, measure::Axis::Height));
    const float w = clamp_solve(measure::resolve_size(s.width, aw, t_.preferred_size[c].width,
                                             t_.min_content_size[c].width, vp_, stretch),
                                s, measure::Axis::Width);
    const float start_h =
        (s.height.kind == style::SizeKind::Auto && has_flag(t_, c, kWidthDependentHeight))
            ? measure(c, w, style::Align::Stretch, measure::Axis::Height)
            : t_.preferred_size[c].height;
    const float h = clamp_solve(
        measure::resolve_size(s.height, ah, start_h, t_.min_content_size[c].height, vp_, stretch), s,
        measure::Axis::Height);
    units::Size size = measure::apply_aspect_ratio({w, h}, s);
    if (s.height.kind == style::SizeKind::Auto) {
      if (const auto th = wrapped_height(t_, c, size.width, env_.sizer)) size.height = *th;
    }
    style::Align halign = align;
    const auto jc = static_cast<std::uint8_t>(ps.justify_content);
    // A justify_content other than 0 overrides the horizontal alignment: 1 centres, 2 aligns to
    // the end, and other values align to the start. The vertical axis and the stretching of the
    // size still follow the alignment.
    if (jc != 0) halign = jc == 1 ? style::Align::Center : (jc == 2 ? style::Align::End : style::Align::Start);
    const float offx = align_offset(halign, aw, size.width);
    const float offy = align_offset(align, ah, size.height);
    float x = ps.rtl ? content.x + content.width - end_margin(s, measure::Axis::Width) - offx - size.width
                     : content.x + start_margin(s, measure::Axis::Width) + offx;
    float y = content.y + start_margin(s, measure::Axis::Height) + offy;
    // The shift is applied to the finished position, so it moves this box and nothing else in the
    // container.
    if (s.position == style::Position::Relative) {
      x += relative_shift(s.inset_left, s.inset_right);
      y += relative_shift(s.inset_top, s.inset_bottom);
    }
    store_box(c, {x, y, size.width, size.height}, scroll, false);
  }
}

// Follows the same rule as the ascent in flow_intrinsic, but with the final cross size. The two
// must agree, or the height reserved in pass A would not fit the row placed here.
float Solver::item_ascent(std::uint32_t c, float cross_size) const {
  const style::LayoutStyle& s = t_.styles[c];
  const float baseline = t_.node_state[c].baseline;
  return units::sanitize(s.margin.top) +
         (baseline > 0.0f ? baseline + units::sanitize(s.padding.top) : cross_size);
}

// Every step of a flex line reads its items' margins on both axes:
// sanitized once per container into the scratch lists.
void Solver::sanitize_item_margins(measure::Axis main, measure::Axis cross) {
  // The lists run parallel to scratch_children and must be refilled after it changes.
  // grow_or_shrink reads the main-axis list, so this has to be called first.
  const auto& items = t_.scratch_children;
  t_.scratch_main_margins.resize(items.size());
  t_.scratch_cross_margins.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const style::LayoutStyle& s = t_.styles[items[i]];
    t_.scratch_main_margins[i] = margins(s, main);
    t_.scratch_cross_margins[i] = margins(s, cross);
  }
}

// Sets the main sizes of a run of items from their bases, given the main space L and the gap g.
// Either the weighted items share out the free space, or, when no item has a weight, an overflow
// is taken back from items that may shrink.
void Solver::grow_or_shrink(std::size_t start, std::size_t end, float L, float g,
                            bool horizontal) {
  auto& items = t_.scratch_children;
  auto& flex = t_.scratch_flex_items;
  auto& sizes = t_.scratch_base_sizes;
  float used = end > start ? g * static_cast<float>(end - start - 1) : 0.0f;
  float flex_bases = 0.0f;
  bool any_weight = false;
  bool any_shrink = false;
  for (std::size_t i = start; i < end; ++i) {
    const style::LayoutStyle& s = t_.styles[items[i]];
    used += t_.scratch_main_margins[i];
    length::FlexItem& f = flex[i];
    if (f.weight > 0.0f) {
      any_weight = true;
      flex_bases += f.base;
      f.frozen = 0;
    } else {
      used += f.base;
      // Fixed items take part frozen: the routine hands them nothing.
      f.frozen = 1;
    }
    // Targets and sizes restart from the bases on each call, so layout_flex can call this again
    // after correcting a base.
    f.target = f.base;
    sizes[i] = f.base;
    if (usable_factor(s.flex_shrink)) any_shrink = true;
  }
  // One weighted item is enough to choose this branch, and shrinking is then not tried. With L
  // 300, two gaps of 10, a rigid item of 80 and two weighted ones with base 40, used is 100 and
  // 300 - 100 - 80 = 120 is left to hand out.
  if (any_weight) {
    length::resolve_flexible_lengths(std::span<length::FlexItem>(flex.data() + start, end - start),
                             non_negative(L - used - flex_bases));
    for (std::size_t i = start; i < end; ++i) {
      if (flex[i].weight > 0.0f) sizes[i] = flex[i].target;
    }
  } else if (any_shrink && used > L) {
    length::shrink_to_fit(t_.styles, items, sizes, start, end, used - L, horizontal);
  }
}

// Lays out a row or column on one line. The steps depend on each other: main sizes come first,
// cross sizes are derived from them, and in a column the cross size can correct a main size and
// force a second round before anything is placed.
void Solver::layout_flex(std::uint32_t n, units::Rect content) {
  const style::LayoutStyle& ps = t_.styles[n];
  const bool horizontal = style::is_row_kind(ps.mode);
  const measure::Axis main = horizontal ? measure::Axis::Width : measure::Axis::Height;
  const measure::Axis cross = other_axis(main);
  // Two reversals cancel out: a RowReverse in a right-to-left container runs left to right.
  // Columns ignore rtl here and mirror on the cross axis instead.
  const bool reversed =
      (ps.mode == style::LayoutMode::RowReverse || ps.mode == style::LayoutMode::ColumnReverse) !=
      (horizontal && ps.rtl != 0);
  const float L = size_on(units::Size{content.width, content.height}, main);
  const float K = size_on(units::Size{content.width, content.height}, cross);
  const float g = horizontal ? column_gap_of(ps) : row_gap_of(ps);
  auto& items = t_.scratch_children;
  const std::size_t count = items.size();
  auto& flex = t_.scratch_flex_items;
  auto& sizes = t_.scratch_base_sizes;
  auto& crosses = t_.scratch_cross_sizes;
  auto& ascents = t_.scratch_baselines;
  flex.assign(count, length::FlexItem{});
  sizes.assign(count, 0.0f);
  crosses.assign(count, 0.0f);
  ascents.assign(count, 0.0f);
  sanitize_item_margins(main, cross);
  const auto& main_margins = t_.scratch_main_margins;
  const auto& cross_margins = t_.scratch_cross_margins;

  // Step 1: bases and weights.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = items[i];
    const style::LayoutStyle& s = t_.styles[c];
    const style::Align align = resolved_alignment(s, ps);
    const float a = non_negative(K - cross_margins[i]);
    const style::SizeSpec& main_size_spec = spec_on(s, main);
    // A flex basis replaces the width or height along the main axis. The original spec is still
    // kept, as Fill and Auto are tested on it below.
    const style::SizeSpec main_spec = s.flex_basis.kind != style::SizeKind::Auto ? s.flex_basis : main_size_spec;
    float pref_main = size_on(t_.preferred_size[c], main);
    // In a column this corrects the pass A height for the cross space the item really has.
    if (main_size_spec.kind == style::SizeKind::Auto && has_flag(t_, c, kWidthDependentHeight)) {
      pref_main = measure(c, a, align, main);
    }
    length::FlexItem& f = flex[i];
    f.item = i;
    f.min = lower_bound(s, main);
    f.max = upper_bound(s, main);
    const float grow = usable_factor(s.flex_grow) ? s.flex_grow : 0.0f;
    if (main_size_spec.kind == style::SizeKind::Fill) {
      // The Fill value and the grow factor add up to one weight. Without a basis the base is zero,
      // so the content size does not give the item a head start.
      f.weight = grow + units::sanitize(main_size_spec.value);
      f.base = s.flex_basis.kind == style::SizeKind::Auto
                   ? 0.0f
                   : clamp_solve(measure::resolve_size(s.flex_basis, L, pref_main,
                                              size_on(t_.min_content_size[c], main), vp_, false),
                                 s, main);
    } else {
      f.weight = grow;
      const style::SizeKind k = main_spec.kind;
      const float raw = (k == style::SizeKind::Auto || k == style::SizeKind::Fill || k == style::SizeKind::MaxContent)
                            ? pref_main
                            : measure::resolve_size(main_spec, L, pref_main,
                                           size_on(t_.min_content_size[c], main), vp_, false);
      f.base = clamp_solve(raw, s, main);
      const style::SizeKind ck = spec_on(s, cross).kind;
      // An Auto main size can follow the cross size through the ratio, if the cross size is given
      // or stretched. Cross size 50 with ratio 2 gives a base of 100 in a row and 25 in a column.
      // Items with a weight are left out, since growing would break the ratio.
      if (f.weight == 0.0f && main_size_spec.kind == style::SizeKind::Auto && valid_ratio(s) &&
          (ck != style::SizeKind::Auto || align == style::Align::Stretch)) {
        const float cs = clamp_solve(
            (ck == style::SizeKind::Auto || ck == style::SizeKind::Fill)
                ? a
                : measure::resolve_size(spec_on(s, cross), a, size_on(t_.preferred_size[c], cross),
                               size_on(t_.min_content_size[c], cross), vp_, false),
            s, cross);
        const float r = *s.aspect_ratio;
        f.base = clamp_solve(horizontal ? cs * r : cs / r, s, main);
      }
    }
  }

  // Step 2: grow or shrink.
  grow_or_shrink(0, count, L, g, horizontal);

  // Step 3: cross sizes, column re-measure, baselines.
  bool base_changed = false;
  float max_ascent = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = items[i];
    const style::LayoutStyle& s = t_.styles[c];
    const style::Align align = resolved_alignment(s, ps);
    const float a = non_negative(K - cross_margins[i]);
    const float m = sizes[i];
    const style::SizeSpec& cross_spec = spec_on(s, cross);
    float cs;
    // Derives the cross size from the final main size. The excluded case, Auto on both axes with
    // Stretch, works the other way round: step 1 may have taken the main size from the cross size.
    if (cross_spec.kind == style::SizeKind::Auto && valid_ratio(s) &&
        !(spec_on(s, main).kind == style::SizeKind::Auto && align == style::Align::Stretch)) {
      const float r = *s.aspect_ratio;
      cs = horizontal ? m / r : m * r;
    } else if (cross_spec.kind == style::SizeKind::Fill) {
      cs = a;
    } else {
      cs = measure::resolve_size(cross_spec, a, size_on(t_.preferred_size[c], cross),
                        size_on(t_.min_content_size[c], cross), vp_, align == style::Align::Stretch);
    }
    cs = clamp_solve(cs, s, cross);
    if (horizontal) {
      // Text height follows the width fixed in step 2, so this cannot move any earlier.
      if (const auto th = wrapped_height(t_, c, m, env_.sizer)) {
        cs = *th;
      } else if (s.height.kind == style::SizeKind::Auto && has_flag(t_, c, kWidthDependentHeight)) {
        // A container's measured height is raised to at least its own padding before the style
        // limits apply.
        cs = clamp_solve(std::max(measure(c, m, align, measure::Axis::Height),
                                  paddings(s, measure::Axis::Height)),
                         s, measure::Axis::Height);
      }
      // Each ascent is kept per item and the largest for the row; placement needs both to line the
      // baselines up.
      if (align == style::Align::Baseline) {
        ascents[i] = item_ascent(c, cs);
        max_ascent = std::max(max_ascent, ascents[i]);
      }
    } else if (s.height.kind == style::SizeKind::Auto) {
      // In a column the height is the main size, and it is only certain now that the width is. A
      // text with a base of 20 that wraps to 60 at this width gets 60 as its new base.
      std::optional<float> h = wrapped_height(t_, c, cs, env_.sizer);
      if (!h && t_.first_child[c] != kNone && has_flag(t_, c, kWidthDependentHeight)) {
        h = clamp_solve(measure(c, cs, style::Align::Stretch, measure::Axis::Height), s, measure::Axis::Height);
      }
      if (h && std::fabs(*h - m) > 0.01f) {
        flex[i].base = *h;
        base_changed = true;
      }
    }
    crosses[i] = cs;
  }
  // The corrected bases change how much space is left, so all items are resolved again. The cross
  // sizes stay as they are.
  if (base_changed) grow_or_shrink(0, count, L, g, horizontal);

  // Step 4: the main-axis extent, and the scroll range it gives.
  float outer_sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) outer_sum += sizes[i] + main_margins[i];
  const float gaps = count > 0 ? g * static_cast<float>(count - 1) : 0.0f;
  const float extent = paddings(ps, main) + outer_sum + gaps;
  // layout_children clamped the offset against this content size already;
  // only a new extent can move it. The offset asked for is clamped again
  // against the new extent, not the one cut to the measured content: that
  // cut would otherwise hold every frame, and the end of a content taller
  // than its measure could never be reached.
  units::Fixed2 scroll = t_.scroll_offset_fixed[n];
  if (std::fabs(extent - size_on(t_.content_size[n], main)) > 0.5f) {
    // clamp_scroll takes its range from content_size, so the new extent must be stored before the
    // call.
    set_on(t_.content_size[n], main, extent);
    t_.scroll_offset_fixed[n] = requested_scroll_;
    t_.scroll_offset[n] = units::Vec2{units::from_fixed64(requested_scroll_.x), units::from_fixed64(requested_scroll_.y)};
    scroll = clamp_scroll(n);
  }

  // Step 5: distribution.
  const float free = non_negative(L - outer_sum - gaps);
  float extra = 0.0f;
  const float offset = distribution_offset(ps.justify_content, free, count, &extra);
  const float spacing = g + extra;

  // Step 6 and 7: placement.
  const float main_start = size_on(units::Size{content.x, content.y}, main);
  const float cross_start = size_on(units::Size{content.x, content.y}, cross);
  float dist = offset;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = items[i];
    const style::LayoutStyle& s = t_.styles[c];
    const style::Align align = resolved_alignment(s, ps);
    const float a = non_negative(K - cross_margins[i]);
    const float size = sizes[i];
    const float ms = start_margin(s, main);
    const float me = end_margin(s, main);
    // A reversed line measures the same running distance from the far end. With L 300, end margin
    // 5 and size 50, the first item lands at 300 - 5 - 50 = 245.
    const float pos_main = reversed ? main_start + L - (dist + me) - size : main_start + dist + ms;
    dist += ms + size + me + spacing;

    const float cs = crosses[i];
    float off = 0.0f;
    if (align == style::Align::Baseline && horizontal) {
      // Moves the item down until its baseline meets the lowest one: with ascents 18 and 12, the
      // second item moves by 6.
      off = std::max(max_ascent - ascents[i], 0.0f);
    } else {
      off = align_offset(align, a, cs);
    }
    float pos_cross;
    if (!horizontal && ps.rtl) {
      // A right-to-left column keeps its vertical order and is mirrored across, so Start alignment
      // means the right edge.
      pos_cross = cross_start + K - end_margin(s, cross) - off - cs;
    } else {
      pos_cross = cross_start + start_margin(s, cross) + off;
    }
    units::Rect box = horizontal ? units::Rect{pos_main, pos_cross, size, cs} : units::Rect{pos_cross, pos_main, cs, size};
    if (s.position == style::Position::Relative) {
      box.x += relative_shift(s.inset_left, s.inset_right);
      box.y += relative_shift(s.inset_top, s.inset_bottom);
    }
    store_box(c, box, scroll, true);
  }
}

// Lays out a container whose items may break onto several lines. Lines are cut from the base
// sizes, then each line grows, shrinks and aligns on its own, and the lines are spread over the
// cross axis by align_content. The scroll offset is read after the cross extent is known, as that
// extent sets its range.
void Solver::layout_flex_wrap(std::uint32_t n, units::Rect content) {
  const style::LayoutStyle& ps = t_.styles[n];
  const bool horizontal = style::is_row_kind(ps.mode);
  const measure::Axis main = horizontal ? measure::Axis::Width : measure::Axis::Height;
  const measure::Axis cross = other_axis(main);
  const bool reversed =
      (ps.mode == style::LayoutMode::RowReverse || ps.mode == style::LayoutMode::ColumnReverse) !=
      (horizontal && ps.rtl != 0);
  const float L = size_on(units::Size{content.width, content.height}, main);
  const float K = size_on(units::Size{content.width, content.height}, cross);
  const float g = horizontal ? column_gap_of(ps) : row_gap_of(ps);
  const float cross_gap = horizontal ? row_gap_of(ps) : column_gap_of(ps);
  auto& items = t_.scratch_children;
  const std::size_t count = items.size();
  auto& flex = t_.scratch_flex_items;
  auto& sizes = t_.scratch_base_sizes;
  auto& crosses = t_.scratch_cross_sizes;
  auto& ascents = t_.scratch_baselines;
  auto& lines = t_.scratch_lines;
  flex.assign(count, length::FlexItem{});
  sizes.assign(count, 0.0f);
  crosses.assign(count, 0.0f);
  ascents.assign(count, 0.0f);
  sanitize_item_margins(main, cross);
  const auto& main_margins = t_.scratch_main_margins;
  const auto& cross_margins = t_.scratch_cross_margins;
  lines.clear();

  // Measures an Auto cross size at main size m; nullopt when nothing applies.
  const auto measure_cross = [&](std::uint32_t c, float m) -> std::optional<float> {
    const style::LayoutStyle& s = t_.styles[c];
    if (horizontal) {
      if (const auto th = wrapped_height(t_, c, m, env_.sizer)) return th;
    }
    if (has_flag(t_, c, kWidthDependentHeight)) {
      return clamp_solve(measure(c, m, style::Align::Stretch, cross), s, cross);
    }
    return std::nullopt;
  };

  // Step 1: bases and cross sizes.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = items[i];
    const style::LayoutStyle& s = t_.styles[c];
    const float a = non_negative(K - cross_margins[i]);
    const style::SizeSpec& main_size_spec = spec_on(s, main);
    const style::SizeSpec main_spec = s.flex_basis.kind != style::SizeKind::Auto ? s.flex_basis : main_size_spec;
    const style::SizeSpec& cross_spec = spec_on(s, cross);
    const float pref_main = size_on(t_.preferred_size[c], main);
    const float pref_cross = size_on(t_.preferred_size[c], cross);
    const auto cross_resolved = [&] {
      const style::SizeKind k = cross_spec.kind;
      return (k == style::SizeKind::Auto || k == style::SizeKind::Fill || k == style::SizeKind::MaxContent)
                 ? pref_cross
                 : measure::resolve_size(cross_spec, a, pref_cross, size_on(t_.min_content_size[c], cross),
                                vp_, false);
    };
    float base;
    if (main_spec.kind == style::SizeKind::Fill) {
      // A Fill item enters line breaking with its minimum only, so it does not claim a line by
      // itself. It takes the rest of its line in step 3.
      base = lower_bound(s, main);
    } else if (main_spec.kind == style::SizeKind::Auto) {
      base = pref_main;
      if (cross_spec.kind != style::SizeKind::Auto && valid_ratio(s)) {
        const float cv = clamp_solve(cross_resolved(), s, cross);
        // A cross size that is given settles an Auto main size through the ratio, and line
        // breaking then sees the derived size.
        base = horizontal ? cv * *s.aspect_ratio : cv / *s.aspect_ratio;
      }
    } else {
      base = measure::resolve_size(main_spec, L, pref_main, size_on(t_.min_content_size[c], main), vp_,
                          false);
    }
    base = clamp_solve(base, s, main);
    float cs;
    if (main_size_spec.kind != style::SizeKind::Auto && cross_spec.kind == style::SizeKind::Auto &&
        valid_ratio(s)) {
      cs = horizontal ? base / *s.aspect_ratio : base * *s.aspect_ratio;
    } else {
      cs = cross_resolved();
    }
    cs = clamp_solve(cs, s, cross);
    // A Fill item is skipped because its main size is still just the minimum, and measuring at
    // that width would give a height that is far too large.
    if (cross_spec.kind == style::SizeKind::Auto && main_spec.kind != style::SizeKind::Fill) {
      if (const auto mc = measure_cross(c, base)) cs = *mc;
    }
    const float grow = usable_factor(s.flex_grow) ? s.flex_grow : 0.0f;
    length::FlexItem& f = flex[i];
    f.item = i;
    f.weight = grow + (main_size_spec.kind == style::SizeKind::Fill ? units::sanitize(main_size_spec.value) : 0.0f);
    f.base = base;
    f.min = lower_bound(s, main);
    f.max = upper_bound(s, main);
    sizes[i] = base;
    crosses[i] = cs;
  }

  // Returns the thickness of a line and, as a side effect, refreshes the ascents of its items. It
  // must run again if their cross sizes change. As in flow_intrinsic, baseline items can make a
  // line thicker than its tallest item.
  const auto line_cross = [&](std::size_t start, std::size_t end, float* max_asc) {
    float size = 0.0f;
    float asc = 0.0f;
    float desc = 0.0f;
    bool baseline = false;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t c = items[i];
      const style::LayoutStyle& s = t_.styles[c];
      const float outer = crosses[i] + cross_margins[i];
      size = std::max(size, outer);
      if (horizontal && resolved_alignment(s, ps) == style::Align::Baseline) {
        baseline = true;
        ascents[i] = item_ascent(c, crosses[i]);
        asc = std::max(asc, ascents[i]);
        desc = std::max(desc, non_negative(outer - ascents[i]));
      }
    }
    *max_asc = asc;
    return baseline ? std::max(size, asc + desc) : size;
  };

  // Step 2: breaking into lines.
  {
    std::size_t start = 0;
    float extent = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      const float outer = sizes[i] + main_margins[i];
      // The first item of a line is accepted even if it is too long, so a line is never empty. The
      // small tolerance keeps rounding from breaking a line that fits exactly. With L 100, gap 10
      // and three items of 40, two make 90 and the third would make 140, so the lines hold two
      // items and one.
      if (i > start && extent + g + outer > L + 0.001f) {
        lines.push_back({start, i, 0.0f});
        start = i;
        extent = outer;
      } else {
        extent = i > start ? extent + g + outer : outer;
      }
    }
    // The loop closes a line only when the next one begins, so the last is added here. With no
    // items there is no line at all.
    if (count > start) lines.push_back({start, count, 0.0f});
  }

  // Step 3: sizing each line on its own.
  for (FlexLine& line : lines) {
    const std::size_t start = line.first_item;
    const std::size_t end = line.end_item;
    grow_or_shrink(start, end, L, g, horizontal);
    bool flexible = false;
    for (std::size_t i = start; i < end; ++i) {
      if (flex[i].weight > 0.0f || usable_factor(t_.styles[items[i]].flex_shrink)) flexible = true;
    }
    // A line with no weight and no shrink factor keeps its bases, so the cross sizes from step 1
    // still hold and measuring is skipped.
    if (flexible) {
      for (std::size_t i = start; i < end; ++i) {
        const std::uint32_t c = items[i];
        const style::LayoutStyle& s = t_.styles[c];
        if (spec_on(s, cross).kind != style::SizeKind::Auto) continue;
        const float m = sizes[i];
        // A ratio with a given main size decides the cross size; measuring is the fallback. The
        // same choice is made in step 1 and must match it.
        if (valid_ratio(s) && spec_on(s, main).kind != style::SizeKind::Auto) {
          crosses[i] = clamp_solve(horizontal ? m / *s.aspect_ratio : m * *s.aspect_ratio, s, cross);
        } else if (const auto mc = measure_cross(c, m)) {
          crosses[i] = *mc;
        }
      }
    }
    float unused = 0.0f;
    line.cross_size = line_cross(start, end, &unused);
  }

  // Step 4: the cross extent.
  float lines_sum = 0.0f;
  for (const FlexLine& line : lines) lines_sum += line.cross_size;
  // The check keeps the unsigned size() - 1 from wrapping when there are no lines.
  if (!lines.empty()) lines_sum += cross_gap * static_cast<float>(lines.size() - 1);
  // Only the cross extent is replaced. It comes before clamp_scroll, which would otherwise work
  // with the estimate from pass A.
  set_on(t_.content_size[n], cross, paddings(ps, cross) + lines_sum);
  const units::Fixed2 scroll = clamp_scroll(n);

  // Step 5: lines along the cross axis.
  float line_extra = 0.0f;
  const float line_offset =
      distribution_offset(ps.align_content, non_negative(K - lines_sum), lines.size(), &line_extra);

  // Step 6: items within their lines.
  const float main_start = size_on(units::Size{content.x, content.y}, main);
  const float cross_start = size_on(units::Size{content.x, content.y}, cross);
  float line_pos = line_offset;
  for (const FlexLine& line : lines) {
    const std::size_t start = line.first_item;
    const std::size_t end = line.end_item;
    float max_asc = 0.0f;
    // Called again for the line's largest ascent, which step 3 dropped. The cross sizes have not
    // changed since, so the thickness would come out the same.
    line_cross(start, end, &max_asc);
    float outer_sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) {
      outer_sum += sizes[i] + main_margins[i];
    }
    const float gaps = g * static_cast<float>(end - start - 1);
    float extra = 0.0f;
    const float offset = distribution_offset(ps.justify_content, non_negative(L - outer_sum - gaps),
                                             end - start, &extra);
    const float spacing = g + extra;
    float dist = offset;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t c = items[i];
      const style::LayoutStyle& s = t_.styles[c];
      const style::Align align = resolved_alignment(s, ps);
      const float size = sizes[i];
      const float ms = start_margin(s, main);
      const float me = end_margin(s, main);
      const float pos_main =
          reversed ? main_start + L - (dist + me) - size : main_start + dist + ms;
      dist += ms + size + me + spacing;

      const float a = non_negative(line.cross_size - cross_margins[i]);
      const style::SizeKind ck = spec_on(s, cross).kind;
      float cs = crosses[i];
      // An item whose cross size came from its ratio is not stretched, as stretching would undo
      // the ratio.
      const bool ratio_sized = spec_on(s, main).kind != style::SizeKind::Auto && valid_ratio(s);
      if (ck == style::SizeKind::Fill || (ck == style::SizeKind::Auto && align == style::Align::Stretch && !ratio_sized)) {
        // Stretching fills the thickness of the item's own line, not the whole container.
        cs = clamp_solve(a, s, cross);
      }
      const float off = (align == style::Align::Baseline && horizontal)
                            ? std::max(max_asc - ascents[i], 0.0f)
                            : align_offset(align, a, cs);
      float pos_cross;
      if (!horizontal && ps.rtl) {
        // In a right-to-left column the lines stack from the right edge, so the line position is
        // subtracted along with the margin.
        pos_cross = cross_start + K - (line_pos + end_margin(s, cross) + off) - cs;
      } else {
        pos_cross = cross_start + line_pos + start_margin(s, cross) + off;
      }
      units::Rect box =
          horizontal ? units::Rect{pos_main, pos_cross, size, cs} : units::Rect{pos_cross, pos_main, cs, size};
      if (s.position == style::Position::Relative) {
        box.x += relative_shift(s.inset_left, s.inset_right);
        box.y += relative_shift(s.inset_top, s.inset_bottom);
      }
      store_box(c, box, scroll, false);
    }
    line_pos += line.cross_size + cross_gap + line_extra;
  }
}

// Works out the content box of a placed node and hands it to the layout of its mode. The scratch
// item list is filled just before and belongs to this node until the mode's layout returns.
void Solver::layout_children(std::uint32_t n) {
  const style::LayoutStyle& s = t_.styles[n];
  const units::Rect& r = t_.rect[n];
  units::Rect content;
  const bool finite_rect =
      std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
  const bool infinite_padding = std::isinf(s.padding.left) || std::isinf(s.padding.top) ||
                                std::isinf(s.padding.right) || std::isinf(s.padding.bottom);
  // A box or padding that is not finite leaves the content as an empty rectangle at the origin, so
  // the children get finite positions. NaN padding does not count as infinite and goes through
  // sanitize.
  if (finite_rect && !infinite_padding) {
    const float left = units::sanitize(s.padding.left);
    const float top = units::sanitize(s.padding.top);
    content = {r.x + left, r.y + top, non_negative(r.width - left - units::sanitize(s.padding.right)),
               non_negative(r.height - top - units::sanitize(s.padding.bottom))};
  }
  // Must be saved before clamp_scroll overwrites the stored offset; layout_flex goes back to it
  // when the content extent changes.
  requested_scroll_ = t_.scroll_offset_fixed[n];
  const units::Fixed2 scroll = clamp_scroll(n);
  collect_in_flow(n, true);
  if (s.mode == style::LayoutMode::Grid) {
    t_.layout_grid(n, content, scroll.x, scroll.y, vp_, s_, s.grid_columns, env_.sizer);
  } else if (style::is_row_kind(s.mode) || style::is_column_kind(s.mode)) {
    if (s.wrap) {
      // The flex layouts are not given the scroll offset, because they may change the content size
      // and then clamp it again themselves.
      layout_flex_wrap(n, content);
    } else {
      layout_flex(n, content);
    }
  } else {
    layout_stack(n, content, scroll);
  }
  // Absolute children come last: a flex layout may clamp the scroll offset
  // again when its content extent changes, and they must scroll with their
  // in-flow siblings by the final offset.
  const units::Fixed2 final_scroll = t_.scroll_offset_fixed[n];
  for (std::uint32_t c = t_.first_child[n]; c != kNone; c = t_.next_sibling[c]) {
    const style::LayoutStyle& cs = t_.styles[c];
    if (!cs.overlay && cs.position == style::Position::Absolute) place_absolute(n, c, content, final_scroll);
  }
}

// Visits nodes by rising index, so a parent has placed its children, and marked the ones that
// moved, before the loop reaches them. A change thus travels down the tree in one sweep.
void Solver::pass_b() {
  const std::uint32_t count = t_.node_count();
  t_.sticky_nodes.clear();
  for (std::uint32_t n = 0; n < count; ++n) {
    // Recorded before the early exits, so sticky nodes without children or without changes are
    // still in the list for apply_sticky.
    if (t_.styles[n].position == style::Position::Sticky) t_.sticky_nodes.push_back(n);
    if (t_.parent[n] == kNone) place_root(n);
    if (t_.first_child[n] == kNone) continue;
    // A node that is neither dirty nor moved keeps the children's boxes from the previous solve,
    // and the subtree is entered only where a node in it is marked itself.
    if ((t_.node_state[n].flags & (kLayoutDirty | kRectChanged)) == 0) continue;
    layout_children(n);
  }
}

}  // namespace

void LayoutTree::compute_layout(float viewport_width, float viewport_height, float scale,
                                text_sizer::TextSizer* sizer) noexcept {
  if (parent.empty()) return;
  // A scale that is zero, negative, NaN or infinite becomes 1, and a smaller one than 0.25 is
  // raised to it: 0.1 becomes 0.25, 2 stays 2.
  const float s = (scale > 0.0f && std::isfinite(scale)) ? std::max(scale, 0.25f) : 1.0f;
  const measure::Viewport viewport{units::sanitize(viewport_width), units::sanitize(viewport_height)};
  // On a hit neither pass runs and the boxes stay as they are.
  if (reuse_previous_solve(viewport, s, sizer)) {
    last_scale = s;
    retained_.solved = true;
    return;
  }
  record_solve_input(viewport, s, sizer);
  // One zeroed entry per content record, set up before pass A because leaf_intrinsic already asks
  // for the text of leaves.
  solve_text_state_.assign(content_records.size(), 0);
  begin_text_measures(sizer);
  solving_ = true;
  Solver solver(*this, viewport, s, sizer);

  // Measures taken in the bottom-up pass must not find the previous frame's
  // memo entries: that tree had other nodes under the same indices.
  begin_measure_pass();
  solver.pass_a();

  begin_measure_pass();
  solver.pass_b();

  // Sticky shifts start from finished boxes, so they wait until the whole tree is placed.
  if (!sticky_nodes.empty()) apply_sticky(s);
  for (NodeState& st : node_state) {
    // Cleared only now, since pass B reads both flags while it runs. kWidthDependentHeight stays:
    // clean nodes skip pass A next time and still need it.
    st.flags &= static_cast<std::uint16_t>(~(kLayoutDirty | kRectChanged));
  }
  solving_ = false;
  // Updated after the passes because place_root and store_box compare the new scale with the old
  // one.
  last_scale = s;
  retained_.solved = true;
}

void LayoutTree::compute_layout(float viewport_width, float viewport_height, float scale) noexcept {
  compute_layout(viewport_width, viewport_height, scale, nullptr);
}

}  // namespace welmo_layout::tree
