// The context-menu handler as Explorer drives it, against the scripted agent
// (or none) and the menu stand-in.

#include "vesk-shell-ext/context_menu.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <set>
#include <unistd.h>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "../tools/explorer-standin/data_object.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/utf16.hpp"
#include "vesk-shell-ext/client_launch.hpp"
#include "shell_fixture.hpp"
#include "support/fake_agent.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace context_menu_test {

using namespace vesk_shell_ext::abi;
namespace cm = vesk_shell_ext::context_menu;
namespace shell_api = vesk_shell_ext::shell_api;
namespace pb = vesk_core::ipc;
using explorer_standin::DropDataObject;
using shell_test::create;
using shell_test::Ref;
using vesk_vfs::testing::FakeAgent;

// The English texts, expected when no other language applies. The em dash is one UTF-16 unit but
// three UTF-8 bytes, which the buffer tests below depend on.
constexpr const char* kOffline = "Vesk Agent Offline \u2014 Open Vesk Client...";
constexpr const char* kCheckout = "Vesk Checkout Here...";

// Uses one id for the action, its dialog and its label, so action("commit") is shown as "Label
// commit", opens the dialog "commit" and answers to the verb "vesk_commit". The direct-operation
// flag is left at its default, so tests of direct operations build their entries by hand.
pb::ContextMenuAction action(std::string id, bool enabled = true) {
  return pb::ContextMenuAction{.action_id = id, .label = "Label " + id, .dialog_cmd = id, .enabled = enabled};
}

std::u16string wide(const std::string& s) { return oslayer::utf16::to_units(s); }

// Holds one handler through two of its interfaces: init_ receives the selection, menu_ builds the
// menu from it and answers for its entries. A test therefore calls select() before query(), and
// query() before it asks about or invokes an entry. root_ plays the host's own menu, into which
// the handler inserts its submenu.
class ContextMenu : public shell_test::ShellEnvironment {
 protected:
  void SetUp() override {
    ShellEnvironment::SetUp();
    std::filesystem::create_directories(folder_a_);
    std::filesystem::create_directories(folder_b_);
    vesk_testing::write_file(file_, "x");
    // The registry is read again only every few seconds: mounted once.
    mount({"C:\\Work", folder_b_});
    menu_ = create<IContextMenu>(CLSID_ContextMenuHandler, IID_IContextMenu);
    // Both interfaces have to come from the same object, or a selection given through init_ would
    // not reach the queries made through menu_.
    ASSERT_EQ(menu_->lpVtbl->QueryInterface(menu_.get(), &IID_IShellExtInit, init_.put()), S_OK);
    root_ = shell_api::CreatePopupMenu();
  }
  void TearDown() override {
    shell_api::DestroyMenu(root_);
    // The faults are set through free functions and outlive the handler, so they are cleared here
    // to keep them out of the next test.
    shell_api::set_menu_faults({});
    shell_api::set_id_list_faults({});
    // Both references go before the count is read. A reference leaked by the handler in any test
    // of this fixture then shows up as a count above zero.
    init_.reset();
    menu_.reset();
    EXPECT_EQ(vesk_shell_ext::com_server::com_object_count(), 0u);
    ShellEnvironment::TearDown();
  }

  // Hands over a drop list that dies when this function returns, so the handler must have taken
  // what it needs from it by the end of Initialize.
  void select(const std::vector<std::string>& paths) {
    std::vector<std::u16string> names;
    for (const auto& p : paths) names.push_back(wide(p));
    DropDataObject data(std::move(names));
    ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), nullptr, data.get(), nullptr), S_OK);
  }
  // Offers the ids from first to last, both included. On success the result is the number of ids
  // used, not a plain S_OK: two entries from 100 take ids 100 and 101 and give 2.
  HRESULT query(UINT first = 100, UINT last = 0x7FFF, UINT flags = 0) {
    return menu_->lpVtbl->QueryContextMenu(menu_.get(), root_, 0, first, last, flags);
  }
  std::string dump() const { return shell_api::dump_menu(root_); }
  // Builds the dump expected for a submenu with these lines, each indented by two spaces. A
  // handler that adds nothing leaves the dump empty, which is a different text from popup({}).
  static std::string popup(const std::vector<std::string>& lines) {
    std::string out = "popup \"Vesk\"\n";
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
  }
  // The paths of the agent's GetContextMenu requests, one list per request.
  static std::vector<std::vector<std::string>> asked(const FakeAgent& agent) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : agent.requests())
      if (const auto* m = std::get_if<pb::GetContextMenuRequest>(&r.payload)) out.push_back(m->paths);
    return out;
  }
  // The offset counts from 0 at the handler's first entry, so it is the menu id less the first id
  // of the query: id 101 of a query from 100 is offset 1.
  HRESULT command_string(UINT_PTR offset, UINT type, char* buffer, UINT size) {
    return menu_->lpVtbl->GetCommandString(menu_.get(), offset, type, nullptr, buffer, size);
  }
  // The interface takes a char pointer for the wide forms too, hence the cast, while the size
  // still counts UTF-16 units: 256, not 512 bytes. The array starts zeroed, so a call that writes
  // nothing yields an empty string.
  std::u16string wide_command(UINT_PTR offset, UINT type) {
    std::array<char16_t, 256> buf{};
    EXPECT_EQ(command_string(offset, type, reinterpret_cast<char*>(buf.data()), 256), S_OK);
    return buf.data();
  }

  // Initialised from the base's dir_ when the fixture is constructed. The folders and the file
  // themselves appear on disk in SetUp.
  std::string folder_a_ = (dir_ / "a").string();
  std::string folder_b_ = (dir_ / "b").string();
  std::string file_ = (dir_ / "file.txt").string();
  Ref<IContextMenu> menu_;
  Ref<IShellExtInit> init_;
  // A plain handle owned by the fixture. Tests that replace it destroy the old menu first, and
  // TearDown destroys the last one.
  HMENU root_ = nullptr;
};

