/*
 * Runs the shelf operations (create, apply, promote, delete) on checkouts in temporary folders,
 * against a test server that records requests and can be given scripted replies. A test seeds a
 * revision, edits files in a checkout, runs one operation, then compares the files on disk, the
 * saved workspace state, the recorded commands and the requests sent. The server, transport and
 * runtime belong to the fixture and are shared by the workspaces of one test. The fixture's shelve
 * and unshelve helpers clear the recorded requests first, so a later count covers just the last
 * operation. Seeding must come before a test drops the server, and a scripted reply must be set
 * before the call it answers.
 */
#include "vesk-client/ops/shelves.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "support/recorded_snapshots.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/undo.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_shelves_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using test_support::CheckedOutWorkspace;
using test_support::seed_put;
using vesk_core::error::CoreErrorKind;

// Full gRPC method paths. The same string picks the recorded requests to count and the call that a
// scripted reply answers.
const std::string kCreateShelf = "/vesk.rpc.v1.ShelfService/CreateShelf";
const std::string kGetShelf = "/vesk.rpc.v1.ShelfService/GetShelf";
const std::string kManifest = "/vesk.rpc.v1.RepoService/GetFileManifest";
const std::string kManifestsBatch = "/vesk.rpc.v1.RepoService/GetFileManifestsBatch";

// Reads a local shelf file as the JSON map it is stored as and returns its paths in the map's own
// order, which callers compare with a fixed list. A file that fails to parse fails the test and
// gives an empty list.
std::vector<std::string> local_shelf_keys(const fs::path& file) {
  auto parsed = vesk_core::codec::read_json<vesk_core::oplog_records::DirtyBlobMap>(vesk_testing::read_file(file));
  // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
  // returns one. The check of parsed below is needed for the same reason: the code runs on after a
  // failure.
  EXPECT_TRUE(parsed.has_value());
  std::vector<std::string> keys;
  if (parsed)
    for (const auto& [key, value] : *parsed) keys.push_back(key);
  return keys;
}

// Builds a mutation with just an operation number and a path; the other fields keep their
// defaults. The tests below use 1 for a file, 2 for a folder, 3 for a link, 4 for a delete, 5 for
// a move, 7 to set a property and 8 to remove one. The path is kept as given, with or without a
// leading slash.
vr::TreeMutation mutation(std::int32_t op, std::string path) {
  vr::TreeMutation m;
  m.op = op;
  m.path = std::move(path);
  return m;
}

// Every file of the metadata folder with its size and last write time.
// The databases' lock files hold only their reader tables, which any open
// for reading touches; they carry no data.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> metadata_files(const CheckedOutWorkspace& ws) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
  for (const auto& item : fs::recursive_directory_iterator(ws / ".vesk")) {
    if (!item.is_regular_file() || item.path().string().ends_with("-lock")) continue;
    // Two equal maps mean that no file was added, removed, resized or given a new write time
    // between the two calls. Contents are not read.
    out[item.path().string()] = {item.file_size(), item.last_write_time()};
  }
  return out;
}

// Adds shelf helpers to the checkout fixture. They turn paths relative to the workspace into full
// ones, run the asynchronous operation to its end and hand back its result, so a test can look at
// either the value or the error.
class ShelvesTest : public test_support::CheckoutFixture {
 public:
  // a.txt, art/x.txt and artwork/y.txt at the head of main.
  CheckedOutWorkspace seeded(const std::string& name) {
    // A head of 0 means nothing is seeded yet. Later calls in the same test add no revision and
    // check out what is there, so two workspaces share one base. The server must still exist here.
    if (server_->head() == 0)
      server_->seed_revision({seed_put("a.txt", "a1\n"), seed_put("art/x.txt", "x1\n"), seed_put("artwork/y.txt", "y1\n")});
    return checkout(name);
  }

  // Shelves the changes of a workspace. Without rel_paths no path filter is passed on; with them,
  // each is joined to the workspace root. The path "" gives the root itself and so selects
  // everything below it.
  vesk_core::CoreResult<std::string> shelve_in(const CheckedOutWorkspace& ws, std::optional<std::string> changelist,
                                               std::string description, bool local_only, bool keep_files,
                                               std::optional<std::vector<std::string>> rel_paths = std::nullopt,
                                               ShelfHooks hooks = {}) {
    // Tests of local shelves drop the server first, so it may be null here.
    if (server_) server_->grpc().clear_recorded();
    std::optional<std::vector<std::string>> locals;
    if (rel_paths) {
      locals.emplace();
      for (const auto& p : *rel_paths) locals->push_back((ws.root / p).string());
    }
    return run(create_shelf(rt_, ws.root, std::move(changelist), std::move(description), local_only, keep_files,
                            std::move(locals), transport_, std::move(hooks)));
  }
  // Applies a shelf to a workspace and returns the paths it changed, without a leading slash.
  vesk_core::CoreResult<std::vector<std::string>> unshelve_in(const CheckedOutWorkspace& ws, std::string id) {
    if (server_) server_->grpc().clear_recorded();
    return run(unshelve(rt_, ws.root, std::move(id), transport_));
  }
  // Makes the server answer GetShelf with this detail, whatever id is asked for. The reply serves
  // more than one call: the three-leaf test sets it once and unshelves in two workspaces. It also
  // outlives the clearing of recorded requests in unshelve_in, which runs after this.
  void script_shelf(const vr::ShelfDetail& detail) {
    server_->grpc().script(kGetShelf, test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(detail)));
  }
  // The wire manifest of a file the server holds at the head.
  vr::FileManifest wire_manifest(const std::string& path) {
    const auto stored = server_->file(server_->head(), path);
    EXPECT_TRUE(stored.has_value());
    vr::FileManifest m;
    // The failed EXPECT above does not stop the function, so an unknown path yields an empty
    // manifest instead of reading a missing value.
    if (!stored) return m;
    m.manifest_hash = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(stored->manifest_hash));
    m.total_size = stored->size;
    std::uint64_t offset = 0;
    // For "a1\n" this gives one chunk at offset 0 with a length of 3. The length is taken from the
    // whole file, so the helper fits files of a single chunk.
    for (const auto& h : stored->chunk_hashes) {
      vr::ChunkDescriptor c;
      c.chunk_hash = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(h));
      c.logical_offset = offset;
      c.uncompressed_len = static_cast<std::uint32_t>(stored->size);  // one chunk per seeded small file
      offset += stored->size;
      m.chunks.push_back(std::move(c));
    }
    // A file of one chunk hashes whole to its chunk's hash.
    if (stored->chunk_hashes.size() == 1)
      m.whole_file_blake3 = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(stored->chunk_hashes[0]));
    return m;
  }
};

