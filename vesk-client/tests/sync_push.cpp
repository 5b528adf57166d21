/*
 * Tests the way from changed workspace entries to chunks staged on a server, and on to a commit
 * made from them. The first tests need no server: they check which paths have content to read, the
 * mutations, manifests and chunk offers planned from them, and how the chunks are divided among
 * streams. The Push tests then run the whole sequence of planning, negotiating and uploading, and
 * judge it by the calls the server recorded. The upload session links one push to the next, so it
 * is checked both in the state in memory and in the workspace database.
 */
#include "vesk-client/sync/push.hpp"
#include "vesk-client/workspace/tracked_table.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/splitmix.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::sync {
namespace sync_push_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using vesk_core::error::CoreErrorKind;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::records::NodeKind;
using ByteVec = std::vector<std::uint8_t>;

// Compared with the method recorded for each call, so these have to be the full gRPC paths.
constexpr const char* kNegotiateMethod = "/vesk.rpc.v1.TransferService/NegotiateHaveWant";
constexpr const char* kUploadMethod = "/vesk.rpc.v1.TransferService/UploadChunkBatch";

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
// Copies into a vector, which gives the comparisons and map keys below a plain value type.
ByteVec vec(const vesk_core::pb::Bytes& b) { return ByteVec(b.data(), b.data() + b.size()); }

// Numbered lines: compressible, and no two chunks alike.
ByteVec lines(std::size_t n, std::string_view tag) {
  // Whole lines are added until there are at least n bytes, then the text is cut to exactly n, so
  // the last line may be incomplete.
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += fmt::format("{} line {}\n", tag, i);
  s.resize(n);
  return bytes_of(s);
}

// One mutation in a line: op, path, then the fields that are set.
std::string describe(const vr::TreeMutation& m) {
  // Fields that are not set print nothing, so an unexpected field breaks the comparison just as a
  // missing one does. The manifest hash shows only its length, which keeps the expected lines free
  // of hash values.
  std::string s = fmt::format("{} {}", m.op, m.path);
  if (m.source_path) s += " from=" + *m.source_path;
  if (m.source_rev) s += fmt::format(" rev={}", *m.source_rev);
  if (m.logical_size) s += fmt::format(" size={}", *m.logical_size);
  if (m.manifest_hash) s += fmt::format(" hash/{}", m.manifest_hash->size());
  if (m.executable) s += " exec";
  if (m.symlink_target) s += " target=" + *m.symlink_target;
  if (m.prop_key) s += " key=" + *m.prop_key;
  if (m.prop_value) s += " value=" + std::string(m.prop_value->data(), m.prop_value->data() + m.prop_value->size());
  // Length in bytes, then the value in decimal: a 16-byte id of 7 prints as "id/16=7".
  if (m.node_id) s += fmt::format(" id/{}={}", m.node_id->size(), vr::node_id_decimal(vr::node_id_value(*m.node_id)));
  return s;
}

// A workspace with its database and a state the tests fill.
class Workspace {
 public:
  // The state is saved once here, so the database has one to load even before the first push.
  // Changes the tests make to `state` afterwards are in memory until something saves them.
  explicit Workspace(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    auto created = workspace::create_workspace_store(root_);
    EXPECT_TRUE(created.has_value()) << created.error().to_string();
    store_ = std::move(*created);
    state.workspace_id = "ws-0000beef";
    state.branch_path = "/main";
    state.changelists = {{"default", "Default Changelist"}};
    EXPECT_TRUE(workspace::save_state(store_, state).has_value());
  }

  // A tracked file with the content on disk (none when `bytes` is null).
  WorkspaceEntrySnapshot& file(const std::string& rel, const std::optional<ByteVec>& bytes,
                               std::string scheduled = "modified") {
    // Null and empty differ: null leaves no file on disk, while an empty vector writes a file of
    // zero bytes.
    if (bytes) vesk_testing::write_file(root_ / rel, std::span<const std::uint8_t>(*bytes));
    NodeKind::File f;
    f.logical_size = bytes ? bytes->size() : 0;
    return entry(rel, NodeKind(f), std::move(scheduled));
  }
  // Adds the entry to the state only. The disk is left alone, so a test can have an entry and a
  // disk that disagree. A second call for the same path replaces the entry.
  WorkspaceEntrySnapshot& entry(const std::string& rel, NodeKind kind, std::string scheduled) {
    WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.kind = std::move(kind);
    e.scheduled_state = std::move(scheduled);
    // Returns the stored entry and not the local copy, so callers can set further fields on it.
    return state.entries.insert_or_assign(rel, std::move(e)).first->second;
  }

