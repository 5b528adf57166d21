// The overlay identifiers against the scripted agent and a mounted-workspace
// registry of their own.

#include "vesk-shell-ext/overlay_handler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/utf16.hpp"
#include "shell_fixture.hpp"
#include "support/fake_agent.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace overlay_handler_test {

using namespace vesk_shell_ext::abi;
namespace oh = vesk_shell_ext::overlay_handler;
namespace shell_api = vesk_shell_ext::shell_api;
using shell_test::create;
using shell_test::Ref;
using vesk_vfs::testing::FakeAgent;

// Holds one identifier per overlay class, created after two workspace roots are mounted. Tests
// point the identifiers at an agent by name through set_environment.
class OverlayIdentifiers : public shell_test::ShellEnvironment {
 protected:
  void SetUp() override {
    ShellEnvironment::SetUp();
    mount({"C:\\Work", "\\\\server\\share"});
    for (std::uint32_t i = 0; i < 9; ++i)
      identifiers_[i] = create<IShellIconOverlayIdentifier>(overlay_class_id(i), IID_IShellIconOverlayIdentifier);
  }
  // The references are dropped first, as the object count must be zero with no identifier alive; a
  // reference leaked by a test shows up here. The system folder is put back because the icon
  // lookup test replaces it.
  void TearDown() override {
    for (auto& id : identifiers_) id.reset();
    EXPECT_EQ(vesk_shell_ext::com_server::com_object_count(), 0u);
    shell_api::set_system_directory(u"C:\\Windows\\System32");
    ShellEnvironment::TearDown();
  }
  // Calls through the vtable as a COM client would, and lets a null path through unchanged. S_OK
  // claims the path, S_FALSE declines it.
  HRESULT is_member(std::uint32_t index, const char16_t* path) {
    return identifiers_[index]->lpVtbl->IsMemberOf(identifiers_[index].get(), path, 0);
  }
  // The identifiers that claim the path.
  std::vector<std::uint32_t> members(const char16_t* path) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < 9; ++i)
      if (is_member(i, path) == S_OK) out.push_back(i);
    return out;
  }
  // Index i is overlay row i, which claims paths in state i + 1.
  std::array<Ref<IShellIconOverlayIdentifier>, 9> identifiers_;
};

