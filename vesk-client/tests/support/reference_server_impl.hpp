#pragma once
// The reference server's model and the declarations of its handlers, shared
// by the source files that answer its methods. Private to those files.

#include "support/reference_server.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "oslayer/bytes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "oslayer/random.hpp"
#include "pb_test_proto.hpp"
#include "support/reference/store.pb.h"
#include "vesk-cdc/compress.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::test_support {

namespace {

namespace v1 = ::vesk::rpc::v1;
namespace store_pb = ::vesk_reference::v1;
using vesk_core::hash::Blake3Hash;

constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 5;
constexpr int kAlreadyExists = 6;
constexpr int kFailedPrecondition = 9;
constexpr int kInternal = 13;
constexpr int kUnavailable = 14;
constexpr int kDataLoss = 15;
constexpr int kUnauthenticated = 16;

constexpr std::size_t kFileRangePiece = 64 * 1024;
constexpr std::uint32_t kMaxChunkBytes = vesk_cdc::compress::kMaxDecompressedChunkBytes;

const std::string kService = "/vesk.rpc.v1.";
inline std::string method_path(std::string_view service, std::string_view method) {
  return kService + std::string(service) + "/" + std::string(method);
}

inline std::string to_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::vector<std::uint8_t> to_bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }
inline std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string digest(std::string_view data) { return to_string(vesk_core::hash::blake3_digest(data).bytes); }
inline std::string hex_of(const std::string& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : hash) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
inline bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
inline std::string random_hex(std::size_t bytes) {
  auto r = oslayer::random::random_bytes(bytes);
  if (!r) std::abort();  // no randomness: nothing safe to issue
  return hex_of(to_string(*r));
}
// A fresh access token in the format the client recognises as a secret.
inline std::string new_access_token() { return std::string(vesk_core::rpc::kAccessTokenPrefix) + random_hex(32); }

inline std::string trim_slashes(std::string_view path) {
  while (!path.empty() && (path.front() == '/' || path.front() == ' ')) path.remove_prefix(1);
  while (!path.empty() && (path.back() == '/' || path.back() == ' ')) path.remove_suffix(1);
  return std::string(path);
}
// Repository paths in requests must be in their normal form ("/" and the
// segments; "/" alone is the root). A server may refuse any other form, so
// this one does: a client that sends another is caught.
inline bool normal_repo_path(std::string_view path) {
  const auto normal = vesk_core::path::validate_repo_path(path);
  return normal && *normal == path;
}
inline std::string not_normal_text(std::string_view path) {
  return fmt::format("repository path not in normal form: '{}'", path);
}
// The first path or source path of the mutations not in its normal form.
template <typename Mutations>
const std::string* first_path_not_normal(const Mutations& mutations) {
  for (const auto& mut : mutations) {
    if (!normal_repo_path(mut.path())) return &mut.path();
    if (mut.has_source_path() && !normal_repo_path(mut.source_path())) return &mut.source_path();
  }
  return nullptr;
}
inline std::string trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}
// `path` is `prefix` or lies under it ("" is the whole tree).
inline bool under(const std::string& path, const std::string& prefix) {
  if (prefix.empty() || path == prefix) return true;
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}
inline std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
inline std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline GrpcReply status(int code, std::string text, MetadataList trailing = {}) {
  return GrpcReply::status(code, std::move(text), std::move(trailing));
}
template <class M>
inline GrpcReply answer(const M& m) {
  return GrpcReply::message(serialized(m));
}

// The project's own codec and libprotobuf agree on the wire: a message moves
// between the two through its bytes.
template <class Own, class Pb>
std::optional<Own> to_own(const Pb& m) {
  const std::string s = m.SerializeAsString();
  auto r = Own::decode(span_of(s));
  if (!r) return std::nullopt;
  return std::move(*r);
}
template <class Pb, class Own>
Pb to_pb(const Own& m) {
  const auto bytes = vesk_core::pb::encode_to_vector(m);
  Pb out;
  out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  return out;
}

using Tree = std::map<std::string, v1::NodeEntry>;

