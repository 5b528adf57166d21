// The sign-in stage, the register page and the join form under the screen
// harness: a whole client with an empty configuration, its tasks recorded
// instead of run, driven by clicks and keys on the last frame's bounds.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/modal_bodies.hpp"
#include "vesk-client-ui/ui/onboarding/invite.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/base64url.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-platform/win32/clipboard.hpp"

namespace vesk_client_ui::app {
namespace onboarding_screens_test {

namespace ev = welmo_core::input::event;
using test_support::ClientDriver;
using test_support::DriverOptions;
using test_support::RecordingBridge;
using welmo_core::context::WidgetKind;
using welmo_platform::a11y::A11yNode;
using Args = std::vector<std::pair<std::string, std::string>>;

// The arguments go in the order ctrl, shift, alt, so mods(true, false, false) is Ctrl alone. The
// fields are assigned 1 or 0 rather than the bool itself.
welmo_core::keys::Modifiers mods(bool ctrl, bool shift, bool alt) {
  welmo_core::keys::Modifiers m;
  m.ctrl = ctrl ? 1 : 0;
  m.shift = shift ? 1 : 0;
  m.alt = alt ? 1 : 0;
  return m;
}

// Builds a join link as the scheme, the base64url of a JSON payload, a dot and 64 times 'a'. The
// text depends on nothing but the arguments, so a test can call it again with the same ones and
// compare for equality. The slug and preset go into the JSON unescaped and must hold no quote or
// backslash. An expires of 0 yields a link that the forms accept, while 5 is reported as expired.
std::string invite_link(std::string_view slug, std::int64_t expires = 0, std::string_view preset = "full") {
  const std::string json = fmt::format(
      R"({{"invite_id":"inv-1","server_url":"https://vesk.studio:7443","repo_slug":"{}","default_branch":"main",)"
      R"("tls_cert_sha256":"0123456789ABCDEF0123456789","workspace_preset":"{}","sparse_prefixes":[],)"
      R"("suggested_role":"rwl","label":"Art","expires_at_utc":{},"max_uses":5}})",
      slug, preset, expires);
  return "vesk://join/" + vesk_core::base64url::encode(json) + "." + std::string(64, 'a');
}

// Fixture that owns one client and its home folder and wraps the driver in short helpers. Tests
// write app() fields directly or click nodes by name, draw frames so that the screen catches up,
// then read the nodes and the recorded tasks. Recorded tasks don't run, so a submit leaves the
// client busy until the test calls end_busy() or delivers a result itself.
class StageTest : public ::testing::Test {
 protected:
  // Replaces the current client with a new one on the same home_ folder. The record argument
  // overwrites options.record_tasks, so setting that field in the options has no effect.
  void make(DriverOptions options = {}, oslayer::env::VariableMap extra = {}, bool record = true) {
    options.record_tasks = record;
    auto made = ClientDriver::make(home_.path(), {}, std::move(extra), options);
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    driver_->step();
    driver_->step();
    // Clearing after the two start-up frames drops whatever those frames submitted, so a test
    // counts its tasks from zero. Without recording the bridge is left alone, and such a test must
    // not use bridge().
    if (record) bridge().clear();
  }
  void SetUp() override {
    const std::string_view name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name decides here: one that begins with "Own" gets no client and has to call
    // make() itself with its own options. Renaming a test across that prefix changes its setup.
    if (!name.starts_with("Own")) make();
  }
  ClientApp& app() { return driver_->app(); }
  RecordingBridge& bridge() { return *driver_->bridge(); }
  ClientDriver& d() { return *driver_; }
  // A field set from the test reaches the nodes and texts only when a frame is drawn, so this goes
  // between a change and the check that reads the screen.
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) driver_->step();
  }
  // Resets the labels, the count and the flag together, standing in for the end of a recorded
  // task. Without it a second submit in the same test would be refused as busy.
  void end_busy() {
    app().busy_labels.clear();
    app().busy_count = 0;
    app().busy = false;
  }
  // The last node of the name with an area: a card's button comes after a
  // segment or heading of the same text.
  std::optional<A11yNode> last(std::string_view name) {
    std::optional<A11yNode> found;
    for (const A11yNode& n : driver_->all(name))
      if (n.rect[2] > 0) found = n;
    return found;
  }
  // Returns false only when no node of that name has an area. It does not look at the disabled
  // state, so a true result means the click was sent, not that the button acted on it.
  bool press(std::string_view name) {
    const auto n = last(name);
    if (!n) return false;
    driver_->click_at(*n);
    return true;
  }
  // Absent (a disabled plain button) counts as disabled.
  bool disabled(std::string_view name) {
    const auto n = last(name);
    return !n || n->disabled != 0;
  }
  bool shown(std::string_view text) { return driver_->snapshot_has_text(text); }
  std::vector<A11yNode> inputs() { return driver_->of_kind(WidgetKind::TextInput); }
  // The index counts all text inputs of the last frame, whichever card or modal they belong to.
  // The extra step after the click lets the focus settle before a key is sent.
  void focus_input(std::size_t index) {
    const auto fields = inputs();
    ASSERT_GT(fields.size(), index);
    driver_->click_at(fields[index]);
    driver_->step();
  }
  // The keypad's Enter has a key code of its own, apart from kEnter, so it is sent as a raw press
  // and release within one step.
  void keypad_enter() {
    const welmo_core::keys::Key k{welmo_core::keys::kKeyCode, 0, welmo_core::keys::kNumpadEnter};
    driver_->step({ev::KeyPressed{k, {}}, ev::KeyReleased{k, {}}});
  }
  // Sets the texts without typing, then draws, so that the reason line and the button state belong
  // to the new texts when this returns.
  void fill_sign_in(std::string_view url, std::string_view user, std::string_view password) {
    app().sign_in_url_input.set_text(url);
    app().sign_in_user_input.set_text(user);
    app().sign_in_password_input.set_text(password);
    frames();
  }
  // Counts the recorded sign-ins under either task name, so callers need not know which of the two
  // a button submits. With a trust value, only records whose "trust" argument equals that text are
  // counted: sign_ins("true") ignores a request sent with "false".
  std::size_t sign_ins(std::optional<std::string_view> trust = std::nullopt) {
    std::size_t n = 0;
    for (const TaskRecord& r : bridge().tasks())
      if ((r.name == "task_onboarding_sign_in" || r.name == "task_sign_in") && (!trust || r.arg("trust") == trust))
        ++n;
    return n;
  }
  // Checks only that the picture could be written; the pixels are compared with nothing. A failure
  // is reported and the test goes on to its next picture.
  void write_frame_png(std::string_view name) {
    EXPECT_TRUE(driver_->write_cpu_frame_png(std::filesystem::path(VESK_TEST_BINARY_DIR) / name)) << name;
  }

