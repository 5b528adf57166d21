/*
 * Sets and deletes properties on a real workspace and compares the stored state, the pending
 * deletions and the operation log with what was there before. A property given without a revision
 * changes a workspace entry and is recorded with a snapshot from either side of the change. One
 * given with a revision goes to the server and leaves the workspace as it was. The tests arrange
 * the state in memory and save it before the operation, so the memory copy serves as the picture
 * from before.
 */
#include "vesk-client/ops/props.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-core/rpc/repo.hpp"

namespace vesk_client::ops {
namespace ops_props_test {

namespace vr = vesk_core::rpc;
constexpr const char* kSetRevPropMethod = "/vesk.rpc.v1.RepoService/SetRevProp";

class PropsTest : public test_support::OpsWorkspaceTest {
 public:
  // Saves first because set_property is given the workspace folder, not the state in memory.
  // Clearing the recorded calls means that what a test finds afterwards was sent by this one call.
  vesk_core::CoreResult<void> set(std::optional<std::uint64_t> rev, std::optional<std::string> path, std::string key,
                                  std::string value) {
    save();
    server_->grpc().clear_recorded();
    return run(set_property(workspace_dir(), rev, std::move(path), std::move(key), std::move(value), transport_));
  }
};

TEST_F(PropsTest, AVersionedPropertyMarksItsEntryAndIsRecorded) {
  struct Row {
    const char* name;
    std::optional<std::string> path;  // workspace path, made local; none: no path
    std::optional<const char*> scheduled;  // the entry before; none: untracked
    const char* key;                 // entry key the property lands on
    const char* after;               // scheduled state after
  };
  // An untracked or clean entry becomes "modified", while added, modified and deleted entries keep
  // their state, so a pending addition or deletion is not overwritten by a property change.
  const Row rows[] = {
      {"untracked path", "art/new.png", std::nullopt, "art/new.png", "modified"},
      {"clean file", "a.txt", "clean", "a.txt", "modified"},
      {"added file", "a.txt", "added", "a.txt", "added"},
      {"modified file", "a.txt", "modified", "a.txt", "modified"},
      {"deleted file", "a.txt", "deleted", "a.txt", "deleted"},
      {"no path, no root entry", std::nullopt, std::nullopt, "", "modified"},
      {"no path, clean root entry", std::nullopt, "clean", "", "modified"},
      {"the root's own path", "", "clean", "", "modified"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    entry("other.txt", {});
    // An untracked row skips this block, so the operation has to create the entry itself and
    // row.key merely says where it is expected.
    if (row.scheduled) {
      auto& e = entry(row.key, {}, *row.scheduled);
      e.repo_path = std::string("/") + row.key;
      // The number 77 and the "kept" property mark the old entry. The checks below use them to
      // tell an updated entry from a newly made one, whose node id is 0.
      e.node_id = 77;
      e.properties["kept"] = bytes_of("old");
    }
    std::optional<std::string> local;
    // For the root row the joined path is the workspace folder itself, and the property is
    // expected on the entry whose key is empty and whose repository path is "/".
    if (row.path) local = (workspace_dir() / *row.path).string();
    // The rows share one workspace, so the log is checked for growth by one rather than for a
    // fixed size.
    const auto ops_before = operations().size();
    auto done = set(std::nullopt, local, "vesk:owner", "ana");
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_TRUE(calls(kSetRevPropMethod).empty());

    const auto after = stored();
    ASSERT_TRUE(after.entries.contains(row.key));
    const auto& e = after.entries.at(row.key);
    EXPECT_EQ(e.scheduled_state, row.after);
    EXPECT_EQ(e.rel_path, row.key);
    EXPECT_EQ(e.repo_path, std::string("/") + row.key);
    EXPECT_EQ(e.changelist_id, "default");
    EXPECT_EQ(e.properties.at("vesk:owner"), bytes_of("ana"));
    EXPECT_EQ(e.properties.contains("kept"), row.scheduled.has_value());
    EXPECT_EQ(e.node_id, row.scheduled ? 77u : 0u);
    EXPECT_EQ(after.entries.at("other.txt"), state.entries.at("other.txt"));

    const auto ops = operations();
    ASSERT_EQ(ops.size(), ops_before + 1);
    EXPECT_EQ(ops.front().command_invoked, "vesk propset vesk:owner");
    auto pre = store_.oplog->load_snapshot(ops.front().pre_tree_snapshot);
    auto post = store_.oplog->load_snapshot(ops.front().post_tree_snapshot);
    ASSERT_TRUE(pre && post);
    // The state in memory was saved by set() and not changed since, so it is what the snapshot
    // from before must hold.
    EXPECT_EQ(pre->entries, state.entries);
    EXPECT_EQ(post->entries, after.entries);
  }
}

TEST_F(PropsTest, SettingAKeyAgainReplacesItAndDropsItsPendingDeletion) {
  entry("a.txt", {}, "modified").properties["vesk:owner"] = bytes_of("bo");
  save();
  // Three pending deletions: the exact path and key being set, another key on the same path, and
  // the same key on another path. Setting the property may remove the first one alone.
  ASSERT_TRUE(workspace::put_deleted_props(store_, "a.txt", "vesk:owner"));
  ASSERT_TRUE(workspace::put_deleted_props(store_, "a.txt", "vesk:other"));
  ASSERT_TRUE(workspace::put_deleted_props(store_, "b.txt", "vesk:owner"));
  auto done = set(std::nullopt, (workspace_dir() / "a.txt").string(), "vesk:owner", "ana");
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(stored().entries.at("a.txt").properties.at("vesk:owner"), bytes_of("ana"));
  const auto deleted = workspace::load_deleted_props(store_);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, (workspace::DeletedPropsRows{{"a.txt", {"vesk:other"}}, {"b.txt", {"vesk:owner"}}}));
}

TEST_F(PropsTest, APathOutsideTheWorkspaceFailsWithTheMappingError) {
  entry("a.txt", {});
  auto done = set(std::nullopt, (dir_ / "elsewhere.txt").string(), "k", "v");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
  // The mapping fails before anything is written: the stored state is still the one that set()
  // saved, and no operation is logged.
  EXPECT_EQ(stored(), state);
  EXPECT_TRUE(operations().empty());
}

// Deleting takes the property off the entry of the repository path (under
// its key, else the entry that names that path), keeps the deletion for the
// next commit, and records the whole state before and after.
TEST_F(PropsTest, DeletingAPropertyMarksItsEntryAndIsRecorded) {
  struct Row {
    const char* name;
    const char* local;     // the workspace path given
    const char* key;       // the entry holding the property; none: untracked
    const char* repo;      // that entry's repository path
    const char* after;     // its scheduled state after
    const char* kept_key;  // the key the pending deletion is kept under
  };
  // In the third row "b.txt" maps to "/b.txt", but no entry has the key "b.txt". The entry is
  // found by its repository path, and the deletion is kept under that entry's key, "moved/b.txt".
  // An untracked path still gets a pending deletion, under its own name.
  const Row rows[] = {
      {"clean file", "a.txt", "a.txt", "/a.txt", "modified", "a.txt"},
      {"added file", "a.txt", "a.txt", "/a.txt", "added", "a.txt"},
      {"entry kept under another key", "b.txt", "moved/b.txt", "/b.txt", "modified", "moved/b.txt"},
      {"untracked path", "c.txt", nullptr, nullptr, nullptr, "c.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    // The same property on a neighbour must survive, which the comparison of all entries below
    // would show.
    entry("other.txt", {}).properties["vesk:owner"] = bytes_of("keep");
    if (row.key != nullptr) {
      // row.after is null only where row.key is, so the string is built from a real text here.
      auto& e = entry(row.key, {}, std::string(row.after) == "added" ? "added" : "clean");
      e.repo_path = row.repo;
      e.properties["vesk:owner"] = bytes_of("bo");
      e.properties["kept"] = bytes_of("old");
    }
    save();
    // The first two rows both keep their deletion under "a.txt". Clearing it first makes the one
    // name expected below the work of the current row.
    ASSERT_TRUE(workspace::clear_deleted_props(store_, std::vector<std::string>{row.kept_key}));
    const auto before = stored();
    const auto ops_before = operations().size();
    auto done = delete_property(workspace_dir(), (workspace_dir() / row.local).string(), "vesk:owner");
    ASSERT_TRUE(done) << done.error().to_string();

    const auto after = stored();
    auto want = before;
    if (row.key != nullptr) {
      auto& e = want.entries.at(row.key);
      e.properties.erase("vesk:owner");
      e.scheduled_state = row.after;
    }
    EXPECT_EQ(after.entries, want.entries);
    const auto deleted = workspace::load_deleted_props(store_);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->at(row.kept_key), std::vector<std::string>{"vesk:owner"});

    const auto ops = operations();
    // The untracked row is recorded too, although its entries are the same before and after.
    ASSERT_EQ(ops.size(), ops_before + 1);
    EXPECT_EQ(ops.front().command_invoked, "vesk propdel vesk:owner");
    auto pre = store_.oplog->load_snapshot(ops.front().pre_tree_snapshot);
    auto post = store_.oplog->load_snapshot(ops.front().post_tree_snapshot);
    ASSERT_TRUE(pre && post);
    EXPECT_EQ(pre->entries, before.entries);
    EXPECT_EQ(post->entries, after.entries);
    EXPECT_EQ(post->changelists, after.changelists);
  }
}

TEST_F(PropsTest, ARevisionPropertyGoesToTheServerOnly) {
  const auto rev = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}}).rev;
  entry("a.txt", {});
  // The path is not used: not even one outside the workspace is refused.
  auto done = set(rev, (dir_ / "elsewhere.txt").string(), "vesk:note", "release build");
  ASSERT_TRUE(done) << done.error().to_string();
  const auto recorded = calls(kSetRevPropMethod);
  ASSERT_EQ(recorded.size(), 1u);
  const auto request = decoded<vr::SetRevPropRequest>(recorded.front());
  EXPECT_EQ(request.rev, rev);
  EXPECT_EQ(request.key, "vesk:note");
  EXPECT_EQ(request.value, vesk_core::pb::Bytes::copy_of(std::string_view("release build")));
  // Field 4 never goes out: the message ends with field 3's value.
  const auto& raw = recorded.front().messages.at(0);
  const std::string tail = "release build";
  ASSERT_GE(raw.size(), tail.size());
  EXPECT_EQ(std::string(raw.end() - static_cast<std::ptrdiff_t>(tail.size()), raw.end()), tail);
  // The value is 13 bytes long and its length fits in one byte, so the two bytes before it are the
  // tag and the length. The tag 0x1a is field 3 as length-delimited data.
  EXPECT_EQ(raw[raw.size() - tail.size() - 2], 0x1a);

  EXPECT_EQ(server_->revision_properties(rev),
            (std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{"vesk:note", bytes_of("release build")}}));
  EXPECT_EQ(stored(), state);
  EXPECT_TRUE(operations().empty());

  // A revision the server lacks: its classified error, nothing local.
  auto missing = set(rev + 5, std::nullopt, "vesk:note", "x");
  // One revision was seeded, so five past it does not exist on the server.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), vesk_core::error::CoreErrorKind::NotFound) << missing.error().to_string();
  EXPECT_TRUE(operations().empty());
}

}  // namespace ops_props_test
}  // namespace vesk_client::ops
