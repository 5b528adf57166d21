// The built client as a process, without a display, in a user's home of its
// own: headless runs of both modes on a workspace checked out from the
// reference server, started as the shell extension starts them (the targets
// in a file the client deletes), which end while their first loads are
// still on the wire; and the shell extension's words in JSON, read back
// field by field from install to uninstall. (The command line's exit codes
// and streams are the program entry's own tests.)

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/served_workspace.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace e2e_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_client_ui::test_support::ServedWorkspace;
using vesk_core::codec::JsonValue;

// What a sanitizer prints when it finds a fault; a run that reports one has
// failed whatever its exit code.
bool sanitizer_report(const std::string& err) {
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

TEST(ProcessHeadless, BothModesOnAServedWorkspaceEndCleanlyAndDeleteTheirTargetsFile) {
  vesk_testing::TempDir dir{"vesk-e2e-process"};
  ServedWorkspace served(dir.path(), VESK_REFERENCE_SERVER_BIN, VESK_DEMO_CHECKOUT_BIN);
  ASSERT_EQ(served.start(), "");
  const fs::path readme = served.workspace() / "readme.txt";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string targets;  // the targets file's text, as the shell extension writes it
    const char* memory;   // the mode's UI memory file
  };
  const Case cases[] = {
      {"full client", {}, served.workspace().string() + "\n", "client-ui.ini"},
      {"commit dialog", {"--dialog", "commit"}, readme.string() + "\r\n" + readme.string() + "\r\n\r\n",
       "client-dialog-ui.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path targets = dir.path() / "targets.txt";
    vesk_testing::write_file(targets, c.targets);
    // Enough frames for the start's loads to be under way when the run ends.
    const vesk_testing::ProgramResult r = vesk_testing::run_program(
        VESK_CLIENT_PROGRAM, c.args,
        served.env({"WELMO_HEADLESS=1", "WELMO_HEADLESS_FRAMES=20", "VESK_TARGETS_FILE=" + targets.string()}), 60s);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    EXPECT_FALSE(fs::exists(targets));
    EXPECT_NE(vesk_testing::read_file(served.home() / "local" / "Vesk" / c.memory).find("[window]"), std::string::npos);
    EXPECT_EQ(vesk_testing::read_file(readme), "hello\n");
  }
}

// ---- the shell extension's words ----

class ProcessShell : public ::testing::Test {
 protected:
  // `vesk-client shell ARGS --format json` in the home: its one JSON object,
  // with the exit code and the empty error stream checked.
  JsonValue shell_json(std::vector<std::string> args) {
    args.insert(args.begin(), "shell");
    args.insert(args.end(), {"--format", "json"});
    const vesk_testing::ProgramResult r = vesk_testing::run_program(VESK_CLIENT_PROGRAM, args, served_.env(), 60s);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto parsed = vesk_core::codec::read_json<JsonValue>(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    if (!parsed || !parsed->is_object()) return {};
    return *parsed;
  }
  static std::string text(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.find(key);
    EXPECT_NE(m, nullptr) << key;
    return m != nullptr && m->kind == JsonValue::Kind::String ? m->text : "<not a string>";
  }
  static bool flag(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.find(key);
    EXPECT_TRUE(m != nullptr && m->kind == JsonValue::Kind::Bool) << key;
    return m != nullptr && m->boolean;
  }
  static std::string number(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.find(key);
    EXPECT_TRUE(m != nullptr && m->kind == JsonValue::Kind::Number) << key;
    return m != nullptr ? m->text : "";
  }

  vesk_testing::TempDir dir_{"vesk-e2e-shell"};
  // Its home alone: no server is started.
  ServedWorkspace served_{dir_.path(), VESK_REFERENCE_SERVER_BIN, VESK_DEMO_CHECKOUT_BIN};
  fs::path library_ = served_.home() / "config" / "bin" / "vesk-shell.dll";
};

TEST_F(ProcessShell, InstallStatusUninstallStatusInJson) {
  const JsonValue before = shell_json({"status"});
  EXPECT_FALSE(flag(before, "installed"));
  EXPECT_FALSE(flag(before, "dll_exists"));

  const JsonValue installed = shell_json({"install"});
  EXPECT_EQ(text(installed, "action"), "install");
  EXPECT_TRUE(flag(installed, "ok"));
  EXPECT_EQ(text(installed, "dll_path"), library_.string());
  EXPECT_FALSE(flag(installed, "explorer_restarted"));

  const JsonValue after = shell_json({"status"});
  EXPECT_EQ(text(after, "platform"), "windows");
  EXPECT_TRUE(flag(after, "installed"));
  EXPECT_TRUE(flag(after, "dll_exists"));
  EXPECT_EQ(text(after, "dll_path"), library_.string());
  ASSERT_TRUE(fs::exists(library_));
  EXPECT_EQ(number(after, "dll_size_bytes"), std::to_string(fs::file_size(library_)));
  EXPECT_GT(fs::file_size(library_), 0u);
  EXPECT_TRUE(flag(after, "registry_context_menu_ok"));
  EXPECT_EQ(number(after, "registry_overlays_count"), "9");
  std::size_t icons = 0;
  for (const auto& entry : fs::directory_iterator(text(after, "icons_dir"))) icons += entry.path().extension() == ".ico";
  EXPECT_EQ(icons, 9u);

  const JsonValue removed = shell_json({"uninstall"});
  EXPECT_EQ(text(removed, "action"), "uninstall");
  EXPECT_TRUE(flag(removed, "ok"));
  const JsonValue last = shell_json({"status"});
  EXPECT_FALSE(flag(last, "installed"));
  EXPECT_FALSE(flag(last, "registry_context_menu_ok"));
  EXPECT_EQ(number(last, "registry_overlays_count"), "0");
}

}  // namespace e2e_process_test
