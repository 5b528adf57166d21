// The application record as ClientApp::make builds it in an isolated
// environment (targets, saved logins, language, limits, ignore rules), the
// language texts it re-applies, the saved-account reload, and the whole
// client under the test driver.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"

namespace vesk_client_ui::app {
namespace app_client_state_test {

namespace fs = std::filesystem;
using oslayer::env::ScopedVariables;
using test_support::ClientDriver;
using test_support::isolated_environment;

// Returns a copy, so a text read before a step can still be compared after the step has rewritten
// the input.
std::string text_of(const TextInputState& input) { return input.buffer.text(); }

// googletest builds a new fixture object for each test, so every test here starts from its own
// empty home directory. Logins, preferences and registered workspaces that one test writes do not
// reach the next one.
class ClientStateTest : public ::testing::Test {
 protected:
  vesk_testing::TempDir home_{"vesk-client-state"};
  // Must stay below home_: its initialiser reads home_.path(), and because members are destroyed
  // in reverse order the variables are restored before the directory they point to goes away.
  ScopedVariables env_{isolated_environment(home_.path())};

  // Uses EXPECT because the ASSERT macros need a function that returns void. A failed build is
  // therefore recorded, and the caller gets a null pointer to check.
  static std::unique_ptr<ClientApp> make(LaunchOptions launch = {}) {
    auto made = ClientApp::make(std::move(launch));
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
  // The target is copied into the list before it is moved into first_target. In the other order
  // the list would receive a moved-from string.
  static LaunchOptions with_target(std::string target) {
    LaunchOptions launch;
    launch.targets = {target};
    launch.first_target = std::move(target);
    return launch;
  }
  // The ASSERT inside ends this helper, not the calling test. Leaving out the role saves a login
  // with no role at all, which is a different record from one whose role is blank.
  static void save_login(const std::string& server, const std::string& user, const std::string& token,
                         std::optional<std::string> role = std::nullopt) {
    vesk_client::records::SavedCredential credential;
    credential.username = user;
    credential.access_token = token;
    credential.effective_role = std::move(role);
    ASSERT_TRUE(vesk_client::transport::save_credential(server, credential).has_value());
  }
  // Creating a directory that already exists is no error, so a test may call this repeatedly with
  // the same name, once to write a file and again to get the path.
  fs::path workspace(const std::string& name) const {
    fs::create_directories(home_.path() / name);
    return home_.path() / name;
  }
};

TEST_F(ClientStateTest, AnInviteLinkOpensTheRegistration) {
  // The blanks before the link and the blank and tab after it must be gone from the input field,
  // while the link still has to be recognised as an invite.
  auto app = make(with_target("  vesk://join/abc123 \t"));
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(app->invite_link_pending);
  EXPECT_TRUE(app->invite_modal_open);
  EXPECT_TRUE(app->register_screen);
  EXPECT_EQ(text_of(app->invite_link_input), "vesk://join/abc123");
  // A target taken as an invite is not also tried as a path: it is neither previewed nor reported
  // as missing.
  EXPECT_EQ(app->preview_path_a, std::nullopt);
  EXPECT_FALSE(app->target_missing);
}

TEST_F(ClientStateTest, TargetsThatNameAnEntryBecomeThePreview) {
  auto missing = make(with_target((home_.path() / "gone.png").string()));
  EXPECT_TRUE(missing->target_missing);
  EXPECT_EQ(missing->preview_path_a, std::nullopt);
  EXPECT_FALSE(missing->invite_modal_open);

  const std::string file = (home_.path() / "hero.png").string();
  // The stream is a temporary, so it is closed at the end of this statement and the file is
  // complete on disk before the client is built.
  std::ofstream(file) << "png";
  auto present = make(with_target(file));
  EXPECT_FALSE(present->target_missing);
  EXPECT_EQ(present->preview_path_a, file);

  // Having no target is its own case: nothing is previewed, and nothing is reported missing
  // either.
  auto none = make();
  EXPECT_FALSE(none->target_missing);
  EXPECT_EQ(none->preview_path_a, std::nullopt);
  EXPECT_FALSE(none->invite_link_pending);
}

TEST_F(ClientStateTest, TheAccountIsTheFirstSavedServerWithUserAndToken) {
  // The first login has a blank user and the second a blank token, so both are passed over. The
  // third is usable and wins over the fourth, although the fourth has a real role. The third's
  // blank role is shown as "write".
  save_login("https://a.example", "   ", "token-a");
  save_login("https://b.example", "bo", "   ");
  save_login("https://c.example", "cy", "token-c", "  ");
  save_login("https://d.example", "di", "token-d", "admin");
  const auto saved = vesk_client::transport::load_credentials();
  ASSERT_EQ(saved.servers.size(), 4u);
  // The key is read back from the store instead of being written out, so the comparison holds for
  // whatever form the address was saved in.
  const std::string third = std::next(saved.servers.begin(), 2)->first;

  auto app = make();
  ASSERT_TRUE(app->signed_in_account.has_value());
  EXPECT_EQ(*app->signed_in_account, (SignedInAccount{third, "cy", "write"}));
  // At start-up the saved account fills the sign-in address, while the server address keeps its
  // default. A later reload_saved_accounts sets both, as the reload test shows.
  EXPECT_EQ(text_of(app->sign_in_url_input), third);
  EXPECT_EQ(text_of(app->server_url_input), kDefaultServerUrl);
}

TEST_F(ClientStateTest, NoSavedServerProposesTheDefaultAddress) {
  auto app = make();
  EXPECT_EQ(app->signed_in_account, std::nullopt);
  EXPECT_EQ(text_of(app->sign_in_url_input), "https://127.0.0.1:7443");
  EXPECT_EQ(text_of(app->checkout_path_input), (default_workspaces_dir() / "project").string());
  // Both path fields start from the same proposal, the "project" directory under the default
  // workspaces directory.
  EXPECT_EQ(text_of(app->invite_path_input), text_of(app->checkout_path_input));
  EXPECT_EQ(text_of(app->merge_branch_input), "main");
  EXPECT_EQ(text_of(app->access_test_user_input), "alice");
  EXPECT_EQ(text_of(app->diff_tool_input), "mirvex");
  EXPECT_EQ(app->status_text, "Ready");
  EXPECT_EQ(app->palette_entries.size(), 29u);
  EXPECT_EQ(app->history_table.table_id, "client_revisions_table");
  EXPECT_EQ(app->changes_table.columns.size(), 4u);
  EXPECT_EQ(app->eng_sidebar.size, 224.0f);
  EXPECT_TRUE(app->blame_view.read_only);
  EXPECT_FALSE(app->blame_view.show_line_numbers);
  EXPECT_FALSE(app->access_rules_editor.read_only);
  EXPECT_EQ(app->access_rules_editor.buffer.text(), kExampleAccessRules);
}

TEST_F(ClientStateTest, WithoutALaunchRootTheFirstMountedWorkspaceOpens) {
  std::vector<std::string> roots;
  // The names are registered against their alphabetical order, so the test can tell registration
  // order from sorting: roots[0] is "second", and that is the one that must open.
  for (const char* name : {"second", "first"}) {
    // canonical needs an existing path, which workspace() has just made. It resolves links, so the
    // stored text and the expected text are the same spelling of the root.
    const fs::path root = fs::canonical(workspace(name));
    ASSERT_TRUE(vesk_client::workspace::create_workspace_store(root).has_value());
    ASSERT_TRUE(vesk_client::records::register_mounted_workspace(root).has_value());
    roots.push_back(root.string());
  }
  auto app = make();
  EXPECT_EQ(app->mounted_roots, roots);
  EXPECT_TRUE(app->mounted_root_set.contains(roots[1]));
  EXPECT_EQ(app->workspace_root, roots[0]);

  LaunchOptions launch;
  // An explicit root from the launch options wins over the mounted list, even though roots[0]
  // would open by default.
  launch.workspace_root = roots[1];
  EXPECT_EQ(make(launch)->workspace_root, roots[1]);
}

TEST_F(ClientStateTest, TheLaunchLocaleWinsOverThePreferenceFile) {
  vesk_welmo_common::studio::VeskUiPrefs prefs;
  // The file says English, so the Portuguese texts below can come only from the launch option. The
  // option is given in capitals to show that its case does not matter.
  prefs.set_locale(false);
  vesk_welmo_common::studio::save_ui_prefs(prefs);
  LaunchOptions launch;
  launch.locale = "PT-BR";
  auto pt = make(launch);
  EXPECT_TRUE(pt->portuguese);
  EXPECT_TRUE(pt->palette_language);
  EXPECT_EQ(pt->applied_language, kLanguagePortuguese);
  EXPECT_EQ(pt->status_text, "Pronto");
  EXPECT_EQ(pt->palette_entries.front().label, "Atualizar Workspace");
  EXPECT_EQ(pt->history_table.empty_title, "Nenhuma revisão carregada");

  // "en" defers to the file.
  prefs.set_locale(true);
  vesk_welmo_common::studio::save_ui_prefs(prefs);
  EXPECT_TRUE(make()->portuguese);
  prefs.set_locale(false);
  vesk_welmo_common::studio::save_ui_prefs(prefs);
  EXPECT_FALSE(make()->portuguese);
}

TEST_F(ClientStateTest, BandwidthLimitsInDecimal) {
  // Loads the current preferences first and changes two numbers, so the other settings are saved
  // back as they were.
  auto prefs = vesk_client::prefs::load_client_preferences();
  prefs.upload_limit_mbps = 0;
  prefs.download_limit_mbps = 25;
  ASSERT_TRUE(vesk_client::prefs::save_client_preferences(prefs).has_value());
  auto app = make();
  // A limit of 0 is written out as "0"; the field is not left blank.
  EXPECT_EQ(text_of(app->upload_limit_input), "0");
  EXPECT_EQ(text_of(app->download_limit_input), "25");
}

TEST_F(ClientStateTest, IgnoreRulesOfTheWorkspace) {
  LaunchOptions launch;
  launch.workspace_root = workspace("plain").string();
  auto none = make(launch);
  // No file: the default text, shown as saved.
  EXPECT_EQ(none->ignore_rules_editor.buffer.text(), kDefaultIgnoreRules);
  EXPECT_EQ(none->ignore_rules_saved, kDefaultIgnoreRules);

  std::ofstream(workspace("rules") / ".veskignore") << "*.bak\n";
  // The same options object is pointed at another workspace. A file that can be read supplies both
  // the editor's text and the saved text, so the two begin equal.
  launch.workspace_root = workspace("rules").string();
  auto read = make(launch);
  EXPECT_EQ(read->ignore_rules_editor.buffer.text(), "*.bak\n");
  EXPECT_EQ(read->ignore_rules_saved, "*.bak\n");
  EXPECT_FALSE(read->ignore_rules_editor.read_only);
  EXPECT_TRUE(read->ignore_rules_editor.show_line_numbers);
}

TEST_F(ClientStateTest, AnUnreadableIgnoreFileIsReportedAndChangesNothing) {
  // Two ways for the read to fail: the bytes 0xFF and 0xFE, which never occur in valid UTF-8, and
  // a directory standing where the file should be.
  std::ofstream(workspace("binary") / ".veskignore") << "*.tmp\n\xff\xfe\n";
  fs::create_directories(workspace("folder") / ".veskignore");
  for (const char* name : {"binary", "folder"}) {
    LaunchOptions launch;
    launch.workspace_root = workspace(name).string();
    auto app = make(launch);
    // The rules shown are not what the file holds: nothing reads as saved.
    EXPECT_EQ(app->ignore_rules_editor.buffer.text(), kDefaultIgnoreRules) << name;
    EXPECT_EQ(app->ignore_rules_saved, "") << name;
    EXPECT_EQ(app->notifications.items.size(), 1u) << name;

    // The saved text is already empty here, so a marker is needed to tell "left alone" from "reset
    // to empty" when the second load fails.
    app->ignore_rules_saved = "as before";
    const auto again = app->load_ignore_rules();
    ASSERT_FALSE(again.has_value()) << name;
    EXPECT_NE(again.error().find(".veskignore"), std::string::npos) << again.error();
    EXPECT_EQ(app->ignore_rules_saved, "as before") << name;
    EXPECT_EQ(app->ignore_rules_editor.buffer.text(), kDefaultIgnoreRules) << name;
  }
}

TEST_F(ClientStateTest, SwitchingTheLanguageReappliesTheTexts) {
  auto app = make();
  EXPECT_EQ(app->applied_language, kLanguageEnglish);
  EXPECT_EQ(app->history_table.empty_title, "No revisions loaded");
  std::vector<std::string> shelves;
  for (const auto& column : app->shelves_table.columns) shelves.push_back(column.label);
  // The whole label row is compared in order. After the switch four labels read the same in both
  // languages: Base, Files, Delta and CI.
  EXPECT_EQ(shelves, (std::vector<std::string>{"Shelf", "Owner", "Base", "Files", "Delta", "CI", "Description"}));

  app->portuguese = true;
  app->apply_language_texts();
  EXPECT_EQ(app->history_table.empty_title, "Nenhuma revisão carregada");
  EXPECT_EQ(app->history_table.empty_hint, "Abra um workspace ou atualize o histórico do repositório.");
  shelves.clear();
  for (const auto& column : app->shelves_table.columns) shelves.push_back(column.label);
  EXPECT_EQ(shelves, (std::vector<std::string>{"Shelf", "Dono", "Base", "Files", "Delta", "CI", "Descrição"}));
  EXPECT_EQ(app->history_table.columns[1].label, "Autor");
  EXPECT_EQ(app->sign_in_user_input.placeholder, "Usuário...");
  EXPECT_EQ(app->register_user_input.placeholder, "Usuário...");
  EXPECT_EQ(app->palette_entries.front().label, "Atualizar Workspace");
  EXPECT_TRUE(app->palette_language);

  // Nothing changed: nothing is written again.
  app->history_table.empty_title = "kept";
  // The markers show whether the call writes. The language is the one already applied, so each
  // "kept" has to survive; a call that always rewrote its texts would replace them.
  app->sign_in_user_input.placeholder = "kept";
  app->palette_entries.front().label = "kept";
  app->apply_language_texts();
  EXPECT_EQ(app->history_table.empty_title, "kept");
  EXPECT_EQ(app->sign_in_user_input.placeholder, "kept");
  EXPECT_EQ(app->palette_entries.front().label, "kept");

  // A real change of language does write again, and replaces the three markers along with the
  // Portuguese texts.
  app->portuguese = false;
  app->apply_language_texts();
  EXPECT_EQ(app->history_table.empty_title, "No revisions loaded");
  EXPECT_EQ(app->sign_in_user_input.placeholder, "Username...");
  EXPECT_EQ(app->palette_entries.front().label, "Refresh Workspace");
}

TEST_F(ClientStateTest, ReloadingTheSavedAccount) {
  auto app = make();
  // Reloading with nothing saved is valid: there is still no account, and the server address keeps
  // its default.
  app->reload_saved_accounts();
  EXPECT_EQ(app->signed_in_account, std::nullopt);
  EXPECT_EQ(text_of(app->server_url_input), kDefaultServerUrl);

  save_login("https://e.example", "eve", "token-e");
  const std::string server = vesk_client::transport::load_credentials().servers.begin()->first;
  app->reload_saved_accounts();
  ASSERT_TRUE(app->signed_in_account.has_value());
  EXPECT_EQ(*app->signed_in_account, (SignedInAccount{server, "eve", "write"}));
  // Unlike start-up, the reload puts the account's server into both address fields.
  EXPECT_EQ(text_of(app->server_url_input), server);
  EXPECT_EQ(text_of(app->sign_in_url_input), server);
}

TEST_F(ClientStateTest, AStatusLoadSetsTheSummaryLine) {
  auto app = make();
  commands::WorkspaceStatusView view;
  view.base_rev = 12;
  view.branch_path = "main";
  view.changes.resize(3);
  // Sets an old status error and errors for two pages. A good load must clear the status error and
  // key 0, which belongs to the status, and leave key 2 alone.
  app->status_error = ErrorSummary{"Old", "old", "", {}};
  app->page_errors[0] = ErrorSummary{"Page", "page", "", {}};
  app->page_errors[2] = ErrorSummary{"Other", "other", "", {}};
  // A copy of the view is handed over, so the local one can be changed and used again for the
  // third load. Revision 12, branch main and three changes give "r12 · main · 3 pending".
  app->apply_status_loaded(std::make_unique<commands::WorkspaceStatusView>(view));
  EXPECT_EQ(app->status_text, "r12 · main · 3 pending");
  EXPECT_EQ(app->status_error, std::nullopt);
  EXPECT_FALSE(app->page_errors.contains(0));
  EXPECT_TRUE(app->page_errors.contains(2));
  ASSERT_TRUE(app->status.has_value());
  EXPECT_EQ(app->status->base_rev, 12u);

  // A failure keeps the record it had and says why.
  app->apply_status_loaded(std::unexpected(std::string("connection refused")));
  ASSERT_TRUE(app->status_error.has_value());
  // The expected line is built from the stored error's own title and details, so the test does not
  // depend on how the failure text is worded.
  EXPECT_EQ(app->status_text, fmt::format("{}: {}", app->status_error->title, app->status_error->details));
  EXPECT_EQ(app->status->base_rev, 12u);
  EXPECT_EQ(app->notifications.items.size(), 1u);

  // The language is read when the summary line is built, so the flag alone is enough here and
  // apply_language_texts is not called.
  app->portuguese = true;
  view.changes.clear();
  app->apply_status_loaded(std::make_unique<commands::WorkspaceStatusView>(view));
  EXPECT_EQ(app->status_text, "r12 · main · 0 pendente(s)");
  EXPECT_EQ(app->status_error, std::nullopt);
}

TEST_F(ClientStateTest, TheClockInSignedSeconds) {
  auto app = make();
  EXPECT_GT(app->now_seconds, 1'700'000'000u);
  // All bits set is 2^64 - 1, which does not fit a signed 64-bit value. The result must stop at
  // INT64_MAX; a plain cast would give -1 and turn ages computed from it negative.
  app->now_seconds = ~std::uint64_t{0};
  EXPECT_EQ(now_signed(*app), INT64_MAX);
  app->now_seconds = 42;
  EXPECT_EQ(now_signed(*app), 42);
}

TEST(ClientDriverRun, WithoutAWorkspaceTheStatusLineStaysReady) {
  vesk_testing::TempDir home("vesk-client-driver");
  auto driver = ClientDriver::make(home.path());
  ASSERT_TRUE(driver.has_value()) << driver.error();
  ClientDriver& d = **driver;
  EXPECT_EQ(d.app().workspace_root, std::nullopt);
  // Several frames are run so that a status load started by mistake would have time to change the
  // line from "Ready" to a summary with "pending".
  for (int i = 0; i < 5; ++i) d.step();
  EXPECT_TRUE(d.snapshot_has_text("Ready"));
  EXPECT_FALSE(d.snapshot_has_text("pending"));
  EXPECT_EQ(d.app().status_text, "Ready");
  EXPECT_GE(d.frames(), 6u);
}

}  // namespace app_client_state_test
}  // namespace vesk_client_ui::app