TEST_F(ShelvesTest, LocalShelfWithoutServerRoundTrips) {
  auto ws = seeded("a");
  server_.reset();  // a local shelf needs no server at all
  ws.write("a.txt", "a2 local\n");
  ws.write("art/x.txt", "x2 local\n");

  // The id takes the first eight characters of the drawn value, here 0123abcd. The list holds one
  // value and at() throws past its end, so a second draw would fail the test.
  const std::vector<std::string> uuids = {"0123abcdffffffffffffffffffffffff"};
  std::size_t drawn = 0;
  ShelfHooks hooks{[&] { return uuids.at(drawn++); }};
  // The flags are local_only, then keep_files. With keep_files false the edits are taken out of
  // the workspace once they are on the shelf.
  auto id = shelve_in(ws, std::nullopt, "ignored", true, false, std::nullopt, hooks);
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  EXPECT_EQ(*id, "local-shelf-0123abcd");
  const auto file = local_shelf_path(ws.root, *id);
  // Pins the stored format byte for byte. A change to the fields, their order or the spacing shows
  // up here, and shelves already on a user's disk have the old form.
  EXPECT_EQ(vesk_testing::read_file(file),
            vesk_testing::read_file(fs::path(VESK_TEST_DATA_DIR) / "local_shelf.json"));
  EXPECT_EQ(ws.read("a.txt"), "a1\n");
  EXPECT_EQ(ws.read("art/x.txt"), "x1\n");
  // commands() lists the newest first. The revert is therefore recorded before the shelve,
  // although both come from one call.
  EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk shelve local-shelf-0123abcd", "vesk revert"}));

  // Applied twice: the file stays, and the second run meets the first's edits.
  for (int round = 0; round < 2; ++round) {
    // Taken before the unshelve, so it can be compared with the "before" half of the operation
    // that the unshelve records.
    const auto before = ws.state();
    auto applied = unshelve_in(ws, *id);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(*applied, (std::vector<std::string>{"a.txt", "art/x.txt"}));
    EXPECT_EQ(ws.read("a.txt"), "a2 local\n");
    EXPECT_EQ(ws.read("art/x.txt"), "x2 local\n");
    EXPECT_EQ(ws.scheduled("a.txt"), "modified");
    EXPECT_TRUE(fs::exists(file));
    // The second run backs up the first's edits before writing over them.
    const auto recorded = test_support::newest_recorded(ws.store);
    // The set names the paths whose local edits must have been backed up. In round 0 the files are
    // as checked out and there is nothing to back up; in round 1 both hold the edits that round 0
    // wrote.
    test_support::expect_snapshot_of(recorded.pre, before,
                                     round == 0 ? std::set<std::string>{} : std::set<std::string>{"a.txt", "art/x.txt"});
    test_support::expect_snapshot_of(recorded.post, ws.state());
  }
  EXPECT_EQ(ws.commands().front(), "vesk unshelve local-shelf-0123abcd");
}

