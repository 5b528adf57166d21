// The form modals under the screen harness: typed text, key presses and
// clicks on the last frame's bounds, with the tasks recorded instead of run.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/modal_bodies.hpp"
#include "vesk-client-ui/ui/modals.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app {
namespace modal_forms_test {

namespace ev = welmo_core::input::event;
using test_support::ClientDriver;
using test_support::RecordingBridge;
using welmo_core::context::WidgetKind;
using welmo_platform::a11y::A11yNode;
using Args = std::vector<std::pair<std::string, std::string>>;

// Starts from default modifiers, so keys other than Ctrl and Shift stay unpressed, and turns each
// bool into the 0 or 1 the fields hold.
welmo_core::keys::Modifiers mods(bool ctrl, bool shift) {
  welmo_core::keys::Modifiers m;
  m.ctrl = ctrl ? 1 : 0;
  m.shift = shift ? 1 : 0;
  return m;
}

// A test opens a modal by setting its flag on the app, draws frames, acts on nodes found inside
// the card, and then reads the recorded tasks. Since those tasks never run, a test that needs the
// client idle again must call end_busy() or deliver a result itself.
class FormModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ClientDriver::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // Made on the driver's app, so the driver has to exist first. The first frame then runs with
    // the recorder in place, and what it submits is cleared.
    recorder_ = std::make_unique<RecordingBridge>(app());
    driver_->step();
    recorder_->clear();
  }
  // Drops the recorder while the app it was made on is still alive.
  void TearDown() override { recorder_.reset(); }
  ClientApp& app() { return driver_->app(); }
  RecordingBridge& bridge() { return *recorder_; }
  ClientDriver& d() { return *driver_; }
  // Only a path: nothing creates this folder, and the Open Folder case depends on its absence.
  std::string root() const { return (home_.path() / "studio" / "Game").string(); }

  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) driver_->step();
  }
  // Resets the label list, the count and the flag together, however many tasks were begun. Setting
  // only one of them would leave the three out of step.
  void end_busy() {
    app().busy_labels.clear();
    app().busy_count = 0;
    app().busy = false;
  }
  // The text inputs inside the open modal card titled `title`, in tree order.
  std::vector<A11yNode> inputs_in(std::string_view title) {
    const A11yNode* card = driver_->find(title, WidgetKind::Modal);
    if (card == nullptr) return {};
    // The id and rectangle are copied out before the snapshot below is taken, so nothing here
    // depends on the looked-up node staying valid.
    const std::uint64_t modal = card->id;
    const auto box = card->rect;
    // Only the card's own inputs, which follow it in tree order: the page
    // under the modal has inputs too.
    const auto tree = driver_->snapshot();
    std::vector<A11yNode> out;
    bool after = false;
    for (const A11yNode& n : tree->nodes) {
      // Set on the card's own node, so everything before it in tree order is skipped.
      if (n.id == modal) after = true;
      if (!after || n.kind != static_cast<std::uint8_t>(WidgetKind::TextInput)) continue;
      // An input belongs to the card when its centre lies within it. This drops inputs that follow
      // the card in the tree but are drawn elsewhere.
      const float cx = n.rect[0] + n.rect[2] / 2, cy = n.rect[1] + n.rect[3] / 2;
      if (cx >= box[0] && cx <= box[0] + box[2] && cy >= box[1] && cy <= box[1] + box[3]) out.push_back(n);
    }
    return out;
  }
  // Clicks the `index`th input of the modal and types `text` into it.
  void type_into(std::string_view title, std::size_t index, std::string_view text) {
    // The index is checked before use, so a modal that is closed or has fewer inputs fails with
    // its title instead of reading past the end.
    const std::vector<A11yNode> fields = inputs_in(title);
    ASSERT_GT(fields.size(), index) << title;
    // The click gives the field the focus, which the typed text then goes to.
    driver_->click_at(fields[index]);
    driver_->type(text);
    driver_->step();
  }
  // The last node of the name inside the open modal's card (`card_`, the
  // modal's title), whatever page lies under it; a disabled button too.
  std::optional<A11yNode> button(std::string_view name) {
    const A11yNode* card = driver_->find(card_, WidgetKind::Modal);
    if (card == nullptr) return std::nullopt;
    const auto box = card->rect;
    std::optional<A11yNode> found;
    std::vector<A11yNode> named = driver_->all(name);
    // Disabled buttons are not among the nodes found by name, so they are added from their own
    // list. They come last, so a disabled match wins over an enabled one.
    for (A11yNode& n : driver_->disabled_buttons(name)) named.push_back(std::move(n));
    for (const A11yNode& n : named) {
      const float cx = n.rect[0] + n.rect[2] / 2, cy = n.rect[1] + n.rect[3] / 2;
      // There is no early exit: each match replaces the one before, so the last one is returned.
      // Nodes without width are passed over because they cannot be clicked.
      if (n.rect[2] > 0 && cx >= box[0] && cx <= box[0] + box[2] && cy >= box[1] && cy <= box[1] + box[3]) found = n;
    }
    return found;
  }
  // False also when the button is not there at all, so expecting false does not prove that it is
  // on the card.
  bool disabled(std::string_view name) {
    const auto n = button(name);
    return n && n->disabled != 0;
  }
  // Clicks the centre of the node, even of a disabled button. True therefore means only that the
  // button was found; whether it did anything must be read from the tasks or the app's state.
  bool press(std::string_view name) {
    const auto n = button(name);
    if (!n) return false;
    driver_->click_at(*n);
    return true;
  }
  bool shown(std::string_view text) { return driver_->snapshot_has_text(text); }

  // The last CPU frame, which must not be one colour, as a PNG beside the
  // test program.
  void write_frame_png(std::string_view name) {
    EXPECT_TRUE(driver_->write_cpu_frame_png(std::filesystem::path(VESK_TEST_BINARY_DIR) / name)) << name;
  }

  vesk_testing::TempDir home_{"vesk-modal-forms"};
  std::unique_ptr<ClientDriver> driver_;
  std::unique_ptr<RecordingBridge> recorder_;
  // Must name the card in front before button(), disabled() or press() is called, and has to be
  // changed when a second card opens over the first, as both may hold the same label.
  std::string card_;
};

