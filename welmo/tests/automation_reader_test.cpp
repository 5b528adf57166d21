// Another program reads a Welmo window's element tree through the
// automation reader of real runs: in this process over the pipe (with the
// in-memory display), and as a user's tools would, with welmo-window-probe
// against a windowed child on a private X server.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/pipe.hpp"
#include "oslayer/uia_pipe.hpp"
#include "oslayer/win32.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "support/reader_demo.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo/app_entry.hpp"

namespace automation_reader_test {

namespace fs = std::filesystem;
namespace ow = oslayer::win32;
namespace uia_pipe = oslayer::uia_pipe;
using namespace std::chrono_literals;

using reader_demo::DemoApp;
using reader_demo::demo_options;
using reader_demo::kSecret;
using reader_demo::kTitle;
constexpr std::int32_t kButtonControlType = 50000;
constexpr std::int32_t kEditControlType = 50004;
constexpr uid_t kNobody = 65534;

// The result points into the vector handed in, so it is good only while that vector lives
// unchanged. With two elements of one name the first wins; with none the result is null and has to
// be checked before use.
const uia_pipe::TreeLine* named(const std::vector<uia_pipe::TreeLine>& lines, const std::string& name) {
  const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.name == name; });
  return it == lines.end() ? nullptr : &*it;
}

// Looks for the text as a part of a name, a value or an automation id, so a secret that ends up
// inside a longer text in one of these is found too.
bool mentions(const std::vector<uia_pipe::TreeLine>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.name.find(text) != std::string::npos || l.value.find(text) != std::string::npos ||
           l.automation_id.find(text) != std::string::npos;
  });
}

TEST(TreeLines, FieldsSurviveTheirEscapesAndBrokenLinesAreRefused) {
  const uia_pipe::TreeLine plain{2, 50000, "welmo-00000000000000ab", "Save", ""};
  // The value is a backslash followed by the letter t, not a tab: the backslash itself has to be
  // escaped, or reading the line back would turn the pair into a tab.
  const uia_pipe::TreeLine awkward{0, 50004, "", "tab\there\\ and\nline\r", "a\\tb"};
  for (const auto& line : {plain, awkward}) {
    const std::string text = uia_pipe::format_line(line);
    // Five fields need four separating tabs. The tab inside the awkward name would make it five if
    // it were written raw, and a raw newline would split the line in two.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 4) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(uia_pipe::parse_line(text), line) << text;
  }
  EXPECT_EQ(uia_pipe::format_line(plain), "2\t50000\twelmo-00000000000000ab\tSave\t");
  // The bounding rectangle, when given, is a sixth field.
  uia_pipe::TreeLine placed = plain;
  // The left edge is negative, as for a window pushed partly off the left of the screen, so the
  // sign has to survive as well.
  placed.bounds = std::array<std::int64_t, 4>{-8, 36, 864, 546};
  EXPECT_EQ(uia_pipe::format_line(placed), "2\t50000\twelmo-00000000000000ab\tSave\t\t-8,36,864,546");
  EXPECT_EQ(uia_pipe::parse_line(uia_pipe::format_line(placed)), placed);
  // In turn: no fields, too few, a sixth field that is no rectangle, a depth that is no number, an
  // unknown escape, a backslash with nothing after it, rectangles of three numbers and with a
  // letter, and a seventh field.
  for (const char* broken : {"", "1\t2\t3\t4", "1\t2\t3\t4\t5\t6", "x\t50000\ta\tb\tc", "1\t50000\ta\tb\\q\tc",
                             "1\t50000\ta\tb\tc\\", "1\t2\t3\t4\t5\t1,2,3", "1\t2\t3\t4\t5\t1,2,3,x",
                             "1\t2\t3\t4\t5\t1,2,3,4\t6"}) {
    EXPECT_FALSE(uia_pipe::parse_line(broken).has_value()) << broken;
  }
}

// The reader of this process, on the in-memory display, with its pipe in a
// folder of the test's own.
class ReaderInProcess : public ::testing::Test {
 protected:
  // Mode 0700 leaves the folder to its owner alone; the test with the foreign peer has to hand it
  // over on purpose.
  void SetUp() override {
    ::chmod(pipes_.path().c_str(), 0700);
    oslayer::pipe::set_socket_dir(pipes_.path());
  }
  void TearDown() override { oslayer::pipe::set_socket_dir(std::nullopt); }

  vesk_testing::TempDir dir_{"reader"};
  vesk_testing::TempDir pipes_{"reader-pipes"};
};

