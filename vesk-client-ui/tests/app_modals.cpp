// The client's modal layer: the modal instances, the confirmations' texts,
// and (under the driver) what each modal does with the user's answer.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/modals.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"
#include "welmo-core/keys.hpp"
#include "oslayer/dialogs.hpp"
#include "oslayer/env.hpp"

namespace vesk_client_ui::app {
namespace app_modals_test {

using ui::modals::ClientModal;
using ui::modals::Confirmation;
using ui::modals::ConfirmationTarget;
using ui::modals::confirmation_texts;

TEST(ModalInstances, IdsWidthsAndGaps) {
  // Titles here are the Portuguese ones. The widths and gaps can be compared exactly, because
  // whole numbers of this size have an exact float value.
  const struct {
    ClientModal modal;
    std::string_view id;
    std::string_view pt_title;
    float width, gap;
  } cases[] = {
      {ClientModal::Checkout, "checkout_modal", "Clonar Repositório", 560, 10},
      {ClientModal::SignIn, "login_modal", "Entrar no Vesk Server", 480, 10},
      {ClientModal::ShellIntegration, "shell_modal", "Integração com o Windows Explorer", 500, 8},
      {ClientModal::Updates, "update_modal", "Atualizações do Vesk", 480, 8},
      {ClientModal::Profile, "profile_modal", "Perfil e Avatar do Usuário", 440, 8},
      {ClientModal::PromoteShelf, "confirm_promote_shelf_modal", "Promover Shelf para Commit", 480, 10},
      {ClientModal::ArtistCommit, "artist_commit_modal", "Commitar Todas as Alterações do Workspace", 500, 10},
      {ClientModal::ReconcileOffline, "reconcile_offline_modal", "Reconciliar Trabalho Offline", 580, 10},
      {ClientModal::NewChangelist, "cl_create_modal", "Nova Changelist Pendente", 460, 10},
      {ClientModal::MergePreview, "merge_preview_modal", "Prévia de Merge 3-Way", 580, 10},
      {ClientModal::InviteOnboarding, "invite_onboarding_modal", "Conectar via Link de Convite do Estúdio", 640, 10},
  };
  for (const auto& c : cases) {
    const auto& m = ui::modals::modal_instance(c.modal);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.title(true), c.pt_title) << c.id;
    EXPECT_EQ(m.width, c.width) << c.id;
    EXPECT_EQ(m.gap, c.gap) << c.id;
  }
  // One English title is enough to show that the argument picks the language: true gives
  // Portuguese, false gives English.
  EXPECT_EQ(ui::modals::modal_instance(ClientModal::Profile).title(false), "User Profile & Avatar");
}

// Builds a target with just the fields a form needs. Paths, branch names, shelf ids and preset
// names go into text, cherry-pick uses revision, unlock uses force and a conflict uses side. The
// defaults stand for a target in which nothing was chosen.
ConfirmationTarget tgt(std::string_view text = {}, std::uint64_t revision = 0, bool force = false,
                       std::string_view side = {}) {
  ConfirmationTarget t;
  t.text = text;
  t.revision = revision;
  t.force = force;
  t.side = side;
  return t;
}

TEST(Confirmations, TextsOfEachFormAndTheirDangerFlags) {
  // The danger flag follows the form and not the dialog's kind alone: a plain unlock is harmless,
  // a forced one is not. A cherry-pick without a revision shows r0. Each side other than the exact
  // "mine" gets the Accept Theirs texts, so a misspelt side discards the local edits.
  const struct {
    Confirmation kind;
    bool pt;
    ConfirmationTarget target;
    std::string_view title, message, confirm;
    bool danger;
    // The same words come back as the title argument of the started tasks in the driver tests
    // below, for example "Revert" and "Delete Shelf". The ignore preset has none.
    std::string_view operation;
  } cases[] = {
      {Confirmation::RevertAll, false, tgt(), "Revert All Changes?",
       "This discards all local uncommitted edits in the active workspace (reversible via OpLog Undo).", "Revert All",
       true, "Revert"},
      {Confirmation::RevertFile, false, tgt("Art/Hero.psd"), "Revert File?",
       "Discard all local uncommitted changes to `Art/Hero.psd`?", "Revert File", true, "Revert"},
      {Confirmation::RevertFile, true, tgt("Art/Hero.psd"), "Reverter Arquivo?",
       "Descartar todas as alterações locais não commitadas em `Art/Hero.psd`?", "Reverter", true, "Reverter"},
      {Confirmation::DeleteShelf, false, tgt("sh-7"), "Delete Shelf?", "Permanently delete shelf `sh-7`?",
       "Delete", true, "Delete Shelf"},
      {Confirmation::Unlock, false, tgt("Art/Hero.psd"), "Unlock File?", "Release lock on `Art/Hero.psd`?",
       "Unlock", false, "Unlock"},
      {Confirmation::Unlock, false, tgt("Art/Hero.psd", 0, true), "Force-Break Lock?",
       "Force-break lock on `Art/Hero.psd`? This overrides another teammate's exclusive lock.", "Force Unlock", true,
       "Unlock"},
      {Confirmation::TrashBranch, false, tgt("feature/x"), "Move Branch to Trash?",
       "Move branch to Trash Bin: `feature/x`? It remains restorable from the Trash Bin.", "Move to Trash", true,
       "Trash Branch"},
      {Confirmation::CherryPick, false, tgt("", 42), "Cherry-Pick Revision?",
       "Apply changes from revision r42 into your active workspace?", "Apply Revision", false, "Cherry-Pick"},
      {Confirmation::CherryPick, true, tgt(), "Aplicar Revisão (Cherry-Pick)?",
       "Aplicar alterações da revisão r0 no seu workspace ativo?", "Aplicar Revisão", false, "Cherry-Pick"},
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "mine"), "Accept Mine (Overwrite Remote)?",
       "Keep your local file and discard incoming server changes for `a.uasset`?", "Accept Mine", true,
       "Resolve Conflict"},
      // Only the exact text "mine" picks Accept Mine.
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "Mine"), "Accept Theirs (Discard Local)?",
       "Overwrite your local edits with the server version for `a.uasset`?", "Accept Theirs", true,
       "Resolve Conflict"},
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "theirs"), "Accept Theirs (Discard Local)?",
       "Overwrite your local edits with the server version for `a.uasset`?", "Accept Theirs", true,
       "Resolve Conflict"},
      {Confirmation::IgnorePreset, false, tgt("unreal"), "Overwrite .veskignore?",
       "Replace your workspace .veskignore file with preset `unreal`? Any custom ignore rules in .veskignore will "
       "be overwritten.",
       "Apply Preset", true, ""},
  };
  for (const auto& c : cases) {
    const auto t = confirmation_texts(c.kind, c.pt, c.target);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.message, c.message) << c.title;
    EXPECT_EQ(t.confirm, c.confirm) << c.title;
    EXPECT_EQ(t.danger, c.danger) << c.title;
    EXPECT_EQ(t.operation, c.operation) << c.title;
    // The cancel text depends on the language alone, so it is worked out here and not kept in the
    // table.
    EXPECT_EQ(t.cancel, c.pt ? "Cancelar" : "Cancel") << c.title;
  }
}


