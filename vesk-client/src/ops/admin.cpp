/*
 * Asks the server that holds the given workspace folder's repository to undo one revision and
 * returns the new revision number from the reply. The folder is used to find the connection, so a
 * folder that yields no client ends the call before anything is asked.
 */
#include "vesk-client/ops/admin.hpp"

#include <utility>

#include "vesk-client/ops/mod.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/admin.hpp"

namespace vesk_client::ops {

runtime::Task<vesk_core::CoreResult<std::uint64_t>> repo_undo(std::filesystem::path root, std::uint64_t revision,
                                                              bool flag, std::string reason,
                                                              transport::Transport& transport) {
  auto client = co_await client_for_path(root.string(), true, transport);
  if (!client) co_return vesk_core::fail(std::move(client).error());
  vesk_core::rpc::RepoUndoRequest request;
  request.rev = revision;
  request.option_flag = flag;
  request.reason = std::move(reason);
  rpc::AdminServiceClient admin = client->services().admin;
  auto answered = co_await admin.repo_undo(request);
  // Server refusals go through the shared classifier, while a connection error above is passed on
  // unchanged.
  if (!answered) co_return vesk_core::fail(transport::classify_server_error(std::move(answered.error())));
  co_return answered->message.new_rev;
}

}  // namespace vesk_client::ops
