// Merge runs and diff launches with fake tools: shell scripts on a temporary
// PATH that record their argv, exit with a chosen code, optionally write the
// merged file and optionally block until the test releases them, while the
// test plays the tool's side of the notification pipe.

#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/pipe.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/difftool/diff_launch.hpp"
#include "vesk-client/difftool/merge.hpp"
#include "support/fake_tool_world.hpp"
#include "support/recorded_snapshots.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::difftool {
namespace difftool_launch_test {

namespace fs = std::filesystem;
using vesk_core::error::CoreErrorKind;
using vesk_core::records::FileManifest;

using test_support::bytes_of;
using test_support::ByteVec;
using test_support::kBaseText;
using test_support::kClean;
using test_support::kMarked;
using test_support::lines_of;

// Runs the launchers on a runtime with two threads, which leaves the test thread free to act as
// the tool while a merge is in progress. Tests that must talk to a running tool use start_merge();
// the rest use merge(), which blocks until the outcome is there.
class ToolRun : public ::testing::Test, protected test_support::FakeToolWorld {
 protected:
  std::future<vesk_core::CoreResult<MergeToolOutcome>> start_merge(const fs::path& file,
                                                                   std::chrono::milliseconds grace) {
    // The grace is how long the run still waits for the tool to exit once a notification has
    // arrived. Tests keep it short, because a blocked script would use up all of it.
    MergeToolOptions options;
    options.notification_grace = grace;
    return rt_.spawn(launch_merge_tool(root_, file, options));
  }
  vesk_core::CoreResult<MergeToolOutcome> merge(const fs::path& file,
                                                std::chrono::milliseconds grace = std::chrono::milliseconds(50)) {
    // Waits on the calling thread, so a script that blocks until the test releases it must not be
    // started this way.
    return start_merge(file, grace).get();
  }

  // Connects to the pipe the tool was given and sends these bytes.
  void send_notification(std::string_view text) {
    // The pipe name is taken from the arguments the script recorded, so the tool must have started
    // before this is called.
    const std::string name = arg_after("--vesk-ipc");
    ASSERT_FALSE(name.empty());
    auto stream = oslayer::pipe::connect_sync(name);
    ASSERT_TRUE(stream.has_value());
    // One deadline covers the whole message, however many writes it takes.
    const auto deadline = oslayer::pipe::Clock::now() + std::chrono::seconds(20);
    std::string_view rest = text;
    while (!rest.empty()) {
      auto t = stream->write_some(
          std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()), deadline);
      // A write may take only part of the bytes. Zero means no progress, and stopping there keeps
      // the loop from spinning for ever.
      ASSERT_GT(t.bytes, 0u);
      rest.remove_prefix(t.bytes);
    }
    stream->close();
  }

  runtime::Runtime rt_{2};
};

// What the tool's side says during a run. None and Late both send nothing; Late additionally
// checks that the pipe can no longer be reached once the run is over.
enum class Notify { None, Resolved, Unresolved, Malformed, Late };

