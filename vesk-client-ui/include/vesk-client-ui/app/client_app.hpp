#pragma once
// The client application state: built by the program entry before the
// window exists, then owned by the runner, which calls on_start once and
// frame every frame on the UI thread (nothing else touches it; background
// tasks only see the shared counters, through copies).
//
// The record is listed whole here, by groups, each field with the value it
// has when make returns; the screens' own view switches follow in one block
// per screen.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "oslayer/dialogs.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/app/revised_list.hpp"
#include "vesk-client-ui/app/workspace_watch.hpp"
#include "vesk-client-ui/app/task_record.hpp"
#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/preview/records.hpp"
#include "vesk-client-ui/ui/conflicts/snapshot.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client-ui/ui/engineering/local_panels.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/onboarding/invite.hpp"
#include "vesk-client-ui/ui/palette.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/ops/refs.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/records/prefs.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-math/mesh.hpp"
#include "welmo-table/table.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-widgets/anchored_popover.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/docking.hpp"
#include "welmo-widgets/text_input_state.hpp"
#include "welmo-widgets/toasts.hpp"
#include "welmo-widgets/virtual_views/list_state.hpp"
#include "welmo-widgets/virtual_views/palette_model.hpp"
#include "welmo/runner.hpp"

namespace vesk_client_ui::app {

using vesk_welmo_common::widgets::ErrorSummary;
using welmo_widgets::code_editor::CodeEditorState;
using welmo_widgets::docking::DockLayout;
using welmo_widgets::text_input_state::TextInputState;
using welmo_widgets::virtual_views::list_state::ListRow;
using welmo_widgets::virtual_views::list_state::ListViewState;
using welmo_widgets::virtual_views::palette_model::CommandPaletteState;
using welmo_table::table::MegaTableState;

inline constexpr std::string_view kReadyText = "Ready";
inline constexpr std::string_view kReadyTextPt = "Pronto";
inline constexpr std::string_view kStatusTextId = "client_status_text";
inline constexpr std::string_view kOnlineText = "Online";

// The server a fresh client proposes: this machine's loopback address.
inline constexpr std::string_view kDefaultServerUrl = "https://127.0.0.1:7443";
// The examples the server-address and asset-path inputs show while empty.
inline constexpr std::string_view kServerUrlHint = "https://vesk.studio.example:7443";
inline constexpr std::string_view kAssetPathHint = "/Content/Characters/Hero.uasset";
// The folder inside the default workspaces folder that new checkouts propose.
inline constexpr std::string_view kDefaultCheckoutFolder = "project";
inline constexpr std::string_view kInviteScheme = "vesk://";
inline constexpr std::string_view kIgnoreFileName = ".veskignore";
inline constexpr std::string_view kDefaultIgnoreRules = "# .veskignore / rules\n*.tmp\nSaved/\nIntermediate/\n";
inline constexpr std::string_view kExampleAccessRules =
    "[groups]\n"
    "engineers = [\"alice\", \"bob\"]\n"
    "artists = [\"carol\"]\n"
    "\n"
    "[paths.\"/\"]\n"
    "\"@engineers\" = \"rwls\"\n"
    "\"@artists\" = \"rwl\"\n"
    "\"*\" = \"r\"\n";

// Values of applied_language.
inline constexpr std::uint8_t kLanguageEnglish = 0;
inline constexpr std::uint8_t kLanguagePortuguese = 1;
inline constexpr std::uint8_t kLanguageNone = 2;

// Screen tables' persistence ids and row height.
inline constexpr std::string_view kChangesTableId = "client_status_table";
inline constexpr std::string_view kHistoryTableId = "client_revisions_table";
inline constexpr std::string_view kShelvesTableId = "client_shelves_table";
inline constexpr std::string_view kLocksTableId = "client_locks_table";
inline constexpr double kTableRowHeight = 28.0;

struct SignedInAccount {
  std::string server;
  std::string user_name;
  std::string role;
  friend bool operator==(const SignedInAccount&, const SignedInAccount&) = default;
};

// Where the self-update stands: nothing, a download running, an installer
// downloaded and verified, or its installation started (the version).
struct UpdateDownloading {};
struct UpdateInstalling {
  std::string version;
};
using PendingUpdate = std::variant<std::monostate, UpdateDownloading, ui::DownloadedUpdate, UpdateInstalling>;

// The accept-mine / accept-theirs confirmation's target.
struct ConflictChoice {
  std::string path;
  std::string side;
};

// The account of saved credentials: the first server, in address order,
// whose trimmed user name and access token are both non-empty; a blank
// role is "write".
[[nodiscard]] std::optional<SignedInAccount> saved_account(const vesk_client::records::CredentialsFile& file);

class ClientApp final : public welmo::runner::WelmoApp {
 public:
  // The state for a launch; the failure's text is printed by the entry.
  [[nodiscard]] static std::expected<std::unique_ptr<ClientApp>, std::string> make(LaunchOptions launch);

