/*
 * Exercises the fault injector by arming a script for one operation kind and then calling check,
 * directly or through a real file write, to see what each call is told to do. Scripts are
 * process-wide state shared by all threads, so the tests that arm one hold a Guard for as long as
 * the script should apply. Calls use up the script's steps in order, and hits tells how many calls
 * were counted.
 */
#include "oslayer/fault.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "oslayer/file.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace fault_test {

using namespace std::chrono_literals;
using namespace oslayer::fault;
namespace win_error = oslayer::win_error;

TEST(Fault, DisarmedChecksPassAndCountNothing) {
  Guard faults;
  EXPECT_FALSE(check(Op::Rename, "/x"));
  EXPECT_EQ(hits(Op::Rename), 0u);
}

TEST(Fault, StepsRunInOrderThenPass) {
  Guard faults;
  // Five steps in all: two passes, one failure, two writes capped at 7 bytes. The sixth check
  // finds no step left and passes, but it still counts as a hit.
  faults.arm(Op::Write, Script().pass(2).fail(win_error::kDiskFull).short_write(7, 2));
  EXPECT_FALSE(check(Op::Write));
  EXPECT_FALSE(check(Op::Write));
  auto third = check(Op::Write);
  ASSERT_TRUE(third.error);
  EXPECT_EQ(third.error->os_code, win_error::kDiskFull);
  EXPECT_EQ(check(Op::Write).max_bytes, 7u);
  EXPECT_EQ(check(Op::Write).max_bytes, 7u);
  EXPECT_FALSE(check(Op::Write));
  EXPECT_EQ(hits(Op::Write), 6u);
  // Other kinds are untouched.
  EXPECT_FALSE(check(Op::Open));
}

TEST(Fault, ErrorsCarryWindowsClassesAndOsText) {
  struct Case {
    std::int32_t code;
    oslayer::IoErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {5, oslayer::IoErrorKind::PermissionDenied, "Access is denied. (os error 5)"},
      {32, oslayer::IoErrorKind::ResourceBusy,
       "The process cannot access the file because it is being used by another process. (os "
       "error 32)"},
      {33, oslayer::IoErrorKind::WouldBlock,
       "The process cannot access the file because another process has locked a portion of the "
       "file. (os error 33)"},
      {2, oslayer::IoErrorKind::NotFound, "The system cannot find the file specified. (os error 2)"},
      {1234, oslayer::IoErrorKind::Other, "injected failure (os error 1234)"},
  };
  for (const Case& c : cases) {
    // The kind and text follow from the Windows code alone. 1234 stands for a code without its own
    // entry, which gets the generic text and Other.
    const oslayer::IoError e = injected_error(c.code);
    EXPECT_EQ(e.os_code, c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(Fault, TimedFailureLastsFromFirstHit) {
  Guard faults;
  faults.arm(Op::Rename, Script().fail_for(win_error::kSharingViolation, 80ms).fail(5));
  std::this_thread::sleep_for(100ms);  // the clock starts at the first call, not at arming
  ASSERT_TRUE(check(Op::Rename).error);
  // Taken after the first hit opened the 80 ms window, so slightly less than 80 ms can remain; the
  // 70 ms bound allows for that.
  const auto start = std::chrono::steady_clock::now();
  int failures = 1;
  // The cap ends the loop if the failure never expires.
  while (check(Op::Rename).error && failures < 100000) {
    ++failures;
    std::this_thread::sleep_for(5ms);
  }
  // The last failing call was the step after the timed one (access denied).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 70ms);
  EXPECT_GT(failures, 2);
  EXPECT_FALSE(check(Op::Rename));
}

TEST(Fault, PathFilterLeavesOtherPathsAlone) {
  Guard faults;
  faults.arm(Op::Remove, Script().fail(win_error::kAccessDenied, 1).on_path("index-"));
  EXPECT_FALSE(check(Op::Remove, "/s/pack-1.pack"));
  EXPECT_TRUE(check(Op::Remove, "/s/index-3.idx").error);
  EXPECT_FALSE(check(Op::Remove, "/s/index-3.idx"));
  // Three checks but two hits: the path that does not match the filter neither uses a step nor
  // counts.
  EXPECT_EQ(hits(Op::Remove), 2u);
}

TEST(Fault, GuardDisarmsOnScopeExit) {
  {
    Guard faults;
    // Ten failures are armed and one is used, so the pass after the block comes from disarming and
    // not from an exhausted script.
    faults.arm(Op::Mmap, Script().fail(5, 10));
    EXPECT_TRUE(check(Op::Mmap).error);
  }
  EXPECT_FALSE(check(Op::Mmap));
}

TEST(Fault, CrashKillsTheProcessMidWrite) {
  vesk_testing::TempDir dir;
  const auto p = dir / "f";
  const int status = vesk_testing::run_in_child([&] {
    Guard faults;
    // The first write stores 4 of the 8 bytes; write_all then asks for the rest and meets the
    // crash step.
    faults.arm(Op::Write, Script().short_write(4).crash());
    auto f = oslayer::file::File::open(p, oslayer::file::OpenMode::CreateNew);
    if (!f) return 1;
    const std::string data = "abcdefgh";
    (void)f->write_all(oslayer::file::Bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    return 2;  // not reached
  });
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(vesk_testing::read_file(p), "abcd");
}

TEST(Fault, ConcurrentCallersConsumeEachStepOnce) {
  Guard faults;
  // 8 threads times 250 calls make 2000 checks for 1000 failures. A step lost or handed out twice
  // would change the failure count.
  faults.arm(Op::Open, Script().fail(5, 1000));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i)
        if (check(Op::Open).error) ++failed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 1000);
  EXPECT_EQ(hits(Op::Open), 2000u);
}

}  // namespace fault_test
