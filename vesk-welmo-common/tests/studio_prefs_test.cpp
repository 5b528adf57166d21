#include "vesk-welmo-common/studio/prefs.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace studio_prefs_test {

namespace fs = std::filesystem;
using namespace vesk_welmo_common::studio;
using oslayer::env::ScopedVariables;

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"theme_id\": \"midnight\",\n"
    "  \"accent_id\": null,\n"
    "  \"glass_preset\": \"standard\",\n"
    "  \"backdrop\": \"mica\",\n"
    "  \"locale\": \"en\"\n"
    "}";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A configuration folder of its own, and only the variables a test names.
struct ConfigDir {
  explicit ConfigDir(oslayer::env::VariableMap extra = {})
      : vars([&] {
          extra.emplace("VESK_CONFIG_DIR", tmp.path().string());
          return extra;
        }()) {}
  fs::path operator/(std::string_view name) const { return tmp / name; }
  vesk_testing::TempDir tmp{"vesk-ui-prefs"};
  ScopedVariables vars;
};

TEST(UiPrefs, NoFileGivesTheDefaultsAndWritesNothing) {
  ConfigDir dir;
  const StudioState s = resolve_ui_prefs(kClientRole);
  EXPECT_EQ(s.prefs, VeskUiPrefs{});
  EXPECT_EQ(s.prefs.theme_id, "midnight");
  EXPECT_FALSE(s.prefs.accent_id.has_value());
  EXPECT_EQ(s.prefs.glass_preset, "standard");
  EXPECT_EQ(s.prefs.backdrop, "mica");
  EXPECT_EQ(s.prefs.locale, "en");
  EXPECT_FALSE(s.accent_preview.has_value());
  EXPECT_FALSE(s.theme_preview.has_value());
  EXPECT_FALSE(s.theme_cache.has_value());
  EXPECT_FALSE(s.backdrop_request.sent);
  EXPECT_FALSE(s.about_open);
  EXPECT_EQ(s.last_dark_mode, kDarkModeNeverSent);
  EXPECT_TRUE(names_in(dir.tmp.path()).empty());
}

TEST(UiPrefs, RoleFileStandsInUntilTheFirstSave) {
  ConfigDir dir;
  const std::string client = R"({"theme_id": "nord", "locale": "pt-br"})";
  vesk_testing::write_file(dir / "ui_prefs_client.json", client);
  vesk_testing::write_file(dir / "ui_prefs_server.json", R"({"theme_id": "dracula"})");

  EXPECT_EQ(resolve_ui_prefs(kClientRole).prefs.theme_id, "nord");
  EXPECT_EQ(resolve_ui_prefs(kServerRole).prefs.theme_id, "dracula");
  EXPECT_EQ(load_ui_prefs().theme_id, "midnight") << "the start-up read takes ui_prefs.json only";

  // An invalid main file counts as missing.
  vesk_testing::write_file(dir / "ui_prefs.json", "{\"theme_id\": ");
  StudioState s = resolve_ui_prefs(kClientRole);
  EXPECT_EQ(s.prefs.theme_id, "nord");
  EXPECT_TRUE(s.prefs.is_portuguese());

  s.prefs.theme_id = "gruvbox-dark";
  save_ui_prefs(s.prefs);
  EXPECT_EQ(resolve_ui_prefs(kClientRole).prefs.theme_id, "gruvbox-dark");
  EXPECT_EQ(load_ui_prefs().theme_id, "gruvbox-dark");
  EXPECT_EQ(vesk_testing::read_file(dir / "ui_prefs_client.json"), client);
  EXPECT_EQ(names_in(dir.tmp.path()),
            (std::vector<std::string>{"ui_prefs.json", "ui_prefs_client.json", "ui_prefs_server.json"}));
}

