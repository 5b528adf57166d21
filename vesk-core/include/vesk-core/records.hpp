#pragma once
// Repository records: how a file's bytes are cut into chunks (FileManifest,
// ChunkDescriptor, ChunkTreeLeaf, ChunkTreeLeafRef), what a tree node is
// (NodeKind), how a path is locked (LockPolicy), why retention removed a
// file's content (EvictionMetadata), and the frame that carries one chunk
// between peers (SwarmWireFrame).
//
// Each record is described once (codec/describe.hpp); its compact binary form
// (codec/compact.hpp) and JSON forms (codec/json.hpp) follow from that:
//   encode_compact(manifest, buf); decode_compact<FileManifest>(bytes);
//   write_json(manifest, buf);     read_json<FileManifest>(text);
// The JSON reader is the strict family: a missing field fails with
// "missing field `k`", except the optional `evicted_by_retention`.
//
// Manifest and leaf hashes are BLAKE3 over the compact form, so the field
// order and kinds below are part of every content hash the server sees.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vesk-core/codec/compact.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_core::rpc {
struct SwarmDownloadTicket;
}  // namespace vesk_core::rpc

namespace vesk_core::records {

struct ChunkDescriptor {
  hash::Blake3Hash chunk_hash{};             // BLAKE3 of the chunk's uncompressed bytes
  std::uint64_t logical_offset = 0;    // offset of the chunk's first byte in the file
  std::uint32_t uncompressed_len = 0;  // the chunk's length

  static constexpr auto describe() {
    using namespace codec;
    return record<ChunkDescriptor>("ChunkDescriptor",
                                   field("chunk_hash", &ChunkDescriptor::chunk_hash),
                                   field("logical_offset", &ChunkDescriptor::logical_offset),
                                   field("uncompressed_len", &ChunkDescriptor::uncompressed_len));
  }
  friend bool operator==(const ChunkDescriptor&, const ChunkDescriptor&) = default;
};

// A leaf of a two-level manifest: consecutive chunks in file order.
struct ChunkTreeLeaf {
  std::vector<ChunkDescriptor> chunks;

  // BLAKE3 of the leaf's compact form.
  hash::Blake3Hash hash() const;

  static constexpr auto describe() {
    using namespace codec;
    return record<ChunkTreeLeaf>("ChunkTreeLeaf", field("chunks", &ChunkTreeLeaf::chunks));
  }
  friend bool operator==(const ChunkTreeLeaf&, const ChunkTreeLeaf&) = default;
};

struct ChunkTreeLeafRef {
  hash::Blake3Hash leaf_hash{};           // ChunkTreeLeaf::hash of the leaf
  std::uint64_t start_offset = 0;   // logical_offset of the leaf's first chunk
  std::uint64_t byte_len = 0;       // sum of the leaf's chunk lengths
  std::uint32_t chunk_count = 0;

  static constexpr auto describe() {
    using namespace codec;
    return record<ChunkTreeLeafRef>("ChunkTreeLeafRef",
                                    field("leaf_hash", &ChunkTreeLeafRef::leaf_hash),
                                    field("start_offset", &ChunkTreeLeafRef::start_offset),
                                    field("byte_len", &ChunkTreeLeafRef::byte_len),
                                    field("chunk_count", &ChunkTreeLeafRef::chunk_count));
  }
  friend bool operator==(const ChunkTreeLeafRef&, const ChunkTreeLeafRef&) = default;
};

// A file described as chunks. In a valid manifest the chunks are contiguous
// from offset 0, none is empty, and their lengths add up to total_size; the
// chunker (which builds manifests) checks that, the codecs do not.
// The two variants of FileManifest (declared outside it so that they are
// complete, default-constructible types where the variant needs them).
struct FileManifestFlat {
  std::uint64_t total_size = 0;
  hash::Blake3Hash whole_file_blake3{};
  std::vector<ChunkDescriptor> chunks;

