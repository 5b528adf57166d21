#pragma once
// What an operation recorded in the operation log, next to what the state
// was before and after it: operations that keep the tracked entries compact
// must still record the snapshots take_snapshot would have made.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::test_support {

struct RecordedSnapshots {
  vesk_core::oplog_records::WorkspaceOperation op;
  vesk_core::oplog_records::WorkspaceSnapshot pre;
  vesk_core::oplog_records::WorkspaceSnapshot post;
};

// The newest record of the log with both its snapshots.
inline RecordedSnapshots newest_recorded(const workspace::WorkspaceStore& store) {
  RecordedSnapshots out;
  auto ops = store.oplog->list_operations(1);
  EXPECT_TRUE(ops && !ops->empty());
  if (!ops || ops->empty()) return out;
  out.op = ops->front();
  auto pre = store.oplog->load_snapshot(out.op.pre_tree_snapshot);
  auto post = store.oplog->load_snapshot(out.op.post_tree_snapshot);
  EXPECT_TRUE(pre && post);
  if (pre) out.pre = std::move(*pre);
  if (post) out.post = std::move(*post);
  return out;
}

// The snapshot holds what take_snapshot of `state` holds, and backups of
// exactly `backed_up`.
inline void expect_snapshot_of(const vesk_core::oplog_records::WorkspaceSnapshot& got,
                               const workspace::WorkspaceState& state, const std::set<std::string>& backed_up = {}) {
  const auto want = state.take_snapshot();
  EXPECT_EQ(got.base_rev, want.base_rev);
  EXPECT_EQ(got.branch_path, want.branch_path);
  EXPECT_EQ(got.entries, want.entries);
  EXPECT_EQ(got.changelists, want.changelists);
  std::set<std::string> backups;
  for (const auto& [path, blob] : got.dirty_blobs) backups.insert(path);
  EXPECT_EQ(backups, backed_up);
}

}  // namespace vesk_client::test_support
