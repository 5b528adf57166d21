/*
 * Checks what happens to a workspace database when it is opened through the schema check: which
 * files are accepted, which rows are left behind, and when the file is first copied aside. Tests
 * that need earlier content write it with seed, which closes the database again so that the check
 * can open the same path, and then read the result back through schema_rows and backups. Raw bytes
 * taken between seeding and checking show whether a refused file was left untouched and whether a
 * backup matches the original. Two further tests exercise the version parser and the retrying open
 * directly.
 */
#include "vesk-oplog/schema.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace schema_test {

using namespace vesk_oplog;
using vesk_testing::TempDir;

using Rows = std::map<std::string, std::string>;

// A database written directly through the KV layer, as an older or newer
// build would have left it.
void seed(const std::filesystem::path& path, const std::map<std::string, Rows>& tables) {
  // The handle is local, so the file is released when seed returns and the test can open it again.
  // The transaction is declared later and is therefore destroyed first.
  auto db = kv::Database::open(path, kv::OpenOptions{.create = true}).value();
  auto txn = db->begin_write().value();
  for (const auto& [name, rows] : tables) {
    auto t = txn.create_table(name).value();
    // A failed ASSERT leaves only seed, before the commit; the calling test records the failure
    // but carries on.
    for (const auto& [k, v] : rows) ASSERT_TRUE(txn.put(t, kv::as_bytes(k), kv::as_bytes(v)));
  }
  ASSERT_TRUE(txn.commit());
}

Rows schema_rows(kv::Database& db) {
  Rows out;
  auto txn = db.begin_read().value();
  auto t = txn.open_table(schema::kSchemaTable).value();
  // A missing table reads as an empty map, so the comparison in the test fails with a readable
  // difference.
  if (!t) return out;
  auto cur = txn.cursor(*t).value();
  // Each step gives a result wrapping an optional pair: value() unwraps the result, and an empty
  // optional ends the loop.
  for (auto row = cur.first(); row.value(); row = cur.next())
    out.emplace(kv::as_text((*row)->key), kv::as_text((*row)->value));
  return out;
}

std::vector<std::string> backups(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code, a missing folder gives an end iterator and no exception, so a folder that
  // was never made counts as no backups.
  for (const auto& e : std::filesystem::directory_iterator(dir / "pre-upgrade-backups", ec))
    names.push_back(e.path().filename().string());
  return names;
}

// Expected rows after a successful open when no creator was recorded before. Tests compare the
// whole map, so a surplus row fails as surely as a wrong one.
const Rows current_rows = {{"created_by_version", "1.0.0"},
                           {"format_version", "2"},
                           {"last_writer_version", "1.0.0"},
                           {"migration_state", "clean"},
                           {"min_reader_version", "2"}};

TEST(SchemaGuard, NewDatabaseGetsExactlyTheFiveRowsAndNoBackup) {
  TempDir dir;
  auto db = schema::check_schema_meta(dir / "workspace.mdb", true);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(schema_rows(**db), current_rows);
  EXPECT_TRUE(backups(dir.path()).empty());
}

TEST(SchemaGuard, OpenWithoutCreateNeedsTheFile) {
  TempDir dir;
  auto db = schema::check_schema_meta(dir / "workspace.mdb", false);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), vesk_core::error::CoreErrorKind::Database);
  // The refused open must not leave an empty file behind, because a zero-length file is accepted
  // as a new database.
  EXPECT_FALSE(std::filesystem::exists(dir / "workspace.mdb"));
}

TEST(SchemaGuard, ReopenKeepsCreatorAndRewritesTheRest) {
  TempDir dir;
  const auto path = dir / "workspace.mdb";
  // The format is current, so no backup is due. The dirty state must become clean, the absent
  // min_reader_version must be added and the last writer replaced, while the creator stays 0.9.0.
  seed(path, {{"_vesk_schema_meta",
               {{"created_by_version", "0.9.0"}, {"format_version", "2"}, {"last_writer_version", "0.9.0"},
                {"migration_state", "dirty"}}},
              {"ws_meta_v2", {{"meta", "x"}}}});
  auto db = schema::check_schema_meta(path, false);
  ASSERT_TRUE(db) << db.error().to_string();
  Rows expected = current_rows;
  expected["created_by_version"] = "0.9.0";
  EXPECT_EQ(schema_rows(**db), expected);
  EXPECT_TRUE(backups(dir.path()).empty());
}

TEST(SchemaGuard, NewerFormatsAreRefusedAndTheFileIsLeftAsItWas) {
  struct Case {
    const char* format;
    const char* min_reader;
    std::uint32_t found;
  };
  // Either row can cause the refusal. The message reports the recorded format when there is one,
  // so format 2 with minimum reader 3 reports 2; with no format row it reports the minimum reader,
  // 7.
  const Case cases[] = {{"3", nullptr, 3}, {"2", "3", 2}, {nullptr, "7", 7}};
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "workspace.mdb";
    Rows rows;
    if (c.format) rows["format_version"] = c.format;
    if (c.min_reader) rows["min_reader_version"] = c.min_reader;
    seed(path, {{"_vesk_schema_meta", rows}, {"ws_meta_v2", {{"meta", "x"}}}});
    const auto before = vesk_testing::read_bytes(path);

    auto db = schema::check_schema_meta(path, false);
    ASSERT_FALSE(db) << c.found;
    EXPECT_EQ(db.error().to_string(),
              fmt::format("Unsupported workspace.mdb format version {} (this Vesk binary supports versions "
                          "1..=2; upgrade Vesk to open this data safely)",
                          c.found));
    EXPECT_EQ(vesk_testing::read_bytes(path), before) << c.found;
    EXPECT_TRUE(backups(dir.path()).empty());
    // Refused without holding the file.
    EXPECT_TRUE(kv::Database::open(path, kv::OpenOptions{}));
  }
}

