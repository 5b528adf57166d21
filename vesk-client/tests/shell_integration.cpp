/*
 * Checks the registry keys written by installing, reinstalling and uninstalling the shell
 * extension. The fixture points the registry layer at a temporary directory, and the tests compare
 * a text dump of the current-user hive with stored files or literal text. Comparing the whole dump
 * catches leftover keys as well as absent ones. Injected faults then show what remains when a
 * write fails partway.
 */
#include "vesk-client/shell/integration.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/registry.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace shell_integration_test {

namespace reg = oslayer::registry;
using namespace vesk_client::shell;

constexpr std::string_view kLibrary = "C:\\Vesk\\vesk_shell.dll";

// Read in binary so line endings are compared exactly. A file that cannot be opened yields an
// empty string, so the problem appears as a failed comparison and not as a read error.
std::string golden(std::string_view name) {
  std::ifstream in(std::string(VESK_TEST_DATA_DIR) + "/" + std::string(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShellIntegration : public ::testing::Test {
 protected:
  void SetUp() override { reg::set_root(dir_.path()); }
  // Runs even when the test body fails, and before dir_ is destroyed, so the registry layer is not
  // left pointing at a removed directory.
  void TearDown() override { reg::set_root(std::nullopt); }
  static std::string dump() { return reg::dump(reg::Hive::CurrentUser).value(); }
  vesk_testing::TempDir dir_{"vesk-shell-reg"};
};

// The key folders Windows creates on the way stay after an uninstall.
constexpr std::string_view kAncestorsOnly =
    "HKCU\n"
    "HKCU\\Software\n"
    "HKCU\\Software\\Classes\n"
    "HKCU\\Software\\Classes\\*\n"
    "HKCU\\Software\\Classes\\*\\shellex\n"
    "HKCU\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\n"
    "HKCU\\Software\\Classes\\CLSID\n"
    "HKCU\\Software\\Classes\\Directory\n"
    "HKCU\\Software\\Classes\\Directory\\Background\n"
    "HKCU\\Software\\Classes\\Directory\\Background\\shellex\n"
    "HKCU\\Software\\Classes\\Directory\\Background\\shellex\\ContextMenuHandlers\n"
    "HKCU\\Software\\Classes\\Directory\\shellex\n"
    "HKCU\\Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\n"
    "HKCU\\Software\\Microsoft\n"
    "HKCU\\Software\\Microsoft\\Windows\n"
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\n"
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\n"
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\n";

TEST_F(ShellIntegration, FullEssentialAndUninstallGiveTheLayoutsKeys) {
  // Key paths passed to these functions are relative to the current-user hive. The HKCU prefix
  // appears only in dumps and error texts.
  const std::string handler = "Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Vesk";
  EXPECT_FALSE(shell_integration_installed(handler));
  EXPECT_EQ(installed_overlay_count(), 0u);

  // The last argument selects the essential set: false registers nine overlays, true registers
  // five.
  ASSERT_TRUE(install_shell_integration(kLibrary, false).has_value());
  EXPECT_EQ(dump(), golden("shell_registration_full.txt"));
  EXPECT_TRUE(shell_integration_installed(handler));
  EXPECT_EQ(installed_overlay_count(), 9u);
  // Identifier keys keep their leading blanks; without them there is no key.
  EXPECT_TRUE(shell_integration_installed(
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\   Vesk01Synced"));
  EXPECT_FALSE(shell_integration_installed(
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\Vesk01Synced"));

  // Essential over a full one removes overlays 5 to 8, class keys included.
  ASSERT_TRUE(install_shell_integration(kLibrary, true).has_value());
  EXPECT_EQ(dump(), golden("shell_registration_essential.txt"));
  // Overlays are numbered from 0 to 8, so dropping 5 to 8 takes the count from nine to five.
  EXPECT_EQ(installed_overlay_count(), 5u);

  uninstall_shell_integration();
  EXPECT_EQ(dump(), kAncestorsOnly);
  EXPECT_FALSE(shell_integration_installed(handler));
  EXPECT_EQ(installed_overlay_count(), 0u);
}

TEST_F(ShellIntegration, InstallingTwiceEqualsOnceAndUninstallingNothingSucceeds) {
  // With nothing installed, uninstalling must not create the ancestor folders either, so the dump
  // is still the bare hive.
  uninstall_shell_integration();
  EXPECT_EQ(dump(), "HKCU\n");
  ASSERT_TRUE(install_shell_integration(kLibrary, false).has_value());
  const std::string once = dump();
  ASSERT_TRUE(install_shell_integration(kLibrary, false).has_value());
  EXPECT_EQ(dump(), once);
}

TEST_F(ShellIntegration, FailuresNameTheKeyAndTheStatusAndKeepEarlierWrites) {
  oslayer::fault::Guard faults;
  // Writes in order: class default, InprocServer32 default, ThreadingModel,
  // then the "*" handler key: the fourth.
  faults.arm(oslayer::fault::Op::RegistrySetValue, oslayer::fault::Script().pass(3).fail(5));
  auto failed = install_shell_integration(kLibrary, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "RegSetValueExW failed for HKCU\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Vesk: 5");
  // There is no rollback: the class key written before the failure stays. Overlays come after the
  // handler key, so their count is still zero.
  EXPECT_TRUE(shell_integration_installed("Software\\Classes\\CLSID\\{E3A70010-7D1B-4F3A-B102-8B7C9D001122}\\InprocServer32"));
  EXPECT_EQ(installed_overlay_count(), 0u);

  // Creating the key fails before any value is written, so the message names the create call and
  // carries 1009.
  faults.arm(oslayer::fault::Op::RegistryCreateKey, oslayer::fault::Script().fail(1009));
  auto create = set_registry_string("Software\\Vesk\\Probe", std::nullopt, "x");
  ASSERT_FALSE(create.has_value());
  EXPECT_EQ(create.error(), "RegCreateKeyExW failed for HKCU\\Software\\Vesk\\Probe: 1009");

  // Running it again completes the registration.
  oslayer::fault::disarm_all();
  ASSERT_TRUE(install_shell_integration(kLibrary, false).has_value());
  EXPECT_EQ(installed_overlay_count(), 9u);
}

TEST_F(ShellIntegration, NamedValueAndDefaultValue) {
  ASSERT_TRUE(set_registry_string("Software\\Vesk\\Probe", std::nullopt, "one").has_value());
  ASSERT_TRUE(set_registry_string("Software\\Vesk\\Probe", "Named", "two").has_value());
  // The default value is listed under an empty name. The size is in bytes of UTF-16 with the
  // terminator: "one" is 3 characters plus 1, times 2, which gives 8.
  EXPECT_EQ(dump(),
            "HKCU\nHKCU\\Software\nHKCU\\Software\\Vesk\nHKCU\\Software\\Vesk\\Probe\n"
            "  \"\" = REG_SZ[8] \"one\"\n  \"Named\" = REG_SZ[8] \"two\"\n");
  delete_registry_tree("Software\\Vesk");
  // The second call finds no tree and must do nothing. The parent Software key survives both.
  delete_registry_tree("Software\\Vesk");
  EXPECT_EQ(dump(), "HKCU\nHKCU\\Software\n");
}

}  // namespace shell_integration_test
