/*
 * Checks the key-value layer against real database files, each test in a temporary directory of
 * its own. Most data goes in through put_rows, which commits one transaction, and comes back
 * through dump, which opens a new read transaction and checks the cursor's order on the way.
 * Around that path the tests cover long and integer keys, snapshots, dropped tables, injected
 * write and sync failures, a full map and the lock on an open file. A database must be released
 * before the same file is opened again, so several tests reset the handle first.
 */
#include "vesk-oplog/kv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/resident.hpp"
#include "vesk-testing/temp_dir.hpp"

// A fresh process opening the database at args[0] (a fork would inherit
// this process's set of open files).
VESK_TEST_HELPER(open_db) {
  // Opens without create, so the parent must have made the file already. Success and failure both
  // end with exit code 0; the outcome travels only in the message sent back.
  auto other = vesk_oplog::kv::Database::open(args.at(0), vesk_oplog::kv::OpenOptions{});
  link.send(other ? "opened" : other.error().to_string());
  return 0;
}

namespace kv_test {

using namespace vesk_oplog::kv;
using vesk_testing::TempDir;

// Throws instead of asserting, because gtest's ASSERT macros cannot be used in a function that
// returns a value; gtest reports the exception as a failure of the running test.
std::shared_ptr<Database> open_db(const std::filesystem::path& path, std::uint64_t map_size = kDefaultMapSize) {
  auto db = Database::open(path, OpenOptions{.create = true, .map_size = map_size});
  if (!db) throw std::runtime_error(db.error().to_string());
  return *db;
}

// Reads the last committed state through a read transaction of its own. An absent table gives the
// same empty map as an empty one, so tests that must tell them apart call open_table themselves.
std::map<std::string, std::string> dump(Database& db, std::string_view table, bool backwards = false) {
  std::map<std::string, std::string> out;
  std::vector<std::string> order;
  auto txn = db.begin_read().value();
  auto t = txn.open_table(table).value();
  if (!t) return out;
  auto cur = txn.cursor(*t).value();
  // A successful step that holds no row ends the walk, in either direction.
  for (auto row = backwards ? cur.last() : cur.first(); row.value(); row = backwards ? cur.prev() : cur.next()) {
    order.emplace_back(as_text((*row)->key));
    out.emplace(as_text((*row)->key), as_text((*row)->value));
  }
  // The returned map sorts itself and would hide a wrong cursor order, so the keys are also kept
  // as visited and compared with a sorted copy. std::string compares bytes as unsigned values,
  // with a prefix before its longer keys.
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  if (backwards) std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted) << "cursor order";
  return out;
}

// The offset keeps every number at six digits, so that text order is numeric order: 2 gives
// row-100002 and 10 gives row-100010, whereas "row-10" would sort before "row-2".
std::string fmt_key(int i) { return "row-" + std::to_string(100000 + i); }

// Adds to or overwrites what the table holds, since create_table keeps the rows of an existing
// table. A failed ASSERT returns from this helper only; the calling test is marked failed but runs
// on.
void put_rows(Database& db, std::string_view table, const std::map<std::string, std::string>& rows) {
  auto txn = db.begin_write().value();
  auto t = txn.create_table(table).value();
  for (const auto& [k, v] : rows) ASSERT_TRUE(txn.put(t, as_bytes(k), as_bytes(v)));
  ASSERT_TRUE(txn.commit());
}

TEST(KvKeys, EmptyShortAndLongKeysRoundTripInOrder) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  const std::string prefix(kMaxInlineKey, 'p');
  std::map<std::string, std::string> rows = {
      {"", "root"},
      {"a", "1"},
      {std::string(kMaxInlineKey, 'p'), "exactly inline"},
      {prefix + "a", "one past inline"},
      {prefix + std::string(3521, 'z'), "4000 bytes"},
      {prefix + std::string(3520, 'z') + "a", "4000 bytes, sorts before"},
      {prefix + "b" + std::string(3000, 'c'), "long, same prefix"},
      {std::string(kMaxInlineKey, 'q') + "x", "long, other prefix"},
      {"zz", "after all"},
  };
  // Ties the literal lengths above to kMaxInlineKey: 3521 more bytes make 4000 only while the
  // limit is 479. If the limit changes, this fails before the boundary cases lose their meaning.
  ASSERT_EQ((prefix + std::string(3521, 'z')).size(), 4000u);
  put_rows(*db, "paths", rows);

  EXPECT_EQ(dump(*db, "paths"), rows);
  EXPECT_EQ(dump(*db, "paths", /*backwards=*/true), rows);

  auto txn = db->begin_read().value();
  auto t = txn.open_table("paths").value().value();
  EXPECT_EQ(txn.count(t).value(), rows.size());
  for (const auto& [k, v] : rows) {
    auto got = txn.get(t, as_bytes(k)).value();
    ASSERT_TRUE(got) << k.size();
    EXPECT_EQ(as_text(*got), v);
  }
  // Same hashed prefix and hash slot would differ only in the rest; a key
  // never stored is absent.
  EXPECT_FALSE(txn.get(t, as_bytes(prefix + "nothing")).value());
}