// ---- sign-in ----

constexpr std::string_view kSignInTitle = "Sign In to Vesk Server";

// One reason is shown at a time, for the first field that fails: the URL, then the password once
// URL and user are filled in. Enter submits only when no reason is left.
TEST_F(FormModalTest, SignInShowsEachMissingFieldsReasonInOrderThenSubmitsOnEnter) {
  app().sign_in_url_input.set_text("");
  app().sign_in_user_input.set_text("");
  app().sign_in_password_input.set_text("");
  card_ = "Sign In to Vesk Server";
  app().sign_in_modal_open = true;
  frames();
  // After the second step the URL is still wrong, so its reason stays although a user name has now
  // been typed.
  const struct {
    std::size_t field;
    std::string_view typed;
    std::string_view reason_after;
  } steps[] = {
      {0, "ftp://studio", "Server URL must start with https:// or http://"},
      {1, "  ana  ", "Server URL must start with https:// or http://"},
  };
  EXPECT_TRUE(shown("Enter the server URL"));
  for (const auto& s : steps) {
    type_into(kSignInTitle, s.field, s.typed);
    EXPECT_TRUE(shown(s.reason_after)) << s.typed;
  }
  EXPECT_TRUE(shown("URL must start with https:// or http://"));
  // The spaces are deliberate: the URL must be accepted with them and sent without them.
  app().sign_in_url_input.set_text(" https://studio:7443 ");
  frames();
  EXPECT_TRUE(shown("Enter your password"));
  EXPECT_TRUE(disabled("Sign In"));
  // Enter with a reason does nothing.
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(bridge().submits(), 0u);

  type_into(kSignInTitle, 2, " pw ");
  EXPECT_FALSE(shown("Enter your password"));
  // Shift+Enter never submits; Enter in the focused password field does.
  d().key(welmo_core::keys::kEnter, mods(false, true));
  EXPECT_EQ(bridge().submits(), 0u);
  d().key(welmo_core::keys::kEnter);
  const TaskRecord* rec = bridge().last("task_sign_in");
  ASSERT_NE(rec, nullptr);
  // URL and user name are trimmed, but the password goes out exactly as typed, since its spaces
  // may belong to it.
  EXPECT_EQ(rec->args, (Args{{"server_url", "https://studio:7443"}, {"username", "ana"}, {"password", " pw "},
                              {"trust", "false"}}));
  EXPECT_EQ(bridge().submits(), 1u);
  EXPECT_EQ(app().busy_labels.back(), "Signing in to Vesk server...");
  // Busy from here: the button says so and Enter does nothing more.
  frames();
  EXPECT_TRUE(shown("Signing in..."));
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(bridge().submits(), 1u);
  // The modal stays open while the sign-in runs, so that an error could still be shown on it.
  // Escape closes it even then.
  EXPECT_TRUE(app().sign_in_modal_open);

  d().key(welmo_core::keys::kEscape);
  EXPECT_FALSE(app().sign_in_modal_open);
}