TEST_F(ToolRun, AcceptanceMatrix) {
  // One row is a setup (trust, exit code, notification, whether a clean file is saved) and the
  // outcome it must give. Trust decides whether a plain exit code counts; a valid notification
  // counts either way, and leftover markers prevent resolution in every row.
  struct Case {
    const char* what;
    bool trust;
    int exit_code;
    Notify notify;
    bool writes_clean;
    // expected
    bool resolved;
    bool residual;  // the markers message (when not resolved)
    // The exit code the outcome reports, which need not be the script's. In the last row the
    // script is set to exit with 2, but the notification says 1 and arrives first, so 1 is
    // expected.
    int effective;
    // True only for a trusted non-zero exit with no valid notification.
    bool cancelled;
    // True only for a notification that was understood; a malformed one leaves it false.
    bool notified;
  };
  const std::vector<Case> cases = {
      {"trusted exit 0, nothing written: markers remain", true, 0, Notify::None, false, false, true, 0, false, false},
      {"trusted exit 0, clean save", true, 0, Notify::None, true, true, false, 0, false, false},
      {"trusted exit 1, no notification: aborted", true, 1, Notify::None, true, false, false, 1, true, false},
      {"trusted exit 1, resolved notification first", true, 1, Notify::Resolved, true, true, false, 0, false, true},
      {"resolved notification, markers left", true, 1, Notify::Resolved, false, false, true, 0, false, true},
      {"unresolved notification counts with trust on", true, 1, Notify::Unresolved, false, false, true, 1, false,
       true},
      {"malformed notification has no effect", true, 1, Notify::Malformed, true, false, false, 1, true, false},
      {"late notification has no effect", true, 1, Notify::Late, true, false, false, 1, true, false},
      {"untrusted non-zero exit after a clean save", false, 1, Notify::None, true, true, false, 1, false, false},
      {"untrusted exit 0, nothing written: markers remain", false, 0, Notify::None, false, false, true, 0, false,
       false},
      {"untrusted, unresolved notification, clean save", false, 2, Notify::Unresolved, true, true, false, 1, false,
       true},
  };
  // Every case gets a file of its own, so a conflict left in place by one row cannot affect the
  // next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rel = fmt::format("art/file{}.txt", n++);
    const fs::path working = text_conflict(rel);
    // The configured name, not the binary's, is what the outcome and the recorded command show.
    // The binary is the same script in every row.
    use_settings(fmt::format("[diff_tool]\nname = \"{}\"\nbinary = \"tool\"\ntrust_exit_code = {}\n",
                             c.trust ? "mirvex" : "p4merge", c.trust ? "true" : "false"));
    install_tool("tool", working);
    // The control files outlive a case. Left in place, they would carry the arguments, merged text
    // or block of one row into the next.
    fs::remove(dir_ / "ctl/argv");
    fs::remove(dir_ / "ctl/result");
    fs::remove(dir_ / "ctl/block");
    released_ = false;
    set_exit_code(c.exit_code);
    if (c.writes_clean) set_result(kClean);
    // A script that is to be spoken for must stay alive until the message is sent; otherwise its
    // exit could reach the run before the notification does.
    const bool blocks = c.notify == Notify::Resolved || c.notify == Notify::Unresolved || c.notify == Notify::Malformed;
    if (blocks) set_blocking();

    // Taken before the run starts, to be compared later with the state recorded as preceding the
    // resolve.
    const auto before = workspace::load_state(store_);
    ASSERT_TRUE(before.has_value());
    auto running = start_merge(working, std::chrono::milliseconds(50));
    if (blocks) {
      ASSERT_TRUE(vesk_testing::eventually([&] { return tool_started(); }));
      if (c.notify == Notify::Resolved) {
        // The object form, with blanks around it that the reader must accept. Its exit_code of 3
        // does not show up in the outcome: a resolved notification is reported as 0.
        send_notification(R"(  {"event":"merged","path":"x","resolved":true,"exit_code":3} )");
      } else if (c.notify == Notify::Unresolved) {
        // The array form gives the same fields by position: event, path, resolved, exit code.
        send_notification(R"(["closed","x",false,1])");
      } else {
        // Path and exit code are missing, so the message does not count and the run has only the
        // tool's exit to go by. The script must be released before get(), or both would wait on
        // each other.
        send_notification(R"({"event":"merged","resolved":true})");
        release();
      }
    }
    auto outcome = running.get();
    // Comes before the assertion so that a failing case does not leave its script blocked. After a
    // valid notification the script is still held at this point, since the outcome did not need
    // its exit.
    release();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    if (c.notify == Notify::Late) {
      // The pipe goes with the run: its listener closes on the runtime's
      // thread once the run has given up its receiver, which can be just
      // after the outcome arrives here.
      EXPECT_TRUE(vesk_testing::eventually(
          [&] { return !oslayer::pipe::connect_sync(arg_after("--vesk-ipc")).has_value(); }));
    }
    EXPECT_EQ(outcome->path, rel);
    EXPECT_EQ(outcome->tool, c.trust ? "mirvex" : "p4merge");
    EXPECT_EQ(outcome->resolved, c.resolved);
    EXPECT_EQ(outcome->exit_code, c.effective);
    EXPECT_EQ(outcome->cancelled, c.cancelled);
    EXPECT_EQ(outcome->notified, c.notified);
    // Resolving has to clear every trace of the conflict together: the scheduled state, the
    // metadata and the sidecar folder.
    if (c.resolved) {
      EXPECT_EQ(outcome->message, kMergeResolvedMessage);
      EXPECT_EQ(scheduled(rel), "modified");
      EXPECT_FALSE(workspace::load_conflict_meta(root_, rel).has_value());
      EXPECT_FALSE(fs::exists(workspace::conflict_sidecar_dir(root_, rel)));
      // Newest first: earlier resolved rows have added commands of their own, and the front one
      // must name this row's file.
      EXPECT_EQ(commands().front(), fmt::format("vesk resolve {} --tool={}", rel, outcome->tool));
      // The record holds the whole state before and after.
      const auto recorded = test_support::newest_recorded(store_);
      const auto after = workspace::load_state(store_);
      ASSERT_TRUE(after.has_value());
      test_support::expect_snapshot_of(recorded.pre, *before);
      test_support::expect_snapshot_of(recorded.post, *after);
    } else {
      // Leftover markers take precedence over the exit code in the message. A malformed
      // notification with a clean save and exit 1 gives the "exit code 1" text instead.
      EXPECT_EQ(outcome->message,
                c.residual ? std::string(kResidualMarkersMessage)
                           : fmt::format("Merge aborted or closed without saving (exit code {}); conflict preserved.",
                                         c.effective));
      // An unresolved run must leave the conflict as it was, so that the merge can be tried again.
      EXPECT_EQ(scheduled(rel), "conflicted");
      EXPECT_TRUE(workspace::load_conflict_meta(root_, rel).has_value());
    }
  }
}

