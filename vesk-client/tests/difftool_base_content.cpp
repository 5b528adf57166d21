// Base content for the tool launchers, against the reference server, on
// workspaces written directly with a chunk store under VESK_CACHE_DIR.

#include "vesk-client/difftool/base_content.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/difftool/diff_launch.hpp"
#include "vesk-client/difftool/merge.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::difftool {
namespace difftool_base_content_test {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;
using vesk_core::error::CoreErrorKind;
using vesk_core::records::FileManifest;

// Full gRPC method name, matched against the calls the reference server records.
const std::string kFileRange = "/vesk.rpc.v1.RepoService/GetFileRange";

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// Holds one workspace, one server revision and the state that links them. A test edits state_
// through track(), writes it with save(), then calls fetch(). The server's text differs from the
// local chunks' text, so the bytes that come back show which source was read.
class BaseContentTest : public test_support::ReferenceFixture {
 public:
  BaseContentTest() {
    const fs::path root = dir_ / "ws";
    fs::create_directories(root);
    // canonical() needs an existing path, hence the folder is created first.
    root_ = fs::canonical(root);
    auto created = workspace::create_workspace_store(root_);
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so
    // this is an EXPECT.
    EXPECT_TRUE(created.has_value());
    store_ = *created;
    seeded_ = server_->seed_revision({{"art/hero.png", test_support::SeedKind::File, false, bytes_of(kServerText)}});
    state_.workspace_id = "ws-00001234";
    state_.server_origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
    state_.accept_self_signed = true;
    state_.repo_slug = test_support::kReferenceSlug;
    state_.auth_token = server_->issue_token();
    state_.base_rev = seeded_.rev;
  }

  // A tracked entry with a flat manifest of two local chunks "AB" + "CD";
  // the second one is stored only when asked.
  void track(const std::string& key, bool second_chunk_local, std::string scheduled = "clean") {
    // The manifest goes into state_ and the chunks go into the cache, so a test can describe
    // content that is only partly present on disk. Nothing reaches the workspace store until
    // save().
    workspace::WorkspaceEntrySnapshot entry;
    entry.rel_path = key;
    entry.repo_path = "/" + key;
    entry.scheduled_state = std::move(scheduled);
    state_.entries[key] = entry;
    const std::string a = "local chunk one|", b = "local chunk two";
    FileManifest::Flat flat;
    flat.total_size = a.size() + b.size();
    flat.whole_file_blake3 = vesk_core::hash::blake3_digest(a + b);
    // Chunks are hash, offset and length. Here the first is 16 bytes at offset 0 and the second 15
    // bytes at offset 16, which adds up to the total size of 31.
    flat.chunks = {{vesk_core::hash::blake3_digest(a), 0, static_cast<std::uint32_t>(a.size())},
                   {vesk_core::hash::blake3_digest(b), a.size(), static_cast<std::uint32_t>(b.size())}};
    state_.manifests[key] = flat;
    auto cache = vesk_cas::chunk_cache::open_chunk_cache();
    ASSERT_TRUE(cache.has_value());
    const ByteVec ab = bytes_of(a), bb = bytes_of(b);
    // The first chunk is stored in every case, so a test without the second one has a partial
    // local copy, not an empty cache.
    ASSERT_TRUE((*cache)->put(std::vector<vesk_cas::store::ChunkToPut>{{flat.chunks[0].chunk_hash, ab}}, false));
    if (second_chunk_local) {
      ASSERT_TRUE((*cache)->put(std::vector<vesk_cas::store::ChunkToPut>{{flat.chunks[1].chunk_hash, bb}}, false));
    }
    local_text_ = a + b;
  }

  // fetch() reads through store_, so changes to state_ count only after this call.
  void save() { ASSERT_TRUE(workspace::save_state(store_, state_).has_value()); }

  vesk_core::CoreResult<BaseContent> fetch(const std::string& key) {
    // Clearing first makes calls() count the latest fetch alone. Some tests stop the server by
    // resetting server_, hence the null check.
    if (server_) server_->grpc().clear_recorded();
    return run(fetch_file_range(store_, key, transport_));
  }
  std::size_t calls(const std::string& method) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. It reads server_ directly, so it may only
    // be called while the server is up.
    for (const auto& c : server_->grpc().recorded()) n += c.method == method;
    return n;
  }

  static constexpr std::string_view kServerText = "hero as the server holds it";
  fs::path root_;
  workspace::WorkspaceStore store_;
  workspace::WorkspaceState state_;
  test_support::SeededRevision seeded_;
  std::string local_text_;
  transport::Transport transport_;
};

TEST_F(BaseContentTest, AllChunksLocalNeedsNoServer) {
  track("art/hero.png", true);
  save();
  auto base = fetch("art/hero.png");
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  EXPECT_EQ(base->content, bytes_of(local_text_));
  EXPECT_EQ(base->base_rev, seeded_.rev);
  EXPECT_EQ(base->repo_path, "/art/hero.png");
  EXPECT_FALSE(base->server_error.has_value());
  // No call of any method is allowed here, not just no file read.
  EXPECT_EQ(server_->grpc().recorded().size(), 0u);

  // The same fetch with the server gone shows that the local path does not even need a connection.
  server_.reset();
  base = fetch("art/hero.png");
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  EXPECT_EQ(base->content, bytes_of(local_text_));
}

