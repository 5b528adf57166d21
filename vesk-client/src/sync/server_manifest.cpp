/*
 * Turns a two-level file manifest, which names leaf manifests instead of chunks, into one that
 * lists its chunks. complete_server_manifest asks the server for the distinct leaves in batches,
 * and join_leaf_chunks matches the answers to the hashes and strings their chunks together in file
 * order. A missing or doubled leaf fails the whole manifest, so no partial chunk list gets out.
 */
#include "vesk-client/sync/server_manifest.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/sync/tree_entries.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::sync {

using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
namespace wire = vesk_core::rpc;

constexpr std::string_view kLeafMissing = "Leaf manifest {} of '{}' is missing from the server's answer";
constexpr std::string_view kLeafTwice = "Leaf manifest {} of '{}' was answered more than once";

bool names_leaves_only(const wire::FileManifest& manifest) {
  return manifest.is_two_level && manifest.chunks.empty() && !manifest.leaf_manifest_hashes.empty();
}

CoreResult<std::vector<wire::ChunkDescriptor>> join_leaf_chunks(std::span<const vesk_core::pb::Bytes> leaf_hashes,
                                                                const std::vector<wire::FileManifest>& answers,
                                                                std::string_view file) {
  std::unordered_map<Blake3Hash, const wire::FileManifest*> asked;
  asked.reserve(leaf_hashes.size());
  // emplace ignores a repeat, so a leaf named twice has one slot; a hash that cannot be read ends
  // the call here.
  for (const auto& bytes : leaf_hashes) asked.emplace(VESK_TRY(bytes.to_hash()), nullptr);
  for (const auto& answer : answers) {
    const auto hash = answer.manifest_hash.to_hash();
    // Answers with an unreadable hash, or one that was not asked for, are passed over; a leaf lost
    // that way shows up as missing below.
    if (!hash) continue;
    const auto found = asked.find(*hash);
    if (found == asked.end()) continue;
    if (found->second != nullptr)
      return fail(CoreError::invalid_argument(fmt::format(kLeafTwice, hash->to_hex(), file)));
    found->second = &answer;
  }
  std::size_t total = 0;
  for (const auto& [hash, answer] : asked) {
    if (answer == nullptr) return fail(CoreError::not_found(fmt::format(kLeafMissing, hash.to_hex(), file)));
    total += answer->chunks.size();
  }
  std::vector<wire::ChunkDescriptor> chunks;
  chunks.reserve(total);
  // Walks the original list, not the map, to keep order and repeats: leaves A, B, A give the
  // chunks of A, B and A again. The unchecked dereference holds because the first loop already
  // read each hash.
  for (const auto& bytes : leaf_hashes) {
    const auto& leaf = *asked.at(*bytes.to_hash());
    chunks.insert(chunks.end(), leaf.chunks.begin(), leaf.chunks.end());
  }
  return chunks;
}

runtime::Task<CoreResult<wire::FileManifest>> complete_server_manifest(transport::ServerClient client,
                                                                      wire::FileManifest manifest, std::string file) {
  if (!names_leaves_only(manifest)) co_return std::move(manifest);
  std::vector<vesk_core::pb::Bytes> distinct;
  // The views point into the manifest's own hash bytes, so that list must stay unchanged while the
  // set is in use.
  std::unordered_set<std::string_view> seen;
  for (const auto& hash : manifest.leaf_manifest_hashes) {
    if (seen.insert(hash.as_chars()).second) distinct.push_back(hash);
  }
  std::vector<wire::FileManifest> answers;
  rpc::RepoServiceClient repo = client.services().repo;
  for (std::size_t at = 0; at < distinct.size(); at += tree_entries::kManifestBatchSize) {
    const std::size_t end = std::min(distinct.size(), at + tree_entries::kManifestBatchSize);
    wire::GetFileManifestsBatchRequest request;
    request.manifest_hashes.assign(distinct.begin() + static_cast<std::ptrdiff_t>(at),
                                   distinct.begin() + static_cast<std::ptrdiff_t>(end));
    request.option_flag = true;
    auto answer = co_await repo.get_file_manifests_batch(request);
    if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
    std::move(answer->message.manifests.begin(), answer->message.manifests.end(), std::back_inserter(answers));
  }
  // Takes the full list rather than the distinct one, since a repeated leaf contributes its chunks
  // each time.
  auto joined = join_leaf_chunks(manifest.leaf_manifest_hashes, answers, file);
  if (!joined) co_return fail(std::move(joined).error());
  manifest.chunks = std::move(*joined);
  co_return std::move(manifest);
}

}  // namespace vesk_client::sync
