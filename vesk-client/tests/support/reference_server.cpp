/*
 * Answers a version-control client's gRPC calls from a stored model of users, repositories,
 * revisions, manifests and chunks, so tests run against real replies. Except for uploads, a call
 * goes through dispatch, which holds the model's mutex while one handler works, and then through
 * with_knobs, which applies the faults, delays and holds a test has set. Uploads go to
 * UploadStream, which takes that mutex only for short steps. The usual write path is negotiate,
 * upload, then commit, tied together by an upload session. The public methods at the end seed the
 * model, read it back or set the knobs, taking the mutex where they touch shared state.
 */
#include "support/reference_server.hpp"
#include "support/reference_server_impl.hpp"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <expected>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/random.hpp"
#include "pb_test_proto.hpp"
#include "support/reference/store.pb.h"
#include "vesk-cdc/compress.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::test_support {

namespace {

// Decodes an uploaded chunk with libzstd itself and checks it against its
// declared length and hash; the refusal, or nothing.
struct Refusal {
  // Only a hash mismatch replaces this default, with kDataLoss; the malformed inputs found by
  // check_upload are invalid arguments.
  int code = kInvalidArgument;
  std::string text;
};
// Works on the chunk alone and touches no server state, so UploadStream can run it for many chunks
// at once without the model's mutex. The cheap header checks come before any unpacking.
std::optional<Refusal> check_upload(const v1::UploadChunk& c) {
  if (c.chunk_hash().size() != 32) {
    return Refusal{kInvalidArgument, fmt::format("chunk hash must be 32 bytes, got {}", c.chunk_hash().size())};
  }
  if (c.comp_type() > 1) return Refusal{kInvalidArgument, fmt::format("unknown comp_type {} (0 raw, 1 zstd)", c.comp_type())};
  // This limit must come before the allocation below, which takes its size straight from the
  // request's raw_len.
  if (c.raw_len() > kMaxChunkBytes) return Refusal{kInvalidArgument, fmt::format("raw_len {} above the chunk limit", c.raw_len())};
  // Raw chunks are hashed where they lie; a zstd chunk is unpacked into a
  // buffer that is not cleared first (the frame fills it, or it is refused).
  std::unique_ptr<char[]> unpacked;
  // Points either into the request's payload or into `unpacked`, which is declared outside the
  // branch so that the view is still valid when it is hashed.
  std::string_view raw;
  if (c.comp_type() == 0) {
    // A raw chunk has no frame of its own to check, so the two lengths must agree exactly: a
    // payload of 100 bytes with raw_len 99 is refused.
    if (c.payload().size() != c.raw_len()) {
      return Refusal{kInvalidArgument, fmt::format("raw payload of {} bytes, raw_len {}", c.payload().size(), c.raw_len())};
    }
    raw = c.payload();
  } else {
    // Reads only the frame header, so a wrong size is refused before anything is unpacked. A frame
    // may leave its size out; that case passes here and is caught by the length check after
    // decompression.
    const auto declared = ZSTD_getFrameContentSize(c.payload().data(), c.payload().size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return Refusal{kInvalidArgument, std::string("payload is not a zstd frame")};
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != c.raw_len()) {
      return Refusal{kInvalidArgument, fmt::format("zstd frame of {} bytes, raw_len {}", declared, c.raw_len())};
    }
    // The buffer is exactly raw_len bytes and ZSTD_decompress is told so: a frame that unpacks to
    // more gives a zstd error instead of writing past the end.
    unpacked = std::make_unique_for_overwrite<char[]>(c.raw_len());
    const std::size_t n = ZSTD_decompress(unpacked.get(), c.raw_len(), c.payload().data(), c.payload().size());
    if (ZSTD_isError(n)) return Refusal{kInvalidArgument, fmt::format("zstd: {}", ZSTD_getErrorName(n))};
    // Catches a frame without a declared size that unpacks to fewer bytes. The rest of the buffer
    // would be uninitialised, so only a full one may be hashed.
    if (n != c.raw_len()) return Refusal{kInvalidArgument, fmt::format("zstd frame of {} bytes, raw_len {}", n, c.raw_len())};
    raw = std::string_view(unpacked.get(), n);
  }
  // The hash names the unpacked bytes, so the same content has the same name whether it was sent
  // raw or as zstd.
  if (digest(raw) != c.chunk_hash()) return Refusal{kDataLoss, fmt::format("chunk {} does not hash to its name", hex_of(c.chunk_hash()))};
  return std::nullopt;
}

}  // namespace

// An unknown user and a wrong password get the same answer. The token itself goes only into the
// response; the user record receives its digest.
GrpcReply ReferenceServer::Impl::login(const RecordedCall& call) {
  auto req = request_of<v1::LoginRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  auto* user = user_by_name(req->username());
  // The null test must come first, because the salt is read from the user. Salt then password is
  // the order add_user hashes them in; changing one place alone would make every login fail.
  if (!user || !same_secret(user->password_hash(), digest(user->salt() + req->password()))) {
    return status(kUnauthenticated, "invalid username or password");
  }
  const std::string token = new_access_token();
  // Appended rather than replaced, so tokens from earlier logins or issue_token stay on the
  // record.
  user->add_token_hashes(digest(token));
  save();
  v1::LoginResponse resp;
  resp.set_access_token(token);
  resp.set_username(user->name());
  resp.add_groups(user->is_admin() ? "admins" : "artists");
  // 30 * 24 * 3600 is 2592000 seconds, thirty days ahead. The time is only reported here; the
  // token's digest is stored without it.
  resp.set_expires_at_utc(oslayer::clock::unix_now_secs() + 30 * 24 * 3600);
  resp.set_effective_role(user->is_admin() ? "admin" : "writer");
  return answer(resp);
}

// The request is parsed only to refuse a malformed one: the answer comes from the user that
// dispatch found for the call. Groups and roles follow the same rule as in login, and the two must
// stay in step.
GrpcReply ReferenceServer::Impl::who_am_i(const RecordedCall& call, const store_pb::StoredUser& user) {
  if (!request_of<v1::WhoAmIRequest>(call)) return status(kInvalidArgument, kBadRequest);
  v1::WhoAmIResponse resp;
  resp.set_username(user.name());
  resp.add_groups(user.is_admin() ? "admins" : "artists");
  resp.set_is_admin(user.is_admin());
  resp.set_effective_role(user.is_admin() ? "admin" : "writer");
  return answer(resp);
}

// An empty branch name means the repository's default branch; the answer carries the name that was
// really used.
GrpcReply ReferenceServer::Impl::get_head(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetHeadRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string branch = req->branch().empty() ? repo.default_branch() : trim_slashes(req->branch());
  const auto head = branch_head(repo, branch);
  if (!head) return status(kNotFound, fmt::format("branch not found: {}", branch));
  v1::GetHeadResponse resp;
  resp.set_head_rev(*head);
  resp.set_repo_uuid(repo.repo_uuid());
  // The revision is used without a null test because a branch head must name a stored revision.
  // create_branch and set_branch_head check that before they write a head.
  resp.set_root_node_rev_id(revision(repo, *head)->root_node_id());
  resp.set_branch(branch);
  resp.set_default_branch(repo.default_branch());
  resp.set_authz_fingerprint(repo.authz_fingerprint());
  return answer(resp);
}

// Tries the form "r" plus digits first and branch names second. A name of that form whose revision
// does not exist is refused and not looked up as a branch.
GrpcReply ReferenceServer::Impl::resolve_ref(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ResolveRefRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string name = trim_slashes(req->ref_name());
  v1::ResolveRefResponse resp;
  // Fewer than 20 characters leaves at most 18 digits after the "r", and the largest such number
  // fits in 64 bits, so stoull below cannot throw for range. "r12" gives revision 12; a longer run
  // of digits is treated as a branch name.
  if (name.size() > 1 && name[0] == 'r' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) && name.size() < 20) {
    const std::uint64_t rev = std::stoull(name.substr(1));
    const auto* r = revision(repo, rev);
    if (!r) return status(kNotFound, fmt::format("revision not found: {}", name));
    resp.set_resolved_kind("revision");
    resp.set_resolved_name(name);
    resp.set_rev(rev);
    resp.set_root_node_rev_id(r->root_node_id());
    return answer(resp);
  }
  // An empty name is settled here and is not passed to branch_head, so a request for "" or "/" is
  // answered as not found.
  const auto head = name.empty() ? std::nullopt : branch_head(repo, name);
  if (!head) return status(kNotFound, fmt::format("ref not found: \"{}\"", req->ref_name()));
  resp.set_resolved_kind("branch");
  resp.set_resolved_name(name);
  resp.set_rev(*head);
  resp.set_root_node_rev_id(revision(repo, *head)->root_node_id());
  return answer(resp);
}

GrpcReply ReferenceServer::Impl::get_node_info(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetNodeInfoRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (!normal_repo_path(req->path())) return status(kInvalidArgument, not_normal_text(req->path()));
  // Presence is tested, not the value, because 0 is a real revision that can be asked for. The
  // dereference relies on the default branch having a head, which create_repository gives it along
  // with revision 0.
  const std::uint64_t rev = req->has_rev() ? req->rev() : *branch_head(repo, repo.default_branch());
  const auto* r = revision(repo, rev);
  if (!r) return status(kNotFound, fmt::format("revision not found: r{}", rev));
  const std::string path = trim_slashes(req->path());
  // Node paths are stored without outer slashes, hence the comparison with the trimmed request
  // path.
  for (const auto& n : r->nodes()) {
    if (n.path() == path) {
      v1::GetNodeInfoResponse resp;
      resp.set_rev(rev);
      *resp.mutable_entry() = n;
      return answer(resp);
    }
  }
  return status(kNotFound, fmt::format("path not found: /{}@r{}", path, rev));
}

GrpcReply ReferenceServer::Impl::get_file_manifest(const RecordedCall& call) {
  auto req = request_of<v1::GetFileManifestRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (req->manifest_hash().size() != 32) return status(kInvalidArgument, "manifest hash must be 32 bytes");
  const auto* m = manifest(req->manifest_hash());
  if (!m) return status(kNotFound, fmt::format("manifest not found: {}", hex_of(req->manifest_hash())));
  return answer(served_manifest(*m));
}

// Unknown manifests are left out without an error, so the caller has to compare what it asked for
// with what came back. A hash of the wrong length, however, refuses the whole batch.
GrpcReply ReferenceServer::Impl::get_file_manifests_batch(const RecordedCall& call) {
  auto req = request_of<v1::GetFileManifestsBatchRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::GetFileManifestsBatchResponse resp;
  std::set<std::string> seen;
  for (const auto& h : req->manifest_hashes()) {
    if (h.size() != 32) return status(kInvalidArgument, "manifest hash must be 32 bytes");
    // A hash asked for twice is answered once. Hashes registered with omit_manifest are skipped
    // the same way as unknown ones, which lets a test play a server that lacks them.
    if (!seen.insert(h).second || omitted_manifests.contains(h)) continue;
    if (const auto* m = manifest(h)) *resp.add_manifests() = served_manifest(*m);
  }
  // Callers match answers by hash, never by position.
  std::shuffle(resp.mutable_manifests()->begin(), resp.mutable_manifests()->end(), shuffle);
  return answer(resp);
}

