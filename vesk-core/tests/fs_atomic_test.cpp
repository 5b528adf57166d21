/*
 * Tests the replacement of files by writing a temporary file beside the target and renaming it
 * over, so that a reader or a crash meets either the old or the new content. Failures are produced
 * by arming a scripted fault for one kind of system call, then running the real function and
 * checking the target, the folder listing and the number of calls. Retry waits are normally
 * recorded instead of slept. Faults, the sleep hook, environment variables, the umask and the
 * current folder belong to the whole process, so small guard objects or explicit resets put them
 * back. The final test kills a child process in the middle of a write.
 */
#include "vesk-core/fs_atomic.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_core::fs_atomic {
namespace fs_atomic_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oslayer::fault::Guard;
using oslayer::fault::Op;
using oslayer::fault::Script;
namespace win_error = oslayer::win_error;

// Directory order is unspecified, so the names are sorted before they are compared. Names that
// begin with a dot are listed too, which is how a forgotten temporary file gets noticed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_lower_hex(std::string_view s, std::size_t len) {
  return s.size() == len && std::all_of(s.begin(), s.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

// An empty string is refused; the quarantine test depends on that before it calls stoll.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// ".{name}.{32 hex}.tmp"
bool is_temp_name_of(std::string_view file, std::string_view name) {
  const std::string head = "." + std::string(name) + ".";
  if (!file.starts_with(head) || !file.ends_with(".tmp")) return false;
  // The 4 is the length of ".tmp". If the head and the ending share a dot, the subtraction wraps:
  // ".state.json.tmp" has 15 characters and its head 12, so 15 - 12 - 4 becomes a huge count.
  // substr then returns just "tmp", which fails the length test of 32.
  return is_lower_hex(file.substr(head.size(), file.size() - head.size() - 4), 32);
}

// Gives the nine permission bits only. A failed stat gives 0, so a missing file can't pass for
// 0600 or 0644.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Records the waits of atomic_replace instead of sleeping.
class SleepRecorder {
 public:
  // The list is emptied before the hook goes in, so waits of an earlier test don't show up. All
  // recorders share one list: a second one created while the first is alive would wipe its
  // entries.
  SleepRecorder() {
    std::lock_guard lock(mutex());
    waits().clear();
    previous_ = set_retry_sleep(&record);
  }
  ~SleepRecorder() { set_retry_sleep(previous_); }
  // Returns a copy made under the lock, so the caller can compare it while the hook stays
  // installed.
  std::vector<long> taken() const {
    std::lock_guard lock(mutex());
    return waits();
  }

 private:
  // The lock and the list are static because the hook is a plain function pointer and can't carry
  // a reference to an object.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<long>& waits() {
    static std::vector<long> w;
    return w;
  }
  static void record(std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex());
    waits().push_back(static_cast<long>(ms.count()));
  }
  // The hook found at construction; the destructor puts it back, so recorders must end in reverse
  // order of creation.
  RetrySleepFn previous_;
};

// Sets or clears an environment variable for one test.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv or unsetenv may invalidate the
  // pointer from getenv. Only the pointer to the name is kept, so the name must outlive the
  // object, as a literal does. A null value removes the variable, while "" leaves it set but
  // empty.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable did not exist before, so the destructor removes it instead of setting
  // it to "".
  std::optional<std::string> old_;
};

// The current folder belongs to the process, not the thread, so nothing else should resolve
// relative paths while this object is alive.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(FsAtomicNames, TempLockAndFallbackNames) {
  struct Case {
    fs::path target;
    fs::path parent;
    std::string name_part;
  };
  // A final part of ".." and a name that is not valid UTF-8 can't be used in the temporary name,
  // so "vesk-file" stands in. The folder is still the target's own in both cases.
  const Case cases[] = {
      {"folder/state.json", "folder", "state.json"},
      {"state.json", "", "state.json"},
      {"/abs/dir/prefs.toml", "/abs/dir", "prefs.toml"},
      {"folder/..", "folder", "vesk-file"},
      {std::string("folder/bad\xff\xfe"), "folder", "vesk-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    const fs::path a = temp_path_for(c.target);
    const fs::path b = temp_path_for(c.target);
    // Two calls for one target must differ, or two writers at the same time would share a
    // temporary file.
    EXPECT_NE(a, b);
    // The temporary file has to sit in the target's folder, since a rename works only within one
    // file system.
    EXPECT_EQ(a.parent_path(), c.parent);
    EXPECT_TRUE(is_temp_name_of(a.filename().string(), c.name_part)) << a;
  }

  // The ending is appended and does not replace the extension. "queue" and "queue.json" therefore
  // get different locks.
  EXPECT_EQ(lock_path_for("dir/credentials.json"), fs::path("dir/credentials.json.lock"));
  EXPECT_EQ(lock_path_for("dir/queue"), fs::path("dir/queue.lock"));
  EXPECT_EQ(lock_path_for("queue.json"), fs::path("queue.json.lock"));
}

