#pragma once
// What the commit composer decides from the app's state before drawing:
// the Commit label and the reasons that disable each action, the badge, the
// add button's variant and the options summary. The window's Ctrl+Enter asks
// the same commit reason, so the shortcut never commits what the button
// would refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::ui::engineering {

struct CommitRuleInputs {
  bool busy = false;
  bool amend = false;
  bool keep_locks = false;
  std::uint64_t tracked = 0;
  std::uint64_t untracked = 0;
  std::uint64_t checked = 0;
  bool message_blank = true;                     // blank after trimming white space at both ends
  std::optional<std::string_view> first_operation;  // the newest local operation's display text
  bool portuguese = false;
};

struct CommitBadge {
  std::string text;
  welmo_widgets::basic::Tone tone = welmo_widgets::basic::Tone::Neutral;
  friend bool operator==(const CommitBadge&, const CommitBadge&) = default;
};

struct CommitRules {
  std::string commit_label;
  std::optional<std::string> commit_reason;
  std::optional<std::string> add_reason;
  std::optional<std::string> shelve_reason;
  std::optional<std::string> redo_reason;
  std::optional<std::string> undo_reason;
  std::optional<std::string> undo_tooltip;
  std::optional<std::string> revert_all_reason;
  std::optional<CommitBadge> badge;
  std::uint8_t add_variant = 0;
  std::string options_summary;
};

[[nodiscard]] CommitRules commit_rules(const CommitRuleInputs& in);

// Unicode scalar values of the message as typed.
[[nodiscard]] std::size_t message_characters(std::string_view message) noexcept;
[[nodiscard]] bool message_is_blank(std::string_view message) noexcept;

}  // namespace vesk_client_ui::ui::engineering