// ---- under the driver ----

namespace ev = welmo_core::input::event;
using test_support::ClientDriver;
using test_support::RecordingBridge;

// Runs the whole client under the driver, with a recorder on its task bridge. The usual pattern is
// to set the flag and the pending target on the app, step two frames, click by name, then check
// the app's state and the recorded submits.
class ModalLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ClientDriver::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    recorder_ = std::make_unique<RecordingBridge>(app());
    // One frame runs before the recorder is emptied, so whatever the client submits at start-up
    // does not show up in a test's counts.
    driver_->step();
    recorder_->clear();
  }
  // Releases the recorder while the app it was built on is still there.
  void TearDown() override { recorder_.reset(); }
  ClientApp& app() { return driver_->app(); }
  RecordingBridge& bridge() { return *recorder_; }
  // Only a path below the test's home. Nothing creates the directory here, so a test that needs to
  // write into it has to make it first.
  std::string game_root() const { return (home_.path() / "studio" / "Game").string(); }

  // The centre of the last frame's node named `name`; none when absent.
  std::optional<std::array<float, 2>> centre_of(std::string_view name) {
    const auto tree = driver_->snapshot();
    if (!tree) return std::nullopt;
    // Takes the first node with this name that has a width above zero, which skips nodes that take
    // up no room. A rect of {100, 50, 80, 20} gives the point (140, 60).
    for (const auto& n : tree->nodes)
      if (n.name == name && n.rect[2] > 0) return std::array<float, 2>{n.rect[0] + n.rect[2] / 2, n.rect[1] + n.rect[3] / 2};
    return std::nullopt;
  }
  // Press and release on the named node, one frame each.
  bool click(std::string_view name) {
    // The point is taken once, before the press, so press and release land on the same spot even
    // if the first frame changes the layout. The result is true for a disabled button too, since
    // it says only that the node was found.
    const auto c = centre_of(name);
    if (!c) return false;
    press_at((*c)[0], (*c)[1]);
    driver_->step({ev::PointerMoved{(*c)[0], (*c)[1]}, ev::PointerReleased{0, (*c)[0], (*c)[1]}});
    return true;
  }
  // Leaves the button held down. A caller that goes on using the pointer has to send the release
  // itself.
  void press_at(float x, float y) { driver_->step({ev::PointerMoved{x, y}, ev::PointerPressed{0, 0, x, y}}); }
  // Press and release travel in the same frame, so one call is one full keystroke.
  void key(std::uint8_t kind) {
    const welmo_core::keys::Key k{kind, 0, 0};
    driver_->step({ev::KeyPressed{k, {}}, ev::KeyReleased{k, {}}});
  }
  std::size_t notes() const { return driver_->app().notifications.items.size(); }
  // The last CPU frame, which must not be one colour, as a PNG beside the
  // test program.
  void write_frame_png(std::string_view name) {
    EXPECT_TRUE(driver_->write_cpu_frame_png(std::filesystem::path(VESK_TEST_BINARY_DIR) / name)) << name;
  }

  // The order of these members is also the order of their lifetimes: the recorder goes first, then
  // the driver with its app, and the directory object last.
  vesk_testing::TempDir home_{"vesk-app-modals"};
  std::unique_ptr<ClientDriver> driver_;
  std::unique_ptr<RecordingBridge> recorder_;
};