// A manifest hash in the request takes precedence, and path and revision are then ignored. Without
// one, the path is looked up in the revision to find the hash.
GrpcReply ReferenceServer::Impl::get_file_range(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetFileRangeRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  std::string hash = req->manifest_hash();
  if (hash.empty()) {
    if (!normal_repo_path(req->path())) return status(kInvalidArgument, not_normal_text(req->path()));
    const std::uint64_t rev = req->has_rev() ? req->rev() : *branch_head(repo, repo.default_branch());
    const auto* r = revision(repo, rev);
    if (!r) return status(kNotFound, fmt::format("revision not found: r{}", rev));
    const std::string path = trim_slashes(req->path());
    for (const auto& n : r->nodes()) {
      // Kind 1 is a file, the kind commit gives to nodes with a manifest. A folder or symlink at
      // the path leaves the hash empty and is answered as not found.
      if (n.path() == path && n.kind() == 1) hash = n.manifest_hash();
    }
    if (hash.empty()) return status(kNotFound, fmt::format("file not found: /{}@r{}", path, rev));
  }
  const auto* m = manifest(hash);
  if (!m) return status(kNotFound, fmt::format("manifest not found: {}", hex_of(hash)));
  const std::uint64_t size = m->total_size();
  // An offset past the end is clamped to the size, which gives an empty range and not an error. It
  // also keeps `size - begin` below from wrapping.
  const std::uint64_t begin = std::min(req->offset(), size);
  // Written so that a length near 2^64 cannot wrap past the end.
  const std::uint64_t end = req->length() == 0 || req->length() > size - begin ? size : begin + req->length();
  std::string data;
  for (const auto& c : m->chunks()) {
    const std::uint64_t c_begin = c.logical_offset();
    const std::uint64_t c_end = c_begin + c.uncompressed_len();
    // Both ranges are half-open, so a chunk that ends exactly at `begin` or starts exactly at
    // `end` adds nothing and is skipped.
    if (c_end <= begin || c_begin >= end) continue;
    // Checked only for chunks that overlap the range, so a range beside the evicted chunks can
    // still be read.
    if (evicted(repo, c.chunk_hash())) return status(kFailedPrecondition, "file content was evicted");
    auto bytes = chunk_bytes(c.chunk_hash());
    if (!bytes) return status(kDataLoss, fmt::format("chunk missing: {}", hex_of(c.chunk_hash())));
    // Positions are turned into offsets within the chunk. For the range 10 to 25 and chunks of 8
    // bytes, the chunk at 8 gives its bytes 2 to 8, the one at 16 gives 0 to 8 and the one at 24
    // gives 0 to 1: 6 + 8 + 1 = 15 bytes.
    const std::uint64_t from = std::max(begin, c_begin) - c_begin;
    const std::uint64_t to = std::min(end, c_end) - c_begin;
    data.append(*bytes, from, to - from);
  }
  GrpcReply reply;
  std::uint64_t at = begin;
  std::size_t pos = 0;
  // The body runs at least once, so an empty range still sends one message, with no data and eof
  // set.
  do {
    v1::FileRangeChunk piece;
    const std::size_t n = std::min(kFileRangePiece, data.size() - pos);
    piece.set_offset(at);
    piece.set_data(data.substr(pos, n));
    pos += n;
    at += n;
    // Marks the end of the requested range, which need not be the end of the file.
    piece.set_eof(pos == data.size());
    reply.messages.push_back(serialized(piece));
  } while (pos < data.size());
  return reply;
}

namespace {

// Whether the sparse prefixes keep the path: it lies under one of them, or
// is a folder on the way to one.
bool kept(const std::string& path, const std::vector<std::string>& prefixes) {
  // No prefixes means no filter. prefixes_of relies on this when it returns an empty list for the
  // whole tree.
  if (prefixes.empty()) return true;
  for (const auto& p : prefixes) {
    // With the prefix "a/b", the first test keeps "a/b/c" and the second keeps "a", without which
    // the kept files would have no parent folder in the answer.
    if (under(path, p) || under(p, path)) return true;
  }
  return false;
}

// One prefix that trims to nothing outweighs the others: "art" together with "/" gives an empty
// list, which kept reads as no filter at all.
std::vector<std::string> prefixes_of(const google::protobuf::RepeatedPtrField<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& p : in) {
    const std::string t = trim_slashes(p);
    if (t.empty()) return {};  // the whole tree
    out.push_back(t);
  }
  return out;
}

}  // namespace

// Collects the matching nodes first and then cuts them into messages, so that the last message can
// be marked.
GrpcReply ReferenceServer::Impl::stream_tree_snapshot(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::StreamTreeSnapshotRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::uint64_t rev = req->has_rev() ? req->rev() : *branch_head(repo, repo.default_branch());
  const auto* r = revision(repo, rev);
  if (!r) return status(kNotFound, fmt::format("revision not found: r{}", rev));
  const std::string root = trim_slashes(req->path());
  const auto prefixes = prefixes_of(req->sparse_prefixes());
  // These point into the stored revision and are copied only when a message is built. That holds
  // because dispatch keeps the mutex for the whole handler, so the revision cannot change
  // meanwhile.
  std::vector<const v1::NodeEntry*> entries;
  for (const auto& n : r->nodes()) {
    if (under(n.path(), root) && kept(n.path(), prefixes)) entries.push_back(&n);
  }
  GrpcReply reply;
  std::size_t i = 0;
  // Runs once even when nothing matched: the client then gets a single empty chunk with is_last
  // set and not a stream without messages.
  do {
    v1::TreeSnapshotChunk chunk;
    chunk.set_rev(rev);
    // Five entries at two per message go out as 2, 2 and 1. The limit must be at least 1 or `i`
    // would not advance and the loop would not end; set_entries_per_message keeps it so.
    for (std::size_t k = 0; k < entries_per_message && i < entries.size(); ++k) *chunk.add_entries() = *entries[i++];
    chunk.set_is_last(i == entries.size());
    reply.messages.push_back(serialized(chunk));
  } while (i < entries.size());
  return reply;
}

// Compares the two revisions as trees sorted by path and sends deletions first, then additions and
// changes, then whatever a test added.
GrpcReply ReferenceServer::Impl::stream_tree_delta(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::StreamTreeDeltaRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  std::uint64_t to = 0;
  // An explicit target wins, including revision 0; otherwise the target is the head of the branch
  // in the request.
  if (req->has_to_rev()) {
    to = req->to_rev();
  } else {
    const auto head = branch_head(repo, req->branch());
    if (!head) return status(kNotFound, fmt::format("branch not found: \"{}\"", req->branch()));
    to = *head;
  }
  const auto* from_r = revision(repo, req->from_rev());
  const auto* to_r = revision(repo, to);
  // Names the revision that is missing; when both are, the text gives the from side.
  if (!from_r || !to_r) return status(kNotFound, fmt::format("revision not found: r{}", from_r ? to : req->from_rev()));
  const auto prefixes = prefixes_of(req->sparse_prefixes());
  const Tree a = tree_of(*from_r);
  const Tree b = tree_of(*to_r);
  std::vector<v1::TreeDeltaItem> deletes, changes;
  for (const auto& [path, node] : a) {
    if (!kept(path, prefixes)) continue;
    auto it = b.find(path);
    // A path whose kind changed counts as deleted here and as added below: a file that became a
    // folder gives an item of kind 3 followed by one of kind 1.
    if (it == b.end() || it->second.kind() != node.kind()) {
      v1::TreeDeltaItem item;
      item.set_kind(3);
      item.set_path(path);
      deletes.push_back(std::move(item));
    }
  }
  for (const auto& [path, node] : b) {
    if (!kept(path, prefixes)) continue;
    auto it = a.find(path);
    // The whole serialized node is compared, so a change in properties or in the executable flag
    // is sent as well as a change of content.
    if (it != a.end() && it->second.SerializeAsString() == node.SerializeAsString()) continue;
    v1::TreeDeltaItem item;
    // Kind 1 is an added path and 2 a changed one; a node of another kind at the same path counts
    // as added because its deletion is already in the list.
    item.set_kind(it == a.end() || it->second.kind() != node.kind() ? 1 : 2);
    item.set_path(path);
    *item.mutable_entry() = node;
    changes.push_back(std::move(item));
  }
  // Deletions go first so that a client applying the items in order frees a path before something
  // of another kind is put there.
  std::vector<v1::TreeDeltaItem> items = std::move(deletes);
  std::move(changes.begin(), changes.end(), std::back_inserter(items));
  // Items from add_delta_items carry no entry and skip the sparse filter, so the client receives
  // them exactly as the test wrote them.
  for (const auto& [kind, path] : extra_delta_items) {
    v1::TreeDeltaItem item;
    item.set_kind(kind);
    item.set_path(path);
    items.push_back(std::move(item));
  }
  GrpcReply reply;
  std::size_t i = 0;
  do {
    v1::TreeDeltaChunk chunk;
    chunk.set_from_rev(req->from_rev());
    chunk.set_to_rev(to);
    chunk.set_to_root_node_rev_id(to_r->root_node_id());
    for (std::size_t k = 0; k < entries_per_message && i < items.size(); ++k) *chunk.add_items() = items[i++];
    chunk.set_is_last(i == items.size());
    reply.messages.push_back(serialized(chunk));
  } while (i < items.size());
  return reply;
}

// Opens or continues an upload session, remembers the offered manifests in it and tells the client
// which chunks to send. Hash lengths are checked before a session is opened, so a refused request
// leaves none behind.
GrpcReply ReferenceServer::Impl::negotiate(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::NegotiateHaveWantRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  for (const auto& h : req->chunk_hashes()) {
    if (h.size() != 32) return status(kInvalidArgument, fmt::format("chunk hash must be 32 bytes, got {}", h.size()));
  }
  store_pb::StoredSession* s = nullptr;
  if (req->upload_session_id().empty()) {
    // The counter is part of the stored model and goes up for each new session, so two sessions
    // differ even before the random part of the id.
    store.set_next_session(store.next_session() + 1);
    s = store.add_sessions();
    s->set_id(fmt::format("us-{}-{}", store.next_session(), random_hex(8)));
    s->set_slug(repo.slug());
  } else {
    s = session(req->upload_session_id());
    // A session that belongs to another repository gets the same answer as one that does not
    // exist.
    if (!s || s->slug() != repo.slug()) {
      return status(kNotFound, fmt::format("unknown upload session: {}", req->upload_session_id()));
    }
  }
  // Kept with the session because commit and create_shelf read the manifests from there as well as
  // from their own request.
  for (const auto& m : req->manifests()) *s->add_manifests() = m;
  const std::set<std::string> staged(s->staged().begin(), s->staged().end());
  v1::NegotiateHaveWantResponse resp;
  resp.set_upload_session_id(s->id());
  const auto n = static_cast<std::size_t>(req->chunk_hashes_size());
  // One bit per asked chunk, rounded up to whole bytes: 10 chunks need (10 + 7) / 8 = 2 bytes.
  std::string bitmap((n + 7) / 8, '\0');
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& h = req->chunk_hashes(static_cast<int>(i));
    if (!chunks.contains(h)) {
      // A set bit means the chunk is wanted, lowest bit first within each byte. Chunk 9 lands in
      // byte 1 at bit 1, which gives that byte the value 2. The casts through unsigned char avoid
      // sign trouble when bit 7 is set.
      bitmap[i / 8] = static_cast<char>(static_cast<unsigned char>(bitmap[i / 8]) | (1u << (i % 8)));
      ++needed;
    } else if (staged.contains(h)) {
      resp.add_already_staged_hashes(h);
    }
  }
  // The test knobs change only the bitmap. needed_count and total_count below keep their true
  // values, so a client can notice that they disagree.
  if (bitmap_override) bitmap = *bitmap_override;
  // The cut is limited to the bitmap's own length, since the subtraction is unsigned: cutting 5
  // bytes from a 2-byte bitmap leaves it empty.
  bitmap.resize(bitmap.size() - std::min(bitmap_cut, bitmap.size()));
  resp.set_want_bitmap(bitmap);
  resp.set_needed_count(needed);
  resp.set_total_count(n);
  save();
  return answer(resp);
}

