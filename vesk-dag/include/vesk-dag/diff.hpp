#pragma once
// Line diffs: Myers' shortest edit script over two sequences of lines, and
// the GNU unified rendering of two texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_dag::diff {

enum class EditKind : std::uint8_t { Equal, Delete, Insert };

// One step of an edit script. `old_index` is the old line a Delete or Equal
// takes (for an Insert: the old line it goes before); `new_index` is the new
// line an Insert or Equal gives (for a Delete: the new line it sits before).
struct Edit {
  EditKind kind = EditKind::Equal;
  std::size_t old_index = 0;
  std::size_t new_index = 0;
  friend bool operator==(const Edit&, const Edit&) = default;
};

// A shortest edit script turning `old_lines` into `new_lines`, in order.
// Lines are equal when their texts are. Within a run of changes deletions come
// before insertions. No time limit.
std::vector<Edit> myers_diff(std::span<const std::string_view> old_lines,
                             std::span<const std::string_view> new_lines);

// Texts above this size are not compared.
inline constexpr std::size_t kUnifiedDiffMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kUnifiedDiffContext = 3;

// The GNU unified diff ("--- old", "+++ new", "@@ -l,n +l,n @@" hunks with 3
// lines of context, "\ No newline at end of file" after an unterminated last
// line). Empty when the texts are equal, when either is larger than 8 MiB,
// holds a NUL byte or is not UTF-8.
std::string unified_text_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                              std::string_view new_label);
std::string unified_text_diff(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes,
                              std::string_view old_label, std::string_view new_label);

}  // namespace vesk_dag::diff
