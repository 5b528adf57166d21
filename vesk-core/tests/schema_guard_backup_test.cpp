#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "oslayer/fault.hpp"
#include "vesk-core/schema_guard.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_core::schema_guard {
namespace schema_guard_backup_test {

namespace fs = std::filesystem;
using oslayer::fault::Guard;
using oslayer::fault::Op;
using oslayer::fault::Script;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool all_of_class(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower_hex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

// "{stem}-v{from}-{YYYYMMDD}-{HHMMSS}-{6 hex}.{ext}"
void expect_backup_name(const std::string& name, std::string_view stem, std::uint32_t from,
                        std::string_view ext) {
  const std::string head = std::string(stem) + "-v" + std::to_string(from) + "-";
  const std::string tail = "." + std::string(ext);
  ASSERT_TRUE(name.starts_with(head) && name.ends_with(tail)) << name;
  const std::string_view mid = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
  ASSERT_EQ(mid.size(), 8u + 1 + 6 + 1 + 6) << name;
  EXPECT_TRUE(all_of_class(mid.substr(0, 8), digit)) << name;
  EXPECT_EQ(mid[8], '-');
  EXPECT_TRUE(all_of_class(mid.substr(9, 6), digit)) << name;
  EXPECT_EQ(mid[15], '-');
  EXPECT_TRUE(all_of_class(mid.substr(16, 6), lower_hex)) << name;
}

TEST(BackupBeforeUpgrade, NothingToBackUpCreatesNoFolder) {
  vesk_testing::TempDir dir;
  auto missing = backup_before_upgrade(dir / "workspace.mdb", 1);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  vesk_testing::write_file(dir / "empty.mdb", "");
  auto empty = backup_before_upgrade(dir / "empty.mdb", 1);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  EXPECT_FALSE(fs::exists(dir / kBackupFolderName));
}

TEST(BackupBeforeUpgrade, CopiesIntoBackupFolderUnderVersionedName) {
  struct Case {
    const char* db;
    std::uint32_t from;
    const char* stem;
    const char* ext;
  };
  const Case cases[] = {
      {"workspace.mdb", 1, "workspace", "mdb"},
      {"oplog.mdb", 0, "oplog", "mdb"},
      {"legacy", 7, "legacy", "mdb"},
      {"state.db.bak", 2, "state.db", "bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    vesk_testing::TempDir dir;
    const fs::path db = dir / ".vesk" / c.db;
    const std::vector<std::uint8_t> content = vesk_testing::pattern_bytes((1 << 20) + 123);
    vesk_testing::write_file(db, content);
    const std::string day_before = oslayer::clock::compact_timestamp(oslayer::clock::utc_now()).substr(0, 8);
    auto backup = backup_before_upgrade(db, c.from);
    ASSERT_TRUE(backup) << backup.error().to_string();
    ASSERT_TRUE(backup->has_value());
    const fs::path b = **backup;
    EXPECT_EQ(b.parent_path(), dir / ".vesk" / kBackupFolderName);
    expect_backup_name(b.filename().string(), c.stem, c.from, c.ext);
    const std::string day_after = oslayer::clock::compact_timestamp(oslayer::clock::utc_now()).substr(0, 8);
    const std::string head = std::string(c.stem) + "-v" + std::to_string(c.from) + "-";
    const std::string day = b.filename().string().substr(head.size(), 8);
    EXPECT_TRUE(day == day_before || day == day_after) << b;
    EXPECT_EQ(vesk_testing::read_bytes(b), content);
    EXPECT_EQ(vesk_testing::read_bytes(db), content);
    EXPECT_EQ(names_in(b.parent_path()), std::vector<std::string>{b.filename().string()});
  }
}

TEST(BackupBeforeUpgrade, BackupsInOneSecondGetDistinctNames) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "workspace.mdb", "data");
  auto a = backup_before_upgrade(dir / "workspace.mdb", 1);
  auto b = backup_before_upgrade(dir / "workspace.mdb", 1);
  ASSERT_TRUE(a && b && a->has_value() && b->has_value());
  EXPECT_NE(**a, **b);
  EXPECT_EQ(names_in(dir / kBackupFolderName).size(), 2u);
}

TEST(BackupBeforeUpgrade, FailedCopyOrRenameLeavesNoPartialBackup) {
  struct Case {
    const char* name;
    Op op;
    Script script;
    bool refuse_first_removal;
  };
  const Case cases[] = {
      {"second write", Op::Write, Script().pass(1).fail(oslayer::win_error::kDiskFull), false},
      {"flush", Op::Fsync, Script().fail(oslayer::win_error::kDiskFull), false},
      {"rename", Op::Rename, Script().fail(oslayer::win_error::kDiskFull), false},
      {"rename, temp removal refused once", Op::Rename,
       Script().fail(oslayer::win_error::kInvalidParameter), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    const fs::path db = dir / "workspace.mdb";
    vesk_testing::write_file(db, vesk_testing::pattern_bytes((1 << 20) + 123));
    Guard faults;
    faults.arm(c.op, c.script);
    if (c.refuse_first_removal) faults.arm(Op::Remove, Script().fail(oslayer::win_error::kAccessDenied));
    auto r = backup_before_upgrade(db, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::CoreErrorKind::Io);
    if (c.refuse_first_removal) {
      EXPECT_EQ(oslayer::fault::hits(Op::Remove), 2u);
    }
    oslayer::fault::disarm_all();
    EXPECT_TRUE(names_in(dir / kBackupFolderName).empty());
  }
}

}  // namespace schema_guard_backup_test
}  // namespace vesk_core::schema_guard
