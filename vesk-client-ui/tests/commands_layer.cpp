// The pieces every command shares: error texts, name trimming and the
// target paths, Windows forms read as text and native ones as this platform
// has them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/file.hpp"
#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::commands {
namespace commands_layer_test {

using vesk_core::error::CoreError;

TEST(CommandLayer, ErrorsReachTheUserAsTheirDisplayTexts) {
  // The error's kind goes in front of its own text, which is why "Not found" and "Not tracked"
  // both appear.
  EXPECT_EQ(core_error_message(CoreError::not_found("Not tracked: art/b.psd")), "Not found: Not tracked: art/b.psd");
  EXPECT_EQ(core_error_message(CoreError::locked("bob", "ws-b", 1700000000)),
            "Path is locked by bob in workspace 'ws-b' (since 1700000000)");

  const vesk_testing::TempDir dir{"vesk-ui-layer"};
  auto missing = oslayer::file::File::open(dir / "missing.bin", oslayer::file::OpenMode::ReadOnly);
  ASSERT_FALSE(missing);
  // Only the ending is checked: error 2 is "no such file", and the wording before it is left open.
  EXPECT_TRUE(io_error_message(missing.error()).ends_with(" (os error 2)")) << io_error_message(missing.error());

  // Only the headline reaches the user; the two causes behind it are left out.
  EXPECT_EQ(error_report_message({"Failed to register the shell extension", {"write HKCU", "disk full"}}),
            "Failed to register the shell extension");

  // A value passes through unchanged, and a failure turns into its display text, for `void`
  // results as well.
  EXPECT_EQ(command_result(vesk_core::CoreResult<int>(7)), CommandResult<int>(7));
  EXPECT_EQ(command_result(vesk_core::CoreResult<void>(vesk_core::fail(CoreError::network("Unexpected IPC response")))),
            CommandResult<void>(std::unexpect, "Network / RPC error: Unexpected IPC response"));
}

TEST(CommandLayer, NamesAreTrimmedAndBlankOptionalsAreAbsent) {
  // U+3000, the ideographic space, is trimmed like a blank or a tab. Spaces inside a name stay.
  EXPECT_EQ(trimmed_name(" \tfeature/ui\u3000"), "feature/ui");
  EXPECT_EQ(trimmed_name("pass word"), "pass word");
  EXPECT_EQ(optional_name(" v1.2 "), std::optional<std::string>("v1.2"));
  // Blank text and no text give the same result, so callers need to handle just one kind of
  // absence.
  EXPECT_EQ(optional_name(" \n "), std::nullopt);
  EXPECT_EQ(optional_name(std::nullopt), std::nullopt);
}

// The text a user gives for a path, the workspace root it is read against, and the exact path
// expected.
struct PathCase {
  const char* root;
  const char* text;
  const char* expected;
};

TEST(TargetPaths, WindowsFormsUnderAWindowsRoot) {
  // The root's form decides how the text is read, so these cases work on any platform. Blank text
  // and a lone "/" mean the root, and one leading slash of either kind is taken as below it. A
  // drive or a double slash makes the text absolute, and it is then kept as written.
  const PathCase cases[] = {
      {R"(C:\ws)", "", R"(C:\ws)"},
      {R"(C:\ws)", "  ", R"(C:\ws)"},
      {R"(C:\ws)", "/", R"(C:\ws)"},
      {R"(C:\ws)", R"(D:\other\a.txt)", R"(D:\other\a.txt)"},
      {R"(C:\ws)", R"(\\server\share\a)", R"(\\server\share\a)"},
      {R"(C:\ws)", "//server/share/a", "//server/share/a"},
      {R"(C:\ws)", "/Art/a.png", R"(C:\ws\Art\a.png)"},
      {R"(C:\ws)", "Art/a.png", R"(C:\ws\Art\a.png)"},
      {R"(C:\ws)", R"(\Art\a.png)", R"(C:\ws\Art\a.png)"},
      {R"(C:\ws)", R"(C:\ws\Art\a.png)", R"(C:\ws\Art\a.png)"},
      {R"(C:\ws)", " Art/a.png\t", R"(C:\ws\Art\a.png)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the native strings, because comparing `fs::path` objects goes by components and
    // would hide a doubled separator.
    EXPECT_EQ(normalize_target_path(c.root, c.text).native(), c.expected);
  }
}

TEST(TargetPaths, ASlashTextIsLocalOnlyUnderTheRoot) {
  // The root has to match by whole components: "/wsx/a.png" only shares letters with "/ws" and so
  // lands below it. A text already under the root stays as written, "." segment included.
  const PathCase cases[] = {
      {"/ws", "/ws/Art/a.png", "/ws/Art/a.png"},
      {"/ws", "/ws", "/ws"},
      {"/ws/", "/ws/./Art/a.png", "/ws/./Art/a.png"},
      {"/ws", "/Art/a.png", "/ws/Art/a.png"},
      {"/ws", "/wsx/a.png", "/ws/wsx/a.png"},
      {"/ws", "Art/a.png", "/ws/Art/a.png"},
      {"/ws", "/", "/ws"},
      {"/ws", "", "/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_target_path(c.root, c.text).native(), c.expected);
  }
}

TEST(PlainJoin, JoinsBelowTheRootUnlessTheTextIsAbsolute) {
  struct Case {
    PathCase path;
    PathStyle style;
  };
  // Unlike the target paths above, a leading slash is not read as the workspace root here.
  // `\top.txt` goes to the top of the root's drive or share, and "/elsewhere/a.txt" stays where it
  // is. Under the Windows style, forward slashes become backslashes even in a "//server" text.
  const Case cases[] = {
      {{R"(C:\ws)", "art/hero.png", R"(C:\ws\art\hero.png)"}, PathStyle::Windows},
      {{R"(C:\ws\)", "a.txt", R"(C:\ws\a.txt)"}, PathStyle::Windows},
      {{R"(C:\ws)", R"(D:\x\y.png)", R"(D:\x\y.png)"}, PathStyle::Windows},
      {{R"(C:\ws)", "//server/share/y.png", R"(\\server\share\y.png)"}, PathStyle::Windows},
      {{R"(C:\ws)", R"(\top.txt)", R"(C:\top.txt)"}, PathStyle::Windows},
      {{R"(\\server\share\ws)", R"(\top.txt)", R"(\\server\share\top.txt)"}, PathStyle::Windows},
      {{"/ws", "art/hero.png", "/ws/art/hero.png"}, PathStyle::Native},
      {{"/ws/", "a.txt", "/ws/a.txt"}, PathStyle::Native},
      {{"/ws", "/elsewhere/a.txt", "/elsewhere/a.txt"}, PathStyle::Native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.text);
    EXPECT_EQ(join_plain_path(c.path.root, c.path.text, c.style).native(), c.path.expected);
  }
}

}  // namespace commands_layer_test
}  // namespace vesk_client_ui::commands