  // Stores the window's wake handle in the bridge and starts the first
  // loads: with a workspace, its status.
  void on_start(std::uintptr_t window, welmo_platform::WindowAlive alive) override;
  // Applies the bridge's waiting events, then draws the window: the status
  // line along the bottom.
  void frame(welmo::frame::FrameEnv& env) override;

  // ---- on-start work, frame, rail and shortcuts ----
  ~ClientApp() override;
  // Starts, keeps or stops the file watcher to match workspace_root: an
  // unchanged root keeps the running watcher, a root that is not a folder
  // stays unwatched. A folder the watcher cannot take (the watch limit
  // reached, say) is polled instead (poll_unwatched_workspace).
  void watch_workspace();
  // Where changes can go unseen: warns, naming why, and refreshes the
  // status every status_refresh_interval() from now on; once per watch.
  void poll_unwatched_workspace(std::string_view why);
  // With a workspace, submits its lock-queue load; without one, empties
  // lock_queue.
  void load_lock_queue();
  // With a workspace and no downloaded update waiting: records the time and
  // submits the lock-queue drain; else nothing.
  void drain_lock_queue();
  // With a workspace, the conflicts load; without one, empties conflicts.
  void load_conflicts();

  vesk_welmo_common::icons::IconAtlas icon_atlas;
  vesk_welmo_common::icons::EmbeddedTextures embedded_images;
  // The store's images the title bar draws, by image id, as image views
  // read them when the frame's display list is built.
  welmo_widgets::basic::ImageRegistry frame_images;
  // The focused widget at the end of the last frame when it was a text
  // field or code editor, else 0: the shortcuts' typing test.
  welmo_core::id::WidgetId text_focus_id = 0;
  // Where the title bar's menu and switcher buttons were drawn: the anchors
  // of their popovers.
  welmo_core::context::Box compact_menu_anchor{};
  welmo_core::context::Box switcher_anchor{};
  // The running watcher of workspace_root; none when unwatched.
  std::unique_ptr<WorkspaceWatch> workspace_watch;
  // The operation log when the workspace was last refreshed: a change the
  // watcher reports that still shows it was this window's own.
  std::optional<OplogStamp> oplog_seen;

  // Every event the background tasks have delivered, in arrival order;
  // never waits.
  void poll_bridge();

  // Brings the stored texts (palette, tables' titles and empty states,
  // input hints) to the language flag; a flag compare when nothing changed.
  void apply_language_texts();
  // The open workspace's ".veskignore" into the ignore-rules editor. Only a
  // missing file counts as absent (the editor's text then counts as saved);
  // any other failure to read it is returned and changes nothing.
  [[nodiscard]] std::expected<void, std::string> load_ignore_rules();
  // signed_in_account from the saved credentials; nothing changes when none
  // qualifies.
  void reload_saved_accounts();
  // A finished status load: on success the summary line (unless the line
  // holds an action's result), the record, its time and no status error;
  // the server's answer, when it was asked, is noted, and a status that did
  // not ask keeps what the last one learnt of the server for the same base.
  // On failure the error's description in the status line, in status_error
  // and as a notification (the record stays).
  void apply_status_loaded(ui::Outcome<std::unique_ptr<commands::WorkspaceStatusView>> loaded);

