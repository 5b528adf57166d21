/*
 * Runs the pending lock queue through its enqueue, update, remove and load functions against a
 * temporary workspace, then checks what ended up on disk. The fixture derives the workspace root
 * and the queue path, and its helpers record a failed call as a test failure while letting the
 * test go on. Queue contents are parsed from the file again at each look, so the assertions cover
 * what was persisted and not what a call returned. Tests that need a damaged or hand-made queue
 * write the file directly and then carry on through the same functions.
 */
#include "vesk-client/records/pending_locks.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vesk-core/codec/json.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::records {
namespace records_pending_locks_test {

// Steal defaults to false, so acquire("c") and acquire("c", true) differ in that flag alone, which
// is enough to queue them separately.
PendingLockAction acquire(std::string comment, bool steal = false) {
  return {PendingLockAcquire{std::move(comment), steal}};
}
PendingLockAction release(bool force_break, std::string reason) {
  return {PendingLockRelease{force_break, std::move(reason)}};
}

// Members initialise in declaration order, and root is built from dir and file from root, so their
// order must stay. gtest makes a new fixture for each test, so no queue carries over.
struct PendingLocksTest : ::testing::Test {
  vesk_testing::TempDir dir;
  std::filesystem::path root = dir / "ws";
  std::filesystem::path file = pending_locks_path(root);

  // Uses EXPECT because gtest's fatal assertions need a void function. After a failure the caller
  // gets a default request and the test runs on.
  PendingLockRequest enqueue(const std::string& rel, const PendingLockAction& action, bool updating = false,
                             std::optional<std::string> error = std::nullopt, std::string repo = "/r") {
    auto r = enqueue_pending_lock(root, rel, repo, action, updating, error);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : PendingLockRequest{};
  }
  // Returns a copy parsed at that moment; a list kept from an earlier call does not follow later
  // updates.
  std::vector<PendingLockRequest> queued() { return PendingLockQueueFile::load(file).requests; }
};

TEST_F(PendingLocksTest, FirstEnqueueCreatesTheFolderQueueAndLockFile) {
  EXPECT_EQ(file, root / ".vesk" / "pending-locks.json");
  const PendingLockRequest r = enqueue("art/a.psd", acquire("retouch"));
  // Thirteen characters are the three of "lq-" plus ten lowercase hex digits; the search below
  // starts at index 3 to step over the prefix.
  ASSERT_EQ(r.id.size(), 13u);
  EXPECT_TRUE(r.id.starts_with("lq-"));
  EXPECT_EQ(r.id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << r.id;
  EXPECT_EQ(r.attempts, 1u);
  EXPECT_GT(r.enqueued_at_utc, 0);
  EXPECT_TRUE(std::filesystem::exists(root / ".vesk" / "pending-locks.json.lock"));
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0], r);

  const std::string text = vesk_testing::read_file(file);
  // Matching two neighbouring keys with their line break pins the key order and the indentation
  // together.
  EXPECT_NE(text.find("    {\n      \"id\": \"" + r.id + "\",\n      \"rel_path\": \"art/a.psd\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"action\": {\n        \"kind\": \"acquire\",\n        \"comment\": \"retouch\",\n"
                      "        \"steal\": false\n      }"),
            std::string::npos)
      << text;
  // An absent error is written as an explicit null, not left out.
  EXPECT_NE(text.find("\"last_error\": null"), std::string::npos);
}

TEST_F(PendingLocksTest, AnEqualRequestIsRefreshedInPlace) {
  // The two calls for "a" share path and action but differ in repository, updating flag and error,
  // so those three take no part in matching. The refresh keeps the id, repository and time, raises
  // attempts from 1 to 2, and overwrites the flag and the error.
  const PendingLockRequest first = enqueue("a", acquire("c"), false, "down", "/first");
  // Gives the list a second slot: had the refresh moved "a" to the end, list[0] would be "other".
  enqueue("other", acquire("c"));
  const PendingLockRequest again = enqueue("a", acquire("c"), true, std::nullopt, "/second");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.repo_path, "/first");
  EXPECT_EQ(again.enqueued_at_utc, first.enqueued_at_utc);
  EXPECT_EQ(again.attempts, 2u);
  EXPECT_TRUE(again.server_updating);
  EXPECT_EQ(again.last_error, std::nullopt);
  const auto list = queued();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], again);  // keeps its place
}

