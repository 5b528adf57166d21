/*
 * Tests the registry of mounted workspaces: the text key by which two spellings of a path count as
 * one, the JSON file that registration reads and rewrites, and the filtered list that loading
 * returns. Damaged and newer files take different paths. A corrupt file is moved aside, so a later
 * registration can start over, while a file with a newer schema stays in place unchanged. The last
 * test has two processes register at the same time and counts the entries that survive.
 */
#include "vesk-client/records/registry_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::records {
namespace records_registry_file_test {

using vesk_core::error::CoreErrorKind;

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

// Calls that register or load get only config, while tests write and read file directly, so the
// file name here must be the one those calls use.
struct RegistryTest : ::testing::Test {
  vesk_testing::TempDir dir;
  std::filesystem::path config = dir / "config";
  std::filesystem::path file = config / "mounted-workspaces.json";
};

TEST_F(RegistryTest, RegistersEachWorkspaceOnceByKey) {
  const std::filesystem::path ws = dir / "ws";
  ASSERT_TRUE(register_mounted_workspace(config, ws));
  // The entry is stored as the caller spelled it, with forward slashes; the normalised key serves
  // only for comparison. The text ends at the brace with no line break.
  EXPECT_EQ(vesk_testing::read_file(file),
            "{\n  \"schema_version\": 1,\n  \"workspaces\": [\n    \"" + ws.string() + "\"\n  ]\n}");
  EXPECT_TRUE(std::filesystem::exists(config / "mounted-workspaces.json.lock"));

  // Same folder written differently: no second entry, no rewrite.
  const auto before = std::filesystem::last_write_time(file);
  const std::string before_text = vesk_testing::read_file(file);
  // The trailing "//" disappears in the key, so this matches the stored entry.
  ASSERT_TRUE(register_mounted_workspace(config, ws.string() + "//"));
  EXPECT_EQ(vesk_testing::read_file(file), before_text);
  // Equal text alone would not reveal a rewrite with the same bytes; the time stamp does.
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  ASSERT_TRUE(register_mounted_workspace(config, dir / "other"));
  auto read = read_mounted_registry(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workspaces, (std::vector<std::string>{ws.string(), (dir / "other").string()}));
}

TEST_F(RegistryTest, KeepsVersionZeroAndRefusesNewerFiles) {
  // The older version number survives the rewrite, but the unknown field "extra" does not.
  vesk_testing::write_file(file, R"({"schema_version": 0, "workspaces": [], "extra": 1})");
  ASSERT_TRUE(register_mounted_workspace(config, "/w"));
  EXPECT_EQ(vesk_testing::read_file(file), "{\n  \"schema_version\": 0,\n  \"workspaces\": [\n    \"/w\"\n  ]\n}");

  // A rewrite would lose fields this code does not know, so a higher version has to be refused
  // with the file left as it was.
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
  // This call fails even though it has already moved the bad file away. The workspace is not
  // registered until the caller tries again.
  auto r = register_mounted_workspace(config, "/w");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Serialization);
  // Only the start of the message is compared; what follows ".corrupt." in the name is left open.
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

// A folder that holds a workspace database, as the live check looks for it.
std::filesystem::path make_workspace(const std::filesystem::path& root) {
  // The content is mere filler text, so the live check passes on a file that is no real database.
  vesk_testing::write_file(root / ".vesk" / "workspace.mdb", "db");
  return root;
}

TEST_F(RegistryTest, LoadKeepsLiveWorkspacesInFileOrderAndLeavesTheFileAlone) {
  const auto b = make_workspace(dir / "b");
  const auto a = make_workspace(dir / "a");
  const auto gone = make_workspace(dir / "gone");
  ASSERT_TRUE(register_mounted_workspace(config, b));
  ASSERT_TRUE(register_mounted_workspace(config, gone));
  ASSERT_TRUE(register_mounted_workspace(config, a));
  // Removed only after registering, so its entry is still in the file when loading looks for it.
  std::filesystem::remove_all(gone);
  const std::string before = vesk_testing::read_file(file);
  // Expects b before a, the order of registration and not of names. The dead entry is left out of
  // the result but stays in the file.
  EXPECT_EQ(load_mounted_registry(config), (std::vector<std::filesystem::path>{b, a}));
  EXPECT_EQ(vesk_testing::read_file(file), before);
  EXPECT_TRUE(load_mounted_registry(dir / "no-config").empty());
}

TEST_F(RegistryTest, LoadWarnsAndGivesNothingForUnreadableFiles) {
  struct Case {
    std::string what;
    std::string text;
    bool set_aside;
  };
  const std::vector<Case> cases{
      {"corrupt", "{not json", true},
      {"newer schema", R"({"schema_version": 2, "workspaces": ["/w"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vesk_testing::write_file(file, c.text);
    // Must exist before the load, since the warning is emitted during that call.
    vesk_testing::CapturedEvents events;
    EXPECT_TRUE(load_mounted_registry(config).empty());
    const auto warnings = events.warnings();
    // Loading returns a bare list, so this one warning is what tells a failed read from an empty
    // registry.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Failed loading mounted-workspaces.json");
    ASSERT_EQ(warnings[0].fields.size(), 2u);
    EXPECT_EQ(warnings[0].fields[0].name, "path");
    EXPECT_EQ(warnings[0].fields[0].value, file.string());
    EXPECT_EQ(warnings[0].fields[1].name, "error");
    if (c.set_aside) {
      EXPECT_FALSE(std::filesystem::exists(file));
      ASSERT_TRUE(register_mounted_workspace(config, "/fresh"));
      EXPECT_EQ(read_mounted_registry(file)->workspaces, std::vector<std::string>{"/fresh"});
    } else {
      EXPECT_EQ(vesk_testing::read_file(file), c.text);
    }
    std::filesystem::remove(file);
  }
}

TEST_F(RegistryTest, TwoProcessesRegisteringAtOnceKeepBoth) {
  // Created before the fork, so the children compete for the registry file and not for making the
  // folder.
  std::filesystem::create_directories(config);
  auto register_from_child = [&](std::string root) {
    return vesk_testing::ChildProcess::fork([this, root](vesk_testing::ChildLink& link) {
      // Reports ready and then blocks, so the parent can release both children together and their
      // loops overlap.
      link.send("ready");
      (void)link.receive();
      for (int i = 0; i < 20; ++i) {
        if (!register_mounted_workspace(config, root + std::to_string(i))) return 1;
      }
      return 0;
    });
  };
  auto one = register_from_child("/one/");
  auto two = register_from_child("/two/");
  ASSERT_EQ(one.receive(), "ready");
  ASSERT_EQ(two.receive(), "ready");
  one.send("go");
  two.send("go");
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  auto read = read_mounted_registry(file);
  ASSERT_TRUE(read);
  // Two children with 20 distinct paths each make 40. If one process rewrote the file from a stale
  // read, entries of the other would vanish and the count would fall short.
  EXPECT_EQ(read->workspaces.size(), 40u);
}

}  // namespace records_registry_file_test
}  // namespace vesk_client::records
