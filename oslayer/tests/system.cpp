// Known folders, user, random bytes, UUIDs and clocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

#include "oslayer/clock.hpp"
#include "oslayer/env.hpp"
#include "oslayer/random.hpp"

namespace system_test {

// Sets or unsets variables for one test and puts the old values back.
class EnvOverride {
 public:
  void set(const char* name, std::optional<std::string> value) {
    saved_.emplace_back(name, oslayer::env::variable(name));
    apply(name, value);
  }
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Env, LocalAppDataFallsBackThroughXdgHomeAndDot) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, "."},
      {"", "", "."},
  };
  for (const Case& c : cases) {
    EnvOverride env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(oslayer::env::local_app_data(), std::filesystem::path(c.expected));
  }
}

TEST(Env, KnownFoldersFollowTheVariablesInOrder) {
  using oslayer::env::VariableMap;
  struct Case {
    VariableMap vars;
    const char* local;
    const char* roaming;
    const char* temp;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/w/local"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/w/local", "/home/u/.config", "/tmp"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x/data"}, {"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x/cfg"},
        {"TMPDIR", "/t"}},
       "/x/data", "/x/cfg", "/t"},
      {{{"APPDATA", "/w/roam"}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}, {"TMPDIR", ""}},
       "/h/.local/share", "/w/roam", "/tmp"},
      {{{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}}, ".", ".", "/tmp"},
      {{}, ".", ".", "/tmp"},
  };
  for (const Case& c : cases) {
    oslayer::env::ScopedVariables scope(c.vars);
    EXPECT_EQ(oslayer::env::local_app_data(), std::filesystem::path(c.local));
    EXPECT_EQ(oslayer::env::roaming_app_data(), std::filesystem::path(c.roaming));
    EXPECT_EQ(oslayer::env::temp_dir(), std::filesystem::path(c.temp));
  }
}

TEST(Env, ProfileAndDocumentsFallBackAndCanBeUnavailable) {
  using oslayer::env::VariableMap;
  struct Case {
    VariableMap vars;
    std::optional<std::string> passwd_home;
    std::optional<std::string> profile;
    std::optional<std::string> documents;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}, {"XDG_DOCUMENTS_DIR", "/d"}}, "/pw", "/home/u", "/d"},
      {{{"HOME", "/home/u"}}, "/pw", "/home/u", "/home/u/Documents"},
      {{{"HOME", ""}, {"XDG_DOCUMENTS_DIR", ""}}, "/pw", "/pw", std::nullopt},
      {{{"XDG_DOCUMENTS_DIR", "/d"}}, std::nullopt, std::nullopt, "/d"},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    oslayer::env::ScopedVariables scope(c.vars);
    oslayer::env::ScopedPasswdHome passwd(c.passwd_home);
    const auto path_or_none = [](const std::optional<std::string>& s) {
      return s ? std::optional(std::filesystem::path(*s)) : std::nullopt;
    };
    EXPECT_EQ(oslayer::env::profile_dir(), path_or_none(c.profile));
    EXPECT_EQ(oslayer::env::documents_dir(), path_or_none(c.documents));
  }
}

TEST(Env, ProfileOfTheRealUserDatabaseWithoutHome) {
  // Whoever runs the tests has a passwd entry with a home folder.
  oslayer::env::ScopedVariables scope(oslayer::env::VariableMap{});
  const auto profile = oslayer::env::profile_dir();
  ASSERT_TRUE(profile.has_value());
  EXPECT_TRUE(profile->is_absolute()) << *profile;
}

TEST(Env, ScopedVariablesHideTheProcessEnvironmentAndNest) {
  EnvOverride real;
  real.set("VESK_ENV_PROBE", "real");
  {
    oslayer::env::ScopedVariables outer(oslayer::env::VariableMap{{"VESK_ENV_PROBE", "outer"}});
    EXPECT_EQ(oslayer::env::variable("VESK_ENV_PROBE"), "outer");
    EXPECT_EQ(oslayer::env::variable("PATH"), std::nullopt);  // only the map is seen
    {
      oslayer::env::ScopedVariables inner(oslayer::env::VariableMap{});
      EXPECT_EQ(oslayer::env::variable("VESK_ENV_PROBE"), std::nullopt);
    }
    EXPECT_EQ(oslayer::env::variable("VESK_ENV_PROBE"), "outer");
  }
  EXPECT_EQ(oslayer::env::variable("VESK_ENV_PROBE"), "real");
}

TEST(Env, HeadlessOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool headless;
  };
  const Case cases[] = {
      {"1", true}, {"true", false}, {"0", false}, {" 1", false}, {"1 ", false}, {"", false}, {std::nullopt, false},
  };
  for (const Case& c : cases) {
    oslayer::env::VariableMap vars;
    if (c.value) vars.emplace("WELMO_HEADLESS", *c.value);
    oslayer::env::ScopedVariables scope(vars);
    EXPECT_EQ(oslayer::env::is_headless(), c.headless) << c.value.value_or("(unset)");
  }
}

