// Tool settings resolution, presets and command lines, against injected
// environments and temporary folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "vesk-client/difftool/command.hpp"
#include "vesk-client/difftool/presets.hpp"
#include "vesk-client/difftool/settings.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace difftool_settings_test {

namespace fs = std::filesystem;
using vesk_client::difftool::build_tool_command;
using vesk_client::difftool::ToolValues;
using vesk_client::records::DiffToolConfig;
using vesk_core::error::CoreErrorKind;

// A machine laid out in a temporary folder: config folder, roaming folder,
// local app data and a PATH folder, all empty until a test fills them.
class Machine : public ::testing::Test {
 protected:
  // Failures are reported with EXPECT because the ASSERT macros return from the enclosing
  // function, which a constructor does not allow. The folders are made under dir_, which is
  // already constructed when this body runs.
  Machine() {
    for (const char* sub : {"config", "roaming", "local", "bin", "bin2", "cwd"}) {
      EXPECT_TRUE(oslayer::dirs::create_dir_all(dir_ / sub));
    }
  }

  // Returns a new map on each call, so a test can add or erase entries without affecting another.
  // PATH lists bin before bin2, which lets a test put the same name in both and see which folder
  // wins. MIRVEX_BIN and the ProgramFiles variables are left out, and tests that need them add
  // them.
  oslayer::env::VariableMap base_env() const {
    return {{"VESK_CONFIG_DIR", (dir_ / "config").string()},
            {"APPDATA", (dir_ / "roaming").string()},
            {"LOCALAPPDATA", (dir_ / "local").string()},
            {"HOME", dir_.path().string()},
            {"PATH", (dir_ / "bin").string() + ":" + (dir_ / "bin2").string()}};
  }

  // Creates the parent folders first, so callers can name deep paths directly. A failed ASSERT
  // here leaves this helper but not the calling test, which carries on.
  static void touch(const fs::path& path) {
    ASSERT_TRUE(oslayer::dirs::create_dir_all(path.parent_path()));
    vesk_testing::write_file(path, "#!/bin/sh\n");
  }

  vesk_testing::TempDir dir_{"vesk-difftool"};
};