TEST_F(ReaderInProcess, AnotherThreadReadsTheWindowsTreeButNeverThePassword) {
  // The display goes in before the reader and the app start, and the app runs on this thread:
  // DemoApp calls start_client, the client thread reads twice and then posts the close that lets
  // run_app return.
  auto fake = std::make_shared<ow::FakeDisplay>(ow::FakeDisplay::ClockKind::System);
  ow::BackendScope scope(fake);
  auto reader = uia_pipe::Reader::start();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->name(), "vesk-uia-" + std::to_string(::getpid()));
  // One core at a time: a second reader does not start.
  EXPECT_EQ(uia_pipe::Reader::start(), nullptr);

  std::expected<std::vector<uia_pipe::TreeLine>, std::string> tree, missing;
  std::thread client;
  const auto start_client = [&] {
    client = std::thread([&] {
      // A failed read comes back as a result, so the close below is posted even then; without it
      // nothing here would end run_app.
      tree = uia_pipe::read_tree(::getpid(), kTitle, 10s);
      missing = uia_pipe::read_tree(::getpid(), "No such window", 10s);
      ow::PostMessageW(ow::FindWindowW(nullptr, u"Reader demo"), ow::WM_CLOSE, 0, 0);
    });
  };
  const auto result = welmo::app_entry::run_app(demo_options(dir_.path()), std::make_unique<DemoApp>(start_client));
  // A callback that did not run leaves nothing to join. The join comes before the checks that may
  // leave the test, because destroying a thread that is still joinable ends the whole process.
  ASSERT_TRUE(client.joinable());
  client.join();
  ASSERT_TRUE(result.has_value()) << result.error();

  ASSERT_TRUE(tree.has_value()) << tree.error();
  const uia_pipe::TreeLine* save = named(*tree, "Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->control_type, kButtonControlType);
  EXPECT_TRUE(std::regex_match(save->automation_id, std::regex("welmo-[0-9a-f]{16}"))) << save->automation_id;
  EXPECT_EQ(save->depth, 0u);
  // Where it is on the screen, as a tool finds what to point at.
  ASSERT_TRUE(save->bounds.has_value());
  EXPECT_GT((*save->bounds)[2], 0);
  EXPECT_GT((*save->bounds)[3], 0);
  // The masked field is there, its text is not.
  EXPECT_TRUE(std::any_of(tree->begin(), tree->end(), [](const auto& l) { return l.control_type == kEditControlType; }));
  EXPECT_FALSE(mentions(*tree, kSecret));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no window titled \"No such window\"");
}

TEST_F(ReaderInProcess, APeerOfAnotherUserIsRefusedAndAProcessWithoutAReaderSaysSo) {
  // No reader has been started at this point, and the check needs no second user, so it runs
  // before the skip.
  EXPECT_EQ(uia_pipe::read_tree(::getpid(), kTitle, 2s).error(), "no reader in process " + std::to_string(::getpid()));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as uid 65534";
  const pid_t server = ::getpid();
  const fs::path pipes = pipes_.path();
  // Forked before the reader's thread exists; it asks once told to.
  auto peer = vesk_testing::ChildProcess::fork([&](vesk_testing::ChildLink& link) {
    // The group goes first: once the uid is no longer root, the process may not change its gid.
    // The codes 100 and 101 tell the parent which step failed.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 100;
    if (!link.receive()) return 101;
    oslayer::pipe::set_socket_dir(pipes);
    const auto answer = uia_pipe::read_tree(server, kTitle, 5s);
    link.send(answer ? "answered" : answer.error());
    return 0;
  });
  auto reader = uia_pipe::Reader::start();
  ASSERT_NE(reader, nullptr);
  // The kernel lets that user reach the socket; the reader itself says no.
  const fs::path socket = *oslayer::pipe::socket_path(reader->name());
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
  // The folder has mode 0700, so opening the socket alone is not enough: the peer must own the
  // folder to get through it. Both changes are made before the go, as the peer asks at once after
  // it.
  ASSERT_EQ(::chown(pipes.c_str(), kNobody, kNobody), 0);
  peer.send("go");
  EXPECT_EQ(peer.receive(), "access denied");
  EXPECT_EQ(peer.wait(), 0);
  ASSERT_EQ(::chown(pipes.c_str(), 0, 0), 0);
}

// welmo-window-probe against a windowed child on a private X server.
class ReaderOnX : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so the body can rely on env_ being filled.
  void SetUp() override {
    display_ = oslayer::x11::test_display();
    if (!display_) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
    ::chmod(runtime_.path().c_str(), 0700);
    env_ = {"DISPLAY=" + *display_, "XDG_RUNTIME_DIR=" + runtime_.path().string()};
  }
  vesk_testing::ProgramResult probe(const std::vector<std::string>& args) {
    // The limit of 60 s lies above the longest --timeout given here, 30 s, so the probe's own time
    // limit ends first and shows in its exit code.
    return vesk_testing::run_program(VESK_WINDOW_PROBE, args, env_, 60s);
  }

  std::optional<std::string> display_;
  vesk_testing::TempDir dir_{"reader-x"};
  vesk_testing::TempDir runtime_{"reader-run"};
  std::vector<std::string> env_;
};

