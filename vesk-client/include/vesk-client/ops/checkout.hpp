#pragma once
// Signing in to a server and turning a folder into a new workspace of one of
// its repositories, and reading an invite link before either.
//
// Sign-in stores the issued token in the saved logins (credentials.json)
// under the server's origin, together with the fingerprint of the
// certificate its connection observed (trust on first use). Checkout only
// reads the saved logins.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/tree_entries.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/invite.hpp"

namespace vesk_client::ops {

struct LoginOutcome {
  std::string username;      // the server's spelling
  std::string access_token;  // in the clear: only its stored copy is protected
};

// Connects to the origin of `server_url` without a token and signs in with
// the name and password (`login_option`: the request's third text). Of the
// origin's saved login only its pin is used, to check the server; with
// `trust_new_cert` the origin's cached channels are dropped first and a
// changed certificate is accepted. On success the login is saved (pin: the
// one this connection observed, else the old one) and the origin's channels
// are dropped again, so the next operation connects with the new token. A
// failed save fails the sign-in although the server accepted it.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<LoginOutcome>> connect_and_login(
    std::string server_url, std::string username, std::string password, std::string login_option,
    bool insecure_tls, bool trust_new_cert, transport::Transport& transport = transport::Transport::process());

// Above this many entries the checkout's operation-log record keeps the
// workspace picture without its entries.
inline constexpr std::size_t kCheckoutSnapshotEntryLimit = 2000;

inline constexpr const char* kWorkspaceExistsText = "Folder already holds a Vesk workspace: {}";

struct CheckoutOutcome {
  std::string root;  // the folder as displayed
  std::string server_origin;
  std::string branch_path;
  std::uint64_t base_rev = 0;
  std::uint64_t files = 0;  // the files and links checked out; folders are not counted
  bool materialize = false;
  // The folder's own files that stood where the revision's differ, each
  // moved into its conflict side folder before the revision's was written,
  // in path order. Files equal to the revision's are left where they were.
  std::vector<sync::tree_entries::LocalFileGuard::SetAside> set_aside;
};

// What to check out. A blank `repo_slug` or `branch` counts as absent: the
// URL's then decide.
struct CheckoutRequest {
  std::string server_url;  // as given; may name the repository and a branch path after it
  std::filesystem::path root;
  std::optional<std::string> repo_slug;
  std::optional<std::string> branch;
  std::optional<std::uint64_t> revision;  // the branch head when absent
  std::vector<std::string> sparse_prefixes;
  std::optional<std::string> access_token;  // instead of the saved login's
  // Kept as the workspace's on-demand setting (vfs_enabled is its
  // negation); the files are written either way.
  bool materialize = true;
  bool insecure_tls = false;  // true forces trust on first use; false leaves the saved login's
};

// Makes `root` a new workspace of the repository at the chosen revision:
// the head query, a fresh `.vesk` store with the new state and its default
// changelist, the revision's files, and the "vesk checkout {url}" record. A
// folder that already holds a workspace is refused (AlreadyExists) before
// any server contact; any other existing folder is used as it is, and no
// file of its own is replaced (see `set_aside`). A failure part-way leaves
// what was created before it.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<CheckoutOutcome>> checkout_repository(
    runtime::Runtime& runtime, CheckoutRequest request,
    transport::Transport& transport = transport::Transport::process());

// The payload record of an invite link ("vesk://join/..."), with the link
// reader's own failures.
[[nodiscard]] vesk_core::CoreResult<vesk_core::invite::InvitePayload> parse_invite_link_record(
    std::string_view link);

}  // namespace vesk_client::ops