// Puts a server error on the sign-in card and follows what its recovery button does. The point of
// these tests is which clicks may send a sign-in with trust set.
class SignInTrustTest : public FormModalTest {
 protected:
  void raise(std::string_view error_text) {
    app().sign_in_url_input.set_text("https://studio:7443");
    app().sign_in_user_input.set_text("ana");
    app().sign_in_password_input.set_text("secret");
    // The error is built from its text just as a real one would be, so the tests also cover which
    // recovery action a given message leads to.
    app().sign_in_error = vesk_welmo_common::widgets::describe_server_error(error_text, 0);
    card_ = "Sign In to Vesk Server";
    app().sign_in_modal_open = true;
    frames();
  }
  // Counts only the sign-ins sent with trust. One sent without it has the value "false" and is
  // left out, so this can be lower than the total of submits.
  std::size_t trusted() const {
    std::size_t n = 0;
    for (const TaskRecord& r : recorder_->tasks())
      if (r.name == "task_sign_in" && r.arg("trust") == std::optional<std::string_view>("true")) ++n;
    return n;
  }
};

// Trust holds for the one retry it was given for. The ordinary sign-in that follows must go out
// with trust "false" again.
TEST_F(SignInTrustTest, AnUntrustedCertificateIsTrustedOnTheCardsActionOnly) {
  raise("tls handshake failed: self-signed certificate");
  ASSERT_EQ(app().sign_in_error->recovery, vesk_welmo_common::widgets::RecoveryAction::TrustSelfSignedTls);
  ASSERT_TRUE(press("Trust Self-Signed TLS & Retry"));
  EXPECT_EQ(trusted(), 1u);
  EXPECT_EQ(bridge().submits(), 1u);
  EXPECT_FALSE(app().sign_in_error);
  // The first sign-in is only recorded and leaves the client busy, in which state Sign In would do
  // nothing.
  end_busy();
  frames();
  ASSERT_TRUE(press("Sign In"));
  ASSERT_EQ(bridge().submits(), 2u);
  EXPECT_EQ(bridge().tasks().back().arg("trust"), std::optional<std::string_view>("false"));
}

// Unlike a plain self-signed certificate, one that differs from the stored pin needs a second,
// separate confirmation before anything is sent.
TEST_F(SignInTrustTest, AChangedPinnedCertificateWaitsForTheDangerConfirmation) {
  const std::string pin_text =
      "TLS certificate SHA-256 pin mismatch for https://studio:7443: expected aaaa, server presented bbbb. If the "
      "server certificate was intentionally rotated, re-authenticate with --trust-new-cert.";
  raise(pin_text);
  // Makes sure the message is recognised as a pin mismatch; with any other row the confirmation
  // below would not be what is tested.
  ASSERT_EQ(vesk_welmo_common::widgets::server_error_row(app().sign_in_error->details),
            ui::modal_bodies::kPinMismatchErrorRow);
  const std::string label = "Trust Self-Signed TLS & Retry";
  ASSERT_TRUE(press(label));
  EXPECT_EQ(bridge().submits(), 0u) << "one click sends nothing";
  frames();
  // The confirmation names both fingerprints and confirms with the action's label.
  EXPECT_TRUE(shown("Server certificate changed"));
  EXPECT_TRUE(shown(app().sign_in_trust_confirm->details));
  // Both cards have a Cancel button, so the search is moved to the confirmation in front.
  card_ = "Server certificate changed";
  ASSERT_TRUE(press("Cancel"));
  frames();
  EXPECT_FALSE(app().sign_in_trust_confirm);
  // Backing out sends nothing and leaves the sign-in card open behind it, ready for another try.
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_TRUE(app().sign_in_modal_open);

  // Starts over from the sign-in card, to show that a cancelled confirmation can be asked for
  // again.
  card_ = "Sign In to Vesk Server";
  ASSERT_TRUE(press(label));
  frames();
  ASSERT_TRUE(app().sign_in_trust_confirm);
  // The confirmation's own confirm button is the last node with the label.
  card_ = "Server certificate changed";
  ASSERT_TRUE(press(label));
  EXPECT_EQ(bridge().submits(), 1u);
  EXPECT_EQ(trusted(), 1u);
  EXPECT_FALSE(app().sign_in_trust_confirm);
  // The password entered before the confirmation is still the one sent after it.
  EXPECT_EQ(bridge().last("task_sign_in")->arg("password"), std::optional<std::string_view>("secret"));
}

// Leaving the modal also clears the error, so the next opening does not begin with an old one.
TEST_F(SignInTrustTest, CancelAndDismissClearTheErrorAndSendNothing) {
  raise("invalid credentials");
  card_ = "Sign In to Vesk Server";
  ASSERT_TRUE(press("Cancel"));
  EXPECT_FALSE(app().sign_in_modal_open);
  EXPECT_FALSE(app().sign_in_error);
  EXPECT_EQ(bridge().submits(), 0u);

  // A plain retry submits the same form without trust.
  raise("invalid credentials");
  // This is the error's own action, told from the form's "Sign In" by the dots. It resubmits the
  // form as it stands.
  ASSERT_TRUE(press("Sign In..."));
  ASSERT_EQ(bridge().submits(), 1u);
  EXPECT_EQ(bridge().tasks().back().arg("trust"), std::optional<std::string_view>("false"));
}