TEST(WriteFileAtomic, CreatesFolderChainReplacesAndLeavesNoTemp) {
  vesk_testing::TempDir dir;
  const fs::path target = dir / "a/b/c/state.json";
  // None of the folders a, b and c exists yet; the write has to create them.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first"), false));
  EXPECT_EQ(vesk_testing::read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("second, longer"), false));
  EXPECT_EQ(vesk_testing::read_file(target), "second, longer");
  // Empty content is a valid write that leaves a file of zero bytes, not a request to remove the
  // target.
  ASSERT_TRUE(write_file_atomic(target, std::string_view(""), false));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, BareFileNameLandsInCurrentFolder) {
  vesk_testing::TempDir dir;
  // Declared after the TempDir and so destroyed before it: the process leaves the folder before
  // the folder goes away.
  CurrentDir cd(dir.path());
  ASSERT_TRUE(write_file_atomic("bare.json", std::string_view("{}"), false));
  EXPECT_EQ(vesk_testing::read_file(dir / "bare.json"), "{}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bare.json"});
}

TEST(WriteFileAtomic, HardenedFileIsOwnerOnlyWhateverTheUserName) {
  const char* user_values[] = {nullptr, "", "  ", "alice"};
  for (const char* user : user_values) {
    SCOPED_TRACE(user ? user : "(unset)");
    // Neither a missing nor a blank USERNAME may weaken the protection or make the write fail.
    EnvVar username("USERNAME", user);
    vesk_testing::TempDir dir;
    const fs::path target = dir / "credentials.json";
    // The target starts out readable by everyone, so the later 0600 shows that the old file's mode
    // is not carried over.
    vesk_testing::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, std::string_view("{\"secret\":1}"), true));
    EXPECT_EQ(vesk_testing::read_file(target), "{\"secret\":1}");
    EXPECT_EQ(mode_of(target), 0600u);
    // A missing path counts as success here.
    EXPECT_TRUE(restrict_acl_to_owner(dir / "missing"));
  }
}

TEST(WriteFileAtomic, AProgramCanBeRunAndAPlainFileCannot) {
  vesk_testing::TempDir dir;
  // A fixed umask makes the modes predictable: 0777 without 022 is 0755 for the program, and 0666
  // without 022 is 0644 for the data file.
  const mode_t old_mask = ::umask(022);
  const std::vector<std::uint8_t> bytes{'#', '!'};
  ASSERT_TRUE(write_program_atomic(dir / "tool", bytes));
  ASSERT_TRUE(write_file_atomic(dir / "data", bytes, false));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "tool"), 0755u);
  EXPECT_EQ(mode_of(dir / "data"), 0644u);
  EXPECT_EQ(vesk_testing::read_file(dir / "tool"), "#!");
}