TEST_F(ModalLayerTest, EachConfirmationStartsItsTaskWithTheTargetTakenAtConfirmation) {
  using Args = std::vector<std::pair<std::string, std::string>>;
  const std::string root = game_root();
  // Each case gives the way to raise the dialog, the button that confirms it and the one task
  // expected from it. The last function asks for two things: the dialog's flag is down and its
  // pending target is gone, so the target cannot leak into a later dialog.
  const struct {
    std::function<void(ClientApp&)> raise;
    std::function<void(ClientApp&)> retarget;  // after the dialog is up
    std::string_view confirm;
    std::string_view task;
    Args args;
    std::function<bool(const ClientApp&)> closed;
  } cases[] = {
      {[](ClientApp& a) { a.confirm_revert_all_open = true; }, nullptr, "Revert All", "task_revert",
       {{"root", root}, {"title", "Revert"}}, [](const ClientApp& a) { return !a.confirm_revert_all_open; }},
      {[](ClientApp& a) { a.confirm_revert_file_open = true; a.pending_revert_path = "Art/Old.psd"; },
       [](ClientApp& a) { a.pending_revert_path = "Art/Hero.psd"; }, "Revert File", "task_modal_revert",
       {{"root", root}, {"path", "Art/Hero.psd"}, {"title", "Revert"}},
       [](const ClientApp& a) { return !a.confirm_revert_file_open && !a.pending_revert_path; }},
      {[](ClientApp& a) { a.confirm_delete_shelf_open = true; a.pending_delete_shelf = "sh-7"; }, nullptr, "Delete",
       "task_delete_shelf", {{"root", root}, {"shelf_id", "sh-7"}, {"title", "Delete Shelf"}},
       [](const ClientApp& a) { return !a.confirm_delete_shelf_open && !a.pending_delete_shelf; }},
      {[](ClientApp& a) { a.confirm_unlock_open = true; a.pending_unlock_path = "Art/Hero.psd"; a.lock_reason_input.set_text(" done "); },
       nullptr, "Unlock", "task_modal_unlock",
       {{"root", root}, {"path", "Art/Hero.psd"}, {"reason", " done "}, {"force", "false"}, {"title", "Unlock"}},
       [](const ClientApp& a) { return !a.confirm_unlock_open && !a.pending_unlock_path; }},
      {[](ClientApp& a) { a.confirm_trash_branch_open = true; a.pending_trash_branch = "feature/x"; }, nullptr,
       "Move to Trash", "task_delete_branch", {{"root", root}, {"name", "feature/x"}, {"title", "Trash Branch"}},
       [](const ClientApp& a) { return !a.confirm_trash_branch_open && !a.pending_trash_branch; }},
      {[](ClientApp& a) { a.confirm_cherry_pick_open = true; a.pending_cherry_pick_rev = 41; },
       [](ClientApp& a) { a.pending_cherry_pick_rev = 42; }, "Apply Revision", "task_cherry_pick",
       {{"root", root}, {"rev", "42"}},
       [](const ClientApp& a) { return !a.confirm_cherry_pick_open && !a.pending_cherry_pick_rev; }},
      {[](ClientApp& a) { a.confirm_conflict_open = true; a.pending_conflict_choice = ConflictChoice{"a.uasset", "mine"}; },
       nullptr, "Accept Mine", "task_modal_resolve_conflict",
       {{"root", root}, {"path", "a.uasset"}, {"mode", "mine"}, {"title", "Resolve Conflict"}},
       [](const ClientApp& a) { return !a.confirm_conflict_open && !a.pending_conflict_choice; }},
  };
  // All cases run on the same app, so the workspace, the recorder and the busy labels are set back
  // at the start of each round.
  for (const auto& c : cases) {
    app().workspace_root = root;
    bridge().clear();
    app().busy_labels.clear();
    c.raise(app());
    // The dialog gets two frames before the click, because click finds its button in the snapshot
    // of the last frame.
    driver_->step();
    driver_->step();
    // The pending target is changed while the dialog is already showing. The cherry-pick is raised
    // with 41 and changed to 42, and the task must carry 42. A client that copied the target on
    // opening would fail here.
    if (c.retarget) c.retarget(app());
    ASSERT_TRUE(click(c.confirm)) << c.task;
    const TaskRecord* rec = bridge().last(c.task);
    ASSERT_NE(rec, nullptr) << c.task;
    // The arguments are compared as a list, so their order counts as well as their values. The
    // unlock reason " done " keeps its spaces, which shows that it is passed on untrimmed.
    EXPECT_EQ(rec->args, c.args) << c.task;
    // Exactly one submit in total, so confirming may not start anything else beside the expected
    // task.
    EXPECT_EQ(bridge().submits(), 1u) << c.task;
    EXPECT_TRUE(c.closed(app())) << c.task;
    ASSERT_FALSE(app().busy_labels.empty()) << c.task;
    EXPECT_EQ(app().busy_labels.back(), "Running background task...") << c.task;
    // Confirming leaves the app busy, and the test puts that state back by hand. A busy app
    // disables buttons, as the profile modal shows further down, and the next case has to click
    // one.
    app().busy_labels.clear();
    app().busy_count = 0;
    app().busy = false;
  }
}