TEST_F(ShelvesTest, RandomIdsHaveTheirFormAndNeverReplaceAShelf) {
  auto ws = seeded("a");
  server_.reset();
  ws.write("a.txt", "a2\n");
  // No hook is passed, so the id comes from the real random source and just its form can be
  // checked: the prefix and eight lowercase hex digits.
  auto id = shelve_in(ws, std::nullopt, "", true, /*keep_files=*/true);
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  EXPECT_TRUE(std::regex_match(*id, std::regex("local-shelf-[0-9a-f]{8}"))) << *id;
  // With keep_files true no revert runs, so the shelve is the one recorded command and the edit
  // stays on disk.
  EXPECT_EQ(ws.commands(), (std::vector<std::string>{fmt::format("vesk shelve {}", *id)}));
  EXPECT_EQ(ws.read("a.txt"), "a2\n");

  // The first two draws name shelves that exist: the third is taken.
  vesk_testing::write_file(local_shelf_path(ws.root, "local-shelf-aaaaaaaa"), "older shelf");
  vesk_testing::write_file(local_shelf_path(ws.root, "local-shelf-bbbbbbbb"), "other shelf");
  // Cut to eight characters these give aaaaaaaa, bbbbbbbb and cccccccc. The first two files exist,
  // so the third draw is used; a fourth would throw from at().
  const std::vector<std::string> uuids = {std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')};
  std::size_t drawn = 0;
  auto redrawn = shelve_in(ws, std::nullopt, "", true, true, std::nullopt, ShelfHooks{[&] { return uuids.at(drawn++); }});
  ASSERT_TRUE(redrawn.has_value()) << redrawn.error().to_string();
  EXPECT_EQ(*redrawn, "local-shelf-cccccccc");
  // A shelf can be the sole copy of someone's edits, so a clash of ids must leave the older file
  // as it was.
  EXPECT_EQ(vesk_testing::read_file(local_shelf_path(ws.root, "local-shelf-aaaaaaaa")), "older shelf");
  EXPECT_EQ(vesk_testing::read_file(local_shelf_path(ws.root, "local-shelf-bbbbbbbb")), "other shelf");
}

TEST_F(ShelvesTest, SelectionByChangelistAndPath) {
  struct Row {
    const char* name;
    std::optional<std::string> changelist;
    std::optional<std::vector<std::string>> paths;
    std::vector<std::string> keys;  // empty: "No changes to shelve"
  };
  // The edits lie in art/x.txt, artwork/y.txt and a.txt, with artwork/y.txt moved to cl-1. The
  // path "art" must match by folder and not by leading letters, or it would also take
  // artwork/y.txt. Asking for "default" within artwork finds nothing, since its one change is in
  // cl-1; asking for no changelist finds it.
  const std::vector<Row> rows = {
      {"everything", std::nullopt, std::nullopt, {"a.txt", "art/x.txt", "artwork/y.txt"}},
      {"no changelist means every changelist", std::nullopt, std::vector<std::string>{""},
       {"a.txt", "art/x.txt", "artwork/y.txt"}},
      {"a folder, not its sibling prefix", std::nullopt, std::vector<std::string>{"art"}, {"art/x.txt"}},
      {"one changelist", std::string("cl-1"), std::nullopt, {"artwork/y.txt"}},
      {"default is not assumed", std::string("default"), std::vector<std::string>{"artwork"}, {}},
      {"a path without changes", std::nullopt, std::vector<std::string>{"none"}, {}},
  };
  auto ws = seeded("a");
  server_.reset();
  ws.write("a.txt", "a2\n");
  ws.write("art/x.txt", "x2\n");
  ws.write("artwork/y.txt", "y2\n");
  auto s = ws.state();
  // The change of changelist goes straight into the saved state. at() throws if the entry is not
  // there, so a mistyped path can't add a new one unnoticed.
  s.entries.at("artwork/y.txt").changelist_id = "cl-1";
  ws.save(s);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // keep_files is true so that the edits are still there for the next row.
    auto id = shelve_in(ws, row.changelist, "", true, true, row.paths);
    if (row.keys.empty()) {
      // A selection that comes out empty is an error, not an empty shelf, and the message is the
      // same whichever filter left nothing.
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().kind(), CoreErrorKind::InvalidArgument);
      EXPECT_EQ(id.error().to_string(), "Invalid argument: No changes to shelve");
      continue;
    }
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    EXPECT_EQ(local_shelf_keys(local_shelf_path(ws.root, *id)), row.keys);
  }
}

TEST_F(ShelvesTest, NothingToShelveContactsNoServer) {
  auto ws = seeded("a");
  // The server is up in both rounds. The refusal comes before a request is sent even when the
  // shelf was meant for the server, and no operation is recorded.
  for (const bool local_only : {false, true}) {
    auto id = shelve_in(ws, std::nullopt, "", local_only, false);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().to_string(), "Invalid argument: No changes to shelve");
    EXPECT_TRUE(server_->grpc().recorded().empty());
  }
  EXPECT_TRUE(ws.commands().empty());
}

TEST_F(ShelvesTest, ServerShelfTravelsToAnotherWorkspace) {
  auto a = seeded("a");
  // Checked out before the shelf exists, at the same revision as the first workspace, so the
  // shelf's contents can reach it just through the server.
  auto b = checkout("b");
  a.write("a.txt", "a2 from A\n");
  a.write("art/x.txt", "x2 from A\n");
  const auto before = a.state();
  const auto manifests_before = before.manifests;

  auto id = shelve_in(a, std::nullopt, "", false, false);
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  EXPECT_EQ(calls(kCreateShelf), 1u);
  EXPECT_EQ(a.read("a.txt"), "a1\n");
  EXPECT_EQ(a.read("art/x.txt"), "x1\n");
  EXPECT_EQ(a.commands(), (std::vector<std::string>{fmt::format("vesk shelve {}", *id), "vesk revert"}));
  // Shelving leaves no trace of the edited versions in the workspace: after the revert the
  // manifests equal those from before, and status reports no change.
  EXPECT_EQ(a.state().manifests, manifests_before);
  EXPECT_TRUE(a.status().empty());
  const auto sent = requests<vr::CreateShelfRequest>(kCreateShelf).at(0);
  // No description was given, so the one of the default changelist is sent.
  EXPECT_EQ(sent.description, "Default Changelist");
  EXPECT_EQ(sent.base_rev, a.state().base_rev);
  EXPECT_EQ(sent.mutations.size(), 2u);
  // The shelve's record holds the state before, with both edits backed up,
  // and the state after the revert; the entries sent are the edited ones.
  const auto shelved = test_support::newest_recorded(a.store);
  EXPECT_EQ(shelved.op.command_invoked, fmt::format("vesk shelve {}", *id));
  const auto* pre = &shelved.pre;
  const auto* post = &shelved.post;
  // The edits are gone from the disk by now, so the backups named here are what an undo of the
  // shelve would have to work from.
  test_support::expect_snapshot_of(*pre, before, {"a.txt", "art/x.txt"});
  test_support::expect_snapshot_of(*post, a.state());
  std::set<std::string> sent_paths;
  for (const auto& m : sent.mutations) sent_paths.insert(m.path);
  // Paths carry a leading slash on the wire, as in "/a.txt", while the unshelve below reports
  // "a.txt".
  EXPECT_EQ(sent_paths, (std::set<std::string>{"/a.txt", "/art/x.txt"}));

  // An edit to a file that the shelf does not touch. It must survive the unshelve.
  b.write("artwork/y.txt", "y local in B\n");
  auto applied = unshelve_in(b, *id);
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(*applied, (std::vector<std::string>{"a.txt", "art/x.txt"}));
  EXPECT_EQ(b.read("a.txt"), "a2 from A\n");
  EXPECT_EQ(b.read("art/x.txt"), "x2 from A\n");
  EXPECT_EQ(b.read("artwork/y.txt"), "y local in B\n");
  EXPECT_EQ(b.scheduled("a.txt"), "modified");
  EXPECT_EQ(b.commands(), (std::vector<std::string>{fmt::format("vesk unshelve {}", *id)}));
}