// ---- shell integration ----

TEST_F(FormModalTest, ShellModalButtonsSwitchAndBusyReason) {
  card_ = "Explorer Shell Integration";
  app().shell_modal_open = true;
  frames();
  EXPECT_FALSE(button("Open Folder")) << "no workspace open";
  EXPECT_TRUE(shown("Overlay Icon Slots"));
  EXPECT_TRUE(app().shell_restart_explorer);
  ASSERT_TRUE(d().click("Restart Windows Explorer to activate icons immediately"));
  EXPECT_FALSE(app().shell_restart_explorer);
  frames();
  ASSERT_TRUE(press("Install (Recommended)"));
  const TaskRecord* rec = bridge().last("task_shell_install_modal");
  ASSERT_NE(rec, nullptr);
  // The switch was turned off before the press, so the task carries "false".
  EXPECT_EQ(rec->args, (Args{{"title", "Shell Integration"}, {"restart_explorer", "false"}}));
  EXPECT_EQ(app().busy_labels.back(), "Running background task...");
  EXPECT_TRUE(app().shell_modal_open);

  // Busy (with anything): both actions wait; Open Folder does not.
  app().workspace_root = root();
  frames();
  EXPECT_TRUE(disabled("Install (Recommended)"));
  EXPECT_TRUE(disabled("Uninstall"));
  ASSERT_TRUE(button("Open Folder"));
  EXPECT_FALSE(disabled("Open Folder"));
  end_busy();
  frames();
  // The workspace folder is gone: the press shows why nothing opened.
  ASSERT_FALSE(std::filesystem::exists(root()));
  // Compared with the count from before the press, so notifications raised earlier in the test do
  // not matter.
  const std::size_t before = app().notifications.items.size();
  ASSERT_TRUE(press("Open Folder"));
  frames();
  ASSERT_EQ(app().notifications.items.size(), before + 1);
  EXPECT_EQ(app().notifications.items.back().severity, welmo_widgets::toasts::ToastSeverity::Error);
  EXPECT_NE(app().notifications.items.back().text.find("Path does not exist: " + root()), std::string::npos)
      << app().notifications.items.back().text;
  // One install in all: neither the busy phase nor the Open Folder press started another task.
  EXPECT_EQ(bridge().submits("task_shell_install_modal") + bridge().submits("task_shell_uninstall_modal"), 1u);
  EXPECT_TRUE(app().shell_modal_open);
  ASSERT_TRUE(press("Uninstall"));
  ASSERT_NE(bridge().last("task_shell_uninstall_modal"), nullptr);
  d().key(welmo_core::keys::kEscape);
  EXPECT_FALSE(app().shell_modal_open);
}

// ---- commit all and new changelist ----

TEST_F(FormModalTest, CommitAllInfoReasonsAndSubmitKeys) {
  app().workspace_root = root();
  commands::WorkspaceStatusView status;
  // Three rows, which the info text below has to report as three pending files.
  for (const char* p : {"a.psd", "b.fbx", "c.wav"}) {
    vesk_client::workspace::StatusRow row;
    row.path = p;
    row.status = "modified";
    status.changes.push_back(row);
  }
  app().commit_all_message_input.set_text("");
  card_ = "Commit All Workspace Changes";
  app().commit_all_modal_open = true;
  frames();
  EXPECT_TRUE(shown("No modified files detected — save in your editor/DCC tool and click Reload first"));
  // Given only after the first check, which needs a client without a status to show the reload
  // hint.
  app().status = status;
  frames();
  EXPECT_TRUE(shown("This commits all modified files in the active workspace. (3 pending file(s))"));
  EXPECT_TRUE(shown("Enter a commit message describing your asset updates"));
  // Spaces alone count as no message, so the reason stays. A message with other characters is sent
  // with its outer spaces, as checked at the end.
  type_into("Commit All Workspace Changes", 0, "   ");
  EXPECT_TRUE(shown("Enter a commit message describing your asset updates"));
  app().commit_all_message_input.set_text(" Lighting pass ");
  frames();

  const struct {
    bool focused;
    welmo_core::keys::Modifiers m;
    bool submits;
  } keys[] = {
      {false, mods(false, false), false},  // Enter alone needs the field's focus
      {false, mods(true, true), false},    // Ctrl+Shift+Enter never
      {true, mods(false, true), false},    // nor Shift+Enter
      {false, mods(true, false), true},    // Ctrl+Enter from anywhere
  };
  for (const auto& k : keys) {
    // Set in each round, so no case depends on whether the one before it closed the modal.
    app().commit_all_modal_open = true;
    frames();
    if (k.focused) {
      d().click_at(inputs_in("Commit All Workspace Changes").at(0));
    } else {
      // The card keeps the focus inside it: away from the field is on Cancel.
      const auto cancel = button("Cancel");
      ASSERT_TRUE(cancel);
      // The focus is moved directly, because a click on Cancel would close the modal.
      d().runner().context().input.focused = cancel->id;
    }
    d().key(welmo_core::keys::kEnter, k.m);
    // The recorded tasks are not cleared between rounds, so the count adds up over the table. The
    // one case that submits must therefore stay last.
    EXPECT_EQ(bridge().submits("task_commit"), k.submits ? 1u : 0u) << int(k.m.ctrl) << int(k.m.shift);
  }
  const TaskRecord* rec = bridge().last("task_commit");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->arg("message"), std::optional<std::string_view>(" Lighting pass "));
  EXPECT_FALSE(app().commit_all_modal_open);
  // The message stays in the field after the submit, unlike the changelist description, which is
  // emptied.
  EXPECT_EQ(app().commit_all_message_input.buffer.text(), " Lighting pass ");
}

