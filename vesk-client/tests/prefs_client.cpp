/*
 * Checks how client preferences are loaded from and saved to client-prefs.toml, and what the
 * built-in project presets contain. The file tests point VESK_CONFIG_DIR at a temporary directory,
 * write the file by hand and compare the loaded record with the defaults. Loading never reports an
 * error: whatever cannot be read turns into defaults. Saving does report one, and must then leave
 * no file behind. The preset tests need no files and compare the returned text and rules with
 * literals.
 */
#include "vesk-client/prefs/prefs.hpp"

#include <stdlib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::prefs {
namespace prefs_client_test {

class PrefsFileTest : public ::testing::Test {
 protected:
  // The loader takes no path, so the environment variable is the only way to steer it here. It is
  // process-wide and has to be set before each load or save.
  void SetUp() override { ::setenv("VESK_CONFIG_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VESK_CONFIG_DIR"); }

  vesk_testing::TempDir dir;
  // Initialised from dir, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::filesystem::path file = dir.path() / "client-prefs.toml";
};

TEST_F(PrefsFileTest, MissingFileLoadsTheDefaults) {
  const auto prefs = load_client_preferences();
  EXPECT_EQ(prefs, records::default_preferences());
  EXPECT_EQ(prefs.commit_templates.size(), 3u);
  EXPECT_EQ(prefs.external_tools.size(), 6u);
  EXPECT_EQ(prefs.external_tools.at(".wav"), "internal-waveform");
  // Loading must not write the defaults back; a missing file stays missing.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Keys absent from the file keep their default values, so comparing the whole record shows that
// setting one key disturbs no other.
TEST_F(PrefsFileTest, PartialFileIsFilledFromTheDefaults) {
  vesk_testing::write_file(file, "upload_limit_mbps = 5\n");
  auto expected = records::default_preferences();
  expected.upload_limit_mbps = 5;
  const auto prefs = load_client_preferences();
  EXPECT_EQ(prefs, expected);
  // The limit is converted to bytes per second with binary units: 5 * 1024 * 1024 = 5,242,880.
  EXPECT_EQ(sync::rate_for_limit(prefs.upload_limit_mbps), 5'242'880u);
}

// A damaged file reads as the defaults and is left exactly as it was, until
// the user saves.
TEST_F(PrefsFileTest, UnreadableFileLoadsTheDefaultsAndStaysUntouched) {
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  // One bad value discards the whole file instead of just its own key. The empty file is valid
  // TOML without keys and reaches the same result by way of the defaults.
  const Case cases[] = {
      {"not toml", "upload_limit_mbps = = 5\n[[[\n"},
      {"wrong type", "upload_limit_mbps = \"fast\"\n"},
      {"not utf-8", std::string("default_diff_tool = \"\xff\xfe\"\n")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(file, c.bytes);
    EXPECT_EQ(load_client_preferences(), records::default_preferences());
    EXPECT_EQ(vesk_testing::read_file(file), c.bytes);
  }
  // A folder where the file should be reads as missing.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_client_preferences(), records::default_preferences());
}

TEST_F(PrefsFileTest, UnserializableRecordWritesNothing) {
  auto prefs = records::default_preferences();
  // A lone 0xff byte is never valid UTF-8, so the record cannot be written as TOML. The error has
  // to come before the file is created, as the last check shows.
  prefs.default_diff_tool = "\xff";
  auto saved = save_client_preferences(prefs);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument);
  EXPECT_TRUE(saved.error().message().starts_with("Serialize client-prefs.toml: ")) << saved.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Keys are neither trimmed nor case-folded. "unreal", "ostrel" and "game-studio-kzr" share one
// preset, while "Unreal" and "unreal " with a trailing space match nothing and get the general
// one, as does an empty key.
TEST(Presets, KeysAreComparedExactly) {
  struct Case {
    std::string_view key;
    std::string_view first_line;
    std::size_t rules;
    std::string_view first_rule;
  };
  // The escapes E2 80 94 are the UTF-8 bytes of a long dash. The space after them also ends the
  // last escape, which would otherwise swallow any hex digit that followed.
  const Case cases[] = {
      {"unreal", "# Vesk 2.0 \xE2\x80\x94 Ostrel Game Engine / Unreal Preset\n", 8, "*.uasset"},
      {"ostrel", "# Vesk 2.0 \xE2\x80\x94 Ostrel Game Engine / Unreal Preset\n", 8, "*.uasset"},
      {"game-studio-kzr", "# Vesk 2.0 \xE2\x80\x94 Ostrel Game Engine / Unreal Preset\n", 8, "*.uasset"},
      {"art-dcc", "# Vesk 2.0 \xE2\x80\x94 Art / DCC Studio Preset\n", 6, "*.blend"},
      {"Unreal", "# Vesk 2.0 \xE2\x80\x94 Code & General Preset\n", 2, "*.bin"},
      {"", "# Vesk 2.0 \xE2\x80\x94 Code & General Preset\n", 2, "*.bin"},
      {"unreal ", "# Vesk 2.0 \xE2\x80\x94 Code & General Preset\n", 2, "*.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto text = ignore_template_for_preset(c.key);
    EXPECT_TRUE(text.starts_with(c.first_line));
    EXPECT_TRUE(text.ends_with("\n"));
    const auto rules = lock_policy_rules_for_preset(c.key);
    // ASSERT stops the test on a wrong count, so front() below is never called on an empty list.
    ASSERT_EQ(rules.size(), c.rules);
    EXPECT_EQ(rules.front().pattern, c.first_rule);
  }
}

// Pins the complete output of all three presets, so any edit to a template or rule list has to be
// repeated here. Vectors are compared element by element, which makes the order of the rules part
// of the check.
TEST(Presets, TemplatesAndRulesInFull) {
  EXPECT_EQ(ignore_template_for_preset(""),
            "# Vesk 2.0 \xE2\x80\x94 Code & General Preset\ntarget/\nbuild/\ndist/\nnode_modules/\n*.log\n*.tmp\n"
            ".DS_Store\nThumbs.db\n");
  EXPECT_EQ(ignore_template_for_preset("art-dcc"),
            "# Vesk 2.0 \xE2\x80\x94 Art / DCC Studio Preset\n*.blend1\n*.blend2\n*.autosave\n*~\nThumbs.db\n"
            ".DS_Store\nCache/\nRenders/Temp/\n*.tmp\n");
  EXPECT_EQ(ignore_template_for_preset("unreal"),
            "# Vesk 2.0 \xE2\x80\x94 Ostrel Game Engine / Unreal Preset\nBinaries/\nDerivedDataCache/\n"
            "Intermediate/\nSaved/\nBuild/\n.vs/\n.vscode/\n.idea/\n*.sln\n*.suo\n*.opensdf\n*.sdf\n*.VC.db\n"
            "*.pdb\n*.ilk\n*.obj\n*.log\n*.tmp\n");
  using R = LockPolicyRule;
  EXPECT_EQ(lock_policy_rules_for_preset(""), (std::vector<R>{{"*.bin", "auto"}, {"*.db", "required"}}));
  EXPECT_EQ(lock_policy_rules_for_preset("art-dcc"),
            (std::vector<R>{{"*.blend", "required"},
                            {"*.fbx", "required"},
                            {"*.psd", "required"},
                            {"*.spp", "required"},
                            {"*.zpr", "required"},
                            {"*.wav", "required"}}));
  EXPECT_EQ(lock_policy_rules_for_preset("ostrel"),
            (std::vector<R>{{"*.uasset", "required"},
                            {"*.omap", "required"},
                            {"*.umap", "required"},
                            {"*.fbx", "required"},
                            {"*.psd", "required"},
                            {"*.wav", "required"},
                            {"*.png", "auto"},
                            {"*.tga", "auto"}}));
}

}  // namespace prefs_client_test
}  // namespace vesk_client::prefs
