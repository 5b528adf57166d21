// The file and folder dialogs on the desktop's chooser: which program a
// dialog runs, the command line it gets, and its answer read back; a
// script's answers instead of any program.
#include "oslayer/dialogs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace dialogs_test {

namespace dialogs = oslayer::dialogs;
namespace fs = std::filesystem;
using Kind = dialogs::Chooser::Kind;

// The mode bits let the script be started like an installed program. A failed ASSERT leaves only
// this function, so the calling test goes on.
void write_program(const fs::path& path, std::string_view body) {
  vesk_testing::write_file(path, "#!/bin/sh\n" + std::string(body));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Scripted answers and the count of shown dialogs belong to the process, not to a test. Both are
// reset before each test, and the script is ended afterwards too, so that a test stopped by a
// failed ASSERT leaves no answers behind.
class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs::end_script();
    (void)dialogs::take_shown_count();
  }
  void TearDown() override { dialogs::end_script(); }
  vesk_testing::TempDir dir_;
};

TEST_F(ChooserTest, ZenityUnlessOnlyKdialogIsThereOrTheDesktopIsKde) {
  write_program(dir_ / "both/zenity", "exit 0\n");
  write_program(dir_ / "both/kdialog", "exit 0\n");
  write_program(dir_ / "kde/kdialog", "exit 0\n");
  fs::create_directories(dir_ / "none");
  struct Case {
    const char* folder;
    const char* desktop;
    std::optional<Kind> kind;
  };
  const Case cases[] = {{"both", "GNOME", Kind::Zenity},
                        {"both", "KDE", Kind::Kdialog},
                        {"kde", "GNOME", Kind::Kdialog},
                        {"none", "KDE", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.desktop);
    // PATH names only the case's folder, so choosers installed on the machine cannot be found. The
    // old values return at the end of each round.
    oslayer::env::ScopedVariables vars(
        oslayer::env::VariableMap{{"PATH", (dir_ / c.folder).string()}, {"XDG_CURRENT_DESKTOP", c.desktop}});
    const auto chooser = dialogs::find_chooser();
    // Stops the test when only one side has a value; the reads of c.kind below rely on that.
    ASSERT_EQ(chooser.has_value(), c.kind.has_value());
    if (!chooser) continue;
    EXPECT_EQ(chooser->kind, *c.kind);
    EXPECT_EQ(chooser->program.parent_path(), dir_ / c.folder);
  }
  oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", (dir_ / "both").string()}});
  // Even an empty list of answers counts as a script: both programs are on PATH, yet no chooser is
  // returned.
  dialogs::script_answers({});
  EXPECT_EQ(dialogs::find_chooser(), std::nullopt) << "a script answers instead";
}