TEST_F(ToolRun, MirvexArgumentsWithThePipeAndTheToolLeftRunningAfterTheGrace) {
  const fs::path working = text_conflict("art/hero.txt");
  install_tool("mirvex.exe", working);
  set_result(kClean);
  // The script never ends by itself here, so an outcome can come only from the notification
  // followed by the grace running out.
  set_blocking();
  auto running = start_merge(working, kNotificationGrace);
  ASSERT_TRUE(vesk_testing::eventually([&] { return tool_started(); }));
  const auto sidecar = workspace::load_conflict_meta(root_, "art/hero.txt");
  ASSERT_TRUE(sidecar.has_value());
  const std::string pipe = arg_after("--vesk-ipc");
  EXPECT_TRUE(pipe.starts_with(kMergePipePrefix));
  // The prefix is followed by 32 characters that differ from what the test could know, so only the
  // length is checked and the name itself is reused below.
  EXPECT_EQ(pipe.size(), kMergePipePrefix.size() + 32);
  EXPECT_EQ(argv(), (std::vector<std::string>{"--tab", "--wait", "--local", sidecar->local_path.string(), "--base",
                                              sidecar->base_path.string(), "--remote",
                                              sidecar->remote_path.string(), "-o", working.string(), "--vesk-ipc",
                                              pipe, "--label-left", "Local (Mine) — art/hero.txt",
                                              "--label-right", "Remote (Theirs) — art/hero.txt", "--label-base",
                                              "Base (r41) — art/hero.txt"}));
  send_notification(R"({"event":"merged","path":"art/hero.txt","resolved":true,"exit_code":0})");
  auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->resolved);
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_TRUE(outcome->notified);
  // The tool still runs: the run went on without it.
  EXPECT_EQ(::kill(tool_pid(), 0), 0);
  release();
}