TEST_F(ShelvesTest, PromoteSendsEachLockTokenOnceAndDeleteNamesTheShelf) {
  auto a = seeded("a");
  auto s = a.state();
  // Two entries share tok-1, so a plain list of the entries' tokens would hold it twice. The
  // request must name tok-1 and tok-2 once each.
  s.entries.at("a.txt").lock_token = "tok-1";
  s.entries.at("art/x.txt").lock_token = "tok-1";
  s.entries.at("artwork/y.txt").lock_token = "tok-2";
  a.save(s);

  // These operations do not go through the fixture's helpers, so the recorded requests are cleared
  // by hand. The result is dropped, as the test looks at the request alone.
  server_->grpc().clear_recorded();
  (void)run(promote_shelf(a.root, "shelf-1", "promoted", true, transport_));
  const auto promoted = requests<vr::PromoteShelfRequest>("/vesk.rpc.v1.ShelfService/PromoteShelf");
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_EQ(promoted[0].shelf_id, "shelf-1");
  EXPECT_EQ(promoted[0].lock_tokens, (std::vector<std::string>{"tok-1", "tok-2"}));
  EXPECT_EQ(promoted[0].workspace_id, s.workspace_id);

  server_->grpc().clear_recorded();
  (void)run(delete_shelf(a.root, "shelf-1", transport_));
  const auto deleted = requests<vr::DeleteShelfRequest>("/vesk.rpc.v1.ShelfService/DeleteShelf");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].shelf_id, "shelf-1");
}

// The shelf call spends the upload session its push began, as a commit
// does: the next commit must not offer it again.
TEST_F(ShelvesTest, AServerShelfLeavesNoUploadSessionBehind) {
  const std::string kNegotiate = "/vesk.rpc.v1.TransferService/NegotiateHaveWant";
  auto ws = seeded("a");
  ws.write("a.txt", "a2\n");
  // keep_files leaves the edit in place, which gives the commit below something to send.
  auto id = shelve_in(ws, std::nullopt, "", false, /*keep_files=*/true);
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  EXPECT_EQ(ws.state().pending_upload_session, std::nullopt);

  // Drops the shelf's own negotiation, so that the one counted below belongs to the commit.
  server_->grpc().clear_recorded();
  CommitOptions options;
  options.message = "after the shelf";
  auto committed = run(commit_changelist(rt_, ws.root, std::move(options), transport_));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  const auto negotiated = requests<vr::NegotiateHaveWantRequest>(kNegotiate);
  ASSERT_EQ(negotiated.size(), 1u);
  // An empty id means that the commit offers no earlier session and starts afresh.
  EXPECT_EQ(negotiated[0].upload_session_id, "");

  // A shelf the server refuses for good spends it too; one that may work
  // on a retry keeps it to resume.
  struct Row {
    // Code 7 is final, so the session is dropped; code 14 may pass on a later try, so it stays in
    // the saved state.
    const char* name;
    int code;  // the published gRPC status numbers
    bool kept;
  } rows[] = {{"permission denied", 7, false}, {"unavailable", 14, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The commit left a.txt without changes, so a new edit is needed. The row's name makes the
    // text differ between rows, so the second does not push content that the first already sent.
    ws.write("a.txt", fmt::format("a3 {}\n", row.name));
    // The failure is put on CreateShelf, which comes after the push, so a session has begun by the
    // time the status arrives.
    server_->grpc().script(kCreateShelf, test_support::GrpcReply::status(row.code, "no"));
    auto failed = shelve_in(ws, std::nullopt, "", false, /*keep_files=*/true);
    ASSERT_FALSE(failed.has_value());
    // Read from the saved state, since a later command finds the session there or not at all.
    EXPECT_EQ(ws.state().pending_upload_session.has_value(), row.kept);
  }
}

TEST_F(ShelvesTest, DescriptionChain) {
  struct Row {
    const char* name;
    std::string given;
    std::optional<std::string> changelist;
    std::string default_description;
    std::string expected;
  };
  // The first text that is not empty wins: the one given, then the changelist's, then a text made
  // from the workspace's id. A given text is sent with its spaces, so " Mine " stays " Mine ".
  // Without a changelist the default one's description is used, and when that is empty too the
  // workspace's id steps in.
  const std::vector<Row> rows = {
      {"given, untrimmed", " Mine ", std::nullopt, "Default Changelist", " Mine "},
      {"the changelist's", "", std::string("cl-1"), "Default Changelist", "Art pass"},
      {"the default changelist's", "", std::nullopt, "Default Changelist", "Default Changelist"},
      {"none: the workspace", "", std::nullopt, "", "Shelf from ws-00001000"},
  };
  auto ws = seeded("a");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = ws.state();
    // Set anew for each row, because the last row empties it and the state is shared by all of
    // them.
    s.changelists["default"] = row.default_description;
    // The edited file must belong to the changelist that is asked for, or the row would end with
    // nothing to shelve.
    s.entries.at("a.txt").changelist_id = row.changelist.value_or("default");
    ws.save(s);
    ws.write("a.txt", std::string("edit for ") + row.name);
    // keep_files is false, so each row starts again from the checked-out text and makes its own
    // edit.
    auto id = shelve_in(ws, row.changelist, row.given, false, false);
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    EXPECT_EQ(requests<vr::CreateShelfRequest>(kCreateShelf).at(0).description, row.expected);
  }
}

