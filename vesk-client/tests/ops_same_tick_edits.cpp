// A file system keeps its time stamps in ticks (whole seconds on some): an
// edit made within the tick of an operation's last write to a file can leave
// the file's size and times exactly as the operation left them. Whatever an
// operation writes, the stat cache must not then vouch for the file, or such
// an edit would read as clean for good: the next status would pass over it
// and the next commit would find "Nothing modified or scheduled to commit"
// while the edit is on disk.
//
// Each operation below writes a tracked file; the test then edits it within
// the same tick (same size, its time stamp put back as the operation left
// it), lets the clock run on past the settle time, and commits: the edit
// must reach the server. Once on this machine's own file system, with a
// fine stamp set back, and once on a file system whose stamps keep whole
// seconds, where the edit falls in the operation's tick of its own accord.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "support/checkout_fixture.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-client/ops/reconcile.hpp"
#include "vesk-client/ops/revert.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-client/ops/switch.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-testing/coarse_stamps.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_same_tick_edits_test {

namespace fs = std::filesystem;
using test_support::CheckedOutWorkspace;
using test_support::seed_put;
using vesk_core::CoreResult;

enum class Stamps { Fine, WholeSeconds };

std::string stamps_name(const ::testing::TestParamInfo<Stamps>& info) {
  return info.param == Stamps::Fine ? "FineStamps" : "WholeSecondStamps";
}

// The file an operation wrote, in the workspace it wrote it in.
struct Written {
  fs::path root;
  std::string rel;
};