TEST_F(ToolRun, NoPipeNoIpcArguments) {
  const fs::path working = text_conflict("art/hero.txt");
  install_tool("mirvex.exe", working);
  set_result(kClean);
  // A socket folder that does not exist keeps the pipe from being opened. The merge must go on
  // without it, not fail.
  oslayer::pipe::set_socket_dir(dir_ / "no/such/folder");
  auto outcome = merge(working);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const auto a = argv();
  EXPECT_EQ(std::count(a.begin(), a.end(), "--vesk-ipc"), 0);
  for (const auto& item : a) EXPECT_FALSE(item.starts_with(kMergePipePrefix)) << item;
  // Two flags and three option pairs fill positions 0 to 7, so "-o" is at 8 and its path at 9.
  // With the pipe's pair left out, the labels follow directly at 10.
  EXPECT_EQ(a[8], "-o");
  EXPECT_EQ(a[10], "--label-left");
  EXPECT_TRUE(outcome->resolved);
}

TEST_F(ToolRun, TheirsCopyGivesBaseAndLocalSideFiles) {
  track("art/a.txt");
  const fs::path working = root_ / "art/a.txt";
  vesk_testing::write_file(working, "mine\n");
  // This conflict has no sidecar metadata, only a .theirs copy beside the working file. The run
  // has to write the base and local sides out itself.
  vesk_testing::write_file(root_ / "art/a.txt.theirs", "theirs\n");
  // The working file starts read-only, and the merge must still end with the tool's result
  // accepted.
  ASSERT_TRUE(workspace::set_file_readonly(working, true));
  use_settings("[diff_tool]\nname = \"kdiff3\"\nbinary = \"kdiff3\"\n"
               "merge_args = [\"$BASE\", \"$LOCAL\", \"$REMOTE\", \"-o\", \"$MERGED\"]\n");
  install_tool("kdiff3", working);
  set_result(kClean);
  auto outcome = merge(working);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const auto a = argv();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(fs::path(a[0]).filename(), "base-a.txt");
  EXPECT_EQ(fs::path(a[1]).filename(), "local-a.txt");
  // Two levels up, because each run puts its side files in a folder of its own below the shared
  // one.
  EXPECT_EQ(fs::path(a[0]).parent_path().parent_path(), dir_ / "tmp/vesk-mirvex");
  // The remote side is the .theirs file itself, not a copy, so it can be removed only after the
  // tool is done with it.
  EXPECT_EQ(a[2], (root_ / "art/a.txt.theirs").string());
  EXPECT_EQ(a[4], working.string());
  EXPECT_TRUE(outcome->resolved);
  EXPECT_FALSE(fs::exists(root_ / "art/a.txt.theirs"));
  // Side files are needed only while the tool runs, and nothing of them may stay behind.
  EXPECT_FALSE(temp_folders_left());
  EXPECT_EQ(scheduled("art/a.txt"), "modified");
  EXPECT_EQ(commands(), (std::vector<std::string>{"vesk resolve art/a.txt --tool=kdiff3"}));
}

