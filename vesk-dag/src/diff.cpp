/*
 * Finds a shortest line-by-line edit script between two texts and prints it as a unified diff. The
 * texts are cut into lines that are views into the caller's memory, and a recursive search appends
 * delete, insert and equal steps holding indices into both line lists. The steps of a run of
 * changes are then put into a fixed order, gathered into ranges and printed as hunks with context.
 * The search must append its steps in file order, because the later stages read runs straight off
 * the list.
 */
#include "vesk-dag/diff.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "oslayer/utf8.hpp"

namespace vesk_dag::diff {
namespace {

using Lines = std::span<const std::string_view>;

// Deletions before insertions within each run of changes of `edits[from..]`.
void order_runs(std::vector<Edit>& edits, std::size_t from) {
  for (std::size_t i = from; i < edits.size();) {
    if (edits[i].kind == EditKind::Equal) { ++i; continue; }
    std::size_t j = i;
    std::size_t dels = 0;
    while (j < edits.size() && edits[j].kind != EditKind::Equal) dels += edits[j++].kind == EditKind::Delete;
    // The run starts where its first step starts, on both sides.
    const std::size_t old_start = edits[i].old_index;
    const std::size_t new_start = edits[i].new_index;
    // The steps of a run cover adjacent lines on both sides, so the counts alone are enough to
    // rewrite it. Two deletions and one insertion starting at old 4, new 7 become Delete(4,7),
    // Delete(5,7), Insert(6,7).
    for (std::size_t q = 0; q < j - i; ++q) {
      edits[i + q] = q < dels ? Edit{EditKind::Delete, old_start + q, new_start}
                              : Edit{EditKind::Insert, old_start + dels, new_start + (q - dels)};
    }
    i = j;
  }
}

// Linear-space Myers: search from both ends at once until the paths meet,
// split the problem at the meeting point (which lies on a shortest path) and
// solve both halves. Memory stays linear in the input, whatever the distance.
void diff_range(Lines a, Lines b, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                std::vector<Edit>& out) {
  while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) { out.push_back({EditKind::Equal, a0, b0}); ++a0; ++b0; }
  // The common suffix is just counted here: its steps must follow those of the middle part, so
  // finish() appends them before either return. Testing against the advanced a0 and b0 keeps a
  // line from counting as both prefix and suffix.
  std::size_t tail = 0;
  while (a1 - tail > a0 && b1 - tail > b0 && a[a1 - 1 - tail] == b[b1 - 1 - tail]) ++tail;
  const std::size_t a_end = a1 - tail;
  const std::size_t b_end = b1 - tail;
  auto finish = [&] {
    for (std::size_t t = 0; t < tail; ++t) out.push_back({EditKind::Equal, a_end + t, b_end + t});
  };
  // With one side used up, the rest is all deletions or all insertions, so at least one of the two
  // loops runs zero times.
  if (a0 == a_end || b0 == b_end) {
    for (std::size_t i = a0; i < a_end; ++i) out.push_back({EditKind::Delete, i, b0});
    for (std::size_t j = b0; j < b_end; ++j) out.push_back({EditKind::Insert, a_end, j});
    finish();
    return;
  }

