/*
 * Checks the TOML form of the diff tool settings in both directions: the exact text written, the
 * defaults filled in on reading, the errors for malformed documents, and a round trip of generated
 * records. to_toml_document puts a comment line above the table, while the envelope's
 * to_toml_string gives the table alone; deserialize_toml reads both. Reading goes through the
 * envelope, whose diff_tool member holds the settings.
 */
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client/records/difftool_config.hpp"

namespace vesk_client::records {
namespace records_difftool_toml_test {

// Compared character by character, so key order, indentation, trailing commas and the last newline
// all count. A change to a built-in value has to be made here too.
constexpr std::string_view default_document = R"(# Vesk Diff/Merge Tool Configuration
[diff_tool]
name = "mirvex"
binary = ""
diff_args = [
    "--tab",
    "$LEFT",
    "$RIGHT",
]
merge_args = [
    "--tab",
    "--wait",
    "--local",
    "$LOCAL",
    "--base",
    "$BASE",
    "--remote",
    "$REMOTE",
    "-o",
    "$MERGED",
    "--vesk-ipc",
    "$VESK_IPC",
]
changeset_args = [
    "--tab",
    "--changeset",
    "$REPO",
    "$REV_SPEC",
]
trust_exit_code = true
)";

// On failure this returns a default record, which equals what some callers expect. The EXPECT
// above the return is therefore what makes such a failure visible.
DiffToolConfig read_ok(std::string_view text) {
  auto e = DiffToolTomlEnvelope::deserialize_toml(text);
  EXPECT_TRUE(e.has_value()) << text << "\n-> " << (e ? "" : e.error().to_string());
  if (!e) return {};
  return e->diff_tool;
}

TEST(DiffToolToml, DefaultRecordWritesTheDocumentAndReadsBack) {
  auto text = DiffToolConfig{}.to_toml_document();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, default_document);
  EXPECT_EQ(read_ok(*text), DiffToolConfig{});

  // The envelope's own text carries no header; short lists stay on one line.
  DiffToolConfig short_lists;
  // The lists have built-in arguments, so an empty one has to be assigned explicitly.
  short_lists.diff_args = {};
  short_lists.merge_args = {"$MERGED"};
  auto body = DiffToolTomlEnvelope{short_lists}.to_toml_string();
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(body->starts_with("[diff_tool]\nname = \"mirvex\"\n")) << *body;
  // The searched text starts and ends with a newline, so it matches whole lines: both lists must
  // stand on one line each, directly after one another.
  EXPECT_NE(body->find("\ndiff_args = []\nmerge_args = [\"$MERGED\"]\n"), std::string::npos) << *body;
  EXPECT_EQ(read_ok(*body), short_lists);
}

// Each expected record starts from the defaults and changes just what its document sets. An empty
// list in the document counts as a value and is not replaced by the built-in arguments. In the
// last row, unknown keys beside the table and inside it are skipped, nested ones included.
TEST(DiffToolToml, MissingKeysTakeTheBuiltInValues) {
  DiffToolConfig only_binary;
  only_binary.binary = "C:/Tools/mirvex.exe";
  DiffToolConfig empty_diff_args;
  empty_diff_args.diff_args = {};
  DiffToolConfig inline_form;
  inline_form.name = "other";
  inline_form.trust_exit_code = false;

  struct Case {
    std::string_view doc;
    DiffToolConfig expected;
  };
  const Case cases[] = {
      {"[diff_tool]\n", DiffToolConfig{}},
      {"# Vesk Diff/Merge Tool Configuration\n[diff_tool]\nbinary = 'C:/Tools/mirvex.exe'\n", only_binary},
      {"[diff_tool]\ndiff_args = []\n", empty_diff_args},
      {"diff_tool = { name = \"other\", trust_exit_code = false }\n", inline_form},
      {"version = 3\n[extra]\nx = 1\n[diff_tool]\nbinary = \"C:/Tools/mirvex.exe\"\nlayout = { a = 1 }\nretries = 4\n",
       only_binary},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.doc), c.expected) << c.doc;
}