// No agent name is put into the environment here, so the query finds nobody to ask and falls back
// to the built-in entries.
TEST_F(ContextMenu, AStoppedAgentGivesTheOfflineEntryAndCheckoutForOneFolderOutside) {
  select({folder_a_});
  EXPECT_EQ(query(), 2);
  EXPECT_EQ(dump(), popup({std::string("100 \"") + kOffline + "\"", std::string("101 \"") + kCheckout + "\""}));

  struct Case {
    const char* name;
    std::vector<std::string> selection;
  };
  // Each case breaks one condition for the checkout entry, which needs exactly one item, that item
  // a folder, and the folder outside the mounted workspaces. The offline entry stays in all three.
  for (const Case& c : {Case{"two folders", {folder_a_, folder_b_}}, Case{"a file", {file_}},
                        Case{"a folder inside a mounted workspace", {folder_b_}}}) {
    SCOPED_TRACE(c.name);
    // The dump prints the whole root menu, so a submenu left from the previous query would spoil
    // the comparison.
    shell_api::DestroyMenu(root_);
    root_ = shell_api::CreatePopupMenu();
    select(c.selection);
    EXPECT_EQ(query(), 1);
    EXPECT_EQ(dump(), popup({std::string("100 \"") + kOffline + "\""}));
  }
}

