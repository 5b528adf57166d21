/*
 * Answers how large a node becomes when its other dimension is given, before any box is placed.
 * measure_subtree is the centre: it sends leaves to the text measure, wrapping containers to
 * measure_wrapped_flow and grids to measure_grid_height, and these call back into it for children
 * whose height depends on their width. Two caches avoid repeated work, one for text measures and
 * one with a single answer per node, and both use generation numbers to tell current entries from
 * old ones. begin_text_measures has to run before a solve that is to keep text measures. The
 * preferred and minimum sizes of the nodes are read here, never computed.
 */
#include "welmo-layout/measure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "welmo-arena/hash.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"

namespace welmo_layout::measure {

// The ratio is width over height. A dimension that was set leads and the automatic one follows, so
// 200 wide at ratio 2 becomes 100 high. If both are set, or the ratio is missing, not positive or
// not finite, the size comes back unchanged.
units::Size apply_aspect_ratio(units::Size size, const style::LayoutStyle& s) {
  if (!s.aspect_ratio) return size;
  const float r = *s.aspect_ratio;
  if (!(r > 0.0f) || !std::isfinite(r)) return size;
  const bool width_auto = s.width.kind == style::SizeKind::Auto;
  const bool height_auto = s.height.kind == style::SizeKind::Auto;
  const auto cw = [&](float v) {
    const float c = clamp_to_style(v, s, Axis::Width);
    // A NaN that survives clamping would spread into the box, so the minimum stands in for it.
    return std::isnan(c) ? min_bound(s, Axis::Width) : c;
  };
  const auto ch = [&](float v) {
    const float c = clamp_to_style(v, s, Axis::Height);
    return std::isnan(c) ? min_bound(s, Axis::Height) : c;
  };
  if (!width_auto && height_auto) {
    const float w = clamp_to_style(size.width, s, Axis::Width);
    return {w, ch(w / r)};
  }
  if (width_auto && !height_auto) {
    const float h = clamp_to_style(size.height, s, Axis::Height);
    return {cw(h * r), h};
  }
  if (width_auto && height_auto) {
    if (size.width > 0.0f) {
      const float w1 = clamp_to_style(size.width, s, Axis::Width);
      // The width is worked out again from the clamped height so that the ratio survives a bound:
      // 400 wide at ratio 2 with a maximum height of 100 becomes 200 by 100.
      const float h = ch(w1 / r);
      return {cw(h * r), h};
    }
    if (size.height > 0.0f) {
      const float h1 = clamp_to_style(size.height, s, Axis::Height);
      const float w = cw(h1 * r);
      return {w, ch(w / r)};
    }
  }
  return size;
}

}  // namespace welmo_layout::measure

namespace welmo_layout::tree {

using measure::clamp_to_style;
using measure::column_gap_of;
using measure::is_in_flow;
using measure::margin_on;
using measure::min_bound;
using measure::other_axis;
using measure::padding_on;
using measure::resolve_size;
using measure::resolved_alignment;
using measure::row_gap_of;
using measure::spec_on;

namespace {

float size_on(const units::Size& s, measure::Axis axis) { return axis == measure::Axis::Width ? s.width : s.height; }
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }  // NaN -> 0

}  // namespace

void LayoutTree::begin_text_measures(const text_sizer::TextSizer* sizer) noexcept {
  // Kept answers stand in for asking again only when the sizer says its
  // measures follow from their arguments; the built-in estimate does.
  keep_text_measures_ = sizer == nullptr || sizer->pure_measures();
  // One hash per content record, where 0 means not hashed yet. The records must exist before this
  // call, as the size is taken now.
  solve_text_hash_.assign(content_records.size(), 0);
  text_measures_used_ = 0;
  if (!keep_text_measures_) return;
  // Room for the two measures of every text leaf at half load; beyond the
  // largest table the rest are measured without keeping.
  constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
  // The size stays a power of two because probing wraps with a bit mask: 100 records want 400
  // entries and get 512.
  std::size_t want = 64;
  while (want < content_records.size() * 4 && want < kMaxEntries) want *= 2;
  // Raising the generation makes all old entries count as free without touching them. Before the
  // counter can wrap, the table is wiped, since entries from an old round could otherwise look
  // current.
  if (text_measures_.size() < want || text_measure_generation_ == 0xFFFFFFFFu) {
    text_measures_.assign(want, TextMeasure{});
    text_measure_generation_ = 0;
  }
  ++text_measure_generation_;
}

