#include "vesk-core/records.hpp"

namespace vesk_core::records {

namespace {

template <class T>
hash::Blake3Hash hash_of_compact(const T& value) {
  // Manifests of large files run to megabytes; each thread keeps one buffer.
  thread_local std::vector<std::uint8_t> buffer;
  buffer.clear();
  codec::encode_compact(value, buffer);
  const hash::Blake3Hash digest = hash::blake3_digest(std::span<const std::uint8_t>(buffer));
  // An unusually large manifest should not pin its buffer for the thread's life.
  if (buffer.capacity() > (std::size_t{4} << 20)) std::vector<std::uint8_t>().swap(buffer);
  return digest;
}

}  // namespace

hash::Blake3Hash ChunkTreeLeaf::hash() const { return hash_of_compact(*this); }

hash::Blake3Hash FileManifest::hash() const { return hash_of_compact(*this); }

std::uint64_t FileManifest::total_size() const {
  return std::visit([](const auto& v) { return v.total_size; }, value);
}

const hash::Blake3Hash& FileManifest::whole_file_blake3() const {
  return std::visit([](const auto& v) -> const hash::Blake3Hash& { return v.whole_file_blake3; }, value);
}

}  // namespace vesk_core::records

#include "vesk-core/rpc/transfer_responses.hpp"

namespace vesk_core::records {

CoreResult<SwarmTicket> SwarmTicket::from_wire(const rpc::SwarmDownloadTicket& ticket) {
  if (auto digest = rpc::check_ticket_digest(ticket); !digest) return fail(std::move(digest.error()));
  SwarmTicket out;
  out.repo_uuid = ticket.repo_uuid;
  out.username = ticket.username;
  out.expires_at_utc = ticket.expires_at_utc;
  const auto digest = ticket.chunks_digest.span();
  std::copy(digest.begin(), digest.end(), out.chunks_digest.bytes.begin());
  out.signature.assign(ticket.signature.span().begin(), ticket.signature.span().end());
  return out;
}

}  // namespace vesk_core::records