  // ---- task submission ----
  // Every task an action or an event starts goes through here: `start`
  // (which spawns or submits the task) runs, unless a recorder is installed,
  // which then receives the record and nothing starts.
  template <class Start>
  void submit(TaskRecord record, Start&& start) {
    if (task_recorder) {
      task_recorder(std::move(record));
      return;
    }
    std::forward<Start>(start)();
  }
  TaskRecorder task_recorder;

  // ---- busy indicator and sign-out ----
  // One label per running operation, oldest first; a blank label becomes
  // "Working..." ("Processando...").
  void begin_busy(const std::string& label);
  void begin_busy_owned(std::string label);
  // "Running background task..." / "Executando tarefa...".
  void begin_busy_task();
  // Ends one operation: the oldest label goes; at a count of 0 all go.
  void end_busy();
  // Forgets the saved logins and everything shown for the signed-in user.
  void sign_out();

  // ---- UI actions ----
  // The Portuguese text with the language flag set, else the English one;
  // one of the two arguments, never a copy.
  [[nodiscard]] std::string_view localized(std::string_view english, std::string_view portuguese_text) const noexcept;
  // Each needs an open workspace and does nothing without one (load_preview
  // excepted); a task-starting action pushes its busy label first.
  void start_commit(std::string message);
  void start_sync_to_head();
  void start_undo();
  void start_redo();
  void load_revision_diff(std::uint64_t rev);
  void start_revert_unchanged();
  void start_merge_preview(std::string branch);
  void start_offline_scan();
  void start_local_diff(std::string path);
  void load_preview(bool first_side, std::string path);
  void load_commit_graph();
  // The mounted workspaces, shell and agent status, then with a workspace
  // its nine loads; nothing while an update waits to install or installs.
  void refresh_workspace();
  // The refresh an operation's result asks for: the same loads, but the
  // status line keeps the result (no "Refreshing..." over it).
  void refresh_after_result();
  // A server call's outcome for the open workspace's server: reached or
  // not, at now_seconds.
  void note_server_contact(bool reached);
  // Makes `root` the open workspace: drops what was shown for the last one,
  // loads the new one's ignore rules, watches it, loads and drains its lock
  // queue and refreshes.
  void open_workspace(std::string root);
  // The folder picker (none when headless), then open_workspace of the
  // workspace holding the chosen folder (or the folder itself).
  void pick_workspace_folder();
  // An error card's recovery action (kinds 0 to 9; others do nothing).
  void run_error_action(std::uint8_t kind);
  // The user's avatar texture: a drawn default until the fetched one
  // arrives; each user is fetched once per run, with a workspace open.
  [[nodiscard]] std::optional<std::uint32_t> fetch_avatar(std::string_view user,
                                                          welmo_text::image_store::ImageStore& images);

  // ---- view maintenance ----
  // The depot browser's and the studio assets view's rows from the listing,
  // their filter texts, type filters and expanded folders.
  void apply_depot_filter();
  void apply_assets_filter();
  // Clears the sign-in error and password, proposes the server and user
  // name, and opens the sign-in modal.
  void reset_login_form();
  void open_settings();
  [[nodiscard]] std::optional<std::string> current_user_name() const;
  [[nodiscard]] bool past_sign_in() const;
  // Whether the trimmed path names a folder with at least one entry; the
  // last answer is kept for an unchanged text (folder_check_text).
  [[nodiscard]] bool folder_has_entries(std::string_view path);
  // reload_saved_accounts for the server just signed in to: only its saved
  // login, when it qualifies, replaces the account (a blank server: the
  // first saved one, as reload_saved_accounts()).
  void reload_saved_accounts(std::string_view server);

  // ---- self-update ----
  // One feed check in the background, unless automatic updates are off or
  // an update is under way.
  void begin_update_check();
  // The installer, once a downloaded update waits and no read, write, busy
  // operation or rescan runs; called every frame.
  void start_update_install();
  // The banner of the flow by pending_update; nothing when none.
  void mandatory_update_panel(welmo::frame::FrameEnv& env);

  // Avatar textures by user (content key, texture id) and the users fetched.
  std::map<std::string, std::pair<std::string, std::uint32_t>, std::less<>> avatar_textures;
  std::set<std::string, std::less<>> avatar_requested;
  // Whether each mounted workspace's root is a folder, rebuilt with the list.
  std::map<std::string, bool> recent_is_dir;