TEST_F(ContextMenu, AgentEntriesAreShownInOrderWithOneSeparator) {
  FakeAgent agent("menu");
  set_environment({}, agent.name());
  struct Case {
    const char* name;
    std::vector<pb::ContextMenuAction> actions;
    std::vector<std::string> expected;
  };
  // An entry with the id "log" or "repo_browser" gets a separator above it once another entry has
  // been shown. Ids are compared by exact case, so "Log" gets none. Disabled entries are dropped
  // before this is decided: with commit disabled, log comes first and has nothing to be separated
  // from.
  const Case cases[] = {
      {"separator between commit and log, none before graph",
       {action("commit"), action("log"), action("graph")},
       {"100 \"Label commit\"", "separator", "101 \"Label log\"", "102 \"Label graph\""}},
      {"no separator before the first entry", {action("log"), action("graph")},
       {"100 \"Label log\"", "101 \"Label graph\""}},
      {"a disabled first entry is not the first", {action("commit", false), action("log"), action("blame")},
       {"100 \"Label log\"", "101 \"Label blame\""}},
      {"the comparison is exact", {action("pin"), action("Log"), action("repo_browser"), action("cleanup")},
       {"100 \"Label pin\"", "101 \"Label Log\"", "separator", "102 \"Label repo_browser\"",
        "103 \"Label cleanup\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_api::DestroyMenu(root_);
    root_ = shell_api::CreatePopupMenu();
    agent.set_menu(pb::GetContextMenuResponse{.inside_workspace = true, .actions = c.actions});
    select({"C:\\Work\\a.png"});
    // Separators are lines of the dump but take no id, so they are left out of the expected count.
    // The first case has four lines, one of them a separator, and the query returns 3.
    const auto separators = std::count(c.expected.begin(), c.expected.end(), "separator");
    EXPECT_EQ(query(), static_cast<HRESULT>(c.expected.size() - static_cast<std::size_t>(separators)));
    EXPECT_EQ(dump(), popup(c.expected));
  }
}

TEST_F(ContextMenu, EntriesStopAtTheLastIdAndDisabledOnesAddNothing) {
  FakeAgent agent("ids");
  set_environment({}, agent.name());
  agent.set_menu(pb::GetContextMenuResponse{
      .inside_workspace = true,
      .actions = {action("commit"), action("update"), action("revert"), action("lock"), action("unlock")}});
  select({"C:\\Work\\a.png"});
  // The last id is usable itself: 100 to 101 has room for two of the five entries, and the rest
  // are left out without an error.
  EXPECT_EQ(query(100, 101), 2);
  EXPECT_EQ(dump(), popup({"100 \"Label commit\"", "101 \"Label update\""}));

  shell_api::DestroyMenu(root_);
  root_ = shell_api::CreatePopupMenu();
  // The range holds a single id. Adding one to it wraps to 0, which would again pass a plain "not
  // above last" test, so the handler has to stop before it counts on.
  EXPECT_EQ(query(0xFFFFFFFF, 0xFFFFFFFF), 1);  // the next id would overflow
  // A first id above the last is an empty range, answered with zero entries and not with an error.
  EXPECT_EQ(query(101, 100), 0);

  agent.set_menu(pb::GetContextMenuResponse{.inside_workspace = true,
                                            .actions = {action("commit", false), action("log", false)}});
  shell_api::DestroyMenu(root_);
  root_ = shell_api::CreatePopupMenu();
  // The selection is still the one from the start of the test. With both actions disabled there is
  // no entry to show, so not even an empty submenu is inserted.
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(dump(), "");
}

TEST_F(ContextMenu, OutsideEveryWorkspaceTheAgentLeavesOnlyCheckout) {
  FakeAgent agent("outside");
  set_environment({}, agent.name());
  // The reply carries an action although it says the selection is outside. The handler goes by
  // inside_workspace and drops the action, and since the agent did answer, there is no offline
  // entry either.
  agent.set_menu(pb::GetContextMenuResponse{.inside_workspace = false, .actions = {action("commit")}});
  select({folder_a_});
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(dump(), popup({std::string("100 \"") + kCheckout + "\""}));
  shell_api::DestroyMenu(root_);
  root_ = shell_api::CreatePopupMenu();
  // A file cannot be checked out into, so nothing is left to offer and the count is 0.
  select({file_});
  EXPECT_EQ(query(), 0);
}

TEST_F(ContextMenu, FlagsThatAskForNoVerbsAddNothing) {
  select({folder_a_});
  struct Case {
    UINT flags;
    HRESULT expected;
  };
  // CMF_NOVERBS and CMF_NODEFAULT each suppress the menu, and CMF_DEFAULTONLY does not lift that,
  // while on its own it gives the full two entries. The case without flags has to stay last,
  // because the check after the loop needs a query that left entries behind.
  for (const Case& c : {Case{CMF_NOVERBS, 0}, Case{CMF_NODEFAULT, 0}, Case{CMF_NOVERBS | CMF_DEFAULTONLY, 0},
                        Case{CMF_DEFAULTONLY, 2}, Case{0, 2}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(query(100, 200, c.flags), c.expected);
  }
  // A query that adds nothing forgets the entries of the one before.
  EXPECT_EQ(command_string(0, GCS_VALIDATEW, nullptr, 0), S_OK);
  // Without this reset, offset 0 would still name an entry from a menu that the host is no longer
  // showing.
  EXPECT_EQ(query(100, 200, CMF_NOVERBS), 0);
  EXPECT_EQ(command_string(0, GCS_VALIDATEW, nullptr, 0), S_FALSE);
}

TEST_F(ContextMenu, LabelsFollowTheLocaleSetting) {
  struct Case {
    const char* locale;
    const char* checkout;
    const char* offline;
  };
  // The part before "_" or "-" picks the language, without regard to case and with blanks around
  // the setting ignored: "ES-mx" gives Spanish, "  pt  " Portuguese. A blank setting or a language
  // without texts falls back to English.
  const Case cases[] = {
      {"pt_BR", "Fazer Checkout do Vesk Aqui...", "Vesk Agent Offline \u2014 Abrir Vesk Client..."},
      {"ES-mx", "Clonar Repositorio Vesk Aqu\u00ed...", "Vesk Agent Desconectado \u2014 Abrir Vesk Client..."},
      {"  pt  ", "Fazer Checkout do Vesk Aqui...", "Vesk Agent Offline \u2014 Abrir Vesk Client..."},
      {" ", kCheckout, kOffline},
      {"en_US", kCheckout, kOffline},
      {"fr", kCheckout, kOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // The handler was created in SetUp, before this setting, so the locale has to be looked up
    // later than creation. No agent is named, which brings up both built-in labels at once.
    set_environment({{"VESK_LOCALE", c.locale}});
    shell_api::DestroyMenu(root_);
    root_ = shell_api::CreatePopupMenu();
    select({folder_a_});
    ASSERT_EQ(query(), 2);
    EXPECT_EQ(dump(), popup({std::string("100 \"") + c.offline + "\"", std::string("101 \"") + c.checkout + "\""}));
  }
  EXPECT_EQ(cm::menu_labels_for_locale(cm::LabelKind::Checkout, "PT-pt"), "Fazer Checkout do Vesk Aqui...");
  EXPECT_EQ(cm::menu_labels_for_locale(cm::LabelKind::Offline, "es"),
            "Vesk Agent Desconectado \u2014 Abrir Vesk Client...");
  // The language must match as a whole. "ptx" begins with "pt" but is another code, so it gets the
  // English text.
  EXPECT_EQ(cm::menu_labels_for_locale(cm::LabelKind::Checkout, "ptx"), kCheckout);
}

TEST_F(ContextMenu, TheSelectionComesFromTheDropListElseTheBackgroundFolder) {
  FakeAgent agent("selection");
  set_environment({}, agent.name());
  // An id list standing for the folder whose background was clicked. It is passed in each call
  // below, so the requests show when the drop list takes precedence over it.
  const auto pidl = shell_api::make_path_id_list(u"C:\\Work\\Folder");
  const auto* folder = reinterpret_cast<PCIDLIST_ABSOLUTE>(pidl.data());

  DropDataObject drop({u"\\\\?\\C:\\Work\\a.png", u"C:\\Work\\b.png"});
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), folder, drop.get(), nullptr), S_OK);
  static_cast<void>(query());
  DropDataObject refusing({u"C:\\Work\\ignored.png"});
  // A data object that fails to deliver counts as no drop list, and Initialize still succeeds with
  // the background folder.
  refusing.fail_get_data = true;
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), folder, refusing.get(), nullptr), S_OK);
  static_cast<void>(query());
  // The folder's path can be found in two ways. With the name lookup failing, the other lookup has
  // to supply the same path, and an empty name, tested next, must be treated like a failed one.
  shell_api::set_id_list_faults({.name_fails = true});
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), folder, nullptr, nullptr), S_OK);
  static_cast<void>(query());
  shell_api::set_id_list_faults({.name_empty = true});
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), folder, nullptr, nullptr), S_OK);
  static_cast<void>(query());
  // The four queries so far, in order: the two dropped files, then the folder from the refusing
  // object, from the failed name and from the empty name.
  EXPECT_EQ(asked(agent), (std::vector<std::vector<std::string>>{{"C:\\Work\\a.png", "C:\\Work\\b.png"},
                                                                 {"C:\\Work\\Folder"},
                                                                 {"C:\\Work\\Folder"},
                                                                 {"C:\\Work\\Folder"}}));
  // The refusal is accepted at once: the handler asked the object for its data a single time.
  EXPECT_EQ(refusing.get_data_calls, 1);

  // Nothing found either way: an empty selection, no menu, no request.
  shell_api::set_id_list_faults({.name_fails = true, .path_fails = true});
  // Initialize succeeds even with no path found. The request count staying at 4 shows that the
  // new, empty selection replaced the earlier one and that the agent was not bothered with it.
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), folder, nullptr, nullptr), S_OK);
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(asked(agent).size(), 4u);
}