  // Signed, because diagonals (x - y) go below zero.
  const auto n = static_cast<std::ptrdiff_t>(a_end - a0);
  const auto m = static_cast<std::ptrdiff_t>(b_end - b0);
  auto A = [&](std::ptrdiff_t i) -> std::string_view { return a[a0 + static_cast<std::size_t>(i)]; };
  auto B = [&](std::ptrdiff_t j) -> std::string_view { return b[b0 + static_cast<std::size_t>(j)]; };
  // The two searches share a distance of at most n + m, so neither needs more than half of it,
  // rounded up.
  const std::ptrdiff_t max_d = (n + m + 1) / 2;
  const std::ptrdiff_t v_offset = max_d;
  // Diagonal k sits at v_offset + k. Rounds visit diagonals up to max_d - 1 either way and read
  // one neighbour further, so indices stay within 0 to 2 * max_d.
  const std::ptrdiff_t v_length = 2 * max_d + 2;
  // Furthest x reached on each diagonal, -1 where the search has not been. v1 counts from the
  // start, v2 from the end.
  std::vector<std::ptrdiff_t> v1(static_cast<std::size_t>(v_length), -1);
  std::vector<std::ptrdiff_t> v2(static_cast<std::size_t>(v_length), -1);
  // Seeds round 0, which steps from diagonal 1 to diagonal 0 and so starts at x = 0.
  v1[static_cast<std::size_t>(v_offset + 1)] = 0;
  v2[static_cast<std::size_t>(v_offset + 1)] = 0;
  // Forward diagonal k and backward diagonal delta - k are the same diagonal of the grid.
  const std::ptrdiff_t delta = n - m;
  // The length of a script has the parity of delta, so the paths first meet in a forward step when
  // delta is odd and in a backward step when it is even.
  const bool front = (delta % 2) != 0;
  // Diagonals that ran past an edge are left out of later rounds, in twos because a round visits
  // every second diagonal.
  std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
    return v[static_cast<std::size_t>(i)];
  };
  std::ptrdiff_t split_x = -1, split_y = -1;
  for (std::ptrdiff_t d = 0; d < max_d && split_x < 0; ++d) {
    for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end && split_x < 0; k1 += 2) {
      const std::ptrdiff_t k1o = v_offset + k1;
      // Continue from the neighbour that got further: k + 1 by an insertion (x stays) or k - 1 by
      // a deletion (x + 1). With 2 on k - 1 and 4 on k + 1, x becomes 4; with 4 on both it becomes
      // 5.
      std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(v1, k1o - 1) < at(v1, k1o + 1))) ? at(v1, k1o + 1)
                                                                                      : at(v1, k1o - 1) + 1;
      std::ptrdiff_t y1 = x1 - k1;
      while (x1 < n && y1 < m && A(x1) == B(y1)) { ++x1; ++y1; }
      at(v1, k1o) = x1;
      if (x1 > n) {
        k1end += 2;
      } else if (y1 > m) {
        k1start += 2;
      } else if (front) {
        const std::ptrdiff_t k2o = v_offset + delta - k1;
        // v2 holds a distance from the end, so the paths overlap once x1 reaches n minus it: with
        // n = 7 and 3 stored there, x1 = 4 is enough.
        if (k2o >= 0 && k2o < v_length && at(v2, k2o) != -1 && x1 >= n - at(v2, k2o)) {
          split_x = x1;
          split_y = y1;
        }
      }
    }
    for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end && split_x < 0; k2 += 2) {
      const std::ptrdiff_t k2o = v_offset + k2;
      std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(v2, k2o - 1) < at(v2, k2o + 1))) ? at(v2, k2o + 1)
                                                                                      : at(v2, k2o - 1) + 1;
      std::ptrdiff_t y2 = x2 - k2;
      while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) { ++x2; ++y2; }
      at(v2, k2o) = x2;
      if (x2 > n) {
        k2end += 2;
      } else if (y2 > m) {
        k2start += 2;
      } else if (!front) {
        const std::ptrdiff_t k1o = v_offset + delta - k2;
        if (k1o >= 0 && k1o < v_length && at(v1, k1o) != -1) {
          const std::ptrdiff_t x1 = at(v1, k1o);
          // k1o already contains v_offset, so this is x1 minus its diagonal.
          const std::ptrdiff_t y1 = v_offset + x1 - k1o;
          if (x1 >= n - x2) {
            split_x = x1;
            split_y = y1;
          }
        }
      }
    }
  }
  // A script of the full n + m steps is too long for the rounds to meet. Two differing single
  // lines give max_d = 1, and round 0 alone finds no overlap.
  if (split_x < 0) {
    // Nothing in common at all.
    for (std::size_t i = a0; i < a_end; ++i) out.push_back({EditKind::Delete, i, b0});
    for (std::size_t j = b0; j < b_end; ++j) out.push_back({EditKind::Insert, a_end, j});
  } else {
    const std::size_t sx = a0 + static_cast<std::size_t>(split_x);
    const std::size_t sy = b0 + static_cast<std::size_t>(split_y);
    // The first half goes first to keep the steps in file order.
    diff_range(a, b, a0, sx, b0, sy, out);
    diff_range(a, b, sx, a_end, sy, b_end, out);
  }
  finish();
}

// Lines keep their '\n', so "c" and "c\n" differ and a newline added at the end of the text shows
// up as a change. Empty text gives no lines.
std::vector<std::string_view> split_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

