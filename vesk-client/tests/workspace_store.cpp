/*
 * Creates, closes and reopens workspaces on disk and checks when an open finds the databases
 * already held and when it goes to the files anew. Each test works in its own temporary folder, so
 * none depends on another. Handle lifetimes drive the cases: a store that goes out of scope gives
 * up its databases, while one kept alive is shared inside the process and blocks another process.
 * That other process is a spawned helper which reports its result as one text message.
 */
#include "vesk-client/workspace/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vesk-oplog/schema.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

// A fresh process (not a fork, which would inherit this process's open
// handles and registry) opening the workspace at args[0].
VESK_TEST_HELPER(open_store) {
  // Success and failure both end in a message and exit code 0, so the parent learns the outcome
  // from the text alone; the exit code tells it just that the helper ran to its end.
  auto other = vesk_client::workspace::open_workspace_store(args.at(0));
  link.send(other ? "opened" : other.error().to_string());
  return 0;
}

namespace workspace_store_test {

using namespace vesk_client::workspace;
using vesk_testing::TempDir;

TEST(WorkspaceStore, CreateThenOpenShareTheSameDatabases) {
  TempDir dir;
  const auto root = dir / "ws";
  auto created = create_workspace_store(root);
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(root / ".vesk" / "workspace.mdb"));
  EXPECT_TRUE(std::filesystem::exists(root / ".vesk" / "oplog.mdb"));

  // Other spellings of the same folder find the same entry.
  std::filesystem::create_directories(dir / "other");
  for (const std::filesystem::path& form : {root, dir / "other" / ".." / "ws", std::filesystem::path(root.string() + "/")}) {
    auto opened = open_workspace_store(form);
    ASSERT_TRUE(opened) << form << ": " << opened.error().to_string();
    EXPECT_EQ(opened->db, created->db) << form;
    EXPECT_EQ(opened->oplog, created->oplog) << form;
    // The root comes back as the caller spelled it, although all three spellings lead to one pair
    // of databases.
    EXPECT_EQ(opened->root, form);
  }
  auto shared = open_workspace_store_shared(root.string());
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)->db, created->db);
}

TEST(WorkspaceStore, MissingWorkspaceIsNotFound) {
  TempDir dir;
  auto opened = open_workspace_store(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "Not found: No Vesk workspace found at " + dir.path().string());
}

TEST(WorkspaceStore, DroppedHandlesCloseTheFilesAndTheNextOpenRunsTheGuardAgain) {
  TempDir dir;
  const auto root = dir / "ws";
  {
    auto created = create_workspace_store(root).value();
    ASSERT_TRUE(created.oplog->record("vesk add", {}, {}, std::nullopt, false));
  }
  // Nothing holds the files now: another open of the raw file succeeds.
  {
    // The raw handle has its own scope so that it is gone before the workspace is opened again
    // below.
    auto raw = vesk_oplog::kv::Database::open(root / ".vesk" / "workspace.mdb", {});
    ASSERT_TRUE(raw) << raw.error().to_string();
  }
  auto opened = open_workspace_store(root);
  ASSERT_TRUE(opened) << opened.error().to_string();
  // With a limit of 5, a count of 1 is the full list: the operation recorded before the close, and
  // nothing added by reopening.
  EXPECT_EQ(opened->oplog->list_operations(5).value().size(), 1u);
}

TEST(WorkspaceStore, HalfHeldEntryReopensOnceTheOtherHalfIsReleased) {
  TempDir dir;
  const auto root = dir / "ws";
  std::shared_ptr<vesk_oplog::oplog::OpLog> kept;
  {
    auto created = create_workspace_store(root).value();
    kept = created.oplog;
  }
  // The open below starts while the oplog is still held, so it has to outlast roughly 150 ms
  // before it can succeed.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kept.reset();
  });
  auto opened = open_workspace_store(root);
  // The join comes before the assertion, because a failed ASSERT returns from the test and
  // destroying a thread that is still joinable terminates the program.
  release.join();
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(opened->oplog->list_operations(1));
}

TEST(WorkspaceStore, NewerFormatIsReturnedAtOnceWithoutRetries) {
  TempDir dir;
  const auto root = dir / "ws";
  {
    auto created = create_workspace_store(root).value();
    auto txn = created.db->begin_write().value();
    auto t = txn.open_table(vesk_oplog::schema::kSchemaTable).value().value();
    ASSERT_TRUE(txn.put(t, vesk_oplog::kv::as_bytes("format_version"), vesk_oplog::kv::as_bytes("9")));
    ASSERT_TRUE(txn.commit());
  }
  const auto start = std::chrono::steady_clock::now();
  auto opened = open_workspace_store(root);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), vesk_core::error::CoreErrorKind::UnsupportedFormatVersion);
  // The error kind alone would not show whether the open had waited first, so the elapsed time is
  // bounded as well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(WorkspaceStore, AnotherProcessHoldingTheDatabaseGivesAlreadyOpen) {
  TempDir dir;
  const auto root = dir / "ws";
  auto created = create_workspace_store(root).value();
  ASSERT_TRUE(created.oplog->record("vesk add", {}, {}, std::nullopt, false));

  // The other process goes to the files, which this one holds: it waits
  // out the retries and reports the failure.
  auto child = vesk_testing::ChildProcess::spawn_self("open_store", {root.string()});
  EXPECT_EQ(child.receive(std::chrono::seconds(30)), "Database error: Database already open. Cannot acquire lock.");
  EXPECT_EQ(child.wait(), 0);
  // The other process's failed open must leave this handle usable and its one record in place.
  EXPECT_EQ(created.oplog->list_operations(5).value().size(), 1u);
}

}  // namespace workspace_store_test