// Every byte changed, the length kept: an edit the size never shows.
void edit_in_place(const fs::path& file) {
  std::string content = vesk_testing::read_file(file);
  for (char& c : content) c = c == 'x' ? 'y' : 'x';
  std::fstream same_file(file, std::ios::in | std::ios::out | std::ios::binary);
  same_file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

class SameTickEdits : public test_support::CheckoutFixture, public ::testing::WithParamInterface<Stamps> {
 public:
  void SetUp() override {
    if (GetParam() == Stamps::WholeSeconds) {
      auto mounted = vesk_testing::CoarseStampMount::mount(dir_ / "coarse");
      if (!mounted) GTEST_SKIP() << "no file system with whole-second time stamps: " << mounted.error();
      mount_ = std::move(*mounted);
      place_ = fs::relative(mount_->root(), dir_.path());
    }
  }

  // Where a workspace of this run goes, relative to the fixture's folder.
  std::string place(const std::string& name) const { return (place_ / name).string(); }

  CheckedOutWorkspace checked_out(const std::string& name) { return checkout(place(name)); }

  CoreResult<CommitOutcome> commit(const fs::path& root, const std::string& message) {
    CommitOptions options;
    options.message = message;
    return run(commit_changelist(rt_, root, std::move(options), transport_));
  }

  // An update of a checked-out file that the server changed since, by the
  // tree delta or (with no base root id to start a delta from) a snapshot.
  CoreResult<Written> update(const std::string& tag, bool through_snapshot) {
    server_->seed_revision({seed_put(tag + "/a.txt", "first\n")});
    const CheckedOutWorkspace ws = checked_out(tag);
    if (through_snapshot) {
      auto state = ws.state();
      state.base_root_node_rev_id.reset();
      ws.save(state);
    }
    server_->seed_revision({seed_put(tag + "/a.txt", "second\n")});
    server_->grpc().clear_recorded();
    VESK_TRY(run(sync_to_head(rt_, ws.root, std::nullopt, transport_)));
    EXPECT_EQ(calls(through_snapshot ? "/vesk.rpc.v1.RepoService/StreamTreeSnapshot"
                                     : "/vesk.rpc.v1.RepoService/StreamTreeDelta"),
              1u);
    return Written{ws.root, tag + "/a.txt"};
  }

  // A merge of `branch` into the workspace that leaves `rel` in conflict.
  CoreResult<MergeOutcome> conflicting_merge(const CheckedOutWorkspace& ws, const std::string& rel,
                                             const std::string& branch) {
    server_->seed_revision({seed_put(rel, "line one\nTHEIRS\nline three\n")}, branch);
    ws.write(rel, "line one\nMINE\nline three\n");
    return run(merge_branch(rt_, ws.root, branch, {}, transport_));
  }

  fs::path place_;
  std::unique_ptr<vesk_testing::CoarseStampMount> mount_;
};

TEST_P(SameTickEdits, AnEditInTheTickOfAnOperationsWriteReachesTheNextCommit) {
  struct Row {
    const char* name;
    std::function<CoreResult<Written>(const std::string& tag)> operation;
  };
  const Row rows[] = {
      {"checkout",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "checked out\n")});
         CheckoutRequest request;
         request.server_url =
             fmt::format("https://127.0.0.1:{}/repos/{}", server_->tls_port(), test_support::kReferenceSlug);
         request.root = dir_ / place(tag);
         request.insecure_tls = true;
         request.access_token = server_->issue_token();
         VESK_TRY(run(checkout_repository(rt_, request, transport_)));
         return Written{request.root, tag + "/a.txt"};
       }},
      {"update through the delta", [&](const std::string& tag) { return update(tag, /*through_snapshot=*/false); }},
      {"update through a snapshot", [&](const std::string& tag) { return update(tag, /*through_snapshot=*/true); }},
      {"switch",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "on main\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         server_->seed_revision({seed_put(tag + "/a.txt", "on the branch\n")}, tag + "-branch");
         VESK_TRY(run(switch_branch(rt_, ws.root, tag + "-branch", std::nullopt, transport_)));
         return Written{ws.root, tag + "/a.txt"};
       }},
      {"revert",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "committed\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         ws.write(tag + "/a.txt", "edited, not wanted\n");
         VESK_TRY(run(revert_files(rt_, ws.root, {(ws / (tag + "/a.txt")).string()}, false, transport_)));
         return Written{ws.root, tag + "/a.txt"};
       }},
      {"merge",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "base\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         server_->seed_revision({seed_put(tag + "/a.txt", "merged in\n")}, tag + "-branch");
         const MergeOutcome merged = VESK_TRY(run(merge_branch(rt_, ws.root, tag + "-branch", {}, transport_)));
         EXPECT_TRUE(merged.committed_rev.has_value());
         return Written{ws.root, tag + "/a.txt"};
       }},
      {"resolve",
       [&](const std::string& tag) -> CoreResult<Written> {
         const std::string rel = tag + "/a.txt";
         server_->seed_revision({seed_put(rel, "line one\nline two\nline three\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         const MergeOutcome merged = VESK_TRY(conflicting_merge(ws, rel, tag + "-branch"));
         EXPECT_EQ(merged.conflicts, std::vector<std::string>{rel});
         VESK_TRY(workspace::resolve_conflict(ws.root, (ws / rel).string(), "theirs"));
         EXPECT_EQ(ws.read(rel), "line one\nTHEIRS\nline three\n");
         return Written{ws.root, rel};
       }},
      {"unshelve",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "committed\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         ws.write(tag + "/a.txt", "shelved edit\n");
         const std::string id = VESK_TRY(run(shelve(rt_, ws.root, std::nullopt, "wip", true, transport_)));
         EXPECT_EQ(ws.read(tag + "/a.txt"), "committed\n");
         VESK_TRY(run(unshelve(rt_, ws.root, id, transport_)));
         EXPECT_EQ(ws.read(tag + "/a.txt"), "shelved edit\n");
         return Written{ws.root, tag + "/a.txt"};
       }},
      {"reconcile",
       [&](const std::string& tag) -> CoreResult<Written> {
         server_->seed_revision({seed_put(tag + "/a.txt", "committed\n")});
         const CheckedOutWorkspace ws = checked_out(tag);
         ws.write(tag + "/a.txt", "edited offline\n");
         VESK_TRY(run(reconcile_workspace(ws.root, ReconcileOptions{}, transport_)));
         EXPECT_EQ(ws.scheduled(tag + "/a.txt"), "modified");
         return Written{ws.root, tag + "/a.txt"};
       }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = fmt::format("row{}", n++);
    auto written = row.operation(tag);
    ASSERT_TRUE(written) << written.error().to_string();
    const fs::path file = written->root / written->rel;

    // The edit lands in the tick of the operation's write: on a fine file
    // system its stamp is put back, on a coarse one that only undoes a
    // second boundary crossed in between.
    const auto stamp = fs::last_write_time(file);
    edit_in_place(file);
    fs::last_write_time(file, stamp);
    const std::string edited = vesk_testing::read_file(file);

    // Long past the settle time, as any later commit is.
    const oslayer::clock::ScopedWallClockShift later(std::chrono::seconds(5));
    auto committed = commit(written->root, fmt::format("{}: the edit", row.name));
    if (!committed) {
      ADD_FAILURE() << committed.error().to_string();
      continue;
    }
    EXPECT_NE(std::ranges::find(committed->committed_paths, written->rel), committed->committed_paths.end());
    EXPECT_EQ(vesk_testing::read_file(file), edited);
  }
}

INSTANTIATE_TEST_SUITE_P(Stamps, SameTickEdits, ::testing::Values(Stamps::Fine, Stamps::WholeSeconds), stamps_name);

}  // namespace ops_same_tick_edits_test
}  // namespace vesk_client::ops