TEST_F(ContextMenu, DropListsAreCutAt4096ItemsAndOverlongNamesSkipped) {
  FakeAgent agent("drop");
  set_environment({}, agent.name());
  std::vector<std::u16string> names;
  // These take positions 0 to 4093. The overlong name follows at 4094 and the longest allowed one
  // at 4095, so the cut at 4,096 falls right after it and the "past" names lie beyond.
  for (int i = 0; i < 4094; ++i) names.push_back(wide("C:\\Work\\f" + std::to_string(i)));
  names.push_back(u"C:\\Work\\" + std::u16string(32'767 - 8 + 1, u'n'));  // 32,768 units: skipped
  names.push_back(u"C:\\Work\\" + std::u16string(32'767 - 8, u'k'));      // 32,767 units: kept
  for (int i = 0; i < 100; ++i) names.push_back(wide("C:\\Work\\past" + std::to_string(i)));
  DropDataObject data(names);
  ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), nullptr, data.get(), nullptr), S_OK);
  static_cast<void>(query());
  const auto requests = asked(agent);
  ASSERT_EQ(requests.size(), 1u);
  // The skipped name still uses up its place among the 4,096. Were it not counted, "past0" would
  // slip in and the size would be 4,096.
  ASSERT_EQ(requests[0].size(), 4095u);  // the first 4,096 names less the overlong one
  EXPECT_EQ(requests[0][4093], "C:\\Work\\f4093");
  // The last path kept is the one of 32,767 units. Its characters are all ASCII, so it has as many
  // bytes in UTF-8.
  EXPECT_EQ(requests[0].back().size(), 32'767u);
}

TEST_F(ContextMenu, CommandStringsGiveVerbsHelpTextsAndValidation) {
  FakeAgent agent("strings");
  set_environment({}, agent.name());
  agent.set_menu(pb::GetContextMenuResponse{.inside_workspace = true, .actions = {action("commit")}});
  select({"C:\\Work\\a.png"});
  ASSERT_EQ(query(), 1);
  // The verb is "vesk_" and the action id, the help text "Vesk: " and the label.
  EXPECT_EQ(wide_command(0, GCS_VERBW), u"vesk_commit");
  EXPECT_EQ(wide_command(0, GCS_HELPTEXTW), u"Vesk: Label commit");
  char ansi[64] = {};
  EXPECT_EQ(command_string(0, GCS_VERBA, ansi, sizeof ansi), S_OK);
  EXPECT_STREQ(ansi, "vesk_commit");
  // Validation writes no text, so it accepts a null buffer of size 0, which the text requests
  // below refuse.
  EXPECT_EQ(command_string(0, GCS_VALIDATEW, nullptr, 0), S_OK);
  // The menu has one entry, so offset 1 is just past it. Validation reports that as S_FALSE, while
  // a request for text at the same offset is an error.
  EXPECT_EQ(command_string(1, GCS_VALIDATEW, nullptr, 0), S_FALSE);
  EXPECT_EQ(command_string(1, GCS_VALIDATEA, nullptr, 0), S_FALSE);
  // The 64 bytes of ansi have room for 32 UTF-16 units, so the size is honest and the offset is
  // the reason for the refusal.
  EXPECT_EQ(command_string(1, GCS_VERBW, ansi, 32), E_INVALIDARG);
  EXPECT_EQ(command_string(0, GCS_VERBW, nullptr, 32), E_INVALIDARG);
  EXPECT_EQ(command_string(0, GCS_VERBW, ansi, 0), E_INVALIDARG);
  // A request type the handler does not know is refused even though offset and buffer are good.
  EXPECT_EQ(command_string(0, 3, ansi, 32), E_INVALIDARG);

  // Short buffers: an empty text and the short-buffer code. "vesk_commit"
  // is 11 units and a NUL.
  std::array<char16_t, 16> w{};
  // Filled with a visible character, so that a zero in w[0] afterwards proves the handler wrote
  // the terminator itself.
  w.fill(u'x');
  EXPECT_EQ(command_string(0, GCS_VERBW, reinterpret_cast<char*>(w.data()), 11), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(w[0], 0);
  // Twelve units hold the text and its NUL exactly, which pins the limit: 11 fails, 12 succeeds.
  EXPECT_EQ(command_string(0, GCS_VERBW, reinterpret_cast<char*>(w.data()), 12), S_OK);
  std::memset(ansi, 'x', sizeof ansi);
  EXPECT_EQ(command_string(0, GCS_VERBA, ansi, 11), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(ansi[0], 0);
}

TEST_F(ContextMenu, TheOfflineHelpTextIsUtf8InTheAnsiForm) {
  select({folder_a_});
  ASSERT_EQ(query(), 2);
  const std::string expected = std::string("Vesk: ") + kOffline;
  // The text is 46 UTF-16 units but 48 bytes in UTF-8. A size of 46 is refused below, and 49, for
  // the bytes and the NUL, is just enough.
  std::vector<char> ansi(expected.size() + 1, 'x');
  // The em dash takes three bytes: a buffer sized by units is short.
  EXPECT_EQ(command_string(0, GCS_HELPTEXTA, ansi.data(), static_cast<UINT>(expected.size() - 2)),
            STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(command_string(0, GCS_HELPTEXTA, ansi.data(), static_cast<UINT>(ansi.size())), S_OK);
  EXPECT_EQ(std::string(ansi.data()), expected);
  // The built-in entries have verbs of their own, and their offsets follow the order shown:
  // offline at 0, checkout at 1.
  EXPECT_EQ(wide_command(1, GCS_VERBW), u"vesk_checkout");
  EXPECT_EQ(wide_command(0, GCS_VERBW), u"vesk_agent_offline");
}

TEST_F(ContextMenu, FailedMenuCallsLeaveNoSubmenuOrShiftTheIds) {
  select({folder_a_});
  // The number tells which call of that kind fails, counted from 0, so here the first one does.
  // Without a submenu there is nowhere to put entries, and the query reports none.
  shell_api::set_menu_faults({.create_popup = 0u});
  EXPECT_EQ(query(), 0);
  // This time the submenu exists and is filled, but cannot be put into the host's menu. The
  // entries must be forgotten along with it, or offset 0 would still validate for something the
  // user cannot see.
  shell_api::set_menu_faults({.insert = 0u});
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(dump(), "");
  EXPECT_EQ(command_string(0, GCS_VALIDATEW, nullptr, 0), S_FALSE);
  // The offline entry fails to append: checkout takes its id.
  shell_api::set_menu_faults({.append = 0u});
  // An entry gets its id and its place in the handler's list only if the append worked. A gap here
  // would make id 100 run the offline entry under the checkout label.
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(dump(), popup({std::string("100 \"") + kCheckout + "\""}));
  EXPECT_EQ(wide_command(0, GCS_VERBW), u"vesk_checkout");
}

// ---- Invoking an entry ---------------------------------------------------------

class InvokeCommand : public ContextMenu {
 protected:
  // The agent's menu for the selection: commit and repo-browser dialogs, a
  // misspelt dialog, an entry with no dialog, and the direct operations
  // pin (known) and prune (not one of the direct operations).
  void SetUp() override {
    ContextMenu::SetUp();
    // The agent is built here and not as a plain member because its pipe needs the folder that the
    // base SetUp has prepared.
    agent_.emplace("invoke");  // its pipe in the test's own pipe folder
    set_environment({}, agent_->name());
    agent_->set_menu(pb::GetContextMenuResponse{
        .inside_workspace = true,
        .actions = {action("commit"), action("repo-browser"), action("repo_browser"),
                    pb::ContextMenuAction{.action_id = "nothing", .label = "Nothing", .enabled = true},
                    pb::ContextMenuAction{.action_id = "pin", .label = "Pin", .direct_agent_op = true, .enabled = true},
                    pb::ContextMenuAction{.action_id = "prune", .label = "Prune", .direct_agent_op = true,
                                          .enabled = true}}});
    // Comes after set_menu, since the query fetches the entries. They get offsets 0 to 5: commit,
    // repo-browser, repo_browser, nothing, pin, prune.
    select({file_, folder_b_});
    ASSERT_EQ(query(), 6) << dump();
    // Message boxes and the recorded error outlive a test, so both are emptied before the tests
    // start counting.
    shell_api::clear_message_boxes();
    static_cast<void>(shell_api::take_originated_error());
  }
  // lpVerb carries either a verb string or, in the same pointer, a small number that is an entry's
  // offset. The handler has to tell the two apart before it reads any text.
  HRESULT invoke_verb(const char* verb, DWORD mask = 0) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    info.lpVerb = verb;
    return menu_->lpVtbl->InvokeCommand(menu_.get(), &info);
  }
  // The longer structure adds the wide verb. Its cbSize and the Unicode bit in the mask tell the
  // handler that lpVerbW is there and is to be used in place of lpVerb.
  HRESULT invoke_ex(const char* verb, const char16_t* verb_w, DWORD mask = CMIC_MASK_UNICODE) {
    CMINVOKECOMMANDINFOEX info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    info.lpVerb = verb;
    info.lpVerbW = verb_w;
    return menu_->lpVtbl->InvokeCommand(menu_.get(), reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
  }
  // Disguises a number as a verb pointer, the way the shell passes offsets. The result points to
  // no text and must not be read through.
  static const char* offset(std::uintptr_t n) { return reinterpret_cast<const char*>(n); }
  std::vector<pb::VfsControlRequest> vfs_requests() const {
    std::vector<pb::VfsControlRequest> out;
    for (const auto& r : agent_->requests())
      if (const auto* v = std::get_if<pb::VfsControlRequest>(&r.payload)) out.push_back(*v);
    return out;
  }
  // Scripts one successful reply, good for one request. With none left, the agent answers a
  // VfsControl request with a payload of another kind, which the tests use as their failure.
  void answer_vfs_control() {
    agent_->push(vesk_vfs::testing::Answer::reply(pb::IpcResponse{.ok = true, .payload = pb::VfsControlResponse{}}));
  }

  // The agent and its pipe go first, while the environment that holds the pipe folder is still in
  // place.
  void TearDown() override {
    agent_.reset();
    ContextMenu::TearDown();
  }

  std::optional<FakeAgent> agent_;
};

TEST_F(InvokeCommand, VerbsAndOffsetsFindTheirEntryOrAreRejected) {
  // Entries 0 to 2 open dialogs in a client that does nothing, entry 3
  // opens nothing.
  const auto client = app_data() / "Vesk" / "bin" / "vesk-client.exe";
  std::filesystem::create_directories(client.parent_path());
  vesk_testing::write_file(client, "#!/bin/sh\nexit 0\n");
  // The launch runs the script as a program, so it needs the execute permission.
  std::filesystem::permissions(client, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT want;
  };
  // The prefix is compared exactly, the action id without regard to case. A known entry can still
  // be refused: "repo_browser" is in the menu, but its dialog name is not one that can be opened,
  // while an empty dialog name succeeds and does nothing. With the Unicode mask the wide verb wins
  // over the narrow one; without it the wide verb is ignored. "\xC3\x28" is a lead byte without
  // its continuation, and 0xD800 is half of a surrogate pair.
  const std::vector<Case> cases{
      {"prefix, action id in capitals", [&] { return invoke_verb("vesk_COMMIT"); }, S_OK},
      {"prefix in capitals", [&] { return invoke_verb("VESK_commit"); }, E_INVALIDARG},
      {"no prefix", [&] { return invoke_verb("commit"); }, E_INVALIDARG},
      {"unknown action", [&] { return invoke_verb("vesk_merge"); }, E_INVALIDARG},
      {"not UTF-8", [&] { return invoke_verb("vesk_\xC3\x28"); }, E_INVALIDARG},
      {"dialog with an underscore", [&] { return invoke_verb("vesk_repo_browser"); }, E_INVALIDARG},
      {"dialog with a hyphen", [&] { return invoke_verb("vesk_repo-browser"); }, S_OK},
      {"empty dialog", [&] { return invoke_verb("vesk_nothing"); }, S_OK},
      {"offset through lpVerb", [&] { return invoke_verb(offset(3)); }, S_OK},
      {"offset past the list", [&] { return invoke_verb(offset(6)); }, E_INVALIDARG},
      {"offset through lpVerbW", [&] { return invoke_ex(offset(0), reinterpret_cast<const char16_t*>(3)); }, S_OK},
      {"wide verb", [&] { return invoke_ex("vesk_merge", u"vesk_nothing"); }, S_OK},
      {"wide verb without the Unicode mask", [&] { return invoke_ex("vesk_nothing", u"vesk_merge", 0); }, S_OK},
      {"unpaired surrogate in a wide verb", [&] { return invoke_ex(nullptr, u"vesk_\xD800"); }, E_INVALIDARG},
      {"direct operation not known here", [&] { return invoke_verb("vesk_prune"); }, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.want);
  }
  EXPECT_EQ(menu_->lpVtbl->InvokeCommand(menu_.get(), nullptr), E_INVALIDARG);
  CMINVOKECOMMANDINFO small{};
  // One byte short of the smallest structure. The verb is a good one, so the refusal can only come
  // from the size.
  small.cbSize = sizeof small - 1;
  small.lpVerb = "vesk_nothing";
  EXPECT_EQ(menu_->lpVtbl->InvokeCommand(menu_.get(), &small), E_INVALIDARG);
  // Prune was refused without asking the agent; no box for any rejection.
  EXPECT_TRUE(vfs_requests().empty());
  EXPECT_TRUE(shell_api::message_boxes().empty());
}

TEST_F(InvokeCommand, ADirectOperationRunsOnTheSelectionAndAFailureIsShownAndRecorded) {
  answer_vfs_control();
  EXPECT_EQ(invoke_verb("vesk_pin"), S_OK);
  auto requests = vfs_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, pb::VfsOp::Pin);
  // The operation gets the whole selection, in the order it was dropped.
  EXPECT_EQ(requests[0].paths, (std::vector<std::string>{file_, folder_b_}));
  EXPECT_TRUE(shell_api::message_boxes().empty());
  EXPECT_EQ(shell_api::take_originated_error(), std::nullopt);

  // The agent answers with another payload kind: its failure text is shown.
  const std::string message = "Vesk VFS command 'pin' failed: Unexpected IPC payload for VfsControl";
  // No second reply was scripted, so this call fails. The failure appears in three places: the
  // returned code, a message box and the error recorded for the caller.
  EXPECT_EQ(invoke_verb("vesk_pin"), E_FAIL);
  const auto boxes = shell_api::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, message);
  EXPECT_EQ(boxes[0].caption, "Vesk");
  EXPECT_EQ(boxes[0].flags, shell_api::MB_ICONERROR);
  const auto recorded = shell_api::take_originated_error();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->error, E_FAIL);
  EXPECT_EQ(recorded->message, message);

  // No UI: the same failure, recorded but not shown.
  shell_api::clear_message_boxes();
  // Taking the error above also cleared it, so the one found after this call was recorded by this
  // call.
  EXPECT_EQ(invoke_verb("vesk_pin", CMIC_MASK_FLAG_NO_UI), E_FAIL);
  EXPECT_TRUE(shell_api::message_boxes().empty());
  EXPECT_TRUE(shell_api::take_originated_error().has_value());
}

TEST_F(InvokeCommand, ErrorInformationBelongsToTheThreadThatFailed) {
  std::thread other([&] { EXPECT_EQ(invoke_verb("vesk_pin", CMIC_MASK_FLAG_NO_UI), E_FAIL); });
  // The join makes sure that the failure has happened before this thread looks for it. An empty
  // result then means the record stayed with the other thread, not that it came too early.
  other.join();
  EXPECT_EQ(shell_api::take_originated_error(), std::nullopt);
}

// ---- Opening a dialog in the client ---------------------------------------------

// A stand-in client: logs its arguments, VESK_TARGETS_FILE and the file's
// bytes, then publishes the log with a rename so a reader never sees half.
class ClientLaunch : public shell_test::ShellEnvironment {
 protected:
  void SetUp() override {
    ShellEnvironment::SetUp();
    std::filesystem::create_directories(tmp_);
    // Points the temporary folder into the test's own directory, so that the targets files land
    // where they can be inspected.
    set_environment({{"TMPDIR", tmp_.string()}});
    shell_api::clear_message_boxes();
    static_cast<void>(shell_api::take_originated_error());
  }
  void TearDown() override {
    menu_.reset();
    init_.reset();
    ShellEnvironment::TearDown();
  }

  std::filesystem::path installed_client() const { return app_data() / "Vesk" / "bin" / "vesk-client.exe"; }
  void install_client(const std::filesystem::path& where) {
    std::filesystem::create_directories(where.parent_path());
    const std::string log = (dir_ / "client.log").string();
    // "${VESK_TARGETS_FILE-unset}" prints "unset" for a missing variable but an empty text for an
    // empty one, so the log tells them apart. The targets file is copied before the final rename,
    // so once the log exists the copy is complete too.
    vesk_testing::write_file(where, "#!/bin/sh\n"
                                    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                                    "  printf 'VESK_TARGETS_FILE=%s\\n' \"${VESK_TARGETS_FILE-unset}\"; } > '" +
                                        log + ".tmp'\n"
                                        "if [ -n \"$VESK_TARGETS_FILE\" ]; then cp \"$VESK_TARGETS_FILE\" '" +
                                        log + ".targets'; fi\n"
                                        "mv '" + log + ".tmp' '" + log + "'\n");
    std::filesystem::permissions(where, std::filesystem::perms::owner_all);
  }
  // The client's log once it has run (a generous wait, only as a failure guard).
  std::vector<std::string> client_log() {
    const auto log = dir_ / "client.log";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The client runs on its own after InvokeCommand has returned, so the log may not be there
    // yet.
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    std::vector<std::string> lines;
    std::string text = vesk_testing::read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
      // The split relies on the script ending its lines with a newline, the last one included.
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Removed so that the next call waits for the next launch and does not read this log again.
    std::filesystem::remove(log);
    return lines;
  }
  std::string targets_copy() const { return vesk_testing::read_file(dir_ / "client.log.targets"); }

  // A handler whose one entry opens `dialog` on `paths`.
  void menu_for(const std::vector<std::string>& paths, const std::string& dialog = "commit") {
    agent_.emplace("launch");
    // set_environment replaces the earlier settings, so TMPDIR has to be given again beside the
    // agent's name.
    set_environment({{"TMPDIR", tmp_.string()}}, agent_->name());
    agent_->set_menu(pb::GetContextMenuResponse{.inside_workspace = true, .actions = {action(dialog)}});
    menu_ = create<IContextMenu>(CLSID_ContextMenuHandler, IID_IContextMenu);
    ASSERT_EQ(menu_->lpVtbl->QueryInterface(menu_.get(), &IID_IShellExtInit, init_.put()), S_OK);
    std::vector<std::u16string> names;
    for (const auto& p : paths) names.push_back(wide(p));
    DropDataObject data(std::move(names));
    ASSERT_EQ(init_->lpVtbl->Initialize(init_.get(), nullptr, data.get(), nullptr), S_OK);
    HMENU root = shell_api::CreatePopupMenu();
    ASSERT_EQ(menu_->lpVtbl->QueryContextMenu(menu_.get(), root, 0, 100, 0x7FFF, 0), 1);
    // The menu can go at once: the handler keeps its own list of entries, and invoking by offset
    // does not need the host's menu.
    shell_api::DestroyMenu(root);
  }
  HRESULT invoke(DWORD mask = 0) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    info.lpVerb = nullptr;  // offset 0
    return menu_->lpVtbl->InvokeCommand(menu_.get(), &info);
  }
  // The folder name carries the user's id, so users sharing a temporary folder get one each. The
  // file name below adds the process id and a running number, which keeps hosts and launches
  // apart.
  std::filesystem::path targets_dir() const { return tmp_ / fmt::format("vesk-targets-{}", ::geteuid()); }
  std::filesystem::path targets_file(int n) const {
    return targets_dir() / fmt::format("vesk-targets-{}-{}.txt", ::getpid(), n);
  }
  // The paths have a fixed length, 4 bytes for "/ws/" and 16 digits, so the tests can work out
  // command-line and file sizes exactly.
  static std::vector<std::string> many_paths(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("/ws/{:016}", i));  // 20 bytes
    return out;
  }

  std::filesystem::path tmp_ = dir_ / "tmp";
  std::optional<FakeAgent> agent_;
  Ref<IContextMenu> menu_;
  Ref<IShellExtInit> init_;
  std::set<int> seen_;
};

