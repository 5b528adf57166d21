/*
 * Builds and updates the state behind the client window: tables, editors, text fields, dock
 * layouts, preferences and the last known workspace status. ClientApp::make creates the bridge
 * first and hands it to the constructor, which reads the mounted registry, the saved credentials
 * and the preferences while it fills the widgets. The constructor ends with apply_language_texts
 * and load_ignore_rules, because both write into widgets that must be set up by then. After that,
 * apply_language_texts follows changes of the portuguese flag, and apply_status_loaded either
 * merges a finished status load into the kept one or turns it into an error.
 */
#include "vesk-client-ui/app/client_app.hpp"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/commands/tables.hpp"
#include "vesk-client-ui/shell/shell_status.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/virtual_views/palette_model.hpp"

namespace vesk_client_ui::app {

namespace {

using welmo_table::table::ColumnSpec;

// An English / Portuguese pair.
struct Texts {
  // Views into text with static storage, which is what lets the pairs below be constexpr. Widgets
  // get their own std::string copies.
  std::string_view en;
  std::string_view pt;
  [[nodiscard]] std::string_view in(bool portuguese) const { return portuguese ? pt : en; }
};

// Column titles in column order; the widths are those of the command
// layer's column lists.
constexpr std::array<Texts, 4> kChangesTitles{{
    {"State", "Estado"},
    {"Path", "Caminho"},
    {"Changelist", "Changelist"},
    {"Lock", "Trava"},
}};
// Order matters here: apply_table_texts pairs titles with columns by index alone, so moving a
// column without its title mislabels both.
constexpr std::array<Texts, 5> kHistoryTitles{{
    {"Rev", "Rev"},
    {"Author", "Autor"},
    {"When", "Quando"},
    {"Files", "Arquivos"},
    {"Message", "Mensagem"},
}};
// Files and Delta keep their titles in both languages.
constexpr std::array<Texts, 7> kShelvesTitles{{
    {"Shelf", "Shelf"},
    {"Owner", "Dono"},
    {"Base", "Base"},
    {"Files", "Files"},
    {"Delta", "Delta"},
    {"CI", "CI"},
    {"Description", "Descrição"},
}};
constexpr std::array<Texts, 5> kLocksTitles{{
    {"Path", "Caminho"},
    {"Owner", "Dono"},
    {"Workspace", "Workspace"},
    {"Acquired", "Adquirida"},
    {"Comment", "Comentário"},
}};

// The two texts that apply_table_texts copies into a table's empty_title and empty_hint.
struct EmptyState {
  Texts title;
  Texts hint;
};

constexpr EmptyState kChangesEmpty{
    {"Working tree clean", "Árvore de trabalho limpa"},
    {"Drop or edit files in your workspace folder — changes appear here automatically.",
     "Adicione ou edite arquivos na pasta do workspace — alterações aparecem aqui automaticamente."}};
constexpr EmptyState kHistoryEmpty{
    {"No revisions loaded", "Nenhuma revisão carregada"},
    {"Open a workspace or refresh repository log.", "Abra um workspace ou atualize o histórico do repositório."}};
constexpr EmptyState kShelvesEmpty{
    {"No shelves", "Nenhuma shelf ativa"},
    {"Shelve dirty edits to share work-in-progress with your team.",
     "Guarde alterações em andamento em uma shelf para compartilhar com a equipe."}};
constexpr EmptyState kLocksEmpty{
    {"No active exclusive locks", "Nenhum travamento exclusivo ativo"},
    {"Lock binary assets before editing to avoid merge conflicts.",
     "Trave assets binários antes de editar para evitar conflitos."}};

constexpr Texts kChangesFilterHint{"Filter modified paths, changelists...", "Filtrar caminhos modificados, changelists..."};
constexpr Texts kCommitMessageHint{"Commit message...", "Mensagem do commit..."};
constexpr Texts kHistoryFilterHint{"Filter revisions by author, message, or rev...",
                                   "Filtrar revisões por autor, mensagem ou rev..."};
constexpr Texts kDepotFilterHint{"Filter depot files...", "Filtrar arquivos do depot..."};
constexpr Texts kShelvesFilterHint{"Search shelves, owners, branches...", "Pesquisar shelves, donos, branches..."};
constexpr Texts kLocksFilterHint{"Filter locks by path, owner, comment...",
                                 "Filtrar travas por caminho, dono, comentário..."};
constexpr Texts kAssetsFilterHint{"Filter studio assets...", "Filtrar assets do estúdio..."};
constexpr Texts kGraphFilterHint{"Filter commits by rev, author, branch, message...",
                                 "Filtrar commits por rev, autor, branch, mensagem..."};
constexpr Texts kUserHint{"Username...", "Usuário..."};
constexpr Texts kPasswordHint{"Password...", "Senha..."};
constexpr Texts kConfirmPasswordHint{"Confirm password...", "Confirmar senha..."};
// The English side is the palette model's own placeholder constant, so switching back to English
// restores the model's wording.
constexpr Texts kPaletteQueryHint{welmo_widgets::virtual_views::palette_model::kQueryPlaceholder, "Digite um comando..."};
constexpr Texts kPromoteMessageHint{"Commit message for promoted shelf...", "Mensagem do commit da shelf promovida..."};
constexpr Texts kReady{kReadyText, kReadyTextPt};

// The columns are taken by value and moved on, so a temporary list from the command layer is not
// copied. The titles and empty texts are filled in later by apply_table_texts.
MegaTableState make_table(std::vector<ColumnSpec> columns, std::string_view id) {
  MegaTableState table = MegaTableState::make(std::move(columns), 0, kTableRowHeight);
  table.table_id = std::string(id);
  table.density = 1;
  return table;
}

template <std::size_t N>
void apply_table_texts(MegaTableState& table, const std::array<Texts, N>& titles, const EmptyState& empty,
                       bool portuguese) {
  table.empty_title = std::string(empty.title.in(portuguese));
  table.empty_hint = std::string(empty.hint.in(portuguese));
  // Stops at the shorter list: with seven titles and five columns only the first five titles are
  // used, and a column past the last title keeps its label. Only the label is replaced, so the
  // column's other settings survive a language switch.
  for (std::size_t i = 0; i < N && i < table.columns.size(); ++i)
    table.columns[i].label = std::string(titles[i].in(portuguese));
}

TextInputState input(std::string_view hint) { return TextInputState::with_placeholder(hint); }

// Diff, blame and preview panes pass read_only as true; the ignore rules and access rules editors
// pass false so that they can be typed into.
CodeEditorState editor(std::string_view text, bool line_numbers, bool read_only) {
  CodeEditorState state = CodeEditorState::with_text(text);
  state.show_line_numbers = line_numbers;
  state.read_only = read_only;
  return state;
}


// Matches two whole tags, not a prefix: "PT" and "pt-BR" pass, while "pt-PT" and "pt_BR" do not.
bool is_portuguese_locale(std::string_view locale) {
  return oslayer::text::eq_ignore_ascii_case(locale, "pt") || oslayer::text::eq_ignore_ascii_case(locale, "pt-br");
}

// Anything there, a dangling link included.
bool names_an_entry(const std::string& path) {
  // A status call that fails counts as no entry, so the constructor treats a path it cannot query
  // like a missing one.
  auto status = oslayer::file::status(path, /*follow_links=*/false);
  return status && status->exists();
}

}  // namespace

// Picks the first server whose entry has both a username and an access token that are not blank,
// or nullopt when there is none. With a blank token on the first server and a full entry on the
// second, the second one is returned.
std::optional<SignedInAccount> saved_account(const vesk_client::records::CredentialsFile& file) {
  // The map keeps the servers in ascending address order.
  for (const auto& [server, credential] : file.servers) {
    // Trimming serves the test only; the username is handed out exactly as stored.
    if (oslayer::text::trim_unicode_space(credential.username).empty() || oslayer::text::trim_unicode_space(credential.access_token).empty()) continue;
    // A role that is absent, empty or made of whitespace becomes "write"; any other text is passed
    // on unchecked.
    std::string role = credential.effective_role.value_or("");
    if (oslayer::text::trim_unicode_space(role).empty()) role = "write";
    return SignedInAccount{server, credential.username, std::move(role)};
  }
  return std::nullopt;
}

// Clamps before the cast: a now_seconds above the signed maximum would otherwise turn negative, so
// 2^63 comes out as 2^63 - 1.
std::int64_t now_signed(const ClientApp& app) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(app.now_seconds, kMax));
}