TEST_F(ShelvesTest, InvalidIdsTouchNothing) {
  auto ws = seeded("a");
  ws.write("a.txt", "local edit\n");
  // An id becomes part of a file path for local shelves, so separators of both kinds and ".." are
  // refused. "x..y" shows that two dots are refused inside a longer name as well.
  for (const std::string id : {"", "a/b", "a\\b", "..", "x..y"}) {
    SCOPED_TRACE(id);
    auto applied = unshelve_in(ws, id);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind(), CoreErrorKind::InvalidPath);
    EXPECT_EQ(applied.error().to_string(), fmt::format("Invalid path: Invalid shelf ID '{}'", id));
  }
  // The id is checked before the server is asked or the workspace is changed.
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_TRUE(ws.commands().empty());
  EXPECT_EQ(ws.read("a.txt"), "local edit\n");
}

TEST_F(ShelvesTest, MutationTable) {
  struct Row {
    const char* name;
    std::vector<vr::TreeMutation> mutations;
    std::vector<std::string> applied;
    std::function<void(const CheckedOutWorkspace&)> check;
  };
  // Takes the mutation by value, lets the function fill in more fields and returns it, so that a
  // row can be written as one expression.
  const auto with = [](vr::TreeMutation m, const std::function<void(vr::TreeMutation&)>& f) {
    f(m);
    return m;
  };
  const std::vector<Row> rows = {
      {"ops 0, 6 and 9 are skipped",
       {mutation(0, "a.txt"), mutation(6, "a.txt"), mutation(9, "a.txt")},
       {},
       [](const CheckedOutWorkspace& ws) { EXPECT_EQ(ws.scheduled("a.txt"), "clean"); }},
      {"a move without source is skipped", {mutation(5, "moved.txt")}, {}, nullptr},
      {"a move with a missing source moves the entry",
       {with(mutation(5, "/moved/a.txt"), [](auto& m) { m.source_path = "gone.txt"; }),
        with(mutation(5, "/moved/y.txt"), [](auto& m) { m.source_path = "artwork/y.txt"; })},
       {"moved/a.txt", "moved/y.txt"},
       [](const CheckedOutWorkspace& ws) {
         // The source gone.txt has no entry, so there is nothing to move and no entry appears at
         // the target. The target is still listed as applied.
         EXPECT_EQ(ws.scheduled("moved/a.txt"), "<none>");
         EXPECT_EQ(ws.scheduled("moved/y.txt"), "moved");
         // The entry moves to a new key without a slash, its repo_path has the slash, and
         // moved_from keeps the old path. The file itself moves on disk too.
         EXPECT_EQ(ws.state().entries.at("moved/y.txt").moved_from, "artwork/y.txt");
         EXPECT_EQ(ws.state().entries.at("moved/y.txt").repo_path, "/moved/y.txt");
         EXPECT_EQ(ws.read("moved/y.txt"), "y1\n");
         EXPECT_FALSE(ws.exists("artwork/y.txt"));
         // The manifest goes with the entry.
         const auto state = ws.state();
         EXPECT_TRUE(state.manifests.contains("moved/y.txt"));
         EXPECT_FALSE(state.manifests.contains("artwork/y.txt"));
         EXPECT_FALSE(state.entries.contains("artwork/y.txt"));
       }},
      {"properties without an entry do nothing",
       {with(mutation(7, "nobody.txt"), [](auto& m) { m.prop_key = "k"; m.prop_value = vesk_core::pb::Bytes::copy_of(std::string_view("v")); }),
        with(mutation(8, "nobody.txt"), [](auto& m) { m.prop_key = "k"; }),
        with(mutation(7, "a.txt"), [](auto& m) { m.prop_key = "k"; }),
        with(mutation(7, "a.txt"), [](auto& m) { m.prop_key = "k"; m.prop_value = vesk_core::pb::Bytes::copy_of(std::string_view("v")); }),
        with(mutation(8, "art/x.txt"), [](auto& m) { m.prop_key = "gone"; })},
       {"a.txt", "art/x.txt"},
       [](const CheckedOutWorkspace& ws) {
         // nobody.txt has no entry and is missing from the applied list. a.txt is the target of
         // two mutations and is listed once.
         EXPECT_EQ(ws.state().entries.at("a.txt").properties.at("k"), test_support::text_bytes("v"));
         EXPECT_EQ(ws.scheduled("a.txt"), "modified");
         EXPECT_EQ(ws.scheduled("art/x.txt"), "modified");
         auto deleted = workspace::load_deleted_props(ws.store);
         ASSERT_TRUE(deleted.has_value());
         // A removed property is noted by key in a separate table, as an entry that merely lacks
         // the key would not show that it was removed.
         EXPECT_EQ(deleted->at("art/x.txt"), std::vector<std::string>{"gone"});
       }},
      {"a delete of a missing file marks the entry",
       {mutation(4, "a.txt"), mutation(4, "art/x.txt")},
       {"a.txt", "art/x.txt"},
       [](const CheckedOutWorkspace& ws) {
         // a.txt was removed from the disk before the unshelve and art/x.txt was not. Both end up
         // marked as deleted, so a file that is already gone is no error.
         EXPECT_EQ(ws.scheduled("a.txt"), "deleted");
         EXPECT_EQ(ws.scheduled("art/x.txt"), "deleted");
         EXPECT_FALSE(ws.exists("art/x.txt"));
       }},
      {"a file op without manifest hash changes only the entry",
       {mutation(1, "art/x.txt"), with(mutation(1, "/new/n.bin"), [](auto& m) { m.logical_size = 7; m.executable = true; })},
       {"art/x.txt", "new/n.bin"},
       [](const CheckedOutWorkspace& ws) {
         // Without a manifest hash there is no content to fetch. The existing file keeps its text
         // and is marked modified; the new path gets an entry with size 7 and the executable flag,
         // but no file.
         EXPECT_EQ(ws.read("art/x.txt"), "x1\n");
         EXPECT_EQ(ws.scheduled("art/x.txt"), "modified");
         const auto entry = ws.state().entries.at("new/n.bin");
         EXPECT_EQ(entry.scheduled_state, "added");
         EXPECT_EQ(entry.repo_path, "/new/n.bin");
         const auto* file = std::get_if<vesk_core::records::NodeKind::File>(&entry.kind.value);
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->logical_size, 7u);
         EXPECT_TRUE(file->executable);
         EXPECT_FALSE(ws.exists("new/n.bin"));
       }},
      {"folders and links",
       {mutation(2, "made/deep"), with(mutation(3, "made/link"), [](auto& m) { m.symlink_target = "deep"; })},
       {"made/deep", "made/link"},
       [](const CheckedOutWorkspace& ws) {
         EXPECT_TRUE(fs::is_directory(ws / "made/deep"));
         // The link's target is stored as written. "deep" is relative to the folder of the link,
         // so it leads to made/deep.
         EXPECT_EQ(fs::read_symlink(ws / "made/link"), "deep");
         EXPECT_EQ(ws.scheduled("made/deep"), "added");
       }},
  };
  // Called to seed the server; its workspace is not used. The rows check out their own, so that
  // one row's mutations can't show up in the next.
  seeded("seed");
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ws = checkout(fmt::format("row{}", n++));
    // The row is picked by its name, so the text here must change along with the table. Making a
    // std::string compares the characters and not two pointers.
    if (row.name == std::string("a delete of a missing file marks the entry")) fs::remove(ws / "a.txt");
    vr::ShelfDetail detail;
    detail.mutations = row.mutations;
    script_shelf(detail);
    const auto before = ws.state();
    auto applied = unshelve_in(ws, "shelf-table");
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(*applied, row.applied);
    // Rows without a check hold a null function, and calling one would throw.
    if (row.check) row.check(ws);
    // An operation is recorded even for the rows in which nothing was applied.
    EXPECT_EQ(ws.commands().front(), "vesk unshelve shelf-table");
    const auto recorded = test_support::newest_recorded(ws.store);
    test_support::expect_snapshot_of(recorded.pre, before);
    test_support::expect_snapshot_of(recorded.post, ws.state());
  }
}

