/*
 * Checks MemoryStore, a store of text entries by section and key, together with its INI form on
 * disk. Values go in through set, set_bool and set_rect, which track revision and dirty; serialize
 * and save write them, and parse_store_ini and read_store_ini bring them back. The tests cover
 * escaping, reading rules, size and entry limits, number formatting and saving through a temporary
 * file. Files are also read and written as raw bytes, so that the results do not rest on the
 * store's own reader and writer.
 */
#include "welmo-core/ui_memory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace ui_memory_test {

using welmo_core::ui_memory::MemoryStore;
using welmo_core::ui_memory::kMaxIniBytes;
using welmo_core::ui_memory::kMaxIniEntries;
using welmo_core::ui_memory::parse_store_ini;
using welmo_core::ui_memory::read_store_ini;

// Binary mode keeps CR and LF as they are, so the text can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes can be read back
// on the next line.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(UiMemory, SpecialCharactersSurviveSaveAndReload) {
  vesk_testing::TempDir dir;
  MemoryStore store;
  const char* tricky[] = {"a=b", "semi;colon", "#hash", "[br]ack", "line\nbreak", "cr\rx", "back\\slash",
                          "trailing\\"};
  for (const char* k : tricky) {
    // Each string serves as a key in the root section and then as a section name and a value,
    // since the three places need different characters escaped.
    store.set("", k, std::string("v:") + k);
    store.set(k, "key", k);
  }
  store.set("window", "bounds", "1,2,3,4");
  const auto path = dir.path() / "sub" / "deeper" / "client-ui.ini";  // folders made by save
  ASSERT_TRUE(store.save(path).has_value());

  auto back = read_store_ini(path);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(back->sections, store.sections);
  // Loading does not count as a change: a store just read starts at revision 0 and is not dirty,
  // although the saved one had gone through many set calls.
  EXPECT_EQ(back->revision, 0u);
  EXPECT_FALSE(back->dirty);
  // Writing the loaded store again gives the same bytes, so repeated load and save cycles do not
  // alter the file.
  EXPECT_EQ(back->serialize(), slurp(path));
}

TEST(UiMemory, SerializesRootFirstThenSectionsWithBlankLines) {
  MemoryStore store;
  store.set("b", "k", "2");
  store.set("", "z", "0");
  store.set("a", "k", "1");
  // The index operator creates the section without an entry, a state that set does not produce
  // because it adds a key as well.
  store.sections["empty"];  // sections without entries are not written
  EXPECT_EQ(store.serialize(), "z=0\n\n[a]\nk=1\n\n[b]\nk=2\n");
  MemoryStore only_section;
  only_section.set("s", "k", "v");
  EXPECT_EQ(only_section.serialize(), "[s]\nk=v\n");
}