  // ---- appearance and language ----
  vesk_welmo_common::studio::StudioState appearance;
  bool portuguese = false;
  bool palette_language = false;
  std::uint8_t applied_language = kLanguageNone;

  // ---- background work ----
  ui::ClientBridge bridge;
  std::vector<std::string> busy_labels;
  std::uint64_t busy_count = 0;
  bool busy = false;
  std::shared_ptr<std::atomic<std::uint64_t>> writes_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> reads_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> update_busy = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t now_seconds = 0;
  std::uint64_t last_lock_drain_seconds = 0;
  // What each frame sets now_seconds from: the wall clock when null; a test
  // gives its own clock to step the seconds by hand.
  std::uint64_t (*clock_seconds)() = nullptr;

  // ---- account and workspace ----
  std::optional<SignedInAccount> signed_in_account;
  std::optional<std::string> workspace_root;
  std::vector<std::string> mounted_roots;
  std::unordered_set<std::string> mounted_root_set;
  LaunchOptions launch;
  vesk_client::records::ClientPreferences client_prefs;
  ui::ShellStatus shell_status;
  std::string workspace_mode = "full";
  bool invite_link_pending = false;
  bool target_missing = false;

  // ---- delivered data ----
  std::optional<commands::WorkspaceStatusView> status;
  std::optional<ErrorSummary> status_error;
  std::optional<commands::NodeInfo> node_info;
  std::vector<commands::HistoryRow> history;
  std::vector<float> history_spark;
  std::optional<std::uint64_t> selected_revision;
  std::vector<commands::RevisionDiffRow> revision_changes;
  std::vector<commands::BlameRow> blame_lines;
  std::vector<vesk_core::oplog_records::WorkspaceOperation> oplog_entries;
  // Counted, so that the depot's trees and memo see every change.
  RevisedList<commands::DepotRow> depot_entries;
  // Each listed entry's position, by its path's comparison key
  // (vesk_core::path::repo_path_key).
  std::unordered_map<std::string, std::size_t> depot_index;
  std::vector<vesk_core::rpc::ShelfRecord> shelves;
  std::vector<vesk_client::ops::LockRow> locks;
  std::vector<vesk_client::records::PendingLockRequest> lock_queue;
  std::vector<commands::ConflictRow> conflicts;
  std::map<std::string, std::string> conflict_selection;
  // The conflict cards' three-way previews by path, emptied by each good scan.
  std::unordered_map<std::string, ui::conflicts::SnapshotColumns> snapshot_columns;
  std::vector<vesk_client::ops::TrashRefView> trash_refs;
  std::optional<vesk_client::ops::CommitGraphView> commit_graph;
  std::optional<commands::AgentStatus> agent_status;
  // (key, value) pairs sorted by key.
  std::vector<std::pair<std::string, std::string>> target_entries;
  std::optional<vesk_client::workspace::StatusSummary> offline_scan;
  std::optional<vesk_client::ops::MergePreview> merge_preview;
  std::string merge_source;
  std::optional<std::pair<std::string, std::string>> last_checkout;
  // Previews waiting for the artist screen, with the side they are for.
  std::vector<std::pair<std::unique_ptr<preview::AssetPreview>, bool>> pending_previews;
  std::vector<ui::event::AvatarLoaded> pending_avatars;
  std::map<std::string, vesk_client::avatars::AvatarImage> avatars;
  preview::PreviewSlot preview_a;
  preview::PreviewSlot preview_b;
  // The window's image store, handed over by each frame: the slots'
  // textures live there and go back to it when a workspace's data is
  // dropped. Null before the first frame, when no slot holds a texture.
  welmo_text::image_store::ImageStore* slot_images = nullptr;
  std::optional<std::string> preview_path_a;
  std::optional<std::string> preview_path_b;
  std::optional<std::string> local_diff_path;
  std::map<std::uint8_t, ErrorSummary> page_errors;
  std::optional<ErrorSummary> sign_in_error;
  std::optional<ErrorSummary> account_error;
  std::optional<ErrorSummary> checkout_error;