  // Declared before driver_ and therefore destroyed after it: the client is gone before the folder
  // it works in. Repeated make() calls in one test share this folder.
  vesk_testing::TempDir home_{"vesk-onboarding-screens"};
  std::unique_ptr<ClientDriver> driver_;
};

// ---- sign-in card ----

TEST_F(StageTest, AnEmptyConfigurationShowsTheStageAndItsSignInSubmitsTrimmedTexts) {
  EXPECT_FALSE(app().past_sign_in());
  EXPECT_TRUE(shown("Sign In to Vesk"));
  EXPECT_TRUE(shown("Open Local Workspace Offline →"));
  // The URL and the username are trimmed in the request, but the password is sent as typed. Three
  // blanks therefore count as a password and arrive as three blanks.
  fill_sign_in(" https://h:7443 ", "  ana ", "   ");
  ASSERT_TRUE(press("Sign In"));
  const TaskRecord* rec = bridge().last("task_onboarding_sign_in");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->args, (Args{{"server_url", "https://h:7443"}, {"username", "ana"}, {"password", "   "},
                              {"trust", "false"}}));
  EXPECT_EQ(app().busy_labels.back(), "Signing in to Vesk server...");

  // While busy: the busy label, a spinner, and no way to register.
  frames();
  EXPECT_TRUE(shown("Signing in..."));
  EXPECT_GT(d().frame_nodes_of_kind(WidgetKind::Spinner), 0u);
  EXPECT_TRUE(disabled("Create Account →"));
  // The first sign-in is still pending, so Enter must add no second record and the count stays at
  // 1.
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(sign_ins(), 1u);
}