TEST_F(ToolRun, SideFilesHoldTheBaseAndTheLocalBytes) {
  track("art/a.txt");
  const fs::path working = root_ / "art/a.txt";
  vesk_testing::write_file(working, "mine\n");
  vesk_testing::write_file(root_ / "art/a.txt.theirs", "theirs\n");
  // The tool copies its inputs next to the control folder before it ends.
  const fs::path c = dir_ / "ctl";
  // Exit code 1 without a save makes this an aborted merge. The inputs must be captured by the
  // script, as the run deletes them before the test could read them.
  vesk_testing::write_file(dir_ / "bin/copier",
                           fmt::format("#!/bin/sh\ncat \"$1\" > '{0}/base'\ncat \"$2\" > '{0}/local'\nexit 1\n",
                                       c.string()));
  ASSERT_EQ(::chmod((dir_ / "bin/copier").c_str(), 0755), 0);
  use_settings("[diff_tool]\nname = \"x\"\nbinary = \"copier\"\nmerge_args = [\"$BASE\", \"$LOCAL\"]\n");
  auto outcome = merge(working);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The base is rebuilt from the tracked content, while the local side is a copy of the working
  // file.
  EXPECT_EQ(vesk_testing::read_file(c / "base"), kBaseText);
  EXPECT_EQ(vesk_testing::read_file(c / "local"), "mine\n");
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(temp_folders_left());
  // After an abort the .theirs copy has to stay, being the only remaining record of the other
  // side.
  EXPECT_TRUE(fs::exists(root_ / "art/a.txt.theirs"));
}

TEST_F(ToolRun, BinaryConflictClosedUnchangedIsNotResolvedWithTrustOff) {
  track("art/hero.png");
  const fs::path working = root_ / "art/hero.png";
  // The explicit length is needed because the text starts with a zero byte; without it the string
  // would be empty.
  const std::string mine("\0PNG mine", 9);
  vesk_testing::write_file(working, mine);
  vesk_testing::write_file(root_ / "art/hero.png.theirs", std::string("\0PNG theirs", 11));
  use_settings("[diff_tool]\nname = \"p4merge\"\nbinary = \"p4merge\"\ntrust_exit_code = false\n"
               "merge_args = [\"$BASE\", \"$LOCAL\", \"$REMOTE\", \"$MERGED\"]\n");
  install_tool("p4merge", working);

  // The script exits with 0 and saves nothing. Binary content has no conflict markers to search
  // for, so unchanged bytes are what tells that nobody merged anything.
  auto unchanged = merge(working);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().to_string();
  EXPECT_FALSE(unchanged->resolved);
  EXPECT_EQ(unchanged->message, "Merge aborted or closed without saving (exit code 0); conflict preserved.");
  EXPECT_EQ(scheduled("art/hero.png"), "conflicted");
  EXPECT_TRUE(fs::exists(root_ / "art/hero.png.theirs"));

  // The first run left the conflict intact, so the same file can be merged again, this time with
  // different bytes.
  set_result(std::string("\0PNG merged", 11));
  auto changed = merge(working);
  ASSERT_TRUE(changed.has_value()) << changed.error().to_string();
  EXPECT_TRUE(changed->resolved);
  EXPECT_EQ(scheduled("art/hero.png"), "modified");
  EXPECT_FALSE(fs::exists(root_ / "art/hero.png.theirs"));
}

TEST_F(ToolRun, RefusalsStartNoTool) {
  track("art/a.txt");
  const fs::path working = root_ / "art/a.txt";
  vesk_testing::write_file(working, "mine\n");
  install_tool("mirvex.exe", working);

  // The entry is tracked as conflicted, but there is neither a sidecar nor a .theirs copy, hence
  // no third side to merge.
  auto no_inputs = merge(working);
  ASSERT_FALSE(no_inputs.has_value());
  EXPECT_EQ(no_inputs.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(no_inputs.error().message(),
            "No 3-way conflict sidecars found for `art/a.txt`. Run `vesk merge` / `vesk update` or resolve manually.");
  EXPECT_FALSE(tool_started());
  EXPECT_FALSE(temp_folders_left());

  // A tool file that cannot be run.
  vesk_testing::write_file(root_ / "art/a.txt.theirs", "theirs\n");
  // Written without the executable bit and with no interpreter line, so starting it must fail.
  vesk_testing::write_file(dir_ / "bin/broken", "not a program");
  use_settings("[diff_tool]\nname = \"broken\"\nbinary = \"broken\"\n");
  auto not_started = merge(working);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().kind(), CoreErrorKind::Network);
  // Only the start of the message is compared, because the rest is the system's own reason.
  EXPECT_TRUE(not_started.error().message().starts_with(
      fmt::format("Failed launching merge tool `{}`: ", (dir_ / "bin/broken").string())))
      << not_started.error().message();
  // The temporary inputs must be cleaned up on a failed start too, not just after a finished run.
  EXPECT_FALSE(temp_folders_left());
  EXPECT_EQ(scheduled("art/a.txt"), "conflicted");
}