  const fs::path& root() const { return root_; }
  const workspace::WorkspaceStore& store() const { return store_; }

  // Public because the tests change it directly and hand it to the push, then look at what the
  // push left in it.
  workspace::WorkspaceState state;

 private:
  fs::path root_;
  workspace::WorkspaceStore store_;
};

TEST(SelectUploadPath, KeepsOnlyFilesWithReadableContent) {
  vesk_testing::TempDir dir{"vesk-push-select"};
  Workspace ws(dir / "ws");
  ws.file("kept.txt", bytes_of("kept"));
  // The file is on disk and readable, so it is the scheduled deletion that rules it out.
  ws.file("gone.txt", bytes_of("gone"), "deleted");
  // The opposite case: scheduled as modified, but with no file to read.
  ws.file("lost.txt", std::nullopt);
  ws.entry("folder", NodeKind(NodeKind::Directory{}), "added");
  fs::create_directories(ws.root() / "folder");
  ws.entry("link", NodeKind(NodeKind::Symlink{"kept.txt"}), "added");
  // A dehydrated entry is read once its file has content again, never while
  // it is an empty read-only placeholder.
  ws.file("filled.bin", bytes_of("filled")).is_dehydrated = true;
  ws.file("placeholder.bin", ByteVec{}).is_dehydrated = true;
  // Empty, read-only and marked dehydrated together make the placeholder. filled.bin has the same
  // mark but also content, and is kept.
  ASSERT_TRUE(workspace::set_file_readonly(ws.root() / "placeholder.bin", true).has_value());

  const struct {
    const char* path;
    bool kept;
  } cases[] = {{"kept.txt", true},  {"gone.txt", false},   {"lost.txt", false},        {"folder", false},
               {"link", false},     {"untracked", false},  {"filled.bin", true},       {"placeholder.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto chosen = select_upload_path(ws.state.entries, ws.root(), c.path);
    ASSERT_EQ(chosen.has_value(), c.kept);
    if (chosen) {
      EXPECT_EQ(chosen->path, c.path);
      EXPECT_EQ(chosen->local, workspace::workspace_abs_path(ws.root(), c.path));
    }
  }
}

// One workspace with an entry for each rule of the plan. The tests pick paths from it, so adding
// an entry here leaves the existing cases as they are.
class PlanPush : public ::testing::Test {
 protected:
  PlanPush() {
    auto& a = ws_.file("a.txt", bytes_of("alpha"));
    a.node_id = 7;
    std::get<NodeKind::File>(a.kind.value).executable = true;
    a.properties = {{"p", bytes_of("1")}};
    auto& moved = ws_.file("moved.txt", bytes_of("beta"), "moved");
    // Stored without a leading slash. The plan has to add it, as the expected
    // "from=/old/moved.txt" shows.
    moved.moved_from = "old/moved.txt";
    ws_.file("gone.txt", std::nullopt, "deleted").properties = {{"p", bytes_of("x")}};
    ws_.file("props.txt", bytes_of("gamma")).properties = {{"k", bytes_of("v")}};
    // "k" is recorded as deleted although the entry has it again, while "z" is really gone. Only
    // "z" may become a deletion.
    deleted_["props.txt"] = {"z", "k"};
    ws_.entry("dir", NodeKind(NodeKind::Directory{}), "modified").properties = {{"d", bytes_of("1")}};
    ws_.entry("newdir", NodeKind(NodeKind::Directory{}), "added");
    ws_.entry("link", NodeKind(NodeKind::Symlink{"stored/target"}), "added").node_id = 9;
    // The target on disk differs from the stored one, so the mutation shows which of them was
    // read. link2 has no link on disk and falls back to the stored target.
    fs::create_symlink("disk/target", ws_.root() / "link");
    ws_.entry("link2", NodeKind(NodeKind::Symlink{"stored/other"}), "added");
    // Its content is not here, so planning it as a normal file would push zero bytes over the real
    // content. Only its properties may go out.
    auto& ph = ws_.file("ph.bin", ByteVec{});
    ph.is_dehydrated = true;
    ph.properties = {{"q", bytes_of("1")}};
    deleted_["ph.bin"] = {"r"};
    EXPECT_TRUE(workspace::set_file_readonly(ws_.root() / "ph.bin", true).has_value());
  }

  vesk_core::CoreResult<PushPlan> plan(const std::vector<std::string>& paths) {
    return plan_push(ws_.root(), ws_.state, paths, deleted_);
  }

  // Declared ahead of ws_, whose root lies in it, since members are initialised in the order of
  // declaration.
  vesk_testing::TempDir dir_{"vesk-push-plan"};
  Workspace ws_{dir_ / "ws"};
  workspace::DeletedPropsRows deleted_;
};

TEST_F(PlanPush, BuildsTheMutationsInPathOrder) {
  // The leading number of each expected line is the op: 1 puts a file, 2 a directory, 3 a link, 4
  // deletes, 5 moves, 7 sets a property and 8 deletes one. Order counts within a case, because the
  // lists are compared as a whole.
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> mutations;
    std::size_t files;  // paths whose content is read
  } cases[] = {
      {"a file's content, then its properties",
       {"a.txt"},
       {"1 /a.txt size=5 hash/32 exec id/16=7", "7 /a.txt key=p value=1"},
       1},
      {"a move before the content of its path",
       {"moved.txt"},
       {"5 /moved.txt from=/old/moved.txt id/16=0", "1 /moved.txt size=4 hash/32"},
       1},
      {"a deleted entry gives op 4 only, properties or not", {"gone.txt"}, {"4 /gone.txt"}, 0},
      {"a property deleted and present again is set, not deleted",
       {"props.txt"},
       {"1 /props.txt size=5 hash/32", "7 /props.txt key=k value=v", "8 /props.txt key=z"},
       1},
      {"a directory not added gives only its properties", {"dir"}, {"7 /dir key=d value=1"}, 0},
      {"an added directory", {"newdir"}, {"2 /newdir"}, 0},
      {"a link's target is read from disk", {"link"}, {"3 /link target=disk/target id/16=9"}, 0},
      {"a link missing on disk keeps its stored target", {"link2"}, {"3 /link2 target=stored/other"}, 0},
      {"a placeholder changed only in properties is not read",
       {"ph.bin"},
       {"7 /ph.bin key=q value=1", "8 /ph.bin key=r"},
       0},
      {"paths without an entry are skipped; the caller's order holds",
       {"untracked", "gone.txt", "newdir", "moved.txt"},
       {"4 /gone.txt", "2 /newdir", "5 /moved.txt from=/old/moved.txt id/16=0", "1 /moved.txt size=4 hash/32"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = plan(c.paths);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    std::vector<std::string> got;
    for (const auto& m : p->mutations) got.push_back(describe(m));
    EXPECT_EQ(got, c.mutations);
    EXPECT_EQ(p->files.size(), c.files);
    // There is one manifest and one file list entry for each file that is read, in the same order.
    // The loop below relies on that when it uses f as an index into both.
    ASSERT_EQ(p->manifests.size(), c.files);
    ASSERT_EQ(p->file_list->size(), c.files);
    // Each op 1 names the manifest sent beside it.
    std::size_t f = 0;
    for (const auto& m : p->mutations) {
      // Other ops have no manifest to compare, so f advances only on file contents.
      if (m.op != kOpPutFile) continue;
      EXPECT_EQ(vec(*m.manifest_hash), vec(p->manifests.at(f).manifest_hash));
      EXPECT_EQ(p->files.at(f).file_index, f);
      ++f;
    }
  }
}

TEST_F(PlanPush, OffersEveryDistinctChunkOnceFromTheFirstFileHoldingIt) {
  // Random bytes from a fixed seed, so both files split into the same chunks on every run.
  const ByteVec same = vesk_testing::splitmix_bytes(300'000, 5);
  ws_.file("one.bin", same);
  ws_.file("two.bin", same);
  ws_.file("Photo.PNG", bytes_of("not really a png"));
  auto p = plan({"one.bin", "two.bin", "Photo.PNG"});
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  ASSERT_EQ(p->files.size(), 3u);
  EXPECT_EQ(p->mutations.at(0).op, kOpPutFile);
  EXPECT_EQ(p->mutations.at(1).op, kOpPutFile);
  // Equal content gives equal manifests, and each file still has its own mutation and manifest.
  // Only the offers are reduced.
  EXPECT_EQ(vec(p->manifests[0].manifest_hash), vec(p->manifests[1].manifest_hash));
  const std::size_t per_file = p->files[0].chunks.size();
  // All chunks of one.bin, none for two.bin, and one for the few bytes of Photo.PNG.
  ASSERT_EQ(p->offers.size(), per_file + 1);
  for (std::size_t i = 0; i < per_file; ++i) {
    EXPECT_EQ(p->offers[i].file_index, 0u);
    EXPECT_EQ(p->offers[i].chunk_hash, p->files[0].chunks[i].chunk_hash);
    EXPECT_EQ(p->offers[i].offset, p->files[0].chunks[i].logical_offset);
    EXPECT_FALSE(p->offers[i].skip_compression);
  }
  // The index counts files and not offers, so it is 2 although the second file offers nothing.
  EXPECT_EQ(p->offers.back().file_index, 2u);
  // Chosen by the name, whatever the case of its letters: the content is plain text.
  EXPECT_TRUE(p->offers.back().skip_compression);
  // The wire manifest lists every chunk flat.
  EXPECT_EQ(p->manifests[0].chunks.size(), per_file);
  EXPECT_FALSE(p->manifests[0].is_two_level);
}

// One missing file fails the whole plan, although a.txt before it is fine. The message has to name
// the path and the commands that settle it.
TEST_F(PlanPush, RefusesATrackedFileMissingOnDisk) {
  ws_.file("lost/file.txt", std::nullopt);
  auto p = plan({"a.txt", "lost/file.txt"});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), CoreErrorKind::NotFound);
  EXPECT_NE(p.error().to_string().find(
                "Tracked file 'lost/file.txt' is missing on disk; run `vesk reconcile` or `vesk rm` before committing"),
            std::string::npos)
      << p.error().to_string();
}

// Below 128 chunks there is one part, and an empty input still gives one empty part. From 128 on,
// each part takes a quarter rounded up and the last takes the rest: for 129 that is 33 + 33 + 33 +
// 30.
TEST(UploadParts, SplitsFromOneHundredTwentyEightIntoFour) {
  const struct {
    std::size_t count;
    std::vector<std::size_t> parts;
  } cases[] = {{0, {0}}, {1, {1}}, {127, {127}}, {128, {32, 32, 32, 32}}, {129, {33, 33, 33, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<UploadChunkRef> chunks(c.count);
    // The offset is used as a position mark, so the check below notices a chunk that is lost,
    // repeated or out of order.
    for (std::size_t i = 0; i < c.count; ++i) chunks[i].offset = i;
    const auto parts = upload_parts(chunks);
    std::vector<std::size_t> sizes;
    std::uint64_t next = 0;
    for (const auto& p : parts) {
      sizes.push_back(p.size());
      for (const auto& r : p) EXPECT_EQ(r.offset, next++);  // consecutive, in order
    }
    EXPECT_EQ(sizes, c.parts);
  }
}

// Pushes against the reference server over TLS, which checks every chunk it
// is sent and records every call.
class Push : public test_support::ReferenceFixture {
 protected:
  vesk_core::CoreResult<PushResult> push(std::vector<std::string> paths,
                                         std::optional<std::uint64_t> interrupt_after = std::nullopt) {
    // Cleared on each push, so the helpers below report the latest push only.
    server_->grpc().clear_recorded();
    return run(push_chunks(rt_, interrupt_after, client_, ws_.store(), ws_.state, std::move(paths)));
  }

  // Files of distinct random content small enough to be one chunk each.
  std::vector<std::string> small_files(const std::string& prefix, std::size_t count) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(fmt::format("{}/{}.bin", prefix, i));
      // The seed advances with each file and is kept in the fixture, so files made by separate
      // calls differ too and none is dropped as a duplicate.
      ws_.file(paths.back(), vesk_testing::splitmix_bytes(200 + i, seed_++));
    }
    return paths;
  }

  std::vector<vr::NegotiateHaveWantRequest> negotiations() const {
    std::vector<vr::NegotiateHaveWantRequest> out;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != kNegotiateMethod) continue;
      // The request is the first message recorded for the call. One that doesn't decode fails the
      // test and is left out of the list.
      auto r = vr::NegotiateHaveWantRequest::decode(std::span<const std::uint8_t>(call.messages.at(0)));
      EXPECT_TRUE(r.has_value());
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }
  // The chunks of every UploadChunkBatch call, one list per stream.
  std::vector<std::vector<vr::UploadChunk>> streams() const {
    std::vector<std::vector<vr::UploadChunk>> out;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != kUploadMethod) continue;
      // Added before any message is read, so a stream that carried none still appears as an empty
      // list. The push cut to zero chunks depends on that.
      auto& chunks = out.emplace_back();
      for (const auto& m : call.messages) {
        auto batch = vr::UploadChunkBatchRequest::decode(std::span<const std::uint8_t>(m));
        EXPECT_TRUE(batch.has_value());
        if (batch) chunks.insert(chunks.end(), batch->chunks.begin(), batch->chunks.end());
      }
    }
    return out;
  }
  // The connections the UploadChunkBatch calls came over.
  std::set<std::string> upload_peers() const {
    std::set<std::string> peers;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method == kUploadMethod) peers.insert(call.peer);
    }
    return peers;
  }
  std::vector<std::size_t> stream_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& s : streams()) sizes.push_back(s.size());
    // Streams run at the same time and may be recorded in any order, so the sizes are sorted,
    // largest first, before they are compared.
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    return sizes;
  }
  // Loads from the database and not from ws_.state, which shows whether the push saved the session
  // and did not just set it in memory.
  std::optional<std::string> stored_session() const {
    auto s = workspace::load_state(ws_.store());
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s ? s->pending_upload_session : std::nullopt;
  }

  transport::ServerClient client_{channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                  std::string(test_support::kReferenceSlug), observed_};
  Workspace ws_{workspace_dir()};
  std::uint64_t seed_ = 100;
};