TEST_F(ModalLayerTest, CancelOrNoWorkspaceDropsTheTargetAndStartsNothing) {
  app().workspace_root = game_root();
  app().confirm_delete_shelf_open = true;
  app().pending_delete_shelf = "sh-7";
  driver_->step();
  driver_->step();
  // Cancelling must drop the pending shelf along with the flag, otherwise its id would still be
  // waiting when the dialog is next opened.
  ASSERT_TRUE(click("Cancel"));
  EXPECT_FALSE(app().confirm_delete_shelf_open);
  EXPECT_FALSE(app().pending_delete_shelf);
  EXPECT_EQ(bridge().submits(), 0u);

  // The second half confirms the dialog with no workspace to act on. The outcome is the same as
  // for a cancel: the dialog closes, the target is dropped, nothing is submitted and no busy label
  // appears.
  app().workspace_root.reset();
  app().confirm_revert_file_open = true;
  app().pending_revert_path = "a.txt";
  driver_->step();
  driver_->step();
  ASSERT_TRUE(click("Revert File"));
  EXPECT_FALSE(app().confirm_revert_file_open);
  EXPECT_FALSE(app().pending_revert_path);
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_TRUE(app().busy_labels.empty());
}

TEST_F(ModalLayerTest, ForcedUnlockFromTheConflictsWorkbench) {
  app().workspace_root = game_root();
  // The workbench raises it with steal/force on.
  app().confirm_unlock_open = true;
  app().pending_unlock_path = "Art/Hero.psd";
  app().pending_unlock_force = true;
  driver_->step();
  driver_->step();
  EXPECT_TRUE(driver_->snapshot_has_text("Force-Break Lock?"));
  // Only the second sentence of the message is looked for, the part that sets a forced unlock
  // apart from a plain one.
  EXPECT_TRUE(driver_->snapshot_has_text("This overrides another teammate's exclusive lock."));
  ASSERT_TRUE(click("Force Unlock"));
  const TaskRecord* rec = bridge().last("task_modal_unlock");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->arg("force"), std::optional<std::string_view>("true"));
  // The force flag has to fall with the dialog. If it stayed up, the next ordinary unlock would be
  // raised as a forced one.
  EXPECT_FALSE(app().pending_unlock_force);
}

