/*
 * Logs in to servers and creates new workspaces from their repositories. connect_and_login saves
 * the token and certificate pin under the server's origin, and checkout_repository looks them up
 * there to fill in what its request leaves open. A checkout settles its input first, asks the
 * server for the branch head, builds the workspace state, syncs the files, saves the state and
 * ends with a log record. A failed step ends the work, except for the question of who the user is,
 * which is optional.
 */
#include "vesk-client/ops/checkout.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "oslayer/text.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/url.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;

namespace {

// Empty text in a reply means the value was not sent, and the saved records keep that apart from a
// real value.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// An optional argument that holds something besides white space, trimmed.
std::optional<std::string> given(const std::optional<std::string>& text) {
  // For example " dev " gives "dev", while an argument of spaces counts as not given and leaves
  // the choice to the URL.
  if (!text) return std::nullopt;
  const std::string_view trimmed = oslayer::text::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The branch a URL names after its repository: "trunk" (any case), nothing,
// or a name the ref rules refuse all mean the server's default branch.
std::string url_branch(std::string_view repo_path) {
  // For example "/dev/ui/" gives "dev/ui", and "/Trunk/" gives an empty string, which the head
  // request then carries as its branch.
  std::string_view path = oslayer::text::trim_unicode_space(repo_path);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || oslayer::text::eq_ignore_ascii_case(path, "trunk")) return {};
  auto normalized = vesk_core::path::normalize_ref_name(path);
  return normalized ? std::move(*normalized) : std::string();
}

// "ws-" and the first 8 of the 32 hex digits of a new random UUID.
std::string new_workspace_id() { return "ws-" + oslayer::random::uuid_v4_simple().substr(0, 8); }

// An error text from a joined call has no status of its own, so it is wrapped in one and goes
// through the same classifier as a server's refusal.
CoreError member_escape(const std::string& what) {
  return transport::classify_server_error(grpc::RpcStatus(grpc::StatusCode::Unknown, what));
}

}  // namespace

// Nothing is saved until the server has accepted the login, so a failed attempt leaves the stored
// credential as it was.
runtime::Task<CoreResult<LoginOutcome>> connect_and_login(std::string server_url, std::string username,
                                                          std::string password, std::string login_option,
                                                          bool insecure_tls, bool trust_new_cert,
                                                          transport::Transport& transport) {
  auto endpoint = transport::parse_server_url(server_url);
  if (!endpoint) co_return std::unexpected(std::move(endpoint).error());
  // Connection, channel cache and saved credential are all keyed by this origin, so it must be the
  // same text in each of the steps below.
  const std::string origin = std::move(endpoint->origin);

  // Only the old pin counts: the new login replaces everything else.
  std::optional<std::string> previous_pin;
  {
    const auto saved = transport::load_credentials();
    if (const auto found = saved.servers.find(origin); found != saved.servers.end()) {
      previous_pin = found->second.pinned_cert_sha256;
    }
  }

  // A cached channel may have been set up under the old certificate. It has to go before the
  // connection is made, or the request to trust a new one might not take effect.
  if (trust_new_cert) transport::invalidate_cached_channel(origin, transport);

  transport::ConnectionSettings settings;
  settings.server_url = origin;
  settings.pinned_cert_sha256 = previous_pin;
  settings.insecure_tls = insecure_tls;
  settings.trust_new_cert = trust_new_cert;
  // A login belongs to the server as a whole, so no repository is named here, unlike in a
  // checkout.
  auto client = co_await transport.connect(std::move(settings), std::nullopt);
  if (!client) co_return std::unexpected(std::move(client).error());

  vesk_core::rpc::LoginRequest request;
  request.username = std::move(username);
  request.password = std::move(password);
  request.option_text = std::move(login_option);
  auto auth = client->services().auth;
  auto answered = co_await auth.login(request);
  if (!answered) co_return std::unexpected(transport::classify_server_error(std::move(answered.error())));
  auto& response = answered->message;

  records::SavedCredential login;
  // These values are copied, not moved, because the outcome at the end still takes the user name
  // and token from the response.
  login.username = response.username;
  login.access_token = response.access_token;
  login.cert_pem_path = std::nullopt;
  login.insecure_tls = insecure_tls;
  login.effective_role = non_empty(response.effective_role);
  login.server_org = non_empty(response.server_org);
  login.pinned_cert_sha256 = client->observed_cert_sha256();
  // If the connection saw no certificate, the old pin is kept; otherwise a new login would
  // silently drop it.
  if (!login.pinned_cert_sha256) login.pinned_cert_sha256 = previous_pin;
  if (auto saved = transport::save_credential(origin, std::move(login)); !saved) {
    co_return std::unexpected(std::move(saved).error());
  }

  // The channel was opened without a token and under the old pin: the next
  // operation connects anew with what was just saved.
  transport::invalidate_cached_channel(origin, transport);
  co_return LoginOutcome{std::move(response.username), std::move(response.access_token)};
}