TEST(UiMemory, ReadingRules) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: absent
  };
  // The compiler resolves the C++ escapes first, so "k\\=x=1" reaches the parser as k\=x=1. The
  // escaped sign belongs to the key and the next one ends it, giving key k=x and value 1.
  const Case cases[] = {
      {"  key  =  value  \n", "", "key", "value"},             // both sides trimmed
      {"key=\n", "", "key", ""},                               // ends with its first "="
      {"=value\n", "", "", nullptr},                           // empty key ignored
      {"novalue\n", "", "novalue", nullptr},                   // no "=" ignored
      {"   ; k=v\n", "", " k", nullptr},                       // indented comment
      {"k=a;b # c\n", "", "k", "a;b # c"},                     // no trailing comments
      {"[s]\n[]\nk=root\n", "", "k", "root"},                  // empty header back to root
      {"[ s ]\nk=v\n", "s", "k", "v"},                         // header trimmed
      {"k=a\rb\n", "", "k", "a\rb"},                           // lone CR kept
      {"k=v\r\nj=w\r\n", "", "k", "v"},                        // CRLF like LF
      {"k\\=x=1\n", "", "k=x", "1"},                           // escaped "=" in key
      {"k=\\q\\\n", "", "k", "\\q\\"},                         // unknown escape and final backslash kept
      {"k=\\#\n", "", "k", "\\#"},                             // values know only \\ \n \r
      {"k=1\nk=2\n", "", "k", "2"},                            // later value wins
      {"[x]\nk=1", "x", "k", "1"},                             // last line without LF
      {"\xE2\x80\x83k=v\xE3\x80\x80\n", "", "k", "v"},         // Unicode white space trimmed
  };
  for (const Case& c : cases) {
    auto store = parse_store_ini(c.text);
    ASSERT_TRUE(store.has_value()) << c.text;
    // The optional separates an absent key from an empty value: "key=" yields a present, empty
    // string, while "novalue" yields nothing.
    const auto got = store->get(c.section, c.key);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

// The limit applies to entry lines read, not to distinct keys: kMaxIniEntries copies of k=v leave
// one stored entry and are accepted, and one more copy is refused.
TEST(UiMemory, EntryLimitCountsDuplicates) {
  std::string text;
  for (std::uint64_t i = 0; i < kMaxIniEntries; ++i) text += "k=v\n";
  auto ok = parse_store_ini(text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->get("", "k"), "v");
  text += "k=v\n";
  auto refused = parse_store_ini(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "INI payload exceeds MAX_INI_ENTRIES");
}

TEST(UiMemory, SizeLimitsOnReadAndParse) {
  vesk_testing::TempDir dir;
  // Exactly the limit: one entry plus a comment line filling the rest.
  std::string text = "k=v\n;";
  // The filler follows a semicolon, so it is skipped as a comment and the limit is reached with a
  // single entry in the store.
  text.append(kMaxIniBytes - text.size(), 'x');
  ASSERT_EQ(text.size(), kMaxIniBytes);
  write_file(dir.path() / "exact.ini", text);
  auto exact = read_store_ini(dir.path() / "exact.ini");
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(exact->get("", "k"), "v");

  text += 'x';
  write_file(dir.path() / "over.ini", text);
  auto over = read_store_ini(dir.path() / "over.ini");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, oslayer::IoErrorKind::InvalidData);
  EXPECT_EQ(over.error().text, "INI file exceeds MAX_INI_BYTES");
  auto parsed = parse_store_ini(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text, "INI payload exceeds MAX_INI_BYTES");

  // The byte 0xFF cannot occur in UTF-8, so the whole file is refused rather than the one value
  // being repaired.
  write_file(dir.path() / "bad.ini", "k=\xff\n");
  auto bad = read_store_ini(dir.path() / "bad.ini");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "INI file is not valid UTF-8");

  EXPECT_EQ(read_store_ini(dir.path() / "missing.ini").error().kind, oslayer::IoErrorKind::NotFound);

  MemoryStore huge;
  // The value alone has kMaxIniBytes bytes; the key, the equals sign and the line end push the
  // serialized text over the limit.
  huge.set("", "k", std::string(kMaxIniBytes, 'v'));
  auto refused = huge.save(dir.path() / "huge.ini");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, oslayer::IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().text, "Serialized INI exceeds MAX_INI_BYTES");
  // The size is checked before the target appears, so a refused save leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "huge.ini"));
}

TEST(UiMemory, SetChangesRevisionOnlyOnRealChanges) {
  MemoryStore store;
  store.set("s", "", "ignored");
  EXPECT_EQ(store.revision, 0u);
  EXPECT_FALSE(store.dirty);
  store.set("s", "k", "v");
  EXPECT_EQ(store.revision, 1u);
  EXPECT_TRUE(store.dirty);
  // Cleared by hand so that the repeated set below can show it does not mark an unchanged store as
  // dirty.
  store.dirty = false;
  store.set("s", "k", "v");
  EXPECT_EQ(store.revision, 1u);
  EXPECT_FALSE(store.dirty);
  store.set("s", "k", "w");
  EXPECT_EQ(store.revision, 2u);
}