// Both layers are open and one Escape is sent. It must be used up by the modal, or the settings
// page below would close with the same keystroke.
TEST_F(ModalLayerTest, EscapeOverTheSettingsPageClosesOnlyTheModal) {
  app().settings_open = true;
  app().shell_modal_open = true;
  driver_->step();
  driver_->step();
  key(welmo_core::keys::kEscape);
  EXPECT_FALSE(app().shell_modal_open);
  EXPECT_TRUE(app().settings_open);
}

TEST_F(ModalLayerTest, LaterModalsAreDrawnAboveEarlierOnes) {
  // Both flags are raised before the same frame, so the client cannot tell which came first. What
  // decides is the fixed order in which the modals are drawn.
  app().sign_in_modal_open = true;
  app().shell_modal_open = true;
  driver_->step();
  driver_->step();
  // Escape goes to the topmost: the shell modal, drawn after the sign-in one.
  key(welmo_core::keys::kEscape);
  EXPECT_FALSE(app().shell_modal_open);
  EXPECT_TRUE(app().sign_in_modal_open);
}

TEST_F(ModalLayerTest, SwitchAccountOpensTheSignInModalInTheSameFrame) {
  // The first pass has no account and the second has one, because the modal shows different
  // content for each while the switch button must work in both.
  for (const bool signed_in : {false, true}) {
    if (signed_in) app().signed_in_account = SignedInAccount{"https://studio:7443", "ana", "write"};
    // The first pass ends with the sign-in modal open, so it is closed again before the second
    // pass checks that it opens.
    app().sign_in_modal_open = false;
    app().profile_modal_open = true;
    driver_->step();
    driver_->step();
    // Without a user only the notice shows; with one, the account controls.
    EXPECT_EQ(driver_->snapshot_has_text("Open a workspace first to manage your profile avatar."), !signed_in);
    EXPECT_EQ(driver_->snapshot_has_text("Sign Out"), signed_in);
    ASSERT_TRUE(click("Switch Account...")) << signed_in;
    EXPECT_FALSE(app().profile_modal_open) << signed_in;
    EXPECT_TRUE(app().sign_in_modal_open) << signed_in;
  }
}

TEST_F(ModalLayerTest, SignOutFromTheProfileModal) {
  app().signed_in_account = SignedInAccount{"https://studio:7443", "ana", "write"};
  app().profile_modal_open = true;
  driver_->step();
  driver_->step();
  ASSERT_TRUE(click("Sign Out"));
  EXPECT_FALSE(app().profile_modal_open);
  EXPECT_FALSE(app().signed_in_account);
  // This is the difference from switching accounts: signing out drops the account and closes the
  // profile, but does not ask for a new sign-in.
  EXPECT_FALSE(app().sign_in_modal_open);
}

