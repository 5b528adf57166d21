#pragma once
// The tasks that move a whole workspace against the server: commit (or
// amend), update to the branch head or a revision, and the two checkouts.
// Each owns copies of what its submitter captured on the UI thread, runs one
// command and yields one event; none takes the activity lock or a counter.
//
//   app.busy.begin(commit_busy_label(amend, pt), pt);
//   app.bridge.spawn(task_commit(app.bridge.runtime(), std::move(inputs)));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

// ---- commit ------------------------------------------------------------------------

struct CommitTaskInputs {
  std::vector<std::string> selected_paths;  // the checked paths in selection order; empty: none checked
  std::string root;
  std::string title;                       // "Commit"/"Commitar" or "Amend"/"Emendar", localized at submission
  std::optional<std::string> message;      // absent when blank
  std::optional<std::string> changelist;   // absent for "All"
  bool amend = false;
  bool keep_locks = false;
};

[[nodiscard]] std::string_view commit_task_title(bool amend, bool portuguese);
// "Committing changes to server..." or "Amending last commit...".
[[nodiscard]] std::string_view commit_busy_label(bool amend, bool portuguese);

// "Amended r{rev} [x{count}]" when the commit reports an amend count, else
// "Committed r{rev}" (whatever the amend option was).
[[nodiscard]] std::string commit_result_text(const vesk_client::ops::CommitOutcome& outcome);

// cmd_commit with the checked paths, or cmd_commit_all with none:
// OperationFinished (refresh set, the captured title).
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_commit(
    vesk_client::runtime::Runtime& runtime, CommitTaskInputs inputs,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- update ------------------------------------------------------------------------

// The update field's target: after trimming, an optional "+" and decimal
// digits only, within 64 bits; anything else (blank, "-", a lone "+", another
// character, too large) is none: the branch head.
[[nodiscard]] std::optional<std::uint64_t> parse_sync_target(std::string_view field);
// "Syncing workspace to latest HEAD..." without a target, "Syncing workspace
// to r{target}..." with one.
[[nodiscard]] std::string sync_busy_label(std::optional<std::uint64_t> target, bool portuguese);
// "Update" / "Atualizar".
[[nodiscard]] std::string_view sync_task_title(bool portuguese);

// cmd_update: OperationFinished (refresh set) with "Updated to r{rev} ({files} files)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_sync_to_head(
    vesk_client::runtime::Runtime& runtime, std::optional<std::uint64_t> target, std::string root, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- checkout ----------------------------------------------------------------------

// "Cloning / checking out repository..." (the modal's checkout).
[[nodiscard]] std::string_view checkout_busy_label(bool portuguese);

// cmd_checkout with every file downloaded unless `on_demand`:
// CheckoutFinished naming `event_folder` with "Checked out r{rev} ({files}
// files)" or the command's error text.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_checkout(
    vesk_client::runtime::Runtime& runtime, std::string server_url, std::string folder, bool on_demand,
    std::vector<std::string> sparse_prefixes, std::string event_folder,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The checkout dialog's: no sparse prefixes, the event naming the folder.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_checkout(
    vesk_client::runtime::Runtime& runtime, std::string server_url, std::string folder, bool on_demand,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::ui
