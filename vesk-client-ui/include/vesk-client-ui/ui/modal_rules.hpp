#pragma once
// What the form modals show and check, as pure functions of their inputs:
// the disabled reasons in each form's fixed order (a busy text first), the
// URL scheme test, the sparse-prefix split, the texts of the badges and
// lists, and the release-notes pick. The modal contents and the tests
// compute the same texts from these.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/ops/merge.hpp"
#include "vesk-client/records/updater_records.hpp"
#include "vesk-client/workspace/status.hpp"

namespace vesk_client_ui::ui::modal_rules {

// Whether the text begins with "https://" or "http://", compared exactly:
// "HTTPS://" is no web address here.
[[nodiscard]] bool has_web_scheme(std::string_view url) noexcept;

// The sign-in form: busy, then the trimmed URL (empty, wrong scheme), the
// trimmed user name, then the password as typed (one blank counts).
[[nodiscard]] std::optional<std::string_view> sign_in_reason(bool busy, std::string_view url, std::string_view user,
                                                             std::string_view password, bool portuguese) noexcept;
// The URL row's message under a typed URL of the wrong scheme; none while
// the trimmed URL is empty or starts right.
[[nodiscard]] std::optional<std::string_view> sign_in_url_message(std::string_view url, bool portuguese) noexcept;

// The checkout form: busy, then the trimmed URL, then the trimmed
// destination. A destination that exists and holds files is no reason.
[[nodiscard]] std::optional<std::string_view> checkout_reason(bool busy, std::string_view url,
                                                              std::string_view destination, bool portuguese) noexcept;
[[nodiscard]] std::optional<std::string_view> checkout_url_message(std::string_view url, bool portuguese) noexcept;
// The text cut at every comma, each piece trimmed, the empty ones dropped.
[[nodiscard]] std::vector<std::string> split_sparse_prefixes(std::string_view text);

// "This commits all modified files in the active workspace. (3 pending file(s))".
[[nodiscard]] std::string commit_all_info(std::uint64_t pending_files, bool portuguese);
// Busy, then no pending files, then a blank message.
[[nodiscard]] std::optional<std::string_view> commit_all_reason(bool busy, std::uint64_t pending_files,
                                                                std::string_view message, bool portuguese) noexcept;
[[nodiscard]] std::optional<std::string_view> new_changelist_reason(bool busy, std::string_view description,
                                                                    bool portuguese) noexcept;
[[nodiscard]] std::optional<std::string_view> promote_shelf_reason(bool busy, std::string_view message,
                                                                   bool portuguese) noexcept;

// ---- reconcile ----
inline constexpr std::size_t kReconcileGroupRows = 6;
// "{m} modified · {a} added · {d} deleted · {r} moved (BLAKE3)".
[[nodiscard]] std::string reconcile_badge(const vesk_client::workspace::StatusSummary& scan, bool portuguese);
[[nodiscard]] std::optional<std::string_view> reconcile_reason(bool busy, std::size_t total_changes,
                                                               bool portuguese) noexcept;
// One listed change: "R  old → new", "M  path", "A  path" or "D  path".
struct ReconcileRow {
  char kind = 'M';
  std::string text;
  friend bool operator==(const ReconcileRow&, const ReconcileRow&) = default;
};
// Moved, modified, added, deleted, each group cut at six rows.
[[nodiscard]] std::vector<ReconcileRow> reconcile_rows(const vesk_client::workspace::StatusSummary& scan);

// ---- merge preview ----
inline constexpr std::size_t kMergeFileRows = 8;
inline constexpr std::size_t kMergeLockedFiles = 4;
// "[CONFLICT]" over "[BIN]" over "[OK]".
[[nodiscard]] std::string_view merge_tag(const vesk_client::ops::MergePreviewRow& row) noexcept;
// "{source} (r{}) → {target} (r{}) · base r{}".
[[nodiscard]] std::string merge_branches_badge(const vesk_client::ops::MergePreview& preview);
// "{} commit(s) · {} file(s) · {} likely conflict(s)".
[[nodiscard]] std::string merge_counts_badge(const vesk_client::ops::MergePreview& preview, bool portuguese);
// Whether the counts badge takes the warning tone: likely conflicts or
// files locked by teammates.
[[nodiscard]] bool merge_needs_attention(const vesk_client::ops::MergePreview& preview) noexcept;
// "⚠ Locked by teammates (n): a (ana), b (bo)" with the first four locked
// files; none while no teammate holds a lock.
[[nodiscard]] std::optional<std::string> merge_lock_line(const vesk_client::ops::MergePreview& preview,
                                                         bool portuguese);
// The first eight files as "{tag} {path} ({second text})".
[[nodiscard]] std::vector<std::string> merge_file_rows(const vesk_client::ops::MergePreview& preview);
[[nodiscard]] std::optional<std::string_view> merge_reason(bool busy, bool portuguese) noexcept;

// ---- updates ----
// One locale's notes as a paragraph: the headline, then a "• " line for
// each highlight, fix and security note.
[[nodiscard]] std::string release_notes_text(const vesk_client::records::ReleaseNotesLocale& notes);
// "pt-BR" in Portuguese, else "en"; then "en"; then any entry. None when
// nothing is found or the text is blank.
[[nodiscard]] std::optional<std::string> release_notes_for(
    const std::map<std::string, vesk_client::records::ReleaseNotesLocale>& notes, bool portuguese);
// Busy ("Downloading..."), then an absent or blank installer URL.
[[nodiscard]] std::optional<std::string_view> install_update_reason(bool busy,
                                                                    const std::optional<std::string>& installer_url,
                                                                    bool portuguese) noexcept;

}  // namespace vesk_client_ui::ui::modal_rules
