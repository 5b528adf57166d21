/*
 * Opens file and folder pickers on a fake display and checks both the returned paths and the
 * record of what each dialog was given: title, file types, options, start folder and owner.
 * Scripted answers are used up in order, one list of paths per dialog, and a dialog with no answer
 * left counts as cancelled. Reading the records also removes them, so each dialog has to be looked
 * at before the next one is shown. The answers and the main window slot are shared by the whole
 * process, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "oslayer/dialogs.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/file_dialog.hpp"
#include "win32/window_state.hpp"

namespace win32_file_dialog_test {

namespace ow = oslayer::win32;
namespace fd = welmo_platform::win32::file_dialog;
using Paths = std::vector<std::string>;

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

struct DialogFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};

  // Answers and the count of shown dialogs are kept outside the fixture; reading the count resets
  // it, so a test starts from zero.
  void SetUp() override {
    oslayer::dialogs::script_answers({});
    (void)oslayer::dialogs::take_shown_count();
  }
  void TearDown() override {
    oslayer::dialogs::script_answers({});
    // Otherwise the slot would go on naming a window of a display that is gone, and the next test
    // would get it as an owner.
    welmo_platform::win32::event_loop::detail::main_window_slot() = nullptr;
  }
  static void answer(std::vector<std::vector<std::filesystem::path>> answers) {
    oslayer::dialogs::script_answers(std::move(answers));
  }
  // The one dialog shown since the last look.
  ow::ole::DialogRecord shown() {
    auto records = ow::ole::take_dialogs();
    EXPECT_EQ(records.size(), 1U);
    // Keeps a missing dialog an ordinary failed check: front() on an empty list would be
    // undefined.
    return records.empty() ? ow::ole::DialogRecord{} : records.front();
  }
  ow::HWND window(const char16_t* cls) {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    wc.lpszClassName = cls;
    (void)ow::RegisterClassExW(&wc);
    return ow::CreateWindowExW(0, cls, u"t", ow::WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST(FileFilters, PatternsJoinExtensionsWithoutTheirDots) {
  // All leading dots are dropped, not just one, so "..gif" gives "*.gif".
  EXPECT_EQ(fd::filter_pattern({"Images", {".png", "jpg", "..gif"}}), "*.png;*.jpg;*.gif");
  EXPECT_EQ(fd::filter_pattern({"Textures", {"tga"}}), "*.tga");
  EXPECT_EQ(fd::filter_pattern({"None", {}}), "");
}

TEST_F(DialogFixture, FiltersWithExtensionsBecomeFileTypesInOrder) {
  EXPECT_EQ(fd::pick_files("Open", std::nullopt,
                           {{"Images", {".png", "jpg", "..gif"}}, {"Nothing", {}}, {"Scenes", {"scn"}}}),
            std::nullopt);
  // The filter without extensions is left out from between the other two, and those keep their
  // order.
  auto r = shown();
  EXPECT_TRUE(r.file_types_set);
  EXPECT_EQ(r.file_types, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Images", u"*.png;*.jpg;*.gif"},
                                                                                   {u"Scenes", u"*.scn"}}));
  // Only empty filters: every file stays selectable.
  EXPECT_EQ(fd::pick_files("Open", std::nullopt, {{"Nothing", {}}}), std::nullopt);
  EXPECT_FALSE(shown().file_types_set);
  // Folder mode ignores filters, even when given.
  EXPECT_TRUE(fd::show_file_dialog("Open", std::nullopt, {{"Images", {"png"}}}, false, true).empty());
  EXPECT_FALSE(shown().file_types_set);
}

TEST_F(DialogFixture, OptionsFollowTheMode) {
  struct Case {
    const char* name;
    std::function<void()> call;
    ow::DWORD options;
  };
  // All modes share 0x40. Picking several files adds 0x200, which gives 0x240, and picking a
  // folder adds 0x20, which gives 0x60.
  const std::vector<Case> cases{
      {"one file", [] { (void)fd::pick_files("t", std::nullopt, {}); }, 0x40},
      {"several files", [] { (void)fd::pick_file_paths("t", std::nullopt, {}, true); }, 0x240},
      {"a folder", [] { (void)fd::pick_folder("t", std::nullopt); }, 0x60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(shown().options, c.options);
  }
}

TEST_F(DialogFixture, TitleAndCancel) {
  EXPECT_EQ(fd::pick_files("", std::nullopt, {}), std::nullopt);
  EXPECT_FALSE(shown().title.has_value());
  // The UTF-8 bytes C3 A9 must reach the dialog as the single UTF-16 unit 00E9. The x after A9 is
  // no hex digit, so the escape ends there.
  EXPECT_TRUE(fd::show_file_dialog("Pick a t\xC3\xA9xture", std::nullopt, {}, true, false).empty());
  EXPECT_EQ(shown().title, u"Pick a t\u00E9xture");
  EXPECT_EQ(fd::pick_folder("Folder", std::nullopt), std::nullopt);
  // Cancelled dialogs count as shown.
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 3U);
}

TEST_F(DialogFixture, ChosenFilesComeBackInTheShellsOrder) {
  // One inner list for each of the three dialogs below, in the order they are opened.
  answer({{"/art/c.png", "/art/a.png", "/art/b.png"}, {"/art/one.png", "/art/two.png"}, {"/art"}});
  EXPECT_EQ(fd::pick_file_paths("t", std::nullopt, {}, true), (Paths{"/art/c.png", "/art/a.png", "/art/b.png"}));
  // A single pick never asks for several and gets the first.
  EXPECT_EQ(fd::pick_files("t", std::nullopt, {}), "/art/one.png");
  EXPECT_EQ(fd::pick_folder("t", std::nullopt), "/art");
}

TEST_F(DialogFixture, TheInitialFolderNeedsTheShellItemFactory) {
  EXPECT_EQ(fd::pick_files("t", std::string("/projects/art"), {}), std::nullopt);
  EXPECT_EQ(shown().folder, u"/projects/art");
  {
    oslayer::modules::Override o;
    // Holds only inside this block. The dialog must still open without the function, just with no
    // start folder.
    o.set_missing("shell32.dll", "SHCreateItemFromParsingName", true);
    EXPECT_EQ(fd::pick_files("t", std::string("/projects/art"), {}), std::nullopt);
  }
  EXPECT_FALSE(shown().folder.has_value());
  // A folder the Shell cannot parse is ignored the same way.
  EXPECT_EQ(fd::pick_files("t", std::string(""), {}), std::nullopt);
  EXPECT_FALSE(shown().folder.has_value());
}

TEST_F(DialogFixture, TheOwnerIsTheMainWindowElseTheActiveOne) {
  EXPECT_EQ(fd::pick_files("t", std::nullopt, {}), std::nullopt);
  EXPECT_EQ(shown().owner, nullptr);  // no window at all

  const ow::HWND active = window(u"DialogActive");
  ASSERT_NE(active, nullptr);
  (void)ow::SetActiveWindow(active);
  ASSERT_EQ(ow::GetActiveWindow(), active);
  EXPECT_EQ(fd::pick_files("t", std::nullopt, {}), std::nullopt);
  EXPECT_EQ(shown().owner, active);

  const ow::HWND main = window(u"DialogMain");
  // Fills the slot by hand, as no event loop runs here. The window in it is preferred to the
  // active one.
  welmo_platform::win32::event_loop::detail::main_window_slot() = main;
  EXPECT_EQ(fd::pick_files("t", std::nullopt, {}), std::nullopt);
  EXPECT_EQ(shown().owner, main);
}

TEST_F(DialogFixture, WithoutTheDialogObjectTheResultIsEmpty) {
  // Answers are waiting, so an empty result can only come from the missing dialog object and not
  // from a cancelled dialog.
  answer({{"/a"}, {"/b"}});
  {
    oslayer::modules::Override o;
    o.set_missing("ole32.dll", "CoCreateInstance", true);
    EXPECT_EQ(fd::pick_files("t", std::nullopt, {}), std::nullopt);
  }
  // The second way to fail: here the function is found, but calling it returns an error.
  fake->fail_calls({"CoCreateInstance"});
  EXPECT_TRUE(fd::pick_file_paths("t", std::nullopt, {}, true).empty());
  EXPECT_TRUE(ow::ole::take_dialogs().empty());
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 0U);
  // COM was set up on the thread both times; failing does not undo it.
  EXPECT_EQ(fake->calls("CoInitializeEx").size(), 2U);
  EXPECT_TRUE(fake->calls("CoUninitialize").empty());
}

}  // namespace win32_file_dialog_test