TEST_F(Machine, ResolutionOrder) {
  // An empty optional means the variable or file is left out altogether. That differs from a blank
  // string, which is present but has no usable content.
  struct Case {
    const char* what;
    std::optional<std::string> mirvex_bin;
    std::optional<std::string> diff_tool_toml;
    std::optional<std::string> config_integration;
    std::optional<std::string> roaming_integration;
    bool mirvex_installed;
    std::string expected_name;
    std::string expected_binary;  // "@" stands for the test folder
  };
  // The rows pin the precedence: MIRVEX_BIN, then diff-tool.toml in the config folder, then
  // mirvex-integration.toml there, then the one in the roaming Vesk folder, then detection, then
  // the built-in defaults. A source with a blank binary or unreadable TOML yields to the next one.
  // The padding of MIRVEX_BIN is stripped, while a binary read from a file keeps its spaces, so "
  // r " comes back unchanged.
  const std::vector<Case> cases = {
      {"MIRVEX_BIN blank is ignored", "  \t ", "[diff_tool]\nname = \"p4merge\"\nbinary = \"p4\"\n", {}, {}, false,
       "p4merge", "p4"},
      {"MIRVEX_BIN padded wins over files", "  /opt/mx/mirvex.exe  ", "[diff_tool]\nbinary = \"p4\"\n", {}, {}, true,
       "mirvex", "/opt/mx/mirvex.exe"},
      {"diff-tool.toml with a blank binary is skipped", {}, "[diff_tool]\nname = \"x\"\nbinary = \"  \"\n",
       "[diff_tool]\nname = \"cfg\"\nbinary = \"c\"\n", "[diff_tool]\nname = \"roam\"\nbinary = \"r\"\n", false,
       "cfg", "c"},
      {"invalid files are passed over", {}, "[diff_tool]\nbinary = 3\n", "not toml [[[",
       "[diff_tool]\nname = \"roam\"\nbinary = \" r \"\n", false, "roam", " r "},
      {"a duplicated key makes the file invalid", {}, "[diff_tool]\nbinary = \"a\"\nbinary = \"b\"\n", {}, {}, false,
       "mirvex", ""},
      {"detection after the files", {}, {}, {}, "[diff_tool]\nbinary = \"\"\n", true, "mirvex",
       "@/bin2/mirvex.exe"},
      {"nothing configured", {}, {}, {}, {}, false, "mirvex", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per row keeps files written for one case from being picked up by the next.
    // LOCALAPPDATA still points into the fixture's folder, where this test installs nothing.
    vesk_testing::TempDir scratch{"vesk-difftool-case"};
    auto env = base_env();
    env["VESK_CONFIG_DIR"] = (scratch / "config").string();
    env["APPDATA"] = (scratch / "roaming").string();
    env["PATH"] = (scratch / "bin").string() + ":" + (scratch / "bin2").string();
    if (c.mirvex_bin) env["MIRVEX_BIN"] = *c.mirvex_bin;
    if (c.diff_tool_toml) vesk_testing::write_file(scratch / "config/diff-tool.toml", *c.diff_tool_toml);
    if (c.config_integration) {
      vesk_testing::write_file(scratch / "config/mirvex-integration.toml", *c.config_integration);
    }
    if (c.roaming_integration) {
      vesk_testing::write_file(scratch / "roaming/Vesk/mirvex-integration.toml", *c.roaming_integration);
    }
    // Installed in the second PATH folder while the first is not even created here, so detection
    // has to step past a missing entry.
    if (c.mirvex_installed) touch(scratch / "bin2/mirvex.exe");
    const oslayer::env::ScopedVariables scope{env};
    const DiffToolConfig config = vesk_client::difftool::resolve_diff_tool_config();
    EXPECT_EQ(config.name, c.expected_name);
    std::string expected = c.expected_binary;
    // "@/bin2/mirvex.exe" loses its first character and becomes the scratch path followed by
    // "/bin2/mirvex.exe". The real path is not known when the table is built.
    if (expected.starts_with("@")) expected = scratch.path().string() + expected.substr(1);
    EXPECT_EQ(config.binary, expected);
  }
}

// Keys absent from the file keep their default values, so the name stays "mirvex" although the
// binary is meld. The name alone is enough for is_mirvex() to hold, and such a file is therefore
// treated as Mirvex.
TEST_F(Machine, BinaryOnlyFileReadsAsMirvexDefaults) {
  vesk_testing::write_file(dir_ / "config/diff-tool.toml", "[diff_tool]\nbinary = \"/usr/bin/meld\"\n");
  const oslayer::env::ScopedVariables scope{base_env()};
  const DiffToolConfig config = vesk_client::difftool::resolve_diff_tool_config();
  DiffToolConfig expected;
  expected.binary = "/usr/bin/meld";
  EXPECT_EQ(config, expected);
  EXPECT_TRUE(config.is_mirvex());
}

TEST_F(Machine, RoamingFolderFallsBackToTheConfigFolder) {
  auto env = base_env();
  // APPDATA and HOME both go, so neither can supply a roaming folder. The config folder then takes
  // that role with the Vesk subfolder still appended, which is why the file sits in config/Vesk
  // and not directly in config.
  env.erase("APPDATA");
  env.erase("HOME");
  vesk_testing::write_file(dir_ / "config/Vesk/mirvex-integration.toml", "[diff_tool]\nbinary = \"mx\"\n");
  const oslayer::env::ScopedVariables scope{env};
  EXPECT_EQ(vesk_client::difftool::resolve_diff_tool_config().binary, "mx");
}

TEST_F(Machine, DetectionCandidateOrder) {
  auto env = base_env();
  env["ProgramFiles"] = (dir_ / "pf").string();
  env["ProgramFiles(x86)"] = (dir_ / "pf86").string();
  // Listed from highest to lowest priority: PATH, two places under local app data, then the two
  // program folders. The loop below depends on this order.
  const std::vector<fs::path> candidates = {
      dir_ / "bin2/mirvex.exe",        dir_ / "local/Programs/Mirvex/mirvex.exe", dir_ / "local/Mirvex/mirvex.exe",
      dir_ / "pf/Mirvex/mirvex.exe",   dir_ / "pf86/Mirvex/mirvex.exe",
  };
  for (const auto& c : candidates) touch(c);
  // A folder of that name is no executable.
  ASSERT_TRUE(oslayer::dirs::create_dir_all(dir_ / "bin/mirvex.exe"));
  const oslayer::env::ScopedVariables scope{env};
  // All candidates exist at the start. Each pass expects the best remaining one and then deletes
  // it, so the next pass can succeed only if the search falls through to the following place.
  for (const auto& c : candidates) {
    SCOPED_TRACE(c.string());
    EXPECT_EQ(vesk_client::difftool::find_executable(), c);
    ASSERT_TRUE(oslayer::file::remove_file(c));
  }
  // The folder bin/mirvex.exe is still on PATH at this point, so an empty result also shows that a
  // directory does not count as a match.
  EXPECT_EQ(vesk_client::difftool::find_executable(), std::nullopt);
}

TEST_F(Machine, ToolBinaryLookup) {
  touch(dir_ / "bin2/code.cmd");
  touch(dir_ / "bin/kdiff3");
  touch(dir_ / "bin2/kdiff3.exe");
  touch(dir_ / "bin2/BComp.bat");
  touch(dir_ / "bin/BComp.cmd");
  touch(dir_ / "tools/p4merge");
  // With POSIX paths a backslash is an ordinary character, so this makes one file in bin whose
  // name is literally tools\meld.
  touch(dir_ / "bin/tools\\meld");  // would be found if PATH were searched
  const oslayer::env::ScopedVariables scope{base_env()};
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  // Surrounding blanks are dropped before the lookup, and blank text finds nothing. A bare name is
  // tried in the PATH folders with and without an extension: "code" is found as bin2/code.cmd, and
  // "kdiff3" as the plain file in bin ahead of the .exe in bin2. Text containing either kind of
  // separator is taken as a path.
  const std::vector<Case> cases = {
      {"code", dir_ / "bin2/code.cmd"},
      {"  kdiff3 ", dir_ / "bin/kdiff3"},
      {"BComp", dir_ / "bin/BComp.cmd"},  // folder order before extension order
      {(dir_ / "tools/p4merge").string(), dir_ / "tools/p4merge"},
      {(dir_ / "tools/missing").string(), std::nullopt},
      {"tools\\meld", std::nullopt},  // a relative path naming no file: PATH is not searched
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vesk_client::difftool::resolve_tool_binary(c.text), c.expected);
  }
}

