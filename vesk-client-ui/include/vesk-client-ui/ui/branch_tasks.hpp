#pragma once
// The branches page's, the branch and switch dialogs' and the trash modal's
// actions on refs, and the commit graph loads. The page's tasks carry a
// title localized when they were submitted; the dialogs' carry a fixed
// English one. Every OperationFinished asks for a refresh.
//
//   app.bridge.spawn(task_delete_branch(root, name, std::string(trash_branch_title(pt))));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

inline constexpr std::uint32_t kCommitGraphLimit = 120;
inline constexpr std::string_view kTagMessage = "Tagged from Vesk Client";

// "Create Branch" / "Criar Branch" (the form's both buttons).
[[nodiscard]] std::string_view create_branch_title(bool portuguese);
// "Switch" / "Trocar Branch" (a branch row's button).
[[nodiscard]] std::string_view switch_branch_title(bool portuguese);
// "Trash Branch" / "Lixeira de Branch".
[[nodiscard]] std::string_view trash_branch_title(bool portuguese);
// "Create Tag" / "Criar Tag".
[[nodiscard]] std::string_view create_tag_title(bool portuguese);
// "Restore Branch" / "Restaurar Branch".
[[nodiscard]] std::string_view restore_branch_title(bool portuguese);

// "Create Branch": cmd_create_branch without a base, "Created branch
// `{name}` at r{head}" from the server's record.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_graph_create_branch(
    std::string root, std::string name, std::string description, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Create & Switch": cmd_switch_branch creating the branch.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_graph_switch_branch(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string name, std::string title, bool auto_stash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// A branch row's "Switch Branch".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_graph_switch_branch_row(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string branch, std::string title, bool auto_stash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The switch dialog's, titled "Switch".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_switch_branch(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string branch, bool auto_stash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The branch dialog's with a workspace, titled "Branch": the name and the
// base trimmed, a blank base none.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_create_branch(
    std::string root, std::string name, std::string description, std::optional<std::string> base,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Whether "://" occurs anywhere in the text.
[[nodiscard]] bool contains_url_scheme(std::string_view text) noexcept;

// What the branch dialog sends without a workspace.
struct BranchDialogUrls {
  std::string source_url;
  std::string target_url;
  std::string message;
  friend bool operator==(const BranchDialogUrls&, const BranchDialogUrls&) = default;
};
// The server is the client's address without trailing "/" (blank:
// app::kDefaultServerUrl); a field holding "://" is a URL already, else
// "{server}/{field without leading /}". A blank description becomes
// "Create branch {target_url}".
[[nodiscard]] BranchDialogUrls branch_dialog_urls(std::string_view server_address, std::string_view base_field,
                                                  std::string_view name_field, std::string_view description);
// cmd_create_branch_from_urls without a base revision, titled "Branch":
// "Branch created at r{head}".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_branch_op(
    BranchDialogUrls urls, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The trash modal's "Move to Trash": cmd_delete_branch's text.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_delete_branch(
    std::string root, std::string name, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// A tag on the head of the workspace's branch, with kTagMessage: "Created
// tag `{name}` -> r{rev}" from the server's tag.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_create_tag(
    std::string root, std::string name, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// A trash row's "Restore": cmd_restore_trash_ref's text.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_restore_trash_ref(
    std::string root, std::string trash_id, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_load_commit_graph (120): CommitGraphLoaded. "Refresh Graph" and
// "Load Graph" spawn it as it is; the workspace refresh submits it counted
// (submit_commit_graph), which holds the activity lock around it.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_commit_graph(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_refresh_commit_graph(
    vesk_client::runtime::Runtime& runtime, InFlightGuard reads, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_commit_graph(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                         vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::ui