TEST_F(ShelvesTest, ShelfManifests) {
  seeded("seed");
  // Becomes the new head, which both the checkout and wire_manifest read from.
  server_->seed_revision({seed_put("leaf.bin", "leaf content\n")});
  auto ws = checkout("ws");
  const auto leaf = wire_manifest("leaf.bin");

  // A two-level manifest without inline chunks: its leaves in one batch, and
  // a whole-file hash of the wrong length read as unknown.
  // Named by the hash its content really has: that of the leaf's chunks
  // with an unknown whole-file hash.
  vr::FileManifest unknown_whole = leaf;
  // Clearing the whole-file hash and parsing the manifest again gives the name for the same chunks
  // with that hash unknown. The manifest sent below has a whole-file hash of five bytes, which
  // must be read as unknown, so it has to carry this name to pass the check of its content.
  unknown_whole.whole_file_blake3 = {};
  const auto honest = vesk_cdc::wire_manifest::from_wire(unknown_whole);
  ASSERT_TRUE(honest);
  vr::FileManifest two_level;
  two_level.manifest_hash = vesk_core::pb::Bytes::of(honest->manifest.hash());
  two_level.total_size = leaf.total_size;
  two_level.is_two_level = true;
  // The single leaf is the manifest the server already holds for leaf.bin, so the batch call can
  // answer it without a scripted reply.
  two_level.leaf_manifest_hashes = {leaf.manifest_hash};
  two_level.whole_file_blake3 = vesk_core::pb::Bytes::copy_of(std::string_view("short"));
  vr::ShelfDetail detail;
  detail.manifests = {two_level};
  auto put = mutation(1, "copy.bin");
  put.manifest_hash = two_level.manifest_hash;
  detail.mutations = {put};
  script_shelf(detail);
  auto applied = unshelve_in(ws, "two-level");
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  // Leaves are fetched together: one batch call and no call for a single manifest.
  EXPECT_EQ(calls(kManifestsBatch), 1u);
  EXPECT_EQ(calls(kManifest), 0u);
  EXPECT_EQ(ws.read("copy.bin"), "leaf content\n");

  // A manifest hash of 31 bytes fails before anything is written.
  ws.write("a.txt", "local\n");
  // The short hash sits first in the shelf's manifest table, with a valid hash in the mutation,
  // and then in the mutation with an empty table. Both places must be checked.
  for (const bool in_table : {true, false}) {
    SCOPED_TRACE(in_table);
    vr::ShelfDetail bad;
    auto short_hash = vesk_core::pb::Bytes::copy_of(std::string(31, '\x01'));
    if (in_table) {
      vr::FileManifest m = leaf;
      m.manifest_hash = short_hash;
      bad.manifests = {m};
    }
    auto overwrite = mutation(1, "a.txt");
    overwrite.manifest_hash = in_table ? leaf.manifest_hash : short_hash;
    // The delete comes first. If the hashes were checked while applying, art/x.txt would be gone
    // by the time the bad one is met.
    bad.mutations = {mutation(4, "art/x.txt"), overwrite};
    script_shelf(bad);
    // The unshelve above has already recorded a command, so the list is compared with this copy
    // and not with an empty one.
    const auto commands = ws.commands();
    auto failed = unshelve_in(ws, "short");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), CoreErrorKind::InvalidArgument);
    EXPECT_NE(failed.error().to_string().find("Expected 32-byte BLAKE3 hash, got 31 bytes"), std::string::npos)
        << failed.error().to_string();
    EXPECT_EQ(ws.read("a.txt"), "local\n");
    EXPECT_TRUE(ws.exists("art/x.txt"));
    EXPECT_EQ(ws.commands(), commands);
  }
}