TEST(UiPrefs, ParseRules) {
  VeskUiPrefs locale_only;
  locale_only.locale = "pt-br";
  VeskUiPrefs nord;
  nord.theme_id = "nord";
  VeskUiPrefs all;
  all = {"tokyo-night", "rose", "off", "none", "pt"};
  VeskUiPrefs two;
  two.theme_id = "nord";
  two.accent_id = "sky";
  VeskUiPrefs odd;
  odd.backdrop = " ACRYLIC ";
  odd.theme_id = "Midnight";

  struct Case {
    const char* name;
    std::string text;
    std::optional<VeskUiPrefs> want;  // nullopt: the file is refused
  };
  const Case cases[] = {
      {"only locale", R"({"locale": "pt-br"})", locale_only},
      {"nested unknown key", R"({"theme_id": "nord", "extra": {"a": [1, {"b": null}], "c": "d"}})", nord},
      {"null accent", R"({"theme_id": "nord", "accent_id": null})", nord},
      {"white space around", " \t\r\n{\"theme_id\": \"nord\"}\n \t", nord},
      {"texts kept as they are", R"({"backdrop": " ACRYLIC ", "theme_id": "Midnight"})", odd},
      {"array of five", R"(["tokyo-night", "rose", "off", "none", "pt"])", all},
      {"short array", R"(["nord", "sky"])", two},
      {"empty object", "{}", VeskUiPrefs{}},
      {"duplicate theme_id", R"({"theme_id": "nord", "theme_id": "nord"})", std::nullopt},
      {"numeric backdrop", R"({"backdrop": 1})", std::nullopt},
      {"array accent", R"({"accent_id": ["sky"]})", std::nullopt},
      {"null theme", R"({"theme_id": null})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme_id\": \"nord\"}", std::nullopt},
      {"trailing text", R"({"theme_id": "nord"} x)", std::nullopt},
      {"second value", R"({"theme_id": "nord"} {})", std::nullopt},
      {"array of six", R"(["tokyo-night", "rose", "off", "none", "pt", "x"])", std::nullopt},
      {"string document", R"("nord")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"invalid UTF-8 in a skipped value", "{\"x\": \"\xC3\", \"theme_id\": \"nord\"}", std::nullopt},
  };
  ConfigDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_testing::write_file(dir / "ui_prefs.json", c.text);
    EXPECT_EQ(read_ui_prefs_file(dir / "ui_prefs.json"), c.want);
    EXPECT_EQ(load_ui_prefs(), c.want.value_or(VeskUiPrefs{}));
  }
}

TEST(UiPrefs, WritesTheFixedLayout) {
  ConfigDir dir;
  save_ui_prefs(VeskUiPrefs{});
  EXPECT_EQ(vesk_testing::read_file(dir / "ui_prefs.json"), kDefaultFile);
  EXPECT_EQ(names_in(dir.tmp.path()), std::vector<std::string>{"ui_prefs.json"}) << "no temporary file is left";

  // An unknown key is lost on save, a null accent is written back as null,
  // non-ASCII is written raw and only JSON's own characters are escaped.
  vesk_testing::write_file(dir / "ui_prefs.json",
                           R"({"theme_id": "Ros\u00e9 \"Pine\"\\", "accent_id": null, "zoom": {"level": 2}})");
  const VeskUiPrefs loaded = load_ui_prefs();
  save_ui_prefs(loaded);
  EXPECT_EQ(vesk_testing::read_file(dir / "ui_prefs.json"),
            "{\n"
            "  \"theme_id\": \"Ros\xC3\xA9 \\\"Pine\\\"\\\\\",\n"
            "  \"accent_id\": null,\n"
            "  \"glass_preset\": \"standard\",\n"
            "  \"backdrop\": \"mica\",\n"
            "  \"locale\": \"en\"\n"
            "}");
  EXPECT_EQ(load_ui_prefs(), loaded);

  VeskUiPrefs accent;
  accent.accent_id = "violet";
  save_ui_prefs(accent);
  EXPECT_NE(vesk_testing::read_file(dir / "ui_prefs.json").find("\"accent_id\": \"violet\",\n"), std::string::npos);
  EXPECT_EQ(load_ui_prefs(), accent);
}

TEST(UiPrefs, FailedSavesLeaveTheOldFile) {
  ConfigDir dir;
  VeskUiPrefs before;
  before.theme_id = "nord";
  save_ui_prefs(before);
  const std::string old = vesk_testing::read_file(dir / "ui_prefs.json");

  VeskUiPrefs after;
  after.theme_id = "dracula";
  {
    // A read-only folder refuses the temporary file (the fault hook stands
    // in for the permission check, which a superuser never meets).
    fs::permissions(dir.tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Open, oslayer::fault::Script()
                                             .fail(oslayer::win_error::kAccessDenied, 100)
                                             .on_path((dir / ".ui_prefs.json.").string()));
    save_ui_prefs(after);
    fs::permissions(dir.tmp.path(), fs::perms::owner_all);
  }
  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull));
    save_ui_prefs(after);
  }
  // A text that is not UTF-8 would make the file unreadable: not written.
  VeskUiPrefs broken;
  broken.theme_id = "\xFF";
  save_ui_prefs(broken);

  EXPECT_EQ(vesk_testing::read_file(dir / "ui_prefs.json"), old);
  EXPECT_EQ(names_in(dir.tmp.path()), std::vector<std::string>{"ui_prefs.json"});
  EXPECT_EQ(load_ui_prefs().theme_id, "nord");
}