TEST_F(ClientLaunch, AShortSelectionTravelsOnTheCommandLineAndAnInheritedTargetsFileDoesNot) {
  install_client(installed_client());
  ::setenv("VESK_TARGETS_FILE", "/somewhere/else.txt", 1);
  // The inherited variable is set in this process just above. The client must not see it, or it
  // would take its targets from a file that has nothing to do with this selection. The blank and
  // the accented letter show that each path arrives as one unchanged argument.
  menu_for({"/ws/a.png", "/ws/b c.png", "/ws/d\xC3\xA9.png"});
  EXPECT_EQ(invoke(), S_OK);
  ::unsetenv("VESK_TARGETS_FILE");
  EXPECT_EQ(client_log(), (std::vector<std::string>{"--dialog=commit", "--target=/ws/a.png", "--target=/ws/b c.png",
                                                     "--target=/ws/d\xC3\xA9.png", "VESK_TARGETS_FILE=unset"}));
  EXPECT_TRUE(shell_api::message_boxes().empty());
}

TEST_F(ClientLaunch, ALongSelectionIsHandedOverWholeInAPrivateTargetsFile) {
  install_client(installed_client());
  const auto paths = many_paths(3000);
  menu_for(paths);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(invoke(), S_OK);
    const auto log = client_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "--dialog=commit");
    // 38 bytes of base, then 31 per argument: 772 fit within 24,000.
    ASSERT_EQ(log.size(), 1 + 772 + 1);
    for (std::size_t i = 0; i < 772; ++i) ASSERT_EQ(log[1 + i], "--target=" + paths[i]);
    const std::string prefix = "VESK_TARGETS_FILE=";
    ASSERT_TRUE(log.back().starts_with(prefix));
    const std::filesystem::path named = log.back().substr(prefix.size());
    EXPECT_EQ(named.parent_path(), targets_dir());
    const std::string name = named.filename().string();
    const std::string lead = fmt::format("vesk-targets-{}-", ::getpid());
    ASSERT_TRUE(name.starts_with(lead) && name.ends_with(".txt")) << name;
    // stoi stops at the ".txt", leaving the running number. Its start depends on the launches made
    // earlier in this process, so only the distance between two rounds is checked.
    seen_.insert(std::stoi(name.substr(lead.size())));
    const std::string bytes = targets_copy();
    // 3,000 paths of 20 bytes and 2,999 newlines between them: 60,000 + 2,999. The file lists the
    // whole selection, including the 772 paths that are on the command line as well.
    EXPECT_EQ(bytes.size(), 62'999u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2999);
    EXPECT_NE(bytes.back(), '\n');
    EXPECT_TRUE(bytes.starts_with(paths[0] + "\n" + paths[1] + "\n"));
  }
  // One number after the other, in a folder only this user may enter.
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(*seen_.rbegin(), *seen_.begin() + 1);
  // symlink_status does not follow links, so a link to some directory would fail the type check
  // that follows.
  const auto st = std::filesystem::symlink_status(targets_dir());
  EXPECT_EQ(st.type(), std::filesystem::file_type::directory);
  EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(ClientLaunch, ALinkPlantedAtTheNextNameIsReplacedNotFollowed) {
  install_client(installed_client());
  menu_for(many_paths(3000));
  // Find the next number: the first launch of this test takes it.
  EXPECT_EQ(invoke(), S_OK);
  const auto first = client_log();
  ASSERT_FALSE(first.empty());
  const std::filesystem::path used = first.back().substr(std::string("VESK_TARGETS_FILE=").size());
  const std::string name = used.filename().string();
  // The number used by the first launch, from which the next file name can be foretold.
  const int n = std::stoi(name.substr(fmt::format("vesk-targets-{}-", ::getpid()).size()));
  const auto victim = dir_ / "victim.txt";
  vesk_testing::write_file(victim, "keep me");
  // Placed between the two launches. If the handler simply opened the name for writing, the list
  // would go through the link and overwrite the victim.
  std::filesystem::create_symlink(victim, targets_file(n + 1));
  EXPECT_EQ(invoke(), S_OK);
  const auto second = client_log();
  EXPECT_EQ(second.back(), "VESK_TARGETS_FILE=" + targets_file(n + 1).string());
  EXPECT_EQ(vesk_testing::read_file(victim), "keep me");
  EXPECT_EQ(targets_copy().size(), 62'999u);
  // The name now belongs to a regular file, so the link itself was removed and not written
  // through.
  EXPECT_FALSE(std::filesystem::is_symlink(targets_file(n + 1)));
}

TEST_F(ClientLaunch, ATargetsFileThatCannotBeWrittenStopsTheLaunch) {
  install_client(installed_client());
  menu_for(many_paths(3000));
  // Failing at the open and failing at the write are separate paths: in the second a file may
  // already exist and has to be cleaned up.
  for (auto op : {oslayer::fault::Op::Open, oslayer::fault::Op::Write}) {
    SCOPED_TRACE(static_cast<int>(op));
    shell_api::clear_message_boxes();
    {
      // The guard covers the call alone, so the faults are gone before the checks that follow.
      oslayer::fault::Guard faults;
      faults.arm(op, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 100));
      EXPECT_EQ(invoke(), E_FAIL);
    }
    const auto boxes = shell_api::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with("Failed to write the Vesk targets file: ")) << boxes[0].text;
    EXPECT_TRUE(shell_api::take_originated_error().has_value());
  }
  // Nothing was started and no file was left behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "client.log.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "client.log"));
  // The folder itself may stay, but it must hold no half-written list.
  EXPECT_TRUE(std::filesystem::is_empty(targets_dir()));
}