// The button depends only on the description, so without a workspace it can be pressed, but
// nothing is sent and modal and text are kept.
TEST_F(FormModalTest, NewChangelistTrimsTheDescriptionAndNeedsAWorkspace) {
  card_ = "New Pending Changelist";
  app().new_changelist_modal_open = true;
  frames();
  EXPECT_TRUE(disabled("Create Changelist"));
  type_into("New Pending Changelist", 0, "  Level lighting  ");
  EXPECT_FALSE(disabled("Create Changelist"));
  ASSERT_TRUE(press("Create Changelist"));
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_TRUE(app().new_changelist_modal_open);
  EXPECT_EQ(app().new_changelist_description_input.buffer.text(), "  Level lighting  ");

  app().workspace_root = root();
  frames();
  ASSERT_TRUE(press("Create Changelist"));
  const TaskRecord* rec = bridge().last("task_create_changelist");
  ASSERT_NE(rec, nullptr);
  // The outer spaces are removed only in the task; the field above still held them after the first
  // press.
  EXPECT_EQ(rec->args, (Args{{"root", root()}, {"description", "Level lighting"}, {"title", "Changelist"}}));
  EXPECT_FALSE(app().new_changelist_modal_open);
  EXPECT_EQ(app().new_changelist_description_input.buffer.text(), "");
}

// ---- checkout ----

constexpr std::string_view kCheckoutTitle = "Checkout / Clone Repository";