std::expected<std::unique_ptr<ClientApp>, std::string> ClientApp::make(LaunchOptions launch) {
  // The runtime is the one part that can fail; nothing else is built then.
  auto bridge = ui::ClientBridge::make();
  if (!bridge) return std::unexpected(std::move(bridge.error()));
  return std::unique_ptr<ClientApp>(new ClientApp(std::move(launch), std::move(*bridge)));
}

// Later steps lean on earlier ones: workspace_root must be settled before the target check and
// load_ignore_rules, portuguese before localized texts are chosen, and client_prefs before the
// limit and diff tool fields are filled.
ClientApp::ClientApp(LaunchOptions l, ui::ClientBridge b) : bridge(std::move(b)), launch(std::move(l)) {
  for (const std::filesystem::path& root : vesk_client::records::load_mounted_registry()) {
    std::string text = vesk_core::codec::utf8::to_lossy(root.native());
    // The set gets its copy before the string is moved into the list. The list keeps the
    // registry's order, which decides the fallback workspace below.
    mounted_root_set.insert(text);
    mounted_roots.push_back(std::move(text));
  }
  workspace_root = launch.workspace_root;
  // A root given at launch wins; otherwise the first mounted root is opened. With neither,
  // workspace_root stays empty and load_ignore_rules does nothing.
  if (!workspace_root && !mounted_roots.empty()) workspace_root = mounted_roots.front();
  shell_status = shell::shell_status();
  const std::string first_target = launch.first_target.value_or("");

  appearance = vesk_welmo_common::studio::resolve_ui_prefs(vesk_welmo_common::studio::kClientRole);
  // Either source is enough: a Portuguese locale selects Portuguese even when the preferences do
  // not.
  portuguese = is_portuguese_locale(launch.locale) || appearance.prefs.is_portuguese();
  // Records the language the palette entries are built in, so that the apply_language_texts call
  // at the end does not build them a second time.
  palette_language = portuguese;
  palette_entries = ui::palette::build_command_palette(portuguese);
  // Ctrl+K is the client's own shortcut, past sign-in only; the palette's
  // flip of its own in the same frame would undo it.
  palette.shortcut_enabled = false;

  changes_table = make_table(commands::changes_table_columns(), kChangesTableId);
  // Its state badges paint over the selected band: the selection gets the
  // grid's outline on top.
  changes_table.selection_highlight = true;
  history_table = make_table(commands::history_table_columns(), kHistoryTableId);
  shelves_table = make_table(commands::shelves_table_columns(), kShelvesTableId);
  locks_table = make_table(commands::locks_table_columns(), kLocksTableId);

  revision_diff_view = editor("# Select a revision and click Load Diff to inspect unified changes.", true, true);
  blame_view = editor("# Blame annotations will appear here.", false, true);
  text_preview_view = editor("", true, true);
  // Only the invite test and the invite field use the trimmed text; the path checks further down
  // take the target as given.
  const std::string_view invite = oslayer::text::trim_unicode_space(first_target);
  invite_link_pending = invite.starts_with(kInviteScheme);

  signed_in_account = saved_account(vesk_client::transport::load_credentials());
  // Serves two fields, the checkout path and the invite path, both as placeholder and as initial
  // text.
  const std::string checkout_path = (default_workspaces_dir() / kDefaultCheckoutFolder).string();

  local_diff_view = editor("", true, true);
  // Fields that start with an .en hint are the ones listed in apply_language_texts, which replaces
  // their placeholder. A new translated hint needs an entry there too, or it stays English.
  promote_message_input = input(kPromoteMessageHint.en);
  commit_all_message_input = input("Describe your asset changes...");
  changes_filter_input = input(kChangesFilterHint.en);
  history_filter_input = input(kHistoryFilterHint.en);
  depot_filter_input = input(kDepotFilterHint.en);
  assets_filter_input = input(kAssetsFilterHint.en);
  commit_message_input = input(kCommitMessageHint.en);
  lock_reason_input = input("Lock reason (optional)...");
  asset_path_input = input(kAssetPathHint);
  target_branch_input = input("feature/new-level");
  merge_branch_input = input("main");
  shelve_description_input = input("Shelf description...");
  server_url_input = input(kServerUrlHint);
  checkout_path_input = input(checkout_path);
  sparse_paths_input = input("/Content/Art, /Source (optional)");
  checkout_revision_input = input("HEAD (blank = latest)");
  property_key_input = input("vesk:lock-policy");
  property_value_input = input("exclusive");
  revert_revision_input = input("Revision # to revert");
  repo_undo_reason_input = input("Reason for repo undo...");
  access_test_user_input = input("alice");
  access_test_path_input = input("/Content/Characters/Hero.uasset");
  sign_in_url_input = input(kServerUrlHint);
  sign_in_user_input = input(kUserHint.en);
  sign_in_password_input = input(kPasswordHint.en);
  branch_name_input = input("feature/my-branch");
  branch_description_input = input("Branch description (optional)...");
  tag_name_input = input("v2.0.0");
  graph_filter_input = input(kGraphFilterHint.en);
  upload_limit_input = input("0");
  download_limit_input = input("0");
  diff_tool_input = input("mirvex");
  invite_link_input = input("vesk://join/...");
  register_user_input = input(kUserHint.en);
  register_password_input = input(kPasswordHint.en);
  register_confirm_input = input(kConfirmPasswordHint.en);
  invite_path_input = input(checkout_path);
  shelves_filter_input = input(kShelvesFilterHint.en);
  locks_filter_input = input(kLocksFilterHint.en);
  changelist_name_input = input("default");
  new_changelist_description_input = input("Changelist description (e.g. Level lighting pass)...");

  // Takes the layout by value and returns it, so each pane's sizes and its two minimums fit in one
  // expression.
  const auto limited = [](DockLayout layout, float min_leading, float min_trailing) {
    layout.min_leading = min_leading;
    layout.min_trailing = min_trailing;
    return layout;
  };
  eng_sidebar = limited(DockLayout::sidebar(0, 224.0f), 180.0f, 560.0f);
  eng_split_vertical = limited(DockLayout::split(1, 0.56f), 180.0f, 150.0f);
  eng_split_a = limited(DockLayout::split(0, 0.58f), 240.0f, 260.0f);
  eng_split_b = limited(DockLayout::split(0, 0.52f), 240.0f, 260.0f);
  artist_browser = limited(DockLayout::sidebar(0, 300.0f), 220.0f, 480.0f);
  artist_split = limited(DockLayout::split(0, 0.5f), 200.0f, 200.0f);

  // An invite link is not a path, so it skips the file checks. Any other target either becomes the
  // first preview path or raises target_missing; the two never happen together here.
  if (!first_target.empty() && !invite_link_pending) {
    if (names_an_entry(first_target)) {
      preview_path_a = first_target;
    } else {
      target_missing = true;
    }
    // A full client started on a folder or file outside every workspace
    // says so, wherever it opened instead.
    if (!launch.dialog && !first_target.starts_with(kInviteScheme) &&
        !vesk_client::workspace::find_workspace_root(first_target)) {
      // The notice is stored in both cases, but the notification is pushed only when some other
      // workspace was opened instead.
      start_notice = fmt::format("No Vesk workspace found at {}", first_target);
      if (workspace_root) vesk_welmo_common::widgets::notifications::push(
          notifications, "Vesk", *start_notice, vesk_welmo_common::widgets::Severity::Warning);
    }
  }

  // Must come before load_ignore_rules: these defaults are what stays in the editor when the
  // workspace has no rules file.
  ignore_rules_editor = editor(kDefaultIgnoreRules, true, false);
  access_rules_editor = editor(kExampleAccessRules, true, false);
  client_prefs = vesk_client::prefs::load_client_preferences();
  now_seconds = vesk_client::transport::unix_now_secs();
  status_text = std::string(kReady.in(portuguese));
  // A pending invite opens the register screen and the invite modal together; the link itself is
  // put into its field below.
  register_screen = invite_link_pending;
  invite_modal_open = invite_link_pending;

  // From here on fields receive real text, not placeholders, so these values count as input even
  // if the user types nothing.
  server_url_input.set_text(kDefaultServerUrl);
  // The server of the saved account takes precedence over the default address.
  sign_in_url_input.set_text(signed_in_account ? std::string_view(signed_in_account->server) : kDefaultServerUrl);
  checkout_path_input.set_text(checkout_path);
  merge_branch_input.set_text("main");
  access_test_user_input.set_text("alice");
  access_test_path_input.set_text(kAssetPathHint);
  if (invite_link_pending) invite_link_input.set_text(invite);
  upload_limit_input.set_text(fmt::format("{}", client_prefs.upload_limit_mbps));
  download_limit_input.set_text(fmt::format("{}", client_prefs.download_limit_mbps));
  diff_tool_input.set_text(client_prefs.default_diff_tool);
  invite_path_input.set_text(checkout_path);

  apply_language_texts();
  // A rules file that cannot be loaded does not stop start-up: the error becomes a notification
  // and the editor keeps the default rules.
  if (auto loaded = load_ignore_rules(); !loaded) {
    vesk_welmo_common::widgets::notifications::push(notifications, portuguese ? "Regras de Ignore" : "Ignore Rules",
                                                    loaded.error(), vesk_welmo_common::widgets::Severity::Error);
  }
}