TEST(KvKeys, LongKeysCanBeReplacedAndRemoved) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  const std::string key = std::string(4000, 'k');
  put_rows(*db, "t", {{key, "old"}, {"x", "y"}});
  // Writing the same 4000-byte key again must find the stored entry and replace it; a second entry
  // would show up in the dump below.
  put_rows(*db, "t", {{key, "new"}});
  EXPECT_EQ(dump(*db, "t"), (std::map<std::string, std::string>{{key, "new"}, {"x", "y"}}));
  {
    auto txn = db->begin_write().value();
    auto t = txn.open_table("t").value().value();
    EXPECT_TRUE(txn.remove(t, as_bytes(key)).value());
    // Removing a key that is already gone, even within the same transaction, succeeds with false
    // rather than an error.
    EXPECT_FALSE(txn.remove(t, as_bytes(key)).value());
    ASSERT_TRUE(txn.commit());
  }
  EXPECT_EQ(dump(*db, "t"), (std::map<std::string, std::string>{{"x", "y"}}));
}

TEST(KvKeys, IntegerKeysKeepNumericOrder) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  // 255 and 256 catch a wrong byte order: stored low byte first, 256 would begin with 00 and sort
  // before 255, which begins with FF. Zero and the largest value cover both ends.
  const std::vector<std::uint64_t> ids = {1ull << 40, 1, 256, 255, 0, ~0ull};
  {
    auto txn = db->begin_write().value();
    auto t = txn.create_table("ops").value();
    // For ~0 the product wraps modulo 2^64 to 2^64 - 3. The check below multiplies in the same
    // unsigned type, so it wraps alike.
    for (auto id : ids) ASSERT_TRUE(txn.put_u64(t, U64Key(id), id * 3));
    ASSERT_TRUE(txn.commit());
  }
  auto txn = db->begin_read().value();
  auto t = txn.open_table("ops").value().value();
  auto cur = txn.cursor(t).value();
  std::vector<std::uint64_t> seen;
  for (auto row = cur.first(); row.value(); row = cur.next()) {
    seen.push_back(decode_u64_key((*row)->key).value());
    EXPECT_EQ(decode_u64_value((*row)->value).value(), seen.back() * 3);
  }
  std::vector<std::uint64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);
  // Seven bytes are one short of a 64-bit value and must be refused, not padded.
  EXPECT_FALSE(decode_u64_value(as_bytes("1234567")));
}

TEST(KvTables, AbsentTablesReadAsNoneAndAreNotCreated) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  {
    auto txn = db->begin_write().value();
    // Absence is a successful result with nothing in it, not an error. The commit that follows
    // makes sure that merely asking did not leave an empty table behind for the reader below.
    EXPECT_FALSE(txn.open_table("ws_state").value());
    ASSERT_TRUE(txn.commit());
  }
  auto reader = db->begin_read().value();
  EXPECT_FALSE(reader.open_table("ws_state").value());

  // A table created after a reader began does not exist in its snapshot.
  put_rows(*db, "late", {{"k", "v"}});
  EXPECT_FALSE(reader.open_table("late").value());
  auto fresh = db->begin_read().value();
  EXPECT_TRUE(fresh.open_table("late").value());
}