// Goes through the checkout from its missing fields to a refused result. The reasons come in
// order, URL first and then the folder, while a folder that is not empty only warns.
TEST_F(FormModalTest, CheckoutReasonsSparseSplitAndTheRecordedTask) {
  card_ = "Checkout / Clone Repository";
  app().server_url_input.set_text("");
  app().checkout_path_input.set_text("");
  app().checkout_modal_open = true;
  frames();
  EXPECT_TRUE(shown("Enter the Vesk Server URL to continue"));
  type_into(kCheckoutTitle, 0, "ftp://studio");
  EXPECT_TRUE(shown("URL must start with https:// (or http://)"));
  EXPECT_TRUE(shown("Server URL must start with https:// or http://"));
  app().server_url_input.set_text(" https://studio:7443 ");
  frames();
  EXPECT_TRUE(shown("Choose a local destination folder to continue"));

  // A destination holding a file warns and still lets the checkout start.
  const std::filesystem::path dest = home_.path() / "Dest";
  std::filesystem::create_directories(dest);
  std::ofstream(dest / "keep.txt") << "x";
  // The added spaces must not reach the task, which is compared with the bare path below.
  app().checkout_path_input.set_text(" " + dest.string() + " ");
  frames();
  EXPECT_TRUE(shown("Folder already exists and is not empty; choose an empty folder if cloning fresh."));
  EXPECT_FALSE(disabled("Start Checkout"));

  // The advanced section is the checkout's own: its header flips its flag.
  EXPECT_TRUE(shown("Full Download"));
  ASSERT_TRUE(d().click("Advanced Options"));
  EXPECT_TRUE(app().checkout_adv_opts_open);
  // The text is split at commas, each part is trimmed and empty parts are dropped: " /Art, /Code"
  // gives two prefixes, ",,/Art," gives one, and " , ," gives none, although the field is not
  // empty.
  const struct {
    std::string_view sparse;
    std::vector<std::string_view> prefixes;
  } cases[] = {
      {" /Art, /Code", {"/Art", "/Code"}},
      {",,/Art,", {"/Art"}},
      {" , ,", {}},
  };
  for (const auto& c : cases) {
    // Without this, last() could return the task of the round before and hide a press that did
    // nothing.
    bridge().clear();
    // The recorded checkout of the previous round never ends, and while busy Start Checkout would
    // not run again.
    end_busy();
    app().sparse_paths_input.set_text(c.sparse);
    frames();
    EXPECT_TRUE(shown("Full · Sparse")) << c.sparse;
    ASSERT_TRUE(press("Start Checkout")) << c.sparse;
    const TaskRecord* rec = bridge().last("task_checkout");
    ASSERT_NE(rec, nullptr) << c.sparse;
    Args want{{"server_url", "https://studio:7443"}, {"folder", dest.string()}};
    // Each prefix is an argument of its own under the same key, placed between the folder and the
    // on-demand flag. With no prefixes the key is absent.
    for (std::string_view p : c.prefixes) want.emplace_back("sparse_prefix", p);
    want.emplace_back("on_demand", "false");
    EXPECT_EQ(rec->args, want) << c.sparse;
    EXPECT_EQ(app().busy_labels.back(), "Cloning / checking out repository...");
    EXPECT_TRUE(app().checkout_modal_open) << "the modal waits for the result";
  }

  // Busy: Start says so, Browse and Cancel wait.
  frames();
  EXPECT_TRUE(shown("Cloning..."));
  EXPECT_TRUE(disabled("Browse..."));
  EXPECT_TRUE(disabled("Cancel"));

  // A folder that already holds a workspace comes back refused.
  const std::string refusal = fmt::format(vesk_client::ops::kWorkspaceExistsText, dest.string());
  // Delivered as the checkout task would on failure, with the text in the error half of the
  // result. The modal stays open and takes the error.
  bridge().deliver(ui::event::CheckoutFinished{dest.string(), std::unexpected("Already exists: " + refusal)});
  ASSERT_TRUE(app().checkout_error);
  // The full refusal is part of the error's details, which have to be opened before the text can
  // be looked for.
  app().checkout_details_open = true;
  frames(3);
  EXPECT_TRUE(shown("Already exists: " + refusal));
  EXPECT_TRUE(app().checkout_modal_open);
  // Cancel was disabled while the checkout ran; now that a result has arrived it works again, and
  // it clears the error with the modal.
  ASSERT_TRUE(press("Cancel"));
  EXPECT_FALSE(app().checkout_modal_open);
  EXPECT_FALSE(app().checkout_error);
}

// The same error action that resubmits on the sign-in card leads there from the checkout, taking
// the URL along without its outer spaces.
TEST_F(FormModalTest, TheCheckoutCardsSignInActionOpensTheSignInModalWithTheUrl) {
  card_ = "Checkout / Clone Repository";
  app().server_url_input.set_text("  https://studio:7443 ");
  app().checkout_error = vesk_welmo_common::widgets::describe_server_error("invalid credentials", 0);
  app().checkout_modal_open = true;
  frames();
  ASSERT_TRUE(press("Sign In..."));
  EXPECT_TRUE(app().sign_in_modal_open);
  EXPECT_EQ(app().sign_in_url_input.buffer.text(), "https://studio:7443");
}

// Both flags are read right after the press with no further frames in between, so the invite modal
// must open in the same step that closes the checkout.
TEST_F(FormModalTest, UseInviteLinkSwapsTheModalsInOneFrame) {
  card_ = "Checkout / Clone Repository";
  app().checkout_modal_open = true;
  frames();
  ASSERT_TRUE(press("Use Invite Link →"));
  EXPECT_FALSE(app().checkout_modal_open);
  EXPECT_TRUE(app().invite_modal_open);
}

// ---- updates ----

vesk_client::updater::UpdateCheckResult check_result(bool available, std::optional<std::string> url) {
  vesk_client::updater::UpdateCheckResult r;
  r.current_version = "1.0.0";
  r.feed.version = "1.2.0";
  // Availability is the caller's choice and is not worked out from the two version strings, so a
  // test can pair either answer with any URL.
  r.update_available = available;
  r.installer_url = std::move(url);
  // Notes are filled in for English alone, which the test needs to see them used for the other
  // language as well.
  vesk_client::records::ReleaseNotesLocale en;
  en.headline = "Faster sync for large depots";
  r.feed.notes.emplace("en", en);
  return r;
}

