#pragma once
// The reference server: the grpc++ test server (recorder, scripts, holds,
// counters) with real answers behind it. A repository model kept on disk
// under one folder (users and tokens, repositories with branches, revisions
// and their trees, manifests, chunks as one file per BLAKE3 hex, upload
// sessions); every write replaces its file atomically, so a server started
// again on the same folder sees the same repository.
//
// Every call but Login needs "authorization: Bearer <token>" with a token the
// server issued, else Unauthenticated. The repository is the one named by
// "x-vesk-repo" (trimmed); without the header the only repository, if there
// is exactly one.
//
// LockService keeps a lock table per repository: AcquireLock grants a free
// path (or re-grants the caller's own lock of the same workspace), refuses a
// path another holds with that holder, and with `steal` takes it over;
// ReleaseLock frees a lock whose token matches, or any lock with
// `force_break`, and answers `released` false otherwise. WatchLock records
// a workspace waiting on a locked path.
//
// Deleted branches go to a trash bin for 30 days; RestoreTrashRef puts one
// back. RepoUndo, an administrator's call, commits a revision that gives the
// paths a revision changed their content from before it. Every call but
// Login and RedeemInviteLink needs the token; invite links are signed with a
// key of the server and checked when redeemed.
//
// Tests and benchmarks seed it through the functions below; fault knobs sit
// on top of the grpc++ test server's own (reach those through grpc()). No
// grpc++ or protobuf header is included here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/grpc_test_server.hpp"
#include "vesk-core/invite.hpp"

namespace vesk_client::test_support {

inline constexpr const char* kReferenceSlug = "studio";
inline constexpr const char* kReferenceUser = "alice";
inline constexpr const char* kReferencePassword = "correct horse";

// Kinds of tree nodes, numbered as NodeEntry.kind; any other number makes a
// node of that kind with no content (readers must skip those).
enum class SeedKind : std::int32_t { File = 1, Directory = 2, Symlink = 3 };

// One change of a seeded revision.
struct SeedChange {
  std::string path{};  // repository-relative, "/" separated
  SeedKind kind = SeedKind::File;
  bool remove = false;  // deletes the path (and everything under it)
  // File content: the bytes, chunked as the client chunks files, or an
  // explicit list of chunks (each its own chunk, in file order).
  std::vector<std::uint8_t> bytes{};
  std::optional<std::vector<std::vector<std::uint8_t>>> chunks{};
  bool executable = false;
  std::string symlink_target{};
  std::int32_t lock_policy = 0;  // NodeEntry.effective_lock_policy
  std::int32_t hydration = 0;    // NodeEntry.effective_hydration
  std::vector<std::pair<std::string, std::string>> properties{};
};

struct SeededRevision {
  std::uint64_t rev = 0;
  std::vector<std::uint8_t> root_node_id;  // 32 bytes
};

// A file of a revision as the server holds it.
struct StoredFile {
  std::vector<std::uint8_t> manifest_hash;  // 32 bytes
  std::vector<std::vector<std::uint8_t>> chunk_hashes;
  std::uint64_t size = 0;
  bool two_level = false;
};

// How DownloadChunks spoils the frame of one chunk.
enum class FrameFault : std::uint8_t {
  None,
  WrongCompType,  // comp_type 7
  WrongHash,      // the frame names another hash (last byte flipped)
  ShortHash,      // a 31-byte hash
  Drop,           // no frame for the chunk
  CorruptPayload, // one payload byte flipped
  Repeat,         // the frame twice, both ahead of every other frame
};

// How FindPeersForChunks answers (without one the swarm is off).
struct SwarmPeerSeed {
  std::string peer_id;
  std::vector<std::string> addrs;
  std::vector<std::uint8_t> cert_sha256;
};
struct SwarmAssignmentSeed {
  std::string peer_id;
  // Empty: every chunk the request asked for. Otherwise the listed hashes
  // the request asked for, and every listed value that is not 32 bytes long.
  std::vector<std::vector<std::uint8_t>> chunk_hashes{};
};
struct SwarmAnswerSeed {
  bool swarm_enabled = true;
  std::vector<SwarmPeerSeed> peers;
  std::vector<SwarmAssignmentSeed> assignments;
  bool ticket = true;
  std::size_t digest_size = 32;  // of the ticket's chunks_digest
};

// One lock of the server's lock table.
struct HeldLock {
  std::string repo_path;  // "/" + the path without outer slashes
  std::string token;
  std::string owner;
  std::string workspace_id;
  std::string comment;
  std::string branch;
  std::int64_t acquired_at_utc = 0;
};

class ReferenceServer {
 public:
  struct Options {
    std::filesystem::path root;  // the repository folder (created when missing)
    std::uint16_t port = 0;      // the h2c port; 0: the system picks
    std::optional<TlsServerIdentity> tls;
    std::uint16_t tls_port = 0;
    bool tls_second_loopback = false;  // the TLS port on kSecondLoopbackHost too
    // Creates kReferenceUser with kReferencePassword and the repository
    // kReferenceSlug when the folder holds no repository yet.
    bool seed_defaults = true;
  };