TEST_F(ModalLayerTest, PhotoButtonsNeedAWorkspace) {
  app().signed_in_account = SignedInAccount{"https://studio:7443", "ana", "write"};
  app().profile_modal_open = true;
  driver_->step();
  driver_->step();
  // Dialogs are counted only where they would show, so the headless setting is turned off for this
  // test. Otherwise a count of 0 would prove nothing.
  oslayer::env::ScopedVariables shown(oslayer::env::VariableMap{{"WELMO_HEADLESS", "0"}});
  (void)oslayer::dialogs::take_shown_count();
  // Listed as disabled, and a click on it opens no dialog and starts nothing.
  ASSERT_EQ(driver_->disabled_buttons("Change Photo...").size(), 1u);
  // This succeeds although the button is disabled, since the node is there and has a size. The
  // real check is that no dialog was shown and no task was submitted.
  ASSERT_TRUE(click("Change Photo..."));
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 0u);
  EXPECT_TRUE(app().profile_modal_open);
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(ModalLayerTest, PhotoChangesStartTheirTasksAndRefetchTheAvatar) {
  oslayer::env::ScopedVariables shown(oslayer::env::VariableMap{{"WELMO_HEADLESS", "0"}});
  app().signed_in_account = SignedInAccount{"https://studio:7443", "ana", "write"};
  app().workspace_root = game_root();
  app().profile_modal_open = true;
  driver_->step();
  driver_->step();
  // The avatar was already asked for while the modal was first drawn. The recorder is emptied
  // next, so the later fetch can come only from the change of photo.
  ASSERT_TRUE(app().avatar_requested.contains("ana"));
  bridge().clear();
  // One scripted answer holding one path: the picker opened by the click returns it at once, as if
  // the user had chosen that picture.
  oslayer::dialogs::script_answers({{"/pictures/me.png"}});
  ASSERT_TRUE(click("Change Photo..."));
  const TaskRecord* set = bridge().last("task_set_avatar");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->args, (std::vector<std::pair<std::string, std::string>>{{"root", game_root()},
                                                                         {"image_path", "/pictures/me.png"}}));
  EXPECT_EQ(app().busy_labels.back(), "Running background task...");
  // Asked for again in the next frame, now that it left the cache.
  driver_->step();
  EXPECT_EQ(bridge().submits("task_fetch_avatar"), 1u);
  EXPECT_TRUE(app().profile_modal_open);

  // Setting the photo left the app busy, which disables "Remove Photo". The state is put back by
  // hand, and the next frame draws the button enabled again.
  app().busy_labels.clear();
  app().busy_count = 0;
  app().busy = false;
  driver_->step();
  ASSERT_TRUE(click("Remove Photo"));
  EXPECT_NE(bridge().last("task_remove_avatar"), nullptr);
}

TEST_F(ModalLayerTest, WhileBusyOnlySwitchAccountStaysEnabled) {
  app().signed_in_account = SignedInAccount{"https://studio:7443", "ana", "write"};
  app().workspace_root = game_root();
  // Set directly and without a task, so the state holds for as long as the test needs it.
  app().busy = true;
  app().profile_modal_open = true;
  driver_->step();
  driver_->step();
  const auto tree = driver_->snapshot();
  ASSERT_TRUE(tree);
  // A name that is not found gives no value, so a missing button fails the comparison and cannot
  // pass as an enabled one.
  const auto disabled = [&](std::string_view name) -> std::optional<bool> {
    for (const auto& n : tree->nodes)
      if (n.name == name) return n.disabled != 0;
    return std::nullopt;
  };
  EXPECT_EQ(disabled("Change Photo..."), std::optional(true));
  EXPECT_EQ(disabled("Remove Photo"), std::optional(true));
  EXPECT_EQ(disabled("Sign Out"), std::optional(true));
  EXPECT_EQ(disabled("Switch Account..."), std::optional(false));
  // Resting the pointer on a disabled one says why.
  const auto photo = driver_->disabled_buttons("Change Photo...");
  ASSERT_EQ(photo.size(), 1u);
  driver_->hover_at(photo[0]);
  // The explanation comes only after the pointer has rested for a while, so frames are run until
  // it shows, up to 120 of them.
  EXPECT_TRUE(driver_->step_frames_until(
      [&] { return driver_->snapshot_has_text("Operation in progress..."); }, 120));
  app().busy = false;
}