namespace {

// An upload call, taken batch by batch as it arrives: each batch is parsed,
// its chunks unpacked and hashed on all cores and, while the call has met no
// refusal, its new chunks written to the pack, all while the rest of the
// stream is still on the wire and without the model's lock. Uploads arrive
// as parallel streams, and seeing each whole first left the last one's work
// after the transfer. What the call stages is decided at the end, with the
// refusals and the order of a call seen whole (the first bad chunk in stream
// order); chunks written for a call that is then refused stay in the pack
// with no index record naming them.
class UploadStream final : public GrpcStreamHandler {
 public:
  // The head of the call is copied, because message needs it to look up the user long before
  // finish receives the complete call.
  UploadStream(ReferenceServer::Impl& server, std::string path, const RecordedCall& head)
      : server_(server), path_(std::move(path)), head_(head) {}

  // Does as much work as it can for one arriving batch and never answers: whatever goes wrong here
  // is only noted, and finish turns it into a reply.
  void message(const GrpcBytes& bytes) override {
    if (unreadable_) return;
    Batch& b = batches_.emplace_back();
    if (!b.request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      // The call's answer is settled: nothing more to keep.
      unreadable_ = true;
      // writing_ holds views into the batches' hashes, so it is emptied before the strings it
      // points to are destroyed.
      writing_.clear();
      batches_.clear();
      return;
    }
    // Only the first batch triggers this look-up. An unknown user or session switches early work
    // off, so nothing is unpacked or written for a call that is likely to be refused.
    if (batches_.size() == 1) {
      std::lock_guard lock(server_.mutex);
      early_ = server_.user_of(head_) && server_.session(b.request.upload_session_id());
    }
    // The batch stays in batches_ even without early work; decide checks and writes it at the end.
    if (!early_) return;
    if (!check(b)) {
      early_ = false;
      return;
    }
    // Only a prefix of the batches is written early, and only while none
    // was refused: a refused call stages nothing.
    const bool clean = b.request.upload_session_id() == batches_.front().request.upload_session_id() &&
                       std::none_of(b.refusals->begin(), b.refusals->end(),
                                    [](const std::optional<Refusal>& r) { return r.has_value(); });
    // The second test holds only while every earlier batch was written. With two written, the
    // third passes as 2 + 1 == 3; if the second was refused, written_ stays at 1 and the third is
    // kept back as 1 + 1 != 3.
    if (!clean || written_ + 1 != batches_.size()) return;
    {
      // Choosing the new chunks and reserving their place need the model's lock. The write after
      // this block does not, since the reserved range belongs to this batch alone, so parallel
      // uploads do not wait for each other's writes.
      std::lock_guard lock(server_.mutex);
      b.fresh = fresh_of(b);
      b.pack_at = server_.reserve_pack(b.fresh);
    }
    // A failed write still counts towards the prefix. Its result stays in the batch, and decide
    // refuses the call when it finds it.
    b.written = server_.write_pack(b.fresh, b.pack_at);
    ++written_;
  }

  GrpcReply finish(const RecordedCall& call) override {
    // The lambda ends the lock's life before with_knobs runs. with_knobs takes the same
    // non-recursive mutex, so calling it with the lock still held would deadlock.
    GrpcReply reply = [&] {
      std::unique_lock lock(server_.mutex);
      if (!server_.user_of(call)) return status(kUnauthenticated, kNoUser);
      return decide(lock);
    }();
    return server_.with_knobs(path_, std::move(reply));
  }

 private:
  using PackedChunk = ReferenceServer::Impl::PackedChunk;

  // The request owns the bytes that `fresh` points at, so a batch has to stay alive and in place
  // until its chunks are written and indexed.
  struct Batch {
    v1::UploadChunkBatchRequest request;
    std::optional<std::vector<std::optional<Refusal>>> refusals;  // none: not checked yet
    std::vector<PackedChunk> fresh;                              // written early
    // The place reserve_pack gave to the fresh chunks; write_pack and index_pack must both be
    // given the same value.
    std::uint64_t pack_at = 0;
    bool written = false;
  };

  // Unpacks and hashes the batch's chunks on the data-parallel pool; false
  // when the pool failed (its text is kept for the answer).
  bool check(Batch& b) {
    auto refusals = oslayer::parallel::map_index(static_cast<std::size_t>(b.request.chunks_size()), [&](std::size_t i) {
      // Results are stored by chunk index, so the refusals are in stream order whichever thread
      // finishes first.
      return check_upload(b.request.chunks(static_cast<int>(i)));
    });
    if (!refusals) {
      pool_failure_ = refusals.error().text;
      return false;
    }
    b.refusals = std::move(*refusals);
    return true;
  }

  // The batch's chunks that neither the pack nor this call holds yet; the
  // caller holds the lock.
  std::vector<PackedChunk> fresh_of(const Batch& b) {
    std::vector<PackedChunk> fresh;
    for (const auto& c : b.request.chunks()) {
      // The insert also removes repeats: a hash sent twice in one call is written once. Chunks
      // already in the index are tested first and so do not enter writing_.
      if (!server_.chunks.contains(c.chunk_hash()) && writing_.insert(c.chunk_hash()).second) {
        // Only pointers to the hash and payload are passed on, so the bytes are not copied a
        // second time.
        fresh.push_back({&c.chunk_hash(), c.comp_type(), c.raw_len(), &c.payload()});
      }
    }
    return fresh;
  }

  // The answer, with the lock held on entry.
  GrpcReply decide(std::unique_lock<std::mutex>& lock) {
    // With an unreadable message the batches are already gone, so this must be answered before the
    // empty-call case below, which would otherwise report success.
    if (unreadable_) return status(kInvalidArgument, kBadRequest);
    // A stream with no batch stages nothing and names no session.
    if (batches_.empty()) return answer(v1::UploadChunkBatchResponse());
    const std::string id = batches_.front().request.upload_session_id();
    if (!server_.session(id)) return status(kNotFound, fmt::format("unknown upload session: {}", id));
    // Checking the remaining batches can take long, so other calls may run meanwhile. The session
    // may be gone afterwards, which is why only its id is kept and it is looked up again before
    // staging.
    lock.unlock();
    // Every chunk of the call is checked before any is staged; the first
    // refusal in stream order is the answer.
    for (auto& b : batches_) {
      // Batches checked on arrival have their refusals already. After one pool failure the rest
      // are not tried, since the call fails anyway.
      if (!pool_failure_ && !b.refusals) (void)check(b);
    }
    if (pool_failure_) return status(kInternal, *pool_failure_);
    for (const auto& b : batches_) {
      // Tested batch by batch together with the refusals, so a bad chunk in the second batch is
      // reported ahead of a foreign session in the third.
      if (b.request.upload_session_id() != id) return status(kInvalidArgument, "one upload call carries one session");
      for (const auto& refused : *b.refusals) {
        if (refused) return status(refused->code, refused->text);
      }
    }
    lock.lock();
    std::size_t take = batches_.size();
    bool fail = false;
    // The limit set by fail_upload_after counts batches over several calls. With a limit of 3, 2
    // already seen and 4 in this call, one batch is still taken and the call then fails. The
    // comparison before the subtraction keeps the unsigned result from wrapping.
    if (server_.upload_fail_after) {
      const std::size_t seen = server_.upload_batches_seen;
      const std::size_t left = *server_.upload_fail_after > seen ? *server_.upload_fail_after - seen : 0;
      if (left < take) {
        take = left;
        fail = true;
      }
    }
    server_.upload_batches_seen += take;
    // The taken batches that were not written early go to the pack now.
    std::vector<PackedChunk> late;
    // Starts after the early prefix. When the limit takes fewer batches than were written early,
    // the loop does not run and `late` stays empty.
    for (std::size_t i = written_; i < take; ++i) {
      auto fresh = fresh_of(batches_[i]);
      late.insert(late.end(), fresh.begin(), fresh.end());
    }
    const std::uint64_t late_at = server_.reserve_pack(late);
    // Released again for the disk write, as in message; the place was reserved under the lock, so
    // another upload cannot be given the same one.
    lock.unlock();
    bool written = server_.write_pack(late, late_at);
    lock.lock();
    // Early batches beyond the limit are left out: their bytes may be in the pack, but they are
    // neither indexed nor staged.
    const std::size_t early = std::min(take, written_);
    for (std::size_t i = 0; i < early; ++i) written = written && batches_[i].written;
    // Another upload may have stored some of these meanwhile: the index then
    // names the later copy, which holds the same bytes.
    bool indexed = written;
    // The index is updated only after the bytes are written, so a hash found there can be read
    // back. The first failure stops the loop and the call.
    for (std::size_t i = 0; indexed && i < early; ++i) indexed = server_.index_pack(batches_[i].fresh, batches_[i].pack_at);
    if (!indexed || !server_.index_pack(late, late_at)) return status(kDataLoss, "chunk could not be stored");
    // A second look-up is needed because the lock was released: a commit may have used up and
    // removed the session since the first one.
    store_pb::StoredSession* s = server_.session(id);
    if (!s) return status(kNotFound, fmt::format("unknown upload session: {}", id));
    v1::UploadChunkBatchResponse resp;
    resp.set_upload_session_id(id);
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < take; ++i) {
      for (const auto& c : batches_[i].request.chunks()) {
        // Chunks the server already had are staged too, since negotiate uses this list to tell a
        // client what has arrived in its session.
        s->add_staged(c.chunk_hash());
        // Counts the payload as sent, so a zstd chunk adds its compressed size and not its
        // raw_len.
        bytes += c.payload().size();
        ++count;
      }
    }
    // Saved before the planned failure is answered: the batches taken so far stay staged, and a
    // client that resumes the session need not send them again.
    server_.save();
    if (fail) {
      return status(kUnavailable, fmt::format("upload failed by the test after {} batches", *server_.upload_fail_after));
    }
    resp.set_received_chunks(count);
    resp.set_received_bytes(bytes);
    return answer(resp);
  }

  ReferenceServer::Impl& server_;
  const std::string path_;
  const RecordedCall head_;
  bool unreadable_ = false;  // a message did not parse: the answer is settled
  bool early_ = true;        // checks and writes as the batches arrive
  std::optional<std::string> pool_failure_;
  std::size_t written_ = 0;  // batches written early: always a prefix
  // A deque: the packed chunks point into the batches, which never move.
  std::deque<Batch> batches_;
  // Declared after batches_ on purpose: members are destroyed in reverse order, so these views go
  // before the strings they point into.
  std::set<std::string_view> writing_;  // hashes this call writes
};

}  // namespace