TEST_F(StageTest, FieldReasonsInOrder) {
  const struct {
    std::string_view url, user, password, reason;
  } cases[] = {
      {"  ", "ana", "pw", "Enter the server URL"},
      {"HTTPS://h", "ana", "pw", "Server URL must start with https:// or http://"},
      {"https://h", "   ", "pw", "Enter your username"},
      {"https://h", "ana", "", "Enter your password"},
  };
  for (const auto& c : cases) {
    fill_sign_in(c.url, c.user, c.password);
    EXPECT_TRUE(shown(c.reason)) << c.url << "|" << c.user;
    EXPECT_TRUE(disabled("Sign In")) << c.reason;
  }
  fill_sign_in("HTTPS://h", "ana", "pw");
  EXPECT_TRUE(shown("URL must start with https:// or http://"));
  // The bare scheme passes the card; the transport answers for it.
  fill_sign_in("http://", "ana", "pw");
  EXPECT_FALSE(disabled("Sign In"));
  // No row pressed the button, so this shows that checking the fields sends nothing by itself.
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(StageTest, EnterInAFieldSubmitsOnceAndOnlyWithoutModifiersOrReason) {
  fill_sign_in("https://h", "ana", "pw");
  for (std::size_t field = 0; field < 3; ++field) {
    // The pass before ended with a submit. Its record would spoil the count and its busy state
    // would block the next Enter, so both are reset before the field is focused.
    bridge().clear();
    end_busy();
    frames();
    focus_input(field);
    // One modifier at a time: Ctrl, Shift and Alt each have to keep Enter from submitting.
    for (const auto m : {mods(true, false, false), mods(false, true, false), mods(false, false, true)})
      d().key(welmo_core::keys::kEnter, m);
    EXPECT_EQ(sign_ins(), 0u) << field;
    // The second field uses the keypad's Enter and the other two the main key, so both keys are
    // covered without a pass of their own.
    if (field == 1) {
      keypad_enter();
    } else {
      d().key(welmo_core::keys::kEnter);
    }
    EXPECT_EQ(sign_ins(), 1u) << field;
  }
  // A reason: Enter does nothing.
  end_busy();
  bridge().clear();
  // Ending the busy state first matters here: the empty password must be the only thing that holds
  // Enter back.
  fill_sign_in("https://h", "ana", "");
  focus_input(0);
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(sign_ins(), 0u);
}

TEST_F(StageTest, TheModeSwitchKeepsTypedTexts) {
  fill_sign_in("https://h", "ana", "pw");
  ASSERT_TRUE(press("Join via Invite / Register"));
  frames();
  EXPECT_TRUE(app().register_screen);
  EXPECT_TRUE(shown("Create Your Vesk Account"));
  // Takes the first match instead of calling press(), which would click the last one: the mode
  // segment comes before other nodes of the same text.
  const auto segment = d().all("Sign In");
  ASSERT_FALSE(segment.empty());
  d().click_at(segment.front());
  frames();
  EXPECT_FALSE(app().register_screen);
  EXPECT_EQ(app().sign_in_url_input.buffer.text(), "https://h");
  EXPECT_EQ(app().sign_in_user_input.buffer.text(), "ana");
  EXPECT_EQ(app().sign_in_password_input.buffer.text(), "pw");

  // "Create Account →" clears the onboarding error on its way.
  app().account_error = vesk_welmo_common::widgets::describe_server_error("invalid credentials", 0);
  frames();
  ASSERT_TRUE(press("Create Account →"));
  frames();
  EXPECT_TRUE(app().register_screen);
  EXPECT_FALSE(app().account_error);
}

TEST_F(StageTest, ErrorCardActionsTrustOnlyAnUntrustedCertificateAtOnce) {
  fill_sign_in("https://studio:7443", "ana", "secret");
  // Puts one server error on the card from a fresh state: not busy, no records, frames drawn. It
  // returns the label of the card's action, read from the error's own recovery so that the tests
  // repeat no button text, with "Retry" when the recovery has no label.
  const auto raise = [&](std::string_view text) {
    end_busy();
    bridge().clear();
    app().sign_in_error = vesk_welmo_common::widgets::describe_server_error(text, 0);
    frames();
    return std::string(
        vesk_welmo_common::widgets::recovery_label(app().sign_in_error->recovery, 0).value_or("Retry"));
  };

  // A self-signed certificate needs no second question: one press sends exactly one request, with
  // trust "true", and takes the error off the card.
  std::string action = raise("tls handshake failed: self-signed certificate");
  ASSERT_TRUE(press(action));
  EXPECT_EQ(sign_ins("true"), 1u);
  EXPECT_EQ(bridge().submits(), 1u);
  EXPECT_FALSE(app().sign_in_error);

  action = raise("Server unreachable: connection refused");
  // An unreachable server must not lead to a request that trusts a certificate. When the card
  // offers the action, its request has to carry trust "false".
  ASSERT_NE(app().sign_in_error->recovery, vesk_welmo_common::widgets::RecoveryAction::TrustSelfSignedTls);
  if (press(action)) {
    EXPECT_EQ(sign_ins("false"), 1u);
    EXPECT_EQ(sign_ins("true"), 0u);
  }

  (void)raise("invalid credentials");
  ASSERT_TRUE(press("Dismiss"));
  frames();
  EXPECT_FALSE(app().sign_in_error);
  EXPECT_EQ(bridge().submits(), 0u);

  // A changed pinned certificate: nothing until the danger confirmation.
  action = raise(
      "TLS certificate SHA-256 pin mismatch for https://studio:7443: expected aaaa, server presented bbbb. If the "
      "server certificate was intentionally rotated, re-authenticate with --trust-new-cert.");
  ASSERT_TRUE(press(action));
  frames();
  // The first press only opens the confirmation. Cancel closes it, still with no request, and
  // leaves the card in place so that the action can be pressed again.
  EXPECT_EQ(bridge().submits(), 0u);
  ASSERT_TRUE(app().sign_in_trust_confirm);
  ASSERT_TRUE(press("Cancel"));
  frames();
  EXPECT_FALSE(app().sign_in_trust_confirm);
  EXPECT_EQ(bridge().submits(), 0u);
  ASSERT_TRUE(press(action));
  frames();
  ASSERT_TRUE(app().sign_in_trust_confirm);
  // The same label again, now with the confirmation open; press() clicks the last node of that
  // name. Only this press sends the request, with trust "true", and the count of 1 shows that the
  // two earlier presses sent none.
  ASSERT_TRUE(press(action));
  frames();
  EXPECT_EQ(bridge().submits(), 1u);
  EXPECT_EQ(sign_ins("true"), 1u);
}

TEST_F(StageTest, OwnABareHttpSchemePassesTheCardAndComesBackFromTheTransportInTheErrorCard) {
  // Tasks really run in this test, because the error under test comes from the transport and not
  // from the card. That also means there is no recording to look at.
  make({}, {}, /*record=*/false);
  fill_sign_in("http://h", "ana", "pw");
  ASSERT_TRUE(press("Sign In"));
  // The answer comes from a running task after an unknown number of frames, so the test steps
  // until the error is set instead of drawing a fixed count.
  ASSERT_TRUE(d().step_until([&] { return app().sign_in_error.has_value(); }));
  EXPECT_NE(app().sign_in_error->details.find("Unsupported Vesk URL scheme 'http' (use https:// or quic://)"),
            std::string::npos)
      << app().sign_in_error->details;
  EXPECT_FALSE(app().busy);
  frames();
  EXPECT_TRUE(shown(app().sign_in_error->title));
}

// ---- layout and artwork ----

TEST_F(StageTest, OwnLayoutIsARowFrom1080AndArtworkIsSkippedUnderDarkHighContrast) {
  // Builds a client of the given width and returns the rectangles of the offline button and the
  // sign-in heading as x, y, width, height. They stand for the showcase and the card.
  const auto offsets = [&](std::uint32_t width, oslayer::env::VariableMap extra) {
    DriverOptions o;
    o.width = width;
    // The old client goes first, since the new one is created on the same home folder.
    driver_.reset();
    make(o, std::move(extra));
    frames(3);
    const auto offline = last("Open Local Workspace Offline →");
    const auto hero = last("Sign In to Vesk");
    EXPECT_TRUE(offline && hero) << width;
    // A missing node has already failed the check above; the zero rectangle only keeps the access
    // from reading an empty optional.
    return std::pair(offline ? offline->rect : std::array<float, 4>{}, hero ? hero->rect : std::array<float, 4>{});
  };
  {
    // 1080 and 1079 sit on the two sides of the switch, so moving the breakpoint by a single pixel
    // fails one of the two blocks.
    const auto [offline, hero] = offsets(1080, {});
    // Side by side: the sign-in card starts right of the showcase.
    EXPECT_GT(hero[0], offline[0] + offline[2]) << "row at 1080";
    const std::size_t images = d().frame_nodes_of_kind(WidgetKind::Custom);
    // The count of custom nodes had to be read before this line, as it belongs to the client that
    // is dropped here. Under the high-contrast theme exactly one fewer is expected.
    driver_.reset();
    make({}, {{"WELMO_HEADLESS_THEME", "high-contrast"}});
    frames(3);
    EXPECT_EQ(d().frame_nodes_of_kind(WidgetKind::Custom) + 1, images) << "no hero artwork (the only picture of the stage the theme drops)";
  }
  {
    const auto [offline, hero] = offsets(1079, {});
    // Stacked: the sign-in card below the showcase.
    EXPECT_GT(hero[1], offline[1] + offline[3]) << "column at 1079";
  }
}

// ---- offline open ----

TEST_F(StageTest, OwnOfflineOpenTakesTheChosenFoldersOwnWorkspaceOrTheFolder) {
  DriverOptions o;
  o.headless_variable = false;
  make(o);
  const vesk_testing::TempDir ws("vesk-offline-ws");
  std::filesystem::create_directories(ws.path() / ".vesk");
  // An empty file under the database's name is enough to make this folder count as a workspace;
  // the test needs no real database.
  std::ofstream(ws.path() / ".vesk" / vesk_client::workspace::kWorkspaceDbFileName) << "";
  std::filesystem::create_directories(ws.path() / "Content" / "Art");
  const vesk_testing::TempDir loose("vesk-offline-loose");

  // An empty answer is a cancelled picker: the stage stays and no workspace is set.
  oslayer::dialogs::script_answers({{}});
  ASSERT_TRUE(press("Open Local Workspace Offline →"));
  frames();
  EXPECT_FALSE(app().signed_in_override);
  EXPECT_FALSE(app().workspace_root);

  // No workspace was made in this folder, so the chosen folder itself becomes the root.
  oslayer::dialogs::script_answers({{loose.path()}});
  ASSERT_TRUE(press("Open Local Workspace Offline →"));
  EXPECT_TRUE(app().signed_in_override);
  ASSERT_TRUE(app().workspace_root);
  EXPECT_EQ(std::filesystem::path(*app().workspace_root), loose.path());

  // Back to the stage, then a subfolder of the workspace: its root.
  app().signed_in_override = false;
  app().workspace_root.reset();
  frames();
  // The choice lies two levels below the folder that holds .vesk: from Content/Art the search has
  // to go up past Content to reach the root.
  oslayer::dialogs::script_answers({{ws.path() / "Content" / "Art"}});
  ASSERT_TRUE(press("Open Local Workspace Offline →"));
  ASSERT_TRUE(app().workspace_root);
  EXPECT_EQ(std::filesystem::path(*app().workspace_root), ws.path());
  EXPECT_TRUE(app().past_sign_in());
}

// ---- register page and join form ----

class InviteFormsTest : public StageTest {
 protected:
  // Tall enough for the whole register page and join form.
  void SetUp() override {
    // Replaces the base SetUp, so the "Own" prefix has no meaning in this class and each test
    // starts with a client.
    DriverOptions o;
    o.height = 1500;
    make(o);
    app().onboarding_adv_opts_open = true;
  }
  void open_register() {
    app().register_screen = true;
    frames();
  }
  // Leaves the folder field alone: the frames drawn at the end are what let the prefill derive it
  // from the link. The join form reads the same link, username and password fields.
  void fill(std::string_view link, std::string_view user, std::string_view pw, std::string_view confirm) {
    app().invite_link_input.set_text(link);
    app().register_user_input.set_text(user);
    app().register_password_input.set_text(pw);
    app().register_confirm_input.set_text(confirm);
    frames();
  }
  // The prefill is the default workspaces folder plus the slug, so a link for "game" gives a path
  // ending in "game".
  std::string expected_folder(std::string_view slug) {
    return (default_workspaces_dir() / std::string(slug)).string();
  }
};

TEST_F(InviteFormsTest, RegisterPrefillsChecksAndSubmitsWithoutTheConfirmation) {
  open_register();
  EXPECT_TRUE(shown("Paste a studio invite link (vesk://join/...) to register"));
  // "abc" has three characters, one short of the minimum, while "pass" below has exactly four and
  // is accepted.
  fill(invite_link("game"), "ana", "abc", "");
  EXPECT_EQ(app().invite_path_input.buffer.text(), expected_folder("game"));
  EXPECT_TRUE(shown("Minimum 4 characters"));
  EXPECT_TRUE(shown("Password must be at least 4 characters"));
  EXPECT_TRUE(app().register_password_input.invalid);
  // An empty confirmation asks for input and is not yet called a mismatch; that text appears once
  // something different, such as "pasz", is entered.
  fill(invite_link("game"), "ana", "pass", "");
  EXPECT_TRUE(shown("Confirm your password — both fields must match"));
  EXPECT_FALSE(shown("Passwords do not match"));
  fill(invite_link("game"), "ana", "pass", "pasz");
  EXPECT_TRUE(shown("Passwords do not match"));
  EXPECT_TRUE(shown("https://vesk.studio:7443"));
  EXPECT_TRUE(shown("game (main)"));
  // The blanks around the name are on purpose: the request further down must carry "ana".
  fill(invite_link("game"), " ana ", "pass", "pass");
  EXPECT_TRUE(shown("Create Account & Clone Workspace"));
  // Enter never submits on this page.
  focus_input(1);
  // The fields are all valid at this point, so nothing but the page's own rule can be holding
  // Enter back.
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(bridge().submits("task_register_by_invite"), 0u);

  ASSERT_TRUE(press("Create Account & Clone Workspace"));
  const TaskRecord* rec = bridge().last("task_register_by_invite");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->args, (Args{{"link", invite_link("game")}, {"username", "ana"}, {"password", "pass"},
                              {"folder", expected_folder("game")}, {"clone_mode", "full"}}));
  EXPECT_EQ(app().busy_labels.back(), "Creating account and cloning workspace...");
  frames();
  // The button is still found under its busy label and the click is sent, yet the count stays at
  // 1.
  ASSERT_TRUE(press("Creating Account & Cloning..."));
  EXPECT_EQ(bridge().submits("task_register_by_invite"), 1u);

  // A failure: the card on both screens, every field kept.
  bridge().deliver(ui::event::AccountReady{std::unexpected(std::string("invalid credentials"))});
  frames();
  EXPECT_TRUE(app().account_error);
  EXPECT_EQ(app().register_password_input.buffer.text(), "pass");
  EXPECT_FALSE(app().busy);
  app().invite_modal_open = true;
  frames();
  // The register page stays drawn behind the modal and both show the card, hence at least two
  // nodes with the title.
  EXPECT_GE(d().all(app().account_error->title).size(), 2u);

  // Clone off: no folder in the request and the short label.
  app().invite_modal_open = false;
  app().account_error.reset();
  app().register_clone_after = false;
  frames();
  EXPECT_TRUE(shown("Create Account"));
  ASSERT_TRUE(press("Create Account"));
  rec = bridge().last("task_register_by_invite");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->arg("folder"), std::optional<std::string_view>(""));
  EXPECT_EQ(app().busy_labels.back(), "Registering new Vesk account...");

  // Success: passwords emptied, the modal closed.
  app().invite_modal_open = true;
  bridge().deliver(ui::event::AccountReady{std::pair(std::string(), std::string("Registered ana"))});
  EXPECT_EQ(app().register_password_input.buffer.text(), "");
  EXPECT_EQ(app().register_confirm_input.buffer.text(), "");
  EXPECT_FALSE(app().invite_modal_open);
  EXPECT_FALSE(app().account_error);
}

