/*
 * Checks that client preferences survive the trip to TOML and back. One pinned document fixes the
 * exact output for the default record, hand-written documents fix how missing, reordered, foreign
 * and malformed input is treated, and a seeded random run looks for text that the writer and
 * reader disagree on. The helpers read_ok and write_ok record a failure and still return a value,
 * so their callers can compare results directly. Tests that need the error itself call the reader
 * or writer without them.
 */
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client/records/prefs.hpp"

namespace vesk_client::records {
namespace records_prefs_toml_test {

// Compared byte for byte. The plain keys must come before [external_tools], because in TOML a key
// below a table header belongs to that table. TOML drops the line break right after an opening
// triple quote, so a body starts with its first word, and it ends in "- " with no line break
// because the closing quotes follow at once.
constexpr std::string_view default_document = R"(p2p_self_heal_enabled = true
offline_queue_enabled = true
upload_limit_mbps = 0
download_limit_mbps = 0
focus_assist_notifications = false
notify_on_lock_conflict = true
notify_on_watched_unlock = true
notify_on_heal_contribution = true
default_workspace_mode = "vfs"
auto_lock_on_edit = true
default_diff_tool = "mirvex"

[external_tools]
".omap" = "mirvex"
".png" = "internal-preview"
".tga" = "internal-preview"
".uasset" = "mirvex"
".umap" = "mirvex"
".wav" = "internal-waveform"

[[commit_templates]]
name = "KZR Asset Update"
body = """
Updated KZR assets:
- """

[[commit_templates]]
name = "Gameplay / C++ Change"
body = """
Implemented gameplay update:
- """

[[commit_templates]]
name = "Level / World Partition"
body = """
Updated level actors & lighting:
- """
)";

// A failed parse shows up through the recorded failure and its message; the record returned then
// is only a filler.
ClientPreferences read_ok(std::string_view text) {
  auto p = ClientPreferences::deserialize_toml(text);
  EXPECT_TRUE(p.has_value()) << text << "\n-> " << (p ? "" : p.error().to_string());
  return p ? *p : ClientPreferences{};
}

std::string write_ok(const ClientPreferences& p) {
  auto text = p.to_toml_string();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string{};
}

TEST(ClientPreferencesToml, DefaultRecordWritesTheDocumentAndReadsBack) {
  const ClientPreferences defaults = default_preferences();
  // Writer and reader are each held against the same fixed text, so matching mistakes in both
  // cannot cancel out as they could in a plain round trip.
  EXPECT_EQ(write_ok(defaults), default_document);
  EXPECT_EQ(read_ok(default_document), defaults);
  EXPECT_EQ(defaults.commit_templates.at(0).body, "Updated KZR assets:\n- ");
  EXPECT_EQ(defaults.external_tools.size(), 6u);
}

TEST(ClientPreferencesToml, MissingKeysTakeTheDefaults) {
  // An empty document is valid TOML, and the result includes the default tools and templates, not
  // just the plain values.
  EXPECT_EQ(read_ok(""), default_preferences());
  EXPECT_EQ(read_ok("# only a comment\n"), default_preferences());

  ClientPreferences expected = default_preferences();
  expected.upload_limit_mbps = 50;
  const ClientPreferences only_cap = read_ok("upload_limit_mbps = 50\n");
  EXPECT_EQ(only_cap, expected);
  // Writing fills in the keys the source left out: one line read becomes a full document that
  // starts with its first key.
  const std::string written = write_ok(only_cap);
  EXPECT_TRUE(written.starts_with("p2p_self_heal_enabled = true\n"));
  EXPECT_NE(written.find("upload_limit_mbps = 50\n"), std::string::npos);
  EXPECT_EQ(read_ok(written), expected);

  // Keys in any order, inline forms of the nested parts.
  const ClientPreferences p = read_ok(R"(
    commit_templates = [{ body = "b", name = "n" }]
    external_tools = { ".psd" = "internal-preview" }
    default_workspace_mode = 'full'
    notify_on_lock_conflict = false
  )");
  EXPECT_EQ(p.default_workspace_mode, "full");
  EXPECT_FALSE(p.notify_on_lock_conflict);
  // A table that is present replaces the default one whole. The result holds ".psd" alone, not the
  // six defaults plus ".psd".
  EXPECT_EQ(p.external_tools, (std::map<std::string, std::string>{{".psd", "internal-preview"}}));
  // The text gives body before name, so the fields are matched by key and not by position.
  EXPECT_EQ(p.commit_templates, (std::vector<CommitTemplate>{{"n", "b"}}));
  EXPECT_EQ(p.default_diff_tool, "mirvex");
}

TEST(ClientPreferencesToml, EmptyNestedPartsStayEmptyAndWriteInTheirPlace) {
  // Present but empty differs from missing: leaving these two out would bring back the three
  // default templates and six default tools.
  const ClientPreferences p = read_ok("commit_templates = []\n\n[external_tools]\n");
  EXPECT_TRUE(p.commit_templates.empty());
  EXPECT_TRUE(p.external_tools.empty());
  EXPECT_EQ(p.default_diff_tool, "mirvex");

  const std::string written = write_ok(p);
  // The leading line break in each search makes the match begin at a line start.
  const auto array_at = written.find("\ncommit_templates = []\n");
  const auto table_at = written.find("\n[external_tools]\n");
  ASSERT_NE(array_at, std::string::npos) << written;
  ASSERT_NE(table_at, std::string::npos) << written;
  // An empty array is written as a plain key, so it has to stand above the table header. Below it,
  // the key would be read as an entry of external_tools.
  EXPECT_LT(array_at, table_at);
  // The bare header is what keeps the empty table empty; without it the next read would take the
  // defaults.
  EXPECT_TRUE(written.ends_with("[external_tools]\n")) << written;
  EXPECT_EQ(read_ok(written), p);
}

TEST(ClientPreferencesToml, ForeignKeysAreSkippedAndDroppedOnWrite) {
  // Keys are case-sensitive, so Upload_Limit_Mbps is foreign and the real limit keeps its default.
  // The download limit must stand above [window], or it would belong to that table.
  const ClientPreferences p = read_ok(R"(
    Upload_Limit_Mbps = 9
    theme = "dark"
    download_limit_mbps = 3
    [window]
    width = 1200
    [[recent]]
    path = "C:/w"
    [[commit_templates]]
    name = "n"
    body = "b"
    author = "someone"
  )");
  ClientPreferences expected = default_preferences();
  expected.download_limit_mbps = 3;
  expected.commit_templates = {{"n", "b"}};
  EXPECT_EQ(p, expected);
  const std::string written = write_ok(p);
  // The record has no place for foreign keys, so reading a file and writing it back loses them.
  for (std::string_view gone : {"Upload_Limit_Mbps", "theme", "window", "recent", "author"}) {
    EXPECT_EQ(written.find(gone), std::string::npos) << gone;
  }
}

TEST(ClientPreferencesToml, MalformedDocumentsFailWithTheReadersText) {
  // error_part is matched as a substring, so a row pins only the wording that matters to it.
  struct Case {
    std::string_view doc;
    std::string_view error_part;
  };
  // The first rows sit on the edges of u32: -1 and 4294967296 are refused, while 4294967295
  // passes, so the third row fails on the 2.5 in its second line. Single brackets around
  // commit_templates make one table where a sequence is expected. In the row with two templates
  // the first is complete, so the error shows that later elements are checked too.
  const Case cases[] = {
      {"upload_limit_mbps = -1", "invalid value: integer `-1`, expected u32 at line 1"},
      {"download_limit_mbps = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"upload_limit_mbps = 4294967295\ndownload_limit_mbps = 2.5", "invalid type: floating point `2.5`, expected u32"},
      {"upload_limit_mbps = \"5\"", "invalid type: string \"5\", expected u32"},
      {"auto_lock_on_edit = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"p2p_self_heal_enabled = 1", "invalid type: integer `1`, expected a boolean"},
      {"default_workspace_mode = 3", "invalid type: integer `3`, expected a string"},
      {"default_diff_tool = [\"a\"]", "invalid type: sequence, expected a string"},
      {"external_tools = \"mirvex\"", "invalid type: string \"mirvex\", expected a map"},
      {"[external_tools]\n\".png\" = 1", "invalid type: integer `1`, expected a string at line 2"},
      {"[commit_templates]\nname = \"a\"\nbody = \"b\"", "invalid type: map, expected a sequence"},
      {"commit_templates = [1]", "invalid type: integer `1`, expected struct CommitTemplate"},
      {"[[commit_templates]]\nname = \"only a name\"", "missing field `body`"},
      {"[[commit_templates]]\nbody = \"only a body\"", "missing field `name`"},
      {"commit_templates = [{ name = \"a\", body = \"b\" }, { name = \"c\" }]", "missing field `body`"},
      {"[[commit_templates]]\nname = 7\nbody = \"b\"", "invalid type: integer `7`, expected a string"},
      {"upload_limit_mbps = 1\nupload_limit_mbps = 2", "upload_limit_mbps"},
      {"offline_queue_enabled = tru", "line 1"},
      // The first bad value in the text is the one reported, whatever the key order.
      {"upload_limit_mbps = \"first\"\nauto_lock_on_edit = \"second\"", "string \"first\", expected u32 at line 1"},
      {"[[commit_templates]]\nbody = 1\nname = 2", "invalid type: integer `1`, expected a string at line 2"},
  };
  for (const auto& c : cases) {
    auto p = ClientPreferences::deserialize_toml(c.doc);
    // Must stop the test here, since the lines below read an error that a successful parse does
    // not have.
    ASSERT_FALSE(p.has_value()) << c.doc;
    EXPECT_EQ(p.error().kind(), vesk_core::error::CoreErrorKind::Serialization) << c.doc;
    EXPECT_NE(p.error().to_string().find(c.error_part), std::string::npos)
        << c.doc << "\n-> " << p.error().to_string();
  }
}

// Texts that stress the emitter: quotes, backslashes, line breaks (also at
// either end), carriage returns, tabs, other control characters, TOML's own
// punctuation, triple quotes and non-ASCII text.
std::string random_text(std::mt19937& rng) {
  // Each piece is a whole UTF-8 sequence, so any joining of them stays valid. Half a character in
  // this list would make the writer refuse the text. The piece "\\n" is a backslash and a letter,
  // which must not come back as a line break.
  static constexpr std::string_view pieces[] = {
      "a", "Z", "0", " ", "\"", "\\", "\n", "\r", "\r\n", "\t", "\x01", "\x1f", "\x7f", "'", "#", "=", "[", "]",
      "{", ".", "\"\"\"", "'''", "é", "日本", "\xF0\x9F\x8E\xAE", "- ", "\\n", "$LEFT",
  };
  std::uniform_int_distribution<int> length(0, 8);
  // The distribution includes its upper bound, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(ClientPreferencesToml, EveryGeneratedRecordReadsBackEqual) {
  // The fixed seed makes a failing round come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<std::uint32_t> any_u32;
  std::bernoulli_distribution coin;
  std::uniform_int_distribution<int> count(0, 4);
  for (int round = 0; round < 400; ++round) {
    ClientPreferences p;
    p.p2p_self_heal_enabled = coin(rng);
    p.offline_queue_enabled = coin(rng);
    // Half the rounds take a random value, a quarter 0 and a quarter 4294967295, because plain
    // random draws would hardly ever hit the two limits.
    p.upload_limit_mbps = coin(rng) ? any_u32(rng) : (coin(rng) ? 0u : 4294967295u);
    p.download_limit_mbps = any_u32(rng);
    p.focus_assist_notifications = coin(rng);
    p.notify_on_lock_conflict = coin(rng);
    p.notify_on_watched_unlock = coin(rng);
    p.notify_on_heal_contribution = coin(rng);
    p.default_workspace_mode = random_text(rng);
    p.auto_lock_on_edit = coin(rng);
    p.default_diff_tool = random_text(rng);
    // Keys can repeat, and an empty key is possible, so the map may end up with fewer entries than
    // were drawn.
    for (int n = count(rng); n > 0; --n) p.external_tools[random_text(rng)] = random_text(rng);
    for (int n = count(rng); n > 0; --n) p.commit_templates.push_back({random_text(rng), random_text(rng)});

    const std::string text = write_ok(p);
    ASSERT_TRUE(text.starts_with("p2p_self_heal_enabled = ")) << text;
    // Calls the reader directly so that the first bad round ends the test and prints its text,
    // instead of running on with a filler record.
    auto back = ClientPreferences::deserialize_toml(text);
    ASSERT_TRUE(back.has_value()) << text << "\n-> " << back.error().to_string();
    ASSERT_EQ(*back, p) << text;
  }
}

TEST(ClientPreferencesToml, TextThatIsNotUtf8IsRefusedByTheWriter) {
  ClientPreferences p = default_preferences();
  // 0xC3 opens a two-byte sequence and needs a second byte from 0x80 to 0xBF; 0x28 is a plain "(".
  // TOML must be UTF-8, so the writer returns an error instead of a document.
  p.commit_templates.push_back({"bad", std::string("\xC3\x28", 2)});
  auto text = p.to_toml_string();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), vesk_core::error::CoreErrorKind::Serialization);
}

}  // namespace records_prefs_toml_test
}  // namespace vesk_client::records
