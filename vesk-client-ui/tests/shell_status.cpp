// The shell extension's status query on a temporary local application-data
// folder, where the registry stand-in lives too: clean, registered with 5,
// 9 and 7 overlay keys, and the installation folder's choices.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "vesk-client-ui/shell/shell_status.hpp"
#include "vesk-client/shell/integration.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::shell {
namespace shell_status_test {

namespace fs = std::filesystem;
using oslayer::env::ScopedVariables;

class ShellStatusTest : public ::testing::Test {
 protected:
  vesk_testing::TempDir home_{"vesk-shell-status"};
  ScopedVariables env_{{{"HOME", home_.path().string()}, {"LOCALAPPDATA", (home_.path() / "local").string()}}};

  fs::path library() const { return home_.path() / "local" / "Vesk" / "bin" / "vesk-shell.dll"; }
  void write_library(std::size_t bytes) const {
    fs::create_directories(library().parent_path());
    std::ofstream(library(), std::ios::binary) << std::string(bytes, 'x');
  }
};

TEST_F(ShellStatusTest, CleanMachine) {
  const ShellStatus status = shell_status();
  EXPECT_EQ(status.platform, "windows");
  EXPECT_FALSE(status.installed);
  EXPECT_FALSE(status.dll_exists);
  EXPECT_EQ(status.dll_size_bytes, 0u);
  EXPECT_EQ(status.registry_overlays_count, 0u);
  EXPECT_FALSE(status.registry_context_menu_ok);
  EXPECT_EQ(status.dll_path, library().string());
  EXPECT_EQ(status.icons_dir, (home_.path() / "local" / "Vesk" / "icons").string());
}

TEST_F(ShellStatusTest, InstalledWithFiveOrNineOverlayKeysOnly) {
  write_library(1234);
  ASSERT_TRUE(vesk_client::shell::install_shell_integration(library().string(), /*essential_only=*/true));
  ShellStatus status = shell_status();
  EXPECT_TRUE(status.dll_exists);
  EXPECT_EQ(status.dll_size_bytes, 1234u);
  EXPECT_TRUE(status.registry_context_menu_ok);
  EXPECT_EQ(status.registry_overlays_count, 5u);
  EXPECT_TRUE(status.installed);

  ASSERT_TRUE(vesk_client::shell::install_shell_integration(library().string(), /*essential_only=*/false));
  status = shell_status();
  EXPECT_EQ(status.registry_overlays_count, 9u);
  EXPECT_TRUE(status.installed);

  // Keys removed by hand.
  vesk_client::shell::delete_registry_tree(vesk_client::shell::overlay_identifier_key(7));
  vesk_client::shell::delete_registry_tree(vesk_client::shell::overlay_identifier_key(8));
  status = shell_status();
  EXPECT_EQ(status.registry_overlays_count, 7u);
  EXPECT_FALSE(status.installed);

  // A complete registration without its library is not installed either.
  ASSERT_TRUE(vesk_client::shell::install_shell_integration(library().string(), false));
  fs::remove(library());
  status = shell_status();
  EXPECT_FALSE(status.dll_exists);
  EXPECT_FALSE(status.installed);
}

TEST_F(ShellStatusTest, TheInstallationFolderFollowsTheConfigurationVariable) {
  {
    ScopedVariables config{{{"LOCALAPPDATA", (home_.path() / "local").string()}, {"VESK_CONFIG_DIR", ""}}};
    EXPECT_EQ(shell_install_dir(), fs::path(""));
    EXPECT_EQ(shell_status().dll_path, (fs::path("bin") / "vesk-shell.dll").string());
  }
  {
    ScopedVariables config{{{"VESK_CONFIG_DIR", (home_.path() / "cfg").string()}}};
    EXPECT_EQ(shell_library_path(), home_.path() / "cfg" / "bin" / "vesk-shell.dll");
  }
  {
    // Not valid Unicode: the local application-data folder decides.
    ScopedVariables config{
        {{"LOCALAPPDATA", (home_.path() / "local").string()}, {"VESK_CONFIG_DIR", "\xff\xfe"}}};
    EXPECT_EQ(shell_install_dir(), home_.path() / "local" / "Vesk");
  }
}

TEST_F(ShellStatusTest, JsonFieldsInTheirOrder) {
  const std::string json = vesk_core::codec::to_json(shell_status());
  const std::size_t platform = json.find("\"platform\"");
  const std::size_t overlays = json.find("\"registry_overlays_count\"");
  ASSERT_NE(platform, std::string::npos);
  ASSERT_NE(overlays, std::string::npos);
  EXPECT_LT(platform, json.find("\"installed\""));
  EXPECT_LT(json.find("\"dll_size_bytes\""), json.find("\"icons_dir\""));
  EXPECT_LT(json.find("\"registry_context_menu_ok\""), overlays);
}

}  // namespace shell_status_test
}  // namespace vesk_client_ui::shell
