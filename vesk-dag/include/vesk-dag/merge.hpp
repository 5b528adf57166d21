#pragma once
// Three-way line merge of text files: the local side (ours) and the incoming
// side (theirs) against their common base. Changes to different lines are
// combined; overlapping changes that differ become one block
//
//   <<<<<<< OURS
//   ...ours...
//   =======
//   ...theirs...
//   >>>>>>> THEIRS
//
// Lines are split at "\n"; a line's "\n" or "\r\n" is not part of it, a final
// line end makes no empty last line, and a lone "\r" stays in its line. The
// merged text uses "\r\n" when ours or theirs (else the base) contains it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_dag::merge {

// One change of a side against the base: the side replaces base lines
// [base_start, base_end) by `lines`; equal indexes insert before base_start.
struct MergeHunk {
  std::size_t base_start = 0;
  std::size_t base_end = 0;
  std::vector<std::string> lines;
  friend bool operator==(const MergeHunk&, const MergeHunk&) = default;
};

struct MergeResult {
  std::string text;
  bool has_conflicts = false;
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

inline constexpr std::string_view kMarkerOurs = "<<<<<<< OURS";
inline constexpr std::string_view kMarkerSeparator = "=======";
inline constexpr std::string_view kMarkerTheirs = ">>>>>>> THEIRS";

// Never fails. When one side equals the other or the base, that side's text
// is returned byte for byte.
MergeResult merge_three_way(std::string_view base, std::string_view ours, std::string_view theirs);

// The lines of a text as described above (views into `text`).
std::vector<std::string_view> split_lines(std::string_view text);

// The side's changes against the base, one per run of adjacent changes of the
// Myers script, in base order.
std::vector<MergeHunk> diff_hunks(std::span<const std::string_view> base_lines,
                                  std::span<const std::string_view> side_lines);

// Base lines [region_start, region_end) with the side's hunks of that region
// applied.
std::vector<std::string> render_side(std::span<const std::string_view> base_lines, std::size_t region_start,
                                     std::size_t region_end, std::span<const MergeHunk> hunks);

bool contains_crlf(std::string_view text);

}  // namespace vesk_dag::merge