// ---- diff launches ---------------------------------------------------------

TEST_F(ToolRun, DiffLaunchArguments) {
  track("art/hero.png", "modified");
  const fs::path working = root_ / "art/hero.png";
  vesk_testing::write_file(working, "working bytes");
  install_tool("mirvex.exe", working);

  // Returns once the tool is launched, not when it exits. That is why the recorded arguments are
  // awaited further down and not read at once.
  auto launch = rt_.block_on(launch_diff_tool(root_, working, true));
  ASSERT_TRUE(launch.has_value()) << launch.error().to_string();
  EXPECT_EQ(fs::path(launch->left).filename(), "r42-hero.png");
  EXPECT_EQ(vesk_testing::read_file(launch->left), kBaseText);
  EXPECT_EQ(launch->right, working.string());
  EXPECT_EQ(launch->tool, "mirvex");
  EXPECT_EQ(launch->binary, (dir_ / "bin/mirvex.exe").string());
  EXPECT_TRUE(launch->ast);
  // With the ast flag set, "--ast" comes first, then the two files and their labels. The base
  // label carries the revision, as the left file's name does.
  const std::vector<std::string> expected = {"--ast",         "--tab",
                                             launch->left,    working.string(),
                                             "--label-left",  "BASE (r42) — art/hero.png",
                                             "--label-right", "Working Copy — art/hero.png"};
  EXPECT_EQ(launch->args, expected);
  ASSERT_TRUE(vesk_testing::eventually([&] { return tool_started(); }));
  EXPECT_EQ(argv(), expected);

  use_settings("[diff_tool]\nname = \"meld\"\nbinary = \"mirvex.exe\"\ndiff_args = [\"$LEFT\", \"$RIGHT\"]\n");
  DiffToolLaunch plain;
  {
    // The stem names Mirvex here; a tool whose name and stem do not is plain.
    vesk_testing::write_file(dir_ / "bin/meld", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod((dir_ / "bin/meld").c_str(), 0755), 0);
    use_settings("[diff_tool]\nname = \"meld\"\nbinary = \"meld\"\ndiff_args = [\"$LEFT\", \"$RIGHT\"]\n");
    auto two = rt_.block_on(launch_diff_tool(root_, working, true));
    ASSERT_TRUE(two.has_value()) << two.error().to_string();
    plain = *two;
  }
  // The flag was set for this launch as well, but a plain tool gets just its configured arguments:
  // no "--ast", no "--tab" and no labels.
  EXPECT_EQ(plain.args, (std::vector<std::string>{plain.left, working.string()}));
  EXPECT_NE(plain.left, launch->left);  // a fresh folder each launch
}

TEST_F(ToolRun, DiffOfAnAddedFileHasAnEmptyBase) {
  track("art/new.png", "added");
  const fs::path working = root_ / "art/new.png";
  vesk_testing::write_file(working, "new");
  install_tool("mirvex.exe", working);
  auto launch = rt_.block_on(launch_diff_tool(root_, working, false));
  ASSERT_TRUE(launch.has_value()) << launch.error().to_string();
  // An added file has no earlier content, so the left side is an empty file. It still takes the
  // workspace's base revision for its name and label.
  EXPECT_EQ(vesk_testing::read_file(launch->left), "");
  EXPECT_EQ(fs::path(launch->left).filename(), "r42-new.png");
  // Without "--ast" the list is "--tab", left, right, "--label-left", then the label, which puts
  // it at index 4.
  EXPECT_EQ(launch->args.at(4), "BASE (r42) — art/new.png");
}

