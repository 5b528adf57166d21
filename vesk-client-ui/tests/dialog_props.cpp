// The properties and info dialog pages, with their tasks recorded, and
// both end to end against the reference server.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "support/dialog_page.hpp"
#include "oslayer/env.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_props_test {

namespace fs = std::filesystem;
using welmo_core::context::WidgetKind;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Covers the properties and info pages at three levels: the rule functions alone, the pages with
// recorded tasks, and the pages running against a reference server. In the recorded tests nothing
// finishes by itself, so a test delivers the result events, calls idle() to go on and then
// compares the arguments of the submitted tasks. The live tests instead step the driver until
// settled_client() holds before they look at results. Text typed into a field reaches the buttons
// with the next step(), so a step stands between set_text() and a click.
TEST(PropertyRules, ReasonsInOrderAndRowsInByteOrder) {
  // Each call removes the problem reported by the one before, which pins the order: workspace,
  // busy, then key.
  EXPECT_EQ(property_reason(false, true, "", false), "No workspace detected");
  EXPECT_EQ(property_reason(true, true, "", false), "Busy...");
  EXPECT_EQ(property_reason(true, false, "  \t", false), "Enter property key first");
  EXPECT_EQ(property_reason(true, false, "  \t", true), "Informe o nome da propriedade primeiro");
  // A key with a space in front is good enough to enable the buttons; trimming happens when the
  // task is sent.
  EXPECT_EQ(property_reason(true, false, " k", false), std::nullopt);

  // The second key is UTF-8 and starts with byte 0xC3 (195), above 'z' (122), while 'A' (65) comes
  // before 'b' (98). Comparing the bytes as signed values would wrongly put it first.
  const Pairs arrived = {{"zeta", "1"}, {"\xC3\xA9t\xC3\xA9", "2"}, {"Alpha", "3"}, {"beta", "4"}};
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"Alpha", "3"}, {"beta", "4"}, {"zeta", "1"}, {"\xC3\xA9t\xC3\xA9", "2"}};
  EXPECT_EQ(property_rows(arrived), want) << "bytes above 0x7F sort last";
}

class PropsPageTest : public test_support::DialogPageTest {};