TEST_F(Machine, BareNameIsNeverTakenFromTheCurrentFolder) {
  touch(dir_ / "cwd/p4merge");
  // The current folder belongs to the whole process, so it is saved here and put back at the end.
  // Otherwise later tests would run inside a temporary folder that the fixture is about to remove.
  const auto previous = fs::current_path();
  fs::current_path(dir_ / "cwd");
  const oslayer::env::ScopedVariables scope{base_env()};
  // EXPECT keeps the test going after a mismatch, so the line that restores the current folder is
  // still reached.
  EXPECT_EQ(vesk_client::difftool::resolve_tool_binary("p4merge"), std::nullopt);
  // The same name is now placed on PATH. Finding it shows that the earlier miss was about the
  // location and not the name, and that the miss was not remembered between calls.
  touch(dir_ / "bin2/p4merge");
  EXPECT_EQ(vesk_client::difftool::resolve_tool_binary("p4merge"), dir_ / "bin2/p4merge");
  fs::current_path(previous);
}

// Separate blocks end one set of variables before the next begins. They cover nothing configured,
// a configured tool that cannot be found, and a configured tool that can. The first two share the
// NotFound kind, so only the message tells them apart.
TEST_F(Machine, FindToolBinaryErrors) {
  {
    const oslayer::env::ScopedVariables scope{base_env()};
    const auto tool = vesk_client::difftool::find_tool_binary();
    ASSERT_FALSE(tool);
    EXPECT_EQ(tool.error().kind(), CoreErrorKind::NotFound);
    EXPECT_EQ(tool.error().message(), vesk_client::difftool::kMirvexNotDetected);
    // The not-detected message goes with a fully default config, whose binary is empty. There is
    // no configured name to quote in that case.
    EXPECT_EQ(vesk_client::difftool::resolve_diff_tool_config(), DiffToolConfig{});
  }
  {
    auto env = base_env();
    env["MIRVEX_BIN"] = " nowhere-tool ";
    const oslayer::env::ScopedVariables scope{env};
    const auto tool = vesk_client::difftool::find_tool_binary();
    ASSERT_FALSE(tool);
    EXPECT_EQ(tool.error().kind(), CoreErrorKind::NotFound);
    EXPECT_EQ(tool.error().message(), "Configured diff/merge tool binary not found at `nowhere-tool`");
  }
  {
    touch(dir_ / "bin/code.cmd");
    vesk_testing::write_file(dir_ / "config/diff-tool.toml", "[diff_tool]\nname = \"vscode\"\nbinary = \" code \"\n");
    const oslayer::env::ScopedVariables scope{base_env()};
    const auto tool = vesk_client::difftool::find_tool_binary();
    ASSERT_TRUE(tool) << tool.error().to_string();
    // The config keeps the text as written in the file, blanks included, while the lookup uses the
    // trimmed name. Anything that launches the tool needs resolved_path, not config.binary.
    EXPECT_EQ(tool->config.binary, " code ");
    EXPECT_EQ(tool->resolved_path, dir_ / "bin/code.cmd");
  }
}

