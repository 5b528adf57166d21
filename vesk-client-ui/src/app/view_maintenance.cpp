// What the screens show, kept consistent with the state: the depot
// browser's and the studio assets view's rows, the sign-in form, the
// settings page, and the questions screens ask every frame.

#include <unordered_set>
#include <utility>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client/transport/credentials.hpp"

namespace vesk_client_ui::app {

namespace app_view_maintenance {


struct FilteredRows {
  std::vector<ListRow>& rows;
  std::vector<std::string>& paths;
  ListViewState& list;
};

void apply_filter(std::span<const commands::DepotRow> entries, const std::unordered_set<std::uint64_t>& expanded,
                  const TextInputState& query_input, std::uint64_t kind_filter, FilteredRows out) {
  const std::string query = query_input.buffer.text();
  const std::vector<ui::depot_tree::DepotEntryView> views = ui::depot_tree::depot_entry_views(entries);
  ui::depot_tree::DepotTreeRows tree = ui::depot_tree::filter_depot_entries(
      views, expanded, oslayer::text::trim_unicode_space(query), ui::depot_tree::kind_word(kind_filter));
  out.rows = std::move(tree.rows);
  out.paths = std::move(tree.paths);
  out.list.row_details = std::move(tree.details);
}

}  // namespace app_view_maintenance

using namespace app_view_maintenance;

void ClientApp::apply_depot_filter() {
  DepotFilterMemo key;
  key.listing_revision = depot_entries.revision();
  key.query = std::string(oslayer::text::trim_unicode_space(depot_filter_input.buffer.text()));
  key.kind_filter = depot_kind_filter;
  key.expanded_size = depot_expanded.size();
  // Order-free, so a folder closed and opened again gives the same print;
  // the keys are hashes of the folder paths already.
  for (const std::uint64_t folder : depot_expanded) key.expanded_sum += folder;
  // The row count guards against rows emptied elsewhere since.
  key.rows = depot_rows.size();
  if (depot_filter_memo == key) return;
  apply_filter(depot_entries, depot_expanded, depot_filter_input, depot_kind_filter,
               {depot_rows, depot_row_paths, depot_list});
  ++depot_filter_builds;
  key.rows = depot_rows.size();
  depot_filter_memo = std::move(key);
}

void ClientApp::apply_assets_filter() {
  if (!assets_changed_only) {
    apply_filter(depot_entries, assets_expanded, assets_filter_input, assets_kind_filter,
                 {assets_rows, assets_row_paths, assets_list});
    return;
  }
  // Only the listing's entries that the status lists as changed; none
  // without a status.
  std::vector<commands::DepotRow> changed;
  if (status) {
    std::unordered_set<std::string_view> changed_paths;
    for (const auto& change : status->changes) changed_paths.insert(change.path);
    for (const commands::DepotRow& entry : depot_entries)
      if (changed_paths.contains(entry.path)) changed.push_back(entry);
  }
  apply_filter(changed, assets_expanded, assets_filter_input, assets_kind_filter,
               {assets_rows, assets_row_paths, assets_list});
}

void ClientApp::reset_login_form() {
  sign_in_error.reset();
  sign_in_details_open = false;
  sign_in_password_input.set_text("");
  if (!status) {
    const std::string server = server_url_input.buffer.text();
    if (oslayer::text::trim_unicode_space(sign_in_url_input.buffer.text()).empty() && !oslayer::text::trim_unicode_space(server).empty())
      sign_in_url_input.set_text(oslayer::text::trim_unicode_space(server));
  } else {
    if (!oslayer::text::trim_unicode_space(status->server_origin).empty()) sign_in_url_input.set_text(status->server_origin);
    if (!oslayer::text::trim_unicode_space(status->username).empty()) sign_in_user_input.set_text(status->username);
  }
  sign_in_modal_open = true;
}

void ClientApp::open_settings() {
  settings_open = true;
  palette.open = false;
  appearance.about_open = false;
}

std::optional<std::string> ClientApp::current_user_name() const {
  if (status && !oslayer::text::trim_unicode_space(status->username).empty()) return status->username;
  if (signed_in_account) return signed_in_account->user_name;
  return std::nullopt;
}

bool ClientApp::past_sign_in() const {
  return signed_in_override || signed_in_account.has_value() ||
         (status.has_value() && !oslayer::text::trim_unicode_space(status->username).empty());
}

bool ClientApp::folder_has_entries(std::string_view path) {
  const std::string_view text = oslayer::text::trim_unicode_space(path);
  if (text.empty()) return false;
  if (text == folder_check_text) return folder_check_result;
  bool answer = false;
  auto found = oslayer::file::status(std::filesystem::path(std::string(text)));
  if (found && found->is_directory()) {
    auto names = oslayer::dirs::list_names(std::filesystem::path(std::string(text)));
    answer = names && !names->empty();
  }
  folder_check_text = std::string(text);
  folder_check_result = answer;
  return answer;
}

void ClientApp::reload_saved_accounts(std::string_view server) {
  const vesk_client::records::CredentialsFile file = vesk_client::transport::load_credentials();
  std::optional<SignedInAccount> account;
  if (oslayer::text::trim_unicode_space(server).empty()) {
    account = saved_account(file);
  } else if (auto it = file.servers.find(vesk_client::transport::credential_key(server)); it != file.servers.end()) {
    // After a sign-in only that server's login may stand for the account:
    // another saved server's would show the wrong user.
    vesk_client::records::CredentialsFile one;
    one.servers.insert(*it);
    account = saved_account(one);
    // The signed-in role is the one rule's: blank or token-like is "member".
    if (account) account->role = commands::saved_server_role(server);
  }
  if (!account) return;
  signed_in_account = std::move(account);
  if (!oslayer::text::trim_unicode_space(signed_in_account->server).empty()) {
    server_url_input.set_text(signed_in_account->server);
    sign_in_url_input.set_text(signed_in_account->server);
  }
}

}  // namespace vesk_client_ui::app