TEST_F(ChooserTest, TheCommandLineOfEachChooser) {
  const dialogs::FileFilter images{"Images", {"png", ".jpg"}};
  const dialogs::FileFilter empty{"Nothing", {}};
  struct Case {
    Kind kind;
    dialogs::Request request;
    std::vector<std::string> args;
  };
  // A start folder gets a trailing slash so that the dialog opens inside it, and "/w/" does not
  // get a second one. Extensions work with or without their dot: "png" and ".jpg" become *.png and
  // *.jpg. A filter without extensions is left out, and folder dialogs drop filters altogether.
  // For kdialog the filter follows the start folder by position, so "." fills that place when no
  // folder is given.
  const std::vector<Case> cases = {
      {Kind::Zenity, {true, false, "Select Vesk Workspace", fs::path("/w/game"), {images}},
       {"--file-selection", "--directory", "--title=Select Vesk Workspace", "--filename=/w/game/"}},
      {Kind::Zenity, {false, false, "Select File", std::nullopt, {images, empty}},
       {"--file-selection", "--title=Select File", "--file-filter=Images | *.png *.jpg"}},
      {Kind::Zenity, {false, true, "", fs::path("/w/"), {}},
       {"--file-selection", "--multiple", "--separator=\n", "--filename=/w/"}},
      {Kind::Kdialog, {true, false, "Select Vesk Workspace", fs::path("/w/game"), {}},
       {"--title", "Select Vesk Workspace", "--getexistingdirectory", "/w/game/"}},
      {Kind::Kdialog, {false, false, "Select File", std::nullopt, {images, empty, {"Text", {"txt"}}}},
       {"--title", "Select File", "--getopenfilename", ".", "*.png *.jpg|Images\n*.txt|Text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.request.title);
    EXPECT_EQ(dialogs::chooser_arguments(c.kind, c.request), c.args);
  }
}

TEST_F(ChooserTest, TheAnswerIsWhatTheChooserPrintsAndACancelIsNothing) {
  // The program records its arguments and answers as the case says.
  const fs::path record = dir_ / "args";
  const auto chooser_printing = [&](std::string_view answer, int code) {
    // The answer becomes printf's format string in the script, so the two characters \n in it are
    // printed as a line break. A percent sign in an answer would be taken as a conversion.
    write_program(dir_ / "bin/zenity", "printf '%s\\n' \"$@\" > '" + record.string() + "'\nprintf '" +
                                           std::string(answer) + "'\nexit " + std::to_string(code) + "\n");
    return dialogs::Chooser{Kind::Zenity, dir_ / "bin/zenity"};
  };
  const dialogs::Request folder{true, false, "Pick", std::nullopt, {}};
  auto chosen = dialogs::run_chooser(chooser_printing("/home/ana/My Game\\n", 0), folder);
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(*chosen, std::vector<fs::path>{"/home/ana/My Game"});
  EXPECT_EQ(vesk_testing::read_file(record), "--file-selection\n--directory\n--title=Pick\n");

  // A cancel is a success with an empty list, not an error, so the result can be dereferenced. Any
  // other failing exit code is treated alike, and the path printed before exit code 5 is ignored.
  EXPECT_TRUE(dialogs::run_chooser(chooser_printing("", 1), folder)->empty()) << "cancelled";
  EXPECT_TRUE(dialogs::run_chooser(chooser_printing("/x\\n", 5), folder)->empty()) << "failed";
  const dialogs::Request files{false, true, "", std::nullopt, {}};
  EXPECT_EQ(*dialogs::run_chooser(chooser_printing("/a\\n/b\\n", 0), files), (std::vector<fs::path>{"/a", "/b"}));
  // The same two lines as before, but a request for a single item keeps only the first.
  EXPECT_EQ(*dialogs::run_chooser(chooser_printing("/a\\n/b\\n", 0), folder), std::vector<fs::path>{"/a"});
  // A program that cannot be started is the one case here that yields an error instead of an empty
  // answer.
  EXPECT_FALSE(dialogs::run_chooser(dialogs::Chooser{Kind::Zenity, dir_ / "missing"}, folder));

  // The blocking dialogs run it too, found on PATH.
  oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"PATH", (dir_ / "bin").string()}});
  (void)chooser_printing("/picked\\n", 0);
  EXPECT_EQ(dialogs::pick_folder("Pick", std::nullopt), fs::path("/picked"));
  EXPECT_EQ(dialogs::pick_files("Pick", std::nullopt, {}, false), std::vector<fs::path>{"/picked"});
  // Only the two pick calls count as shown dialogs; the direct run_chooser calls above do not.
  EXPECT_EQ(dialogs::take_shown_count(), 2u);
}

// kdialog as a user has it, in the part a dialog uses: it refuses options it
// does not know, answers a folder question with one line, and prints several
// files on one line split by spaces unless --separate-output puts each on a
// line of its own. A cancel prints nothing and exits with 1.
void write_fake_kdialog(const fs::path& program, const fs::path& record, const fs::path& code) {
  // The arguments are recorded before they are parsed, so a refused command line can be inspected
  // too. After --getopenfilename the start folder is dropped only if another argument follows:
  // with ". *.png|Images" the last shift removes the filter, with "." alone it removes the folder.
  // The exit code is read from a file on every run, so a test can turn answers into cancels
  // without rewriting the program.
  write_program(program, "printf '%s\\n' \"$@\" > '" + record.string() +
                             "'\n"
                             "mode=; sep=' '; multiple=\n"
                             "while [ $# -gt 0 ]; do\n"
                             "  case \"$1\" in\n"
                             "    --title) shift ;;\n"
                             "    --multiple) multiple=1 ;;\n"
                             "    --separate-output) sep=line ;;\n"
                             "    --getexistingdirectory) mode=folder; shift ;;\n"
                             "    --getopenfilename) mode=file; shift; [ $# -gt 1 ] && shift ;;\n"
                             "    *) echo \"kdialog: unknown option $1\" >&2; exit 2 ;;\n"
                             "  esac\n"
                             "  [ $# -gt 0 ] && shift\n"
                             "done\n"
                             "code=$(cat '" + code.string() +
                             "')\n"
                             "[ \"$code\" = 0 ] || exit \"$code\"\n"
                             "case \"$mode\" in\n"
                             "  folder) printf '%s\\n' '/home/ana/My Game' ;;\n"
                             "  file) if [ -z \"$multiple\" ]; then printf '%s\\n' '/home/ana/a b.png'\n"
                             "        elif [ \"$sep\" = line ]; then printf '%s\\n' '/home/ana/a b.png' /home/ana/c.png\n"
                             "        else printf '%s\\n' '/home/ana/a b.png /home/ana/c.png'; fi ;;\n"
                             "  *) exit 2 ;;\n"
                             "esac\n");
}

