#pragma once
// BridgeEvent: the one message type of the bridge's result channel. Every
// background task reports its outcome to the UI thread as one of these 37
// events, which ClientApp applies in arrival order in the next frame. The
// alternatives' order is their tag (0 to 36); events never leave the process.
//
//   bridge.spawn(task_commit(...));                      // yields one BridgeEvent
//   for (BridgeEvent& e : bridge.drain())
//     if (auto* done = std::get_if<event::OperationFinished>(&e)) ...
//
// An outcome is the value or the display text of the failure, as the task's
// command produced it. The status snapshot and the asset preview are held
// apart, so that they do not enlarge every other event. Events are moved,
// never copied.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/preview/records.hpp"
#include "vesk-client-ui/ui/shell_status.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/ops/refs.hpp"
#include "vesk-client/ops/status.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-welmo-common/bridge/bridge.hpp"

namespace vesk_client_ui::ui {

template <class T>
using Outcome = std::expected<T, std::string>;

// The verified installer of a downloaded release, with what the
// installation passes on.
struct DownloadedUpdate {
  std::string version;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> signature;
  std::string installer_path;
};

namespace event {

using commands::WorkspaceStatusView;

struct StatusLoaded {  // 0
  Outcome<std::unique_ptr<WorkspaceStatusView>> status;
};
struct HistoryLoaded {  // 1
  Outcome<std::vector<commands::HistoryRow>> rows;
};
struct DepotListingLoaded {  // 2
  Outcome<std::vector<commands::DepotRow>> rows;
};
struct ShelvesLoaded {  // 3
  Outcome<std::vector<vesk_core::rpc::ShelfRecord>> shelves;
};
struct LocksLoaded {  // 4
  Outcome<std::vector<vesk_client::ops::LockRow>> locks;
};
struct RevisionDiffLoaded {  // 5
  Outcome<std::vector<commands::RevisionDiffRow>> rows;
};
struct NodeInfoLoaded {  // 6
  Outcome<commands::NodeInfo> info;
};
struct BlameLoaded {  // 7
  Outcome<std::vector<commands::BlameRow>> lines;
};
struct TargetEntriesLoaded {  // 8: the target's local properties, by key
  Outcome<std::vector<std::pair<std::string, std::string>>> properties;
};
struct OplogLoaded {  // 9
  bool ends_busy = false;  // the undo dialog's load; clear for the workspace refresh
  Outcome<std::vector<vesk_core::oplog_records::WorkspaceOperation>> operations;
};
struct AgentStatusLoaded {  // 10
  commands::AgentStatus status;
};
struct OperationFinished {  // 11
  bool refresh = false;  // refresh the workspace afterwards
  std::string title;     // localized when the task was submitted
  Outcome<std::string> outcome;
};
struct SignInFinished {  // 12
  Outcome<commands::SignedIn> outcome;
  std::string server_url;  // where the sign-in went, whatever the address field holds now
};
struct ShellActionFinished {  // 13
  std::string title;
  ShellStatus status;
  Outcome<std::string> outcome;
};
struct UpdateCheckFinished {  // 14
  Outcome<vesk_client::updater::UpdateCheckResult> result;
};
struct AvatarLoaded {  // 15
  std::string username;
  std::string hash;
  std::uint32_t side = 0;          // of the square image, in pixels
  std::vector<std::uint8_t> rgba;  // side * side * 4 bytes
};
struct CommitGraphLoaded {  // 16
  Outcome<vesk_client::ops::CommitGraphView> graph;
};
struct AccountReady {  // 17: the checked-out folder (empty: none) and the message
  Outcome<std::pair<std::string, std::string>> outcome;
  // The server the account is on (the invite's); empty when the link named
  // none.
  std::string server = {};
};
struct CheckoutFinished {  // 18
  std::string folder;
  Outcome<std::string> outcome;
};
struct ConflictsLoaded {  // 19
  Outcome<std::vector<commands::ConflictRow>> conflicts;
};
struct LocalDiffLoaded {  // 20
  std::string path;
  Outcome<std::string> diff;
};
struct PreviewLoaded {  // 21
  bool side = false;  // which of the artist page's two comparison slots
  std::unique_ptr<preview::AssetPreview> preview;
};
struct ShellStatusLoaded {  // 22
  ShellStatus status;
};
struct MountedWorkspacesLoaded {  // 23
  std::vector<std::string> roots;
};
struct WorkspaceChanged {  // 24
  std::string root;
  bool files = true;         // the user's files changed
  bool bookkeeping = false;  // the workspace's operation log changed
  // The watcher lost events (its queue overflowed): what changed is
  // unknown, so everything is reloaded, not only the status.
  bool events_lost = false;
  // The watch limit left a new folder unwatched: from now on the status is
  // also refreshed on a timer.
  bool watch_limit = false;
};
struct StatusRescanned {  // 25
  Outcome<std::unique_ptr<WorkspaceStatusView>> status;
};
struct OfflineScanFinished {  // 26
  Outcome<vesk_client::workspace::StatusSummary> scan;
};
struct MergePreviewLoaded {  // 27
  Outcome<vesk_client::ops::MergePreview> preview;
};
struct LockQueueLoaded {  // 28
  std::vector<vesk_client::records::PendingLockRequest> requests;
};
struct LockQueueProcessed {  // 29
  std::uint64_t completed = 0;
  std::vector<vesk_client::records::PendingLockRequest> pending;
};
struct UpdateAvailable {  // 30
  vesk_client::updater::UpdateCheckResult result;
};
struct UpdateDownloadProgress {  // 31
  std::uint8_t percent = 0;  // 0 to 100, a multiple of 5
  std::string version;
};
struct UpdateDownloaded {  // 32
  DownloadedUpdate update;
};
struct UpdateFailed {  // 33
  std::string version;
  std::string error;
};
struct UpdateInstallerLaunched {};  // 34
// Listings of depot folders the trees asked for, each with its folder (a
// tree path) and for the workspace and the depot generation that asked.
struct DepotFoldersLoaded {  // 35
  std::string root;
  std::uint64_t generation = 0;
  std::vector<commands::DepotFolderListing> folders;
};
// The desktop chooser's answer to the pick of that number: the path, none
// when the user cancelled, or the text of why the chooser did not start.
struct PathChosen {  // 36
  std::uint64_t serial = 0;
  std::optional<std::string> path;
  std::optional<std::string> failure;
};

}  // namespace event

using BridgeEvent = std::variant<
    event::StatusLoaded, event::HistoryLoaded, event::DepotListingLoaded, event::ShelvesLoaded, event::LocksLoaded,
    event::RevisionDiffLoaded, event::NodeInfoLoaded, event::BlameLoaded, event::TargetEntriesLoaded,
    event::OplogLoaded, event::AgentStatusLoaded, event::OperationFinished, event::SignInFinished,
    event::ShellActionFinished, event::UpdateCheckFinished, event::AvatarLoaded, event::CommitGraphLoaded,
    event::AccountReady, event::CheckoutFinished, event::ConflictsLoaded, event::LocalDiffLoaded,
    event::PreviewLoaded, event::ShellStatusLoaded, event::MountedWorkspacesLoaded, event::WorkspaceChanged,
    event::StatusRescanned, event::OfflineScanFinished, event::MergePreviewLoaded, event::LockQueueLoaded,
    event::LockQueueProcessed, event::UpdateAvailable, event::UpdateDownloadProgress, event::UpdateDownloaded,
    event::UpdateFailed, event::UpdateInstallerLaunched, event::DepotFoldersLoaded,
    event::PathChosen>;

static_assert(std::variant_size_v<BridgeEvent> == 37);
static_assert(std::is_same_v<std::variant_alternative_t<0, BridgeEvent>, event::StatusLoaded>);
static_assert(std::is_same_v<std::variant_alternative_t<11, BridgeEvent>, event::OperationFinished>);
static_assert(std::is_same_v<std::variant_alternative_t<21, BridgeEvent>, event::PreviewLoaded>);
static_assert(std::is_same_v<std::variant_alternative_t<28, BridgeEvent>, event::LockQueueLoaded>);
static_assert(std::is_same_v<std::variant_alternative_t<34, BridgeEvent>, event::UpdateInstallerLaunched>);
static_assert(!std::is_copy_constructible_v<BridgeEvent> && std::is_nothrow_move_constructible_v<BridgeEvent>);

// The client's bridge.
using ClientBridge = vesk_welmo_common::bridge::Bridge<BridgeEvent>;
using vesk_welmo_common::bridge::EventSender;
using vesk_welmo_common::bridge::WakeHandle;

}  // namespace vesk_client_ui::ui