TEST(KvTables, DroppedTableIsGoneAfterCommitAndKeptAfterRollback) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  put_rows(*db, "legacy", {{"state", "x"}});
  {
    auto txn = db->begin_write().value();
    ASSERT_TRUE(txn.drop_table("legacy"));
    txn.rollback();
  }
  EXPECT_EQ(dump(*db, "legacy").size(), 1u);
  {
    auto txn = db->begin_write().value();
    ASSERT_TRUE(txn.drop_table("legacy"));
    ASSERT_TRUE(txn.commit());
  }
  EXPECT_FALSE(db->begin_read().value().open_table("legacy").value());
  {
    // Dropped and created again in one transaction: present and empty.
    put_rows(*db, "again", {{"k", "v"}});
    auto txn = db->begin_write().value();
    ASSERT_TRUE(txn.drop_table("again"));
    // The drop is visible inside its own transaction at once, before any commit.
    EXPECT_FALSE(txn.open_table("again").value());
    ASSERT_TRUE(txn.create_table("again"));
    ASSERT_TRUE(txn.commit());
    auto reader = db->begin_read().value();
    auto t = reader.open_table("again").value();
    ASSERT_TRUE(t);
    EXPECT_EQ(reader.count(*t).value(), 0u);
  }
  // The handle must go before the file is opened again, since a second open in the same process is
  // refused while the first is held.
  db.reset();
  // Still gone when the file is opened again.
  auto again = open_db(dir / "t.mdb");
  EXPECT_FALSE(again->begin_read().value().open_table("legacy").value());
}

TEST(KvTransactions, FailedWriteLeavesTheDatabaseAsBefore) {
  TempDir dir;
  auto db = open_db(dir / "t.mdb");
  const std::map<std::string, std::string> before = {{"a", "1"}, {"b", "2"}};
  put_rows(*db, "t", before);

  oslayer::fault::Guard faults;
  // Armed after the setup, so only the puts below are counted: "a" and "c" use up the two passes
  // and "d" gets the disk-full error.
  faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().pass(2).fail(oslayer::win_error::kDiskFull));
  {
    auto txn = db->begin_write().value();
    auto t = txn.open_table("t").value().value();
    ASSERT_TRUE(txn.put(t, as_bytes("a"), as_bytes("changed")));
    ASSERT_TRUE(txn.put(t, as_bytes("c"), as_bytes("new")));
    auto third = txn.put(t, as_bytes("d"), as_bytes("fails"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind(), vesk_core::error::CoreErrorKind::Database);
    // Nothing more can be done with it, and it cannot be committed.
    EXPECT_FALSE(txn.put(t, as_bytes("e"), as_bytes("after")));
    EXPECT_FALSE(txn.commit());
  }
  EXPECT_EQ(dump(*db, "t"), before);

  // An uncommitted transaction changes nothing either.
  {
    auto txn = db->begin_write().value();
    auto t = txn.open_table("t").value().value();
    // The script is spent after its single failure, so this put succeeds. The transaction then
    // leaves its scope without a commit.
    ASSERT_TRUE(txn.put(t, as_bytes("a"), as_bytes("dropped")));
  }
  EXPECT_EQ(dump(*db, "t"), before);
  // A commit that fails to reach the disk stores nothing.
  faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull));
  {
    auto txn = db->begin_write().value();
    auto t = txn.open_table("t").value().value();
    ASSERT_TRUE(txn.put(t, as_bytes("a"), as_bytes("lost")));
    EXPECT_FALSE(txn.commit());
  }
  EXPECT_EQ(dump(*db, "t"), before);
}

TEST(KvTransactions, FullMapFailsTheTransactionAndKeepsEarlierData) {
  TempDir dir;
  // The map is 1 MiB, while the loop below offers up to 64 values of 64 KiB, 4 MiB in all, so it
  // has to fill long before the loop runs out.
  auto db = open_db(dir / "t.mdb", 1u << 20);
  put_rows(*db, "t", {{"kept", "yes"}});
  const std::vector<std::uint8_t> big(64 * 1024, 7);
  bool full = false;
  {
    auto txn = db->begin_write().value();
    auto t = txn.open_table("t").value().value();
    for (int i = 0; i < 64 && !full; ++i) {
      auto put = txn.put(t, U64Key(static_cast<std::uint64_t>(i)), big);
      if (!put) {
        full = true;
        EXPECT_NE(put.error().to_string().find("MDB_MAP_FULL"), std::string::npos) << put.error().to_string();
      }
    }
    // The failed put has spoiled the whole transaction, so the big values that did fit are
    // discarded with it, leaving room for the small write below.
    EXPECT_FALSE(txn.commit());
  }
  ASSERT_TRUE(full);
  EXPECT_EQ(dump(*db, "t"), (std::map<std::string, std::string>{{"kept", "yes"}}));
  put_rows(*db, "t", {{"later", "fits"}});
  EXPECT_EQ(dump(*db, "t").size(), 2u);
}