TEST_F(PendingLocksTest, DifferentActionsAreSeparateRequests) {
  // Six calls leave five entries. Comment, steal, kind and force_break each tell two requests
  // apart, and the sixth call equals the fifth, so it merges into it.
  enqueue("a", acquire("c"));
  enqueue("a", acquire("d"));
  enqueue("a", acquire("c", true));
  enqueue("a", release(false, "c"));
  enqueue("a", release(true, "c"));
  enqueue("a", release(true, "c"));
  EXPECT_EQ(queued().size(), 5u);
}

TEST_F(PendingLocksTest, AttemptsSaturate) {
  const PendingLockRequest r = enqueue("a", acquire(""));
  // Sets the counter straight to 4294967295, the largest 32-bit value. The next enqueue adds one,
  // which would wrap to 0 if the count did not saturate.
  ASSERT_TRUE(update_pending_lock(root, r.id, std::numeric_limits<std::uint32_t>::max(), false, std::nullopt));
  EXPECT_EQ(enqueue("a", acquire("")).attempts, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(PendingLocksTest, UpdateAssignsTheFirstMatchAndClearsTheError) {
  const PendingLockRequest r = enqueue("a", acquire(""), false, "e1");
  // The result has two layers: the outer one says whether the call worked, the inner bool whether
  // the id was found.
  auto found = update_pending_lock(root, r.id, 7, true, "e2");
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  EXPECT_EQ(queued()[0].attempts, 7u);
  EXPECT_EQ(queued()[0].last_error, "e2");
  ASSERT_TRUE(update_pending_lock(root, r.id, 3, false, std::nullopt));
  EXPECT_EQ(queued()[0].attempts, 3u);  // assigned, also downwards
  EXPECT_EQ(queued()[0].last_error, std::nullopt);
  EXPECT_NE(vesk_testing::read_file(file).find("\"last_error\": null"), std::string::npos);

  // An id that is not queued counts as a successful call that found nothing, not as an error.
  auto missing = update_pending_lock(root, "lq-0000000000", 1, false, std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(PendingLocksTest, DuplicateIdsUpdateTheFirstAndAreRemovedTogether) {
  const PendingLockRequest r = enqueue("a", acquire(""));
  // Builds the duplicate by hand: a copy with the same id and another path, so the two entries can
  // be told apart by position.
  PendingLockQueueFile doc = PendingLockQueueFile::load(file);
  doc.requests.push_back(r);
  doc.requests.back().rel_path = "b";
  vesk_testing::write_file(file, vesk_core::codec::to_json(doc, vesk_core::codec::JsonStyle::Pretty));

  // The update stops at the first match, leaving attempts at 9 and 1. Removal takes both entries,
  // which empties the queue and so deletes the file.
  ASSERT_TRUE(update_pending_lock(root, r.id, 9, false, std::nullopt));
  EXPECT_EQ(queued()[0].attempts, 9u);
  EXPECT_EQ(queued()[1].attempts, 1u);
  auto removed = remove_pending_lock(root, r.id);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PendingLocksTest, EmptyingTheQueueDeletesTheFile) {
  const PendingLockRequest a = enqueue("a", acquire(""));
  const PendingLockRequest b = enqueue("b", acquire(""));
  EXPECT_EQ(remove_pending_lock(root, a.id), true);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].id, b.id);
  EXPECT_EQ(remove_pending_lock(root, b.id), true);
  EXPECT_FALSE(std::filesystem::exists(file));
  // With the queue file gone, remove and update report false and must not create it again. The
  // lock file stays.
  EXPECT_EQ(remove_pending_lock(root, b.id), false);
  EXPECT_EQ(update_pending_lock(root, b.id, 1, false, std::nullopt), false);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(root / ".vesk" / "pending-locks.json.lock"));
}

TEST_F(PendingLocksTest, LoadReadsLenientlyAndKeepsTheVersion) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t requests;
    std::uint32_t version;
  };
  // Puts steal before the kind tag, uses a negative time and omits server_updating, all of which
  // must still load.
  const std::string one =
      R"({"id":"lq-1","rel_path":"a","repo_path":"/a","action":{"steal":true,"kind":"acquire","comment":""},)"
      R"("enqueued_at_utc":-5,"attempts":2,"last_error":null})";
  // Content that cannot be read gives an empty queue with version 1. One unknown action kind
  // discards the whole document, not just its entry, and a bad byte counts even inside an unknown
  // field. Version 7 is kept as read, not refused.
  const Case cases[] = {
      {"not JSON", "{", 0, 1},
      {"not UTF-8", "{\"schema_version\": 1, \"requests\": [], \"x\": \"\xff\"}", 0, 1},
      {"unknown kind", R"({"requests":[{"id":"x","rel_path":"a","repo_path":"/a","action":{"kind":"grab"},)"
                       R"("enqueued_at_utc":1,"attempts":1}]})",
       0, 1},
      {"empty object", "{}", 0, 1},
      {"version 7, tag anywhere, server_updating missing", R"({"schema_version":7,"requests":[)" + one + "]}", 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(file, c.content);
    const PendingLockQueueFile doc = PendingLockQueueFile::load(file);
    EXPECT_EQ(doc.requests.size(), c.requests);
    EXPECT_EQ(doc.schema_version, c.version);
  }
  EXPECT_EQ(PendingLockQueueFile::load(dir / "none.json"), PendingLockQueueFile{});
}