// Brings the palette entries, table texts and field hints in line with the portuguese flag.
// Whoever changes the flag must call this afterwards for the texts to follow.
void ClientApp::apply_language_texts() {
  const std::uint8_t language = portuguese ? kLanguagePortuguese : kLanguageEnglish;
  // Repeated calls in an unchanged language end here, before any string is rebuilt.
  if (applied_language == language) return;
  applied_language = language;
  if (palette_language != portuguese) {
    palette_entries = ui::palette::build_command_palette(portuguese);
    palette_language = portuguese;
  }
  apply_table_texts(changes_table, kChangesTitles, kChangesEmpty, portuguese);
  apply_table_texts(history_table, kHistoryTitles, kHistoryEmpty, portuguese);
  apply_table_texts(shelves_table, kShelvesTitles, kShelvesEmpty, portuguese);
  apply_table_texts(locks_table, kLocksTitles, kLocksEmpty, portuguese);

  // Holds pointers to the live fields, so the loop below changes the members themselves and not
  // copies.
  const std::pair<TextInputState*, Texts> hints[] = {
      {&changes_filter_input, kChangesFilterHint}, {&commit_message_input, kCommitMessageHint},
      {&history_filter_input, kHistoryFilterHint}, {&depot_filter_input, kDepotFilterHint},
      {&shelves_filter_input, kShelvesFilterHint}, {&locks_filter_input, kLocksFilterHint},
      {&assets_filter_input, kAssetsFilterHint},   {&graph_filter_input, kGraphFilterHint},
      {&sign_in_user_input, kUserHint},            {&sign_in_password_input, kPasswordHint},
      {&register_user_input, kUserHint},           {&register_password_input, kPasswordHint},
      {&register_confirm_input, kConfirmPasswordHint}, {&palette.query, kPaletteQueryHint},
      {&promote_message_input, kPromoteMessageHint},
  };
  // Only the placeholder changes; text already typed into a field is kept across a language
  // switch.
  for (const auto& [field, texts] : hints) field->placeholder = std::string(texts.in(portuguese));
}

