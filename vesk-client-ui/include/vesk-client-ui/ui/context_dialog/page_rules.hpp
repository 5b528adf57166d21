#pragma once
// The rules of the dialog pages that need no frame: what a tag button makes
// of the message, the character count, each page's disabled reason (the
// first rule that applies wins) and the texts of the list rows. The pages
// call these every frame; the texts returned are the pages' own constants.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/oplog_records.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"

namespace vesk_client_ui::ui::context_dialog {

// ---- commit ----
inline constexpr std::array<std::string_view, 5> kQuickTags{"#Art", "#Fix", "#VFX", "#AssetUpdate", "#Code"};
// The most pending entries the list draws; the badge counts them all.
inline constexpr std::size_t kCommitListRows = 60;

// The message after a click on `tag`: a separating space unless the message
// is blank or already ends in one, then the tag and one space.
[[nodiscard]] std::string insert_quick_tag(std::string_view message, std::string_view tag);
// Unicode code points, not bytes (an invalid byte counts as one).
[[nodiscard]] std::size_t code_point_count(std::string_view text) noexcept;
// `pending`: the status's entry count, none while no status is known.
[[nodiscard]] std::optional<std::string_view> commit_disabled_reason(bool workspace, bool busy, bool amend,
                                                                     std::string_view message,
                                                                     std::optional<std::size_t> pending,
                                                                     bool portuguese) noexcept;

// ---- the reason most pages share ----
// "No workspace detected", then "Busy...".
[[nodiscard]] std::optional<std::string_view> workspace_busy_reason(bool workspace, bool busy,
                                                                    bool portuguese) noexcept;

// ---- lock ----
inline constexpr std::array<std::string_view, 4> kLockPresets{"Retexturing", "Animation Fix", "VFX Pass",
                                                              "Level Assembly"};
// Every launch target in launch order, else the display target alone.
[[nodiscard]] std::vector<std::string> lock_paths(const std::vector<std::string>& launch_targets,
                                                  std::string_view display_target);

// ---- update and switch ----
// "No workspace detected", then "Syncing..." whatever set busy.
[[nodiscard]] std::optional<std::string_view> update_disabled_reason(bool workspace, bool busy,
                                                                     bool portuguese) noexcept;
// The shared reason, then "Enter target branch name first" for a blank name.
[[nodiscard]] std::optional<std::string_view> switch_disabled_reason(bool workspace, bool busy,
                                                                     std::string_view name,
                                                                     bool portuguese) noexcept;

// ---- shelve ----
// "{id} · {owner} (r{base}) — {description}".
[[nodiscard]] std::string shelf_row_text(const vesk_core::rpc::ShelfRecord& shelf);

// ---- undo ----
// The update field's parse (trimmed, optional "+", digits, 64 bits) and at
// least 1.
[[nodiscard]] std::optional<std::uint64_t> parse_revert_revision(std::string_view text);
// "No local actions to undo" first (it wins over the shared reason).
[[nodiscard]] std::optional<std::string_view> undo_disabled_reason(bool workspace, bool busy, bool log_empty,
                                                                   bool portuguese) noexcept;
// The shared reason, then an empty revision, then a bad one.
[[nodiscard]] std::optional<std::string_view> revert_disabled_reason(bool workspace, bool busy,
                                                                     std::string_view revision,
                                                                     bool portuguese);
// "#{op_id} · {relative time}".
[[nodiscard]] std::string oplog_row_key(const vesk_core::oplog_records::WorkspaceOperation& op, std::int64_t now,
                                        bool portuguese);

}  // namespace vesk_client_ui::ui::context_dialog