// A file of three leaves whose leaf manifests the server answers shuffled:
// joined by hash, it comes back byte for byte; a leaf the answer lacks fails
// naming the file before anything is written.
TEST_F(ShelvesTest, AThreeLeafFileIsJoinedByLeafHash) {
  seeded("seed");
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<vesk_core::records::ChunkDescriptor> descriptors;
  std::vector<std::uint8_t> whole;
  for (int i = 0; i < 9'000; ++i) {  // 4,096 + 4,096 + 808 chunks
    // Each piece is six bytes, such as "00012|", and differs from the others, so the chunks have
    // hashes of their own and a wrong order would show in the joined file.
    const std::string piece = fmt::format("{:05}|", i);
    pieces.emplace_back(piece.begin(), piece.end());
    // whole.size() is the chunk's offset, so this must run before the piece is appended. For i = 2
    // it is 12.
    descriptors.push_back(
        {vesk_core::hash::blake3_digest(pieces.back()), whole.size(), static_cast<std::uint32_t>(piece.size())});
    whole.insert(whole.end(), piece.begin(), piece.end());
  }
  server_->seed_revision({{.path = "big.bin", .chunks = pieces}});
  const auto stored = server_->file(server_->head(), "big.bin");
  ASSERT_TRUE(stored && stored->two_level);
  const auto whole_hash = vesk_core::hash::blake3_digest(whole);
  // Builds the leaves here from the same chunks, to learn their hashes. The server has to know the
  // leaves under these hashes for the batch call to succeed.
  auto refs = vesk_cdc::manifest::build_leaf_refs(descriptors, whole.size(), whole_hash);
  ASSERT_TRUE(refs.has_value());
  ASSERT_EQ(refs->leaves.size(), 3u);

  vr::FileManifest two_level;
  two_level.manifest_hash = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(stored->manifest_hash));
  two_level.total_size = whole.size();
  two_level.is_two_level = true;
  // Listed in file order. This list, and not the order of the answer, says where a leaf belongs.
  for (const auto& [hash, leaf] : refs->leaves)
    two_level.leaf_manifest_hashes.push_back(vesk_core::pb::Bytes::of(hash));
  two_level.whole_file_blake3 = vesk_core::pb::Bytes::of(whole_hash);
  auto put = mutation(1, "copy.bin");
  put.manifest_hash = two_level.manifest_hash;
  put.logical_size = whole.size();
  vr::ShelfDetail detail;
  detail.manifests = {two_level};
  detail.mutations = {put};
  script_shelf(detail);

  auto ws = checkout("ws");
  auto applied = unshelve_in(ws, "three-leaves");
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(vesk_testing::read_bytes(ws / "copy.bin"), whole);
  EXPECT_EQ(calls(kManifestsBatch), 1u);

  // Leaves out the middle one of the three. The answer still has a first and a last leaf, so the
  // gap must be found by hash.
  server_->omit_manifest(
      std::vector<std::uint8_t>(refs->leaves[1].first.bytes.begin(), refs->leaves[1].first.bytes.end()));
  // A new workspace, since the first one already has copy.bin and could not show that nothing was
  // written.
  auto other = checkout("other");
  const auto commands = other.commands();
  auto failed = unshelve_in(other, "three-leaves");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            fmt::format("Not found: Leaf manifest {} of 'copy.bin' is missing from the server's answer",
                        refs->leaves[1].first.to_hex()));
  EXPECT_FALSE(other.exists("copy.bin"));
  EXPECT_EQ(other.commands(), commands);
}

TEST_F(ShelvesTest, HostileShelfTouchesNothing) {
  seeded("seed");
  auto ws = checkout("ws");
  // The folder lies outside the workspace. One row names its file as "../sentinel/x", others reach
  // it through the link made below.
  const fs::path outside = dir_ / "sentinel";
  fs::create_directories(outside);
  vesk_testing::write_file(outside / "x", "outside\n");
  fs::create_symlink(outside, ws / "escape");
  // Taken once the setup is done; every row is compared with it, so a change made by one row would
  // also show in those after it.
  const auto metadata_before = metadata_files(ws);
  struct Row {
    const char* name;
    vr::TreeMutation hostile;
  };
  // The target is an ordinary path, so a refusal can come just from the source.
  const auto moved_from = [](std::string source) {
    auto m = mutation(5, "moved.txt");
    m.source_path = std::move(source);
    return m;
  };
  // "a/../../x" enters a folder, leaves it and then climbs above the root, so it equals "../x".
  // Under Unicode case folding the long s becomes s and the Kelvin sign becomes k, so both
  // spellings can name .vesk where file names ignore case. VESK~1 has the form of a Windows short
  // name for that folder.
  const std::vector<Row> rows = {
      {"parent", mutation(4, "../x")},
      {"parent inside", mutation(1, "a/../../x")},
      {"metadata", mutation(4, ".vesk/oplog.mdb")},
      {"metadata any case", mutation(2, ".VESK/made")},
      {"metadata with a long s", mutation(4, ".ve\u017Fk/workspace.mdb")},
      {"metadata with the Kelvin sign", mutation(2, ".ves\u212A/made")},
      {"metadata's short name", mutation(4, "VESK~1/workspace.mdb")},
      {"a workspace planted below", mutation(4, "sub/.vesk/workspace.mdb")},
      {"under a link", mutation(4, "escape/x")},
      {"link as a folder", mutation(2, "escape/made")},
      {"move source outside", moved_from("../sentinel/x")},
      {"move source under a link", moved_from("escape/x")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vr::ShelfDetail detail;
    // A harmless change first: nothing at all may happen before the refusal.
    detail.mutations = {mutation(4, "a.txt"), row.hostile};
    script_shelf(detail);
    auto applied = unshelve_in(ws, "hostile");
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind(), CoreErrorKind::InvalidPath) << applied.error().to_string();
    EXPECT_EQ(ws.read("a.txt"), "a1\n");
    EXPECT_EQ(vesk_testing::read_file(outside / "x"), "outside\n");
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_EQ(metadata_files(ws), metadata_before);
    EXPECT_FALSE(fs::exists(ws / "moved.txt"));
    // Checks that no folder was made under the odd spellings, nor for the nested workspace, on the
    // way to the refusal.
    for (const char* planted : {".ve\u017Fk", ".ves\u212A", "VESK~1", "sub"}) EXPECT_FALSE(fs::exists(ws / planted));
  }
  EXPECT_TRUE(ws.commands().empty());
}