TEST_F(InviteFormsTest, AnExpiredValidLinkShowsItsSummaryAndBlocks) {
  open_register();
  // The other fields are valid and the passwords match, which leaves the expiry as the only thing
  // that can block the button. The link is still decoded and its summary shown.
  fill(invite_link("game", 5), "ana", "pass", "pass");
  EXPECT_TRUE(shown("Invite link has expired"));
  EXPECT_TRUE(shown("game (main)"));
  EXPECT_TRUE(shown("This invite link has expired — ask your admin for a new one"));
  EXPECT_TRUE(disabled("Create Account & Clone Workspace"));
}

TEST_F(InviteFormsTest, JoinEnterOnlyInUserOrPasswordPasteAndFolderWarning) {
  const vesk_testing::TempDir full("vesk-join-full");
  std::ofstream(full.path() / "a.txt") << "x";
  app().invite_modal_open = true;
  frames();
  EXPECT_TRUE(shown("Paste a studio invite link (vesk://join/...) to continue"));

  // Paste: nothing, blanks, then a link with blanks around it.
  const std::string link = invite_link("game", 0, "VFS");
  ASSERT_TRUE(welmo_platform::win32::clipboard_set_text("   "));
  ASSERT_TRUE(press("Paste"));
  frames();
  EXPECT_EQ(app().invite_link_input.buffer.text(), "");
  ASSERT_TRUE(welmo_platform::win32::clipboard_set_text(" " + link + " \n"));
  ASSERT_TRUE(press("Paste"));
  frames();
  EXPECT_EQ(app().invite_link_input.buffer.text(), link);
  EXPECT_EQ(app().workspace_mode, "vfs");
  // The fingerprint in the link has 26 characters; the summary shows the first 20 and an ellipsis.
  EXPECT_TRUE(shown("0123456789ABCDEF0123…"));

  // Cancel closes the modal and clears its error; the fields stay.
  app().account_error = vesk_welmo_common::widgets::describe_server_error("invalid credentials", 0);
  frames();
  ASSERT_TRUE(press("Cancel"));
  frames();
  EXPECT_FALSE(app().invite_modal_open);
  EXPECT_FALSE(app().account_error);
  EXPECT_EQ(app().invite_link_input.buffer.text(), link);
  app().invite_modal_open = true;
  frames();

  app().register_user_input.set_text("ana");
  app().register_password_input.set_text("secret");
  // Written over the prefilled folder; the request below must carry this path and not the one
  // derived from the slug.
  app().invite_path_input.set_text(full.path().string());
  frames();
  EXPECT_TRUE(shown("This folder already has files — pick an empty folder to avoid mixing files."));
  // A folder with files only brings up the warning; joining stays possible.
  EXPECT_FALSE(disabled("Join Studio & Clone Workspace"));

  // Inputs of the modal in order: link, user, password, folder.
  std::vector<A11yNode> fields = inputs();
  ASSERT_GE(fields.size(), 4u);
  // The inputs of the screen behind the modal come first in the list, so only the last four are
  // kept. The size check above keeps end() - 4 inside the vector.
  fields.erase(fields.begin(), fields.end() - 4);
  // Enter in the link or folder field must not submit, even though the form is complete.
  for (std::size_t i : {0u, 3u}) {
    d().click_at(fields[i]);
    d().step();
    d().key(welmo_core::keys::kEnter);
  }
  EXPECT_EQ(bridge().submits("task_join_by_invite"), 0u);
  d().click_at(fields[1]);
  d().step();
  // Ctrl+Enter is tried in the same focused field first, so the plain Enter that follows differs
  // only in the modifier.
  d().key(welmo_core::keys::kEnter, mods(true, false, false));
  EXPECT_EQ(bridge().submits("task_join_by_invite"), 0u);
  d().key(welmo_core::keys::kEnter);
  ASSERT_EQ(bridge().submits("task_join_by_invite"), 1u);
  EXPECT_EQ(bridge().last("task_join_by_invite")->args,
            (Args{{"link", link}, {"username", "ana"}, {"password", "secret"}, {"folder", full.path().string()},
                  {"clone_mode", "vfs"}}));

  // Busy: Cancel refuses with its reason; the result still applies.
  frames();
  EXPECT_TRUE(disabled("Cancel"));
  // Enter in the password field would submit if the client were idle; while busy the count must
  // stay at 1.
  d().click_at(fields[2]);
  d().step();
  d().key(welmo_core::keys::kEnter);
  EXPECT_EQ(bridge().submits("task_join_by_invite"), 1u);
  bridge().deliver(ui::event::AccountReady{std::pair(std::string(), std::string("Joined"))});
  EXPECT_FALSE(app().invite_modal_open);
  EXPECT_EQ(app().register_password_input.buffer.text(), "");
}

