#pragma once
// The merge preview, the merge (from its confirmation and from the preview
// panel), the cherry-pick and the promotion and deletion of a server shelf.
// Titles are captured when the action is confirmed; every OperationFinished
// asks for a refresh.
//
//   app.busy.begin(merge_preview_busy_label(branch, pt), pt);
//   app.bridge.spawn(task_merge_preview(root, branch));

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

// "Merge" / "Mesclar" (the confirmation's merge).
[[nodiscard]] std::string_view merge_task_title(bool portuguese);
// "Promote Shelf" / "Promover Shelf".
[[nodiscard]] std::string_view promote_shelf_title(bool portuguese);
// "Delete Shelf" / "Excluir Shelf".
[[nodiscard]] std::string_view delete_shelf_title(bool portuguese);
// "Computing merge preview for {branch}...".
[[nodiscard]] std::string merge_preview_busy_label(std::string_view branch, bool portuguese);
// "Merging {branch}..." (the preview panel's merge).
[[nodiscard]] std::string merging_busy_label(std::string_view branch, bool portuguese);

// cmd_merge_preview: MergePreviewLoaded, a failure included.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_merge_preview(
    std::string root, std::string branch,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_merge_branch without squash, under the captured title.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_merge_branch(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string branch, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The same from the preview panel, titled "Merge" in both languages.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_merge_branch_from_preview(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string branch,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_cherry_pick, titled "Cherry-Pick" in both languages.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_cherry_pick(
    vesk_client::runtime::Runtime& runtime, std::string root, std::uint64_t rev,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_promote_shelf with the message untrimmed: "Promoted shelf -> r{rev}"
// from the revision the server made.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_promote_shelf(
    std::string root, std::string shelf_id, std::string message, std::string title, bool delete_after,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_delete_shelf: "Deleted shelf '{shelf_id}'" with the captured id.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_delete_shelf(
    std::string root, std::string shelf_id, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::ui