// Looks the measure up by text, font, font size and wrap width, and asks the sizer, or the
// built-in estimate if there is none, only when no kept answer matches.
text_sizer::TextMetrics LayoutTree::measure_node_text(std::uint32_t node, std::string_view text, float wrap_width,
                                                      text_sizer::TextSizer* sizer) {
  const std::uint32_t index = contains(node) ? node_state[node].content_record : kNone;
  const ContentRecord* rec = index < content_records.size() ? &content_records[index] : nullptr;
  const text_sizer::FontId font = rec != nullptr ? rec->font : 0;
  const float font_size = rec != nullptr ? rec->font_size : 0.0f;
  const auto measure = [&] {
    if (sizer != nullptr) return sizer->measure(text, font, font_size, true, wrap_width);
    return types::estimate_text_metrics(text, font_size, wrap_width);
  };
  // Only a record's own slice can be kept: the entry finds its bytes again
  // in text_bytes, which a solve does not write.
  if (!solving_ || !keep_text_measures_ || index >= solve_text_hash_.size() || text_measures_.empty() ||
      text.size() != rec->text_length ||
      text.data() != reinterpret_cast<const char*>(text_bytes.data()) + rec->text_offset) {
    // The order of the tests above matters: the index check comes before rec is read, because rec
    // is null for a node without a record.
    return measure();
  }
  std::uint64_t& text_hash = solve_text_hash_[index];
  // Setting the lowest bit keeps a real hash from being 0, so the text is hashed at most once per
  // solve.
  if (text_hash == 0) text_hash = welmo_arena::hash::hash_bytes(text, 0) | 1u;
  const std::uint64_t key_hash = welmo_arena::hash::mix(
      welmo_arena::hash::mix(text_hash, (std::uint64_t{font} << 32) | std::bit_cast<std::uint32_t>(font_size)),
      std::bit_cast<std::uint32_t>(wrap_width));
  const std::size_t mask = text_measures_.size() - 1;
  for (std::size_t i = key_hash & mask;; i = (i + 1) & mask) {
    TextMeasure& e = text_measures_[i];
    // An entry of another generation is a free slot and ends the probe, which proves that the
    // measure has not been kept yet.
    if (e.generation != text_measure_generation_) {
      const text_sizer::TextMetrics m = measure();
      // At most half full, so every probe ends at a free slot.
      if ((text_measures_used_ + 1) * 2 <= text_measures_.size()) {
        e = TextMeasure{key_hash, text_measure_generation_, rec->text_offset, rec->text_length, font, font_size,
                        wrap_width, m};
        ++text_measures_used_;
      }
      return m;
    }
    // The hash only sorts out quickly; the text itself is compared too, so a collision cannot
    // return another text's metrics. Floats are compared by their bits, which lets a NaN width
    // match itself.
    if (e.hash == key_hash && e.text_length == text.size() && e.font == font &&
        std::bit_cast<std::uint32_t>(e.font_size) == std::bit_cast<std::uint32_t>(font_size) &&
        std::bit_cast<std::uint32_t>(e.wrap_width) == std::bit_cast<std::uint32_t>(wrap_width) &&
        std::memcmp(text_bytes.data() + e.text_offset, text.data(), text.size()) == 0) {
      return e.metrics;
    }
  }
}

