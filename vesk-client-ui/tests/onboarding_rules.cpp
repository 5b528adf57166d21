// The onboarding screens' rules as tables: the register stepper, both forms'
// reasons, expiry, the fingerprint cut, the preset, the pasted link, and
// the cached invite check with its prefill on a client of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/ui/onboarding/invite.hpp"
#include "vesk-core/base64url.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui::onboarding {
namespace onboarding_rules_test {

using std::nullopt;
using test_support::RecordingClient;

// Builds a passed check without going through the parser. The default expiry of 0 means the invite
// does not expire.
InviteCheck valid(std::int64_t expires = 0, std::string fingerprint = "AB12") {
  InviteForm form;
  form.server_url = "https://vesk.studio:7443";
  form.repo_slug = "game";
  form.default_branch = "main";
  form.tls_cert_sha256 = std::move(fingerprint);
  form.expires_at_utc = expires;
  return InviteValid{form};
}
// Shared by the tables below, whose rows hold their check by reference.
const InviteCheck kEmpty = InviteEmpty{};
const InviteCheck kInvalid = InviteInvalid{"bad"};

// An invite link as the server issues it: base64url of the payload JSON, a
// dot and a 64-hex-digit code.
std::string link(std::string_view slug, std::string_view preset = "full", std::int64_t expires = 0) {
  // The doubled braces are fmt's escape for literal ones; the single pairs take slug, preset and
  // expiry in that order. The values go in unescaped, so a slug or preset with a quote or
  // backslash would break the JSON.
  const std::string json = fmt::format(
      R"({{"invite_id":"inv-1","server_url":"https://vesk.studio:7443","repo_slug":"{}","default_branch":"main",)"
      R"("tls_cert_sha256":"AB12","workspace_preset":"{}","sparse_prefixes":[],"suggested_role":"rwl",)"
      R"("label":"Art team","expires_at_utc":{},"max_uses":5}})",
      slug, preset, expires);
  // The letter a is a hex digit, so the repeated character makes a well-formed code.
  return "vesk://join/" + vesk_core::base64url::encode(json) + "." + std::string(64, 'a');
}

TEST(OnboardingRules, RegisterStepFollowsTheStoredCheckAndTheTexts) {
  const struct {
    // Rows that call valid() bind a temporary here. Brace initialization of the aggregate keeps it
    // alive as long as the array; a row type with a constructor taking the reference would leave
    // it dangling.
    const InviteCheck& check;
    InviteTexts texts;
    bool clone;
    // The step is the first one not yet complete: 0 for the invite, 1 for user and passwords, 2
    // for the folder, 3 when all are done. A password pair of "pass" and "pas" therefore stays at
    // 1.
    std::size_t step;
  } cases[] = {
      {kEmpty, {"", "ana", "pass", "pass", "/w"}, true, 0},
      {kInvalid, {"x", "ana", "pass", "pass", "/w"}, true, 0},
      {valid(), {"l", "  ", "pass", "pass", "/w"}, true, 1},
      {valid(), {"l", "ana", "abc", "abc", "/w"}, true, 1},
      {valid(), {"l", "ana", "pass", "pas", "/w"}, true, 1},
      {valid(), {"l", "ana", "pass", "pass", "  "}, true, 2},
      // No clone: no folder step.
      {valid(), {"l", "ana", "pass", "pass", ""}, false, 3},
      {valid(), {"l", "ana", "pass", "pass", "/w"}, true, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(register_step(c.check, c.texts, c.clone), c.step) << c.texts.user << "/" << c.texts.password;
  // An expired valid link passes the invite step all the same.
  const InviteCheck expired = valid(5);
  // The step comes out as 1, the empty user, not 0. register_step takes no time; expiry is
  // reported by register_reason through its own flag.
  EXPECT_EQ(register_step(expired, {"l", "", "", "", ""}, true), 1u);
}

// The order is busy, missing link, invalid link, expired link, user, password length,
// confirmation, folder. Each row fails at the check it names and has later fields filled in where
// that helps show which one stopped it.
TEST(OnboardingRules, RegisterReasonsInOrder) {
  const std::optional<std::string_view> none;
  const struct {
    bool busy;
    const InviteCheck& check;
    // Expiry comes in as a flag, so the row for an expired link can use a check whose own expiry
    // is 0.
    bool expired;
    InviteTexts texts;
    bool clone;
    std::optional<std::string_view> reason;
  } cases[] = {
      {true, kEmpty, false, {}, true, "Creating account..."},
      {false, kEmpty, false, {"   ", "ana", "pass", "pass", "/w"}, true,
       "Paste a studio invite link (vesk://join/...) to register"},
      {false, kInvalid, false, {"x", "ana", "pass", "pass", "/w"}, true,
       "Fix the invalid invite link above before continuing"},
      {false, valid(), true, {"l", "ana", "pass", "pass", "/w"}, true,
       "This invite link has expired — ask your admin for a new one"},
      {false, valid(), false, {"l", " \t", "pass", "pass", "/w"}, true, "Choose a username to continue"},
      {false, valid(), false, {"l", "ana", "abc", "abc", "/w"}, true, "Password must be at least 4 characters"},
      {false, valid(), false, {"l", "ana", "", "", "/w"}, true, "Password must be at least 4 characters"},
      // An empty confirmation blocks too.
      {false, valid(), false, {"l", "ana", "pass", "", "/w"}, true, "Confirm your password — both fields must match"},
      {false, valid(), false, {"l", "ana", "pass", "Pass", "/w"}, true,
       "Confirm your password — both fields must match"},
      {false, valid(), false, {"l", "ana", "pass", "pass", "  "}, true,
       "Choose a local destination folder (or uncheck automatic clone)"},
      {false, valid(), false, {"l", "ana", "pass", "pass", ""}, false, none},
      // Four characters of two bytes each are four characters.
      {false, valid(), false, {"l", "ana", "éçãõ", "éçãõ", "/w"}, true, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(register_reason(c.busy, c.check, c.expired, c.texts, c.clone, false), c.reason)
        << c.texts.password << "|" << c.texts.confirm;
  // The same short password as in the table, now with the Portuguese text.
  EXPECT_EQ(register_reason(false, valid(), false, {"l", "ana", "abc", "abc", "/w"}, true, true),
            std::optional<std::string_view>("A senha deve ter pelo menos 4 caracteres"));
}

// Joining uses an existing account, so the confirmation stays empty in all rows and is not
// compared. There is no clone switch either: a folder is required. An empty password has its own
// reason here, apart from the length rule, and four blanks pass because the password is not
// trimmed.
TEST(OnboardingRules, JoinReasonsInOrder) {
  const struct {
    bool busy;
    const InviteCheck& check;
    bool expired;
    InviteTexts texts;
    std::optional<std::string_view> reason;
  } cases[] = {
      {true, valid(), false, {"l", "ana", "pass", "", "/w"}, "Connecting and cloning workspace..."},
      {false, kEmpty, false, {"", "ana", "pass", "", "/w"}, "Paste a studio invite link (vesk://join/...) to continue"},
      {false, kInvalid, false, {"x", "ana", "pass", "", "/w"}, "Fix the invalid invite link above before continuing"},
      {false, valid(), true, {"l", "ana", "pass", "", "/w"},
       "This invite link has expired — request a new one from your admin"},
      {false, valid(), false, {"l", "", "pass", "", "/w"}, "Enter your username to continue"},
      {false, valid(), false, {"l", "ana", "", "", "/w"}, "Enter your password to continue"},
      {false, valid(), false, {"l", "ana", "abc", "", "/w"}, "Password must be at least 4 characters"},
      {false, valid(), false, {"l", "ana", "pass", "", " "}, "Choose a local destination folder to continue"},
      {false, valid(), false, {"l", "ana", "    ", "", "/w"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_reason(c.busy, c.check, c.expired, c.texts, false), c.reason) << c.texts.password;
}

TEST(OnboardingRules, ExpiryFingerprintPresetPasswordAndPaste) {
  // A fixed time keeps the limits exact. Zero and negative values mean no expiry, and the expiry
  // second itself still counts as valid: 1,000,000 passes, 999,999 has expired.
  const std::int64_t now = 1'000'000;
  const struct {
    std::int64_t expires;
    bool expired;
  } expiry[] = {{0, false}, {-5, false}, {now, false}, {now - 1, true}, {now + 1, false}};
  for (const auto& e : expiry)
    EXPECT_EQ(invite_expired(*valid_invite(valid(e.expires)), now), e.expired) << e.expires;

  // Twenty characters are the longest fingerprint shown whole. The twenty-first is replaced by an
  // ellipsis, and a check that is not valid has no fingerprint to show.
  const std::string twenty(20, 'F');
  EXPECT_EQ(fingerprint_text(valid(0, twenty)), twenty);
  EXPECT_EQ(fingerprint_text(valid(0, twenty + "0")), twenty + "…");
  EXPECT_EQ(fingerprint_text(kInvalid), "");

  for (std::string_view p : {"vfs", "VFS", "Vfs"}) EXPECT_EQ(clone_mode_for_preset(p), "vfs") << p;
  // Everything but vfs falls back to a full clone, sparse included. Case is ignored but blanks are
  // not, so " vfs" is not recognized.
  for (std::string_view p : {"sparse", "full", "", " vfs"}) EXPECT_EQ(clone_mode_for_preset(p), "full") << p;

  // An empty password is not called too short, so an untouched field raises no warning;
  // register_reason and join_reason refuse it on their own.
  EXPECT_FALSE(password_too_short(""));
  EXPECT_TRUE(password_too_short("abc"));
  // Three characters in six bytes: counting bytes would let this one through.
  EXPECT_TRUE(password_too_short("ééé"));
  EXPECT_FALSE(password_too_short("éééé"));

  // Missing text and text of blanks alone both give no link, so a caller has one case to handle.
  EXPECT_EQ(pasted_link(nullopt), nullopt);
  EXPECT_EQ(pasted_link(std::string("  \n")), nullopt);
  EXPECT_EQ(pasted_link(std::string(" vesk://join/x.y \n")), std::optional<std::string>("vesk://join/x.y"));
}

// Each test gets a fresh client, home folder and parse count, so no cached check carries over from
// one test to the next.
class InviteCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RecordingClient::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    client_ = std::move(*made);
    // Starts with an empty folder field, so that any folder seen later comes from the prefill or
    // from the test itself.
    app().invite_path_input.set_text("");
  }
  app::ClientApp& app() { return client_->app(); }
  // The check with a parser that counts its calls.
  void check(std::string_view text) {
    // The text goes into the input first because check_invite_text takes only the app and the
    // parser and reads the link from there.
    app().invite_link_input.set_text(text);
    check_invite_text(app(), [this](std::string l) {
      ++parses_;
      // The real parser does the work, so errors and prefilled values are those the form would
      // show; only the count is added.
      return commands::parse_invite_for_form(std::move(l));
    });
  }
  std::string folder() { return app().invite_path_input.buffer.text(); }
  std::string expected_folder(std::string_view slug) {
    return (app::default_workspaces_dir() / std::string(slug)).string();
  }

  // Declared before the client, so it is destroyed after it: the folder outlives the client that
  // was made in it.
  vesk_testing::TempDir home_{"vesk-onboarding-rules"};
  std::unique_ptr<RecordingClient> client_;
  int parses_ = 0;
};

TEST_F(InviteCheckTest, ParsesOncePerChangeOfTheTrimmedTextAndPrefills) {
  // The upper-case preset also shows that the mode is stored as "vfs", whatever case the link
  // uses.
  const std::string game = link("game", "VFS");
  check(game);
  EXPECT_EQ(parses_, 1);
  ASSERT_NE(valid_invite(app().invite_check), nullptr);
  EXPECT_EQ(valid_invite(app().invite_check)->repo_slug, "game");
  EXPECT_EQ(folder(), expected_folder("game"));
  EXPECT_EQ(app().workspace_mode, "vfs");

  // Blanks around the same text change nothing; the user's own mode stands.
  app().workspace_mode = "full";
  // The trimmed text equals the one already checked, so neither the parser nor the prefill runs. A
  // second prefill would turn the user's "full" back into "vfs".
  check("  " + game + "\n");
  check(game);
  EXPECT_EQ(parses_, 1);
  EXPECT_EQ(app().workspace_mode, "full");

  // Cleared, then the same link again: parsed anew, folder and mode again.
  check("   ");
  EXPECT_EQ(app().invite_check, InviteCheck(InviteEmpty{}));
  // Clearing the field also forgets the remembered text. Otherwise the same link pasted again
  // would match it and be skipped. The blank text itself is not parsed: the count goes from 1 to 2
  // only with the next link.
  EXPECT_EQ(app().invite_check_text, "");
  // Setting the text does not mark the folder as edited, so the next prefill may replace it.
  app().invite_path_input.set_text("elsewhere");
  check(game);
  EXPECT_EQ(parses_, 2);
  EXPECT_EQ(folder(), expected_folder("game"));
  EXPECT_EQ(app().workspace_mode, "vfs");

  // Another invite: its own folder and preset, unless the folder was edited.
  check(link("level-art", "sparse"));
  EXPECT_EQ(parses_, 3);
  EXPECT_EQ(folder(), expected_folder("level-art"));
  // A sparse preset selects the full mode, as clone_mode_for_preset has it.
  EXPECT_EQ(app().workspace_mode, "full");
  // This flag protects the folder only. The third invite leaves "/mine" alone but still sets the
  // mode from its preset.
  app().invite_folder_edited = true;
  app().invite_path_input.set_text("/mine");
  check(link("audio", "Vfs"));
  EXPECT_EQ(folder(), "/mine");
  EXPECT_EQ(app().workspace_mode, "vfs");
}

TEST_F(InviteCheckTest, RefusedLinksAreInvalidWithTheirTextAndPrefillNothing) {
  // A marker value: if a refused link prefilled anything, this folder would be gone.
  app().invite_path_input.set_text("/kept");
  check("https://vesk.studio/join/x");
  EXPECT_EQ(invite_error(app().invite_check), std::optional<std::string_view>("Invite links must start with vesk://join/..."));
  // The wrong scheme is refused before the parser is called, hence no parse.
  EXPECT_EQ(parses_, 0);

  // The prefix is right, so this one reaches the parser. Its wording is left open; only an error
  // with some text is required.
  check("vesk://join/%%%.zz");
  EXPECT_EQ(parses_, 1);
  ASSERT_TRUE(invite_error(app().invite_check));
  EXPECT_FALSE(invite_error(app().invite_check)->empty());

  // A slug that is no plain repository name would aim the folder elsewhere.
  for (std::string_view slug : {"../x", "a/b", ".."}) {
    // Reset for each slug, because the link carries the vfs preset and a prefill that ran by
    // mistake would show as a changed mode.
    app().workspace_mode = "full";
    check(link(slug, "vfs"));
    ASSERT_TRUE(invite_error(app().invite_check)) << slug;
    EXPECT_NE(invite_error(app().invite_check)->find("Repository slug"), std::string_view::npos) << slug;
    EXPECT_EQ(folder(), "/kept") << slug;
    EXPECT_EQ(app().workspace_mode, "full") << slug;
  }

  // Slashes around a plain name go: the folder stays under the workspaces folder.
  check(link("/Game/"));
  // The folder was never marked as edited, so this first accepted link replaces "/kept".
  EXPECT_EQ(folder(), expected_folder("game"));

  // A device name would open the device: its folder takes a plain name.
  for (std::string_view slug : {"con", "NUL", "com1", "lpt1", "aux", "prn"}) {
    check(link(slug));
    // The invite stays valid; only the folder name is changed, by adding "-repo".
    ASSERT_NE(valid_invite(app().invite_check), nullptr) << slug;
    EXPECT_EQ(folder(), expected_folder(std::string(slug) + "-repo")) << slug;
  }
  // The whole name must match a device name, so a name that merely begins with "con" keeps its
  // folder.
  check(link("console"));
  EXPECT_EQ(folder(), expected_folder("console"));

  // The language is read when the check runs, and the error is kept as finished text. The link
  // after this is a new one, so it is checked afresh.
  app().portuguese = true;
  check("file:///x");
  EXPECT_EQ(invite_error(app().invite_check),
            std::optional<std::string_view>("Links de convite devem começar com vesk://join/..."));
}

}  // namespace onboarding_rules_test
}  // namespace vesk_client_ui::ui::onboarding