TEST(KvTransactions, ReleasedReadPagesReadTheSameBeneathOpenTransactions) {
  // Views taken before the release, a write meanwhile, and the snapshots of
  // both an older and a newer reader all read their own bytes after it.
  TempDir dir;
  auto db = open_db(dir / "w.mdb");
  std::map<std::string, std::string> rows;
  // 600 values of 5000 bytes make 3,000,000 bytes, about 2930 KiB, which leaves room above the
  // 2048 KiB drop expected after the release.
  for (int i = 0; i < 600; ++i) rows[fmt_key(i)] = std::string(5000, static_cast<char>('a' + i % 26));
  // Long keys in the hashed form, whose cursor steps seek with keys of their own.
  rows[std::string(600, 'z') + "1"] = "long one";
  rows[std::string(600, 'z') + "2"] = "long two";
  put_rows(*db, "t", rows);

  auto old_reader = db->begin_read().value();
  const auto t = old_reader.open_table("t").value().value();
  // Values stay views into the map; a long key is rebuilt in the cursor's
  // buffer, so keys are copied.
  std::vector<std::pair<std::string, Bytes>> views;
  auto cur = old_reader.cursor(t).value();
  for (auto row = cur.first().value(); row; row = cur.next().value())
    views.emplace_back(as_text(row->key), row->value);
  // Touching each byte brings the value pages into memory, so that there is something to release.
  // The sum is printed with the expectation below, which keeps the loop from being optimised away.
  std::size_t sum = 0;
  for (const auto& [key, value] : views)
    for (const std::uint8_t byte : value) sum += byte;
  const std::size_t read = vesk_testing::resident_file_kib();
  db->release_read_pages();
  // The 3 MB read leave this process's resident size.
  EXPECT_GT(read, vesk_testing::resident_file_kib() + 2048) << sum;
  // Commits while old_reader is still open: its snapshot must keep the 5000-byte value of
  // row-100000 while newer readers see "changed". The second release then covers the state after
  // the write.
  put_rows(*db, "t", {{fmt_key(0), "changed"}});
  db->release_read_pages();

  // Must hold before the loop, which advances an iterator over rows once per view and would
  // otherwise run past the end. Both sequences are in byte order, so they can be compared in step.
  ASSERT_EQ(views.size(), rows.size());
  auto expected = rows.begin();
  for (const auto& [key, value] : views) {
    EXPECT_EQ(key, expected->first);
    EXPECT_EQ(as_text(value), expected->second);
    ++expected;
  }
  // rows still holds the old value here; it is changed only after dump has read the new state, so
  // each reader is compared with its own version.
  EXPECT_EQ(old_reader.get_text(t, as_bytes(fmt_key(0))).value(), rows[fmt_key(0)]);
  auto changed = dump(*db, "t");
  rows[fmt_key(0)] = "changed";
  EXPECT_EQ(changed, rows);
}

TEST(KvOpen, MissingFileWithoutCreateIsAnErrorAndCreatesNothing) {
  TempDir dir;
  auto db = Database::open(dir / "none.mdb", OpenOptions{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), vesk_core::error::CoreErrorKind::Database);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));
}

TEST(KvOpen, ForeignFileIsRefused) {
  TempDir dir;
  vesk_testing::write_file(dir / "junk.mdb", std::string(8192, 'x'));
  auto db = Database::open(dir / "junk.mdb", OpenOptions{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), vesk_core::error::CoreErrorKind::Database);
  // The refusal must also leave the foreign content as it was, not initialise a database over it.
  EXPECT_EQ(vesk_testing::read_file(dir / "junk.mdb"), std::string(8192, 'x'));
}

TEST(KvOpen, SecondOpenInThisProcessOrAnotherIsAlreadyOpen) {
  TempDir dir;
  const auto path = dir / "held.mdb";
  auto db = open_db(path);
  put_rows(*db, "t", {{"a", "1"}});

  auto twice = Database::open(path, OpenOptions{});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Database error: Database already open. Cannot acquire lock.");

  // Another path to the same file is the same file.
  std::filesystem::create_symlink(path, dir / "link.mdb");
  EXPECT_FALSE(Database::open(dir / "link.mdb", OpenOptions{}));

  // A new process knows nothing of this one's open files, so its refusal must come from a lock
  // that is visible between processes.
  auto child = vesk_testing::ChildProcess::spawn_self("open_db", {path.string()});
  EXPECT_EQ(child.receive(), "Database error: Database already open. Cannot acquire lock.");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(dump(*db, "t").size(), 1u);

  // Released with the last handle.
  db.reset();
  // put_rows and dump only borrowed the database by reference, so the reset above dropped the last
  // owner, and this open must succeed.
  EXPECT_TRUE(Database::open(path, OpenOptions{}));
}

}  // namespace kv_test