// Answers only for a leaf that wraps and has an automatic height. It also stores the content size
// and, for text, the baseline, so after calls with several widths those of the last one stand. Ask
// with the final width last.
std::optional<float> LayoutTree::text_height_for_width(std::uint32_t node, float width,
                                                       text_sizer::TextSizer* sizer) {
  touch();
  if (!contains(node)) return std::nullopt;
  const style::LayoutStyle& s = styles[node];
  if (first_child[node] != kNone || s.text_wrap != style::TextWrap::Wrap ||
      s.height.kind != style::SizeKind::Auto) {
    return std::nullopt;
  }
  const float ph = padding_on(s, measure::Axis::Width);
  const float pv = padding_on(s, measure::Axis::Height);
  // fmax: a NaN width measures at the 1 px floor rather than at NaN.
  const float u = std::fmax(width - ph, 1.0f);

  if (const auto text = solve_text(node)) {
    ContentRecord& rec = content_records[node_state[node].content_record];
    // Within 0.001 px the cached metrics stand: no reshaping while a width
    // jitters between frames.
    if (std::isnan(rec.wrap_width) || std::fabs(rec.wrap_width - u) > 0.001f) {
      rec.wrapped = measure_node_text(node, *text, u, sizer);
      rec.wrap_width = u;
    }
    const text_sizer::TextMetrics& m = rec.wrapped;
    const float baseline = (std::isfinite(m.ascent) && m.ascent > 0.0f) ? m.ascent : 0.0f;
    rec.baseline = baseline;
    node_state[node].baseline = baseline;
    content_size[node] = {ph + units::sanitize(m.width), pv + units::sanitize(m.height)};
  } else {
    const units::Size is = intrinsic_size[node];
    // The half pixel keeps rounding from adding a line. Without text the lines are estimated: an
    // intrinsic 250 by 20 in a width of 100 takes 3 lines, so 60 high.
    if (is.width > u + 0.5f && is.height > 0.0f) {
      const float lines = std::max(std::ceil(is.width / u), 1.0f);
      content_size[node] = {ph + std::min(u, is.width), pv + lines * is.height};
    } else {
      content_size[node] = {ph + is.width, pv + is.height};
    }
  }
  // Only the returned height is clamped; content_size keeps the full extent of the content.
  return clamp_to_style(content_size[node].height, s, measure::Axis::Height);
}

// An estimate that does without the occupancy bitmap: items fill rows in list order, and each row
// is as high as its tallest item. Explicit lines and row spans are not looked at.
float LayoutTree::measure_grid_height(std::uint32_t node, float inner_width, std::uint32_t depth,
                                      const measure::MeasureEnv& env) {
  const style::LayoutStyle& s = styles[node];
  const ContentRecord* rec = content_record_of(node);
  std::span<const style::GridTrack> columns;
  if (rec != nullptr && rec->kind == ContentKind::Grid) {
    const std::uint64_t end = std::uint64_t{rec->first_column_track} + rec->column_track_count;
    if (end <= grid_tracks.size()) {
      columns = std::span<const style::GridTrack>(grid_tracks).subspan(rec->first_column_track,
                                                                 rec->column_track_count);
    }
  }
  std::uint32_t n = std::max<std::uint32_t>(
      {s.grid_columns, static_cast<std::uint32_t>(columns.size()), s.grid_min_columns, 1u});
  const float column_gap = column_gap_of(s);
  const float row_gap = row_gap_of(s);
  // What is left after the gaps is split evenly: 320 wide with 3 columns and gap 10 gives 100
  // each. A fixed track uses its own width instead.
  const float equal_share =
      non_negative((inner_width - column_gap * static_cast<float>(n - 1)) / static_cast<float>(n));

  float rows_sum = 0.0f;
  std::uint32_t rows = 0;
  std::uint32_t cursor = 0;
  bool row_open = false;
  float tallest = 0.0f;
  float row_extent = 0.0f;
  const auto close_row = [&] {
    rows_sum += row_extent;
    ++rows;
    cursor = 0;
    row_open = false;
  };

  for (std::uint32_t c = first_child[node]; c != kNone && c < parent.size(); c = next_sibling[c]) {
    const style::LayoutStyle& cs = styles[c];
    if (!is_in_flow(cs)) continue;
    const std::uint32_t span = cs.grid_span.columns == 0 ? 1u : cs.grid_span.columns;
    float share = equal_share;
    if (cursor < columns.size() && columns[cursor].kind == 0) share = units::sanitize(columns[cursor].a);

    float h;
    if (cs.height.kind == style::SizeKind::Auto && (node_state[c].flags & kWidthDependentHeight) != 0) {
      h = measure_subtree(c, non_negative(share - margin_on(cs, measure::Axis::Width)),
                          resolved_alignment(cs, s), measure::Axis::Height, depth + 1, env);
    } else {
      h = clamp_to_style(preferred_size[c].height, cs, measure::Axis::Height);
    }
    // The row is as tall as its tallest item plus that item's margins.
    if (!row_open || h > tallest) {
      tallest = h;
      row_extent = h + margin_on(cs, measure::Axis::Height);
    }
    row_open = true;
    // An item wider than the grid counts as a full row, and reaching the last column closes the
    // row.
    cursor += std::min(span, n);
    if (cursor >= n) close_row();
  }
  // A last row that is only partly filled still counts.
  if (row_open) close_row();
  return rows == 0 ? 0.0f : rows_sum + row_gap * static_cast<float>(rows - 1);
}