TEST_F(OverlayIdentifiers, OnlyDriveAndUncShapesReachTheAgent) {
  FakeAgent agent("shapes");
  set_environment({}, agent.name());
  // The agent has a state even for C:file.txt and C:, so their S_FALSE cannot come from an agent
  // without an answer.
  for (const char* p : {"C:\\Work\\a.txt", "C:/Work/c.txt", "\\\\server\\share\\b.txt", "C:file.txt", "C:"})
    agent.set_overlay_state(p, 3);
  struct Case {
    const char* name;
    const char16_t* path;
    bool modified;
  };
  const Case cases[] = {
      {"drive path", u"C:\\Work\\a.txt", true},
      {"forward slashes pass", u"C:/Work/c.txt", true},
      {"long prefix normalised to the drive path", u"\\\\?\\C:\\Work\\a.txt", true},
      {"UNC path", u"\\\\server\\share\\b.txt", true},
      {"drive letter and colon alone", u"C:", false},
      {"drive-relative file name", u"C:file.txt", false},
      {"device path", u"\\\\.\\C:\\Work\\a.txt", false},
      {"two backslashes alone", u"\\\\", false},
      {"leading colon", u":\\Work\\a.txt", false},
      {"digit for a drive", u"1:\\Work\\a.txt", false},
      {"relative path", u"Work\\a.txt", false},
      {"empty", u"", false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Identifier 2 claims state 3, the state set above.
    EXPECT_EQ(is_member(2, c.path), c.modified ? S_OK : S_FALSE);
  }
  // Only the accepted shapes were asked for; the long prefix's drive path
  // was already in the cache.
  std::vector<std::string> asked;
  // std::get throws for any other payload, so a request of a different kind fails the test too.
  for (const auto& r : agent.requests())
    for (const auto& p : std::get<vesk_core::ipc::QueryOverlaysRequest>(r.payload).paths) asked.push_back(p);
  // The agent receives the slashes as given: C:/Work/c.txt is not rewritten on the way, although
  // the workspace check accepts it as inside C:\Work.
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Work\\a.txt", "C:/Work/c.txt", "\\\\server\\share\\b.txt"}));
}

TEST_F(OverlayIdentifiers, EachStateBelongsToOneIdentifier) {
  FakeAgent agent("states");
  set_environment({}, agent.name());
  // 0 and 10 lie just outside the range. State 1 belongs to identifier 0 and state 9 to identifier
  // 8. Each state has its own path, so a cached answer cannot stand in for the next one.
  for (std::int32_t state = 0; state <= 10; ++state) {
    const std::string path = "C:\\Work\\state" + std::to_string(state) + ".bin";
    agent.set_overlay_state(path, state);
    const std::u16string wide = oslayer::utf16::to_units(path);
    SCOPED_TRACE(path);
    if (state >= 1 && state <= 9) {
      EXPECT_EQ(members(wide.c_str()), std::vector<std::uint32_t>{static_cast<std::uint32_t>(state - 1)});
    } else {
      EXPECT_TRUE(members(wide.c_str()).empty());
    }
  }
}

TEST_F(OverlayIdentifiers, PathsOutsideWorkspacesAndAStoppedAgentShowNothing) {
  FakeAgent agent("outside");
  set_environment({}, agent.name());
  agent.set_overlay_state("D:\\Elsewhere\\a.txt", 3);
  EXPECT_TRUE(members(u"D:\\Elsewhere\\a.txt").empty());
  // The agent would have answered 3, so the empty request list proves that the workspace check
  // comes before the query.
  EXPECT_TRUE(agent.requests().empty());

  // No agent was started under this name, so the query fails and the path is left without a mark.
  set_environment({}, "no-agent-here");
  EXPECT_TRUE(members(u"C:\\Work\\a.txt").empty());
  EXPECT_TRUE(members(u"C:\\Work\\b.txt").empty());
}

TEST_F(OverlayIdentifiers, OverlayInfoNamesTheSystemIconsWhenNoFileIsInstalled) {
  std::array<char16_t, 512> buffer{};
  INT index = 0;
  DWORD flags = 0;
  auto& id = identifiers_[4];
  ASSERT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), 512, &index, &flags), S_OK);
  EXPECT_EQ(std::u16string(buffer.data()), u"C:\\Windows\\System32\\imageres.dll");
  // A negative index names a resource by its identifier, not its position. In the rows tested it
  // is -(10 + row): -14 for row 4, -15 for row 5, -17 for row 7.
  EXPECT_EQ(index, -14);
  EXPECT_EQ(flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);

  // 32 characters plus the terminator make 33: a buffer of 32 is refused and one of 33 just fits.
  const INT exact = static_cast<INT>(std::u16string_view(u"C:\\Windows\\System32\\imageres.dll").size() + 1);
  // Filled with x so that the zero checked below must have been written by the failing call, which
  // leaves an empty string behind.
  buffer.fill(u'x');
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), exact - 1, &index, &flags),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), exact, &index, &flags), S_OK);

  // A size of zero or less counts as a bad argument, not as a buffer that is too small.
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), 0, &index, &flags), E_INVALIDARG);
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), -1, &index, &flags), E_INVALIDARG);
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), nullptr, 512, &index, &flags), E_INVALIDARG);
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), 512, nullptr, &flags), E_INVALIDARG);
  EXPECT_EQ(id->lpVtbl->GetOverlayInfo(id.get(), buffer.data(), 512, &index, nullptr), E_INVALIDARG);
}

TEST_F(OverlayIdentifiers, PriorityIsTheRowIndex) {
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Starts at -1, so a call that writes nothing is noticed even for row 0.
    INT priority = -1;
    EXPECT_EQ(identifiers_[i]->lpVtbl->GetPriority(identifiers_[i].get(), &priority), S_OK);
    EXPECT_EQ(priority, static_cast<INT>(i));
  }
  EXPECT_EQ(identifiers_[8]->lpVtbl->GetPriority(identifiers_[8].get(), nullptr), E_INVALIDARG);
}

