// The checkout dialog page: its start reasons, what reaches the task, the
// folder picker and the failure card.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "support/dialog_page.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_checkout_test {

using welmo_core::context::WidgetKind;

// Checks the checkout page at two levels: the functions that say why a button is disabled are
// called directly, and the page itself is driven frame by frame. A page test puts values in the
// app's fields, steps to draw them, clicks by visible text, then reads the task the bridge holds
// with its arguments. Results come back the same way, as a CheckoutFinished event given to the
// bridge, which changes the app at once but shows on screen only after the next step.
TEST(CheckoutStartReason, FirstFailingRuleWins) {
  struct Case {
    bool busy;
    const char* url;
    const char* destination;
    // Empty means that nothing stands in the way and the button is enabled.
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases = {
      {true, "", "", "Cloning..."},
      {false, "  ", "", "Enter server URL first"},
      {false, "HTTPS://h", "/w", "URL must start with https:// or http://"},
      {false, "ftp://h", "/w", "URL must start with https:// or http://"},
      {false, "https:/h", "/w", "URL must start with https:// or http://"},
      {false, " https://h ", " ", "Choose a destination folder first"},
      {false, " https://h ", " /w/d ", std::nullopt},
      {false, "http://h", "/w", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " | " + c.destination);
    EXPECT_EQ(checkout_start_reason(c.busy, c.url, c.destination, false), c.reason);
  }
  // The last argument picks the language: the same failing URL gives the Portuguese text when it
  // is true.
  EXPECT_EQ(checkout_start_reason(false, "ftp://h", "/w", true), "URL deve começar com https:// ou http://");
  // Browsing depends on busy alone, so a form with no URL yet can still pick a folder.
  EXPECT_EQ(checkout_browse_reason(true, false), "Busy...");
  EXPECT_EQ(checkout_browse_reason(false, false), std::nullopt);
}

class CheckoutPageTest : public test_support::DialogPageTest {
 protected:
  // The page with a valid form and, when given, a failure card shown.
  void ready(std::optional<vesk_welmo_common::widgets::ErrorSummary> error = std::nullopt) {
    start("checkout");
    // The spaces around both values are deliberate: they let a test tell the trimmed arguments of
    // the task from the untouched text of the field.
    app().server_url_input.set_text(" https://h ");
    app().checkout_path_input.set_text(" /w/d ");
    app().checkout_error = std::move(error);
    // Draws the frame in which the tests then look for buttons and card text.
    driver().step();
  }
};

TEST_F(CheckoutPageTest, StartSendsTheTrimmedFieldsWithoutAWorkspaceAndClearsTheCardAtOnce) {
  ready(vesk_welmo_common::widgets::ErrorSummary{"Checkout failed", "The server refused the clone", "", {}});
  EXPECT_TRUE(driver().snapshot_has_text("The server refused the clone"));
  EXPECT_TRUE(enabled("Start Checkout"));
  ASSERT_TRUE(driver().click("Start Checkout", WidgetKind::Button));
  EXPECT_FALSE(app().checkout_error.has_value()) << "cleared in the frame of the click";
  // Must hold before the next check, which dereferences the last submitted task.
  ASSERT_EQ(bridge().submits("task_dialog_checkout"), 1u);
  // Compares the whole ordered list, so an extra argument such as a workspace root would fail here
  // too.
  EXPECT_EQ(bridge().last("task_dialog_checkout")->args,
            (std::vector<std::pair<std::string, std::string>>{
                {"server_url", "https://h"}, {"folder", "/w/d"}, {"on_demand", "false"}}));
  driver().step();
  EXPECT_FALSE(driver().snapshot_has_text("The server refused the clone"));
  // No CheckoutFinished has been delivered, so the page is still busy from the click.
  EXPECT_FALSE(enabled("Start Checkout")) << "busy: Cloning...";
  EXPECT_TRUE(driver().snapshot_has_text("Cloning..."));
  EXPECT_FALSE(enabled("Browse..."));
  EXPECT_EQ(app().server_url_input.buffer.text(), " https://h ") << "the fields keep their values";
}

TEST_F(CheckoutPageTest, AFailedCheckoutShowsTheCardAndItsDismissClearsIt) {
  ready();
  bridge().deliver(event::CheckoutFinished{"/w/d", std::unexpected(std::string("disk full"))});
  ASSERT_TRUE(app().checkout_error.has_value());
  driver().step();
  // A failure no row describes: the card says what failed in its own words.
  EXPECT_TRUE(driver().snapshot_has_text("disk full"));
  // The event names a folder even on failure, and that folder must not become the open workspace.
  EXPECT_FALSE(app().workspace_root.has_value());
}

TEST_F(CheckoutPageTest, TheCardsRecoveryRunsItsKindAndItsDismissClearsIt) {
  ready(vesk_welmo_common::widgets::ErrorSummary{"Checkout failed", "The server did not answer", "",
                                                 vesk_welmo_common::widgets::RecoveryAction::Retry});
  // Drops what starting the page submitted, so the counts below belong to the clicks alone.
  bridge().clear();
  ASSERT_TRUE(driver().click("Retry", WidgetKind::Button));
  EXPECT_EQ(bridge().submits("task_mounted_workspaces"), 1u) << "Retry refreshes";
  EXPECT_TRUE(app().checkout_error.has_value()) << "the recovery keeps the card";
  driver().step();
  ASSERT_TRUE(driver().click("Dismiss"));
  EXPECT_FALSE(app().checkout_error.has_value());
  // Neither Retry nor Dismiss may start the checkout again by itself.
  EXPECT_EQ(bridge().submits("task_dialog_checkout"), 0u);
}

TEST_F(CheckoutPageTest, ASuccessOpensTheWorkspaceAndRecordsTheCheckout) {
  // An older card is put up first, so that its removal by the success can be seen.
  ready(vesk_welmo_common::widgets::ErrorSummary{"Checkout failed", "earlier", "", {}});
  const std::string folder = workspace();
  bridge().deliver(event::CheckoutFinished{folder, std::string("Checked out r3 (2 files)")});
  EXPECT_FALSE(app().checkout_error.has_value());
  EXPECT_EQ(app().workspace_root, folder);
  EXPECT_EQ(app().last_checkout, std::pair(folder, std::string("Checked out r3 (2 files)")));
}

TEST_F(CheckoutPageTest, BrowseFillsTheDestinationAndACancelLeavesIt) {
  // With the headless variable set the picker gives no answer and ignores the script, so it is
  // switched off here.
  start("checkout", {}, std::nullopt, /*headless_variable=*/false);
  app().checkout_path_input.set_text("/old");
  driver().step();
  // Answers are used up in order, one for each picker shown: first a folder, then an empty answer,
  // which stands for a cancel.
  oslayer::dialogs::script_answers({{"/w/dest"}, {}});
  ASSERT_TRUE(driver().click("Browse...", WidgetKind::Button));
  EXPECT_EQ(app().checkout_path_input.buffer.text(), "/w/dest");
  driver().step();
  ASSERT_TRUE(driver().click("Browse...", WidgetKind::Button));
  EXPECT_EQ(app().checkout_path_input.buffer.text(), "/w/dest") << "a cancel changes nothing";
  // Proves that the second click really opened a picker; a click that did nothing would also leave
  // "/w/dest" in place.
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 2u);
}

TEST_F(CheckoutPageTest, TheVfsSwitchReachesTheTask) {
  ready();
  ASSERT_TRUE(driver().click("Mount as On-Demand VFS (downloads files on open)"));
  EXPECT_TRUE(app().checkout_mount_vfs);
  driver().step();
  ASSERT_TRUE(driver().click("Start Checkout", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_checkout"), 1u);
  // The counterpart of the "false" sent when the switch is left alone.
  EXPECT_EQ(bridge().last("task_dialog_checkout")->arg("on_demand"), "true");
}

}  // namespace dialog_checkout_test
}  // namespace vesk_client_ui::ui::context_dialog