  static constexpr auto describe() {
    using namespace codec;
    return record<FileManifestFlat>("Flat", field("total_size", &FileManifestFlat::total_size),
                        field("whole_file_blake3", &FileManifestFlat::whole_file_blake3),
                        field("chunks", &FileManifestFlat::chunks));
  }
  friend bool operator==(const FileManifestFlat&, const FileManifestFlat&) = default;
};
struct FileManifestTwoLevel {
  std::uint64_t total_size = 0;
  hash::Blake3Hash whole_file_blake3{};
  std::vector<ChunkTreeLeafRef> leaves;

  static constexpr auto describe() {
    using namespace codec;
    return record<FileManifestTwoLevel>("TwoLevel", field("total_size", &FileManifestTwoLevel::total_size),
                            field("whole_file_blake3", &FileManifestTwoLevel::whole_file_blake3),
                            field("leaves", &FileManifestTwoLevel::leaves));
  }
  friend bool operator==(const FileManifestTwoLevel&, const FileManifestTwoLevel&) = default;
};

struct FileManifest {
  using Flat = FileManifestFlat;
  using TwoLevel = FileManifestTwoLevel;

  std::variant<Flat, TwoLevel> value;

  FileManifest() = default;
  FileManifest(Flat flat) : value(std::move(flat)) {}
  FileManifest(TwoLevel two_level) : value(std::move(two_level)) {}

  std::uint64_t total_size() const;
  const hash::Blake3Hash& whole_file_blake3() const;
  bool is_two_level() const { return value.index() == 1; }
  const Flat* flat() const { return std::get_if<Flat>(&value); }
  const TwoLevel* two_level() const { return std::get_if<TwoLevel>(&value); }

  // The manifest hash: BLAKE3 of the compact form. A NodeKind::File carries
  // it, and the server is asked for manifests by it.
  hash::Blake3Hash hash() const;

  static constexpr auto describe() {
    return codec::tagged_union<FileManifest>("FileManifest", &FileManifest::value, "Flat", "TwoLevel");
  }
  friend bool operator==(const FileManifest&, const FileManifest&) = default;
};

struct EvictionMetadata {
  std::string policy_rule;                // the retention rule that removed the content
  std::int64_t evicted_at_timestamp = 0;  // as the server gives it
  std::uint64_t original_size = 0;
  hash::Blake3Hash original_blake3{};

  static constexpr auto describe() {
    using namespace codec;
    return record<EvictionMetadata>("EvictionMetadata",
                                    field("policy_rule", &EvictionMetadata::policy_rule),
                                    field("evicted_at_timestamp", &EvictionMetadata::evicted_at_timestamp),
                                    field("original_size", &EvictionMetadata::original_size),
                                    field("original_blake3", &EvictionMetadata::original_blake3));
  }
  friend bool operator==(const EvictionMetadata&, const EvictionMetadata&) = default;
};

// What a tree node is. The default value is a File with a zero manifest hash,
// size 0, not executable and not evicted.
// The three variants of NodeKind.
struct NodeKindFile {
  hash::Blake3Hash manifest_hash{};
  std::uint64_t logical_size = 0;
  bool executable = false;
  std::optional<EvictionMetadata> evicted_by_retention;  // set when retention removed the content

  static constexpr auto describe() {
    using namespace codec;
    return record<NodeKindFile>("File", field("manifest_hash", &NodeKindFile::manifest_hash),
                        field("logical_size", &NodeKindFile::logical_size), field("executable", &NodeKindFile::executable),
                        field("evicted_by_retention", &NodeKindFile::evicted_by_retention));
  }
  friend bool operator==(const NodeKindFile&, const NodeKindFile&) = default;
};
struct NodeKindDirectory {
  hash::Blake3Hash entries_btree_root{};

  static constexpr auto describe() {
    using namespace codec;
    return record<NodeKindDirectory>("Directory", field("entries_btree_root", &NodeKindDirectory::entries_btree_root));
  }
  friend bool operator==(const NodeKindDirectory&, const NodeKindDirectory&) = default;
};
struct NodeKindSymlink {
  std::string target_utf8;