// Sends one frame per wanted chunk in random order, since clients must match frames by hash.
// Evicted chunks are reported inside their frame, while an unknown chunk refuses the whole call.
GrpcReply ReferenceServer::Impl::download(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::DownloadChunksRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  std::vector<std::string> wanted;
  for (const auto& h : req->chunk_hashes()) {
    if (h.size() != 32) return status(kInvalidArgument, fmt::format("chunk hash must be 32 bytes, got {}", h.size()));
    wanted.push_back(h);
  }
  std::shuffle(wanted.begin(), wanted.end(), shuffle);
  GrpcReply reply;
  // Frames that have to arrive before the ordinary ones; they are put in front once the loop is
  // done.
  decltype(reply.messages) ahead;
  for (const auto& h : wanted) {
    v1::DownloadedChunkFrame frame;
    frame.set_chunk_hash(h);
    // An evicted chunk gets a frame with the eviction details and no payload, so the other chunks
    // of the request are still delivered.
    if (evicted(repo, h)) {
      frame.set_missing_evicted(true);
      frame.mutable_eviction()->set_policy_rule("older than 90 days");
      frame.mutable_eviction()->set_evicted_at_utc(1'700'000'000);
    } else {
      auto c = read_chunk(h);
      if (!c) return status(kNotFound, fmt::format("chunk not found: {}", hex_of(h)));
      frame.set_comp_type(c->comp_type);
      frame.set_raw_len(c->raw_len);
      frame.set_payload(std::move(c->payload));
    }
    // Faults are stored under the true hash, so the look-up uses the requested one and not the
    // frame's, which the cases below may alter.
    const auto fault = frame_faults.find(h);
    if (fault != frame_faults.end()) {
      switch (fault->second) {
        case FrameFault::None: break;
        case FrameFault::WrongCompType: frame.set_comp_type(7); break;
        // Flips the lowest bit of the last byte: the hash keeps its 32 bytes but names something
        // the client did not ask for.
        case FrameFault::WrongHash: frame.mutable_chunk_hash()->back() ^= 1; break;
        case FrameFault::ShortHash: frame.mutable_chunk_hash()->pop_back(); break;
        // Here `continue` belongs to the surrounding loop and not to the switch, so the frame is
        // not appended at all.
        case FrameFault::Drop: continue;
        case FrameFault::CorruptPayload:
          // Changes one byte in the middle and keeps the length, so the damage shows only in
          // unpacking or hashing. An empty payload has no byte to change.
          if (!frame.payload().empty()) (*frame.mutable_payload())[frame.payload().size() / 2] ^= 0x5a;
          break;
        // Two copies go to the front of the stream and the ordinary append is skipped, so the
        // client meets the duplicate before most other frames.
        case FrameFault::Repeat:
          ahead.push_back(serialized(frame));
          ahead.push_back(serialized(frame));
          continue;
      }
    }
    reply.messages.push_back(serialized(frame));
  }
  reply.messages.insert(reply.messages.begin(), ahead.begin(), ahead.end());
  return reply;
}

// Works on a copy of the head's tree and stores nothing until the last check has passed, so a
// refused commit leaves the repository, the manifests and the upload session as they were.
GrpcReply ReferenceServer::Impl::commit(const RecordedCall& call, store_pb::StoredRepository& repo,
                                        const store_pb::StoredUser& user) {
  auto req = request_of<v1::CommitSessionRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  store_pb::StoredSession* s = nullptr;
  // The session is optional, because a commit that only deletes, moves or reuses known content has
  // nothing to upload.
  if (!req->upload_session_id().empty()) {
    s = session(req->upload_session_id());
    if (!s || s->slug() != repo.slug()) {
      return status(kNotFound, fmt::format("unknown upload session: {}", req->upload_session_id()));
    }
  }
  const std::string branch = req->branch().empty() ? repo.default_branch() : trim_slashes(req->branch());
  const auto head = branch_head(repo, branch);
  if (!head) return status(kNotFound, fmt::format("branch not found: {}", branch));
  // The commit must be based on the current head, amending or not. Otherwise the client gets both
  // numbers as metadata, for example expected 4 and actual 6, and can update and try again.
  if (req->base_rev() != *head) {
    return status(kFailedPrecondition,
                  fmt::format("revision conflict: the commit is based on r{} but {} is at r{}", req->base_rev(),
                              branch, *head),
                  {{"x-vesk-err-kind", "revision_conflict"},
                   {"x-vesk-expected-rev", std::to_string(req->base_rev())},
                   {"x-vesk-actual-rev", std::to_string(*head)}});
  }
  // Every path in its normal form, before anything else is read.
  if (const std::string* bad = first_path_not_normal(req->mutations())) {
    return status(kInvalidArgument, not_normal_text(*bad));
  }
  // Manifests: each must read as the client's own reading gives it, under
  // its own hash, with every chunk here.
  std::vector<v1::FileManifest> offered(req->manifests().begin(), req->manifests().end());
  // The session's manifests come after the request's own, so a bad manifest in the request is the
  // one reported first.
  if (s) offered.insert(offered.end(), s->manifests().begin(), s->manifests().end());
  // Read on the data-parallel pool (a large commit offers thousands); the
  // lock held here keeps the chunk index still, and the first refusal in
  // offer order is the answer.
  auto read_manifest = [&](const v1::FileManifest& m) -> std::expected<v1::FileManifest, GrpcReply> {
    auto own = to_own<vesk_core::rpc::FileManifest>(m);
    if (!own) return std::unexpected(status(kInvalidArgument, "manifest does not parse"));
    auto read = vesk_cdc::wire_manifest::from_wire(*own);
    if (!read) return std::unexpected(status(kInvalidArgument, fmt::format("bad manifest: {}", read.error().to_string())));
    // The hash is computed from what was read and compared with the claimed one, so a manifest
    // cannot be stored under another's name.
    const std::string hash = to_string(read->manifest.hash().bytes);
    if (hash != m.manifest_hash()) {
      return std::unexpected(status(kInvalidArgument, fmt::format("manifest hash {} does not match its content ({})",
                                                                  hex_of(m.manifest_hash()), hex_of(hash))));
    }
    for (const auto& c : read->chunks) {
      // Only reads the chunk index, which is why many of these may run side by side while commit
      // holds the lock.
      if (!chunks.contains(to_string(c.chunk_hash.bytes))) {
        return std::unexpected(status(kFailedPrecondition, fmt::format("missing chunk {}", c.chunk_hash.to_hex())));
      }
    }
    // The manifest is built again from the parsed chunks, so what gets stored is the server's own
    // encoding and not the message as sent.
    auto wire = wire_of(read->chunks, read->manifest.total_size(), read->manifest.whole_file_blake3());
    if (!wire) return std::unexpected(status(kInvalidArgument, "bad manifest"));
    return std::move(*wire);
  };
  auto read = oslayer::parallel::map_index(offered.size(), [&](std::size_t i) { return read_manifest(offered[i]); });
  if (!read) return status(kInternal, read.error().text);
  std::vector<v1::FileManifest> accepted;
  accepted.reserve(read->size());
  for (auto& m : *read) {
    if (!m) return std::move(m.error());
    accepted.push_back(std::move(*m));
  }
  const bool amend = req->commit_mode() == 1;
  const auto* head_r = revision(repo, *head);
  // Revision 0 is the empty one made with the repository; it has no parent for a replacement to
  // hang on.
  if (amend && *head == 0) return status(kFailedPrecondition, "nothing to amend");
  // Revision numbers are positions in the list: with revisions 0 to 4 stored the size is 5, which
  // is the number of the new one. An amend takes a new number too.
  const std::uint64_t rev = static_cast<std::uint64_t>(repo.revisions_size());
  Tree tree = tree_of(*head_r);
  // These are views into `accepted`, which must not grow or be reordered while `known` is in use.
  std::set<std::string_view> accepted_hashes;
  for (const auto& m : accepted) accepted_hashes.insert(m.manifest_hash());
  // The offered manifests are not stored yet, so a file may name either one the server already has
  // or one that comes with this commit.
  auto known = [&](const std::string& h) { return manifest(h) || accepted_hashes.contains(h); };
  // Mutations apply in the order sent, and each sees the result of those before it: a file may be
  // moved away and a new one written to its old path in the same commit.
  for (const auto& mut : req->mutations()) {
    const std::string path = trim_slashes(mut.path());
    if (path.empty()) return status(kInvalidArgument, "mutation without a path");
    v1::NodeEntry node;
    node.set_path(path);
    // A client may choose the node's id, but only one of 16 bytes is taken; with another length
    // the node goes to put_node without an id.
    if (mut.has_node_id() && mut.node_id().size() == 16) node.set_node_id(mut.node_id());
    switch (mut.op()) {
      case 1: {
        if (!known(mut.manifest_hash())) {
          return status(kFailedPrecondition, fmt::format("unknown manifest for /{}", path));
        }
        // The new node replaces the old one completely, so properties and lock policy have to be
        // carried over or every content change would drop them.
        if (auto old = tree.find(path); old != tree.end()) {
          *node.mutable_explicit_props() = old->second.explicit_props();
          node.set_effective_lock_policy(old->second.effective_lock_policy());
        }
        node.set_kind(1);
        node.set_manifest_hash(mut.manifest_hash());
        node.set_logical_size(mut.logical_size());
        node.set_executable(mut.executable());
        put_node(tree, std::move(node), rev);
        break;
      }
      case 2:
        // Creating a folder that exists changes nothing, so its node keeps its id and properties.
        // Anything else at the path is replaced.
        if (tree.contains(path) && tree[path].kind() == 2) break;
        node.set_kind(2);
        put_node(tree, std::move(node), rev);
        break;
      case 3:
        node.set_kind(3);
        node.set_symlink_target(mut.symlink_target());
        // A symlink has no manifest; its size is the length of the target text, so "../a" gives 4.
        node.set_logical_size(mut.symlink_target().size());
        put_node(tree, std::move(node), rev);
        break;
      case 4:
        if (!tree.contains(path)) return status(kNotFound, fmt::format("path not found: /{}", path));
        remove_path(tree, path);
        break;
      case 5: {
        const std::string from = trim_slashes(mut.source_path());
        if (from.empty() || !tree.contains(from)) return status(kNotFound, fmt::format("path not found: /{}", from));
        // A move does not overwrite. The target has to be deleted by an earlier mutation if it is
        // to be replaced.
        if (tree.contains(path)) return status(kAlreadyExists, fmt::format("path exists: /{}", path));
        // Moved nodes are collected apart and put back after the loop. Inserted while the tree is
        // walked, a node moved from "a" to "a/b" would lie under "a" again and be moved twice.
        Tree moved;
        for (auto it = tree.begin(); it != tree.end();) {
          if (under(it->first, from)) {
            v1::NodeEntry n = it->second;
            // Moving "art" to "pics" turns "art/x.png" into "pics" + "/x.png". For the folder
            // itself the rest is empty, which gives "pics".
            n.set_path(path + it->first.substr(from.size()));
            n.set_name(name_of(n.path()));
            moved[n.path()] = std::move(n);
            it = tree.erase(it);
          } else {
            ++it;
          }
        }
        for (auto& [p, n] : moved) put_node(tree, std::move(n), rev);
        break;
      }
      case 7:
      case 8: {
        auto it = tree.find(path);
        if (it == tree.end()) return status(kNotFound, fmt::format("path not found: /{}", path));
        // Both property operations first remove the key, and 7 then adds the new value. A key is
        // therefore not listed twice, and deleting a key that is absent is no error.
        auto* props = it->second.mutable_explicit_props();
        for (int i = 0; i < props->size(); ++i) {
          if (props->Get(i).key() == mut.prop_key()) {
            props->DeleteSubrange(i, 1);
            // Stops at the first match, since the indexes after the removed property have shifted.
            break;
          }
        }
        if (mut.op() == 7) {
          auto* p = props->Add();
          p->set_key(mut.prop_key());
          p->set_value(mut.prop_value());
        }
        break;
      }
      default:
        return status(kInvalidArgument, fmt::format("unknown mutation op {}", mut.op()));
    }
  }
  // The first change to the model comes here, after the last point where the commit can be
  // refused.
  for (auto& m : accepted) put_manifest(m);
  v1::RevisionInfo info;
  info.set_author(user.name());
  info.set_message(amend && req->keep_message() ? head_r->info().message() : req->message());
  // An amended revision takes over the head's parents and so stands beside it in history. If r5
  // has parent r4, amending it makes r6 with parent r4, and the amend count goes up by one.
  if (amend) {
    *info.mutable_parent_revs() = head_r->info().parent_revs();
    info.set_amend_count(head_r->info().amend_count() + 1);
    info.set_amended_at_utc(oslayer::clock::unix_now_secs());
    info.set_amended_by(user.name());
  } else {
    info.add_parent_revs(*head);
  }
  // Extra parents record a merge; find_merge_base follows them like the first parent.
  for (auto p : req->extra_parent_revs()) info.add_parent_revs(p);
  info.set_changed_paths_count(static_cast<std::uint64_t>(req->mutations_size()));
  // Copied now because `info` is moved away in the next statement and the response still needs the
  // count.
  const std::uint32_t amend_count = info.amend_count();
  const auto made = add_revision(repo, branch, std::move(tree), std::move(info));
  // A commit uses up its session. A later upload or commit that names it is told the session is
  // unknown, and `s` must not be used after this block.
  if (s) {
    const std::string id = s->id();
    auto* sessions = store.mutable_sessions();
    for (int i = 0; i < sessions->size(); ++i) {
      if (sessions->Get(i).id() == id) {
        sessions->DeleteSubrange(i, 1);
        break;
      }
    }
  }
  save();
  v1::CommitResponse resp;
  resp.set_new_rev(made.rev);
  resp.set_new_root_node_rev_id(to_string(made.root_node_id));
  resp.set_amend_count(amend_count);
  return answer(resp);
}

// Builds the answer from what set_swarm_answer stored; without it the swarm is reported as
// disabled.
GrpcReply ReferenceServer::Impl::find_peers(const RecordedCall& call, store_pb::StoredRepository& repo,
                                            const store_pb::StoredUser& user) {
  auto req = request_of<v1::FindPeersForChunksRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::FindPeersForChunksResponse resp;
  if (!swarm) {
    resp.set_swarm_enabled(false);
    return answer(resp);
  }
  resp.set_swarm_enabled(swarm->swarm_enabled);
  for (const auto& p : swarm->peers) {
    auto* peer = resp.add_peers();
    peer->set_peer_id(p.peer_id);
    for (const auto& a : p.addrs) peer->add_addrs(a);
    peer->set_cert_sha256(to_string(p.cert_sha256));
  }
  const std::set<std::string> asked(req->chunk_hashes().begin(), req->chunk_hashes().end());
  for (const auto& a : swarm->assignments) {
    auto* assignment = resp.add_assignments();
    assignment->set_peer_id(a.peer_id);
    // An assignment seeded without hashes stands for the whole request, so a test need not know
    // the chunks in advance.
    if (a.chunk_hashes.empty()) {
      for (const auto& h : req->chunk_hashes()) assignment->add_chunk_hashes(h);
      continue;
    }
    for (const auto& h : a.chunk_hashes) {
      const std::string bytes = to_string(h);
      // Hashes of the proper length are sent only if the client asked for them. One of another
      // length passes unfiltered, so a malformed hash seeded by a test does reach the client.
      if (bytes.size() != 32 || asked.contains(bytes)) assignment->add_chunk_hashes(bytes);
    }
  }
  if (swarm->ticket) {
    auto* ticket = resp.mutable_ticket();
    ticket->set_repo_uuid(repo.repo_uuid());
    ticket->set_username(user.name());
    ticket->set_expires_at_utc(oslayer::clock::unix_now_secs() + 600);
    std::string all;
    // The hashes are joined in request order, so the same chunks in another order give another
    // digest.
    for (const auto& h : req->chunk_hashes()) all += h;
    std::string chunks_digest = to_string(vesk_core::hash::blake3_digest(all).bytes);
    // Cuts the digest to the wanted size, or fills it up with zero bytes; a digest_size of 16
    // keeps the first 16 bytes.
    chunks_digest.resize(swarm->digest_size, '\0');
    ticket->set_chunks_digest(chunks_digest);
    ticket->set_signature(random_hex(16));
  }
  return answer(resp);
}

// Acknowledges the report after parsing it and keeps nothing of it.
GrpcReply ReferenceServer::Impl::report_swarm(const RecordedCall& call) {
  if (!request_of<v1::ReportSwarmTransferRequest>(call)) return status(kInvalidArgument, kBadRequest);
  v1::ReportSwarmTransferResponse resp;
  resp.set_ok(true);
  return answer(resp);
}

// Revision properties live in the revision's own info; `delete` removes the
// key, anything else sets or replaces it.
GrpcReply ReferenceServer::Impl::set_rev_prop(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::SetRevPropRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (req->key().empty()) return status(kInvalidArgument, "property key must not be empty");
  // Compared as 64-bit numbers before the cast to int below, so a huge revision cannot turn into a
  // valid index.
  if (req->rev() >= static_cast<std::uint64_t>(repo.revisions_size()))
    return status(kNotFound, fmt::format("revision not found: r{}", req->rev()));
  auto* props = repo.mutable_revisions(static_cast<int>(req->rev()))->mutable_info()->mutable_rev_props();
  auto found = std::find_if(props->begin(), props->end(), [&](const v1::PropertyEntry& p) { return p.key() == req->key(); });
  if (req->delete_()) {
    // Deleting a key that does not exist still answers ok.
    if (found != props->end()) props->erase(found);
  } else if (found != props->end()) {
    found->set_value(req->value());
  } else {
    auto* added = props->Add();
    added->set_key(req->key());
    added->set_value(req->value());
  }
  save();
  v1::SetRevPropResponse resp;
  resp.set_ok(true);
  return answer(resp);
}

// Each publish replaces what the same user last published for the same
// workspace.
GrpcReply ReferenceServer::Impl::publish_presence(const RecordedCall& call, store_pb::StoredRepository& repo,
                                                  const store_pb::StoredUser& user) {
  auto req = request_of<v1::PublishPresenceRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  store_pb::StoredPresence* slot = nullptr;
  for (auto& p : *repo.mutable_presence()) {
    // User and workspace together are the key, so one user with two workspaces has two entries.
    if (p.user() == user.name() && p.workspace_id() == req->workspace_id()) slot = &p;
  }
  if (!slot) {
    slot = repo.add_presence();
    slot->set_user(user.name());
    slot->set_workspace_id(req->workspace_id());
  }
  *slot->mutable_published() = *req;
  save();
  v1::PublishPresenceResponse resp;
  resp.set_ok(true);
  return answer(resp);
}

// A shelf keeps the mutations as sent; the manifests it names (from the
// request and the upload session) must have every chunk here, and become
// readable through GetFileManifest like committed ones.
GrpcReply ReferenceServer::Impl::create_shelf(const RecordedCall& call, store_pb::StoredRepository& repo,
                                              const store_pb::StoredUser& user) {
  auto req = request_of<v1::CreateShelfRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // The checks up to the shelf counter change nothing, so a refused request leaves no half-made
  // shelf.
  if (const std::string* bad = first_path_not_normal(req->mutations())) {
    return status(kInvalidArgument, not_normal_text(*bad));
  }
  store_pb::StoredSession* s = nullptr;
  if (!req->upload_session_id().empty()) {
    s = session(req->upload_session_id());
    if (!s || s->slug() != repo.slug()) {
      return status(kNotFound, fmt::format("unknown upload session: {}", req->upload_session_id()));
    }
  }
  std::vector<v1::FileManifest> offered(req->manifests().begin(), req->manifests().end());
  if (s) offered.insert(offered.end(), s->manifests().begin(), s->manifests().end());
  for (const auto& m : offered) {
    auto own = to_own<vesk_core::rpc::FileManifest>(m);
    if (!own) return status(kInvalidArgument, "manifest does not parse");
    auto read = vesk_cdc::wire_manifest::from_wire(*own);
    if (!read) return status(kInvalidArgument, fmt::format("bad manifest: {}", read.error().to_string()));
    for (const auto& c : read->chunks) {
      if (!chunks.contains(to_string(c.chunk_hash.bytes))) {
        return status(kFailedPrecondition, fmt::format("missing chunk {}", c.chunk_hash.to_hex()));
      }
    }
  }
  // Raised before it is used: with the counter at 0 the first shelf becomes "shelf-1".
  store.set_next_shelf(store.next_shelf() + 1);
  auto* shelf = repo.add_shelves();
  auto* record = shelf->mutable_record();
  record->set_shelf_id(fmt::format("shelf-{}", store.next_shelf()));
  record->set_owner(user.name());
  record->set_base_rev(req->base_rev());
  record->set_branch_path(req->branch_path());
  record->set_description(req->description());
  record->set_created_at_utc(oslayer::clock::unix_now_secs());
  record->set_mutated_count(static_cast<std::uint64_t>(req->mutations_size()));
  *shelf->mutable_mutations() = req->mutations();
  // Each manifest is stored twice, among the shared ones for the manifest calls and in the shelf
  // itself. Unlike a commit, a shelf does not remove the upload session.
  for (const auto& m : offered) {
    put_manifest(m);
    *shelf->add_manifests() = m;
  }
  save();
  return answer(*record);
}

GrpcReply ReferenceServer::Impl::get_shelf(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetShelfRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  for (const auto& shelf : repo.shelves()) {
    if (shelf.record().shelf_id() != req->shelf_id()) continue;
    v1::ShelfDetail detail;
    *detail.mutable_record() = shelf.record();
    *detail.mutable_mutations() = shelf.mutations();
    for (const auto& m : shelf.manifests()) {
      // The shared copy is preferred, and the shelf's own one is used when the server has none
      // under that hash.
      const auto* kept = manifest(m.manifest_hash());
      *detail.add_manifests() = served_manifest(kept ? *kept : m);
    }
    return answer(detail);
  }
  return status(kNotFound, fmt::format("shelf not found: {}", req->shelf_id()));
}

// A new branch at the head of `source_branch` (the default branch when
// empty), or at `source_rev` when given.
GrpcReply ReferenceServer::Impl::create_branch(const RecordedCall& call, store_pb::StoredRepository& repo,
                                               const store_pb::StoredUser& user) {
  auto req = request_of<v1::CreateBranchRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string name = trim_slashes(req->name());
  if (name.empty()) return status(kInvalidArgument, "branch name is empty");
  // An existing branch is refused and not moved; only set_branch_head moves one at will.
  if (repo.branches().contains(name)) return status(kAlreadyExists, fmt::format("branch exists: {}", name));
  std::uint64_t rev = 0;
  // A given revision wins over the source branch and must exist, because other handlers use the
  // head's revision without a null test.
  if (req->has_source_rev()) {
    if (!revision(repo, req->source_rev())) return status(kNotFound, fmt::format("revision not found: r{}", req->source_rev()));
    rev = req->source_rev();
  } else {
    const auto head = branch_head(repo, req->source_branch());
    if (!head) return status(kNotFound, fmt::format("branch not found: {}", req->source_branch()));
    rev = *head;
  }
  (*repo.mutable_branches())[name] = rev;
  save();
  v1::BranchInfo info;
  info.set_name(name);
  info.set_head_rev(rev);
  info.set_head_root_node_rev_id(revision(repo, rev)->root_node_id());
  info.set_description(req->description());
  info.set_created_by(user.name());
  return answer(info);
}

namespace {

// Gives a lock path one form: "art/a.psd" and "/art/a.psd" both become "/art/a.psd". An empty path
// becomes "/", which acquire_lock refuses.
std::string lock_key(std::string_view repo_path) { return "/" + trim_slashes(repo_path); }

// Returns the position, or -1 when the path is not locked. The position is good only until a lock
// is added or removed. The key must come from lock_key, since the comparison is exact.
int lock_index(const store_pb::StoredRepository& repo, const std::string& key) {
  for (int i = 0; i < repo.locks_size(); ++i)
    if (repo.locks(i).repo_path() == key) return i;
  return -1;
}

// The fields are filled by position, so this order has to follow the one HeldLock expects.
HeldLock held_of(const v1::LockInfo& l) {
  return {l.repo_path(), l.token(), l.owner(), l.workspace_id(), l.comment(), l.branch(), l.acquired_at_utc()};
}

}  // namespace

// Keeps at most one lock per path, whatever the branch. A lock held by someone else is an ordinary
// answer with acquired false and the holder's details, not an error status.
GrpcReply ReferenceServer::Impl::acquire_lock(const RecordedCall& call, store_pb::StoredRepository& repo,
                                              const store_pb::StoredUser& user) {
  auto req = request_of<v1::AcquireLockRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (!normal_repo_path(req->repo_path())) return status(kInvalidArgument, not_normal_text(req->repo_path()));
  const std::string key = lock_key(req->repo_path());
  if (key == "/") return status(kInvalidArgument, "repo_path must not be empty");
  v1::AcquireLockResponse resp;
  const int at = lock_index(repo, key);
  if (at >= 0) {
    const v1::LockInfo& held = repo.locks(at);
    // Asking again from the same workspace returns the existing lock with its old token, so a
    // client may repeat the call. Its comment and branch stay as they were first set.
    if (held.owner() == user.name() && held.workspace_id() == req->workspace_id()) {
      resp.set_acquired(true);
      *resp.mutable_lock() = held;
      return answer(resp);
    }
    if (!req->steal()) {
      resp.set_acquired(false);
      *resp.mutable_held_by() = held;
      return answer(resp);
    }
    // A steal removes the old entry before a new token is made, so the former holder's token no
    // longer releases the lock. `held` refers to the removed entry and must not be used after
    // this.
    repo.mutable_locks()->DeleteSubrange(at, 1);
  }
  v1::LockInfo* granted = repo.add_locks();
  granted->set_repo_path(key);
  granted->set_token("lk-" + random_hex(16));
  granted->set_owner(user.name());
  granted->set_workspace_id(req->workspace_id());
  granted->set_acquired_at_utc(oslayer::clock::unix_now_secs());
  granted->set_comment(req->comment());
  granted->set_scope(req->scope());
  granted->set_branch(req->branch());
  save();
  resp.set_acquired(true);
  *resp.mutable_lock() = *granted;
  return answer(resp);
}

GrpcReply ReferenceServer::Impl::release_lock(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ReleaseLockRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (!normal_repo_path(req->repo_path())) return status(kInvalidArgument, not_normal_text(req->repo_path()));
  v1::ReleaseLockResponse resp;
  const int at = lock_index(repo, lock_key(req->repo_path()));
  // Without force_break the token must match. An unlocked path or a wrong token gives an OK status
  // with released left false.
  if (at >= 0 && (req->force_break() || same_secret(repo.locks(at).token(), req->token()))) {
    repo.mutable_locks()->DeleteSubrange(at, 1);
    save();
    resp.set_released(true);
  }
  return answer(resp);
}

// Locks at or under the path ("" or "/": all), of one branch when asked.
GrpcReply ReferenceServer::Impl::list_locks(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ListLocksRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string prefix = trim_slashes(req->path());
  v1::ListLocksResponse resp;
  for (const auto& l : repo.locks()) {
    // Lock paths are stored with a leading slash, so they are trimmed to compare with the trimmed
    // prefix.
    if (!under(trim_slashes(l.repo_path()), prefix)) continue;
    // The filter depends on presence: a request that sends an empty branch lists only locks
    // without one, while a request that sends none lists locks of any branch.
    if (req->has_branch() && l.branch() != req->branch()) continue;
    *resp.add_locks() = l;
  }
  return answer(resp);
}

// The nearest common ancestor of the two revisions along parent_revs (the
// highest revision both reach); the branches' heads when no revision is sent.
GrpcReply ReferenceServer::Impl::find_merge_base(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::FindMergeBaseRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // A revision number wins over the name of the same side. The result is empty when the revision
  // or branch does not exist.
  auto side = [&](const std::string& ref, bool has_rev, std::uint64_t rev) -> std::optional<std::uint64_t> {
    if (has_rev) return revision(repo, rev) ? std::optional<std::uint64_t>(rev) : std::nullopt;
    return branch_head(repo, trim_slashes(ref));
  };
  const auto a = side(req->ref_a(), req->has_rev_a(), req->rev_a());
  if (!a) return status(kNotFound, fmt::format("ref not found: \"{}\"", req->ref_a()));
  const auto b = side(req->ref_b(), req->has_rev_b(), req->rev_b());
  if (!b) return status(kNotFound, fmt::format("ref not found: \"{}\"", req->ref_b()));
  // Walks back over all parents, with the start included, so when one side is an ancestor of the
  // other it is itself the base. The `seen` set keeps history behind a merge from being walked
  // twice.
  auto ancestors = [&](std::uint64_t from) {
    std::set<std::uint64_t> seen;
    std::vector<std::uint64_t> todo{from};
    while (!todo.empty()) {
      const auto r = todo.back();
      todo.pop_back();
      if (!seen.insert(r).second) continue;
      if (const auto* stored = revision(repo, r))
        for (auto p : stored->info().parent_revs()) todo.push_back(p);
    }
    return seen;
  };
  const auto of_a = ancestors(*a);
  const auto of_b = ancestors(*b);
  v1::FindMergeBaseResponse resp;
  resp.set_rev_a(*a);
  resp.set_rev_b(*b);
  // The set is sorted, so walking it backwards meets the highest shared revision first. If r5 and
  // r4 both have parent r3, the sets {5, 3, ...} and {4, 3, ...} meet at 3. Without a shared
  // revision, found stays false.
  for (auto it = of_a.rbegin(); it != of_a.rend(); ++it) {
    if (of_b.contains(*it)) {
      resp.set_found(true);
      resp.set_base_rev(*it);
      break;
    }
  }
  return answer(resp);
}

// Changes under the path between two revisions, by path: "A" added, "D"
// deleted, "M" changed content. Paths are "/"-rooted; an added node that
// carries a deleted node's id names it as its old path.
GrpcReply ReferenceServer::Impl::diff_revisions(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::DiffRevisionsRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const auto* from = revision(repo, req->from_rev());
  if (!from) return status(kNotFound, fmt::format("revision not found: r{}", req->from_rev()));
  const auto* to = revision(repo, req->to_rev());
  if (!to) return status(kNotFound, fmt::format("revision not found: r{}", req->to_rev()));
  const std::string prefix = trim_slashes(req->path());
  const Tree old_tree = tree_of(*from);
  const Tree new_tree = tree_of(*to);
  // Collected before the comparison because a move may lead to a path that sorts before the old
  // one. Only paths under the prefix count, so something moved in from elsewhere shows as a plain
  // addition.
  std::map<std::string, std::string> removed_ids;  // node id -> path
  for (const auto& [path, node] : old_tree)
    if (!path.empty() && under(path, prefix) && !new_tree.contains(path)) removed_ids.emplace(node.node_id(), path);
  // A sorted union of both sides, which puts the changes in path order and visits each path once.
  std::set<std::string> paths;
  for (const auto& [path, node] : old_tree) paths.insert(path);
  for (const auto& [path, node] : new_tree) paths.insert(path);
  v1::DiffRevisionsResponse resp;
  for (const auto& path : paths) {
    if (path.empty() || !under(path, prefix)) continue;
    const auto o = old_tree.find(path);
    const auto n = new_tree.find(path);
    v1::DiffChange change;
    change.set_path("/" + path);
    // A moved node gives two changes: "A" at the new path with old_path set, and "D" at the old
    // path.
    if (o == old_tree.end()) {
      change.set_change_kind("A");
      change.set_kind(n->second.kind());
      change.set_new_size(n->second.logical_size());
      if (auto moved = removed_ids.find(n->second.node_id()); moved != removed_ids.end())
        change.set_old_path("/" + moved->second);
    } else if (n == new_tree.end()) {
      change.set_change_kind("D");
      change.set_kind(o->second.kind());
      change.set_old_size(o->second.logical_size());
    } else if (!same_content(o->second, n->second)) {
      change.set_change_kind("M");
      change.set_kind(n->second.kind());
      change.set_old_size(o->second.logical_size());
      change.set_new_size(n->second.logical_size());
    } else {
      continue;
    }
    *resp.add_changes() = std::move(change);
  }
  return answer(resp);
}

// The children of one folder of a revision (the default branch's head when
// none is asked for), in path order.
GrpcReply ReferenceServer::Impl::list_directory(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ListDirectoryRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::uint64_t rev = req->has_rev() ? req->rev() : *branch_head(repo, repo.default_branch());
  const auto* r = revision(repo, rev);
  if (!r) return status(kNotFound, fmt::format("revision not found: r{}", rev));
  const std::string folder = trim_slashes(req->path());
  const Tree tree = tree_of(*r);
  // The root needs no look-up and is taken as a folder even in an empty tree.
  if (!folder.empty()) {
    const auto node = tree.find(folder);
    if (node == tree.end()) return status(kNotFound, fmt::format("path not found: {}", req->path()));
    if (node->second.kind() != static_cast<int>(SeedKind::Directory))
      return status(kInvalidArgument, fmt::format("not a folder: {}", req->path()));
  }
  v1::ListDirectoryResponse resp;
  resp.set_rev(rev);
  // Takes direct children only: for "art" it lists "art/a.png" but not "art/old/b.png". The tree's
  // own order gives the path order.
  for (const auto& [path, node] : tree)
    if (!path.empty() && path != folder && parent_of(path) == folder) *resp.add_entries() = node;
  return answer(resp);
}

// What every user published, one row per published item (one bare row for
// a publication without items), under the path.
GrpcReply ReferenceServer::Impl::list_team_presence(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ListTeamPresenceRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string prefix = trim_slashes(req->path());
  v1::ListTeamPresenceResponse resp;
  for (const auto& p : repo.presence()) {
    const auto& published = p.published();
    // Starts from the published item, if any, and then fills in who published it and from where,
    // so these fields come from the publication and not from the item.
    auto row = [&](const v1::PresenceInfo* item) {
      v1::PresenceInfo info;
      if (item) info = *item;
      info.set_user(p.user());
      info.set_workspace_id(p.workspace_id());
      info.set_branch_path(published.branch_path());
      info.set_changelist_id(published.changelist_id());
      info.set_changelist_description(published.changelist_description());
      *resp.add_items() = std::move(info);
    };
    if (published.items().empty()) {
      // A publication without items has no path to compare, so it is listed only when the whole
      // repository is asked for.
      if (prefix.empty()) row(nullptr);
      continue;
    }
    for (const auto& item : published.items())
      if (under(trim_slashes(item.repo_path()), prefix)) row(&item);
  }
  return answer(resp);
}

// Holds the mutex until the handler has returned, which is why the handlers do not lock it
// themselves. Login and the invite call come before the user look-up because their callers have no
// token yet; calls that need no repository come before the repository look-up.
GrpcReply ReferenceServer::Impl::dispatch(const std::string& path, const RecordedCall& call) {
  std::unique_lock lock(mutex);
  if (path == method_path("AuthService", "Login")) return login(call);
  if (path == method_path("RepoAdminService", "RedeemInviteLink")) return redeem_invite(call);
  store_pb::StoredUser* user = user_of(call);
  if (!user) return status(kUnauthenticated, kNoUser);
  if (path == method_path("AuthService", "WhoAmI")) return who_am_i(call, *user);
  if (path == method_path("RepoService", "GetFileManifest")) return get_file_manifest(call);
  if (path == method_path("RepoService", "GetFileManifestsBatch")) return get_file_manifests_batch(call);
  if (path == method_path("PeerSwarmService", "ReportSwarmTransfer")) return report_swarm(call);
  if (path == method_path("AuthService", "GetUserAvatar")) return get_user_avatar(call, *user);
  if (path == method_path("AuthService", "SetUserAvatar")) return set_user_avatar(call, *user);
  store_pb::StoredRepository* repo = repo_of(call);
  if (!repo) {
    // The text repeats the slug from the header, or an empty one when the header is absent.
    const std::string* slug = call.header("x-vesk-repo");
    return status(kNotFound, fmt::format("repository not found: \"{}\"", slug ? trim_spaces(*slug) : std::string()));
  }
  if (path == method_path("PeerSwarmService", "FindPeersForChunks")) return find_peers(call, *repo, *user);
  if (path == method_path("RepoService", "GetHead")) return get_head(call, *repo);
  if (path == method_path("RefService", "ResolveRef")) return resolve_ref(call, *repo);
  if (path == method_path("RepoService", "GetNodeInfo")) return get_node_info(call, *repo);
  if (path == method_path("RepoService", "GetFileRange")) return get_file_range(call, *repo);
  if (path == method_path("RepoService", "StreamTreeSnapshot")) return stream_tree_snapshot(call, *repo);
  if (path == method_path("RepoService", "StreamTreeDelta")) return stream_tree_delta(call, *repo);
  if (path == method_path("TransferService", "NegotiateHaveWant")) return negotiate(call, *repo);
  if (path == method_path("TransferService", "DownloadChunks")) return download(call, *repo);
  if (path == method_path("TransferService", "CommitSession")) return commit(call, *repo, *user);
  if (path == method_path("RepoService", "SetRevProp")) return set_rev_prop(call, *repo);
  if (path == method_path("LockService", "PublishPresence")) return publish_presence(call, *repo, *user);
  if (path == method_path("ShelfService", "CreateShelf")) return create_shelf(call, *repo, *user);
  if (path == method_path("ShelfService", "GetShelf")) return get_shelf(call, *repo);
  if (path == method_path("RefService", "CreateBranch")) return create_branch(call, *repo, *user);
  if (path == method_path("LockService", "AcquireLock")) return acquire_lock(call, *repo, *user);
  if (path == method_path("LockService", "ReleaseLock")) return release_lock(call, *repo);
  if (path == method_path("LockService", "ListLocks")) return list_locks(call, *repo);
  // Returns nothing for a path it does not serve, and the search then goes on below.
  if (auto reply = dispatch_history(path, call, *repo, *user)) return std::move(*reply);
  if (path == method_path("RefService", "FindMergeBase")) return find_merge_base(call, *repo);
  if (path == method_path("RepoService", "DiffRevisions")) return diff_revisions(call, *repo);
  if (path == method_path("RepoService", "ListDirectory")) return list_directory(call, *repo);
  if (path == method_path("LockService", "ListTeamPresence")) return list_team_presence(call, *repo);
  return status(12, "not served by the reference server: " + path);
}

// Locks the mutex itself, so it must be called without it. The knobs are read after the handler
// has run, so the model has already changed even when the client is then given a failure.
GrpcReply ReferenceServer::Impl::with_knobs(const std::string& path, GrpcReply reply) {
  std::lock_guard lock(mutex);
  if (auto f = stream_faults.find(path); f != stream_faults.end()) {
    // Keeps the first messages and then fails: a limit of 2 on a reply of 5 sends two messages and
    // the error. A shorter reply is sent whole, still with the error. The fault stays until
    // restore or clear_faults.
    reply.messages.resize(std::min(reply.messages.size(), f->second.messages));
    reply.status_code = f->second.code;
    reply.status_message = f->second.text;
  }
  if (auto d = delays.find(path); d != delays.end()) reply.delay = d->second;
  if (holds.contains(path)) reply.hold = true;
  return reply;
}

void ReferenceServer::Impl::install(const std::string& path) {
  // Uploads are handled batch by batch and do not pass through dispatch; UploadStream finds the
  // user itself and calls with_knobs at the end.
  if (path == method_path("TransferService", "UploadChunkBatch")) {
    grpc.handle_stream(path, [this, path](const RecordedCall& head) -> std::unique_ptr<GrpcStreamHandler> {
      return std::make_unique<UploadStream>(*this, path, head);
    });
    return;
  }
  // dispatch has returned and released the mutex before with_knobs starts, because its result is
  // an argument of that call.
  grpc.handle(path, [this, path](const RecordedCall& call) { return with_knobs(path, dispatch(path, call)); });
}

namespace {

// The list that install_all registers and restore looks in. A new method needs an entry here as
// well as a branch in dispatch; without the entry no handler is installed for it.
const std::vector<std::string>& served_methods() {
  static const std::vector<std::string> methods = {
      method_path("AuthService", "Login"),
      method_path("AuthService", "WhoAmI"),
      method_path("RepoService", "GetHead"),
      method_path("RepoService", "GetNodeInfo"),
      method_path("RepoService", "GetFileManifest"),
      method_path("RepoService", "GetFileManifestsBatch"),
      method_path("RepoService", "GetFileRange"),
      method_path("RepoService", "StreamTreeSnapshot"),
      method_path("RepoService", "StreamTreeDelta"),
      method_path("RefService", "ResolveRef"),
      method_path("TransferService", "NegotiateHaveWant"),
      method_path("TransferService", "UploadChunkBatch"),
      method_path("TransferService", "DownloadChunks"),
      method_path("TransferService", "CommitSession"),
      method_path("PeerSwarmService", "FindPeersForChunks"),
      method_path("PeerSwarmService", "ReportSwarmTransfer"),
      method_path("RepoService", "SetRevProp"),
      method_path("LockService", "PublishPresence"),
      method_path("ShelfService", "CreateShelf"),
      method_path("ShelfService", "GetShelf"),
      method_path("RefService", "CreateBranch"),
      method_path("LockService", "AcquireLock"),
      method_path("LockService", "ReleaseLock"),
      method_path("LockService", "ListLocks"),
      method_path("RepoService", "GetLog"),
      method_path("RepoService", "BlameFile"),
      method_path("RefService", "DeleteBranch"),
      method_path("RefService", "CreateTag"),
      method_path("RefService", "GetCommitGraph"),
      method_path("RefService", "ListTrashRefs"),
      method_path("RefService", "RestoreTrashRef"),
      method_path("ShelfService", "ListShelves"),
      method_path("ShelfService", "PromoteShelf"),
      method_path("ShelfService", "DeleteShelf"),
      method_path("LockService", "WatchLock"),
      method_path("AdminService", "RepoUndo"),
      method_path("RepoAdminService", "RedeemInviteLink"),
      method_path("AuthService", "GetUserAvatar"),
      method_path("AuthService", "SetUserAvatar"),
      method_path("RefService", "FindMergeBase"),
      method_path("RepoService", "DiffRevisions"),
      method_path("RepoService", "ListDirectory"),
      method_path("LockService", "ListTeamPresence"),
  };
  return methods;
}

}  // namespace

void ReferenceServer::Impl::install_all() {
  for (const auto& m : served_methods()) install(m);
}

// Stored data is loaded first, then the defaults are seeded, then the handlers are installed, and
// TLS serving starts last so that its first call finds them in place.
ReferenceServer::ReferenceServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->load();
  // Defaults are added only to a model without repositories, so a server reopened on an existing
  // root keeps what it had.
  if (impl_->options.seed_defaults && impl_->store.repositories_size() == 0) {
    add_user(kReferenceUser, kReferencePassword);
    create_repository(kReferenceSlug);
  }
  impl_->install_all();
  if (impl_->options.tls) {
    impl_->grpc.serve_tls(*impl_->options.tls, impl_->options.tls_port, impl_->options.tls_second_loopback);
  }
}