TEST(WriteFileAtomic, ConcurrentWritersNeverTearTheTarget) {
  vesk_testing::TempDir dir;
  const fs::path target = dir / "shared.json";
  // Different letters and different lengths make a mixture, a truncated read or an empty read
  // unequal to both texts.
  const std::string a(64 * 1024, 'a');
  const std::string b(32 * 1024, 'b');
  // The target must exist before the reader starts, or its first reads would be counted as torn.
  ASSERT_TRUE(write_file_atomic(target, std::string_view(a), false));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string seen = vesk_testing::read_file(target);
      if (seen != a && seen != b) torn.fetch_add(1);
    }
  });
  auto writer = [&](const std::string& text) {
    int failures = 0;
    for (int i = 0; i < 50; ++i)
      if (!write_file_atomic(target, std::string_view(text), false)) ++failures;
    return failures;
  };
  // Each counter is written by one thread and read after the join, so a plain int is enough.
  int failures_a = 0;
  int failures_b = 0;
  std::thread wa([&] { failures_a = writer(a); });
  std::thread wb([&] { failures_b = writer(b); });
  wa.join();
  wb.join();
  // The reader is stopped only after both writers have finished, so it watches the target through
  // all 100 replacements.
  stop.store(true);
  reader.join();
  EXPECT_EQ(failures_a + failures_b, 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(WriteFileAtomic, FailedStepLeavesTargetAndNoTemp) {
  struct Case {
    const char* name;
    Op op;
    Script script;
    // The part of the message that names the failed step, so that a failure elsewhere can't pass
    // for the expected one.
    const char* op_text;
  };
  // The rename row arms 100 failures so that they outlast the ten attempts. The other rows fail
  // once, which shows that those steps are not retried.
  const Case cases[] = {
      {"write", Op::Write, Script().fail(win_error::kDiskFull), "write temp file"},
      {"short write of zero", Op::Write, Script().short_write(0), "write temp file"},
      {"sync", Op::Fsync, Script().fail(win_error::kDiskFull), "sync temp file"},
      {"rename held", Op::Rename, Script().fail(win_error::kSharingViolation, 100), "atomic replace"},
      {"create", Op::Open, Script().fail(win_error::kAccessDenied), "create temp file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    const fs::path target = dir / "state.json";
    vesk_testing::write_file(target, "old content");
    // Without the recorder the held rename would really sleep 15 + 30 + ... + 135 = 675 ms.
    SleepRecorder sleeps;
    Guard faults;
    faults.arm(c.op, c.script);
    auto r = write_file_atomic(target, std::string_view("new content"), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::CoreErrorKind::Io);
    EXPECT_NE(r.error().to_string().find(c.op_text), std::string::npos) << r.error().to_string();
    // Faults are switched off before the folder is examined, so that none is left armed during the
    // checks.
    oslayer::fault::disarm_all();
    EXPECT_EQ(vesk_testing::read_file(target), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteFileAtomic, CleanupRetriesARefusedTempRemoval) {
  vesk_testing::TempDir dir;
  const fs::path target = dir / "state.json";
  Guard faults;
  // The write fault forces the cleanup path, and the remove fault then refuses the first deletion.
  faults.arm(Op::Write, Script().fail(win_error::kDiskFull));
  faults.arm(Op::Remove, Script().fail(win_error::kAccessDenied));
  ASSERT_FALSE(write_file_atomic(target, std::string_view("x"), false));
  // One refused call and one that works. A single attempt would leave the temporary file in the
  // folder, which has to be empty because the target never existed.
  EXPECT_EQ(oslayer::fault::hits(Op::Remove), 2u);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

struct RetryCase {
  const char* name;
  Script script;
  bool ok;
  // Number of rename calls, the first attempt included.
  std::uint64_t renames;
  // Expected waits in milliseconds, in order; a retry without a wait leaves no entry.
  std::vector<long> waits;
};

TEST(AtomicReplace, RetryScheduleFollowsTheErrorClass) {
  // The wait after attempt n is 15 * n ms, up to ten attempts and so at most nine waits. The first
  // access denial is retried without a wait but still uses up its attempt, which is why the next
  // wait is 30 and not 15. Permanent denial therefore records eight waits, while permanent sharing
  // violations record nine. An error of another class, such as a full disk, ends the loop after
  // one call.
  const RetryCase cases[] = {
      {"first access denial retries at once", Script().fail(win_error::kAccessDenied), true, 2, {}},
      {"sharing violations wait 15 30 45 60", Script().fail(win_error::kSharingViolation, 4), true, 5,
       {15, 30, 45, 60}},
      {"a second denial waits like a sharing violation", Script().fail(win_error::kAccessDenied, 2),
       true, 3, {30}},
      {"denial then sharing", Script().fail(win_error::kAccessDenied).fail(win_error::kSharingViolation),
       true, 3, {30}},
      {"held for good: ten attempts, nine waits", Script().fail(win_error::kSharingViolation, 50), false,
       10, {15, 30, 45, 60, 75, 90, 105, 120, 135}},
      {"denied for good: ten attempts", Script().fail(win_error::kAccessDenied, 50), false, 10,
       {30, 45, 60, 75, 90, 105, 120, 135}},
      {"other errors fail at once", Script().fail(win_error::kDiskFull, 50), false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    const fs::path from = dir / ".t.tmp";
    const fs::path to = dir / "t.json";
    vesk_testing::write_file(from, "new");
    vesk_testing::write_file(to, "old");
    SleepRecorder sleeps;
    Guard faults;
    faults.arm(Op::Rename, c.script);
    auto r = atomic_replace(from, to);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(oslayer::fault::hits(Op::Rename), c.renames);
    EXPECT_EQ(sleeps.taken(), c.waits);
    // After a final failure the old content must still be there, since the target is never removed
    // to make room for the new file.
    EXPECT_EQ(vesk_testing::read_file(to), c.ok ? "new" : "old");
  }
}

TEST(AtomicReplace, ErrorNamesOperationTargetAndLastError) {
  vesk_testing::TempDir dir;
  const fs::path from = dir / ".t.tmp";
  const fs::path to = dir / "t.json";
  vesk_testing::write_file(from, "new");
  SleepRecorder sleeps;
  Guard faults;
  // Ten failures match the ten attempts exactly; an eleventh call would succeed and break the
  // test.
  faults.arm(Op::Rename, Script().fail(win_error::kSharingViolation, 10));
  auto r = atomic_replace(from, to);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "I/O error: atomic replace '" + to.string() +
                "': The process cannot access the file because it is being used by another "
                "process. (os error 32)");
  ASSERT_NE(r.error().io(), nullptr);
  // The numeric code survives the added context, so callers need not parse it out of the text.
  EXPECT_EQ(r.error().io()->os_code, win_error::kSharingViolation);
}

TEST(AtomicReplace, MissingSourceFailsAfterOneAttempt) {
  vesk_testing::TempDir dir;
  SleepRecorder sleeps;
  Guard faults;
  // The script lets the calls through, so the error comes from the real rename while the calls are
  // still counted.
  faults.arm(Op::Rename, Script().pass(20));
  auto r = atomic_replace(dir / "absent.tmp", dir / "t.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io()->kind, oslayer::IoErrorKind::NotFound);
  EXPECT_EQ(oslayer::fault::hits(Op::Rename), 1u);
  EXPECT_TRUE(sleeps.taken().empty());
}

// No SleepRecorder here: the hold ends with time, so the waits must really pass.
TEST(AtomicReplace, TargetHeldFor100msIsReplacedWithRealWaits) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / ".t.tmp", "new");
  Guard faults;
  faults.arm(Op::Rename, Script().fail_for(win_error::kSharingViolation, 100ms));
  const auto start = oslayer::clock::monotonic_now();
  ASSERT_TRUE(atomic_replace(dir / ".t.tmp", dir / "t.json"));
  // The first three waits add up to only 90 ms, so an early success would mean the hold was not
  // respected. Sleeps may run long and outlast it sooner, hence an upper bound on the attempts and
  // not an exact count.
  EXPECT_GE(oslayer::clock::monotonic_now() - start, 100ms);
  // 15 + 30 + 45 + 60 ms of waits outlast the hold by the fifth attempt.
  EXPECT_LE(oslayer::fault::hits(Op::Rename), 5u);
  EXPECT_EQ(vesk_testing::read_file(dir / "t.json"), "new");
}

TEST(QuarantineCorruptFile, MovesAsideUnderTimestampedName) {
  vesk_testing::TempDir dir;
  auto missing = quarantine_corrupt_file(dir / "quarantine.json");
  ASSERT_TRUE(missing);
  // Two layers: the call succeeded, but there was nothing to move, so the optional is empty.
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(names_in(dir.path()).empty());

  vesk_testing::write_file(dir / "quarantine.json", "{not json");
  // The clock is read before and after the call, so the seconds in the name can be checked as a
  // range even if a second boundary falls between.
  const std::int64_t before = oslayer::clock::unix_now_secs();
  auto moved = quarantine_corrupt_file(dir / "quarantine.json");
  const std::int64_t after = oslayer::clock::unix_now_secs();
  ASSERT_TRUE(moved);
  ASSERT_TRUE(moved->has_value());
  const fs::path q = **moved;
  EXPECT_EQ(q.parent_path(), dir.path());
  const std::string name = q.filename().string();
  const std::string_view head = "quarantine.json.corrupt.";
  ASSERT_TRUE(name.starts_with(head)) << name;
  const std::string_view rest = std::string_view(name).substr(head.size());
  // What follows the head is the time in Unix seconds, a dot and eight hex digits.
  const auto dot = rest.find('.');
  ASSERT_NE(dot, std::string_view::npos) << name;
  // This has to stop the test on failure, because stoll below throws when the text does not start
  // with a number.
  ASSERT_TRUE(is_digits(rest.substr(0, dot))) << name;
  EXPECT_TRUE(is_lower_hex(rest.substr(dot + 1), 8)) << name;
  const std::int64_t secs = std::stoll(std::string(rest.substr(0, dot)));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(vesk_testing::read_file(q), "{not json");
  // The original name is gone and only the moved file remains, with its content kept for
  // inspection.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

TEST(ForceWritable, ClearsReadOnlyAndIgnoresMissing) {
  vesk_testing::TempDir dir;
  const fs::path p = dir / "ro.txt";
  vesk_testing::write_file(p, "x");
  ::chmod(p.c_str(), 0444);
  force_writable(p);
  auto attrs = oslayer::attributes::get_attributes(p);
  ASSERT_TRUE(attrs);
  EXPECT_FALSE(attrs->readonly);
  // Only the owner's read and write bits are required; the bits for group and others are left
  // open.
  EXPECT_EQ(mode_of(p) & 0600u, 0600u);
  // The function returns nothing, so the check is that a missing file is neither an error nor
  // created.
  force_writable(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A writer killed at any point before its rename leaves the old target intact;
// what it leaves behind is a hidden temporary file, owner-only when hardened.
TEST(WriteFileAtomic, WriterKilledBeforeRenameLeavesOldContent) {
  struct Case {
    const char* name;
    Op op;
    Script script;
  };
  // In the first row one write takes 4096 bytes and the next call crashes, which leaves a partly
  // written temporary file. The other two rows stop after the data was written but before the
  // target is touched.
  const Case cases[] = {
      {"mid-write", Op::Write, Script().short_write(4096).crash()},
      {"at the flush", Op::Fsync, Script().crash()},
      {"at the rename", Op::Rename, Script().crash()},
  };
  // 1 MiB is far more than 4096 bytes, so the short write is sure to be followed by another one.
  const std::vector<std::uint8_t> payload = vesk_testing::pattern_bytes(1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::TempDir dir;
    const fs::path target = dir / "credentials.json";
    vesk_testing::write_file(target, "old content");
    // The crash ends the whole process, so the write runs in a child. The fault is armed there as
    // well and does not stay behind in the test process.
    const int status = vesk_testing::run_in_child([&] {
      oslayer::fault::arm(c.op, c.script);
      auto r = write_file_atomic(target, payload, true);
      return r ? 0 : 1;
    });
    // 137, that is 128 plus signal 9: the child was killed. An exit status of 0 or 1 would mean
    // that the armed step was never reached.
    EXPECT_EQ(status, 128 + 9);
    EXPECT_EQ(vesk_testing::read_file(target), "old content");
    // The loop accepts a folder without leftovers, but whatever else is found must have the
    // temporary name of this target.
    for (const auto& name : names_in(dir.path())) {
      if (name == "credentials.json") continue;
      EXPECT_TRUE(is_temp_name_of(name, "credentials.json")) << name;
      // The secret content is in the temporary file before the rename, so the owner-only mode must
      // hold there already and not just on the finished target.
      EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
  }
}

}  // namespace fs_atomic_test
}  // namespace vesk_core::fs_atomic