TEST_F(ReaderOnX, TheProbeFindsReadsWaitsForAndClosesAnotherProgramsWindow) {
  // The demo as a program of its own, as the user would start it.
  auto app = vesk_testing::ProgramRun::start(VESK_READER_DEMO, {dir_.path().string()}, env_);
  const std::string pid = std::to_string(app.pid());

  EXPECT_EQ(probe({"ping"}).code, 0);
  const auto found = probe({"find", "--title", kTitle, "--timeout", "30"});
  ASSERT_EQ(found.code, 0) << found.err;
  EXPECT_TRUE(std::regex_match(found.out, std::regex("0x[0-9a-f]+ 320x200\n"))) << found.out;

  const auto tree = probe({"tree", "--pid", pid, "--title", kTitle, "--timeout", "30"});
  ASSERT_EQ(tree.code, 0) << tree.err;
  // Each element with its place on the screen: left, top, width, height.
  const std::regex save_line("(^|\n)0\t50000\twelmo-[0-9a-f]{16}\tSave\t\t-?[0-9]+,-?[0-9]+,[1-9][0-9]*,[1-9][0-9]*\n");
  // A search, as the tree holds other lines too; the pattern ties the match to a whole line. Its
  // [1-9] start for the last two numbers refuses a width or height of zero.
  EXPECT_TRUE(std::regex_search(tree.out, save_line)) << tree.out;
  EXPECT_EQ(tree.out.find(kSecret), std::string::npos) << tree.out;

  // A part of the name is enough to wait for, and the output is then the matching line alone,
  // which is why the whole output is matched.
  const auto save = probe({"tree", "--pid", pid, "--title", kTitle, "--wait-for", "Sav", "--timeout", "5"});
  ASSERT_EQ(save.code, 0) << save.err;
  EXPECT_TRUE(std::regex_match(save.out, std::regex("0\t50000\twelmo-[0-9a-f]{16}\tSave\t\t[-0-9,]+\n"))) << save.out;

  const auto absent = probe({"tree", "--pid", pid, "--title", kTitle, "--wait-for", "Publish", "--timeout", "0.5"});
  EXPECT_EQ(absent.code, 1);
  EXPECT_TRUE(absent.out.empty()) << absent.out;
  EXPECT_NE(absent.err.find("holds \"Publish\""), std::string::npos) << absent.err;
  EXPECT_NE(absent.err.find("\tSave\t"), std::string::npos) << "what it last saw: " << absent.err;

  EXPECT_EQ(probe({"tree", "--pid", pid, "--title", "Other", "--timeout", "0"}).code, 1);
  EXPECT_EQ(probe({"find", "--title", "Other", "--timeout", "0"}).code, 1);

  const auto closed = probe({"close", "--title", kTitle});
  EXPECT_EQ(closed.code, 0) << closed.err;
  const auto ended = app.wait(20s);
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(probe({"close", "--title", kTitle}).code, 1);
}

TEST(ProbeCommandLine, UsageErrorsExitTwoAndHelpZero) {
  // Code 2 means the command line itself is wrong, 1 that a proper request failed. A timeout of 0
  // is therefore valid in the test above, while -1 and inf are refused here.
  const std::vector<std::vector<std::string>> usage = {
      {}, {"bogus"}, {"find"}, {"tree", "--title", "x"}, {"tree", "--pid", "0", "--title", "x"},
      {"find", "--title", "x", "--timeout", "-1"}, {"find", "--title", "x", "--timeout", "inf"},
      {"close", "--title", "x", "extra"},
  };
  for (const auto& args : usage) {
    const auto r = vesk_testing::run_program(VESK_WINDOW_PROBE, args, {"DISPLAY"});
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args) << r.err;
  }
  const auto help = vesk_testing::run_program(VESK_WINDOW_PROBE, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("tree"), std::string::npos);
  // Without a display there is nothing to find.
  const auto ping = vesk_testing::run_program(VESK_WINDOW_PROBE, {"ping"}, {"DISPLAY=:999"});
  EXPECT_EQ(ping.code, 1);
  EXPECT_NE(ping.err.find("cannot reach the X display \":999\""), std::string::npos) << ping.err;
}

}  // namespace automation_reader_test