  // ---- screen tables and lists ----
  MegaTableState changes_table;
  MegaTableState history_table;
  MegaTableState shelves_table;
  MegaTableState locks_table;
  ListViewState depot_list = ListViewState::make();
  ListViewState assets_list = ListViewState::make();
  // The rows of depot_tree and assets_tree; each row's path is theirs to tell.
  std::vector<ListRow> depot_rows;
  std::vector<ListRow> assets_rows;
  std::unordered_set<std::uint64_t> depot_expanded;
  std::unordered_set<std::uint64_t> assets_expanded;
  std::uint64_t depot_kind_filter = 0;
  std::uint64_t assets_kind_filter = 0;
  bool assets_changed_only = false;

  // ---- text inputs ----
  TextInputState promote_message_input;
  TextInputState commit_all_message_input;
  TextInputState changes_filter_input;
  TextInputState history_filter_input;
  TextInputState depot_filter_input;
  TextInputState assets_filter_input;
  TextInputState commit_message_input;
  TextInputState lock_reason_input;
  TextInputState asset_path_input;
  TextInputState target_branch_input;
  TextInputState merge_branch_input;
  TextInputState shelve_description_input;
  TextInputState server_url_input;
  TextInputState checkout_path_input;
  TextInputState sparse_paths_input;
  TextInputState checkout_revision_input;
  TextInputState property_key_input;
  TextInputState property_value_input;
  TextInputState revert_revision_input;
  TextInputState repo_undo_reason_input;
  TextInputState access_test_user_input;
  TextInputState access_test_path_input;
  TextInputState sign_in_url_input;
  TextInputState sign_in_user_input;
  TextInputState sign_in_password_input;
  TextInputState branch_name_input;
  TextInputState branch_description_input;
  TextInputState tag_name_input;
  TextInputState graph_filter_input;
  TextInputState upload_limit_input;
  TextInputState download_limit_input;
  TextInputState diff_tool_input;
  TextInputState invite_link_input;
  TextInputState register_user_input;
  TextInputState register_password_input;
  TextInputState register_confirm_input;
  TextInputState invite_path_input;
  TextInputState shelves_filter_input;
  TextInputState locks_filter_input;
  TextInputState changelist_name_input;
  TextInputState new_changelist_description_input;

  // ---- text views ----
  CodeEditorState local_diff_view;
  CodeEditorState revision_diff_view;
  CodeEditorState blame_view;
  CodeEditorState text_preview_view;
  CodeEditorState ignore_rules_editor;
  CodeEditorState access_rules_editor;
  // The ignore file's text as last loaded: the page's unsaved-edit test.
  std::string ignore_rules_saved;

  // ---- layouts, palette and notifications ----
  DockLayout eng_sidebar;
  DockLayout eng_split_vertical;
  DockLayout eng_split_a;
  DockLayout eng_split_b;
  DockLayout artist_browser;
  DockLayout artist_split;
  CommandPaletteState palette = CommandPaletteState::make();
  std::vector<ui::palette::CommandPaletteEntry> palette_entries;
  welmo_widgets::toasts::ToastQueue notifications;
  welmo_math::mesh::MeshScratch canvas_scratch;
  float orbit_yaw = 0.6f;
  float orbit_pitch = 0.35f;
  float orbit_zoom = 1.0f;

  // ---- update state ----
  PendingUpdate pending_update;
  std::string download_version;
  std::uint8_t download_percent = 0;
  std::optional<vesk_client::updater::UpdateCheckResult> update_check;
  bool quit_requested = false;

  // ---- server contact, status age and the status line's result ----
  // The open workspace's server as its last answer left it: whether the
  // last call got through, when that was (now_seconds), and when a call
  // last got through (0: none yet). None before the first call; dropped
  // with the workspace's data.
  struct ServerContact {
    bool reached = false;
    std::uint64_t checked_at = 0;
    std::uint64_t answered_at = 0;
    friend bool operator==(const ServerContact&, const ServerContact&) = default;
  };
  std::optional<ServerContact> server_contact;
  // now_seconds when the status last arrived; 0 before the first.
  std::uint64_t status_refreshed_at = 0;
  // The status line shows an action's result ("Committed r5", a failure):
  // status loads leave it until the next result or the user's own refresh.
  bool status_line_holds_result = false;