  explicit ReferenceServer(Options options);
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  GrpcTestServer& grpc();
  std::uint16_t port() const;
  std::uint16_t tls_port() const;
  const std::filesystem::path& root() const;

  // ---- seeding ----------------------------------------------------------
  void add_user(const std::string& name, const std::string& password, bool is_admin = false);
  // Issues a token as Login does.
  std::string issue_token(const std::string& user = kReferenceUser);
  void create_repository(const std::string& slug, const std::string& default_branch = "main");
  // A new revision on the branch (created at the parent head when missing,
  // from `from_branch`'s head) with the changes applied to its head.
  SeededRevision seed_revision(const std::vector<SeedChange>& changes, const std::string& branch = "main",
                               const std::string& message = "seeded", const std::string& slug = kReferenceSlug);
  // A revision whose tree is exactly the folder's files (links as symbolic
  // links), chunked and compressed as the client does.
  SeededRevision seed_folder(const std::filesystem::path& folder, const std::string& branch = "main",
                             const std::string& message = "seeded", const std::string& slug = kReferenceSlug);
  void set_branch_head(const std::string& branch, std::uint64_t rev, const std::string& slug = kReferenceSlug);
  // The file's node in the revision (head when absent) is marked evicted and
  // its chunks are answered as evicted.
  void mark_evicted(const std::string& path, std::optional<std::uint64_t> rev = std::nullopt,
                    const std::string& slug = kReferenceSlug);

  // Puts a lock into the table as another client would hold it (replacing
  // any lock of the path); returns its token.
  std::string seed_lock(const std::string& repo_path, const std::string& owner, const std::string& workspace_id,
                        const std::string& comment = {}, const std::string& slug = kReferenceSlug);

  // ---- observation ------------------------------------------------------
  std::uint64_t head(const std::string& branch = "main", const std::string& slug = kReferenceSlug) const;
  std::optional<StoredFile> file(std::uint64_t rev, const std::string& path,
                                 const std::string& slug = kReferenceSlug) const;
  // Paths of the revision's tree, in order (directories included).
  std::vector<std::string> paths(std::uint64_t rev, const std::string& slug = kReferenceSlug) const;
  bool has_chunk(const std::vector<std::uint8_t>& hash) const;
  // Chunks staged by the session (empty when unknown).
  std::vector<std::vector<std::uint8_t>> staged(const std::string& session_id) const;
  std::string repo_uuid(const std::string& slug = kReferenceSlug) const;
  // The revision's properties in the order they were first set.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> revision_properties(
      std::uint64_t rev, const std::string& slug = kReferenceSlug) const;
  // The PublishPresenceRequest (its bytes) the user last published for the
  // workspace; none when nothing was published.
  std::optional<std::vector<std::uint8_t>> presence(const std::string& user, const std::string& workspace_id,
                                                    const std::string& slug = kReferenceSlug) const;