// A push with no chunks to offer still makes one negotiation, because that is where the session id
// comes from. The id sent is empty and the one returned is kept for later.
TEST_F(Push, DeletionsOnlyNegotiateNothingAndKeepTheSession) {
  ws_.file("old.txt", std::nullopt, "deleted");
  auto r = push({"old.txt"});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto offers = negotiations();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_TRUE(offers[0].chunk_hashes.empty());
  EXPECT_TRUE(offers[0].upload_session_id.empty());
  EXPECT_TRUE(offers[0].manifests.empty());
  EXPECT_FALSE(r->upload_session_id.empty());
  EXPECT_EQ(ws_.state.pending_upload_session, r->upload_session_id);
  EXPECT_EQ(stored_session(), r->upload_session_id);
  EXPECT_TRUE(streams().empty());
  ASSERT_EQ(r->mutations.size(), 1u);
  EXPECT_EQ(describe(r->mutations[0]), "4 /old.txt");
}

// here.txt could be sent, but the plan covers all paths before the first call, so a missing file
// leaves neither traffic nor a session behind.
TEST_F(Push, ATrackedFileMissingOnDiskFailsBeforeAnyServerCall) {
  ws_.file("here.txt", bytes_of("here"));
  ws_.file("missing.txt", std::nullopt);
  auto r = push({"here.txt", "missing.txt"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::NotFound);
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_FALSE(ws_.state.pending_upload_session.has_value());
}

TEST_F(Push, UploadsExactlyTheChunksTheBitmapWants) {
  // Nine one-chunk files; the server names chunks 0 and 8.
  const auto nine = small_files("nine", 9);
  // One bit for each offered chunk, lowest bit first: bit 0 of byte 0 is chunk 0 and bit 0 of byte
  // 1 is chunk 8. Nine chunks therefore need two bytes.
  server_->set_want_bitmap(ByteVec{0x01, 0x01});
  auto r = push(nine);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto offers = negotiations();
  ASSERT_EQ(offers.size(), 1u);
  ASSERT_EQ(offers[0].chunk_hashes.size(), 9u);
  const auto sent = streams();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 2u);
  EXPECT_EQ(vec(sent[0][0].chunk_hash), vec(offers[0].chunk_hashes[0]));
  EXPECT_EQ(vec(sent[0][1].chunk_hash), vec(offers[0].chunk_hashes[8]));
  EXPECT_EQ(r->manifests.size(), 9u);
  // All nine manifests are remembered in the state, also those of files whose chunks the server
  // did not want.
  EXPECT_EQ(ws_.state.manifests.size(), 9u);

  // An empty bitmap for five chunks is refused with the numbers, and the
  // session is already saved.
  const auto five = small_files("five", 5);
  server_->set_want_bitmap(ByteVec{});
  // Cleared so that the session found after the refusal can only come from this push and not from
  // the one before.
  ws_.state.pending_upload_session.reset();
  auto refused = push(five);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::Network);
  EXPECT_NE(refused.error().to_string().find(
                "Server returned truncated want_bitmap (0 bytes for 5 chunks, expected >= 1)"),
            std::string::npos)
      << refused.error().to_string();
  ASSERT_TRUE(ws_.state.pending_upload_session.has_value());
  EXPECT_EQ(stored_session(), ws_.state.pending_upload_session);
  EXPECT_TRUE(streams().empty());

  // The same empty bitmap with nothing offered is accepted.
  ws_.file("nine/0.bin", std::nullopt, "deleted");
  auto nothing = push({"nine/0.bin"});
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
}