TEST_F(ModalLayerTest, IgnorePresetAppliedOrFailing) {
  // The preset is written as a real file, so here the workspace directory has to exist.
  std::filesystem::create_directories(game_root());
  app().workspace_root = game_root();
  app().confirm_ignore_preset_open = true;
  app().pending_ignore_preset = "unreal";
  driver_->step();
  driver_->step();
  const std::size_t before = notes();
  bridge().clear();
  ASSERT_TRUE(click("Apply Preset"));
  // Exactly one more notification: the success must be reported once, and not again by the refresh
  // that follows.
  ASSERT_EQ(notes(), before + 1);
  EXPECT_EQ(app().notifications.items.back().severity, welmo_widgets::toasts::ToastSeverity::Success);
  EXPECT_NE(app().notifications.items.back().text.find("Ignore Preset"), std::string::npos);
  std::ifstream written(std::filesystem::path(game_root()) / ".veskignore");
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_FALSE(text.str().empty());
  // The rules editor must hold the same text as the file on disk. If it kept its old text, saving
  // from it would undo the preset.
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), text.str());
  EXPECT_GT(bridge().submits("task_mounted_workspaces"), 0u);  // the refresh

  // A root below a regular file cannot hold it: one error, no success.
  const std::filesystem::path blocker = std::filesystem::path(game_root()) / "blocker";
  // The temporary stream is closed at the end of this statement, so the regular file is in place
  // before the next step uses its path as a directory.
  std::ofstream(blocker) << "x";
  app().workspace_root = (blocker / "ws").string();
  app().confirm_ignore_preset_open = true;
  app().pending_ignore_preset = "unreal";
  driver_->step();
  driver_->step();
  // Counted afresh, as the first half has already added its own notification.
  const std::size_t again = notes();
  ASSERT_TRUE(click("Apply Preset"));
  ASSERT_EQ(notes(), again + 1);
  EXPECT_EQ(app().notifications.items.back().severity, welmo_widgets::toasts::ToastSeverity::Error);
}

TEST_F(ModalLayerTest, ToggleLocaleTwiceComesBackWithTwoNotifications) {
  const std::filesystem::path prefs = vesk_welmo_common::studio::ui_config_dir() / "ui_prefs.json";
  // The starting language is not assumed. Every later expectation is worked out from this value,
  // so the test holds for either one.
  const bool start = app().portuguese;
  const std::size_t before = notes();
  app().run_palette_command("toggle_locale");
  EXPECT_NE(app().portuguese, start);
  // The palette's labels are translated when they are built, so the toggle has to rebuild them.
  // The first entry stands for the list.
  EXPECT_EQ(app().palette_entries.front().label, app().portuguese ? "Atualizar Workspace" : "Refresh Workspace");
  ASSERT_TRUE(vesk_welmo_common::studio::read_ui_prefs_file(prefs).has_value());
  // The file has to follow each toggle at once, so the choice is kept even if the client is closed
  // right after it.
  EXPECT_EQ(vesk_welmo_common::studio::read_ui_prefs_file(prefs)->locale, app().portuguese ? "pt-br" : "en");
  app().run_palette_command("toggle_locale");
  EXPECT_EQ(app().portuguese, start);
  EXPECT_EQ(vesk_welmo_common::studio::read_ui_prefs_file(prefs)->locale, start ? "pt-br" : "en");
  ASSERT_EQ(notes(), before + 2);
  const auto& items = app().notifications.items;
  // Each notification is written in the language just switched to. Starting in Portuguese, the
  // first says "Language" and the second "Idioma"; starting in English it is the other way round.
  EXPECT_NE(items[items.size() - 2].text.find(start ? "Language" : "Idioma"), std::string::npos);
  EXPECT_NE(items.back().text.find(start ? "Idioma" : "Language"), std::string::npos);
}

