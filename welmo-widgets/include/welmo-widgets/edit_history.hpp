#pragma once
// Undo records of a GapBuffer. Each text-changing operation describes what it
// did in one record; typed runs and Backspace runs merge into one record, and
// groups bracket multi-step commands so they undo in one step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo_widgets::edit_history {

struct EditRecord {
  enum class Kind : std::uint8_t { Replace, Insert, Delete, Group };
  Kind kind = Kind::Insert;
  std::optional<std::uint64_t> anchor_before;
  std::optional<std::uint64_t> anchor_after;
  std::string text;      // Insert, Delete: the text; Replace: the inserted text
  std::string removed;   // Replace: the removed text
  std::uint64_t position = 0;
  std::uint64_t cursor_before = 0;
  std::uint64_t cursor_after = 0;
  // Insert: 0 line break or paste, 1 word, 2 whitespace, 3 other. Delete: 1 Backspace, 0 others.
  std::uint8_t run_class = 0;
  std::vector<EditRecord> records;  // Group members, in the order they were made
};

inline constexpr std::uint64_t kHistoryLimit = 512;
inline constexpr float kMergeWindow = 0.75f;
// A merged run stops growing once its text reaches this many bytes.
inline constexpr std::size_t kRunLimit = 128;

}  // namespace welmo_widgets::edit_history