// Returns the outer size along axis, padding included, when available is the space on the other
// axis. Below the depth limit children are measured recursively; beyond it the preferred size
// stands in, which bounds the recursion.
float LayoutTree::measure_subtree(std::uint32_t node, float available, style::Align alignment,
                                  measure::Axis axis, std::uint32_t depth, const measure::MeasureEnv& env) {
  touch();
  if (!contains(node)) return 0.0f;
  const style::LayoutStyle& s = styles[node];
  const float fallback = size_on(preferred_size[node], axis);
  if (depth > kMeasureMaxDepth) return fallback;

  if (first_child[node] == kNone) {
    if (axis == measure::Axis::Height) {
      if (const auto h = text_height_for_width(node, available, env.sizer)) return *h;
    }
    return fallback;
  }

  // The axis is packed above the alignment value, so alignments must stay below 16 for keys to
  // remain distinct.
  const std::uint8_t key = static_cast<std::uint8_t>(static_cast<std::uint8_t>(alignment) |
                                                     (axis == measure::Axis::Width ? 16u : 0u));
  // Generation 0 means no measuring pass has started: nothing in the memo
  // belongs to this tree's nodes yet.
  const bool use_memo =
      depth < kMeasureMemoDepth && node < measure_memo.size() && measure_generation != 0;
  if (use_memo) {
    const MeasureMemo& m = measure_memo[node];
    // Each node remembers only its latest question, so another width, alignment or axis replaces
    // the answer.
    if (m.generation == measure_generation && m.key == key &&
        std::bit_cast<std::uint32_t>(m.input) == std::bit_cast<std::uint32_t>(available)) {
      return m.result;
    }
  }

  const measure::Axis other = other_axis(axis);
  // Settles the node's own size on the other axis first, then takes off its padding, since the
  // children only get what is inside.
  const float inner = non_negative(
      clamp_to_style(measure::resolve_size(spec_on(s, other), available, size_on(preferred_size[node], other),
                                  size_on(min_content_size[node], other), env.viewport,
                                  alignment == style::Align::Stretch),
                     s, other) -
      padding_on(s, other));

  const bool row_kind = style::is_row_kind(s.mode);
  const bool column_kind = style::is_column_kind(s.mode);
  float extent = 0.0f;
  // measure_wrapped_flow already counts the padding; it is added only once.
  bool padded = false;

  if (s.wrap && ((row_kind && axis == measure::Axis::Height) || (column_kind && axis == measure::Axis::Width))) {
    extent = measure_wrapped_flow(node, inner, depth, env).cross;
    padded = true;
  } else if (s.mode == style::LayoutMode::Grid && axis == measure::Axis::Height) {
    extent = measure_grid_height(node, inner, depth, env);
  } else if (s.wrap || s.mode == style::LayoutMode::Grid) {
    // The main axis of a wrapping container and the width of a grid are not worked out here, so
    // the preferred size stands.
    return fallback;
  } else {
    const bool share_width = row_kind && axis == measure::Axis::Height;
    // These children divide the width left in a row: those that fill, and automatic ones whose
    // height changes with their width.
    const auto shares = [&](std::uint32_t c) {
      const style::LayoutStyle& cs = styles[c];
      return cs.width.kind == style::SizeKind::Fill ||
             (cs.width.kind == style::SizeKind::Auto &&
              (node_state[c].flags & kWidthDependentHeight) != 0);
    };
    const auto resolved_width = [&](std::uint32_t c) {
      const style::LayoutStyle& cs = styles[c];
      return clamp_to_style(measure::resolve_size(cs.width, inner, preferred_size[c].width,
                                         min_content_size[c].width, env.viewport, false),
                            cs, measure::Axis::Width);
    };

    std::uint32_t in_flow = 0;
    float share = 0.0f;
    if (share_width) {
      std::uint32_t sharing = 0;
      float used = 0.0f;
      for (std::uint32_t c = first_child[node]; c != kNone && c < parent.size();
           c = next_sibling[c]) {
        if (!is_in_flow(styles[c])) continue;
        ++in_flow;
        used += margin_on(styles[c], measure::Axis::Width);
        if (shares(c)) {
          ++sharing;
        } else {
          used += resolved_width(c);
        }
      }
      const float gaps = in_flow > 1 ? column_gap_of(s) * static_cast<float>(in_flow - 1) : 0.0f;
      // With 400 inside, gap 10, one child of 100 and two that share, 280 is left and each of the
      // two measures at 140.
      share = non_negative(inner - used - gaps);
      if (sharing > 1) share /= static_cast<float>(sharing);
    }

    const float own_size = fallback;
    float sum = 0.0f;
    float largest = 0.0f;
    std::uint32_t count = 0;
    for (std::uint32_t c = first_child[node]; c != kNone && c < parent.size();
         c = next_sibling[c]) {
      const style::LayoutStyle& cs = styles[c];
      if (!is_in_flow(cs)) continue;
      ++count;
      float t;
      if (share_width) {
        t = shares(c) ? share : resolved_width(c);
      } else {
        t = non_negative(inner - margin_on(cs, other));
      }
      const style::SizeSpec& spec = spec_on(cs, axis);
      float size;
      if (spec.kind == style::SizeKind::Auto && (node_state[c].flags & kWidthDependentHeight) != 0) {
        size = measure_subtree(c, t, resolved_alignment(cs, s), axis, depth + 1, env);
      } else {
        const float pref = size_on(preferred_size[c], axis);
        // While measuring there is no final parent size to fill, so a Fill child counts with its
        // preferred size.
        if (spec.kind == style::SizeKind::Auto || spec.kind == style::SizeKind::Fill ||
            spec.kind == style::SizeKind::MaxContent) {
          size = pref;
        } else {
          size = measure::resolve_size(spec, own_size, pref, size_on(min_content_size[c], axis),
                              env.viewport, false);
        }
        size = clamp_to_style(size, cs, axis);
      }
      const float contribution = margin_on(cs, axis) + size;
      sum += contribution;
      largest = std::max(largest, contribution);
    }

    // Along the main axis children add up with their gaps; across it the largest one decides.
    const bool main_axis = (row_kind && axis == measure::Axis::Width) || (column_kind && axis == measure::Axis::Height);
    if (main_axis) {
      const float gap = row_kind ? column_gap_of(s) : row_gap_of(s);
      extent = sum + (count > 1 ? gap * static_cast<float>(count - 1) : 0.0f);
    } else {
      extent = largest;
    }
  }

  const float result = clamp_to_style(padded ? extent : padding_on(s, axis) + extent, s, axis);
  // Reached only by computed results; the early returns above leave the memo as it was.
  if (use_memo) measure_memo[node] = MeasureMemo{measure_generation, available, result, key};
  return result;
}