TEST(SchemaGuard, OlderOrUnrecordedFormatsAreCopiedAsideBeforeTheRowsAreWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> format;
    std::map<std::string, Rows> data;
    std::optional<std::uint32_t> backup_from;  // none: no backup expected
  };
  const std::map<std::string, Rows> meta = {{"ws_meta_v2", {{"meta", "x"}}}};
  // "abc" does not parse, so it counts as version 0 and is backed up, but only if there is data
  // besides the schema table. A lone ws_state table is such data. "+2" parses as the current
  // version 2 and needs no copy.
  const Case cases[] = {
      {"version 1", "1", meta, 1},
      {"unparsable, with data", "abc", meta, 0},
      {"unparsable, no data", "abc", {}, std::nullopt},
      {"legacy ws_state only", std::nullopt, {{"ws_state", {{"state", "old"}}}}, 0},
      {"plus sign", "+2", meta, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "workspace.mdb";
    auto tables = c.data;
    // Without a format the schema table is not created at all, which differs from a table lacking
    // the row.
    if (c.format) tables["_vesk_schema_meta"] = {{"format_version", *c.format}};
    seed(path, tables);
    const auto before = vesk_testing::read_bytes(path);

    auto db = schema::check_schema_meta(path, false);
    ASSERT_TRUE(db) << c.name << ": " << db.error().to_string();
    EXPECT_EQ(schema_rows(**db), current_rows) << c.name;
    const auto names = backups(dir.path());
    if (!c.backup_from) {
      EXPECT_TRUE(names.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(names.size(), 1u) << c.name;
    const std::string prefix = fmt::format("workspace-v{}-", *c.backup_from);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    // For version 1 the prefix "workspace-v1-" has 13 characters, so the whole name has 13 + 26 =
    // 39.
    EXPECT_EQ(names[0].size(), prefix.size() + 15 + 1 + 6 + 4) << names[0];  // date-time, '-', 6 hex, ".mdb"
    // Equality with the bytes from before the call shows that the copy was taken before any row
    // was written.
    EXPECT_EQ(vesk_testing::read_bytes(dir.path() / "pre-upgrade-backups" / names[0]), before) << c.name;
  }
}

TEST(SchemaGuard, ZeroLengthFileIsANewDatabase) {
  TempDir dir;
  const auto path = dir / "workspace.mdb";
  vesk_testing::write_file(path, "");
  // Creation is not requested, yet an existing empty file is filled in, unlike a missing one.
  auto db = schema::check_schema_meta(path, false);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(schema_rows(**db), current_rows);
  EXPECT_TRUE(backups(dir.path()).empty());
}

TEST(SchemaGuard, RecordedVersionsParseAsPlainDecimals) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value; one more is rejected instead of wrapping to 0. One
  // leading plus is allowed, but spaces and a minus are not.
  const Case cases[] = {{"2", 2},         {"+2", 2},           {"0", 0},           {"4294967295", 4294967295u},
                        {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"++2", std::nullopt},
                        {" 2", std::nullopt}, {"2 ", std::nullopt}, {"4294967296", std::nullopt}, {"abc", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(schema::parse_recorded_version(c.text), c.value) << c.text;
}

TEST(SchemaGuard, RetryingOpenWaitsForAHeldFileAndReturnsOtherFailuresAtOnce) {
  TempDir dir;
  const auto path = dir / "workspace.mdb";
  auto held = kv::Database::open(path, kv::OpenOptions{.create = true}).value();
  // The file stays held for about 100 ms, so the open below has to outlast the lock to succeed.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  auto db = schema::open_database_retrying("workspace.mdb", false, path);
  // Join before any assertion that can return: destroying a joinable std::thread terminates the
  // process.
  release.join();
  EXPECT_TRUE(db) << db.error().to_string();

  // A file of plain text fails for a reason other than a lock, so waiting could not help.
  vesk_testing::write_file(dir / "junk.mdb", std::string(8192, 'x'));
  const auto start = std::chrono::steady_clock::now();
  auto junk = schema::open_database_retrying("junk.mdb", false, dir / "junk.mdb");
  ASSERT_FALSE(junk);
  EXPECT_FALSE(schema::is_already_open_error(junk.error().to_string()));
  // The one-second limit separates an immediate failure from one that was retried for a while.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  EXPECT_TRUE(schema::is_already_open_error("Database error: Database already open. Cannot acquire lock."));
  EXPECT_FALSE(schema::is_already_open_error("Database error: MDB_INVALID"));
}

}  // namespace schema_test
