// Blame and node info for the focused dialogs: one RepoService question
// about the target's repository path, on the workspace's server.

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client_ui::commands {

namespace {

using vesk_client::runtime::Task;
using vesk_core::error::CoreError;

// "12" or "r12"; none for no text or a blank one.
vesk_core::CoreResult<std::optional<std::uint64_t>> revision_number(const std::optional<std::string>& text) {
  // No text and blank text both mean that no revision was chosen, which is a valid answer and not
  // an error.
  if (!text) return std::nullopt;
  std::string_view digits = oslayer::text::trim_unicode_space(*text);
  if (digits.empty()) return std::nullopt;
  // Only one prefix letter is dropped: "R12" gives 12, while "rr12" still starts with a letter and
  // is refused.
  if (digits.front() == 'r' || digits.front() == 'R') digits.remove_prefix(1);
  std::uint64_t rev = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rev);
  // The whole text must be a number. "r" leaves no digits, "12x" stops before the end, "-1" has a
  // sign that an unsigned parse refuses, and a value above 64 bits sets the error code. The
  // message quotes the text as typed, prefix and blanks included.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("Invalid revision '{}'", *text)));
  }
  return rev;
}

// The target's client and repository path, with the revision read first.
struct RepoQuery {
  vesk_client::ops::OpenedClient opened;
  std::optional<std::uint64_t> rev;
};

// Shared start of both queries. The revision is read first, so a typing error is reported without
// opening a client. It is taken by reference, which holds because each caller awaits this task
// while its own parameter is still alive.
Task<vesk_core::CoreResult<RepoQuery>> open_repo_query(std::string target, const std::optional<std::string>& revision,
                                                       vesk_client::transport::Transport& transport) {
  auto rev = revision_number(revision);
  if (!rev) co_return std::unexpected(std::move(rev).error());
  auto opened = co_await vesk_client::ops::open_client(std::move(target), /*insecure_tls=*/true, transport);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  co_return RepoQuery{std::move(*opened), *rev};
}

}  // namespace

// Returns one row per line of the file, in reply order. Without a revision the request's rev stays
// empty and the choice is left to the server.
Task<CommandResult<std::vector<BlameRow>>> cmd_blame_file(std::string target, std::optional<std::string> revision,
                                                          vesk_client::transport::Transport& transport) {
  auto query = co_await open_repo_query(std::move(target), revision, transport);
  if (!query) co_return std::unexpected(core_error_message(std::move(query).error()));
  vesk_core::rpc::BlameFileRequest request;
  request.rev = query->rev;
  request.path = query->opened.repo_path;
  auto repo = query->opened.client.services().repo;
  auto answered = co_await repo.blame_file(request);
  if (!answered) {
    co_return std::unexpected(server_error_message(std::move(answered.error())));
  }
  std::vector<BlameRow> rows;
  rows.reserve(answered->message.lines.size());
  for (auto& line : answered->message.lines) {
    // The strings are moved out of the reply, which is not read again; a blamed file can have many
    // lines. The initializer is positional, so its order must follow the fields of BlameRow.
    rows.push_back(BlameRow{std::move(line.author), std::move(line.text), line.rev, line.timestamp_utc,
                            line.line_number});
  }
  co_return rows;
}

// Flattens the node, its lock and its copy origin into one record for the dialog, with enum values
// already turned into names.
Task<CommandResult<NodeInfo>> cmd_node_info(std::string target, std::optional<std::string> revision,
                                            vesk_client::transport::Transport& transport) {
  auto query = co_await open_repo_query(std::move(target), revision, transport);
  if (!query) co_return std::unexpected(core_error_message(std::move(query).error()));
  vesk_core::rpc::GetNodeInfoRequest request;
  request.rev = query->rev;
  request.path = query->opened.repo_path;
  auto repo = query->opened.client.services().repo;
  auto answered = co_await repo.get_node_info(request);
  if (!answered) {
    co_return std::unexpected(server_error_message(std::move(answered.error())));
  }
  auto& response = answered->message;
  // A successful call can still come back without an entry. That becomes a not-found error here,
  // and everything below relies on the entry being present.
  if (!response.entry) co_return std::unexpected(core_error_message(CoreError::not_found("Node info missing")));
  auto& entry = *response.entry;

  NodeInfo info;
  info.copy_source_rev = entry.copy_root_rev;
  // Moves the path out of the reply, so entry.path must not be read after this.
  info.path = std::move(entry.path);
  info.node_id = vesk_core::rpc::node_id_decimal(vesk_core::rpc::node_id_value(entry.node_id));
  info.kind = std::string(vesk_core::rpc::node_kind_info_name(entry.kind));
  info.lock_policy =
      std::string(vesk_core::rpc::lock_policy_name(vesk_core::rpc::lock_policy_from_wire(entry.effective_lock_policy)));
  // A node without a copy path shows an empty string.
  info.copy_source_path = entry.copy_root_path.value_or(std::string());
  // Without a lock the owner keeps its default value.
  if (response.lock) info.lock_owner = std::move(response.lock->owner);
  // The revision of the answer, as distinct from created_rev below, which belongs to the node
  // itself.
  info.rev = response.rev;
  info.logical_size = entry.logical_size;
  info.created_rev = entry.created_rev;
  co_return info;
}

}  // namespace vesk_client_ui::commands
