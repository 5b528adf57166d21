// The nine advanced-option sections: their summaries as pure functions, and
// the sections drawn on a client's state through the widget harness, with
// the client's tasks recorded instead of run.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace vesk_client_ui::ui::context_dialog {
namespace dialog_sections_test {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Checks the summary texts and the tag form's reasons by calling their functions, then draws the
// sections through a widget harness on a client that records its tasks. section() turns an id into
// a body, and frame(), settle() and click() run that body. Flags in the client's state decide
// which section is open, and clicks write back to the same state. A text drawn before a click was
// handled is stale, so the tests draw another frame before they read a summary that the click
// changed.
TEST(SectionSummaries, EveryRowInBothLanguages) {
  // Calls the summary with false for English, then true for Portuguese, and copies both results
  // into strings of their own.
  const auto both = [](auto summary) { return std::pair{std::string(summary(false)), std::string(summary(true))}; };
  struct Case {
    std::pair<std::string, std::string> got;
    std::string_view en, pt;
  };
  // The mode must match "full" exactly: "FULL" and "full " both fall through to the VFS text. In
  // the notification rows the first argument is focus assist, which sets the prefix and is not
  // counted, so (true, false, true, true) gives 2/3. The sparse path counts only if something
  // other than blanks is in it: " /Art " adds Sparse, " \t " does not.
  const std::vector<Case> cases = {
      {both([](bool pt) { return clone_mode_summary("full", pt); }), "Full Download", "Download Completo"},
      {both([](bool pt) { return clone_mode_summary("vfs", pt); }), "On-Demand VFS", "VFS Sob Demanda"},
      {both([](bool pt) { return clone_mode_summary("FULL", pt); }), "On-Demand VFS", "VFS Sob Demanda"},
      {both([](bool pt) { return clone_mode_summary("full ", pt); }), "On-Demand VFS", "VFS Sob Demanda"},
      {both([](bool pt) { return lock_override_summary(true, pt); }), "Steal/Force ON", "Forçar/Quebrar ON"},
      {both([](bool pt) { return lock_override_summary(false, pt); }), "Safe Mode", "Modo Seguro"},
      {both([](bool pt) { return notifications_summary(false, true, true, true, pt); }), "3/3 alerts active",
       "3/3 alertas ativos"},
      {both([](bool pt) { return notifications_summary(false, true, false, false, pt); }), "1/3 alerts active",
       "1/3 alertas ativos"},
      {both([](bool pt) { return notifications_summary(true, false, false, false, pt); }), "Focus Assist · 0/3",
       "Modo Foco · 0/3"},
      {both([](bool pt) { return notifications_summary(true, false, true, true, pt); }), "Focus Assist · 2/3",
       "Modo Foco · 2/3"},
      {both([](bool pt) { return shelf_options_summary(true, pt); }), "Local Only", "Somente Local"},
      {both([](bool pt) { return shelf_options_summary(false, pt); }), "Shared on Server",
       "Compartilhada no Servidor"},
      {both([](bool pt) { return policy_sandbox_summary(pt); }), "Offline Test Tool", "Teste Offline"},
      {both([](bool) { return branch_options_summary(true); }), "Auto-Stash ON · Tags", "Auto-Stash ON · Tags"},
      {both([](bool) { return branch_options_summary(false); }), "Auto-Stash OFF · Tags", "Auto-Stash OFF · Tags"},
      {both([](bool pt) { return commit_options_summary(true, true, pt); }), "Amend · Keep Locks",
       "Emendar · Manter Travas"},
      {both([](bool pt) { return commit_options_summary(true, false, pt); }), "Amend HEAD", "Emendar HEAD"},
      {both([](bool pt) { return commit_options_summary(false, true, pt); }), "Keep Locks", "Manter Travas"},
      {both([](bool pt) { return commit_options_summary(false, false, pt); }), "Standard", "Padrão"},
      {both([](bool pt) { return checkout_options_summary(true, " /Art ", pt); }), "On-Demand VFS · Sparse",
       "VFS · Sparse"},
      {both([](bool pt) { return checkout_options_summary(false, "/Art", pt); }), "Full · Sparse",
       "Completo · Sparse"},
      {both([](bool pt) { return checkout_options_summary(true, "   ", pt); }), "On-Demand VFS", "VFS Sob Demanda"},
      {both([](bool pt) { return checkout_options_summary(false, " \t ", pt); }), "Full Download",
       "Download Completo"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows have no names, so a failure is found by its index, counted from 0.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got.first, cases[i].en);
    EXPECT_EQ(cases[i].got.second, cases[i].pt);
  }
}

TEST(SectionSummaries, TagFormReasonsInTheirOrder) {
  struct Case {
    bool workspace, busy;
    std::string_view tag;
    // nullopt means there is no reason to hold the form back.
    std::optional<std::string_view> en, pt;
  };
  // The first reason that applies wins: workspace, then busy, then a blank name. The first row
  // fails all three and reports the workspace; the third is busy with an empty name and reports
  // busy. A name of three spaces is blank, while " v2.0.0 " passes with its spaces.
  const Case cases[] = {
      {false, true, "", "Open a workspace first", "Abra um workspace primeiro"},
      {false, false, "v2.0.0", "Open a workspace first", "Abra um workspace primeiro"},
      {true, true, "", "Busy...", "Ocupado..."},
      {true, true, "v2.0.0", "Busy...", "Ocupado..."},
      {true, false, "   ", "Enter a tag name (e.g. v2.0.0) first", "Digite o nome da tag (ex.: v2.0.0) primeiro"},
      {true, false, " v2.0.0 ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(tag_form_reason(c.workspace, c.busy, c.tag, false), c.en);
    EXPECT_EQ(tag_form_reason(c.workspace, c.busy, c.tag, true), c.pt);
  }
}

// Holds one client and one harness per test. A test that needs other harness options calls
// make_client again, which discards the client SetUp made, so flags have to be set after that call
// and not before.
class SectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { make_client(); }
  void make_client(HarnessOptions options = {}) {
    // The old client goes first, so two clients never work in the same home folder at once.
    client_.reset();
    auto made = test_support::RecordingClient::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    client_ = std::move(*made);
    h_ = std::make_unique<WidgetHarness>(options);
  }
  app::ClientApp& app() { return client_->app(); }
  test_support::RecordingBridge& bridge() { return client_->bridge(); }
  WidgetHarness& h() { return *h_; }

  // The body drawing one section by its id.
  WidgetHarness::Body section(std::string_view id, std::string_view fingerprint = {}) {
    // The body keeps its own copies of the id and fingerprint, as it is run long after the
    // arguments are gone. The client and harness are read through `this` at each draw, so changed
    // state shows in the next frame. An id that matches no branch draws nothing.
    return [this, id = std::string(id), fingerprint = std::string(fingerprint)](Context& c) {
      welmo_layout::text_sizer::TextSizer& m = h().engine();
      if (id == kRegisterSectionId) register_advanced_section(c, h().theme(), m, app(), fingerprint, {});
      if (id == kJoinSectionId) join_advanced_section(c, h().theme(), m, app(), fingerprint);
      if (id == kLockSectionId) lock_advanced_section(c, h().theme(), m, app());
      if (id == kNotificationsSectionId) notifications_focus_section(c, h().theme(), m, app());
      if (id == kShelfSectionId) shelf_options_section(c, h().theme(), m, app());
      if (id == kPolicySandboxSectionId) policy_sandbox_section(c, h().theme(), m, app(), {});
      if (id == kBranchSectionId) branch_advanced_section(c, h().theme(), m, app(), app().workspace_root);
      if (id == kCommitSectionId) commit_advanced_section(c, h().theme(), m, app());
      if (id == kCheckoutSectionId) checkout_advanced_section(c, h().theme(), m, app());
    };
  }
  void settle(const WidgetHarness::Body& body) {
    // Enough frames for the opening or closing animation to end; a closing section may still draw
    // its body before that.
    for (int i = 0; i < 90; ++i) h().frame(body);
  }
  // Goes through h_ because h() is not const.
  bool shown(std::string_view text) const { return h_->find_node(text) != nullptr; }
  // A click at the centre of the node showing `text`.
  void click(const WidgetHarness::Body& body, std::string_view text) {
    // The text must be in the frame drawn last, so a body is drawn before it is clicked. If the
    // text is missing, the ASSERT ends only this helper and the test goes on.
    const auto at = h().centre_of(text);
    ASSERT_TRUE(at.has_value()) << text;
    h().click(body, (*at)[0], (*at)[1]);
  }

  // Declared first and so destroyed last, after the client that works in the folder.
  vesk_testing::TempDir home_{"vesk-dialog-sections"};
  std::unique_ptr<test_support::RecordingClient> client_;
  std::unique_ptr<WidgetHarness> h_;
};

TEST_F(SectionsTest, FreshClientShowsEverySectionClosedWithItsSummary) {
  struct Case {
    std::string_view id, title, summary;
  };
  const Case cases[] = {
      {kRegisterSectionId, "Advanced Clone Options", "Full Download"},
      {kJoinSectionId, "Advanced Options", "Full Download"},
      {kLockSectionId, "Advanced Lock Override", "Safe Mode"},
      {kNotificationsSectionId, "Notifications & Focus Assist", "3/3 alerts active"},
      {kShelfSectionId, "Shelf Options", "Shared on Server"},
      {kPolicySandboxSectionId, "Advanced: Offline Permission (PBAC) Policy Sandbox", "Offline Test Tool"},
      {kBranchSectionId, "Advanced: Description, Auto-Stash & Release Tags", "Auto-Stash ON · Tags"},
      {kCommitSectionId, "Advanced Options", "Standard"},
      {kCheckoutSectionId, "Advanced Options", "Full Download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    h().frame(section(c.id));
    h().frame(section(c.id));
    EXPECT_TRUE(shown(c.title));
    const Node* badge = h().find_node(c.summary);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->kind, WidgetKind::Badge);
    EXPECT_EQ(h().ctx().nodes.back().kind, WidgetKind::Badge) << "a closed section ends with its header";
  }
  // The language is read at each draw, so one frame is enough to switch.
  app().portuguese = true;
  h().frame(section(kCommitSectionId));
  EXPECT_TRUE(shown("Opções Avançadas"));
  EXPECT_TRUE(shown("Padrão"));
}

TEST_F(SectionsTest, HeaderClickFlipsTheFlagAtOnceAndTheOnboardingPagesShareIt) {
  const auto reg = section(kRegisterSectionId);
  h().frame(reg);
  h().frame(reg);
  click(reg, "Advanced Clone Options");
  EXPECT_TRUE(app().onboarding_adv_opts_open) << "in the frame of the click";
  settle(reg);
  EXPECT_TRUE(shown("Full Download")) << "the register page's cards";

  const auto join = section(kJoinSectionId);
  // No click on this header: the flag set on the register page opens the join section too, and its
  // body is there without settling.
  h().frame(join);
  h().frame(join);
  EXPECT_TRUE(shown("Registers workspace for On-Demand VFS dehydration via Vesk Agent.")) << "already open";
  click(join, "On-Demand VFS");
  EXPECT_EQ(app().workspace_mode, "vfs");
  h().frame(join);
  EXPECT_TRUE(shown("VFS Sob Demanda") || shown("On-Demand VFS"));

  // While busy a card changes nothing.
  app().busy = true;
  click(join, "Full Download");
  EXPECT_EQ(app().workspace_mode, "vfs");
}

TEST_F(SectionsTest, ClosedSectionDrawsNoBodyOnceItHasClosed) {
  const auto body = section(kLockSectionId);
  app().lock_adv_opts_open = true;
  settle(body);
  const std::string_view label = "Steal / Force Break existing lock held by another teammate (use with caution)";
  ASSERT_TRUE(shown(label));
  click(body, label);
  EXPECT_TRUE(app().lock_steal_force);
  h().frame(body);
  EXPECT_TRUE(shown("Steal/Force ON")) << "the summary follows in the next frame";
  click(body, "Advanced Lock Override");
  EXPECT_FALSE(app().lock_adv_opts_open);
  // The flag has already flipped in the click, but the body leaves only when the closing has run
  // its course.
  settle(body);
  EXPECT_FALSE(shown(label));
}

TEST_F(SectionsTest, ReducedMotionOpensAndClosesWithinAFewFrames) {
  HarnessOptions o;
  o.reduced_motion = true;
  // Reduced motion is a harness option, so the harness is made anew before the flag is set on the
  // new client.
  make_client(o);
  const auto body = section(kShelfSectionId);
  const std::string_view label = "Local only (keep shelf on this computer instead of uploading to server)";
  app().shelf_adv_opts_open = true;
  // Two frames here and ten for closing, where settle() would run 90, so an animation of normal
  // length would fail the test.
  for (int i = 0; i < 2; ++i) h().frame(body);
  EXPECT_TRUE(shown(label));
  app().shelf_adv_opts_open = false;
  for (int i = 0; i < 10; ++i) h().frame(body);
  EXPECT_FALSE(shown(label));
}

TEST_F(SectionsTest, EqualTitlesAndInnerIdsInTwoSectionsGetDifferentIds) {
  const auto both = [this](Context& c) {
    // Both sections are drawn in one frame, since ids can only clash within the same frame's
    // nodes.
    section(kCommitSectionId)(c);
    section(kCheckoutSectionId)(c);
  };
  app().commit_adv_opts_open = true;
  app().checkout_adv_opts_open = true;
  settle(both);
  std::vector<welmo_core::id::WidgetId> headers;
  for (const Node& n : h().ctx().nodes)
    if (n.kind == WidgetKind::Button) headers.push_back(n.id);
  // Exactly two buttons also shows that neither open body adds one, so the ids compared are those
  // of the headers.
  ASSERT_EQ(headers.size(), 2u) << "the two headers, both named \"Advanced Options\", both \"hdr\" inside";
  EXPECT_NE(headers[0], headers[1]);
  EXPECT_TRUE(shown("Amend last commit (rewrites HEAD)"));
  EXPECT_TRUE(shown("Mount as On-Demand VFS (downloads files only when opened)"));
}

TEST_F(SectionsTest, FocusAssistAndTheNotificationKindsEditThePreferences) {
  const auto body = section(kNotificationsSectionId);
  // This section opens by a preferences flag, not by one named like those of the other sections.
  app().prefs_resilience_open = true;
  settle(body);
  click(body, "Focus Assist (suppress non-critical notifications in fullscreen)");
  EXPECT_TRUE(app().client_prefs.focus_assist_notifications);
  EXPECT_TRUE(app().preferences_dirty);
  // Cleared so that the next click has to set it again by itself.
  app().preferences_dirty = false;
  click(body, "Watched unlocks");
  EXPECT_FALSE(app().client_prefs.notify_on_watched_unlock);
  EXPECT_TRUE(app().preferences_dirty);
  // The first click turned focus assist on, which gives the prefix; the second took one of three
  // kinds away, which gives 2/3.
  h().frame(body);
  EXPECT_TRUE(shown("Focus Assist · 2/3"));
}

TEST_F(SectionsTest, FingerprintRowOnlyWhenThePageHasOne) {
  app().onboarding_adv_opts_open = true;
  settle(section(kJoinSectionId));
  EXPECT_FALSE(shown("Verified Server Fingerprint"));
  // The section gets the bare fingerprint and adds the note in brackets itself.
  settle(section(kJoinSectionId, "AB:CD:EF:01:23:45:67…"));
  EXPECT_TRUE(shown("Verified Server Fingerprint"));
  EXPECT_TRUE(shown("AB:CD:EF:01:23:45:67… (Auto-verified by invite)"));
}

TEST_F(SectionsTest, BranchDescriptionOnlyInNarrowWindows) {
  // The two widths sit on either side of the limit: 959 still counts as narrow, 960 no longer
  // does.
  for (const float width : {959.0f, 960.0f}) {
    SCOPED_TRACE(width);
    HarnessOptions o;
    o.width = width;
    make_client(o);
    app().branch_adv_opts_open = true;
    settle(section(kBranchSectionId));
    EXPECT_EQ(shown("Branch Description (optional)"), width < 960.0f);
    EXPECT_TRUE(shown("Release Tag at Current Revision"));
  }
}

TEST_F(SectionsTest, TagFormStartsOneTaskWithTheTrimmedNameOnClickOrEnter) {
  // Set first, because a missing workspace comes before the other reasons and would hide the one
  // about the blank name.
  app().workspace_root = home_.path().string();
  app().branch_adv_opts_open = true;
  const auto body = section(kBranchSectionId);
  settle(body);
  const Node* button = h().find_node("Create Tag");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(shown("Enter a tag name (e.g. v2.0.0) first") || button->disabled) << "blank name: disabled";

  app().tag_name_input.set_text("  v2.0.0 ");
  // The button was last drawn disabled, so a frame with the new name has to come before the click.
  h().frame(body);
  click(body, "Create Tag");
  ASSERT_EQ(bridge().submits("task_create_tag"), 1u);
  const app::TaskRecord* task = bridge().last("task_create_tag");
  EXPECT_EQ(task->arg("root"), home_.path().string());
  EXPECT_EQ(task->arg("name"), "v2.0.0");
  EXPECT_EQ(task->arg("title"), "Create Tag");
  // The task is only recorded and never finishes, so the client stays busy until end_busy() below.
  EXPECT_TRUE(app().busy);

  // Enter in the field while busy starts nothing; once idle it starts one.
  bridge().clear();
  click(body, "Release Tag at Current Revision");
  // The key is handled in the frame that follows, so the count is read after it.
  h().key(welmo_core::keys::kEnter);
  h().frame(body);
  EXPECT_EQ(bridge().submits("task_create_tag"), 0u);
  app().end_busy();
  h().frame(body);
  // The field keeps its focus and its text from before: the task did not empty it when it started,
  // or a blank name would stop this Enter.
  h().key(welmo_core::keys::kEnter);
  h().frame(body);
  EXPECT_EQ(bridge().submits("task_create_tag"), 1u);
}

}  // namespace dialog_sections_test
}  // namespace vesk_client_ui::ui::context_dialog