TEST(UiMemory, BoolsAndRects) {
  MemoryStore store;
  // Words are trimmed and matched without regard to case. Unknown text such as "2" and an empty
  // value give no answer, the same as a missing key, so callers supply their own default.
  const std::pair<const char*, std::optional<bool>> bools[] = {
      {"1", true}, {"0", false}, {" TRUE ", true}, {"Yes", true}, {"on", true},
      {"oFf", false}, {"no", false}, {"False", false}, {"2", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : bools) {
    store.set("b", "k", text);
    EXPECT_EQ(store.get_bool("b", "k"), want) << text;
  }
  EXPECT_EQ(store.get_bool("b", "missing"), std::nullopt);
  store.set_bool("b", "k", true);
  EXPECT_EQ(store.get("b", "k"), "true");

  store.set_rect("w", "bounds", {100.0f, 0.5f, -3.25f, 1e-3f});
  EXPECT_EQ(store.get("w", "bounds"), "100,0.5,-3.25,0.001");
  // Numbers use the fewest digits that read back as the same float, without an exponent. 3e10f is
  // really 30000001024, but 3 followed by ten zeros is enough to identify it.
  store.set_rect("w", "big", {16777216.0f, 0.1f, 3e10f, 0.0f});
  EXPECT_EQ(store.get("w", "big"), "16777216,0.1,30000000000,0");
  const auto before = store.revision;
  // One NaN rejects the whole rectangle: the unchanged revision shows that the earlier bounds were
  // not replaced.
  store.set_rect("w", "bounds", {std::nanf(""), 0, 0, 0});
  EXPECT_EQ(store.revision, before);

  // Exactly four numbers are required, with spaces allowed around each. A trailing comma opens a
  // fifth, empty field, so "1,2,3,4," is refused.
  const std::pair<const char*, std::optional<std::array<float, 4>>> rects[] = {
      {" 1 , 2.5,3e2 , -4 ", std::array<float, 4>{1, 2.5f, 300, -4}},
      {"1,2,3", std::nullopt},
      {"1,2,3,4,", std::nullopt},
      {"1,2,x,4", std::nullopt},
      {"1,,3,4", std::nullopt},
  };
  for (const auto& [text, want] : rects) {
    store.set("r", "k", text);
    EXPECT_EQ(store.get_rect("r", "k"), want) << text;
  }
  const std::array<float, 4> odd{0.1f, 123456.789f, -1e-7f, 3.4028235e38f};
  store.set_rect("r", "odd", odd);
  EXPECT_EQ(store.get_rect("r", "odd"), odd) << *store.get("r", "odd");

  // Past the 128-byte buffer: stored whole through the growable fallback.
  const std::array<float, 4> huge{3.4028235e38f, -3.4028235e38f, 1e-45f, 3.4028235e38f};
  store.set_rect("r", "huge", huge);
  ASSERT_TRUE(store.get("r", "huge"));
  EXPECT_GT(store.get("r", "huge")->size(), 128u);
  EXPECT_EQ(store.get_rect("r", "huge"), huge) << *store.get("r", "huge");
}

TEST(UiMemory, TempNameAndCounterPerSaveAttempt) {
  using welmo_core::ui_memory::detail::peek_save_counter;
  using welmo_core::ui_memory::detail::temp_path_for;
  // The temporary name is a dot, the target's name, .tmp, the process id and the counter, placed
  // in the target's own folder so that a rename can replace the target. A path without a file name
  // falls back to .welmo_store.ini.
  EXPECT_EQ(temp_path_for("/x/client-ui.ini", 42, 1), std::filesystem::path("/x/.client-ui.ini.tmp.42.1"));
  EXPECT_EQ(temp_path_for("plain.ini", 7, 0), std::filesystem::path(".plain.ini.tmp.7.0"));
  EXPECT_EQ(temp_path_for("/x/", 7, 3), std::filesystem::path("/x/.welmo_store.ini.tmp.7.3"));

  vesk_testing::TempDir dir;
  MemoryStore store;
  store.set("", "k", "v");
  // Other saves in this process may have moved the counter already, so only the difference is
  // compared.
  const auto n0 = peek_save_counter();
  ASSERT_TRUE(store.save(dir.path() / "a.ini").has_value());
  ASSERT_TRUE(store.save(dir.path() / "a.ini").has_value());
  EXPECT_EQ(peek_save_counter(), n0 + 2);
  // Nothing but the target is left in the folder after good saves.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(UiMemory, FailedSaveKeepsTheOldFile) {
  vesk_testing::TempDir dir;
  const auto path = dir.path() / "client-ui.ini";
  MemoryStore old_store;
  old_store.set("window", "maximized", "true");
  ASSERT_TRUE(old_store.save(path).has_value());
  const std::string old_text = slurp(path);

  MemoryStore next = old_store;
  next.set("window", "bounds", "1,2,3,4");
  using oslayer::fault::Op;
  using oslayer::fault::Script;
  // Breaks the save at different steps: writing, flushing, renaming and opening. In each case the
  // old file must stay whole and the temporary one must be gone.
  const std::pair<Op, Script> faults[] = {
      {Op::Write, Script().pass(0).short_write(0)},  // a write that stops short
      {Op::Write, Script().fail(oslayer::win_error::kDiskFull)},
      {Op::Fsync, Script().fail(oslayer::win_error::kDiskFull)},
      {Op::Rename, Script().fail(oslayer::win_error::kAccessDenied)},
      {Op::Open, Script().fail(oslayer::win_error::kAccessDenied)},
  };
  for (const auto& [op, script] : faults) {
    // One guard per iteration, so it has ended before the next case and before the final save,
    // which has to succeed.
    oslayer::fault::Guard guard;
    guard.arm(op, script);
    // Read before saving because this attempt builds its temporary name from the current counter
    // value; afterwards the counter would point to a different name.
    const auto n = welmo_core::ui_memory::detail::peek_save_counter();
    EXPECT_FALSE(next.save(path).has_value()) << oslayer::fault::op_name(op);
    // Shows that the save reached the scripted operation, so its failure was not due to something
    // earlier.
    EXPECT_GT(oslayer::fault::hits(op), 0u) << oslayer::fault::op_name(op);
    EXPECT_EQ(slurp(path), old_text) << oslayer::fault::op_name(op);
    EXPECT_FALSE(std::filesystem::exists(
        welmo_core::ui_memory::detail::temp_path_for(path, oslayer::env::process_id(), n)));
  }
  // The same store saves normally once the failures are gone, so failed attempts cost it none of
  // its entries.
  ASSERT_TRUE(next.save(path).has_value());
  EXPECT_EQ(read_store_ini(path)->get("window", "bounds"), "1,2,3,4");
}

}  // namespace ui_memory_test