TEST(DiffToolConfig, IsMirvex) {
  struct Case {
    std::string name;
    std::string binary;
    bool expected;
  };
  // Either the name or the file name of the binary is enough, and case is ignored.
  // C:\Tools\MIRVEX.EXE matches because backslashes separate folders too and the .exe ending is
  // optional. A folder called mirvex does not count, and neither does a longer file name such as
  // mirvex-old.exe.
  const std::vector<Case> cases = {
      {"MirVex", "/usr/bin/meld", true},
      {"kdiff3", R"(C:\Tools\MIRVEX.EXE)", true},
      {"kdiff3", "/opt/Mirvex/mirvex", true},
      {"kdiff3", "/opt/mirvex/kdiff3", false},
      {"kdiff3", "mirvex-old.exe", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    DiffToolConfig config;
    config.name = c.name;
    config.binary = c.binary;
    EXPECT_EQ(config.is_mirvex(), c.expected) << c.name << " " << c.binary;
  }
}

TEST(DiffToolToml, ParseAndRender) {
  // The document is well-formed TOML, but the value has the wrong type: text where a boolean
  // belongs. It is rejected and not silently replaced by a default.
  const auto bad = vesk_client::difftool::parse_diff_tool_toml("[diff_tool]\ntrust_exit_code = \"yes\"\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_TRUE(bad.error().message().starts_with("Invalid diff-tool TOML: ")) << bad.error().message();

  DiffToolConfig config;
  config.name = "kdiff3";
  // Backslashes are escape characters in ordinary TOML strings, so this path survives the round
  // trip only if rendering quotes it properly.
  config.binary = R"(C:\Program Files\KDiff3\kdiff3.exe)";
  // An emptied list has to be written out and read back as empty. If rendering dropped it, parsing
  // could not tell it from a key left to its default.
  config.changeset_args.clear();
  const auto text = vesk_client::difftool::render_diff_tool_toml(config);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("# Vesk Diff/Merge Tool Configuration\n[diff_tool]\n")) << *text;
  const auto back = vesk_client::difftool::parse_diff_tool_toml(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);
}

TEST_F(Machine, SaveWritesTheRenderedDocumentAtomically) {
  const oslayer::env::ScopedVariables scope{base_env()};
  DiffToolConfig config;
  config.binary = "/opt/mirvex.exe";
  const auto path = vesk_client::difftool::save_diff_tool_config(config);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, dir_ / "config/diff-tool.toml");
  EXPECT_EQ(vesk_testing::read_file(*path), *config.to_toml_document());

  // The contents are captured after the good save, and the binary is then changed, so any part of
  // the second save reaching the file would show up in the comparison.
  const std::string before = vesk_testing::read_file(*path);
  config.binary = "/other";
  oslayer::fault::Guard faults;
  // Only the rename is made to fail. The save must report that, and the old file must remain
  // whole, which holds as long as new text goes to another file first and replaces the target by
  // renaming.
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(2, 20));
  EXPECT_FALSE(vesk_client::difftool::save_diff_tool_config(config));
  EXPECT_EQ(vesk_testing::read_file(*path), before);
}