TEST(UiPrefs, EmptyConfigDirMeansTheWorkingFolder) {
  vesk_testing::TempDir tmp("vesk-ui-prefs-cwd");
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  {
    ScopedVariables vars({{"VESK_CONFIG_DIR", ""}, {"APPDATA", (tmp / "appdata").string()}});
    EXPECT_EQ(ui_config_dir(), fs::path());
    VeskUiPrefs p;
    p.locale = "pt-br";
    save_ui_prefs(p);
    EXPECT_EQ(vesk_testing::read_file(tmp / "ui_prefs.json").size(), kDefaultFile.size() + 3);
    EXPECT_EQ(load_ui_prefs(), p);
  }
  fs::current_path(previous);
}

TEST(UiPrefs, ConfigDirFallsBackToTheApplicationDataFolders) {
  struct Case {
    oslayer::env::VariableMap vars;
    fs::path want;
  };
  const Case cases[] = {
      {{{"VESK_CONFIG_DIR", " /cfg "}, {"APPDATA", "/roam"}}, " /cfg "},
      {{{"VESK_CONFIG_DIR", "/cfg\xFF"}, {"APPDATA", "/roam"}}, "/roam/VeskStudio/Vesk"},
      {{{"APPDATA", "/roam"}, {"LOCALAPPDATA", "/local"}}, "/roam/VeskStudio/Vesk"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/VeskStudio/Vesk"},
      {{}, "./VeskStudio/Vesk"},
  };
  for (const Case& c : cases) {
    ScopedVariables vars(c.vars);
    EXPECT_EQ(ui_config_dir(), c.want);
  }
}

TEST(UiPrefs, HeadlessThemeReplacesTheThemeWithoutSaving) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {" High-Contrast-Light ", "polar-light"},
      {"\xE2\x80\x83LIGHT\t", "polar-light"},
      {"hc_dark", "high-contrast"},
      {"Obsidian", "midnight"},
      {"solarized", "nord"},
      {"high contrast", "nord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConfigDir dir({{"WELMO_HEADLESS_THEME", c.value}});
    const std::string saved = R"({"theme_id": "nord", "locale": "pt"})";
    vesk_testing::write_file(dir / "ui_prefs.json", saved);
    const StudioState s = resolve_ui_prefs(kClientRole);
    EXPECT_EQ(s.prefs.theme_id, c.want);
    EXPECT_EQ(s.prefs.locale, "pt");
    EXPECT_EQ(load_ui_prefs().theme_id, "nord") << "the start-up read ignores the override";
    EXPECT_EQ(vesk_testing::read_file(dir / "ui_prefs.json"), saved);
  }
}

TEST(UiPrefs, BackdropAndLocaleWords) {
  struct Case {
    const char* backdrop;
    BackdropKind kind;
  };
  const Case kinds[] = {
      {"mica", BackdropKind::Mica},       {"", BackdropKind::Mica},
      {"glass", BackdropKind::Mica},      {" Acrylic ", BackdropKind::Acrylic},
      {"TABBED", BackdropKind::Tabbed},   {"none", BackdropKind::None},
      {"Off\n", BackdropKind::None},      {"\xC2\xA0none", BackdropKind::None},
  };
  for (const Case& c : kinds) {
    VeskUiPrefs p;
    p.backdrop = c.backdrop;
    EXPECT_EQ(p.backdrop_kind(), c.kind) << '"' << c.backdrop << '"';
  }
  VeskUiPrefs p;
  p.backdrop = " Acrylic ";
  for (auto kind : {BackdropKind::Mica, BackdropKind::Acrylic, BackdropKind::Tabbed, BackdropKind::None}) {
    p.set_backdrop(kind);
    EXPECT_EQ(p.backdrop, backdrop_id(kind));
    EXPECT_EQ(p.backdrop_kind(), kind);
  }
  EXPECT_EQ(backdrop_material(BackdropKind::Mica), welmo_core::frame_start::Backdrop::Mica);
  EXPECT_EQ(backdrop_material(BackdropKind::None), welmo_core::frame_start::Backdrop::None);

  const std::pair<const char*, bool> locales[] = {
      {"pt", true}, {"pt-br", true}, {"PT-BR", true}, {"Pt", true},    {"pt_br", false},
      {"pt-pt", false}, {" pt", false}, {"en", false}, {"", false},
  };
  for (const auto& [locale, pt] : locales) {
    VeskUiPrefs q;
    q.locale = locale;
    EXPECT_EQ(q.is_portuguese(), pt) << '"' << locale << '"';
  }
  VeskUiPrefs q;
  q.set_locale(true);
  EXPECT_EQ(q.locale, "pt-br");
  q.set_locale(false);
  EXPECT_EQ(q.locale, "en");
}

}  // namespace studio_prefs_test