TEST_F(ChooserTest, KdialogOnPathAnswersAFolderAndSeveralFiles) {
  const fs::path record = dir_ / "args", code = dir_ / "code";
  write_fake_kdialog(dir_ / "bin/kdialog", record, code);
  vesk_testing::write_file(code, "0");
  // The desktop is GNOME, which would prefer zenity, but the folder holds only kdialog, so the
  // choice falls back to it.
  oslayer::env::ScopedVariables vars(
      oslayer::env::VariableMap{{"PATH", (dir_ / "bin").string()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  const auto chooser = dialogs::find_chooser();
  ASSERT_TRUE(chooser);
  ASSERT_EQ(chooser->kind, Kind::Kdialog) << "the only chooser on PATH";

  const dialogs::Request folder{true, false, "Select Vesk Workspace", fs::path("/home/ana"), {}};
  auto chosen = dialogs::run_chooser(*chooser, folder);
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(*chosen, std::vector<fs::path>{"/home/ana/My Game"});
  EXPECT_EQ(vesk_testing::read_file(record), "--title\nSelect Vesk Workspace\n--getexistingdirectory\n/home/ana/\n");

  const dialogs::Request files{false, true, "Add Files", std::nullopt, {{"Images", {"png"}}}};
  chosen = dialogs::run_chooser(*chooser, files);
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(*chosen, (std::vector<fs::path>{"/home/ana/a b.png", "/home/ana/c.png"}))
      << "a name with a space stays whole";
  // Both options for several files have to come before --getopenfilename, whose values run to the
  // end of the line. Without --separate-output the fake prints both paths on one line, where the
  // space in "a b.png" could not be told from the separator.
  EXPECT_EQ(vesk_testing::read_file(record),
            "--title\nAdd Files\n--multiple\n--separate-output\n--getopenfilename\n.\n*.png|Images\n");

  // The blocking dialogs run it alike; a cancel is no answer.
  EXPECT_EQ(dialogs::pick_folder("Pick", std::nullopt), fs::path("/home/ana/My Game"));
  EXPECT_EQ(dialogs::pick_files("Pick", std::nullopt, {}, true),
            (std::vector<fs::path>{"/home/ana/a b.png", "/home/ana/c.png"}));
  // From here on the fake exits with 1 and prints nothing. The folder dialog reports that as no
  // value, the file dialog as an empty list.
  vesk_testing::write_file(code, "1");
  EXPECT_EQ(dialogs::pick_folder("Pick", std::nullopt), std::nullopt);
  EXPECT_TRUE(dialogs::pick_files("Pick", std::nullopt, {}, true).empty());
  // Two answered and two cancelled dialogs: a cancelled one was shown as well and counts.
  EXPECT_EQ(dialogs::take_shown_count(), 4u);
}

TEST_F(ChooserTest, ScriptedAnswersComeInOrderAndThenCancel) {
  // Each dialog takes one entry from the front, whatever its kind. The empty second entry is a
  // cancel. The third goes to a dialog for a single file, which returns "/a" and discards "/b", so
  // the fourth dialog finds nothing left and is cancelled.
  dialogs::script_answers({{"/one"}, {}, {"/a", "/b"}});
  EXPECT_TRUE(dialogs::scripted());
  EXPECT_EQ(dialogs::pick_folder("", std::nullopt), fs::path("/one"));
  EXPECT_EQ(dialogs::pick_folder("", std::nullopt), std::nullopt);
  EXPECT_EQ(dialogs::pick_files("", std::nullopt, {}, false), std::vector<fs::path>{"/a"});
  EXPECT_TRUE(dialogs::pick_files("", std::nullopt, {}, true).empty()) << "the script is used up";
  // Scripted dialogs count as shown although no program ran, including the one that came after the
  // last entry.
  EXPECT_EQ(dialogs::take_shown_count(), 4u);
  dialogs::end_script();
  EXPECT_FALSE(dialogs::scripted());
}

}  // namespace dialogs_test