inline Tree tree_of(const store_pb::StoredRevision& rev) {
  Tree t;
  for (const auto& n : rev.nodes()) t.emplace(n.path(), n);
  return t;
}

// The root id covers every node as stored, so equal trees get equal ids and
// any change of a node changes it.
inline std::string root_id_of(const Tree& tree) {
  vesk_core::hash::Blake3Hasher h;
  h.update(std::string_view("vesk-reference-root\0", 20));
  for (const auto& [path, node] : tree) {
    const std::string bytes = node.SerializeAsString();
    const std::uint64_t len = bytes.size();
    h.update(std::string_view(reinterpret_cast<const char*>(&len), sizeof len));
    h.update(bytes);
  }
  return to_string(h.finalize().bytes);
}

// What makes a node's content: a change of any of these gives it a new id.
inline bool same_content(const v1::NodeEntry& a, const v1::NodeEntry& b) {
  return a.kind() == b.kind() && a.manifest_hash() == b.manifest_hash() && a.executable() == b.executable() &&
         a.symlink_target() == b.symlink_target() && a.logical_size() == b.logical_size();
}

struct Chunk {
  std::uint32_t comp_type = 0;
  std::uint32_t raw_len = 0;
  std::string payload;
};

}  // namespace

struct ReferenceServer::Impl {
  explicit Impl(Options o) : options(std::move(o)), grpc(options.port) {}

  Options options;

  mutable std::mutex mutex;
  store_pb::Store store;
  std::map<std::string, std::size_t> manifest_index;  // hash -> store.manifests index
  struct ChunkPlace {
    std::uint64_t offset = 0;  // in the pack
    std::uint64_t size = 0;    // header and payload
  };
  std::map<std::string, ChunkPlace> chunks;  // by hash (32 bytes): what the pack holds
  oslayer::file::File pack;
  oslayer::file::File pack_index;
  std::uint64_t pack_end = 0;    // where the next chunk goes
  std::uint64_t index_end = 0;  // where the next index record goes

  // Knobs.
  struct StreamFault {
    std::size_t messages = 0;
    int code = kUnavailable;
    std::string text;
  };
  std::map<std::string, StreamFault> stream_faults;
  std::optional<std::size_t> upload_fail_after;
  std::size_t upload_batches_seen = 0;
  std::size_t bitmap_cut = 0;
  std::optional<std::string> bitmap_override;
  std::map<std::string, FrameFault> frame_faults;
  std::set<std::string> omitted_manifests;
  bool leaves_only = false;
  std::size_t entries_per_message = 3;
  std::vector<std::pair<std::int32_t, std::string>> extra_delta_items;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::set<std::string> holds;
  std::optional<SwarmAnswerSeed> swarm;
  std::mt19937_64 shuffle{0x5eed};

  // Last, so it is destroyed first: its shutdown waits for the handlers that
  // are still answering, and they read everything above.
  GrpcTestServer grpc;

  // Releases a held group once every member has arrived; declared after the
  // server so it is joined while the server still answers.
  std::jthread group_waiter;
  std::atomic<bool> group_complete{false};

  // ---- disk -------------------------------------------------------------
  // Chunks live in one append-only pack, each as its comp type, raw length
  // (4 bytes, little-endian) and payload; an index beside it names each
  // chunk's place. A chunk's index record is written only after its bytes,
  // so a crash leaves at most a tail of the pack that nothing points at. A
  // file per chunk made the server, not the client, the slowest part of a
  // push: one create and one rename for every chunk.
  static constexpr std::size_t kIndexRecord = 48;  // hash, offset, size

  std::filesystem::path store_path() const { return options.root / "repository.pb"; }
  std::filesystem::path pack_path() const { return options.root / "chunks.pack"; }
  std::filesystem::path pack_index_path() const { return options.root / "chunks.idx"; }