TEST_F(PropsPageTest, SetAndDeleteSendTheTrimmedKeyAndTheValueAsTyped) {
  const std::string root = workspace();
  const std::string target = root + "/Art/hero.psd";
  start("props", {target}, root);
  driver().step();
  bridge().deliver(event::TargetEntriesLoaded{Pairs{}});
  idle();
  bridge().clear();
  driver().step();
  // An empty listing is drawn as this label in place of the "Properties" heading, never both.
  EXPECT_TRUE(has("No properties set on target.", WidgetKind::Label));
  EXPECT_FALSE(has("Properties"));
  // Workspace and target are there and the client is idle, so the empty key field alone keeps both
  // buttons off.
  EXPECT_FALSE(enabled("Set Property"));
  EXPECT_FALSE(enabled("Delete Property"));

  app().property_key_input.set_text("  name ");
  app().property_value_input.set_text("  two words ");
  driver().step();
  ASSERT_TRUE(driver().click("Set Property", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_set_property"), 1u);
  // The whole argument list is compared, order included. The key loses its outer spaces, but those
  // of the value are sent, since they may be part of it.
  EXPECT_EQ(bridge().last("task_dialog_set_property")->args,
            (Pairs{{"root", root}, {"target", target}, {"key", "name"}, {"value", "  two words "}}));
  // The recorded set never reports back, and property_reason() refuses a busy client, so the
  // Delete button needs the client idle first.
  idle();
  driver().step();
  ASSERT_TRUE(driver().click("Delete Property", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_delete_property"), 1u);
  // Deleting sends the key without a value, although the value field is still filled.
  EXPECT_EQ(bridge().last("task_dialog_delete_property")->args,
            (Pairs{{"root", root}, {"target", target}, {"key", "name"}}));
  EXPECT_EQ(app().property_key_input.buffer.text(), "  name ") << "the fields keep their contents";
}

TEST_F(PropsPageTest, TheSwitchAndReloadListWithTheFlagAndWithoutAWorkspaceStartNothing) {
  const std::string root = workspace();
  // Started with no target, so the page works on the workspace folder itself: the arguments below
  // carry root as the target too.
  start("props", {}, root);
  driver().step();
  bridge().deliver(event::TargetEntriesLoaded{Pairs{{"b", "2"}, {"a", "1"}}});
  idle();
  bridge().clear();
  driver().step();
  EXPECT_TRUE(has("Properties"));
  EXPECT_FALSE(has("No properties set on target."));
  ASSERT_TRUE(driver().click("Show Inherited"));
  // The switch starts on, so the first click turns it off.
  EXPECT_FALSE(app().show_inherited_props);
  ASSERT_EQ(bridge().submits("task_props_dialog_show_inherited"), 1u);
  // The task carries the flag as it is after the flip, written as text.
  EXPECT_EQ(bridge().last("task_props_dialog_show_inherited")->args,
            (Pairs{{"root", root}, {"target", root}, {"show_inherited", "false"}}));
  idle();
  ASSERT_TRUE(driver().click("Reload", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_props_dialog_reload"), 1u);
  // Reload sends the switch's current state, not the default it started with.
  EXPECT_EQ(bridge().last("task_props_dialog_reload")->arg("show_inherited"), "false");

  // A second client, now without a workspace. Its switch is on again, so one click must leave it
  // off here as well.
  start("props");
  driver().step();
  bridge().clear();
  ASSERT_TRUE(driver().click("Show Inherited"));
  EXPECT_FALSE(app().show_inherited_props) << "the switch flips";
  ASSERT_TRUE(driver().click("Reload", WidgetKind::Button));
  // Called without a name, submits() counts tasks of every kind, so neither the switch nor Reload
  // may have started anything.
  EXPECT_EQ(bridge().submits(), 0u);
  // With no task started, nothing would ever end a busy state, and the page would stay blocked.
  EXPECT_FALSE(app().busy);
  // With a key typed and the client idle, the missing workspace is the only reason left for the
  // disabled button.
  app().property_key_input.set_text("k");
  driver().step();
  EXPECT_FALSE(enabled("Set Property")) << "No workspace detected";
}

class InfoPageTest : public test_support::DialogPageTest {};

TEST_F(InfoPageTest, LoadingUntilTheFirstResultThenTheMetadataAndEveryRefreshIsOneMoreTask) {
  // No workspace is given: the info page needs just its target.
  start("info", {"/studio/hero.psd"});
  driver().step();
  EXPECT_TRUE(has("Loading node metadata...", WidgetKind::Label));
  EXPECT_FALSE(has("Node Metadata"));
  // A failed load arrives as the same event type, holding an error string in place of the
  // metadata.
  bridge().deliver(event::NodeInfoLoaded{std::unexpected(std::string("offline"))});
  driver().step();
  EXPECT_TRUE(has("Loading node metadata...", WidgetKind::Label)) << "a failure keeps the loading label";

  commands::NodeInfo info;
  info.path = "/Art/hero.psd";
  info.node_id = "42";
  info.kind = "file";
  info.lock_policy = "required";
  info.rev = 7;
  info.created_rev = 3;
  // One below 1024, so the size is still shown in bytes.
  info.logical_size = 1023;
  bridge().deliver(event::NodeInfoLoaded{info});
  driver().step();
  EXPECT_FALSE(has("Loading node metadata..."));
  // r7 is the node's current revision and r3 the one it was created in. "Unlocked" appears because
  // lock_owner was left unset.
  for (const char* text : {"Node Metadata", "/Art/hero.psd", "r7", "r3", "1023 B", "Unlocked", "required"})
    EXPECT_TRUE(driver().snapshot_has_text(text)) << text;
  // 1536 / 1024 = 1.5, the first size here to be shown in KiB.
  info.logical_size = 1536;
  // A second result replaces the first on the page: the owner's name takes the place of
  // "Unlocked".
  info.lock_owner = "maria";
  bridge().deliver(event::NodeInfoLoaded{info});
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("1.5 KiB"));
  EXPECT_TRUE(driver().snapshot_has_text("maria"));
  EXPECT_FALSE(driver().snapshot_has_text("Unlocked"));

  bridge().clear();
  // No result is delivered between the clicks, so each one must submit although the earlier
  // refreshes are still unanswered.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(driver().click("Refresh Info", WidgetKind::Button));
    EXPECT_EQ(bridge().submits("task_info_dialog_refresh"), static_cast<std::size_t>(i)) << "never disabled";
  }
  // The target is the only argument, with no root beside it.
  EXPECT_EQ(bridge().last("task_info_dialog_refresh")->args, (Pairs{{"target", "/studio/hero.psd"}}));
}

// The real bridge against a workspace checked out from the reference server.
class LivePagesTest : public vesk_client::test_support::CheckoutFixture {};

// The client's own work ended, so that nothing runs on when it closes.
bool settled_client(test_support::ClientDriver& d) { return !d.app().busy && d.app().reads_in_flight->load() == 0; }

// A property set through the page's fields and button, then listed again.
void set_and_reload(test_support::ClientDriver& d, std::string key, std::string value) {
  d.app().property_key_input.set_text(key);
  d.app().property_value_input.set_text(value);
  d.step();
  // ASSERT_ macros need a function that returns void. A failure here leaves only this helper, and
  // the calling test carries on.
  ASSERT_TRUE(d.click("Set Property", WidgetKind::Button));
  // The set has to finish before Reload is clicked, or the listing could be read before the
  // property is written.
  ASSERT_TRUE(d.step_until([&] { return settled_client(d); }));
  d.step();
  ASSERT_TRUE(d.click("Reload", WidgetKind::Button));
  // Also waits for at least one entry, so the helper does not suit a case where the list should
  // end up empty.
  ASSERT_TRUE(d.step_until([&] { return settled_client(d) && !d.app().target_entries.empty(); }));
}

TEST_F(LivePagesTest, InfoOfACommittedFileAndASetPropertyReadBack) {
  // The token's protection key below the test's folder, for the checkout
  // and the client alike.
  const std::string local = (dir_ / "local").string();
  // Declared ahead of the client, so it is destroyed after it: the variables hold for the checkout
  // and for the client's whole life.
  const oslayer::env::ScopedVariables local_key{oslayer::env::VariableMap{{"LOCALAPPDATA", local}}};
  // Seeded before the checkout, so that the workspace receives the file; this first revision is
  // the r1 looked for on the page.
  server_->seed_revision({vesk_client::test_support::seed_put("Art/hero.txt", "hero\n")});
  const auto ws = checkout("game");
  const std::string file = (ws.root / "Art/hero.txt").string();
  // The fixture's folders, where the workspace's protected token reads back.
  const oslayer::env::VariableMap config{{"LOCALAPPDATA", local},
                                         {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                         {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                         {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}};
  app::LaunchOptions launch;
  launch.dialog = "info";
  launch.first_target = file;
  launch.targets = {file};
  launch.workspace_root = ws.root.string();
  // Unlike the page tests, this client runs its tasks for real, so every check on a result has to
  // wait for it.
  auto made = test_support::ClientDriver::make(dir_ / "home", launch, config);
  ASSERT_TRUE(made.has_value()) << made.error();
  // Refers to the client owned by `made`, and is valid only as long as `made` lives.
  test_support::ClientDriver& d = **made;
  const auto settled = [&] { return settled_client(d); };
  // Being settled is not enough, as that says nothing about a result; the metadata must have
  // arrived too. On failure the status and the last notification are printed, with a guard because
  // back() on an empty list is undefined.
  ASSERT_TRUE(d.step_until([&] { return d.app().node_info.has_value() && settled(); }))
      << d.app().status_text << " | "
      << (d.app().notifications.items.empty() ? "" : d.app().notifications.items.back().text);
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("r1"));
  EXPECT_TRUE(d.snapshot_has_text("Unlocked"));

  // The same window on the properties page.
  d.app().launch.dialog = "props";
  set_and_reload(d, "  qa ", "yes");
  // The padded key was stored trimmed, as the listing read back from the workspace shows.
  EXPECT_EQ(d.app().target_entries, (Pairs{{"qa", "yes"}}));
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("qa"));
  ASSERT_TRUE(d.step_until(settled));
}

// A relative target on the command line names a file below the folder the
// command was given in: the page lists, sets and deletes the properties of
// that one file.
TEST_F(LivePagesTest, ARelativeTargetNamesOneFileForTheListAndTheChanges) {
  const std::string local = (dir_ / "local").string();
  const oslayer::env::ScopedVariables local_key{oslayer::env::VariableMap{{"LOCALAPPDATA", local}}};
  // Two files share the name hero.txt. If the relative target were resolved against the workspace
  // root, the changes would land on the other one.
  server_->seed_revision({vesk_client::test_support::seed_put("Art/hero.txt", "hero\n"),
                          vesk_client::test_support::seed_put("hero.txt", "a namesake at the root\n")});
  const auto ws = checkout("game");
  const oslayer::env::VariableMap config{{"LOCALAPPDATA", local},
                                         {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                         {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                         {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}};
  // Given in the workspace's Art folder, as `vesk-client --dialog props
  // --target hero.txt`.
  std::vector<std::string> targets;
  {
    const fs::path started_in = fs::current_path();
    // The current folder belongs to the whole process, so it is changed only around
    // launch_targets() and then put back. The target has to become absolute inside this block,
    // because the client starts after the folder is restored.
    fs::current_path(ws.root / "Art");
    targets = app::launch_targets({"hero.txt"});
    fs::current_path(started_in);
  }
  // Also guards the use of targets[0] on the next line, since a failed ASSERT ends the test.
  ASSERT_EQ(targets, std::vector<std::string>{(ws.root / "Art" / "hero.txt").string()});
  // No root is passed in: the workspace is found from the target's path, from Art up to the
  // checkout's root.
  app::LaunchOptions launch = app::make_launch_options(targets, "props", app::resolve_initial_workspace(targets[0]));
  ASSERT_EQ(launch.workspace_root, ws.root.string());
  auto made = test_support::ClientDriver::make(dir_ / "home", launch, config);
  ASSERT_TRUE(made.has_value()) << made.error();
  test_support::ClientDriver& d = **made;
  const auto settled = [&] { return settled_client(d); };
  ASSERT_TRUE(d.step_until(settled));

  set_and_reload(d, "qa", "yes");
  EXPECT_EQ(d.app().target_entries, (Pairs{{"qa", "yes"}}));
  // Reads through the command and not through the page, so the result does not depend on what the
  // client shows. The false leaves inherited properties out, so each file reports just its own.
  const auto listed_at = [&](const char* rel) {
    return commands::cmd_list_local_properties(ws.root.string(), (ws.root / rel).string(), false);
  };
  const auto on_the_file = listed_at("Art/hero.txt");
  ASSERT_TRUE(on_the_file) << on_the_file.error();
  EXPECT_EQ(*on_the_file, (Pairs{{"qa", "yes"}}));
  // The namesake must stay without properties, which proves that the page changed exactly one
  // file.
  const auto on_the_namesake = listed_at("hero.txt");
  ASSERT_TRUE(on_the_namesake) << on_the_namesake.error();
  EXPECT_TRUE(on_the_namesake->empty());

  d.app().property_key_input.set_text("qa");
  d.step();
  ASSERT_TRUE(d.click("Delete Property", WidgetKind::Button));
  // The delete runs in the background; listing before it has finished could still find the
  // property.
  ASSERT_TRUE(d.step_until(settled));
  EXPECT_TRUE(listed_at("Art/hero.txt")->empty());
}

}  // namespace dialog_props_test
}  // namespace vesk_client_ui::ui::context_dialog