// Breaks the children into lines and returns the extent on both axes with the padding already
// included, which is why measure_subtree must not add it again.
FlowExtent LayoutTree::measure_wrapped_flow(std::uint32_t node, float available_main,
                                            std::uint32_t depth, const measure::MeasureEnv& env) {
  touch();
  if (!contains(node)) return {};
  const style::LayoutStyle& s = styles[node];
  const bool horizontal = style::is_row_kind(s.mode);
  const measure::Axis main = horizontal ? measure::Axis::Width : measure::Axis::Height;
  const measure::Axis cross = other_axis(main);
  const float main_gap = horizontal ? column_gap_of(s) : row_gap_of(s);
  const float line_gap = horizontal ? row_gap_of(s) : column_gap_of(s);
  const float a = available_main;

  float main_extent = 0.0f;
  float cross_extent = 0.0f;
  std::uint32_t lines = 0;

  bool line_has_item = false;
  float line_extent = 0.0f;
  float line_cross = 0.0f;
  float line_ascent = 0.0f;
  float line_descent = 0.0f;
  const auto close_line = [&] {
    // Items aligned on a baseline can need more than the tallest of them: ascent 20 with descent
    // 10 beside ascent 12 with descent 28 takes 48, although neither is higher than 40.
    const float size = std::max(line_cross, line_ascent + line_descent);
    cross_extent += (lines > 0 ? line_gap : 0.0f) + size;
    main_extent = std::max(main_extent, line_extent);
    ++lines;
    line_has_item = false;
    line_extent = line_cross = line_ascent = line_descent = 0.0f;
  };

  for (std::uint32_t c = first_child[node]; c != kNone && c < parent.size(); c = next_sibling[c]) {
    const style::LayoutStyle& cs = styles[c];
    if (!is_in_flow(cs)) continue;
    // A flex basis other than Auto takes the place of the width or height on the main axis.
    const style::SizeSpec main_spec = cs.flex_basis.kind != style::SizeKind::Auto ? cs.flex_basis : spec_on(cs, main);
    float main_size;
    if (main_spec.kind == style::SizeKind::Fill) {
      // A Fill item takes only its minimum when lines are broken, so it does not force a new line
      // by itself.
      main_size = min_bound(cs, main);
    } else if (main_spec.kind == style::SizeKind::Auto) {
      main_size = size_on(preferred_size[c], main);
    } else {
      main_size = measure::resolve_size(main_spec, a, size_on(preferred_size[c], main),
                               size_on(min_content_size[c], main), env.viewport, false);
    }
    main_size = clamp_to_style(main_size, cs, main);
    const float item_main = main_size + margin_on(cs, main);

    float cross_size;
    if (spec_on(cs, cross).kind == style::SizeKind::Auto &&
        (node_state[c].flags & kWidthDependentHeight) != 0 && depth <= kMeasureMaxDepth) {
      // A Fill item's cross size is measured as if it had the whole line, as its final share is
      // not known yet.
      const float at = main_spec.kind == style::SizeKind::Fill
                           ? clamp_to_style(non_negative(a - margin_on(cs, main)), cs, main)
                           : main_size;
      cross_size = clamp_to_style(measure_subtree(c, at, style::Align::Stretch, cross, depth + 1, env), cs,
                                  cross);
    } else {
      cross_size = clamp_to_style(size_on(preferred_size[c], cross), cs, cross);
    }
    const float item_cross = cross_size + margin_on(cs, cross);

    // A line is never closed while empty, so an item wider than the space gets a line of its own.
    // With 100 available, gap 10 and three items of 40, the third would reach 140 and starts line
    // two. The tolerance absorbs rounding.
    if (line_has_item && line_extent + main_gap + item_main > a + 0.001f) close_line();
    line_extent = line_has_item ? line_extent + main_gap + item_main : item_main;
    line_has_item = true;
    line_cross = std::max(line_cross, item_cross);

    if (horizontal && resolved_alignment(cs, s) == style::Align::Baseline) {
      const float top_margin = units::sanitize(cs.margin.top);
      const float baseline = node_state[c].baseline;
      // Without a baseline the item stands with its bottom edge on the line's baseline.
      const float ascent = baseline > 0.0f ? top_margin + units::sanitize(cs.padding.top) + baseline
                                           : top_margin + cross_size;
      const float descent = std::max(item_cross - ascent, 0.0f);
      line_ascent = std::max(line_ascent, ascent);
      line_descent = std::max(line_descent, descent);
    }
  }
  if (line_has_item) close_line();

  return {padding_on(s, main) + main_extent, padding_on(s, cross) + cross_extent};
}

}  // namespace welmo_layout::tree
