// The branch dialog page: its two roads, as rules and through the page.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialog_page.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_branch_test {

using welmo_core::context::WidgetKind;

TEST(BranchUrlRoad, ServerBaseNameAndMessage) {
  const std::string loopback = "https://127.0.0.1:7443";
  struct Case {
    const char* name;
    std::optional<std::string> server;
    std::string base, branch, description;
    BranchDialogUrls urls;
  };
  const std::vector<Case> cases = {
      {"no status: the loopback server", std::nullopt, "main", "feature/x", "",
       {loopback + "/main", loopback + "/feature/x", "Create branch " + loopback + "/feature/x"}},
      {"one slash between server and name", std::string("https://h:9/"), "main", "/feature", "",
       {"https://h:9/main", "https://h:9/feature", "Create branch https://h:9/feature"}},
      {"a base that is a URL is sent unchanged", std::string("https://h"), "https://other/r/main", "x", "",
       {"https://other/r/main", "https://h/x", "Create branch https://h/x"}},
      {"a spaces-only description is replaced", std::nullopt, "main", "x", "   ",
       {loopback + "/main", loopback + "/x", "Create branch " + loopback + "/x"}},
      {"a description is kept as typed", std::string("https://h"), "main", "x", " art pass ",
       {"https://h/main", "https://h/x", " art pass "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(branch_url_road(c.server, c.base, c.branch, c.description), c.urls);
  }
  EXPECT_TRUE(contains_url_scheme("a://"));
  EXPECT_FALSE(contains_url_scheme(":/"));
  EXPECT_FALSE(contains_url_scheme("http:/x"));
}

TEST(BranchWorkspaceRoad, TrimsNameAndBaseButNotTheDescription) {
  EXPECT_EQ(branch_workspace_args("", " feature/x ", "   "), (BranchWorkspaceArgs{"feature/x", "   ", std::nullopt}));
  EXPECT_EQ(branch_workspace_args("  ", "x", ""), (BranchWorkspaceArgs{"x", "", std::nullopt}));
  EXPECT_EQ(branch_workspace_args(" main ", "x", "d"), (BranchWorkspaceArgs{"x", "d", std::string("main")}));
  EXPECT_EQ(branch_create_reason(true, "", false), "Busy...");
  EXPECT_EQ(branch_create_reason(false, " \t", false), "Enter a new branch name first");
  EXPECT_EQ(branch_create_reason(false, " \t", true), "Digite o nome da nova branch primeiro");
  EXPECT_EQ(branch_create_reason(false, "x", false), std::nullopt);
}

class BranchPageTest : public test_support::DialogPageTest {};

TEST_F(BranchPageTest, ABlankNameDisablesWithoutAWorkspaceAndTheUrlRoadSendsTheTypedFields) {
  start("branch");
  driver().step();
  EXPECT_FALSE(enabled("Create Branch"));
  EXPECT_TRUE(driver().snapshot_has_text("Enter a new branch name first"));
  app().branch_base_input.set_text("main");
  app().branch_name_input.set_text("feature/x");
  app().commit_message_input.set_text("  ");
  driver().step();
  EXPECT_TRUE(enabled("Create Branch")) << "no workspace is needed";
  ASSERT_TRUE(driver().click("Create Branch", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_branch_op"), 1u);
  const std::string loopback = "https://127.0.0.1:7443";
  EXPECT_EQ(bridge().last("task_dialog_branch_op")->args,
            (std::vector<std::pair<std::string, std::string>>{{"source", loopback + "/main"},
                                                              {"destination", loopback + "/feature/x"},
                                                              {"message", "Create branch " + loopback + "/feature/x"}}));
  EXPECT_TRUE(app().busy);
  EXPECT_EQ(app().branch_name_input.buffer.text(), "feature/x") << "the fields keep their contents";
}

TEST_F(BranchPageTest, TheWorkspaceRoadSendsNoBaseForABlankOneAndTheDescriptionAsTyped) {
  const std::string root = workspace();
  start("branch", {}, root);
  driver().step();
  idle();
  bridge().clear();
  app().branch_base_input.set_text("  ");
  app().branch_name_input.set_text(" feature/x ");
  app().commit_message_input.set_text("   ");
  driver().step();
  ASSERT_TRUE(driver().click("Create Branch", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_create_branch"), 1u);
  EXPECT_EQ(bridge().last("task_dialog_create_branch")->args,
            (std::vector<std::pair<std::string, std::string>>{
                {"root", root}, {"name", "feature/x"}, {"description", "   "}}));
  EXPECT_EQ(bridge().submits("task_dialog_branch_op"), 0u);
}

}  // namespace dialog_branch_test
}  // namespace vesk_client_ui::ui::context_dialog