// Loads the workspace's rules file into the editor and remembers the same text in
// ignore_rules_saved. On an error both stay as they were, because they are assigned only after the
// read and the UTF-8 check succeed.
std::expected<void, std::string> ClientApp::load_ignore_rules() {
  // Having no workspace is not an error: the editor and the saved text are left alone.
  if (!workspace_root) return {};
  const std::filesystem::path path = std::filesystem::path(*workspace_root) / kIgnoreFileName;
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) {
    // Only a missing file is accepted; other open failures, such as denied access, are reported.
    if (file.error().kind == oslayer::IoErrorKind::NotFound) {
      // No rules file yet: the editor's text is what a save would write.
      ignore_rules_saved = ignore_rules_editor.buffer.text();
      return {};
    }
    return std::unexpected(fmt::format("Could not read {}: {}", path.string(), file.error().text));
  }
  auto bytes = file->read_to_end();
  if (!bytes) return std::unexpected(fmt::format("Could not read {}: {}", path.string(), bytes.error().text));
  std::string text(bytes->begin(), bytes->end());
  if (!oslayer::utf8::is_valid(text)) return std::unexpected(fmt::format("{} is not UTF-8 text", path.string()));
  // The editor is replaced before the text is moved away on the next line; swapping the two would
  // load a moved-from string.
  ignore_rules_editor = ignore_rules_editor.with_new_text(text);
  ignore_rules_saved = std::move(text);
  return {};
}