  void load() {
    std::ifstream in(store_path(), std::ios::binary);
    if (in) {
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!store.ParseFromString(bytes)) std::abort();  // a test's own folder: never half-written
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(store.manifests_size()); ++i) {
      manifest_index[store.manifests(static_cast<int>(i)).manifest_hash()] = i;
    }
    (void)oslayer::dirs::create_dir_all(options.root);
    auto p = oslayer::file::File::open(pack_path(), oslayer::file::OpenMode::OpenAlways);
    auto x = oslayer::file::File::open(pack_index_path(), oslayer::file::OpenMode::OpenAlways);
    if (!p || !x) std::abort();  // the test's folder is not writable: nothing sound to answer
    pack = std::move(*p);
    pack_index = std::move(*x);
    const auto pack_size = pack.size();
    auto records = pack_index.read_to_end();
    if (!pack_size || !records) std::abort();
    pack_end = *pack_size;
    // A torn last record is dropped, so appends stay aligned.
    index_end = records->size() - records->size() % kIndexRecord;
    if (index_end != records->size() && !pack_index.set_len(index_end)) std::abort();
    for (std::size_t at = 0; at < index_end; at += kIndexRecord) {
      const auto offset = oslayer::bytes::load_le64(records->data() + at + 32);
      const auto size = oslayer::bytes::load_le64(records->data() + at + 40);
      if (size < 5 || offset > pack_end || size > pack_end - offset) continue;
      chunks.emplace(std::string(reinterpret_cast<const char*>(records->data() + at), 32), ChunkPlace{offset, size});
    }
  }

  // Every change ends here: the whole model replaces its file in one rename.
  void save() {
    const std::string bytes = store.SerializeAsString();
    auto r = vesk_core::fs_atomic::write_file_atomic(store_path(), span_of(bytes), false);
    if (!r) std::abort();  // the test's folder went away: nothing sound to answer
  }

  // A chunk as the pack stores it.
  struct PackedChunk {
    const std::string* hash;
    std::uint32_t comp_type;
    std::uint32_t raw_len;
    const std::string* payload;
  };

  // Places for the chunks at the pack's end; the caller holds the lock.
  std::uint64_t reserve_pack(const std::vector<PackedChunk>& items) {
    const std::uint64_t at = pack_end;
    for (const auto& c : items) pack_end += 5 + c.payload->size();
    return at;
  }

  // Writes the chunks one after another from `at` as gathering writes of
  // their headers and payloads where they lie (no copy into one buffer).
  // Touches nothing of the model, so it needs no lock (the range is its own).
  bool write_pack(const std::vector<PackedChunk>& items, std::uint64_t at) {
    std::vector<std::array<std::uint8_t, 5>> headers(items.size());
    std::vector<oslayer::file::Bytes> parts;
    parts.reserve(items.size() * 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
      headers[i][0] = static_cast<std::uint8_t>(items[i].comp_type);
      oslayer::bytes::store_le32(headers[i].data() + 1, items[i].raw_len);
      parts.emplace_back(headers[i]);
      parts.push_back(span_of(*items[i].payload));
    }
    return pack.write_all_vectored_at(parts, at).has_value();
  }

  // Records the written chunks in the index and the model; the caller holds
  // the lock.
  bool index_pack(const std::vector<PackedChunk>& items, std::uint64_t at) {
    std::vector<std::uint8_t> records(items.size() * kIndexRecord);
    std::uint8_t* out = records.data();
    std::uint64_t offset = at;
    for (const auto& c : items) {
      const std::uint64_t size = 5 + c.payload->size();
      std::memcpy(out, c.hash->data(), 32);
      oslayer::bytes::store_le64(out + 32, offset);
      oslayer::bytes::store_le64(out + 40, size);
      out += kIndexRecord;
      offset += size;
    }
    if (!pack_index.write_all_at(records, index_end)) return false;
    index_end += records.size();
    offset = at;
    for (const auto& c : items) {
      const std::uint64_t size = 5 + c.payload->size();
      chunks.emplace(*c.hash, ChunkPlace{offset, size});
      offset += size;
    }
    return true;
  }

  bool put_chunk(const std::string& hash, std::uint32_t comp_type, std::uint32_t raw_len, const std::string& payload) {
    if (chunks.contains(hash)) return true;
    const std::vector<PackedChunk> one{{&hash, comp_type, raw_len, &payload}};
    const auto at = reserve_pack(one);
    return write_pack(one, at) && index_pack(one, at);
  }

  std::optional<Chunk> read_chunk(const std::string& hash) const {
    const auto it = chunks.find(hash);
    if (it == chunks.end()) return std::nullopt;
    std::vector<std::uint8_t> bytes(it->second.size);
    if (!pack.read_exact_at(bytes, it->second.offset)) return std::nullopt;
    Chunk c;
    c.comp_type = bytes[0];
    c.raw_len = oslayer::bytes::load_le32(bytes.data() + 1);
    c.payload.assign(reinterpret_cast<const char*>(bytes.data()) + 5, bytes.size() - 5);
    return c;
  }

  std::optional<std::string> chunk_bytes(const std::string& hash) const {
    auto c = read_chunk(hash);
    if (!c) return std::nullopt;
    if (c->comp_type == 0) return c->payload;
    std::string raw(c->raw_len, '\0');
    const std::size_t n = ZSTD_decompress(raw.data(), raw.size(), c->payload.data(), c->payload.size());
    if (ZSTD_isError(n) || n != raw.size()) return std::nullopt;
    return raw;
  }

  // ---- model lookups ----------------------------------------------------
  store_pb::StoredRepository* repo_by_slug(const std::string& slug) {
    for (auto& r : *store.mutable_repositories()) {
      if (r.slug() == slug) return &r;
    }
    return nullptr;
  }
  store_pb::StoredRepository* repo_of(const RecordedCall& call) {
    const std::string* header = call.header("x-vesk-repo");
    const std::string slug = header ? trim_spaces(*header) : std::string();
    if (!slug.empty()) return repo_by_slug(slug);
    return store.repositories_size() == 1 ? store.mutable_repositories(0) : nullptr;
  }
  store_pb::StoredUser* user_by_name(const std::string& name) {
    for (auto& u : *store.mutable_users()) {
      if (u.name() == name) return &u;
    }
    return nullptr;
  }
  store_pb::StoredUser* user_of(const RecordedCall& call) {
    const std::string* auth = call.header("authorization");
    if (!auth) return nullptr;
    constexpr std::string_view kBearer = "Bearer ";
    if (auth->size() <= kBearer.size() || auth->compare(0, kBearer.size(), kBearer) != 0) return nullptr;
    const std::string hashed = digest(std::string_view(*auth).substr(kBearer.size()));
    for (auto& u : *store.mutable_users()) {
      for (const auto& t : u.token_hashes()) {
        if (same_secret(t, hashed)) return &u;
      }
    }
    return nullptr;
  }
  static const store_pb::StoredRevision* revision(const store_pb::StoredRepository& repo, std::uint64_t rev) {
    if (rev >= static_cast<std::uint64_t>(repo.revisions_size())) return nullptr;
    return &repo.revisions(static_cast<int>(rev));
  }
  static std::optional<std::uint64_t> branch_head(const store_pb::StoredRepository& repo, const std::string& branch) {
    const auto it = repo.branches().find(branch.empty() ? repo.default_branch() : trim_slashes(branch));
    if (it == repo.branches().end()) return std::nullopt;
    return it->second;
  }
  const v1::FileManifest* manifest(const std::string& hash) const {
    const auto it = manifest_index.find(hash);
    return it == manifest_index.end() ? nullptr : &store.manifests(static_cast<int>(it->second));
  }
  // A manifest of more than kLeafMaxChunks chunks is grouped into leaves as
  // every client groups it, and each leaf is kept as a manifest of its own
  // (its hash, its chunks), so the manifest can be answered by its leaf
  // hashes alone.
  void put_manifest(const v1::FileManifest& m) {
    if (manifest_index.contains(m.manifest_hash())) return;
    v1::FileManifest kept = m;
    std::vector<v1::FileManifest> leaves;
    if (static_cast<std::size_t>(m.chunks_size()) > vesk_cdc::manifest::kLeafMaxChunks) {
      if (auto own = to_own<vesk_core::rpc::FileManifest>(m)) {
        if (auto content = vesk_core::rpc::read_wire_manifest(*own)) {
          if (auto refs = vesk_cdc::manifest::build_leaf_refs(content->chunks, content->total_size,
                                                              content->whole_file_blake3)) {
            kept.set_is_two_level(true);
            kept.clear_leaf_manifest_hashes();
            for (const auto& [hash, leaf] : refs->leaves) {
              kept.add_leaf_manifest_hashes(to_string(hash.bytes));
              v1::FileManifest& served = leaves.emplace_back();
              served.set_manifest_hash(to_string(hash.bytes));
              std::uint64_t size = 0;
              for (const auto& c : leaf.chunks) {
                auto* d = served.add_chunks();
                d->set_chunk_hash(to_string(c.chunk_hash.bytes));
                d->set_logical_offset(c.logical_offset);
                d->set_uncompressed_len(c.uncompressed_len);
                size += c.uncompressed_len;
              }
              served.set_total_size(size);
            }
          }
        }
      }
    }
    manifest_index[kept.manifest_hash()] = static_cast<std::size_t>(store.manifests_size());
    *store.add_manifests() = std::move(kept);
    for (auto& leaf : leaves) {
      if (manifest_index.contains(leaf.manifest_hash())) continue;
      manifest_index[leaf.manifest_hash()] = static_cast<std::size_t>(store.manifests_size());
      *store.add_manifests() = std::move(leaf);
    }
  }
  // The manifest as an answer carries it: without its chunks when the
  // knob says two-level manifests name their leaves only.
  v1::FileManifest served_manifest(const v1::FileManifest& m) const {
    v1::FileManifest out = m;
    if (leaves_only && m.is_two_level() && m.leaf_manifest_hashes_size() > 0) out.clear_chunks();
    return out;
  }
  store_pb::StoredSession* session(const std::string& id) {
    for (auto& s : *store.mutable_sessions()) {
      if (s.id() == id) return &s;
    }
    return nullptr;
  }
  bool evicted(const store_pb::StoredRepository& repo, const std::string& chunk) const {
    return std::find(repo.evicted_chunks().begin(), repo.evicted_chunks().end(), chunk) != repo.evicted_chunks().end();
  }

  std::string new_node_id() {
    store.set_next_node_id(store.next_node_id() + 1);
    const auto id = vesk_core::rpc::node_id_bytes(store.next_node_id());
    return std::string(reinterpret_cast<const char*>(id.data()), id.size());
  }

  // Puts a node into the tree (parent folders made as needed); its id is
  // kept while its content is unchanged.
  void put_node(Tree& tree, v1::NodeEntry node, std::uint64_t rev) {
    const std::string path = node.path();
    for (std::string p = parent_of(path); !p.empty(); p = parent_of(p)) {
      if (tree.contains(p) && tree[p].kind() == 2) break;
      v1::NodeEntry dir;
      dir.set_path(p);
      dir.set_name(name_of(p));
      dir.set_kind(2);
      dir.set_node_id(new_node_id());
      dir.set_created_rev(rev);
      dir.set_modified_utc(oslayer::clock::unix_now_secs());
      tree[p] = dir;
    }
    node.set_name(name_of(path));
    auto old = tree.find(path);
    if (old != tree.end() && same_content(old->second, node)) {
      node.set_node_id(old->second.node_id());
      node.set_created_rev(old->second.created_rev());
    } else {
      if (node.node_id().size() != 16) node.set_node_id(new_node_id());
      node.set_created_rev(rev);
    }
    if (node.modified_utc() == 0) node.set_modified_utc(oslayer::clock::unix_now_secs());
    tree[path] = std::move(node);
  }
  static void remove_path(Tree& tree, const std::string& path) {
    std::erase_if(tree, [&](const auto& kv) { return under(kv.first, path); });
  }

  // A new revision of the repository holding the tree; the branch moves to it.
  SeededRevision add_revision(store_pb::StoredRepository& repo, const std::string& branch, Tree tree,
                              v1::RevisionInfo info) {
    const auto rev = static_cast<std::uint64_t>(repo.revisions_size());
    auto* stored = repo.add_revisions();
    info.set_rev(rev);
    info.set_branch(branch);
    if (info.timestamp_utc() == 0) info.set_timestamp_utc(oslayer::clock::unix_now_secs());
    *stored->mutable_info() = std::move(info);
    stored->set_root_node_id(root_id_of(tree));
    for (auto& [path, node] : tree) *stored->add_nodes() = std::move(node);
    (*repo.mutable_branches())[branch] = rev;
    return SeededRevision{rev, to_bytes(stored->root_node_id())};
  }

  // ---- seeding ----------------------------------------------------------
  // The wire manifest of chunk descriptors, with the server's own grouping.
  std::optional<v1::FileManifest> wire_of(std::vector<vesk_core::records::ChunkDescriptor> descriptors,
                                          std::uint64_t size, const Blake3Hash& whole) {
    auto refs = vesk_cdc::manifest::build_leaf_refs(descriptors, size, whole);
    if (!refs) return std::nullopt;
    auto wire = to_pb<v1::FileManifest>(vesk_core::rpc::wire_manifest(refs->manifest, descriptors));
    wire.set_is_two_level(refs->manifest.is_two_level());
    for (const auto& [hash, leaf] : refs->leaves) wire.add_leaf_manifest_hashes(to_string(hash.bytes));
    return wire;
  }

  // Stores the chunks of content (compressed as the client does) and its
  // manifest; the manifest hash.
  std::string store_content(const std::vector<std::vector<std::uint8_t>>& pieces) {
    std::vector<vesk_core::records::ChunkDescriptor> descriptors;
    vesk_core::hash::Blake3Hasher whole;
    std::uint64_t offset = 0;
    for (const auto& piece : pieces) {
      const Blake3Hash h = vesk_core::hash::blake3_digest(piece);
      whole.update(piece);
      const auto payload = vesk_cdc::compress::compress_chunk(piece, false);
      put_chunk(to_string(h.bytes), payload.compressed ? 1 : 0, static_cast<std::uint32_t>(piece.size()),
                to_string(payload.payload()));
      descriptors.push_back({h, offset, static_cast<std::uint32_t>(piece.size())});
      offset += piece.size();
    }
    auto wire = wire_of(std::move(descriptors), offset, whole.finalize());
    if (!wire) std::abort();  // pieces always cover their own size
    put_manifest(*wire);
    return wire->manifest_hash();
  }

  // The chunks of a file, cut as the client cuts them.
  std::vector<std::vector<std::uint8_t>> cut(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return {};
    const auto scratch = options.root / "seed.tmp";
    if (!vesk_core::fs_atomic::write_file_atomic(scratch, bytes, false)) std::abort();
    auto chunked = vesk_cdc::manifest::build_chunk_leaf(scratch);
    (void)oslayer::file::remove_file(scratch);
    if (!chunked) std::abort();
    std::vector<std::vector<std::uint8_t>> pieces;
    for (const auto& c : chunked->chunks) {
      const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(c.logical_offset);
      pieces.emplace_back(begin, begin + c.uncompressed_len);
    }
    return pieces;
  }

  void apply_seed(Tree& tree, const SeedChange& change, std::uint64_t rev) {
    const std::string path = trim_slashes(change.path);
    if (change.remove) {
      remove_path(tree, path);
      return;
    }
    v1::NodeEntry node;
    node.set_path(path);
    node.set_kind(static_cast<std::int32_t>(change.kind));
    node.set_effective_lock_policy(change.lock_policy);
    node.set_effective_hydration(change.hydration);
    for (const auto& [k, v] : change.properties) {
      auto* p = node.add_explicit_props();
      p->set_key(k);
      p->set_value(v);
    }
    if (change.kind == SeedKind::File) {
      const auto pieces = change.chunks ? *change.chunks : cut(change.bytes);
      std::uint64_t size = 0;
      for (const auto& p : pieces) size += p.size();
      node.set_manifest_hash(store_content(pieces));
      node.set_logical_size(size);
      node.set_executable(change.executable);
    } else if (change.kind == SeedKind::Symlink) {
      node.set_symlink_target(change.symlink_target);
      node.set_logical_size(change.symlink_target.size());
    }
    put_node(tree, std::move(node), rev);
  }

  // ---- answers ------------------------------------------------------------
  GrpcReply login(const RecordedCall& call);
  GrpcReply who_am_i(const RecordedCall& call, const store_pb::StoredUser& user);
  GrpcReply get_head(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply resolve_ref(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply get_node_info(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply get_file_manifest(const RecordedCall& call);
  GrpcReply get_file_manifests_batch(const RecordedCall& call);
  GrpcReply get_file_range(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply stream_tree_snapshot(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply stream_tree_delta(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply negotiate(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply download(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply commit(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply find_peers(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply report_swarm(const RecordedCall& call);
  GrpcReply set_rev_prop(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply publish_presence(const RecordedCall& call, store_pb::StoredRepository& repo,
                             const store_pb::StoredUser& user);
  GrpcReply create_shelf(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply get_shelf(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply create_branch(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply acquire_lock(const RecordedCall& call, store_pb::StoredRepository& repo,
                         const store_pb::StoredUser& user);
  GrpcReply release_lock(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply list_locks(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply find_merge_base(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply diff_revisions(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply list_directory(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply list_team_presence(const RecordedCall& call, store_pb::StoredRepository& repo);

  SeededRevision seed(const std::vector<SeedChange>& changes, const std::string& branch, const std::string& message,
                      const std::string& slug, bool exact);
  void install(const std::string& path);
  // The reply as the method's knobs change it: a stream cut short, a delay, a hold.
  GrpcReply with_knobs(const std::string& path, GrpcReply reply);
  void install_all();
  GrpcReply dispatch(const std::string& path, const RecordedCall& call);

  // History, refs, trash, shelf administration, lock watch, undo, invites
  // and avatars (reference_server_history.cpp).
  GrpcReply get_log(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply blame_file(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply delete_branch(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply create_tag(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply get_commit_graph(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply list_trash_refs(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply restore_trash_ref(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply list_shelves(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply promote_shelf(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply delete_shelf(const RecordedCall& call, store_pb::StoredRepository& repo);
  GrpcReply watch_lock(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply repo_undo(const RecordedCall& call, store_pb::StoredRepository& repo, const store_pb::StoredUser& user);
  GrpcReply redeem_invite(const RecordedCall& call);
  GrpcReply get_user_avatar(const RecordedCall& call, const store_pb::StoredUser& user);
  GrpcReply set_user_avatar(const RecordedCall& call, store_pb::StoredUser& user);
  // The methods above that need a repository; none for any other path.
  std::optional<GrpcReply> dispatch_history(const std::string& path, const RecordedCall& call,
                                            store_pb::StoredRepository& repo, store_pb::StoredUser& user);
  // The key invite links are signed with, made at the first use.
  const std::string& invite_key();
  // The SHA-256 of the TLS certificate, lower-case hex; empty without TLS.
  std::string cert_sha256_hex() const;
  std::string sign_invite(const std::string& payload_text);
  // The bytes of a file node, or the status that keeps them from being read.
  std::variant<std::string, GrpcReply> file_bytes(const store_pb::StoredRepository& repo, const v1::NodeEntry& node) const;
};

namespace {

template <class M>
std::optional<M> request_of(const RecordedCall& call) {
  if (call.messages.size() != 1) return std::nullopt;
  return parse_request<M>(call);
}

constexpr const char* kBadRequest = "request message does not parse";
constexpr const char* kNoUser = "missing or invalid access token";

}  // namespace

}  // namespace vesk_client::test_support
