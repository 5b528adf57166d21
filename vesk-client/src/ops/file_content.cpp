/*
 * Downloads the content of one file at a revision into memory and checks it against what the
 * server says about the node. The node lookup has to come first: it supplies the size that bounds
 * the stream and the manifest hash that the received bytes are compared with at the end. Failures
 * of the calls and of the checks come back as core errors, never as partial content.
 */
#include "vesk-client/ops/file_content.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vesk-cdc/manifest.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;

runtime::Task<CoreResult<std::vector<std::uint8_t>>> fetch_file_content(transport::ServerClient client,
                                                                        std::string path,
                                                                        std::optional<std::uint64_t> rev) {
  rpc::RepoServiceClient repo = client.services().repo;
  vesk_core::rpc::GetNodeInfoRequest info_request;
  info_request.rev = rev;
  info_request.path = path;
  auto info = co_await repo.get_node_info(info_request);
  if (!info) co_return std::unexpected(transport::classify_server_error(std::move(info.error())));
  const auto& entry = info->message.entry;
  if (!entry) co_return std::unexpected(CoreError::not_found(path));
  // An evicted node still exists but its content is gone, so it gets its own error with the
  // revision and the policy rule, apart from not found.
  if (entry->evicted)
    co_return std::unexpected(CoreError::evicted(entry->created_rev, entry->evicted->policy_rule, kEvictedContentDetail));

  vesk_core::rpc::GetFileRangeRequest range_request;
  range_request.rev = rev;
  range_request.path = path;
  // Ties the range to the content that the lookup just described.
  if (entry->manifest_hash) range_request.manifest_hash = *entry->manifest_hash;
  range_request.length = entry->logical_size;
  auto stream = co_await repo.get_file_range(range_request);
  if (!stream) co_return std::unexpected(transport::classify_server_error(std::move(stream.error())));

  // The declared size only sizes the first reservation, never beyond the cap:
  // a server's claim must not drive an allocation.
  std::vector<std::uint8_t> content;
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry->logical_size, kFileContentReserveCap)));
  // The entry's size bounds what is kept: a server that streams on past it
  // is refused at the message that crosses it, never buffered further.
  const std::uint64_t declared = entry->logical_size;
  std::size_t empty_run = 0;
  for (;;) {
    auto message = co_await stream->message();
    if (!message) co_return std::unexpected(transport::classify_server_error(std::move(message.error())));
    // An empty optional marks the regular end of the stream.
    if (!*message) break;
    const auto data = (*message)->data.span();
    // Empty messages are allowed but counted in a row, and one with data resets the count. They
    // add nothing to the size, so the check below would never stop an endless run of them.
    empty_run = data.empty() ? empty_run + 1 : 0;
    if (empty_run >= kFileContentEmptyRunLimit)
      co_return std::unexpected(CoreError::network(fmt::format(kEmptyRunText, empty_run, path)));
    // The content never exceeds the declared size, so the subtraction cannot wrap. With 10
    // declared and 8 held, a message of 3 bytes is refused since only 2 are left, and the error
    // reports 11.
    if (data.size() > declared - content.size())
      co_return std::unexpected(CoreError::integrity_mismatch(fmt::format(kDeclaredSizeText, declared),
                                                              fmt::format(kBeyondSizeText, content.size() + data.size())));
    content.insert(content.end(), data.begin(), data.end());
  }
  // What the node names by its manifest hash is what the caller gets.
  if (entry->manifest_hash) {
    auto expected = entry->manifest_hash->to_hash();
    if (!expected) co_return std::unexpected(std::move(expected).error());
    // The hash names the manifest, not the raw bytes, so the manifest is built again from the
    // content before comparing.
    auto built = vesk_cdc::manifest::build_bytes_manifest(content);
    if (!built) co_return std::unexpected(std::move(built).error());
    if (const auto got = built->hash(); got != *expected)
      co_return std::unexpected(CoreError::integrity_mismatch(expected->to_hex(), got.to_hex()));
  }
  co_return content;
}

}  // namespace vesk_client::ops
