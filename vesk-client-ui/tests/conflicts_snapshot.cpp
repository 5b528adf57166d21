// The conflicts workbench's rules on real files: snapshot side folders
// written as the version operations write them, in a temporary workspace.

#include "vesk-client-ui/ui/conflicts/snapshot.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui::conflicts {
namespace conflicts_snapshot_test {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class SnapshotTest : public ::testing::Test {
 protected:
  vesk_testing::TempDir root_{"vesk-conflicts"};

  std::string file(const std::string& name, std::string_view content) {
    const auto p = root_ / name;
    vesk_testing::write_file(p, content);
    return p.string();
  }
  // A conflict on `rel` with its side folder and working file written.
  commands::ConflictRow conflict(const std::string& rel, std::string_view base, std::string_view mine,
                                 std::string_view theirs, std::string_view working) {
    auto side = vesk_client::workspace::write_conflict_sidecar(root_.path(), rel, 42, bytes(base), bytes(mine),
                                                               bytes(theirs));
    EXPECT_TRUE(side.has_value());
    commands::ConflictRow row;
    row.path = rel;
    row.base_rev = 42;
    row.local_path = file(rel, working);
    if (side) {
      row.base_copy = side->base_path.string();
      row.local_copy = side->local_path.string();
      row.remote_copy = side->remote_path.string();
      row.has_side_files = true;
    }
    return row;
  }
};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(SnapshotTest, LinesAndStatusLinesOfOneFile) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string(4, '\0');
  png.resize(12800, 'x');
  // 4095 ASCII bytes and a two-byte character: the read limit cuts it.
  const std::string cut = std::string(4095, 'a') + "\xc3\xa9";
  // A long file whose lines are longer than 60 characters, with two-byte
  // characters so that the cut counts characters, not bytes; 142-byte
  // lines put the read limit between two characters.
  std::string big;
  const std::string line = repeat("\xc3\xa9", 70) + "x\n";
  while (big.size() < 10 * 1024 * 1024) big += line;
  const std::string cut_line = repeat("\xc3\xa9", 60);

  struct Case {
    const char* name;
    std::optional<std::string> path;
    bool pt;
    Lines want;
  };
  const std::string missing = (root_ / "missing.txt").string();
  const Case cases[] = {
      {"no path", std::nullopt, false, {"No sidecar snapshot available."}},
      {"blank path", std::string(" \t"), true, {"Snapshot não disponível."}},
      {"missing", missing, false, {"Snapshot not staged on disk."}},
      {"missing pt", missing, true, {"Snapshot ausente no disco."}},
      {"png", file("hero.png", png), false, {"Binary asset · 12.5 KiB"}},
      {"png pt", file("hero.png", png), true, {"Asset binário · 12.5 KiB"}},
      {"empty", file("empty.txt", ""), false, {"(empty file)"}},
      {"empty pt", file("empty.txt", ""), true, {"(arquivo vazio)"}},
      {"one line feed", file("lf.txt", "\n"), false, {""}},
      {"crlf and last line without feed", file("crlf.txt", "a\r\nb\r\nc"), false, {"a", "b", "c"}},
      {"lone carriage return kept", file("cr.txt", "a\rb\n"), false, {"a\rb"}},
      {"invalid utf-8", file("latin1.txt", "caf\xe9\n"), false, {"Binary asset · 5 B"}},
      {"limit cuts a character", file("cut.txt", cut), false, {"Binary asset · 4.0 KiB"}},
      {"large text", file("big.txt", big), false, Lines(10, cut_line)},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_lines(c.path, c.pt), c.want) << c.name;
}

TEST_F(SnapshotTest, AFifoOrAFolderGivesItsLineWithoutBlocking) {
  const auto fifo = root_ / "side.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open would wait here for a writer that never comes.
  EXPECT_EQ(snapshot_lines(fifo.string(), false), Lines{fifo.string() + " (0 B)"});
  const auto dir = root_ / "folder";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(snapshot_lines(dir.string(), false).size(), 1u);
  EXPECT_TRUE(snapshot_lines(dir.string(), false)[0].starts_with(dir.string() + " ("));
}

TEST_F(SnapshotTest, ColumnsFallBackToTheWorkingFileAndFollowTheLanguage) {
  auto row = conflict("src/a.txt", "base\n", "mine\n", "theirs\n", "<<<<<<< mine\nmine\n=======\n");
  std::unordered_map<std::string, SnapshotColumns> cache;
  const auto& first = cached_snapshot_columns(cache, row, false);
  EXPECT_EQ(first.mine, Lines{"mine"});
  EXPECT_EQ(first.base, Lines{"base"});
  EXPECT_EQ(first.theirs, Lines{"theirs"});

  // The cache holds until the language changes, whatever the files do.
  ASSERT_TRUE(oslayer::file::remove_file(*row.local_copy));
  ASSERT_TRUE(oslayer::file::remove_file(*row.remote_copy));
  EXPECT_EQ(cached_snapshot_columns(cache, row, false).mine, Lines{"mine"});

  const auto& pt = cached_snapshot_columns(cache, row, true);
  EXPECT_EQ(pt.mine, (Lines{"<<<<<<< mine", "mine", "======="}));  // the working file, markers and all
  EXPECT_EQ(pt.base, Lines{"base"});
  EXPECT_EQ(pt.theirs, Lines{"Snapshot ausente no disco."});
  EXPECT_TRUE(pt.portuguese);
  EXPECT_EQ(cache.size(), 1u);

  commands::ConflictRow bare;
  bare.path = "b.txt";
  bare.local_path = file("b.txt", "x\n");
  const auto cols = build_snapshot_columns(bare, false);
  EXPECT_EQ(cols.mine, Lines{"x"});
  EXPECT_EQ(cols.base, Lines{"No sidecar snapshot available."});
}

TEST(ConflictRules, StepMergeToolExplorerPathAndMarkedLines) {
  const auto row = [](bool sides) {
    commands::ConflictRow r;
    r.has_side_files = sides;
    return r;
  };
  EXPECT_EQ(conflicts_step({}), 3u);
  EXPECT_EQ(conflicts_step(std::vector{row(false), row(true)}), 1u);
  EXPECT_EQ(conflicts_step(std::vector{row(false), row(false)}), 2u);

  for (const char* tool : {"", "  ", "internal-preview", "internal-waveform", "builtin"})
    EXPECT_TRUE(merge_tool_unconfigured(tool)) << tool;
  for (const char* tool : {"Internal-preview", "kdiff3", "meld", " internal"})
    EXPECT_FALSE(merge_tool_unconfigured(tool)) << tool;

  EXPECT_EQ(explorer_repo_path("//art/a.png"), "art/a.png");
  EXPECT_EQ(explorer_repo_path("art/a.png"), "art/a.png");

  // MINE of 12 lines against BASE of 8: only lines of both can be marked.
  Lines mine(12, "m"), base(8, "b");
  mine[1] = "b";
  EXPECT_TRUE(snapshot_line_differs(mine, base, true, 0));
  EXPECT_FALSE(snapshot_line_differs(mine, base, true, 1));
  EXPECT_FALSE(snapshot_line_differs(mine, base, true, 8));
  EXPECT_FALSE(snapshot_line_differs(mine, base, false, 0));
}

}  // namespace conflicts_snapshot_test
}  // namespace vesk_client_ui::ui::conflicts