  // ---- status line, navigation and modal flags ----
  std::string status_text{kReadyText};
  bool status_ok = false;
  bool status_failed = false;
  std::uint8_t page = 0;
  bool settings_open = false;
  bool artist_mode = false;
  std::uint8_t artist_view_mode = 0;
  bool compact_menu_open = false;
  bool switcher_open = false;
  bool register_screen = false;
  bool invite_modal_open = false;
  bool checkout_modal_open = false;
  bool sign_in_modal_open = false;
  bool sign_in_show_password = false;
  bool shell_modal_open = false;
  bool show_update_check = false;
  bool profile_modal_open = false;
  bool confirm_revert_all_open = false;
  bool confirm_revert_file_open = false;
  std::optional<std::string> pending_revert_path;
  bool confirm_delete_shelf_open = false;
  std::optional<std::string> pending_delete_shelf;
  bool confirm_unlock_open = false;
  std::optional<std::string> pending_unlock_path;
  bool pending_unlock_force = false;
  bool confirm_trash_branch_open = false;
  std::optional<std::string> pending_trash_branch;
  bool confirm_cherry_pick_open = false;
  std::optional<std::uint64_t> pending_cherry_pick_rev;
  bool promote_shelf_modal_open = false;
  std::optional<std::string> pending_promote_shelf;
  bool confirm_conflict_open = false;
  std::optional<ConflictChoice> pending_conflict_choice;
  bool confirm_ignore_preset_open = false;
  std::optional<std::string> pending_ignore_preset;
  bool commit_all_modal_open = false;
  bool show_reconcile = false;
  bool new_changelist_modal_open = false;
  bool show_merge = false;
  bool sign_in_details_open = false;
  bool account_details_open = false;
  bool checkout_details_open = false;
  bool rescan_running = false;
  bool rescan_again = false;
  bool signed_in_override = false;
  std::optional<std::string> selected_changelist;
  std::set<std::string> commit_selection;
  bool keep_locks = false;
  bool amend_last_commit = false;
  bool local_diff_open = false;
  std::set<std::uint8_t> page_error_details_open;

  // ---- collapsible option sections ----
  bool onboarding_adv_opts_open = false;
  bool lock_adv_opts_open = false;
  bool prefs_resilience_open = false;
  bool shelf_adv_opts_open = false;
  bool policy_sandbox_open = false;
  bool branch_adv_opts_open = false;
  bool commit_adv_opts_open = false;
  bool checkout_adv_opts_open = false;

  // ---- context dialog ----
  bool show_inherited_props = true;
  bool dialog_loaded = false;
  bool auto_stash = true;
  bool lock_steal_force = false;
  bool checkout_mount_vfs = false;

  // ---- repository dialog pages ----
  TextInputState branch_base_input;
  // How many times apply_depot_filter changed the rows.
  std::uint64_t depot_filter_builds = 0;

  // ---- file and folder picks ----
  // One file or folder the user is asked for, and what to do with it.
  struct PathPick {
    bool folder = true;
    std::string title;
    std::optional<std::filesystem::path> start;
    std::vector<oslayer::dialogs::FileFilter> filters;
    std::function<void(ClientApp&, const std::filesystem::path&)> chosen;
  };
  // Asks the user for a path. `pick.chosen` runs with the answer in this
  // frame (a test's scripted answer) or a later one: the desktop's chooser
  // runs off the UI thread, and without one the client asks for a typed
  // path in a prompt of its own. A cancel, or a headless run, runs nothing.
  // While one pick waits, another is dropped.
  void ask_for_path(PathPick pick);
  // The chooser's answer to the waiting pick; an answer to an earlier one
  // is dropped.
  void path_chosen(ui::event::PathChosen& e);
  // The typed-path prompt while it is up, above everything else.
  void path_prompt(welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme);
  // The pick waiting for its answer, the number of the chooser run that
  // answers it, and the typed-path prompt's state.
  std::optional<PathPick> pending_pick;
  std::uint64_t pick_serial = 0;
  bool path_prompt_open = false;
  TextInputState path_prompt_input;
  std::optional<std::string> path_prompt_error;
  // Why the start's target opened no workspace ("No Vesk workspace found
  // at {}"), shown on the Welcome page until a workspace opens; and the
  // root last added to the registry of the user's workspaces.
  std::optional<std::string> start_notice;
  std::optional<std::string> remembered_root;