void ClientApp::reload_saved_accounts() { reload_saved_accounts(std::string_view()); }

// For base 42, branch "main" and three changes this gives "r42 · main · 3 pending", or "3
// pendente(s)" at the end in Portuguese.
std::string status_summary(const commands::WorkspaceStatusView& status, bool portuguese) {
  return fmt::format("r{} · {} · {} {}", status.base_rev, status.branch_path, status.changes.size(),
                     portuguese ? "pendente(s)" : "pending");
}

// Takes the result of a status load in one of three forms: an error, a null pointer that changes
// nothing, or a new view that replaces the kept one.
void ClientApp::apply_status_loaded(ui::Outcome<std::unique_ptr<commands::WorkspaceStatusView>> loaded) {
  const std::uint8_t language = portuguese ? kLanguagePortuguese : kLanguageEnglish;
  if (!loaded) {
    ErrorSummary description = vesk_welmo_common::widgets::describe_server_error(loaded.error(), language);
    status_text = fmt::format("{}: {}", description.title, description.details);
    // The error has just overwritten the status line, so it no longer holds a result and the next
    // successful load may write its summary. The previous status view is kept.
    status_line_holds_result = false;
    status_error = std::move(description);
    vesk_welmo_common::widgets::notifications::push_error(notifications, loaded.error(), language);
    return;
  }
  // Returns before the error state is cleared, so an earlier error stays visible after an empty
  // result.
  if (!*loaded) return;
  commands::WorkspaceStatusView& next = **loaded;
  if (next.server_reached) {
    note_server_contact(*next.server_reached);
  } else if (status && status->root == next.root && status->base_rev == next.base_rev) {
    // A rescan asks the server nothing: what the last refresh learnt of it
    // stays true for the same base.
    next.server_head_rev = status->server_head_rev;
    next.head_amended = status->head_amended;
    next.up_to_date = status->up_to_date;
    // Moving out of the kept view is fine because it is overwritten at the end of this function.
    next.locks = std::move(status->locks);
    next.presence = std::move(status->presence);
  }
  status_error.reset();
  page_errors.erase(0);
  status_refreshed_at = now_seconds;
  // A result message already on the line is not overwritten by the summary. The summary must be
  // made before next is moved into status.
  if (!status_line_holds_result) status_text = status_summary(next, portuguese);
  status = std::move(next);
}

}  // namespace vesk_client_ui::app
