// Installing and removing the shell extension below a temporary root, with
// the registry stand-in in a temporary local data folder and recording
// stand-ins of taskkill and explorer.exe on PATH: the files and keys each
// leaves, the set-aside library's rotation, legacy names, injected write
// failures that must leave the previous library in place, and the texts.

#include "vesk-client-ui/shell/shell_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/registry.hpp"
#include "vesk-client-ui/shell/overlay_icons.hpp"
#include "vesk-client/shell/integration.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-core/shell_registration.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::shell {
namespace shell_actions_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_testing::read_bytes;
using vesk_testing::read_file;
using vesk_testing::write_file;

// Large files (the library, the program) by digest and length.
vesk_client::updater::FileDigest digest(const fs::path& path) {
  auto d = vesk_client::updater::sha256_file_hex(path);
  return d ? *d : vesk_client::updater::FileDigest{};
}

class ShellActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stand-in appends its name and arguments as one line.
    for (const char* tool : {"taskkill", "explorer.exe"}) {
      const fs::path script = home_ / "tools" / tool;
      write_file(script, std::string("#!/bin/sh\nprintf '%s' ") + tool + " >> '" + log().string() +
                             "'\nfor a in \"$@\"; do printf ' %s' \"$a\" >> '" + log().string() + "'; done\necho >> '" +
                             log().string() + "'\n");
      fs::permissions(script, fs::perms::owner_all);
    }
  }

  fs::path root() const { return home_ / "config"; }
  fs::path bin() const { return root() / "bin"; }
  fs::path library() const { return bin() / "vesk-shell.dll"; }
  fs::path set_aside() const { return bin() / "vesk-shell.dll.old"; }
  fs::path log() const { return home_ / "tools.log"; }

  std::size_t context_keys() const {
    std::size_t n = 0;
    for (std::string_view key : vesk_core::shell_registration::kContextMenuHandlerKeys)
      n += vesk_client::shell::shell_integration_installed(key) ? 1 : 0;
    return n;
  }

  ShellActionResult install(bool restart = false, bool essential = false) {
    auto done = shell_install_at(root(), restart, essential);
    EXPECT_TRUE(done.has_value()) << (done ? "" : shell_error_line(done.error()));
    return done.value_or(ShellActionResult{});
  }

  vesk_testing::TempDir home_{"vesk-shell-actions"};
  oslayer::env::ScopedVariables env_{{{"HOME", home_.path().string()},
                                      {"LOCALAPPDATA", (home_.path() / "local").string()},
                                      {"PATH", (home_.path() / "tools").string()}}};
  oslayer::fault::Guard faults_;
};