  // ---- the depot's trees and folder listings ----
  // A listing of the depot merged into depot_entries, depot_index and both
  // trees: `folder` is a tree path, "" for the workspace's own listing.
  // False (nothing changes) when the folder has left the tree meanwhile.
  bool merge_depot_listing(std::string_view folder, std::vector<commands::DepotRow> rows);
  // Asks for the folder listings the trees wait for, a few tasks at a time:
  // every folder a row shows that is not listed yet, and every folder while
  // Expand All runs or a search or type filter is on. Run once a frame;
  // it looks again only after the trees or the listings changed.
  void load_depot_folders();
  // The depot browser's Expand All and Collapse, and a folder row of either
  // tree opened or closed.
  void expand_all_depot();
  void collapse_depot();
  void toggle_depot_folder(std::size_t row);
  void toggle_assets_folder(std::size_t row);
  // A folder whose listing failed: not asked again until the next listing
  // of the workspace.
  void depot_folder_failed(std::string_view folder);
  // Empties the depot: the listing, both trees and their rows and open
  // folders; listings still on their way are dropped when they arrive.
  void drop_depot();
  // The inspector's entry for a selected path (find_depot_entry), looked up
  // again only when the path or the listing changed.
  [[nodiscard]] std::optional<std::size_t> inspected_depot_entry(const std::string& path);
  // The depot header's counts of depot_entries (depot_counts), counted
  // again only when the listing changed: not a walk of the whole listing
  // every frame.
  [[nodiscard]] ui::engineering::DepotCounts depot_entry_counts();

  // The depot browser's and the studio assets view's trees, kept between
  // frames: their rows are depot_rows and assets_rows.
  ui::depot_tree::DepotTree depot_tree;
  ui::depot_tree::DepotTree assets_tree;
  // What each tree holds: depot_entries as of this revision, or (assets
  // only) just its changed entries; anything else is taken whole again.
  struct DepotTreeSource {
    std::uint64_t version = 0;
    bool changed_only = false;
    friend bool operator==(const DepotTreeSource&, const DepotTreeSource&) = default;
  };
  std::optional<DepotTreeSource> depot_tree_source;
  std::optional<DepotTreeSource> assets_tree_source;
  // Folders (tree paths) asked for and not answered, the tasks asking, and
  // whether the trees may want more.
  std::unordered_set<std::string> depot_folders_asked;
  std::size_t depot_folder_tasks = 0;
  bool depot_folders_check = false;
  // Set by Expand All until every folder is listed: folders that arrive
  // then open too.
  bool depot_expand_all_running = false;
  // Counts the workspaces' depots: a folder listing of an earlier one is dropped.
  std::uint64_t depot_generation = 0;
  struct DepotLookup {
    std::string path;
    std::uint64_t version = 0;
    std::optional<std::size_t> found;
  };
  std::optional<DepotLookup> depot_lookup;
  std::optional<std::pair<std::uint64_t, ui::engineering::DepotCounts>> depot_counts_memo;

  // ---- engineering pages ----
  std::optional<std::string> selected_change_path;
  std::optional<std::size_t> selected_change_row;
  std::uint8_t changes_view = 0;
  bool keep_local_edits = true;
  bool workspace_error_details_open = false;
  std::uint8_t shelves_filter = 0;
  bool shelf_local_only = false;
  std::optional<std::string> selected_shelf;
  std::optional<std::string> depot_selected_path;
  std::uint8_t locks_owner_filter = 0;
  std::optional<std::size_t> selected_lock_row;

  // ---- onboarding and preferences ----
  std::uint32_t settings_tab = 0;
  bool preferences_dirty = false;
  bool register_clone_after = true;
  bool invite_folder_edited = false;
  bool invite_password_revealed = false;
  bool invite_confirm_revealed = false;
  std::string folder_check_text;
  bool folder_check_result = false;

  // ---- artist screens ----
  bool reload_a = false;
  bool reload_b = false;
  // The asset tree's selected row (by key) as the page last saw it: a row
  // decides slot A only when this changes, so a browsed file is kept.
  std::optional<std::uint64_t> artist_tree_seen_key;