// Values are chosen in a fixed order: what the request says, then the saved login for this origin,
// then a default. The folder may already exist and hold files, but not a workspace database.
runtime::Task<CoreResult<CheckoutOutcome>> checkout_repository(runtime::Runtime& runtime, CheckoutRequest request,
                                                               transport::Transport& transport) {
  auto endpoint = transport::parse_repo_url(request.server_url);
  if (!endpoint) co_return std::unexpected(std::move(endpoint).error());

  std::optional<std::string> slug = endpoint->repo_slug;
  // A repository named in the request wins over the one in the URL, and an invalid one is an
  // error, not a reason to fall back.
  if (auto chosen = given(request.repo_slug)) {
    auto valid = vesk_core::path::validate_repo_slug(*chosen);
    if (!valid) co_return std::unexpected(std::move(valid).error());
    slug = std::move(*valid);
  }

  std::string branch;
  // The two sources are treated differently: a bad branch name in the request is refused, while a
  // bad one in the URL leads to the server's default.
  if (auto chosen = given(request.branch)) {
    auto valid = vesk_core::path::normalize_ref_name(*chosen);
    if (!valid) co_return std::unexpected(std::move(valid).error());
    branch = std::move(*valid);
  } else {
    branch = url_branch(endpoint->repo_path);
  }

  // A new workspace id over an existing workspace's databases would replace
  // its state and orphan its history: refuse before anything is sent.
  const std::filesystem::path db_file =
      request.root / workspace::kMetadataDirName / workspace::kWorkspaceDbFileName;
  // Links are not followed, so even a dangling link with the database's name counts as an existing
  // workspace.
  if (auto existing = oslayer::file::status(db_file, false); existing && existing->exists()) {
    co_return std::unexpected(CoreError::already_exists(fmt::format(kWorkspaceExistsText, request.root.string())));
  }

  std::optional<records::SavedCredential> saved_login;
  {
    auto saved = transport::load_credentials();
    if (auto found = saved.servers.find(endpoint->origin); found != saved.servers.end()) {
      // Moved out because the loaded credentials end with this block, while the login is needed
      // until the state is filled.
      saved_login = std::move(found->second);
    }
  }

  // A token in the request wins even if it is empty. The saved one is then left unused and the
  // checkout goes on without a token.
  std::string token = request.access_token ? *request.access_token
                                           : (saved_login ? saved_login->access_token : std::string());
  std::string username = saved_login ? saved_login->username : std::string("user");
  // This role is a starting value; the server's answer about the user replaces it below if it
  // names one.
  std::string role = saved_login && saved_login->effective_role ? *saved_login->effective_role : std::string("write");
  std::optional<std::string> org = saved_login ? saved_login->server_org : std::nullopt;
  // Either source is enough, so a request cannot turn the setting off for a server whose saved
  // login has it on.
  const bool insecure = request.insecure_tls || (saved_login && saved_login->insecure_tls);

  transport::ConnectionSettings settings;
  settings.server_url = endpoint->origin;
  settings.access_token = token;
  if (saved_login && saved_login->cert_pem_path) settings.cert_pem_path = std::filesystem::path(*saved_login->cert_pem_path);
  if (saved_login) settings.pinned_cert_sha256 = saved_login->pinned_cert_sha256;
  settings.insecure_tls = insecure;
  // A checkout does not ask to trust a changed certificate; that takes a login with trust_new_cert
  // set.
  settings.trust_new_cert = false;
  auto client = co_await transport.connect(std::move(settings), slug);
  if (!client) co_return std::unexpected(std::move(client).error());

  vesk_core::rpc::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = branch;
  // Each call on its own copy of the service client.
  auto repo = client->services().repo;
  // Both branches below either fill this or return, so it can be read without a check afterwards.
  std::optional<rpc::RpcResult<rpc::Response<vesk_core::rpc::GetHeadResponse>>> head;
  // Without a token there is no user to ask about, so only the head is requested.
  if (!token.empty()) {
    auto auth = client->services().auth;
    const vesk_core::rpc::WhoAmIRequest who_request;
    // The two calls run together, which saves waiting for one before the other. Each result has
    // two layers: the outer one tells whether the call itself came to an end, the inner one what
    // the server answered.
    auto [who, got_head] = co_await runtime::join_all(auth.who_am_i(who_request), repo.get_head(head_request));
    // Who the user is only refines the saved values; its failure is ignored.
    if (who && *who) {
      const auto& me = (*who)->message;
      if (!me.username.empty()) username = me.username;
      if (!me.effective_role.empty()) role = me.effective_role;
      // Unlike the name and role, an empty organisation in the answer clears the saved one.
      org = non_empty(me.server_org);
    }
    if (!got_head) co_return std::unexpected(member_escape(got_head.error()));
    head = std::move(*got_head);
  } else {
    head = co_await repo.get_head(head_request);
  }
  if (!*head) co_return std::unexpected(transport::classify_server_error(std::move(head->error())));
  const auto& answer = (*head)->message;

  // The server's name for the branch comes first, then the requested one, then "main". If no
  // branch was asked for and the answer says "dev", the workspace is on "dev".
  std::string branch_path = !answer.branch.empty() ? answer.branch : (!branch.empty() ? branch : std::string("main"));

  // The folder is made only after the server has answered, so a refused checkout does not leave an
  // empty one behind.
  if (auto made = oslayer::dirs::create_dir_all(request.root); !made) {
    co_return std::unexpected(CoreError::from_io(std::move(made).error()));
  }

  workspace::WorkspaceState state;
  state.workspace_id = new_workspace_id();
  state.server_origin = endpoint->origin;
  state.branch_path = std::move(branch_path);
  // With the head at 30, a request for revision 12 gives base 12, and a request without a revision
  // gives 30.
  state.base_rev = request.revision.value_or(answer.head_rev);
  state.auth_token = std::move(token);
  state.username = std::move(username);
  state.ca_cert_path = saved_login ? saved_login->cert_pem_path : std::nullopt;
  state.accept_self_signed = insecure;
  state.vfs_enabled = !request.materialize;
  state.sparse_prefixes = std::move(request.sparse_prefixes);
  state.effective_role = std::move(role);
  state.server_org = std::move(org);
  // The root in the answer belongs to the head. For an older revision it stays unset, since
  // create_and_switch_branch compares it with the server's root for the base and must not be given
  // the wrong one.
  if (state.base_rev == answer.head_rev) state.base_root_node_rev_id = vesk_core::rpc::hash_if_valid(answer.root_node_rev_id);
  state.pinned_cert_sha256 = client->observed_cert_sha256();
  // As in the login, the saved pin stands in when the connection saw no certificate.
  if (!state.pinned_cert_sha256 && saved_login) state.pinned_cert_sha256 = saved_login->pinned_cert_sha256;
  state.repo_slug = slug;
  // create_and_switch_branch compares this with a fresh value, and a difference rules out its
  // direct delta.
  state.authz_fingerprint = vesk_core::rpc::hash_if_valid(answer.authz_fingerprint);
  state.changelists.emplace(workspace::kDefaultChangelistId, workspace::kDefaultChangelistDescription);

  auto store = workspace::create_workspace_store(request.root);
  if (!store) co_return std::unexpected(std::move(store).error());
  auto chunks = vesk_cas::chunk_cache::open_chunk_cache();
  if (!chunks) co_return std::unexpected(std::move(chunks).error());

  // Encoded now, of a state that tracks nothing yet; a failure is the record's.
  const workspace::TrackedTable none;
  auto pre = workspace::encode_tracked_snapshot_record(state, none);
  // The folder may hold files of its own: none is replaced unread.
  sync::tree_entries::LocalFileGuard guard(store->root);
  // The tracked state is held compact from the start: the sync fills the
  // table as the tree streams, and no map of entries or manifests is built.
  workspace::TrackedTable tracked;
  // The table starts empty and is filled during this call, so it must not be saved, counted or
  // logged before the call returns.
  auto files = co_await sync::tree_sync::sync_snapshot(runtime, *client, **chunks, *store, state, tracked,
                                                       state.base_rev, &guard);
  if (!files) co_return std::unexpected(std::move(files).error());
  // A sync that fails returns before this point, so a half-filled table is not saved as the
  // workspace's state.
  if (auto saved = workspace::save_state(*store, state, tracked); !saved)
    co_return std::unexpected(std::move(saved).error());

  // The address as given, but never a password written into it: the log
  // keeps the record for good and undo shows it.
  const std::string command = fmt::format(
      "vesk checkout {}", vesk_oplog::oplog::command_argument(vesk_core::url::without_userinfo(request.server_url)));
  if (!pre) co_return std::unexpected(std::move(pre).error());
  // A large checkout logs its state without the entries.
  const bool entries_logged = tracked.entry_count() <= kCheckoutSnapshotEntryLimit;
  // A table exactly at the limit is still logged in full. With one entry more, the empty table is
  // encoded in its place, and the record holds the state alone.
  auto post = workspace::encode_tracked_snapshot_record(state, entries_logged ? tracked : none);
  if (!post) co_return std::unexpected(std::move(post).error());
  // The record pairs the state that tracked nothing with the finished one, and is written only
  // after the save has succeeded.
  if (auto recorded = workspace::record_tracked_operation(
          *store->oplog, command, *pre, *post);
      !recorded) {
    co_return std::unexpected(std::move(recorded).error());
  }

  // What a user calls files: the sync's count holds the folders too.
  std::uint64_t file_count = 0;
  // Three files in two folders count as 3 here. Items without an entry are left out as well.
  tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (v.has_entry() && !v.is_folder()) ++file_count;
  });
  // The last value tells the caller what the guard set aside, so that files found in the folder
  // beforehand can be reported.
  co_return CheckoutOutcome{request.root.string(), state.server_origin, state.branch_path, state.base_rev, file_count,
                            request.materialize, guard.set_aside()};
}

CoreResult<vesk_core::invite::InvitePayload> parse_invite_link_record(std::string_view link) {
  return vesk_core::invite::decode_invite_payload(link);
}

}  // namespace vesk_client::ops