TEST_F(ShellActions, InstallWritesEverythingAndRegistersFiveOrNineOverlays) {
  for (const bool essential : {true, false}) {
    SCOPED_TRACE(essential ? "essential" : "all nine");
    const ShellActionResult done = install(false, essential);
    EXPECT_EQ(done, (ShellActionResult{"install", true, library().string(), false, std::string(kInstalledMessage)}));
    EXPECT_EQ(vesk_client::shell::installed_overlay_count(), essential ? 5u : 9u);
    EXPECT_EQ(context_keys(), 3u);

    // The library is the one this build produced, byte for byte.
    EXPECT_EQ(digest(library()), digest(VESK_SHELL_LIBRARY));
    EXPECT_EQ(embedded_shell_library().size(), fs::file_size(VESK_SHELL_LIBRARY));
    for (std::size_t slot = 0; slot < kOverlayIcons.size(); ++slot)
      EXPECT_EQ(read_bytes(root() / "icons" / kOverlayIcons[slot].file_name), overlay_icon_file(slot));
    // The running program's copy, which the extension starts: runnable.
    EXPECT_EQ(digest(bin() / "vesk-client.exe"), digest("/proc/self/exe"));
    EXPECT_TRUE((fs::status(bin() / "vesk-client.exe").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Nothing was left under a temporary name.
    for (const fs::path& dir : {bin(), root() / "icons"})
      for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(log())) << "Explorer was left alone";
}

TEST_F(ShellActions, ALibraryInPlaceIsSetAsideAndTheNextInstallDeletesTheOldOne) {
  install();
  EXPECT_FALSE(fs::exists(set_aside()));
  write_file(library(), "the loaded library");
  install();
  EXPECT_EQ(read_file(set_aside()), "the loaded library");
  EXPECT_EQ(digest(library()), digest(VESK_SHELL_LIBRARY));
  // The third install removes the older set-aside copy before it moves this one there.
  write_file(library(), "the second library");
  install();
  EXPECT_EQ(read_file(set_aside()), "the second library");
}

TEST_F(ShellActions, ALibraryThatCannotBeSetAsideIsReplacedNotOverwritten) {
  install();
  write_file(library(), "the mapped library");
  // Another process's mapping of the library: the same file under another name.
  fs::create_hard_link(library(), home_ / "mapping");
  faults_.arm(Op::Rename, Script().fail(5).on_path("vesk-shell.dll.old"));
  install();
  EXPECT_FALSE(fs::exists(set_aside()));
  EXPECT_EQ(digest(library()), digest(VESK_SHELL_LIBRARY));
  EXPECT_EQ(read_file(home_ / "mapping"), "the mapped library");
}

TEST_F(ShellActions, LegacyNamesGoOnInstallAndUninstallKeepsTheOldClient) {
  for (std::string_view name : kLegacyIconNames) write_file(root() / "icons" / name, "old");
  for (std::string_view name : kLegacyBinNames) write_file(bin() / name, "old");
  install();
  for (std::string_view name : kLegacyIconNames) EXPECT_FALSE(fs::exists(root() / "icons" / name)) << name;
  for (std::string_view name : kLegacyBinNames) EXPECT_FALSE(fs::exists(bin() / name)) << name;

  for (std::string_view name : kLegacyBinNames) write_file(bin() / name, "old");
  const ShellActionResult removed = shell_uninstall_at(root(), false);
  EXPECT_EQ(removed,
            (ShellActionResult{"uninstall", true, library().string(), false, std::string(kUninstalledMessage)}));
  for (std::string_view name : kLegacyBinNames) EXPECT_EQ(fs::exists(bin() / name), name == "vesk-gui.exe") << name;
  EXPECT_FALSE(fs::exists(library()));
  EXPECT_EQ(vesk_client::shell::installed_overlay_count(), 0u);
  EXPECT_EQ(context_keys(), 0u);
  // Icons and the client copy stay for the next install.
  EXPECT_TRUE(fs::exists(root() / "icons" / "overlay-01-synced.ico"));
  EXPECT_TRUE(fs::exists(bin() / "vesk-client.exe"));
}

TEST_F(ShellActions, UninstallSetsAsideALibraryThatCannotBeDeletedAndNeverFails) {
  // Nothing installed: the same answer.
  EXPECT_EQ(shell_uninstall_at(root(), false).message, kUninstalledMessage);
  install();
  write_file(set_aside(), "older");
  faults_.arm(Op::Remove, Script().fail(5).on_path("bin/vesk-shell.dll"));
  const ShellActionResult removed = shell_uninstall_at(root(), false);
  EXPECT_EQ(removed.message, kUninstalledMessage);
  EXPECT_FALSE(fs::exists(library()));
  EXPECT_EQ(digest(set_aside()), digest(VESK_SHELL_LIBRARY));
}

TEST_F(ShellActions, AFailedLibraryWriteLeavesThePreviousLibraryAtItsPath) {
  struct Case {
    const char* name;
    Script script;
  };
  const Case cases[] = {
      {"write error", Script().fail(112).on_path("vesk-shell.dll")},
      {"short write", Script().short_write(0).on_path("vesk-shell.dll")},
  };
  install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(library(), "the previous library");
    fs::remove(set_aside());
    faults_.arm(Op::Write, c.script);
    auto done = shell_install_at(root(), true, false);
    oslayer::fault::disarm(Op::Write);
    ASSERT_FALSE(done.has_value());
    const std::string line = shell_error_line(done.error());
    EXPECT_TRUE(line.starts_with("Error: Failed to write the shell extension library '" + library().string() + "': "))
        << line;
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(read_file(library()), "the previous library");
    EXPECT_FALSE(fs::exists(set_aside()));
    for (const auto& entry : fs::directory_iterator(bin()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    EXPECT_FALSE(fs::exists(log())) << "the failure stopped before the restart";
  }
}

TEST_F(ShellActions, AFailedIconWriteLeavesLibraryAndRegistryUntouched) {
  faults_.arm(Op::Write, Script().fail(5).on_path("overlay-03-modified.ico"));
  auto done = shell_install_at(root(), false, false);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message,
            "Failed to write the overlay icon '" + (root() / "icons" / "overlay-03-modified.ico").string() + "'");
  ASSERT_EQ(done.error().causes.size(), 1u);
  EXPECT_FALSE(fs::exists(library()));
  EXPECT_EQ(context_keys(), 0u);
  EXPECT_EQ(vesk_client::shell::installed_overlay_count(), 0u);
}

TEST_F(ShellActions, AFailedRegistrationIsTheError) {
  faults_.arm(Op::RegistrySetValue, Script().fail(5));
  auto done = shell_install_at(root(), false, false);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "Failed to register the shell extension");
  ASSERT_EQ(done.error().causes.size(), 1u);
  EXPECT_TRUE(done.error().causes[0].starts_with("RegSetValueExW failed for HKCU\\")) << done.error().causes[0];
}

TEST_F(ShellActions, AnEmptyConfigFolderRegistersTheLibrarysAbsolutePath) {
  const fs::path cwd = home_ / "cwd";
  fs::create_directories(cwd);
  // Set but empty: the installation root is the current folder.
  oslayer::env::ScopedVariables empty_root{{{"HOME", home_.path().string()},
                                            {"LOCALAPPDATA", (home_.path() / "local").string()},
                                            {"VESK_CONFIG_DIR", ""}}};
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  auto done = shell_install(false, true);
  fs::current_path(before);
  ASSERT_TRUE(done.has_value()) << shell_error_line(done.error());
  EXPECT_EQ(done->dll_path, "bin/vesk-shell.dll");
  EXPECT_TRUE(fs::exists(cwd / "bin" / "vesk-shell.dll"));
  const auto hive = oslayer::registry::dump(oslayer::registry::Hive::CurrentUser);
  ASSERT_TRUE(hive.has_value());
  EXPECT_NE(hive->find("\"" + (cwd / "bin" / "vesk-shell.dll").string() + "\""), std::string::npos) << *hive;
  EXPECT_EQ(hive->find("\"bin/vesk-shell.dll\""), std::string::npos) << *hive;
}

TEST_F(ShellActions, RestartingExplorerKillsItThenStartsIt) {
  const ShellActionResult done = install(true);
  EXPECT_EQ(done.message, kInstalledRestartedMessage);
  EXPECT_TRUE(done.explorer_restarted);
  ASSERT_TRUE(
      vesk_testing::eventually([&] { return fs::exists(log()) && read_file(log()).ends_with("\nexplorer.exe\n"); }));
  EXPECT_EQ(read_file(log()), "taskkill /F /IM explorer.exe\nexplorer.exe\n");

  fs::remove(log());
  const ShellActionResult removed = shell_uninstall_at(root(), true);
  EXPECT_TRUE(removed.explorer_restarted);
  ASSERT_TRUE(
      vesk_testing::eventually([&] { return fs::exists(log()) && read_file(log()).ends_with("\nexplorer.exe\n"); }));
  EXPECT_EQ(read_file(log()), "taskkill /F /IM explorer.exe\nexplorer.exe\n");
}

TEST_F(ShellActions, WithoutTheToolsTheRestartIsIgnored) {
  oslayer::env::ScopedVariables no_tools{{{"HOME", home_.path().string()},
                                          {"LOCALAPPDATA", (home_.path() / "local").string()},
                                          {"PATH", (home_.path() / "nowhere").string()}}};
  const ShellActionResult done = install(true);
  EXPECT_TRUE(done.explorer_restarted);
}

TEST(ShellActionTexts, TextJsonAndErrorLines) {
  const ShellActionResult installed{"install", true, "/r/bin/vesk-shell.dll", false, std::string(kInstalledMessage)};
  EXPECT_EQ(shell_action_output(installed, false), std::string(kInstalledMessage) + " (DLL: /r/bin/vesk-shell.dll)\n");
  EXPECT_EQ(shell_action_output(installed, true),
            "{\n"
            "  \"action\": \"install\",\n"
            "  \"ok\": true,\n"
            "  \"dll_path\": \"/r/bin/vesk-shell.dll\",\n"
            "  \"explorer_restarted\": false,\n"
            "  \"message\": \"Installed Vesk shell extension per-user (HKCU). New Explorer windows pick it up "
            "automatically (or pass --restart-explorer).\"\n"
            "}\n");
  const ShellActionResult removed{"uninstall", true, "C:\\x \"y\"", true, std::string(kUninstalledMessage)};
  EXPECT_EQ(shell_action_output(removed, false), "Removed Vesk per-user HKCU shell extension entries.\n");
  EXPECT_NE(shell_action_output(removed, true).find("  \"dll_path\": \"C:\\\\x \\\"y\\\"\",\n"), std::string::npos);
  EXPECT_EQ(shell_error_line({"Failed to register the shell extension", {"write HKCU", "disk full"}}),
            "Error: Failed to register the shell extension: write HKCU: disk full\n");
  EXPECT_EQ(shell_error_line({"Failed", {}}), "Error: Failed\n");

  ui::ShellStatus status;
  status.dll_path = "/r/bin/vesk-shell.dll";
  status.icons_dir = "/r/icons";
  EXPECT_EQ(shell_status_output(status, false),
            "Platform: windows | Installed: false | DLL: /r/bin/vesk-shell.dll (0 bytes) | Overlays: 0 | ContextMenu: "
            "false\n");
  status.installed = true;
  status.dll_exists = true;
  status.dll_size_bytes = 535040;
  status.registry_context_menu_ok = true;
  status.registry_overlays_count = 5;
  EXPECT_EQ(shell_status_output(status, false),
            "Platform: windows | Installed: true | DLL: /r/bin/vesk-shell.dll (535040 bytes) | Overlays: 5 | ContextMenu: "
            "true\n");
  EXPECT_EQ(shell_status_output(status, true),
            "{\n"
            "  \"platform\": \"windows\",\n"
            "  \"installed\": true,\n"
            "  \"dll_path\": \"/r/bin/vesk-shell.dll\",\n"
            "  \"dll_exists\": true,\n"
            "  \"dll_size_bytes\": 535040,\n"
            "  \"icons_dir\": \"/r/icons\",\n"
            "  \"registry_context_menu_ok\": true,\n"
            "  \"registry_overlays_count\": 5\n"
            "}\n");
}

}  // namespace shell_actions_test
}  // namespace vesk_client_ui::shell
