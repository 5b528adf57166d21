#include "vesk-dag/diff.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vesk-core/codec/utf8.hpp"

namespace vesk_dag::diff {
namespace {

using Lines = std::span<const std::string_view>;

// Greedy forward search keeping every round's furthest points, then a walk
// back from the end. The common prefix and suffix are cut off first, so the
// rounds only cover the part that differs.
void myers_middle(Lines a, Lines b, std::size_t a_off, std::size_t b_off, std::vector<Edit>& out) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  const auto m = static_cast<std::ptrdiff_t>(b.size());
  if (n == 0 && m == 0) return;
  const std::ptrdiff_t max_d = n + m;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max_d + 3), 0);
  const std::ptrdiff_t off = max_d + 1;
  std::vector<std::vector<std::ptrdiff_t>> trace;  // trace[d][k + d] for k in [-d, d]
  std::ptrdiff_t final_d = 0;
  for (std::ptrdiff_t d = 0; d <= max_d; ++d) {
    bool done = false;
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x;
      if (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) {
        x = v[off + k + 1];
      } else {
        x = v[off + k - 1] + 1;
      }
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) { ++x; ++y; }
      v[off + k] = x;
      if (x >= n && y >= m) done = true;
    }
    trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
    if (done) { final_d = d; break; }
  }

  std::vector<Edit> rev;
  std::ptrdiff_t x = n;
  std::ptrdiff_t y = m;
  auto at = [&](std::ptrdiff_t d, std::ptrdiff_t k) { return trace[d][k + d]; };
  auto emit = [&](EditKind kind, std::ptrdiff_t ox, std::ptrdiff_t ny) {
    rev.push_back({kind, a_off + static_cast<std::size_t>(ox), b_off + static_cast<std::size_t>(ny)});
  };
  for (std::ptrdiff_t d = final_d; d > 0; --d) {
    const std::ptrdiff_t k = x - y;
    const bool down = k == -d || (k != d && at(d - 1, k - 1) < at(d - 1, k + 1));
    const std::ptrdiff_t prev_k = down ? k + 1 : k - 1;
    const std::ptrdiff_t prev_x = at(d - 1, prev_k);
    const std::ptrdiff_t prev_y = prev_x - prev_k;
    const std::ptrdiff_t mid_x = down ? prev_x : prev_x + 1;
    const std::ptrdiff_t mid_y = down ? prev_y + 1 : prev_y;
    while (x > mid_x && y > mid_y) { --x; --y; emit(EditKind::Equal, x, y); }
    if (down) {
      emit(EditKind::Insert, prev_x, prev_y);
    } else {
      emit(EditKind::Delete, prev_x, prev_y);
    }
    x = prev_x;
    y = prev_y;
  }
  while (x > 0 && y > 0) { --x; --y; emit(EditKind::Equal, x, y); }

  // Deletions first within each run of changes.
  std::reverse(rev.begin(), rev.end());
  for (std::size_t i = 0; i < rev.size();) {
    if (rev[i].kind == EditKind::Equal) { ++i; continue; }
    std::size_t j = i;
    while (j < rev.size() && rev[j].kind != EditKind::Equal) ++j;
    std::vector<Edit> dels;
    std::vector<Edit> inss;
    for (std::size_t t = i; t < j; ++t) (rev[t].kind == EditKind::Delete ? dels : inss).push_back(rev[t]);
    // Positions relative to the other side follow from the run's start.
    const std::size_t old_start = rev[i].old_index;
    const std::size_t new_start = rev[i].new_index;
    std::size_t t = i;
    for (std::size_t q = 0; q < dels.size(); ++q) rev[t++] = {EditKind::Delete, old_start + q, new_start};
    for (std::size_t q = 0; q < inss.size(); ++q)
      rev[t++] = {EditKind::Insert, old_start + dels.size(), new_start + q};
    i = j;
  }
  out.insert(out.end(), rev.begin(), rev.end());
}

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
  if (text.size() > unified_diff_max_bytes) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  return vesk_core::codec::utf8::validate(text).ok;
}

struct Change {
  std::size_t old_start, old_end, new_start, new_end;
};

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
  std::size_t prefix = 0;
  while (prefix < old_lines.size() && prefix < new_lines.size() && old_lines[prefix] == new_lines[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
         old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
    ++suffix;
  out.reserve(std::max(old_lines.size(), new_lines.size()));
  for (std::size_t i = 0; i < prefix; ++i) out.push_back({EditKind::Equal, i, i});
  myers_middle(old_lines.subspan(prefix, old_lines.size() - prefix - suffix),
               new_lines.subspan(prefix, new_lines.size() - prefix - suffix), prefix, prefix, out);
  const std::size_t old_tail = old_lines.size() - suffix;
  const std::size_t new_tail = new_lines.size() - suffix;
  for (std::size_t i = 0; i < suffix; ++i) out.push_back({EditKind::Equal, old_tail + i, new_tail + i});
  return out;
}

std::string unified_text_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                              std::string_view new_label) {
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

  constexpr std::size_t ctx = unified_diff_context;
  std::string out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
  for (std::size_t first = 0; first < changes.size();) {
    // Changes whose context would meet or overlap share one hunk.
    std::size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].old_start - changes[last].old_end <= 2 * ctx) ++last;
    const std::size_t old_lo = changes[first].old_start - std::min(ctx, changes[first].old_start);
    const std::size_t new_lo = changes[first].new_start - (changes[first].old_start - old_lo);
    const std::size_t old_hi = std::min(a.size(), changes[last].old_end + ctx);
    const std::size_t new_hi = changes[last].new_end + (old_hi - changes[last].old_end);
    out += fmt::format("@@ -{} +{} @@\n", range_text(old_lo, old_hi - old_lo), range_text(new_lo, new_hi - new_lo));
    std::size_t pos = old_lo;
    for (std::size_t c = first; c <= last; ++c) {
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