TEST(Env, UnicodeVariableRejectsInvalidUtf8ButVariableKeepsTheBytes) {
  oslayer::env::ScopedVariables scope(oslayer::env::VariableMap{{"GOOD", "B\xc3\xbcro"}, {"BAD", "B\xfcro"}, {"EMPTY", ""}});
  EXPECT_EQ(oslayer::env::unicode_variable("GOOD"), "B\xc3\xbcro");
  EXPECT_EQ(oslayer::env::unicode_variable("BAD"), std::nullopt);
  EXPECT_EQ(oslayer::env::variable("BAD"), "B\xfcro");
  EXPECT_EQ(oslayer::env::unicode_variable("EMPTY"), "");
  EXPECT_EQ(oslayer::env::unicode_variable("UNSET"), std::nullopt);
}

TEST(Env, PathFoldersKeepOnlyAbsoluteEntries) {
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {":/a::/b:", {"/a", "/b"}},  // empty entries would mean the current folder
      {".:/a:bin:./tools:../up:/b/./c", {"/a", "/b/./c"}},  // relative ones resolve against it
      {"", {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    oslayer::env::VariableMap vars;
    if (c.path) vars.emplace("PATH", *c.path);
    oslayer::env::ScopedVariables scope(vars);
    std::vector<std::string> got;
    for (const auto& f : oslayer::env::path_folders()) got.push_back(f.string());
    EXPECT_EQ(got, c.folders) << c.path.value_or("(unset)");
  }
}

TEST(Env, CurrentExeIsThisTestProgram) {
  const auto exe = oslayer::env::current_exe();
  ASSERT_TRUE(exe) << exe.error().text;
  EXPECT_EQ(exe->filename(), "oslayer-system");
  EXPECT_EQ(oslayer::env::current_exe_dir().value(), exe->parent_path());
}

TEST(Env, UserNamePrefersUsername) {
  struct Case {
    std::optional<std::string> username, user;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"win", "posix", "win"},
      {std::nullopt, "posix", "posix"},
      {"", "posix", "posix"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EnvOverride env;
    env.set("USERNAME", c.username);
    env.set("USER", c.user);
    EXPECT_EQ(oslayer::env::current_user_name(), c.expected);
  }
}

TEST(Env, ProcessId) { EXPECT_EQ(oslayer::env::process_id(), static_cast<std::uint32_t>(::getpid())); }

TEST(Random, BytesDifferBetweenCalls) {
  auto a = oslayer::random::random_bytes(32);
  auto b = oslayer::random::random_bytes(32);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(oslayer::random::random_bytes(0).value().empty());
}

// Checks a text against a shape: 'h' any lower-case hex digit, 'v' one of
// 8, 9, a, b, anything else literally.
bool has_shape(const std::string& text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (shape[i] == 'h' ? !hex : shape[i] == 'v' ? std::string_view("89ab").find(c) == std::string_view::npos
                                                  : c != shape[i])
      return false;
  }
  return true;
}

TEST(Random, UuidsAreLowerCaseVersion4) {
  const std::string_view hyphenated = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
  const std::string_view simple = "hhhhhhhhhhhh4hhhvhhhhhhhhhhhhhhh";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = oslayer::random::uuid_v4();
    const std::string s = oslayer::random::uuid_v4_simple();
    EXPECT_TRUE(has_shape(u, hyphenated)) << u;
    EXPECT_TRUE(has_shape(s, simple)) << s;
    seen.insert(u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 400u);
}

TEST(Clock, UtcBreakdownAndCompactTimestamp) {
  struct Case {
    std::int64_t unix_ns;
    oslayer::clock::UtcTime utc;
    const char* compact;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}, "19700101-000000"},
      {1766052610'000000123LL, {2025, 12, 18, 10, 10, 10, 123}, "20251218-101010"},
      {951782400'000000000LL, {2000, 2, 29, 0, 0, 0, 0}, "20000229-000000"},  // leap day
      {-1, {1969, 12, 31, 23, 59, 59, 999999999}, "19691231-235959"},
      {INT64_MAX, {2262, 4, 11, 23, 47, 16, 854775807}, "22620411-234716"},
  };
  for (const Case& c : cases) {
    const auto t = oslayer::clock::utc_from_unix_nanos(c.unix_ns);
    EXPECT_EQ(t, c.utc) << c.unix_ns;
    EXPECT_EQ(oslayer::clock::compact_timestamp(t), c.compact);
  }
}

TEST(Clock, ExtremeSecondsAreClamped) {
  EXPECT_EQ(oslayer::clock::compact_timestamp(oslayer::clock::utc_from_unix_secs(INT64_MAX)),
            "99991231-235959");
  EXPECT_EQ(oslayer::clock::compact_timestamp(oslayer::clock::utc_from_unix_secs(INT64_MIN)),
            "00010101-000000");
}

TEST(Clock, WallAndMonotonicClocksAgreeOnUnits) {
  const auto secs = oslayer::clock::unix_now_secs();
  const auto ns = oslayer::clock::unix_now_nanos();
  EXPECT_GT(secs, 1'600'000'000);
  EXPECT_LE(secs, ns / 1'000'000'000);
  EXPECT_LE(ns / 1'000'000 - oslayer::clock::unix_now_millis(), 0);
  const auto m1 = oslayer::clock::monotonic_nanos();
  const auto m2 = oslayer::clock::monotonic_nanos();
  EXPECT_LE(m1, m2);
}

}  // namespace system_test