TEST_F(ModalLayerTest, PalettePagesLeaveSettingsAndArtistMode) {
  const struct {
    std::string_view id;
    std::uint8_t page;
  } cases[] = {{"workspace", 0}, {"branches", 1}, {"history", 2}, {"depot", 3}, {"shelves", 4},
               {"locks", 5},     {"conflicts", 6}, {"rules", 7},  {"vfs", 8}};
  for (const auto& c : cases) {
    // Both flags are raised again in every round, because the command before has lowered them.
    // Each page command thus has to leave both modes by itself.
    app().settings_open = true;
    app().artist_mode = true;
    app().run_palette_command(c.id);
    EXPECT_FALSE(app().settings_open) << c.id;
    EXPECT_FALSE(app().artist_mode) << c.id;
    EXPECT_EQ(app().page, c.page) << c.id;
  }
  app().run_palette_command("prefs_v2");
  EXPECT_TRUE(app().settings_open);
  // Two commands open the same settings page on different tabs: this one on tab 1, plain
  // "settings" on tab 0. The second also shows that the tab changes when the page is already open.
  EXPECT_EQ(app().settings_tab, 1u);
  app().run_palette_command("settings");
  EXPECT_EQ(app().settings_tab, 0u);
  app().run_palette_command("Settings");  // ids compare exactly
  app().run_palette_command("profile");
  EXPECT_TRUE(app().profile_modal_open);
  app().run_palette_command("shell");
  EXPECT_TRUE(app().shell_modal_open);
  // The palette starts task_shell_status, while the compact menu's row starts
  // task_shell_status_menu. The count is exact, so opening the modal may ask for the status only
  // once.
  EXPECT_EQ(bridge().submits("task_shell_status"), 1u);
}

// The frame's own compact menu under the title bar's menu button.
TEST_F(ModalLayerTest, TheCompactMenuUnderItsButton) {
  const std::string_view button = "Menu";
  ASSERT_TRUE(centre_of(button).has_value());
  ASSERT_TRUE(click(button));
  driver_->step();
  ASSERT_TRUE(app().compact_menu_open);
  EXPECT_TRUE(driver_->snapshot_has_text("Create Account / Register"));
  for (int i = 0; i < 60; ++i) driver_->step();  // springs open

  write_frame_png("compact_menu_open.png");

  // A press on the button is not a press outside; the button's own click
  // then toggles the menu.
  const auto c = centre_of(button);
  ASSERT_TRUE(c.has_value());
  // Only the press, without its release. The menu must stay open at this point, because the
  // button's click is complete only with the release.
  press_at((*c)[0], (*c)[1]);
  EXPECT_TRUE(app().compact_menu_open);
  // Released on the same point, this completes the click and toggles the open menu shut. Had the
  // press closed it already, the same click would have opened it again.
  driver_->step({ev::PointerReleased{0, (*c)[0], (*c)[1]}});
  EXPECT_FALSE(app().compact_menu_open);

  // A press anywhere else closes it.
  ASSERT_TRUE(click(button));
  driver_->step();
  ASSERT_TRUE(app().compact_menu_open);
  // A point away from both the menu and its button. Here the press alone closes the menu, and the
  // release is sent separately so that the next click starts with the button up.
  press_at(900, 600);
  EXPECT_FALSE(app().compact_menu_open);
  // Choosing an entry closes it and takes effect in the same frame.
  driver_->step({ev::PointerReleased{0, 900, 600}});
  ASSERT_TRUE(click(button));
  driver_->step();
  ASSERT_TRUE(click("About Vesk Client"));
  EXPECT_FALSE(app().compact_menu_open);
  EXPECT_TRUE(app().appearance.about_open);
}

TEST_F(ModalLayerTest, AConfirmationFrameIsWrittenAsPng) {
  // No pending target is needed, as reverting everything names no file. The dialog can be drawn
  // from its flag alone.
  app().confirm_revert_all_open = true;
  driver_->step();
  driver_->step();
  write_frame_png("modal_confirm_revert_all.png");
}

}  // namespace app_modals_test
}  // namespace vesk_client_ui::app