bool comparable(std::string_view text) {
  if (text.size() > kUnifiedDiffMaxBytes) return false;
  // NUL is valid UTF-8, so it needs a test of its own.
  if (text.find('\0') != std::string_view::npos) return false;
  return oslayer::utf8::is_valid(text);
}

// Half-open line ranges; a pure insertion has old_start == old_end.
struct Change {
  std::size_t old_start, old_end, new_start, new_end;
};

// Turns a 0-based start into the 1-based hunk form. From lo = 4, three lines give "5,3", one gives
// "5", and none gives "4,0", naming the line before the gap.
std::string range_text(std::size_t lo, std::size_t count) {
  if (count == 0) return fmt::format("{},0", lo);
  if (count == 1) return fmt::format("{}", lo + 1);
  return fmt::format("{},{}", lo + 1, count);
}

void append_line(std::string& out, char prefix, std::string_view line) {
  out.push_back(prefix);
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::vector<Edit> myers_diff(Lines old_lines, Lines new_lines) {
  std::vector<Edit> out;
  // A step uses up at most one line of each side, so the script is at least as long as the longer
  // side.
  out.reserve(std::max(old_lines.size(), new_lines.size()));
  diff_range(old_lines, new_lines, 0, old_lines.size(), 0, new_lines.size(), out);
  order_runs(out, 0);
  return out;
}

std::string unified_text_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                              std::string_view new_label) {
  // Equal texts and texts that cannot be compared both give an empty string, so a caller cannot
  // tell them apart by the result.
  if (!comparable(old_text) || !comparable(new_text) || old_text == new_text) return {};
  const auto a = split_keeping_ends(old_text);
  const auto b = split_keeping_ends(new_text);
  const auto edits = myers_diff(a, b);

  std::vector<Change> changes;
  for (std::size_t i = 0; i < edits.size();) {
    if (edits[i].kind == EditKind::Equal) { ++i; continue; }
    Change c{edits[i].old_index, edits[i].old_index, edits[i].new_index, edits[i].new_index};
    for (; i < edits.size() && edits[i].kind != EditKind::Equal; ++i) {
      if (edits[i].kind == EditKind::Delete) c.old_end = edits[i].old_index + 1;
      else c.new_end = edits[i].new_index + 1;
    }
    changes.push_back(c);
  }
  if (changes.empty()) return {};

  constexpr std::size_t ctx = kUnifiedDiffContext;
  std::string out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
  for (std::size_t first = 0; first < changes.size();) {
    // Changes whose context would meet or overlap share one hunk.
    std::size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].old_start - changes[last].old_end <= 2 * ctx) ++last;
    // Clamped before subtracting, since the indices are unsigned. The context before a change is
    // the same lines on both sides, so new_lo moves back by the same count.
    const std::size_t old_lo = changes[first].old_start - std::min(ctx, changes[first].old_start);
    const std::size_t new_lo = changes[first].new_start - (changes[first].old_start - old_lo);
    const std::size_t old_hi = std::min(a.size(), changes[last].old_end + ctx);
    const std::size_t new_hi = changes[last].new_end + (old_hi - changes[last].old_end);
    out += fmt::format("@@ -{} +{} @@\n", range_text(old_lo, old_hi - old_lo), range_text(new_lo, new_hi - new_lo));
    std::size_t pos = old_lo;
    for (std::size_t c = first; c <= last; ++c) {
      // Context is printed from the old side; those lines are equal in both texts.
      for (; pos < changes[c].old_start; ++pos) append_line(out, ' ', a[pos]);
      for (std::size_t i = changes[c].old_start; i < changes[c].old_end; ++i) append_line(out, '-', a[i]);
      for (std::size_t i = changes[c].new_start; i < changes[c].new_end; ++i) append_line(out, '+', b[i]);
      pos = changes[c].old_end;
    }
    for (; pos < old_hi; ++pos) append_line(out, ' ', a[pos]);
    first = last + 1;
  }
  return out;
}

std::string unified_text_diff(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes,
                              std::string_view old_label, std::string_view new_label) {
  return unified_text_diff(std::string_view(reinterpret_cast<const char*>(old_bytes.data()), old_bytes.size()),
                           std::string_view(reinterpret_cast<const char*>(new_bytes.data()), new_bytes.size()),
                           old_label, new_label);
}

}  // namespace vesk_dag::diff