// Defined here and not in the header because the unique_ptr can destroy Impl only where its full
// type is known.
ReferenceServer::~ReferenceServer() = default;

GrpcTestServer& ReferenceServer::grpc() { return impl_->grpc; }
std::uint16_t ReferenceServer::port() const { return impl_->grpc.port(); }
std::uint16_t ReferenceServer::tls_port() const { return impl_->grpc.tls_port(); }
const std::filesystem::path& ReferenceServer::root() const { return impl_->options.root; }

// Adding a name again gives that user a new salt, password and role, while its token hashes stay.
void ReferenceServer::add_user(const std::string& name, const std::string& password, bool is_admin) {
  std::lock_guard lock(impl_->mutex);
  auto* u = impl_->user_by_name(name);
  if (!u) u = impl_->store.add_users();
  u->set_name(name);
  u->set_salt(to_string(*oslayer::random::random_bytes(16)));
  // Must join salt and password in the same order as login does.
  u->set_password_hash(digest(u->salt() + password));
  u->set_is_admin(is_admin);
  impl_->save();
}

// Gives a test a token without a login call; like login, it stores only the digest.
std::string ReferenceServer::issue_token(const std::string& user) {
  std::lock_guard lock(impl_->mutex);
  auto* u = impl_->user_by_name(user);
  if (!u) std::abort();  // a test asking for a user it never added
  const std::string token = new_access_token();
  u->add_token_hashes(digest(token));
  impl_->save();
  return token;
}