TEST_F(ToolRun, DiffOfADeletedFileMakesNoFolder) {
  // Tracked, but the working file is never written, which is how a locally deleted file looks to
  // the launcher.
  track("art/gone.png");
  install_tool("mirvex.exe", root_ / "art/gone.png");
  auto launch = rt_.block_on(launch_diff_tool(root_, root_ / "art/gone.png", false));
  ASSERT_FALSE(launch.has_value());
  EXPECT_EQ(launch.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(launch.error().message(), fmt::format("Local file not found: {}", (root_ / "art/gone.png").string()));
  // The check on the local file comes before any base content is written out, so not even the
  // shared parent folder appears.
  EXPECT_FALSE(fs::exists(dir_ / "tmp/vesk-mirvex"));
  EXPECT_FALSE(tool_started());
}

TEST_F(ToolRun, DiffLaunchFailureNamesTheExecutable) {
  track("art/hero.png", "modified");
  const fs::path working = root_ / "art/hero.png";
  vesk_testing::write_file(working, "w");
  vesk_testing::write_file(dir_ / "bin/broken", "not a program");
  use_settings("[diff_tool]\nname = \"broken\"\nbinary = \"broken\"\n");
  auto launch = rt_.block_on(launch_diff_tool(root_, working, false));
  ASSERT_FALSE(launch.has_value());
  // A failed start has the same error kind for diffs as for merges; the message tells them apart
  // and names the full path of the executable.
  EXPECT_EQ(launch.error().kind(), CoreErrorKind::Network);
  EXPECT_TRUE(launch.error().message().starts_with(
      fmt::format("Failed launching diff tool `{}`: ", (dir_ / "bin/broken").string())))
      << launch.error().message();
}

// Children of this process that have ended but were never reaped.
int zombie_children() {
  // Walks /proc and reads the state and parent of every process from its stat line.
  int count = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries that are not processes have no such file, and a process can vanish during the walk;
    // both are skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself contain blanks or parentheses, so the
    // fields are counted from the last one. For "812 (a b) Z 700", skipping two characters past it
    // leaves "Z 700": state Z, parent 700.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    count += state == "Z" && ppid == me;
  }
  return count;
}

TEST_F(ToolRun, DetachedLaunchesLeaveNoZombie) {
  track("art/hero.png", "modified");
  const fs::path working = root_ / "art/hero.png";
  vesk_testing::write_file(working, "w");
  // Each run appends one line, so the number of lines is the number of scripts that got to run.
  vesk_testing::write_file(dir_ / "bin/counter",
                           fmt::format("#!/bin/sh\necho x >> '{}'\nexit 0\n", (dir_ / "ctl/count").string()));
  ASSERT_EQ(::chmod((dir_ / "bin/counter").c_str(), 0755), 0);
  use_settings("[diff_tool]\nname = \"counter\"\nbinary = \"counter\"\ndiff_args = [\"$LEFT\", \"$RIGHT\"]\n");
  for (int i = 0; i < 100; ++i) {
    auto launch = rt_.block_on(launch_diff_tool(root_, working, false));
    ASSERT_TRUE(launch.has_value()) << launch.error().to_string();
  }
  // All 100 scripts must have run before zombies are counted; otherwise a count of zero could just
  // mean that few children had ended yet.
  ASSERT_TRUE(vesk_testing::eventually([&] {
    return fs::exists(dir_ / "ctl/count") && lines_of(vesk_testing::read_file(dir_ / "ctl/count")).size() == 100u;
  }));
  // Polled, since a child may be reaped a moment after it exits. The count takes in all children
  // of the test process, not only those started here.
  EXPECT_TRUE(vesk_testing::eventually([] { return zombie_children() == 0; }));
}

}  // namespace difftool_launch_test
}  // namespace vesk_client::difftool