// 127 and 128 lie on either side of the point where an upload splits. The cases share one
// workspace, and each makes files of its own with new content.
TEST_F(Push, LargeUploadsRunAsFourStreams) {
  const struct {
    std::size_t wanted;
    std::vector<std::size_t> streams;
  } cases[] = {{127, {127}}, {128, {32, 32, 32, 32}}, {129, {33, 33, 33, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    const auto paths = small_files(fmt::format("set{}", c.wanted), c.wanted);
    auto r = push(paths);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(stream_sizes(), c.streams);
    // Each stream has a connection of its own.
    EXPECT_EQ(upload_peers().size(), c.streams.size());
    // Every stream names the one session, and the server holds every chunk.
    const auto staged = server_->staged(r->upload_session_id);
    // At least and not exactly: the session is kept in the state from case to case, so it may
    // still hold chunks of an earlier one.
    EXPECT_GE(staged.size(), c.wanted);
    for (const auto& m : r->manifests) {
      for (const auto& chunk : m.chunks) EXPECT_TRUE(server_->has_chunk(vec(chunk.chunk_hash)));
    }
  }
}

// 128 files make four streams of 32 chunks, and the fault strikes after three batches. The push
// must return that error even if the other streams get through.
TEST_F(Push, OneFailingStreamOfFourFailsThePush) {
  const auto paths = small_files("many", 128);
  server_->fail_upload_after(3);
  auto r = push(paths);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().to_string().find("upload failed by the test after 3 batches"), std::string::npos)
      << r.error().to_string();
  // The session stays for the next push, which uploads what is left.
  const std::string session = *ws_.state.pending_upload_session;
  // Without this the second push could run into the same fault.
  server_->clear_faults();
  auto again = push(paths);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The second push continues the same session, so chunks staged before the failure are not lost.
  EXPECT_EQ(again->upload_session_id, session);
}

// The interruption is simulated by an argument that limits how many chunks go up. Two of five are
// sent first and the next push sends the other three, so the session ends up holding five.
TEST_F(Push, AnInterruptedPushIsResumedByTheNext) {
  const auto paths = small_files("five", 5);
  auto r = push(paths, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
  const std::string session = ws_.state.pending_upload_session.value_or("");
  ASSERT_FALSE(session.empty());
  EXPECT_NE(r.error().to_string().find(fmt::format("Simulated network interruption after 2/5 chunks (session {})",
                                                   session)),
            std::string::npos)
      << r.error().to_string();
  EXPECT_EQ(stream_sizes(), std::vector<std::size_t>{2});
  EXPECT_EQ(stored_session(), session);
  // The manifests enter the state only after a complete upload. The session is the one thing an
  // interrupted push leaves for the next.
  EXPECT_TRUE(ws_.state.manifests.empty());

  auto resumed = push(paths);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().to_string();
  const auto offers = negotiations();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].upload_session_id, session);
  EXPECT_EQ(resumed->upload_session_id, session);
  EXPECT_EQ(stream_sizes(), std::vector<std::size_t>{3});
  EXPECT_EQ(server_->staged(session).size(), 5u);

  // At or above the wanted count the push is a normal one, in one stream
  // even for many chunks; with nothing wanted nothing is uploaded.
  const auto many = small_files("many", 130);
  // 130 chunks would normally make four streams. Passing a limit at all keeps the push to one
  // stream, even though the limit cuts nothing off here.
  auto whole = push(many, 130);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  EXPECT_EQ(stream_sizes(), std::vector<std::size_t>{130});
  // The server wants nothing this time, so a limit of 1 interrupts nothing and the push succeeds.
  auto none = push(many, 1);
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_TRUE(streams().empty());

  // Cut to none, the one stream goes up empty and the push still reports
  // the interruption.
  const auto three = small_files("three", 3);
  auto zero = push(three, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_NE(zero.error().to_string().find("Simulated network interruption after 0/3 chunks"), std::string::npos)
      << zero.error().to_string();
  // One stream with no chunks, which is not the same as no stream: the list has a single element,
  // 0.
  EXPECT_EQ(stream_sizes(), std::vector<std::size_t>{0});
}

TEST_F(Push, EqualContentGoesUpOnceAndCompressedFormatsRaw) {
  // Compressible text, so that raw chunks in the upload are down to the file's format and not to
  // content that would not shrink.
  const ByteVec text = lines(300'000, "text");
  ws_.file("one.txt", text);
  ws_.file("two.txt", text);
  ws_.file("Photo.PNG", lines(100'000, "photo"));
  ws_.file("archive.tar", lines(100'000, "archive"));
  auto r = push({"one.txt", "two.txt", "Photo.PNG", "archive.tar"});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->manifests.size(), 4u);
  EXPECT_EQ(r->mutations.at(0).op, kOpPutFile);
  EXPECT_EQ(r->mutations.at(1).op, kOpPutFile);
  const std::size_t text_chunks = r->manifests[0].chunks.size();
  const auto offers = negotiations();
  ASSERT_EQ(offers.size(), 1u);
  // The manifest of two.txt is left out of the sum, as its chunks are those of one.txt and are
  // offered once.
  EXPECT_EQ(offers[0].chunk_hashes.size(),
            text_chunks + r->manifests[2].chunks.size() + r->manifests[3].chunks.size());
  std::map<ByteVec, std::uint32_t> comp;  // chunk hash -> comp_type
  for (const auto& s : streams()) {
    // emplace reports false for a hash already seen, so this also fails if a chunk is sent twice,
    // in one stream or in two.
    for (const auto& c : s) EXPECT_TRUE(comp.emplace(vec(c.chunk_hash), c.comp_type).second);
  }
  EXPECT_EQ(comp.size(), offers[0].chunk_hashes.size());
  // The .PNG goes up raw with type 0, although its lines would compress. The .tar is not treated
  // as compressed and gets type 1.
  for (const auto& c : r->manifests[2].chunks) EXPECT_EQ(comp.at(vec(c.chunk_hash)), 0u) << "Photo.PNG";
  for (const auto& c : r->manifests[3].chunks) EXPECT_EQ(comp.at(vec(c.chunk_hash)), 1u) << "archive.tar";
}

// The push reads each file twice, once to chunk it and once to send it, and the file may change in
// between. Other content of the same length fails the hash check, and a file cut to 10 bytes fails
// as a read error.
TEST_F(Push, AFileChangedAfterChunkingIsNeverSentUnderItsOldHash) {
  ws_.file("art.bin", vesk_testing::splitmix_bytes(100'000, 1));
  ws_.file("short.bin", vesk_testing::splitmix_bytes(100'000, 2));
  const struct {
    const char* path;
    ByteVec rewrite;
    CoreErrorKind kind;
  } cases[] = {
      {"art.bin", vesk_testing::splitmix_bytes(100'000, 3), CoreErrorKind::IntegrityMismatch},
      {"short.bin", vesk_testing::splitmix_bytes(10, 2), CoreErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The file changes while the server holds the negotiation, after the
    // push has chunked it.
    server_->grpc().clear_recorded();
    server_->hold("/vesk.rpc.v1.TransferService/NegotiateHaveWant", true);
    // The push works on ws_.state while it runs, so the test must leave the state alone until
    // pending.get() has returned.
    auto pending = rt_.spawn(push_chunks(rt_, std::nullopt, client_, ws_.store(), ws_.state, {c.path}));
    // Once the negotiation is held, the file has been chunked and its content not yet read for
    // sending. Rewriting it any earlier could let the push chunk the new content and succeed.
    ASSERT_TRUE(server_->grpc().wait_for_held(kNegotiateMethod, 1));
    vesk_testing::write_file(ws_.root() / c.path, std::span<const std::uint8_t>(c.rewrite));
    server_->hold("/vesk.rpc.v1.TransferService/NegotiateHaveWant", false);
    server_->grpc().release(kNegotiateMethod);
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    // Nothing was sent: the reader checks a whole read group before its first batch.
    for (const auto& s : streams()) EXPECT_TRUE(s.empty());
  }
}

// Takes the result of a push through a commit: the mutations, manifests and session id go into the
// request unchanged, and the new revision is then read back.
TEST_F(Push, ThePushedRevisionCommitsAndReadsBack) {
  const ByteVec big = vesk_testing::splitmix_bytes(3'000'000, 9);
  ws_.file("art/hero.bin", big, "added");
  ws_.file("notes.txt", bytes_of("hello\n"), "added").properties = {{"owner", bytes_of("alice")}};
  ws_.entry("art", NodeKind(NodeKind::Directory{}), "added");
  // Read before the push and used as the base of the commit.
  const std::uint64_t base = server_->head();
  auto pushed = push({"art", "art/hero.bin", "notes.txt"});
  ASSERT_TRUE(pushed.has_value()) << pushed.error().to_string();

  vr::CommitSessionRequest commit{.upload_session_id = pushed->upload_session_id,
                                  .base_rev = base,
                                  .message = "add art",
                                  .mutations = pushed->mutations,
                                  .manifests = pushed->manifests};
  rpc::TransferServiceClient transfer = client_.services().transfer;
  auto made = run(transfer.commit_session(commit));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const std::uint64_t rev = made->message.new_rev;
  EXPECT_EQ(server_->head(), rev);
  EXPECT_EQ(server_->paths(rev), (std::vector<std::string>{"art", "art/hero.bin", "notes.txt"}));

  // The snapshot lists the files under the pushed manifests, and their
  // content reads back byte for byte.
  rpc::RepoServiceClient repo = client_.services().repo;
  auto snapshot = drain(repo.stream_tree_snapshot(vr::StreamTreeSnapshotRequest{.rev = rev}));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  std::map<std::string, ByteVec> listed;
  for (const auto& chunk : *snapshot) {
    // An entry without a manifest, such as the directory, is listed with an empty value.
    for (const auto& e : chunk.entries) listed[e.path] = e.manifest_hash ? vec(*e.manifest_hash) : ByteVec{};
  }
  // "art" is a directory and brings no manifest, so index 0 belongs to art/hero.bin although it is
  // second among the paths.
  EXPECT_EQ(listed.at("art/hero.bin"), vec(pushed->manifests[0].manifest_hash));
  EXPECT_EQ(listed.at("notes.txt"), vec(pushed->manifests[1].manifest_hash));
  const std::map<std::string, ByteVec> contents{{"art/hero.bin", big}, {"notes.txt", bytes_of("hello\n")}};
  for (const auto& [path, content] : contents) {
    SCOPED_TRACE(path);
    // Only revision and path are set, and the whole file is expected back. The path has a leading
    // slash here, while the snapshot lists it without one.
    auto range = drain(repo.get_file_range(vr::GetFileRangeRequest{.rev = rev, .path = "/" + path}));
    ASSERT_TRUE(range.has_value()) << range.error().message();
    ByteVec got;
    for (const auto& part : *range) got.insert(got.end(), part.data.data(), part.data.data() + part.data.size());
    EXPECT_EQ(got, content);
  }
}

// The table form of the push from the same state: the same mutations and
// manifests, the session kept in the state, and the table's manifests what
// the map form put into the maps. It reads the pushed entries alone.
TEST_F(Push, TheTableFormPushesWhatTheMapFormPushes) {
  ws_.file("art/hero.bin", vesk_testing::splitmix_bytes(300'000, 3), "added");
  ws_.file("notes.txt", bytes_of("hello\n"), "modified").properties = {{"owner", bytes_of("alice")}};
  ws_.file("old.txt", std::nullopt, "deleted");
  // Not among the pushed paths. It has to come through both forms unchanged and appear in neither
  // result.
  ws_.file("unpushed.txt", bytes_of("stays"), "modified");
  ws_.entry("art", NodeKind(NodeKind::Directory{}), "added");
  // notes.txt is listed twice on purpose, so the two forms must also agree on a repeated path.
  const std::vector<std::string> paths{"art", "art/hero.bin", "notes.txt", "old.txt", "notes.txt"};
  // Copied before the first push, which changes ws_.state. Both forms have to start from the same
  // entries, manifests and session.
  const workspace::WorkspaceState before = ws_.state;

  auto by_maps = push(paths);
  ASSERT_TRUE(by_maps.has_value()) << by_maps.error().to_string();

  workspace::WorkspaceState bare = before;
  // With the maps emptied, the table is the only place the second push can get its entries from.
  bare.entries.clear();
  bare.manifests.clear();
  workspace::TrackedTable table = workspace::TrackedTable::from_maps(before.entries, before.manifests);
  auto by_table = run(push_chunks(rt_, std::nullopt, client_, ws_.store(), bare, table, paths));
  ASSERT_TRUE(by_table.has_value()) << by_table.error().to_string();
  EXPECT_EQ(by_table->mutations, by_maps->mutations);
  EXPECT_EQ(by_table->manifests, by_maps->manifests);
  EXPECT_EQ(bare.pending_upload_session, by_table->upload_session_id);
  EXPECT_EQ(stored_session(), by_table->upload_session_id);
  // The table form must leave the maps empty and put its changes in the table.
  EXPECT_TRUE(bare.entries.empty() && bare.manifests.empty());
  EXPECT_EQ(table.entries(), ws_.state.entries);
  EXPECT_EQ(table.manifests(), ws_.state.manifests);
  // Makes the comparison above mean something: the push did change the manifests, so two untouched
  // sides can't pass as equal.
  EXPECT_NE(table.manifests(), before.manifests);
}

}  // namespace sync_push_test
}  // namespace vesk_client::sync