// Does nothing when the slug exists, so its history and uuid are kept.
void ReferenceServer::create_repository(const std::string& slug, const std::string& default_branch) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->repo_by_slug(slug)) return;
  auto* repo = impl_->store.add_repositories();
  repo->set_slug(slug);
  repo->set_repo_uuid(oslayer::random::uuid_v4());
  repo->set_authz_fingerprint(digest("access rules of " + slug));
  repo->set_default_branch(default_branch);
  v1::RevisionInfo info;
  info.set_author("vesk");
  info.set_message("repository created");
  // Makes revision 0 with an empty tree and gives the default branch its head. Handlers that fall
  // back on the default branch dereference that head unchecked and depend on this step.
  impl_->add_revision(*repo, default_branch, Tree{}, std::move(info));
  impl_->save();
}

SeededRevision ReferenceServer::Impl::seed(const std::vector<SeedChange>& changes, const std::string& branch,
                                           const std::string& message, const std::string& slug, bool exact) {
  std::lock_guard lock(mutex);
  auto* repo = repo_by_slug(slug);
  if (!repo) std::abort();  // a test seeding a repository it never created
  // A branch that does not exist yet starts from the default branch's head, so seeding it creates
  // it there.
  const std::uint64_t head = branch_head(*repo, branch).value_or(*branch_head(*repo, repo->default_branch()));
  Tree tree = tree_of(*revision(*repo, head));
  const auto rev = static_cast<std::uint64_t>(repo->revisions_size());
  if (exact) {
    // Only the listed paths stay; unchanged ones keep their node ids.
    std::set<std::string> listed;
    for (const auto& c : changes) listed.insert(trim_slashes(c.path));
    // Removes what is not listed before the changes are applied. Folders count as well, so an
    // exact seed must list its folders, as seed_folder does.
    std::erase_if(tree, [&](const auto& kv) { return !listed.contains(kv.first); });
  }
  for (const auto& c : changes) apply_seed(tree, c, rev);
  v1::RevisionInfo info;
  info.set_author(kReferenceUser);
  info.set_message(message);
  info.add_parent_revs(head);
  info.set_changed_paths_count(changes.size());
  auto made = add_revision(*repo, branch, std::move(tree), std::move(info));
  save();
  return made;
}