TEST_F(StageTest, OwnBrowseStopsThePrefillAndTheCardsRetryResubmits) {
  DriverOptions o;
  o.height = 1500;
  // Turned off in both tests that script the folder picker.
  o.headless_variable = false;
  make(o);
  const vesk_testing::TempDir picked("vesk-register-browse");
  app().register_screen = true;
  app().invite_link_input.set_text(invite_link("game"));
  app().register_user_input.set_text("ana");
  app().register_password_input.set_text("pass");
  app().register_confirm_input.set_text("pass");
  frames();
  // The prefill has filled the folder by now, but the flag marks only a choice by the user. While
  // it is false, a new link may still change the folder.
  EXPECT_FALSE(app().invite_folder_edited) << "the prefill is no edit";

  oslayer::dialogs::script_answers({{}});
  ASSERT_TRUE(press("Browse..."));
  frames();
  EXPECT_FALSE(app().invite_folder_edited) << "a cancelled picker changes nothing";
  oslayer::dialogs::script_answers({{picked.path()}});
  ASSERT_TRUE(press("Browse..."));
  frames();
  EXPECT_EQ(app().invite_path_input.buffer.text(), picked.path().string());
  EXPECT_TRUE(app().invite_folder_edited);
  // Another invite no longer moves the chosen folder.
  app().invite_link_input.set_text(invite_link("audio"));
  frames();
  EXPECT_EQ(app().invite_path_input.buffer.text(), picked.path().string());

  // A failed request's card: its action submits again with the current texts.
  bridge().clear();
  app().account_error = vesk_welmo_common::widgets::describe_server_error("Server unreachable: connection refused", 0);
  frames();
  const std::string action(
      vesk_welmo_common::widgets::recovery_label(app().account_error->recovery, 0).value_or("Retry"));
  ASSERT_TRUE(press(action));
  ASSERT_EQ(bridge().submits("task_register_by_invite"), 1u);
  // The retry is built from the fields as they are now: the link is the "audio" one set after the
  // folder was picked.
  EXPECT_EQ(bridge().last("task_register_by_invite")->arg("link"), std::optional<std::string_view>(invite_link("audio")));
  EXPECT_FALSE(app().account_error);
  // Busy: the same action starts nothing more.
  app().account_error = vesk_welmo_common::widgets::describe_server_error("Server unreachable: connection refused", 0);
  frames();
  if (press(action)) frames();
  EXPECT_EQ(bridge().submits("task_register_by_invite"), 1u);
}

// ---- tour ----

TEST_F(StageTest, TourWritesTheStageInBothLanguages) {
  fill_sign_in("https://127.0.0.1:7443", "ana", "");
  write_frame_png("onboarding_sign_in_en.png");
  app().portuguese = true;
  // Called after each change of the language flag, in both directions, before the frames that show
  // the new texts.
  app().apply_language_texts();
  frames();
  EXPECT_TRUE(shown("Entrar no Vesk"));
  write_frame_png("onboarding_sign_in_pt.png");
  app().register_screen = true;
  app().invite_link_input.set_text(invite_link("game"));
  frames(3);
  EXPECT_TRUE(shown("Criar Sua Conta Vesk"));
  write_frame_png("onboarding_register_pt.png");
  app().portuguese = false;
  app().apply_language_texts();
  // The register screen is still on, so the last picture shows the join form opened over it, in
  // English again.
  app().invite_modal_open = true;
  frames(3);
  write_frame_png("onboarding_join_en.png");
}

}  // namespace onboarding_screens_test
}  // namespace vesk_client_ui::app
