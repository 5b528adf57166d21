/*
 * Merges two edited versions of a text line by line against their common base. Each side is diffed
 * against the base into hunks, and one loop walks both hunk lists in base order while a cursor
 * marks how much of the base is already written. A hunk that meets none of the other side is
 * applied as it is; hunks that meet are gathered into one region, rendered for both sides, and
 * written once if equal or between conflict markers if not. Lines carry no endings during the
 * merge, so one line ending is chosen for the whole result at the end.
 */
#include "vesk-dag/merge.hpp"

#include <algorithm>

#include "vesk-dag/diff.hpp"

namespace vesk_dag::merge {
namespace {

using Lines = std::span<const std::string_view>;

// Appends nothing when from is not below to, which callers rely on when a hunk starts where the
// last one ended.
void append_base(std::vector<std::string>& out, Lines base, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < base.size(); ++i) out.emplace_back(base[i]);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    // Drops a single '\r' before the '\n', so CRLF and LF versions of a line compare equal. A last
    // line without '\n' keeps its '\r'.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

bool contains_crlf(std::string_view text) { return text.find("\r\n") != std::string_view::npos; }

std::vector<MergeHunk> diff_hunks(Lines base_lines, Lines side_lines) {
  const auto edits = diff::myers_diff(base_lines, side_lines);
  std::vector<MergeHunk> hunks;
  for (std::size_t i = 0; i < edits.size();) {
    if (edits[i].kind == diff::EditKind::Equal) { ++i; continue; }
    MergeHunk h;
    h.base_start = edits[i].old_index;
    h.base_end = edits[i].old_index;
    for (; i < edits.size() && edits[i].kind != diff::EditKind::Equal; ++i) {
      const auto& e = edits[i];
      h.base_start = std::min(h.base_start, e.old_index);
      if (e.kind == diff::EditKind::Delete) {
        h.base_end = std::max(h.base_end, e.old_index + 1);
      } else {
        h.base_end = std::max(h.base_end, e.old_index);
        h.lines.emplace_back(side_lines[e.new_index]);
      }
    }
    hunks.push_back(std::move(h));
  }
  return hunks;
}

// Gives one side's version of a base region: its hunks replace their ranges and the base fills the
// gaps. The hunks must be in base order and lie inside the region.
std::vector<std::string> render_side(Lines base_lines, std::size_t region_start, std::size_t region_end,
                                     std::span<const MergeHunk> hunks) {
  std::vector<std::string> out;
  std::size_t pos = region_start;
  for (const auto& h : hunks) {
    append_base(out, base_lines, pos, h.base_start);
    out.insert(out.end(), h.lines.begin(), h.lines.end());
    pos = std::max(pos, h.base_end);
  }
  append_base(out, base_lines, pos, region_end);
  return out;
}

MergeResult merge_three_way(std::string_view base, std::string_view ours, std::string_view theirs) {
  // These shortcuts return a side as given, with its own line endings, even mixed ones.
  if (ours == theirs || theirs == base) return {std::string(ours), false};
  if (ours == base) return {std::string(theirs), false};

  const auto base_lines = split_lines(base);
  const auto ours_lines = split_lines(ours);
  const auto theirs_lines = split_lines(theirs);
  const auto oh = diff_hunks(base_lines, ours_lines);
  const auto th = diff_hunks(base_lines, theirs_lines);

  std::vector<std::string> out;
  bool conflicts = false;
  std::size_t cursor = 0;
  std::size_t oi = 0;
  std::size_t ti = 0;
  // Copies the untouched base up to the hunk, then moves the cursor past the lines it replaces.
  auto apply_alone = [&](const MergeHunk& h) {
    append_base(out, base_lines, cursor, h.base_start);
    out.insert(out.end(), h.lines.begin(), h.lines.end());
    cursor = h.base_end;
  };
  for (;;) {
    if (oi == oh.size() && ti == th.size()) {
      append_base(out, base_lines, cursor, base_lines.size());
      break;
    }
    if (oi == oh.size()) { apply_alone(th[ti++]); continue; }
    if (ti == th.size()) { apply_alone(oh[oi++]); continue; }
    const MergeHunk& o = oh[oi];
    const MergeHunk& t = th[ti];
    std::size_t region_start;
    if (t.base_start < o.base_end) {
      // The other side's hunk ends at or before ours, so it stands alone: 1..2 against 2..3 touch
      // without a conflict. Equal starts are excluded, so an insertion at 2..2 against a change of
      // 2..3 is taken as overlapping.
      if (o.base_start >= t.base_end && o.base_start != t.base_start) { apply_alone(t); ++ti; continue; }
      region_start = std::min(o.base_start, t.base_start);
    } else {
      // Equal starts here mean that our hunk is an insertion at the very point where the other
      // hunk begins, so the two have to be compared.
      if (o.base_start != t.base_start) { apply_alone(o); ++oi; continue; }
      region_start = o.base_start;
    }
    // Grow the region over every further hunk that starts inside it.
    const std::size_t o_first = oi++;
    const std::size_t t_first = ti++;
    std::size_t region_end = std::max(o.base_end, t.base_end);
    // Growth on one side can pull in a hunk of the other, hence the repeat. Ours 0..2 and 3..6
    // with theirs 1..4 and 5..7 end as one region 0..7. A hunk starting exactly at region_end
    // stays out.
    for (bool grew = true; grew;) {
      grew = false;
      while (oi < oh.size() && oh[oi].base_start < region_end) {
        region_end = std::max(region_end, oh[oi++].base_end);
        grew = true;
      }
      while (ti < th.size() && th[ti].base_start < region_end) {
        region_end = std::max(region_end, th[ti++].base_end);
        grew = true;
      }
    }
    append_base(out, base_lines, cursor, region_start);
    // Both sides are rendered over the same base range; otherwise the comparison below would see
    // differences that are just missing context.
    const auto mine = render_side(base_lines, region_start, region_end,
                                  std::span(oh).subspan(o_first, oi - o_first));
    const auto other = render_side(base_lines, region_start, region_end,
                                   std::span(th).subspan(t_first, ti - t_first));
    if (mine == other) {
      out.insert(out.end(), mine.begin(), mine.end());
    } else {
      out.emplace_back(kMarkerOurs);
      out.insert(out.end(), mine.begin(), mine.end());
      out.emplace_back(kMarkerSeparator);
      out.insert(out.end(), other.begin(), other.end());
      out.emplace_back(kMarkerTheirs);
      conflicts = true;
    }
    cursor = std::max(cursor, region_end);
  }

  // One CRLF in any of the three texts makes the whole merged text CRLF.
  const std::string_view eol = contains_crlf(ours) || contains_crlf(theirs) || contains_crlf(base) ? "\r\n" : "\n";
  MergeResult result;
  result.has_conflicts = conflicts;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.text.append(eol);
    result.text.append(out[i]);
  }
  // The final newline is kept if either side has it; a merge that leaves no lines stays empty.
  if (!out.empty() && (ours.ends_with('\n') || theirs.ends_with('\n'))) result.text.append(eol);
  return result;
}

}  // namespace vesk_dag::merge