// Adds to the branch's current tree: paths that are not in the changes stay as they are.
SeededRevision ReferenceServer::seed_revision(const std::vector<SeedChange>& changes, const std::string& branch,
                                              const std::string& message, const std::string& slug) {
  return impl_->seed(changes, branch, message, slug, false);
}

// Makes the revision mirror the folder on disk: paths that are no longer in the folder vanish from
// the tree, since the seed is exact.
SeededRevision ReferenceServer::seed_folder(const std::filesystem::path& folder, const std::string& branch,
                                            const std::string& message, const std::string& slug) {
  std::vector<SeedChange> changes;
  // Paths in sorted order, so node ids are handed out the same way each time.
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    SeedChange c;
    // Relative to the folder and with forward slashes on any platform: "art/a.png" and not the
    // full disk path.
    c.path = p.lexically_relative(folder).generic_string();
    // symlink_status does not follow links, so a link to a folder is stored as a link and not
    // taken for a folder.
    const auto st = std::filesystem::symlink_status(p);
    if (std::filesystem::is_symlink(st)) {
      c.kind = SeedKind::Symlink;
      c.symlink_target = std::filesystem::read_symlink(p).generic_string();
    } else if (std::filesystem::is_directory(st)) {
      c.kind = SeedKind::Directory;
    } else {
      std::ifstream in(p, std::ios::binary);
      c.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      c.executable = (st.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    }
    changes.push_back(std::move(c));
  }
  return impl_->seed(changes, branch, message, slug, true);
}

// Can move a head backwards as well as forwards, and creates the branch if it is missing. The
// revision must exist.
void ReferenceServer::set_branch_head(const std::string& branch, std::uint64_t rev, const std::string& slug) {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  if (!repo || !Impl::revision(*repo, rev)) std::abort();  // a test naming what it never seeded
  (*repo->mutable_branches())[branch] = rev;
  impl_->save();
}