// Install Update is shown when an update is available, and is disabled without a URL or while
// busy. The download page button depends on the URL alone, so it is there even when the client is
// up to date.
TEST_F(FormModalTest, UpdatesBannerButtonsAndNotes) {
  const struct {
    bool available;
    std::optional<std::string> url;
    bool busy;
    std::string_view banner;
    bool install_shown;
    std::optional<std::string_view> install_reason;  // shown as the hover text: checked by the disabled flag
    bool page_shown;
  } cases[] = {
      {false, "https://dl.example/vesk.msi", false, "You are up to date", false, {}, true},
      {true, std::nullopt, false, "New version available", true, "No direct MSI installer URL in release feed", false},
      {true, "https://dl.example/vesk.msi", true, "New version available", true, "Downloading...", true},
      {true, "https://dl.example/vesk.msi", false, "New version available", true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.banner) + (c.busy ? " busy" : ""));
    app().update_check = check_result(c.available, c.url);
    // Only the flag is set, with no label behind it; end_busy() at the end of the round puts it
    // back.
    app().busy = c.busy;
    app().portuguese = false;
    card_ = "Vesk Updates";
    app().show_update_check = true;
    frames();
    EXPECT_TRUE(shown(c.banner));
    EXPECT_EQ(button("Install Update").has_value(), c.install_shown);
    if (c.install_shown) {
      EXPECT_EQ(disabled("Install Update"), c.install_reason.has_value());
    }
    EXPECT_EQ(button("Open Download Page").has_value(), c.page_shown);
    // Notes only under "en" are shown in Portuguese too.
    app().portuguese = true;
    frames();
    EXPECT_TRUE(shown("Faster sync for large depots"));
    app().portuguese = false;
    end_busy();
  }
  // Uses the state the last row left behind, an available update with a URL and nothing busy, so
  // that row must stay at the end of the table.
  frames();
  ASSERT_TRUE(press("Install Update"));
  const TaskRecord* rec = bridge().last("task_manual_update_download");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->args, (Args{{"url", "https://dl.example/vesk.msi"}, {"version", "1.2.0"}, {"title", "Updater"},
                              {"success_text", "Update installer launched."}}));
  d().key(welmo_core::keys::kEscape);
  EXPECT_FALSE(app().show_update_check);
}

// ---- promote shelf, reconcile, merge preview ----

TEST_F(FormModalTest, PromoteShelfSendsTheMessageAsTypedAndKeepsTheSwitch) {
  app().workspace_root = root();
  // Only spaces, which must count as no message both for the reason shown and for Enter in the
  // field.
  app().promote_message_input.set_text("   ");
  app().pending_promote_shelf = "sh-9";
  card_ = "Promote Shelf to Commit";
  app().promote_shelf_modal_open = true;
  frames();
  EXPECT_TRUE(shown("This publishes a live commit on the server from shelf `sh-9`."));
  EXPECT_TRUE(shown("Enter a commit message first"));
  d().click_at(inputs_in("Promote Shelf to Commit").at(0));
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(bridge().submits(), 0u);
  app().promote_message_input.set_text("  Hero pass");
  ASSERT_TRUE(d().click("Delete shelf after promoting"));
  frames();
  d().click_at(inputs_in("Promote Shelf to Commit").at(0));
  d().key(welmo_core::keys::kEnter);
  const TaskRecord* rec = bridge().last("task_promote_shelf");
  ASSERT_NE(rec, nullptr);
  // The message keeps its two leading spaces: it is checked for being blank but not trimmed.
  EXPECT_EQ(rec->args, (Args{{"root", root()}, {"shelf_id", "sh-9"}, {"message", "  Hero pass"},
                              {"title", "Promote Shelf"}, {"delete_after", "true"}}));
  EXPECT_FALSE(app().promote_shelf_modal_open);
  // The shelf id is dropped once its task is sent, while the delete switch keeps its setting for
  // the next shelf.
  EXPECT_FALSE(app().pending_promote_shelf);
  EXPECT_TRUE(app().promote_delete_after);
}