  static constexpr auto describe() {
    using namespace codec;
    return record<NodeKindSymlink>("Symlink", field("target_utf8", &NodeKindSymlink::target_utf8));
  }
  friend bool operator==(const NodeKindSymlink&, const NodeKindSymlink&) = default;
};

struct NodeKind {
  using File = NodeKindFile;
  using Directory = NodeKindDirectory;
  using Symlink = NodeKindSymlink;

  std::variant<File, Directory, Symlink> value;

  NodeKind() = default;
  NodeKind(File f) : value(std::move(f)) {}
  NodeKind(Directory d) : value(std::move(d)) {}
  NodeKind(Symlink s) : value(std::move(s)) {}

  static constexpr auto describe() {
    return codec::tagged_union<NodeKind>("NodeKind", &NodeKind::value, "File", "Directory", "Symlink");
  }
  friend bool operator==(const NodeKind&, const NodeKind&) = default;
};

enum class LockPolicy : std::uint8_t { None = 0, Advisory = 1, Auto = 2, Required = 3 };

constexpr auto describe(std::type_identity<LockPolicy>) {
  return codec::unit_enum<LockPolicy>("LockPolicy", "None", "Advisory", "Auto", "Required");
}

// One chunk travelling between peers. The meanings of `status` and
// `comp_type` belong to the peer transfer.
struct SwarmWireFrame {
  std::uint8_t status = 0;
  hash::Blake3Hash chunk_hash{};
  std::uint8_t comp_type = 0;
  std::uint32_t raw_len = 0;
  std::vector<std::uint8_t> payload;

  static constexpr auto describe() {
    using namespace codec;
    return record<SwarmWireFrame>("SwarmWireFrame", field("status", &SwarmWireFrame::status),
                                  field("chunk_hash", &SwarmWireFrame::chunk_hash),
                                  field("comp_type", &SwarmWireFrame::comp_type),
                                  field("raw_len", &SwarmWireFrame::raw_len),
                                  field("payload", &SwarmWireFrame::payload));
  }
  friend bool operator==(const SwarmWireFrame&, const SwarmWireFrame&) = default;
};

// The server-signed ticket a client shows a peer for the chunks it asks for.
// The client passes it on unchecked; only the digest's length is required.
struct SwarmTicket {
  std::string repo_uuid;
  std::string username;
  std::int64_t expires_at_utc = 0;
  hash::Blake3Hash chunks_digest{};
  std::vector<std::uint8_t> signature;

  // InvalidArgument "SwarmDownloadTicket chunks_digest must be 32 bytes"
  // unless the wire ticket's digest is exactly 32 bytes.
  [[nodiscard]] static CoreResult<SwarmTicket> from_wire(const rpc::SwarmDownloadTicket& ticket);

  static constexpr auto describe() {
    using namespace codec;
    return record<SwarmTicket>("SwarmTicket", field("repo_uuid", &SwarmTicket::repo_uuid),
                               field("username", &SwarmTicket::username),
                               field("expires_at_utc", &SwarmTicket::expires_at_utc),
                               field("chunks_digest", &SwarmTicket::chunks_digest),
                               field("signature", &SwarmTicket::signature));
  }
  friend bool operator==(const SwarmTicket&, const SwarmTicket&) = default;
};

// The one request a client sends on a peer stream: every chunk the ticket
// covers, and the ones asked of this peer.
struct PeerChunkRequest {
  SwarmTicket ticket;
  std::vector<hash::Blake3Hash> authorized_chunks;
  std::vector<hash::Blake3Hash> requested_chunks;

  static constexpr auto describe() {
    using namespace codec;
    return record<PeerChunkRequest>("PeerChunkRequest", field("ticket", &PeerChunkRequest::ticket),
                                    field("authorized_chunks", &PeerChunkRequest::authorized_chunks),
                                    field("requested_chunks", &PeerChunkRequest::requested_chunks));
  }
  friend bool operator==(const PeerChunkRequest&, const PeerChunkRequest&) = default;
};

}  // namespace vesk_core::records
