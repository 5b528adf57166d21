#include "vesk-client/records/registry_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::records {
namespace {

using vesk_core::CoreErrorKind;

TEST(NormalizeWorkspacePath, WindowsPathTextRules) {
  struct Case {
    std::string in;
    std::string key;
  };
  const Case cases[] = {
      {"C:/Work/Game/", R"(C:\Work\Game)"},
      {R"(C:\Work\\Game)", R"(C:\Work\Game)"},
      {R"(\\?\C:\Work\Game)", R"(C:\Work\Game)"},
      {R"(\\?\UNC\srv\share\ws\)", R"(\\srv\share\ws)"},
      {R"(\\?\unc\srv\share)", R"(\\srv\share)"},
      {R"(\\srv\share\ws)", R"(\\srv\share\ws)"},
      {R"(C:\)", R"(C:\)"},
      {"C:", "C:"},
      {R"(\)", R"(\)"},
      {R"(\\\)", R"(\\)"},
      {"", ""},
      {"/tmp//ws/", R"(\tmp\ws)"},
      {R"(c:\A\.\..\b)", R"(c:\A\.\..\b)"},
      {"rel/dir", R"(rel\dir)"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_workspace_path(c.in), c.key) << c.in;
}

struct RegistryTest : ::testing::Test {
  vesk_testing::TempDir dir;
  std::filesystem::path config = dir / "config";
  std::filesystem::path file = config / "mounted-workspaces.json";
};

TEST_F(RegistryTest, RegistersEachWorkspaceOnceByKey) {
  const std::filesystem::path ws = dir / "ws";
  ASSERT_TRUE(register_mounted_workspace(config, ws));
  EXPECT_EQ(vesk_testing::read_file(file),
            "{\n  \"schema_version\": 1,\n  \"workspaces\": [\n    \"" + ws.string() + "\"\n  ]\n}");
  EXPECT_TRUE(std::filesystem::exists(config / "mounted-workspaces.json.lock"));

  // Same folder written differently: no second entry, no rewrite.
  const auto before = std::filesystem::last_write_time(file);
  const std::string before_text = vesk_testing::read_file(file);
  ASSERT_TRUE(register_mounted_workspace(config, ws.string() + "//"));
  EXPECT_EQ(vesk_testing::read_file(file), before_text);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  ASSERT_TRUE(register_mounted_workspace(config, dir / "other"));
  auto read = read_mounted_registry(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workspaces, (std::vector<std::string>{ws.string(), (dir / "other").string()}));
}

TEST_F(RegistryTest, KeepsVersionZeroAndRefusesNewerFiles) {
  vesk_testing::write_file(file, R"({"schema_version": 0, "workspaces": [], "extra": 1})");
  ASSERT_TRUE(register_mounted_workspace(config, "/w"));
  EXPECT_EQ(vesk_testing::read_file(file), "{\n  \"schema_version\": 0,\n  \"workspaces\": [\n    \"/w\"\n  ]\n}");

  const std::string newer = R"({"schema_version": 2, "workspaces": []})";
  vesk_testing::write_file(file, newer);
  auto r = register_mounted_workspace(config, "/w2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
  EXPECT_NE(r.error().to_string().find("mounted-workspaces.json format version 2"), std::string::npos);
  EXPECT_EQ(vesk_testing::read_file(file), newer);
}

TEST_F(RegistryTest, ACorruptFileIsSetAsideAndTheNextRegistrationStartsAfresh) {
  vesk_testing::write_file(file, "not json");
  auto r = register_mounted_workspace(config, "/w");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Serialization);
  EXPECT_TRUE(r.error().to_string().starts_with(
      "Serialization error: Corrupt mounted-workspaces.json quarantined at Some(\"" + config.string() +
      "/mounted-workspaces.json.corrupt."))
      << r.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_TRUE(register_mounted_workspace(config, "/w"));
  auto read = read_mounted_registry(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workspaces, std::vector<std::string>{"/w"});
  EXPECT_EQ(read->schema_version, 1u);
}

}  // namespace
}  // namespace vesk_client::records