// A shelf table that maps a hash to a manifest of other content is refused
// before anything is written, naming both hashes; the honest table then
// restores the file.
TEST_F(ShelvesTest, TableManifestUnderAnotherHashIsRefused) {
  seeded("seed");
  auto ws = checkout("ws");
  const auto a = wire_manifest("a.txt");
  const auto y = wire_manifest("artwork/y.txt");
  // Holds the content of artwork/y.txt under the hash of a.txt. The mutation below asks for that
  // hash, so a plain lookup would write the wrong text to copy.txt.
  vr::FileManifest substituted = y;
  substituted.manifest_hash = a.manifest_hash;
  auto put = mutation(1, "copy.txt");
  put.manifest_hash = a.manifest_hash;
  vr::ShelfDetail detail;
  detail.manifests = {substituted};
  detail.mutations = {mutation(4, "art/x.txt"), put};
  script_shelf(detail);
  const auto metadata_before = metadata_files(ws);

  auto refused = unshelve_in(ws, "substituted");
  ASSERT_FALSE(refused.has_value());
  // The kind is asserted first because the details read below exist for this kind of error alone.
  ASSERT_EQ(refused.error().kind(), CoreErrorKind::IntegrityMismatch) << refused.error().to_string();
  const auto* mismatch = refused.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(mismatch, nullptr);
  // "expected" is the hash the table claims, "actual" the one worked out from the manifest's
  // content.
  EXPECT_EQ(mismatch->expected, a.manifest_hash.to_hash().value().to_hex());
  EXPECT_EQ(mismatch->actual, y.manifest_hash.to_hash().value().to_hex());
  EXPECT_FALSE(ws.exists("copy.txt"));
  EXPECT_TRUE(ws.exists("art/x.txt"));
  EXPECT_EQ(metadata_files(ws), metadata_before);

  // Only the table changes; the mutations are the same as in the refused try.
  detail.manifests = {a};
  script_shelf(detail);
  auto applied = unshelve_in(ws, "substituted");
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(ws.read("copy.txt"), "a1\n");
}

TEST_F(ShelvesTest, HalfAppliedShelfCanBeUndone) {
  seeded("seed");
  auto ws = checkout("ws");
  const auto a = wire_manifest("a.txt");
  const auto y = wire_manifest("artwork/y.txt");
  // Both files have local edits that the shelf overwrites, so the undo has something to bring
  // back.
  ws.write("art/x.txt", "my edit\n");
  ws.write("artwork/y.txt", "my other edit\n");

  vr::ShelfDetail detail;
  // The table covers the first two mutations. The hash of the third is missing from it, so that
  // manifest must be fetched from the server.
  detail.manifests = {a, y};
  auto first = mutation(1, "art/x.txt");
  first.manifest_hash = a.manifest_hash;
  auto second = mutation(1, "artwork/y.txt");
  second.manifest_hash = y.manifest_hash;
  auto third = mutation(1, "fetched.txt");
  // Full length, so it passes the length check that stops a 31-byte hash before the first write.
  // The failure then comes midway, after two files are written.
  third.manifest_hash = vesk_core::pb::Bytes::copy_of(std::string(32, '\x05'));
  detail.mutations = {first, second, third};
  script_shelf(detail);
  server_->grpc().script(kManifest, test_support::GrpcReply::status(14, "manifest fetch failed by the test"));
  auto applied = unshelve_in(ws, "half");
  ASSERT_FALSE(applied.has_value());
  EXPECT_NE(applied.error().to_string().find("manifest fetch failed by the test"), std::string::npos)
      << applied.error().to_string();
  EXPECT_EQ(ws.read("art/x.txt"), "a1\n");
  EXPECT_EQ(ws.read("artwork/y.txt"), "y1\n");
  // The operation is recorded although it failed. Without the record there would be nothing to
  // undo.
  EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk unshelve half"}));

  // No operation is named, and the failed unshelve is the one on record. Its backups of the two
  // edits were made before the files were overwritten.
  auto undone = workspace::undo_operation(ws.root, std::nullopt);
  ASSERT_TRUE(undone.has_value()) << undone.error().to_string();
  EXPECT_EQ(ws.read("art/x.txt"), "my edit\n");
  EXPECT_EQ(ws.read("artwork/y.txt"), "my other edit\n");
}

}  // namespace ops_shelves_test
}  // namespace vesk_client::ops