TEST_F(OverlayIdentifiers, IconLookupPrefersTheUsersFolderThenTheSystemLibrary) {
  // The returned path carries its terminator as part of the string, so the expected text needs one
  // as well.
  EXPECT_EQ(oh::overlay_icon_table(4).path, std::u16string(u"C:\\Windows\\System32\\imageres.dll") + u'\0');

  // File names count from one: row 4 looks for number 05. An icon file is used with index 0, not
  // with a resource identifier.
  const auto icon = app_data() / "Vesk" / "icons" / "overlay-05-locked-other.ico";
  std::filesystem::create_directories(icon.parent_path());
  vesk_testing::write_file(icon, "ico");
  const auto found = oh::overlay_icon_table(4);
  EXPECT_EQ(found.path, oslayer::utf16::to_units(icon.string()) + u'\0');
  EXPECT_EQ(found.icon_index, 0);
  EXPECT_EQ(oh::overlay_icon_table(5).icon_index, -15);  // only row 4's file is there

  struct Case {
    const char* name;
    std::optional<std::u16string> system_folder;
    oslayer::env::VariableMap variables;
    std::u16string expected;
  };
  const std::u16string long_folder = u"E:\\" + std::u16string(300, u's');
  // The order is the system folder, then SystemRoot with System32 added, then C:\Windows\System32.
  // A blank SystemRoot and a folder past the length limit both fall through to the next choice.
  const Case cases[] = {
      {"a folder longer than the first buffer", long_folder, {}, long_folder + u"\\imageres.dll"},
      {"no system folder: SystemRoot", std::nullopt, {{"SystemRoot", "D:\\Win"}}, u"D:\\Win\\System32\\imageres.dll"},
      {"blank SystemRoot", std::nullopt, {{"SystemRoot", " \t"}}, u"C:\\Windows\\System32\\imageres.dll"},
      {"a folder past 4,096 units", u"F:\\" + std::u16string(5000, u'x'), {}, u"C:\\Windows\\System32\\imageres.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_api::set_system_directory(c.system_folder);
    set_environment(c.variables);
    const auto location = oh::overlay_icon_table(7);
    EXPECT_EQ(location.path, c.expected + u'\0');
    // Row 7 keeps its index in every case; only the folder in front of the library changes.
    EXPECT_EQ(location.icon_index, -17);
  }
}

TEST_F(OverlayIdentifiers, AnIconsFolderBesideTheLibraryComesSecond) {
  // This program stands for the library here: its folder holds "icons".
  const auto icon = std::filesystem::path(VESK_TEST_BINARY_DIR) / "icons" / "overlay-09-ignored.ico";
  std::filesystem::create_directories(icon.parent_path());
  vesk_testing::write_file(icon, "ico");
  // Looked up before the user's file exists. Once that is written, the same row answers with the
  // user's icon.
  const auto beside = oh::overlay_icon_table(8);
  const auto user_icon = app_data() / "Vesk" / "icons" / "overlay-09-ignored.ico";
  std::filesystem::create_directories(user_icon.parent_path());
  vesk_testing::write_file(user_icon, "ico");
  const auto user = oh::overlay_icon_table(8);
  // This folder lies outside the temporary one; left behind, it would change what later lookups of
  // row 8 find.
  std::filesystem::remove_all(icon.parent_path());
  EXPECT_EQ(beside.path, oslayer::utf16::to_units(icon.string()) + u'\0');
  EXPECT_EQ(beside.icon_index, 0);
  EXPECT_EQ(user.path, oslayer::utf16::to_units(user_icon.string()) + u'\0');
}

TEST_F(OverlayIdentifiers, ManyThreadsSeeOneAnswerPerFile) {
  FakeAgent agent("threads");
  set_environment({}, agent.name());
  constexpr int kFiles = 60;
  std::vector<std::u16string> paths;
  for (int f = 0; f < kFiles; ++f) {
    const std::string p = "C:\\Work\\f" + std::to_string(f) + ".png";
    // File f gets the state that identifier f % 9 claims.
    agent.set_overlay_state(p, f % 9 + 1);
    paths.push_back(oslayer::utf16::to_units(p));
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFiles; ++k) {
        // Each thread starts 7 files after the previous one, 0, 7, 14 up to 49, so they overlap on
        // the same files at different moments.
        const int f = (k + t * 7) % kFiles;
        // A deadline missed under load shows no mark, by design; a wrong
        // mark is a fault.
        for (std::uint32_t i = 0; i < 9; ++i)
          if (is_member(i, paths[f].c_str()) == S_OK && static_cast<int>(i) != f % 9) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Holds across all eight threads and nine identifiers: lookups of one path share a single open
  // request.
  EXPECT_EQ(agent.max_open_overlay_requests_per_path(), 1u);
  // Without any request the count of wrong marks would be zero for the wrong reason.
  EXPECT_FALSE(agent.requests().empty());
}

}  // namespace overlay_handler_test
