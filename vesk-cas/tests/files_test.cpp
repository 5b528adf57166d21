/*
 * Checks what happens when files of the store are removed: a file that is already gone counts as
 * removed, and a refused removal becomes one warning with the path, the error and a context text.
 * The files are real ones in a temporary folder, the refusals come from armed fault scripts, and
 * the captured events show what was logged.
 */
#include "vesk-cas/files.hpp"

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cas::files {
namespace files_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_testing::CapturedEvents;

TEST(RemoveCasFile, RemovesQuietlyAndOnlyLogsFailures) {
  vesk_testing::TempDir dir;
  const fs::path file = dir / "pack-000001-00000001-0123456789ab.pack";
  vesk_testing::write_file(file, "x");
  CapturedEvents events;

  remove_cas_file(file, "cleaning obsolete index file");
  EXPECT_FALSE(fs::exists(file));
  remove_cas_file(file, "cleaning obsolete index file");  // already gone: no error
  EXPECT_EQ(events.size(), 0u);

  vesk_testing::write_file(file, "x");
  oslayer::fault::Guard faults;
  // Armed only after the removals above have succeeded, so the third call alone meets the refused
  // delete.
  faults.arm(Op::Remove, Script().fail(oslayer::win_error::kAccessDenied));
  remove_cas_file(file, "rolling back unreferenced index generation");
  EXPECT_TRUE(fs::exists(file));
  const auto warnings = events.warnings("vesk_cas");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Failed to remove CAS file");
  EXPECT_EQ(*warnings[0].field("path"), file.string());
  EXPECT_EQ(*warnings[0].field("context"), "rolling back unreferenced index generation");
  EXPECT_FALSE(warnings[0].field("error")->empty());
}

TEST(TempFileGuard, RemovesTheStagedFileUnlessDisarmed) {
  vesk_testing::TempDir dir;
  const fs::path staged = dir / "global-0000000001.idx.tmp";
  const fs::path kept = dir / "kept.tmp";
  vesk_testing::write_file(staged, "x");
  vesk_testing::write_file(kept, "x");
  CapturedEvents events;
  {
    TempFileGuard a(staged);
    TempFileGuard b(kept);
    b.disarm();
    // Moving hands the duty over: the file goes once, when the new owner ends.
    TempFileGuard moved(std::move(a));
    // A guard that was moved from must no longer be armed, or two owners would try the removal
    // when the block ends.
    EXPECT_FALSE(a.armed());
    EXPECT_TRUE(fs::exists(staged));
  }
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(kept));

  oslayer::fault::Guard faults;
  faults.arm(Op::Remove, Script().fail(oslayer::win_error::kSharingViolation));
  { TempFileGuard c(kept); }
  EXPECT_TRUE(fs::exists(kept));
  const auto warnings = events.warnings("vesk_cas");
  // One warning for the whole test: the last guard's destructor logged its refused removal, and
  // the guards in the block above logged nothing.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("context"), "cleaning up temporary file");
}

}  // namespace files_test
}  // namespace vesk_cas::files