TEST_F(BaseContentTest, MissingChunkWithTheServerStoppedIsTheConnectionError) {
  track("art/hero.png", false);
  save();
  // The saved state still holds the old port, so the fetch for the missing chunk has nothing to
  // connect to.
  server_.reset();
  const auto base = fetch("art/hero.png");
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().kind(), CoreErrorKind::Network) << base.error().to_string();
}

TEST_F(BaseContentTest, MissingChunkIsReadFromTheServer) {
  track("art/hero.png", false);
  save();
  const auto base = fetch("art/hero.png");
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  // The whole file comes from the server; the chunk that was present locally is not spliced in.
  EXPECT_EQ(base->content, bytes_of(kServerText));
  EXPECT_EQ(calls(kFileRange), 1u);
}

TEST_F(BaseContentTest, EvictedContentIsAnEmptyBaseWithTheReasonKept) {
  track("art/hero.png", false);
  save();
  server_->mark_evicted("art/hero.png", seeded_.rev);
  const auto base = fetch("art/hero.png");
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  // Eviction is reported as a success with no bytes. The caller has to look at server_error to
  // tell it from a base that really is empty.
  EXPECT_TRUE(base->content.empty());
  ASSERT_TRUE(base->server_error.has_value());
  EXPECT_EQ(base->server_error->kind(), CoreErrorKind::Evicted);
}

TEST_F(BaseContentTest, TwoLevelManifestIsReadFromTheServer) {
  track("art/hero.png", true);
  // Replaces the flat manifest from track(), whose chunks stay in the cache. Getting the server's
  // text back therefore shows that those chunks were not used for a two-level manifest.
  FileManifest::TwoLevel two;
  two.total_size = kServerText.size();
  two.leaves = {{vesk_core::hash::blake3_digest(std::string("leaf")), 0, kServerText.size(), 2}};
  state_.manifests["art/hero.png"] = two;
  save();
  const auto base = fetch("art/hero.png");
  ASSERT_TRUE(base.has_value()) << base.error().to_string();
  EXPECT_EQ(base->content, bytes_of(kServerText));
  EXPECT_EQ(calls(kFileRange), 1u);
}

TEST_F(BaseContentTest, AddedAndUntrackedPaths) {
  track("art/new.png", false, "added");
  track("art/hero.png", true);
  save();
  // A cache folder that cannot exist: only a read that opens the store fails.
  vesk_testing::write_file(dir_ / "not-a-folder", "x");
  // Set after both track() calls, because they have to write chunks to a working cache. The new
  // cache path runs through a regular file, so no folder can be made there.
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{
      {"VESK_CONFIG_DIR", (dir_ / "config").string()},
      {"VESK_CACHE_DIR", (dir_ / "not-a-folder/cache").string()},
      {"LOCALAPPDATA", (dir_ / "local").string()}}};
  const auto added = fetch("art/new.png");
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  // The base is empty although track() recorded a manifest for this path: the added state decides,
  // before any content is looked up.
  EXPECT_TRUE(added->content.empty());
  EXPECT_EQ(added->base_rev, seeded_.rev);
  EXPECT_EQ(added->repo_path, "/art/new.png");
  // This entry has both chunks stored, yet it fails under the same variables. That shows the
  // broken cache folder takes effect, and that the added path got by without opening it.
  EXPECT_FALSE(fetch("art/hero.png").has_value());

  const auto untracked = fetch("art/other.png");
  ASSERT_FALSE(untracked.has_value());
  EXPECT_EQ(untracked.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(untracked.error().message(), "Not tracked in workspace: art/other.png");
  // Covers the untracked fetch, since each fetch clears the record before it runs.
  EXPECT_EQ(calls(kFileRange), 0u);
}

// The diff shows an empty base when the server lost the content; the merge
// refuses to run against it.
TEST_F(BaseContentTest, EvictedBaseEmptiesTheDiffAndStopsTheMerge) {
  track("art/hero.png", false, "conflicted");
  save();
  server_->mark_evicted("art/hero.png", seeded_.rev);
  const fs::path working = root_ / "art/hero.png";
  vesk_testing::write_file(working, "mine");
  vesk_testing::write_file(root_ / "art/hero.png.theirs", "theirs");
  const fs::path tool = dir_ / "tool.sh";
  // The script appends its arguments to a file, so the mere existence of that file tells whether
  // the tool ran.
  vesk_testing::write_file(tool, fmt::format("#!/bin/sh\necho \"$@\" >> '{}'\nexit 0\n", (dir_ / "argv").string()));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                                    {"LOCALAPPDATA", (dir_ / "local").string()},
                                                                    {"TMPDIR", (dir_ / "tmp").string()},
                                                                    {"MIRVEX_BIN", tool.string()}}};

  MergeToolOptions options;
  options.transport = &transport_;
  const auto merged = run(launch_merge_tool(root_, working, options));
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), CoreErrorKind::Evicted);
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
  // is_empty() throws on a missing path, so this also requires that the shared parent folder
  // exists; only the folder of this run must be gone.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp/vesk-mirvex"));

  const auto diff = run(launch_diff_tool(root_, working, false, &transport_));
  ASSERT_TRUE(diff.has_value()) << diff.error().to_string();
  // The same evicted base does not stop a diff: the left side is an empty file that still carries
  // the base revision in its name.
  EXPECT_EQ(vesk_testing::read_file(diff->left), "");
  EXPECT_EQ(fs::path(diff->left).filename(), fmt::format("r{}-hero.png", seeded_.rev));
}

}  // namespace difftool_base_content_test
}  // namespace vesk_client::difftool