TEST_F(FormModalTest, ReconcileShowsWhatWasFoundAndAppliesIntoTheTrimmedChangelist) {
  app().workspace_root = root();
  // A scan that ran and found nothing, which differs from no scan: the card shows zeros and has
  // nothing to apply.
  app().offline_scan = vesk_client::workspace::StatusSummary{};
  card_ = "Reconcile Offline Work";
  app().show_reconcile = true;
  frames();
  EXPECT_TRUE(shown("0 modified · 0 added · 0 deleted · 0 moved (BLAKE3)"));
  EXPECT_TRUE(shown("No offline edits, new files, missing files, or renames were detected."));
  EXPECT_TRUE(disabled("Apply Reconcile"));

  vesk_client::workspace::StatusSummary scan;
  // Ten files, more than the list shows. It stops after the sixth, so m5 is visible and m6 is not.
  for (int i = 0; i < 10; ++i) scan.modified.push_back("Art/m" + std::to_string(i) + ".psd");
  app().offline_scan = scan;
  // A name of spaces only falls back to the changelist "default"; the second half of the test
  // gives a real name, which is trimmed.
  app().changelist_name_input.set_text("  ");
  frames();
  EXPECT_TRUE(shown("M  Art/m5.psd"));
  EXPECT_FALSE(shown("M  Art/m6.psd"));
  ASSERT_TRUE(press("Apply Reconcile"));
  const TaskRecord* rec = bridge().last("task_reconcile_workspace");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->args, (Args{{"root", root()}, {"changelist", "default"}, {"auto_lock", "false"}, {"title", "Reconcile"}}));
  EXPECT_EQ(app().busy_labels.back(), "Applying reconciled changes...");
  EXPECT_FALSE(app().show_reconcile);

  end_busy();
  app().changelist_name_input.set_text(" art-pass ");
  // Applying closed the card, so it has to be opened again for the second round.
  card_ = "Reconcile Offline Work";
  app().show_reconcile = true;
  frames();
  ASSERT_TRUE(d().click("Auto-acquire server locks on modified/moved files"));
  frames();
  ASSERT_TRUE(press("Apply Reconcile"));
  EXPECT_EQ(bridge().last("task_reconcile_workspace")->args,
            (Args{{"root", root()}, {"changelist", "art-pass"}, {"auto_lock", "true"}, {"title", "Reconcile"}}));
}

// Makes a preview with the given number of binary files. The first is changed on both sides, and
// the first six are locked by someone else.
vesk_client::ops::MergePreview preview_of(std::size_t files) {
  vesk_client::ops::MergePreview p;
  p.source_branch = "feature/hero";
  p.current_branch = "main";
  p.merge_base = 4;
  p.source_rev = 11;
  p.current_rev = 9;
  p.revs_ahead = 7;
  for (std::size_t i = 0; i < files; ++i) {
    vesk_client::ops::MergePreviewRow r;
    r.path = "Art/f" + std::to_string(i) + ".uasset";
    r.change_kind = "modified";
    r.is_binary = true;
    r.changed_on_both = i == 0;
    if (i < 6) r.lock_owner = "bo";
    p.rows.push_back(r);
  }
  // The totals are set by hand, not counted from the rows. The six locks agree with the rows only
  // when at least six files are asked for.
  p.overlap_count = 1;
  p.locked_by_others = 6;
  return p;
}

// Twelve files overrun both lists: the file list ends after eight, f0 to f7, and the lock warning
// gives the full count of six but names only four. The merge task gets just the branch name, not
// the rows.
TEST_F(FormModalTest, MergePreviewListsCutAndTheMergeTask) {
  app().workspace_root = root();
  app().merge_preview = preview_of(12);
  card_ = "3-Way Merge Preview";
  app().show_merge = true;
  frames();
  EXPECT_TRUE(shown("feature/hero (r11) → main (r9) · base r4"));
  EXPECT_TRUE(shown("[CONFLICT] Art/f0.uasset (modified)"));
  EXPECT_TRUE(shown("[BIN] Art/f7.uasset (modified)"));
  EXPECT_FALSE(shown("[BIN] Art/f8.uasset (modified)"));
  EXPECT_TRUE(shown("⚠ Locked by teammates (6): Art/f0.uasset (bo), Art/f1.uasset (bo), Art/f2.uasset (bo), "
                    "Art/f3.uasset (bo)"));
  ASSERT_TRUE(press("Execute 3-Way Merge"));
  const TaskRecord* rec = bridge().last("task_merge_branch_from_preview");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->args, (Args{{"root", root()}, {"branch", "feature/hero"}, {"title", "Merge"}}));
  EXPECT_EQ(app().busy_labels.back(), "Merging feature/hero...");
  EXPECT_FALSE(app().show_merge);
}

// ---- frames as pictures ----

TEST_F(FormModalTest, CheckoutAndMergePreviewFramesAreWrittenAsPng) {
  app().workspace_root = root();
  app().merge_preview = preview_of(5);
  for (const bool pt : {false, true}) {
    app().portuguese = pt;
    app().checkout_modal_open = true;
    frames(30);
    write_frame_png(pt ? "modal_checkout_pt.png" : "modal_checkout_en.png");
    // Closed before the next one opens, so each picture shows a single modal.
    app().checkout_modal_open = false;
    app().show_merge = true;
    frames(30);
    write_frame_png(pt ? "modal_merge_preview_pt.png" : "modal_merge_preview_en.png");
    app().show_merge = false;
    frames(30);
  }
}

}  // namespace modal_forms_test
}  // namespace vesk_client_ui::app