TEST_F(Machine, Presets) {
  const oslayer::env::ScopedVariables scope{base_env()};
  const auto presets = vesk_client::difftool::diff_tool_presets();
  std::vector<std::string> names;
  for (const auto& p : presets) names.push_back(p.config.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mirvex", "p4merge", "vscode", "bcomp", "kdiff3"}));
  // With no Mirvex on this machine the preset falls back to the bare name, which leaves the search
  // to launch time.
  EXPECT_EQ(presets[0].config.binary, "mirvex");  // not installed
  EXPECT_EQ(presets[0].config.merge_args, vesk_client::records::default_mirvex_merge_args());

  struct Case {
    std::string name;
    std::optional<std::string> override_binary;
    std::string expected_name;
    std::string expected_binary;
  };
  // Preset names are matched after trimming and without regard to case, and the canonical
  // lower-case name is what gets stored. A blank override counts as none, so p4merge keeps its own
  // binary, while " /opt/kdiff3 " is stored trimmed.
  const std::vector<Case> cases = {
      {"  VsCode ", std::nullopt, "vscode", "code"},
      {"p4merge", "   ", "p4merge", "p4merge"},
      {"KDIFF3", " /opt/kdiff3 ", "kdiff3", "/opt/kdiff3"},
      {"mirvex", std::nullopt, "mirvex", "mirvex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = vesk_client::difftool::diff_tool_preset(c.name, c.override_binary);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->name, c.expected_name);
    EXPECT_EQ(saved->binary, c.expected_binary);
    // Choosing a preset also saves it to diff-tool.toml, replacing the choice of the previous row.
    // Reading the file back checks that the returned config and the stored one agree.
    const auto read_back =
        vesk_client::difftool::parse_diff_tool_toml(vesk_testing::read_file(dir_ / "config/diff-tool.toml"));
    ASSERT_TRUE(read_back);
    EXPECT_EQ(*read_back, *saved);
  }
  const auto p4 = vesk_client::difftool::diff_tool_preset("p4merge");
  ASSERT_TRUE(p4);
  EXPECT_FALSE(p4->trust_exit_code);
  EXPECT_TRUE(p4->changeset_args.empty());
  // A later launch looks the bare "mirvex" up on PATH and names it when absent.
  ASSERT_TRUE(vesk_client::difftool::diff_tool_preset("mirvex"));
  // The preset was chosen again just above because the p4merge call had overwritten the file. The
  // stored binary is not empty, so the error quotes `mirvex` and is not the general not-detected
  // message.
  const auto launch = vesk_client::difftool::find_tool_binary();
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().message(), "Configured diff/merge tool binary not found at `mirvex`");
}

TEST_F(Machine, UnknownPresetWritesNothing) {
  const oslayer::env::ScopedVariables scope{base_env()};
  // Shortened names are refused, so there is no prefix matching: "vs" does not select vscode. The
  // message quotes the name as given, with the blanks of " p4 " intact.
  for (const char* name : {"vs", " p4 ", "kdiff"}) {
    const auto refused = vesk_client::difftool::diff_tool_preset(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().message(),
              fmt::format("Unknown diff tool preset '{}' (expected mirvex|p4merge|vscode|bcomp|kdiff3)", name));
  }
  EXPECT_FALSE(oslayer::file::status(dir_ / "config/diff-tool.toml")->exists());
}

TEST(BuildToolCommand, ItemRules) {
  struct Case {
    const char* what;
    std::vector<std::string> tmpl;
    ToolValues values;
    bool mirvex;
    bool structural;
    std::vector<std::string> expected;
  };
  // An item that becomes empty is dropped, and it takes the item before it along if that one
  // starts with two dashes. "-o" has a single dash and stays. For Mirvex, missing labels with a
  // value are appended, and "--ast" is added when structural is set. In the duplicate row the
  // template already holds "--ast" and "--label-left", so just "--label-right" and "R" are added
  // at the end.
  const std::vector<Case> cases = {
      {"option with an empty placeholder vanishes", {"--vesk-ipc", "$VESK_IPC", "x"}, {{"$VESK_IPC", ""}}, false,
       false, {"x"}},
      {"option with a value stays", {"--vesk-ipc", "$VESK_IPC"}, {{"$VESK_IPC", "pipe"}}, false, false,
       {"--vesk-ipc", "pipe"}},
      {"single-dash option stays", {"-o", "$MERGED"}, {{"$MERGED", ""}}, false, false, {"-o"}},
      {"placeholder inside an item", {"--out=$MERGED"}, {{"$MERGED", "/w/a b.txt"}}, false, false,
       {"--out=/w/a b.txt"}},
      {"item empty after replacement", {"$A$B", "k"}, {{"$A", ""}, {"$B", ""}}, false, false, {"k"}},
      {"unknown placeholder copied", {"$NOPE"}, {}, false, false, {"$NOPE"}},
      {"last option keeps its place", {"--wait"}, {{"$X", ""}}, false, false, {"--wait"}},
      {"non-Mirvex never gets labels or --ast", {"$LEFT", "$RIGHT"},
       {{"$LEFT", "l"}, {"$RIGHT", "r"}, {"$LABEL_LEFT", "L"}, {"$LABEL_RIGHT", "R"}}, false, true, {"l", "r"}},
      {"labels and --ast not duplicated", {"--ast", "--label-left", "$LABEL_LEFT", "$LEFT"},
       {{"$LEFT", "l"}, {"$LABEL_LEFT", "L"}, {"$LABEL_RIGHT", "R"}}, true, true,
       {"--ast", "--label-left", "L", "l", "--label-right", "R"}},
      {"empty label not appended", {"$LEFT"}, {{"$LEFT", "l"}, {"$LABEL_LEFT", ""}}, true, false, {"l"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_tool_command(c.tmpl, c.values, c.mirvex, c.structural), c.expected);
  }
}

TEST(BuildToolCommand, WorkedMirvexLists) {
  const DiffToolConfig mirvex;
  const ToolValues diff = {{"$LEFT", "/t/r4-a.txt"},
                           {"$RIGHT", "/w/a.txt"},
                           {"$LABEL_LEFT", "BASE (r4) — a.txt"},
                           {"$LABEL_RIGHT", "Working Copy — a.txt"}};
  const std::vector<std::string> plain = {"--tab",        "/t/r4-a.txt",       "/w/a.txt",
                                          "--label-left", "BASE (r4) — a.txt", "--label-right",
                                          "Working Copy — a.txt"};
  EXPECT_EQ(build_tool_command(mirvex.diff_args, diff, true, false), plain);
  std::vector<std::string> structural = plain;
  // The structural flag goes in front of everything, even "--tab", and the rest of the list is
  // unchanged.
  structural.insert(structural.begin(), "--ast");
  EXPECT_EQ(build_tool_command(mirvex.diff_args, diff, true, true), structural);

  ToolValues merge = {{"$LOCAL", "L"},          {"$BASE", "B"},           {"$REMOTE", "R"},
                      {"$MERGED", "M"},         {"$VESK_IPC", "pipe-1"}, {"$LABEL_LEFT", "ll"},
                      {"$LABEL_BASE", "lb"},    {"$LABEL_RIGHT", "lr"}};
  // Labels come out as left, right, base, although the files themselves are passed as local, base,
  // remote. Each label carries its own option, so the differing order does not mix them up.
  EXPECT_EQ(build_tool_command(mirvex.merge_args, merge, true, false),
            (std::vector<std::string>{"--tab", "--wait", "--local", "L", "--base", "B", "--remote", "R", "-o", "M",
                                      "--vesk-ipc", "pipe-1", "--label-left", "ll", "--label-right", "lr",
                                      "--label-base", "lb"}));
  // Emptying the pipe value removes both "--vesk-ipc" and its argument. Were the option left
  // behind, it would take "--label-left" as its value.
  merge["$VESK_IPC"] = "";
  EXPECT_EQ(build_tool_command(mirvex.merge_args, merge, true, false),
            (std::vector<std::string>{"--tab", "--wait", "--local", "L", "--base", "B", "--remote", "R", "-o", "M",
                                      "--label-left", "ll", "--label-right", "lr", "--label-base", "lb"}));
  // The label values are still in the map, yet none appear, because this call is not for Mirvex.
  // The order of files comes purely from the template, with the base first.
  const std::vector<std::string> kdiff3 = {"$BASE", "$LOCAL", "$REMOTE", "-o", "$MERGED"};
  EXPECT_EQ(build_tool_command(kdiff3, merge, false, false), (std::vector<std::string>{"B", "L", "R", "-o", "M"}));
}

TEST(ToolSideFiles, Names) {
  struct Case {
    std::string path;
    std::string label;
    std::string expected;
  };
  // The result is the label, a dash and the last path component, split at either slash. When no
  // usable name is left, file.bin stands in: for an empty path, for "art/", which ends in a
  // separator, and for bytes that are not valid UTF-8, as 0xFF cannot occur there.
  const std::vector<Case> cases = {
      {"art/hero.png", "base", "base-hero.png"},  {R"(art\ui\icon.psd)", "local", "local-icon.psd"},
      {"", "base", "base-file.bin"},              {"art/", "r42", "r42-file.bin"},
      {"a/\xff\xfe.bin", "base", "base-file.bin"}, {"hero.png", "r42", "r42-hero.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk_client::difftool::tool_side_file_name(c.path, c.label), c.expected);
}

TEST(ToolSideFiles, MergeTempDirIsFreshEachCall) {
  vesk_testing::TempDir tmp{"vesk-difftool-tmp"};
  // The folder named by TMPDIR does not exist yet, so the call has to create the whole chain down
  // to the new directory.
  const oslayer::env::ScopedVariables scope{oslayer::env::VariableMap{{"TMPDIR", (tmp / "t").string()}}};
  const auto a = vesk_client::difftool::merge_temp_dir();
  const auto b = vesk_client::difftool::merge_temp_dir();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp / "t/vesk-mirvex");
  EXPECT_EQ(a->filename().string().size(), 32u);
  EXPECT_TRUE(oslayer::file::status(*a)->is_directory());

  // A plain file takes the place of the temporary folder, so no directory can be created beneath
  // it. This fails whatever rights the user running the test has, unlike a folder with permissions
  // removed.
  vesk_testing::write_file(tmp / "blocked", "x");
  const oslayer::env::ScopedVariables blocked{oslayer::env::VariableMap{{"TMPDIR", (tmp / "blocked").string()}}};
  const auto failed = vesk_client::difftool::merge_temp_dir();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::Io);
}

}  // namespace difftool_settings_test