TEST(DiffToolToml, MalformedDocumentsFailWithTheReadersText) {
  struct Case {
    std::string_view doc;
    std::string_view error_part;
  };
  const Case cases[] = {
      {"# Vesk Diff/Merge Tool Configuration\n", "missing field `diff_tool`"},
      {"[other]\nname = \"x\"\n", "missing field `diff_tool`"},
      {"diff_tool = \"mirvex\"", "invalid type: string \"mirvex\", expected struct DiffToolConfig"},
      {"diff_tool = 3", "invalid type: integer `3`, expected struct DiffToolConfig"},
      {"diff_tool = true", "expected struct DiffToolConfig"},
      {"[diff_tool]\ntrust_exit_code = \"yes\"", "invalid type: string \"yes\", expected a boolean at line 2"},
      {"[diff_tool]\ndiff_args = \"--tab\"", "invalid type: string \"--tab\", expected a sequence at line 2"},
      {"[diff_tool]\nmerge_args = [\"a\", 2]", "invalid type: integer `2`, expected a string"},
      {"[diff_tool]\nname = 1", "invalid type: integer `1`, expected a string"},
      {"[diff_tool]\nbinary = [\"x\"]", "invalid type: sequence, expected a string"},
      {"[diff_tool]\nname = \"a\"\nname = \"b\"", "name"},
      {"[diff_tool]\nname = \"a", "line 2"},
  };
  for (const auto& c : cases) {
    auto e = DiffToolTomlEnvelope::deserialize_toml(c.doc);
    ASSERT_FALSE(e.has_value()) << c.doc;
    EXPECT_EQ(e.error().kind(), vesk_core::error::CoreErrorKind::Serialization) << c.doc;
    EXPECT_NE(e.error().to_string().find(c.error_part), std::string::npos)
        << c.doc << "\n-> " << e.error().to_string();
  }
}

TEST(DiffToolToml, EveryGeneratedRecordReadsBackEqual) {
  // Pieces that need escaping or could end a value early if written raw: quotes, backslashes, line
  // breaks, control characters, a comment sign, a closing bracket. Joined at random they also form
  // sequences such as a backslash before a quote.
  static constexpr std::string_view pieces[] = {
      "a", " ", "\"", "\\", "\n", "\r", "\t", "\x02", "\x7f", "'", "#", ",", "]", "\"\"\"", "ü", "$BASE", "C:\\",
  };
  // A fixed seed repeats the same records on each run with the same standard library; the
  // distributions may draw differently in another one.
  std::mt19937 rng(4203);
  // Both bounds are inclusive, so the upper one is the last index: 16 for the 17 pieces.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  // Zero is a possible length, so empty strings and, through count, empty lists are drawn too.
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<int> count(0, 3);
  std::bernoulli_distribution coin;
  auto text = [&] {
    std::string s;
    for (int n = length(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
  };
  auto list = [&] {
    std::vector<std::string> v;
    for (int n = count(rng); n > 0; --n) v.push_back(text());
    return v;
  };
  for (int round = 0; round < 300; ++round) {
    // Braced initialisers are evaluated from left to right, so the draws are made in a fixed
    // order.
    DiffToolConfig c{text(), text(), list(), list(), list(), coin(rng)};
    auto doc = c.to_toml_document();
    ASSERT_TRUE(doc.has_value());
    ASSERT_TRUE(doc->starts_with("# Vesk Diff/Merge Tool Configuration\n[diff_tool]\n")) << *doc;
    auto back = DiffToolTomlEnvelope::deserialize_toml(*doc);
    ASSERT_TRUE(back.has_value()) << *doc << "\n-> " << back.error().to_string();
    ASSERT_EQ(back->diff_tool, c) << *doc;
  }
}

TEST(DiffToolToml, TextThatIsNotUtf8FailsTheDocument) {
  DiffToolConfig c;
  // The byte 0xFF occurs nowhere in valid UTF-8. Writing must report it and not replace or drop
  // it.
  c.binary = std::string("\xFF", 1);
  auto doc = c.to_toml_document();
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().to_string().find("Failed encoding diff-tool TOML: "), std::string::npos);
}

}  // namespace records_difftool_toml_test
}  // namespace vesk_client::records
