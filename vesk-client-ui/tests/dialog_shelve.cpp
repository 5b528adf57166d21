// The shelve page: the new shelf's copies, the shelf rows and their
// Unshelve buttons, and the busy state of every button.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"

namespace vesk_client_ui::app {
namespace dialog_shelve_test {

using dialog_page_fixture::DialogPageTest;
using welmo_core::context::WidgetKind;

// Opens the shelve page on a workspace, fills its field or its list of shelves, clicks, and
// compares the arguments of the submitted task with what was entered. The shelves are put straight
// into the client's state and drawn in the next step. Nothing completes a task, so the page stays
// busy after the first one, which the last checks rely on.
vesk_core::rpc::ShelfRecord shelf(std::string id, std::string owner, std::uint64_t base, std::string description) {
  vesk_core::rpc::ShelfRecord s;
  s.shelf_id = std::move(id);
  s.owner = std::move(owner);
  s.base_rev = base;
  s.description = std::move(description);
  return s;
}

class ShelvePageTest : public DialogPageTest {};

TEST_F(ShelvePageTest, ShelveSendsTheDescriptionAsTypedAndTheLocalOnlyBoxAsTicked) {
  const std::string root = workspace();
  const struct {
    const char* description;
    bool local_only;
  } cases[] = {{"", false}, {"  wip on hero ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Each case starts the page again, so the count of one task below holds for the second case
    // too.
    start("shelve", {}, root);
    app().shelve_description_input.set_text(c.description);
    driver().step();
    if (c.local_only) {
      ASSERT_TRUE(driver().click("Local shelf only (do not push to server)"));
    }
    driver().step();
    ASSERT_TRUE(driver().click("Save Changes to Shelf", WidgetKind::Button));
    ASSERT_EQ(bridge().submits("task_dialog_shelve"), 1u);
    // The spaces around "  wip on hero " must arrive untouched, and the box travels as the text
    // "true" or "false". Comparing the whole list also fixes the order and rules out extra
    // arguments.
    EXPECT_EQ(bridge().last("task_dialog_shelve")->args,
              (std::vector<std::pair<std::string, std::string>>{
                  {"root", root}, {"description", c.description}, {"local_only", c.local_only ? "true" : "false"}}));
    EXPECT_TRUE(app().busy);
  }
}

TEST_F(ShelvePageTest, EachShelfHasItsRowAndUnshelvesItself) {
  const std::string root = workspace();
  start("shelve", {}, root);
  EXPECT_FALSE(has("Unshelve", WidgetKind::Button)) << "no shelves: an empty list";
  app().shelves = {shelf("S1", "ana", 42, "wip"), shelf("S2", "bo", 7, "")};
  driver().step();
  EXPECT_TRUE(has("S1 \u00B7 ana (r42) \u2014 wip", WidgetKind::Label));
  // An empty description leaves the dash and the space after it in the label.
  EXPECT_TRUE(has("S2 \u00B7 bo (r7) \u2014 ", WidgetKind::Label));
  const auto buttons = driver().all("Unshelve", WidgetKind::Button);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_NE(buttons[0].id, buttons[1].id) << "each row in its own scope";
  // The second row is clicked, so a button that always sent the first shelf's id would fail.
  driver().click_at(buttons[1]);
  ASSERT_EQ(bridge().submits("task_dialog_unshelve"), 1u);
  EXPECT_EQ(bridge().last("task_dialog_unshelve")->arg("root"), root);
  EXPECT_EQ(bridge().last("task_dialog_unshelve")->arg("shelf_id"), "S2");
  EXPECT_EQ(bridge().last("task_dialog_unshelve")->arg("title"), "Unshelve");

  // Busy: every button of the page stops.
  driver().step();
  EXPECT_TRUE(disabled("Save Changes to Shelf"));
  EXPECT_TRUE(disabled("Unshelve"));
  EXPECT_TRUE(has("S1 \u00B7 ana (r42) \u2014 wip", WidgetKind::Label));
  // click() reports false for a disabled button, and the count below confirms that no task slipped
  // through.
  EXPECT_FALSE(driver().click("Save Changes to Shelf", WidgetKind::Button));
  EXPECT_EQ(bridge().submits("task_dialog_shelve"), 0u);
}

}  // namespace dialog_shelve_test
}  // namespace vesk_client_ui::app
