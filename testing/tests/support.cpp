/*
 * Tests the helpers for captured events, child processes and files, mostly by running real threads
 * and processes. The child tests first wait for a line from the child, so that it is known to be
 * running before it is killed or dropped.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "oslayer/events.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

using vesk_testing::CapturedEvents;
using vesk_testing::ChildLink;
using vesk_testing::ChildProcess;
namespace events = oslayer::events;

// Echoes its arguments, then every line it receives, upper-cased.
VESK_TEST_HELPER(echo) {
  // The arguments go out before any input is read, so the parent can check them without sending
  // anything.
  for (const auto& a : args) link.send("arg:" + a);
  while (auto line = link.receive()) {
    for (char& c : *line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    link.send(*line);
  }
  // An unusual code shows that the helper ran to its end, as 0 could come from elsewhere and 125
  // means it threw.
  return 7;
}

TEST(CapturedEvents, CapturesAndQueriesFromAllThreads) {
  CapturedEvents captured;
  events::warn("vesk_cas::pack", "torn tail cut", {events::field("pack_id", 7)});
  // Joined at once, so the event is recorded before the counts below are checked.
  std::thread([] { events::emit(events::Level::Info, "vesk_cas::lib", "opened store"); }).join();
  events::warn("vesk_cas::mmap_index", "slot damaged", {events::field("slot", 3)});

  EXPECT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured.warnings().size(), 2u);
  ASSERT_EQ(captured.warnings("vesk_cas::pack").size(), 1u);
  EXPECT_EQ(*captured.warnings("vesk_cas::pack")[0].field("pack_id"), "7");
  EXPECT_EQ(captured.with_target("vesk_cas::lib").size(), 1u);
  EXPECT_EQ(captured.matching("damaged").size(), 1u);
  EXPECT_TRUE(captured.matching("damaged", "vesk_cas::pack").empty());
  ASSERT_TRUE(captured.with_field("slot", "3"));
  EXPECT_EQ(captured.with_field("slot", "3")->target, "vesk_cas::mmap_index");
  EXPECT_FALSE(captured.with_field("slot", "4"));
  captured.clear();
  EXPECT_EQ(captured.size(), 0u);
}

TEST(CapturedEvents, NestedCapturesRestoreThePreviousSink) {
  CapturedEvents outer;
  {
    CapturedEvents inner;
    events::warn("t", "inner only");
    EXPECT_EQ(inner.size(), 1u);
  }
  // The inner capture is gone here, so this event must reach the outer one, which saw nothing of
  // the first.
  events::warn("t", "outer again");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer.events()[0].message, "outer again");
}

TEST(ChildProcess, ForkReportsExitCodesThrowsAndSignals) {
  EXPECT_EQ(vesk_testing::run_in_child([] { return 0; }), 0);
  EXPECT_EQ(vesk_testing::run_in_child([] { return 3; }), 3);
  EXPECT_EQ(vesk_testing::run_in_child([]() -> int { throw std::runtime_error("x"); }), 125);

  auto child = ChildProcess::fork([](ChildLink& link) {
    link.send("ready");
    // Nothing is sent, so the child blocks here until the signal ends it.
    link.receive();
    return 0;
  });
  ASSERT_EQ(child.receive(), "ready");
  child.kill();
  EXPECT_EQ(child.wait(), 128 + 9);
  EXPECT_EQ(child.wait(), 128 + 9);  // the status is kept
}

TEST(ChildProcess, ForkTalksBothWays) {
  auto child = ChildProcess::fork([](ChildLink& link) {
    int sum = 0;
    while (auto line = link.receive()) sum += std::stoi(*line);
    link.send(std::to_string(sum));
    return sum == 6 ? 0 : 1;
  });
  child.send("1");
  child.send("2");
  child.send("3");
  // The child answers only after its input ends; without this, receive() would wait for a sum that
  // never comes.
  child.close_input();
  EXPECT_EQ(child.receive(), "6");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, SpawnSelfRunsTheHelperMode) {
  // The space in "a b" shows that arguments arrive whole, without a shell splitting them.
  auto child = ChildProcess::spawn_self("echo", {"a b", "c"});
  EXPECT_EQ(child.receive(), "arg:a b");
  EXPECT_EQ(child.receive(), "arg:c");
  child.send("hello");
  EXPECT_EQ(child.receive(), "HELLO");
  // wait() closes the input, which ends the helper's loop and lets it return 7.
  EXPECT_EQ(child.wait(), 7);
  EXPECT_EQ(child.receive(std::chrono::milliseconds(10)), std::nullopt);
}

TEST(ChildProcess, TwoHelpersWithOneNameStopTheProgram) {
  // As when two test files of one batched program both define the helper.
  const auto helper = [](ChildLink&, const std::vector<std::string>&) { return 0; };
  const auto twice = [&] {
    const vesk_testing::HelperRegistration first("twice_named", helper);
    const vesk_testing::HelperRegistration second("twice_named", helper);
  };
  // The death test runs the call in a process of its own, so the abort does not end the test
  // program.
  EXPECT_DEATH(twice(), "two child-process helpers in this program are named \"twice_named\"");
}

TEST(ChildProcess, DestructorReapsARunningChild) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::fork([](ChildLink& link) {
      link.send("up");
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      return 0;
    });
    ASSERT_EQ(child.receive(), "up");
    // Copied out because the object is gone when the pid is checked.
    pid = child.pid();
  }
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still count as
  // existing, so failure shows that the child was collected.
  EXPECT_NE(::kill(pid, 0), 0);  // gone, not a zombie
}

TEST(Files, WriteReadAndPattern) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "a/b/c.txt", "text");
  EXPECT_EQ(vesk_testing::read_file(dir / "a/b/c.txt"), "text");
  // 300 bytes go past the first wrap: index 250 holds 250 and index 251 starts again at 0.
  const auto bytes = vesk_testing::pattern_bytes(300);
  EXPECT_EQ(bytes[250], 250);
  EXPECT_EQ(bytes[251], 0);
  vesk_testing::write_file(dir / "bin", bytes);
  EXPECT_EQ(vesk_testing::read_bytes(dir / "bin"), bytes);
  EXPECT_THROW(vesk_testing::read_file(dir / "missing"), std::runtime_error);
}

}  // namespace