TEST_F(PendingLocksTest, PendingRequestsOfAWorkspaceInFileOrder) {
  EXPECT_TRUE(load_pending_requests(root).empty());
  const auto b = enqueue("b.psd", acquire("x"));
  const auto a = enqueue("a.psd", release(true, "gone"));
  // Matches the first request by path and action, so it updates slot 0 and the list stays at two.
  const auto b_again = enqueue("b.psd", acquire("x"), true, "later");
  const auto requests = load_pending_requests(root);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], b_again);
  EXPECT_EQ(requests[0].id, b.id);
  EXPECT_EQ(requests[1], a);
  vesk_testing::write_file(file, "[not a queue");
  EXPECT_TRUE(load_pending_requests(root).empty());
}

TEST_F(PendingLocksTest, AnUnreadableQueueIsSetAsideBeforeItIsReplaced) {
  // Cut off in mid-object, so it does not parse although an id is visible in it.
  const std::string broken = R"({"requests": [{"id": "lq-1", "rel_path": "a")";
  vesk_testing::write_file(file, broken);
  const PendingLockRequest r = enqueue("b", release(false, ""));
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].id, r.id);

  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(root / ".vesk")) {
    if (e.path().filename().string().starts_with("pending-locks.json.corrupt.")) aside.push_back(e.path());
  }
  // The new queue holds only the new request; the old bytes survive unchanged under the other
  // name.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(vesk_testing::read_file(aside[0]), broken);

  // A removal that would delete the file sets it aside too.
  vesk_testing::write_file(file, broken);
  // Nothing parses, so "lq-1" is not found and the result is false, yet the file is still moved
  // away.
  EXPECT_EQ(remove_pending_lock(root, "lq-1"), false);
  std::size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(root / ".vesk")) {
    if (e.path().filename().string().starts_with("pending-locks.json.corrupt.")) ++count;
  }
  // One copy from the enqueue and one from this removal, so the second must not replace the first.
  EXPECT_EQ(count, 2u);
}

}  // namespace records_pending_locks_test
}  // namespace vesk_client::records