TEST_F(ClientLaunch, AMissingClientIsReportedByNameAndLeavesNoTargetsFile) {
  // The host's current folder holds a client: it must not be run.
  const auto cwd = std::filesystem::current_path();
  // If this client were run, it would write client.log, which the last check looks for.
  install_client(dir_ / "cwd" / "vesk-client.exe");
  std::filesystem::current_path(dir_ / "cwd");
  // PATH names a folder that does not exist, so the program search has nothing to find.
  set_environment({{"TMPDIR", tmp_.string()}, {"PATH", (dir_ / "empty").string()}});
  menu_for(many_paths(3000));
  // menu_for has replaced the environment and dropped PATH with it, so PATH is set again, this
  // time with the agent's name.
  set_environment({{"TMPDIR", tmp_.string()}, {"PATH", (dir_ / "empty").string()}}, agent_->name());
  EXPECT_EQ(invoke(), E_FAIL);
  EXPECT_EQ(invoke(CMIC_MASK_FLAG_NO_UI), E_FAIL);
  // Restored before the first ASSERT, which would leave the function early and keep the whole
  // process in the test's folder.
  std::filesystem::current_path(cwd);
  const auto boxes = shell_api::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);  // none for the call that asked for no UI
  EXPECT_TRUE(boxes[0].text.starts_with("Failed to launch Vesk client 'vesk-client.exe': ")) << boxes[0].text;
  const auto recorded = shell_api::take_originated_error();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_TRUE(recorded->message.starts_with("Failed to launch Vesk client 'vesk-client.exe': "));
  // The list is written before the client is started, so a failed start has to delete it again.
  EXPECT_TRUE(std::filesystem::is_empty(targets_dir()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "client.log"));
}

TEST_F(ClientLaunch, FindsTheClientInstalledForTheUserBeforeTheProgramSearch) {
  // With nothing installed the answer is the bare file name, which leaves finding it to the
  // program search. After the install it is the full path.
  EXPECT_EQ(vesk_shell_ext::client_launch::find_client_exe(), std::filesystem::path("vesk-client.exe"));
  install_client(installed_client());
  EXPECT_EQ(vesk_shell_ext::client_launch::find_client_exe(), installed_client());
}

}  // namespace context_menu_test