 public:
  // ---- modal layer, menus and palette ----
  // Every open modal in drawing order (a later one above an earlier one),
  // the command palette, then the About box; what each reports is applied
  // right after it, in the same frame.
  void show_modal(welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme);
  // The compact menu while compact_menu_open, under the menu button's
  // previous-frame rectangle; a choice is applied at once except the
  // deferred ones (run_menu_deferred). An unusable anchor draws nothing and
  // keeps the flag.
  void compact_menu(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextSizer& measurer, const welmo_widgets::overlays::AnchorRect& anchor);
  // The workspace switcher while switcher_open, under the workspace button.
  void workspace_switcher(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                          welmo_layout::text_sizer::TextSizer& measurer,
                          const welmo_widgets::overlays::AnchorRect& anchor);
  // After both popovers: one folder picker, whichever asked, then the
  // update check; each at most once a frame.
  void run_menu_deferred();
  // The palette command of that id; an id of no command does nothing.
  void run_palette_command(std::string_view id);
  // Flips the language, saves ui_prefs.json, rebuilds the texts at once
  // and says so in a notification.
  void toggle_locale();
  bool menu_pick_folder = false;
  bool menu_check_updates = false;
  // The form modals' own switches, kept between openings: the shell
  // modal's restart-Explorer switch, the promote-shelf modal's delete-after
  // switch and the reconcile modal's auto-lock check box.
  bool shell_restart_explorer = true;
  bool promote_delete_after = false;
  bool reconcile_auto_lock = false;
  // The changed-certificate error whose trusted sign-in waits for the
  // danger confirmation; none while no confirmation is up.
  std::optional<ErrorSummary> sign_in_trust_confirm;

  // ---- local pages ----
  // The policy sandbox's last simulation, shown under its form until the
  // next one; never saved.
  ui::engineering::PolicySandboxResult policy_sandbox_result;

  // ---- onboarding screens ----
  // The trimmed invite text that invite_check belongs to, and its check.
  std::string invite_check_text;
  ui::onboarding::InviteCheck invite_check;

  // ---- branches page ----
  // The graph search text with ASCII letters lowered, kept here so that
  // its storage is reused from frame to frame.
  std::string graph_filter_folded;
  // Counts the graphs delivered: a new graph is a new count.
  std::uint64_t commit_graph_loads = 0;
  // The graph card's search texts, lowered once per graph, and the last
  // filter pass over them. Both are kept while the graph stays the same
  // (load count, list address and length); the pass also while the folded
  // text does: how many revisions matched and the indexes of the rows drawn.
  std::uint64_t graph_filter_memo_load = 0;
  const void* graph_filter_memo_list = nullptr;
  std::size_t graph_filter_memo_length = 0;
  bool graph_filter_memo_valid = false;
  std::string graph_search_text;
  std::vector<std::size_t> graph_search_starts;
  bool graph_filter_memo_has_rows = false;
  std::string graph_filter_memo_text;
  std::size_t graph_filter_memo_matched = 0;
  std::vector<std::uint32_t> graph_filter_memo_rows;

 private:
  ClientApp(LaunchOptions l, ui::ClientBridge b);
};

// "r{} · {} · {} pending" ("pendente(s)"): base revision, branch and the
// number of changed entries.
[[nodiscard]] std::string status_summary(const commands::WorkspaceStatusView& status, bool portuguese);

// The status bar's connection badge: "Online" (tone 1) while a status is
// loaded and the server's last call got through, else "Local" (tone 4)
// with a workspace open, else "Idle" / "Ocioso" (tone 0). Its hover text
// says when the server last answered ("Last server answer: 5s ago"), or,
// after a call that did not get through, since when it has not ("Server
// not reached: just now · Last server answer: 3m ago"); empty before any
// call. The title bar's status dot follows the same test.
struct ConnectionBadge {
  std::string text;
  std::uint8_t tone = 0;
  std::string hover;
  bool online = false;
};
[[nodiscard]] ConnectionBadge connection_badge(const ClientApp& app);

// now_seconds for the callers that count in signed seconds, saturating.
[[nodiscard]] std::int64_t now_signed(const ClientApp& app) noexcept;

}  // namespace vesk_client_ui::app