void ReferenceServer::mark_evicted(const std::string& path, std::optional<std::uint64_t> rev, const std::string& slug) {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  if (!repo) std::abort();
  const std::uint64_t r = rev.value_or(*Impl::branch_head(*repo, repo->default_branch()));
  if (!Impl::revision(*repo, r)) std::abort();  // a test naming a revision it never seeded
  auto* stored = repo->mutable_revisions(static_cast<int>(r));
  const std::string p = trim_slashes(path);
  for (auto& n : *stored->mutable_nodes()) {
    // Only a file has content to evict; a folder or symlink at the path is left alone.
    if (n.path() != p || n.kind() != 1) continue;
    auto* e = n.mutable_evicted();
    e->set_policy_rule("older than 90 days");
    e->set_evicted_at_utc(1'700'000'000);
    e->set_original_size(n.logical_size());
    if (const auto* m = impl_->manifest(n.manifest_hash())) {
      e->set_original_blake3(m->whole_file_blake3());
      // The node is marked in this one revision, but its chunks count as evicted for the whole
      // repository, so other files that share them are affected too.
      for (const auto& c : m->chunks()) repo->add_evicted_chunks(c.chunk_hash());
    }
  }
  impl_->save();
}

// Returns 0 for an unknown repository or branch, which looks the same as a head at revision 0.
std::uint64_t ReferenceServer::head(const std::string& branch, const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  return repo ? Impl::branch_head(*repo, branch).value_or(0) : 0;
}

// Describes a file as the server stored it. The result is empty when the revision, the file or its
// manifest is missing.
std::optional<StoredFile> ReferenceServer::file(std::uint64_t rev, const std::string& path,
                                                const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  const auto* r = repo ? Impl::revision(*repo, rev) : nullptr;
  if (!r) return std::nullopt;
  for (const auto& n : r->nodes()) {
    if (n.path() != trim_slashes(path) || n.kind() != 1) continue;
    const auto* m = impl_->manifest(n.manifest_hash());
    if (!m) return std::nullopt;
    StoredFile f;
    f.manifest_hash = to_bytes(m->manifest_hash());
    for (const auto& c : m->chunks()) f.chunk_hashes.push_back(to_bytes(c.chunk_hash()));
    f.size = m->total_size();
    f.two_level = m->is_two_level();
    return f;
  }
  return std::nullopt;
}

std::vector<std::string> ReferenceServer::paths(std::uint64_t rev, const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  auto* repo = impl_->repo_by_slug(slug);
  const auto* r = repo ? Impl::revision(*repo, rev) : nullptr;
  if (r) {
    for (const auto& n : r->nodes()) out.push_back(n.path());
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ReferenceServer::revision_properties(
    std::uint64_t rev, const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  auto* repo = impl_->repo_by_slug(slug);
  const auto* r = repo ? Impl::revision(*repo, rev) : nullptr;
  if (r) {
    for (const auto& p : r->info().rev_props()) out.emplace_back(p.key(), to_bytes(p.value()));
  }
  return out;
}

// Returns the last published message in serialized form, or nothing if this user published nothing
// for the workspace.
std::optional<std::vector<std::uint8_t>> ReferenceServer::presence(const std::string& user,
                                                                   const std::string& workspace_id,
                                                                   const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  if (!repo) return std::nullopt;
  for (const auto& p : repo->presence()) {
    if (p.user() == user && p.workspace_id() == workspace_id) return to_bytes(p.published().SerializeAsString());
  }
  return std::nullopt;
}

// Puts a lock in place directly, replacing one already on the path, and returns its token. The
// result is empty when the repository does not exist.
std::string ReferenceServer::seed_lock(const std::string& repo_path, const std::string& owner,
                                       const std::string& workspace_id, const std::string& comment,
                                       const std::string& slug) {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  if (!repo) return {};
  const std::string key = lock_key(repo_path);
  if (const int at = lock_index(*repo, key); at >= 0) repo->mutable_locks()->DeleteSubrange(at, 1);
  v1::LockInfo* l = repo->add_locks();
  l->set_repo_path(key);
  l->set_token("lk-" + random_hex(16));
  l->set_owner(owner);
  l->set_workspace_id(workspace_id);
  l->set_acquired_at_utc(oslayer::clock::unix_now_secs());
  l->set_comment(comment);
  impl_->save();
  return l->token();
}

// Returns copies, so the result stays usable after the mutex is released and later calls change
// the locks.
std::vector<HeldLock> ReferenceServer::locks(const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HeldLock> out;
  if (auto* repo = impl_->repo_by_slug(slug))
    for (const auto& l : repo->locks()) out.push_back(held_of(l));
  return out;
}

std::optional<HeldLock> ReferenceServer::lock_of(const std::string& repo_path, const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  if (!repo) return std::nullopt;
  const int at = lock_index(*repo, lock_key(repo_path));
  if (at < 0) return std::nullopt;
  return held_of(repo->locks(at));
}

// Looks in the index only, so bytes written for a refused upload do not count as held.
bool ReferenceServer::has_chunk(const std::vector<std::uint8_t>& hash) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->chunks.contains(to_string(hash));
}

// Lists hashes in the order they were staged, with repeats if a chunk was sent more than once. The
// list is empty once a commit has removed the session.
std::vector<std::vector<std::uint8_t>> ReferenceServer::staged(const std::string& session_id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::vector<std::uint8_t>> out;
  if (auto* s = impl_->session(session_id)) {
    for (const auto& h : s->staged()) out.push_back(to_bytes(h));
  }
  return out;
}

std::string ReferenceServer::repo_uuid(const std::string& slug) const {
  std::lock_guard lock(impl_->mutex);
  auto* repo = impl_->repo_by_slug(slug);
  return repo ? repo->repo_uuid() : std::string();
}

void ReferenceServer::fail_stream_after(const std::string& method, std::size_t messages, int code, std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->stream_faults[method] = Impl::StreamFault{messages, code, std::move(text)};
}

void ReferenceServer::fail_upload_after(std::size_t batches) {
  std::lock_guard lock(impl_->mutex);
  impl_->upload_fail_after = batches;
  // Counting starts anew here, so batches uploaded before this call do not use up the limit.
  impl_->upload_batches_seen = 0;
}

void ReferenceServer::truncate_want_bitmap(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->bitmap_cut = bytes;
}

// Replaces the bitmap of later negotiations, while an empty optional brings back the computed one.
// A cut set by truncate_want_bitmap still applies to the replacement.
void ReferenceServer::set_want_bitmap(std::optional<std::vector<std::uint8_t>> bitmap) {
  std::lock_guard lock(impl_->mutex);
  if (bitmap) {
    impl_->bitmap_override = std::string(bitmap->begin(), bitmap->end());
  } else {
    impl_->bitmap_override.reset();
  }
}

void ReferenceServer::fault_frame(const std::vector<std::uint8_t>& chunk_hash, FrameFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->frame_faults[to_string(chunk_hash)] = fault;
}

void ReferenceServer::omit_manifest(const std::vector<std::uint8_t>& manifest_hash) {
  std::lock_guard lock(impl_->mutex);
  impl_->omitted_manifests.insert(to_string(manifest_hash));
}

void ReferenceServer::answer_leaves_only(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->leaves_only = on;
}

// Adds to the items already set and does not replace them; clear_faults empties the list.
void ReferenceServer::add_delta_items(std::vector<std::pair<std::int32_t, std::string>> items) {
  std::lock_guard lock(impl_->mutex);
  impl_->extra_delta_items.insert(impl_->extra_delta_items.end(), items.begin(), items.end());
}

void ReferenceServer::set_entries_per_message(std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  // Zero is raised to 1, because the streaming loops make no progress with messages of no entries.
  impl_->entries_per_message = std::max<std::size_t>(count, 1);
}

// Only builds a reply and hands it to the gRPC server, so the model and its mutex are not
// involved. The kind comes first in the trailing metadata, followed by the details.
void ReferenceServer::fail_with_kind(const std::string& method, int code, const std::string& message,
                                     const std::string& kind, MetadataList details) {
  MetadataList trailing{{"x-vesk-err-kind", kind}};
  trailing.insert(trailing.end(), details.begin(), details.end());
  impl_->grpc.script(method, GrpcReply::status(code, message, std::move(trailing)));
}

void ReferenceServer::drain(const std::string& method) {
  GrpcReply r = GrpcReply::status(kUnavailable, "server is draining");
  // The draining sign goes into the initial metadata, unlike the error kind in fail_with_kind,
  // which is trailing.
  r.initial_metadata = {{"x-vesk-server-draining", "true"}};
  impl_->grpc.script(method, std::move(r));
}

void ReferenceServer::delay(const std::string& method, std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays[method] = d;
}

void ReferenceServer::hold(const std::string& method, bool on) {
  std::lock_guard lock(impl_->mutex);
  if (on) impl_->holds.insert(method);
  else impl_->holds.erase(method);
}

// Holds the replies of the named methods until as many calls as listed are waiting together, which
// shows that a client really sends them in parallel. A background thread does the waiting, so the
// test can go on and make the calls.
void ReferenceServer::hold_until_all_arrived(std::vector<std::string> methods) {
  // An earlier group must finish first, since both would write group_complete and change the
  // holds.
  if (impl_->group_waiter.joinable()) impl_->group_waiter.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& m : methods) impl_->holds.insert(m);
  }
  impl_->group_complete = false;
  impl_->group_waiter = std::jthread([impl = impl_.get(), methods = std::move(methods)] {
    std::map<std::string, std::size_t> counts;
    // A name listed several times asks for that many calls at once: A, A, B waits for two of A and
    // one of B.
    for (const auto& m : methods) ++counts[m];
    bool all = true;
    // The wait stands before `&& all`, so each method is waited for even after another one has
    // failed to arrive.
    for (const auto& [m, n] : counts) all = impl->grpc.wait_for_held(m, n) && all;
    {
      std::lock_guard lock(impl->mutex);
      // The holds are removed before the waiting calls are released, so calls that come later are
      // not held with nobody left to release them.
      for (const auto& [m, n] : counts) impl->holds.erase(m);
    }
    for (const auto& [m, n] : counts) impl->grpc.release(m);
    impl->group_complete = all;
  });
}

// Joins the waiter first, so it blocks until the wait is over, and the join makes the flag written
// by that thread visible here.
bool ReferenceServer::all_arrived_together() {
  if (impl_->group_waiter.joinable()) impl_->group_waiter.join();
  return impl_->group_complete;
}

// Takes back the faults, delays and holds of one method. Knobs that are not kept by method, such
// as the upload limit or the bitmap, need clear_faults.
void ReferenceServer::restore(const std::string& method) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stream_faults.erase(method);
    impl_->delays.erase(method);
    impl_->holds.erase(method);
  }
  const auto& served = served_methods();
  // A method the model serves gets its handler installed again; any other has no handler to return
  // to and is cleared.
  if (std::find(served.begin(), served.end(), method) != served.end()) impl_->install(method);
  else impl_->grpc.clear(method);
}

void ReferenceServer::set_swarm_answer(std::optional<SwarmAnswerSeed> answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->swarm = std::move(answer);
}

// Resets the fault knobs together under one lock and then registers the handlers again. The swarm
// answer and the number of entries per message are not faults and stay as set.
void ReferenceServer::clear_faults() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stream_faults.clear();
    impl_->upload_fail_after.reset();
    impl_->bitmap_cut = 0;
    impl_->bitmap_override.reset();
    impl_->frame_faults.clear();
    impl_->omitted_manifests.clear();
    impl_->leaves_only = false;
    impl_->extra_delta_items.clear();
    impl_->delays.clear();
    impl_->holds.clear();
  }
  impl_->install_all();
}

}  // namespace vesk_client::test_support
