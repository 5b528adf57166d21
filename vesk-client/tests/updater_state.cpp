/*
 * Pins down how updater settings travel between memory and one JSON file, and how environment
 * switches turn automatic updates off. The fixture sets VESK_CONFIG_DIR to a temporary folder, so
 * loading, saving and recording a failed install all meet in the same updater-state.json. Tests
 * write raw text there to try the loader, or read it back to check the saver. The switch tests
 * need no file and use only scoped variables.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_state_test {

namespace up = vesk_client::updater;
using vesk_client::records::UpdaterState;

class UpdaterStateFile : public ::testing::Test {
 protected:
  // The folder is created first because an ofstream does not create parent folders. The stream is
  // a temporary, so it is flushed and closed when the statement ends, before a test calls the
  // loader.
  void write_state(std::string_view text) {
    std::filesystem::create_directories(dir_.path());
    std::ofstream(dir_ / "updater-state.json", std::ios::binary) << text;
  }
  std::string read_state() {
    std::ifstream in(dir_ / "updater-state.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Must stay declared before env_, whose initialiser reads dir_.path(); members are built in
  // declaration order and destroyed in reverse.
  vesk_testing::TempDir dir_{"vesk-updater-state"};
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", dir_.path().string()}}};
};

TEST_F(UpdaterStateFile, DefaultsForMissingOrBadFiles) {
  const UpdaterState defaults;
  EXPECT_TRUE(defaults.auto_check_enabled);
  EXPECT_EQ(defaults.check_interval_hours, 12u);
  EXPECT_EQ(defaults.last_checked_utc, 0);
  EXPECT_FALSE(defaults.skipped_version || defaults.cached_latest_version || defaults.last_failed_install_version);

  EXPECT_EQ(up::load_updater_state(), defaults);
  // One bad field discards the whole file: a negative number for an unsigned field, or a number
  // where text is due, gives plain defaults, just as truncated JSON does.
  for (const char* text : {"", "{", R"({"check_interval_hours":-1})", "[]", R"({"skipped_version":5})"}) {
    SCOPED_TRACE(text);
    write_state(text);
    EXPECT_EQ(up::load_updater_state(), defaults);
  }
}

TEST_F(UpdaterStateFile, SkippedVersion) {
  write_state(R"({"skipped_version":"v2.1.0","unknown":1})");
  const UpdaterState state = up::load_updater_state();
  EXPECT_EQ(state.skipped_version, "v2.1.0");
  EXPECT_EQ(state.check_interval_hours, 12u);
  // Both sides lose outer white space and leading v or V letters, then must match exactly:
  // "VV2.1.0" becomes "2.1.0" and matches, while "2.1" is not padded to "2.1.0".
  const std::vector<std::pair<const char*, bool>> rows = {
      {"2.1.0", true}, {"v2.1.0", true}, {"  2.1.0 ", true}, {"VV2.1.0", true}, {"2.1.0-rc1", false}, {"2.1", false}};
  for (const auto& [version, skipped] : rows) EXPECT_EQ(state.is_skipped_version(version), skipped) << version;
  EXPECT_FALSE(UpdaterState{}.is_skipped_version("2.1.0"));
  // A stored text with surrounding white space still names its version.
  for (const char* stored : {" 2.1.0", "v2.1.0 \t", "\u00a0V2.1.0\n"}) {
    UpdaterState spaced;
    spaced.skipped_version = stored;
    EXPECT_TRUE(spaced.is_skipped_version("2.1.0")) << stored;
    EXPECT_TRUE(spaced.is_skipped_version(" v2.1.0 ")) << stored;
    EXPECT_FALSE(spaced.is_skipped_version("2.1.1")) << stored;
  }
}

TEST_F(UpdaterStateFile, SaveAndFailedInstall) {
  UpdaterState state;
  state.last_checked_utc = 1700000000;
  state.cached_latest_version = "2.0.0";
  ASSERT_TRUE(up::save_updater_state(state).has_value());
  EXPECT_EQ(read_state(),
            "{\n  \"auto_check_enabled\": true,\n  \"check_interval_hours\": 12,\n  \"last_checked_utc\": 1700000000,\n"
            "  \"skipped_version\": null,\n  \"cached_latest_version\": \"2.0.0\",\n"
            "  \"last_failed_install_version\": null\n}");
  EXPECT_EQ(up::load_updater_state(), state);

  // The cached version saved above survives, so the call updates the stored state and does not
  // start from defaults.
  auto failed = up::record_failed_install("  v2.0.0 ");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->last_failed_install_version, "2.0.0");
  EXPECT_EQ(failed->cached_latest_version, "2.0.0");
  EXPECT_EQ(up::load_updater_state(), *failed);

  // Stripping the v letters leaves nothing, and an empty version clears the field.
  auto cleared = up::record_failed_install("vvV");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->last_failed_install_version);
  EXPECT_FALSE(up::load_updater_state().last_failed_install_version);

  UpdaterState bad;
  // The byte 0xff cannot occur in UTF-8, so this text cannot be encoded as JSON.
  bad.skipped_version = "\xff";
  auto r = up::save_updater_state(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument);
  EXPECT_TRUE(std::string(r.error().message()).starts_with("Failed encoding updater state: "));
  EXPECT_FALSE(up::load_updater_state().skipped_version);  // the file kept its content
}

TEST(UpdaterSwitches, EnvFlagAndAutoUpdate) {
  // Only 1, yes and true switch the flag on, in either case and with outer white space ignored.
  // The nullopt row leaves the variable out, which is distinct from setting it to empty text.
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {std::nullopt, false}, {"1", true},    {" Yes ", true}, {"TRUE", true}, {"yes\n", true},
      {"on", false},         {"2", false},   {"", false},     {"y", false},   {"\xff", false},
  };
  for (const auto& [value, expected] : rows) {
    SCOPED_TRACE(value.value_or("<unset>"));
    oslayer::env::VariableMap vars;
    if (value) vars["VESK_DISABLE_AUTO_UPDATE"] = *value;
    oslayer::env::ScopedVariables env(vars);
    EXPECT_EQ(up::env_flag("VESK_DISABLE_AUTO_UPDATE"), expected);
    EXPECT_EQ(up::auto_update_disabled(), expected);
  }
  // The first flag reads as off here, so VESK_UPDATE_REEXEC alone must be enough to disable
  // updates.
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_DISABLE_AUTO_UPDATE", "0"},
                                                              {"VESK_UPDATE_REEXEC", "true"}});
  EXPECT_TRUE(up::auto_update_disabled());
}

}  // namespace updater_state_test