  // The lock table in grant order, and the lock of one path.
  std::vector<HeldLock> locks(const std::string& slug = kReferenceSlug) const;
  std::optional<HeldLock> lock_of(const std::string& repo_path, const std::string& slug = kReferenceSlug) const;
  // Who waits for the lock of the path: (user, workspace id) pairs in the
  // order they asked.
  std::vector<std::pair<std::string, std::string>> lock_watchers(const std::string& repo_path,
                                                                 const std::string& slug = kReferenceSlug) const;

  // ---- invites ----------------------------------------------------------
  // A "vesk://join/" link whose code is the HMAC-SHA-256 of its payload text
  // under the server's invite key (kept in its folder). Empty members are
  // filled in: invite_id (a fresh one), server_url (the TLS address),
  // repo_slug (kReferenceSlug), default_branch (the repository's),
  // tls_cert_sha256 (the server certificate's).
  std::string issue_invite(vesk_core::invite::InvitePayload payload);
  // The SHA-256 of the server's TLS certificate, lower-case hex.
  std::string tls_cert_sha256() const;

  // ---- fault knobs ------------------------------------------------------
  // A streaming method sends `messages` messages, then ends with the status.
  void fail_stream_after(const std::string& method, std::size_t messages, int code = 14,
                         std::string text = "stream failed by the test");
  // UploadChunkBatch calls stage their first `batches` request messages in
  // all, then fail Unavailable.
  void fail_upload_after(std::size_t batches);
  // The want bitmap loses its last `bytes` bytes.
  void truncate_want_bitmap(std::size_t bytes);
  // NegotiateHaveWant answers these bitmap bytes instead of its own (none:
  // its own again).
  void set_want_bitmap(std::optional<std::vector<std::uint8_t>> bitmap);
  void fault_frame(const std::vector<std::uint8_t>& chunk_hash, FrameFault fault);
  // GetFileManifestsBatch leaves the manifest out of its answers.
  void omit_manifest(const std::vector<std::uint8_t>& manifest_hash);
  // Two-level manifests (more than 4,096 chunks, grouped as clients group
  // them) are answered by GetFileManifest, GetFileManifestsBatch and
  // GetShelf with their leaf hashes and no chunks; the leaves themselves are
  // manifests GetFileManifestsBatch answers (in shuffled order, as always).
  void answer_leaves_only(bool on);
  // Items StreamTreeDelta adds after the real ones, without an entry (kinds
  // the readers must skip, or an add that carries nothing).
  void add_delta_items(std::vector<std::pair<std::int32_t, std::string>> items);
  // Entries (items) per StreamTreeSnapshot (StreamTreeDelta) message.
  void set_entries_per_message(std::size_t count);
  // Answers the method (after its real work is skipped) with the status,
  // trailers carrying "x-vesk-err-kind" and its detail keys.
  void fail_with_kind(const std::string& method, int code, const std::string& message, const std::string& kind,
                      MetadataList details = {});
  // The method's answers carry "x-vesk-server-draining: true" as an initial
  // header, then Unavailable.
  void drain(const std::string& method);
  // Delays or holds the method's real answers (release through grpc()).
  void delay(const std::string& method, std::chrono::milliseconds delay);
  void hold(const std::string& method, bool on);
  // Holds the calls of the methods (full paths) until one call of each has
  // arrived (as many as a method is listed), then answers them all at once. all_arrived_together() waits for
  // that and tells whether every member came (false after the generous
  // limit, when the calls that did come were answered anyway).
  void hold_until_all_arrived(std::vector<std::string> methods);
  bool all_arrived_together();
  // Puts the real handler back after a script or a failure knob, and
  // forgets the method's stream and delay knobs.
  void restore(const std::string& method);
  void clear_faults();
  // FindPeersForChunks answers with the seed from now on; nothing turns the
  // swarm off again. ReportSwarmTransfer is answered ok and recorded.
  void set_swarm_answer(std::optional<SwarmAnswerSeed> answer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_client::test_support
