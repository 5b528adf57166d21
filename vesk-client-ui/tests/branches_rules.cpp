// The branches page's rules without a window: the graph filter, the colour
// map and lane glyphs, the topology strip's exact commands, and what the
// new-branch form and the branch cards decide by.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/branches/graph.hpp"
#include "vesk-client-ui/ui/branches/page.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"

namespace vesk_client_ui::ui::branches {
namespace branches_rules_test {

using vesk_client::ops::BranchRecord;
using welmo_math::draw_cmd::DrawCmd;

// The default author and branch hold no digits and no "r1", so in the filter cases below a match
// on "r12" comes from the label or from a field the case sets itself.
GraphRevision revision(std::uint64_t rev, std::string message = "", std::string author = "ana",
                       std::string branch = "main") {
  GraphRevision r;
  r.rev = rev;
  r.message = std::move(message);
  r.author = std::move(author);
  r.branch = std::move(branch);
  return r;
}

BranchRecord branch(std::string name) {
  BranchRecord b;
  b.name = std::move(name);
  return b;
}

// Folds the filter before testing it, because revision_matches takes text that is already folded.
// The revision goes in as written, so lowering its fields is left to revision_matches.
bool matches(const GraphRevision& r, std::string_view filter) {
  std::string folded;
  fold_graph_filter(filter, folded);
  return revision_matches(r, folded);
}

// The label is "r" followed by the number, and the filter may sit anywhere in it: "r12" is found
// in "r120" and "12" in "r512". Message, author and branch are tested the same way. The last rows
// pin what stays unmatched: a space inside "r1 2", a letter outside ASCII in the other case, and a
// leading space in the filter.
TEST(GraphFilter, SubstringOfFoldedFieldsOrRevisionLabel) {
  struct Case {
    GraphRevision rev;
    std::string_view filter;
    bool expected;
  } cases[] = {
      {revision(12), "R12", true},
      {revision(120), "r12", true},
      {revision(120), "R12", true},
      {revision(512), "R12", false},  // "r512" does not hold "r12"
      {revision(512), "12", true},
      {revision(7, "Fix R12 rig"), "r12", true},
      {revision(7, "fix r12 rig"), "R12", true},
      {revision(7, "", "aR12x"), "r12", true},
      {revision(7, "", "ana", "feature/R12-lights"), "r12", true},
      {revision(7, "r1 2"), "r12", false},
      {revision(7, "caf\u00E9"), "CAF\u00C9", false},  // É is not folded to é
      {revision(7, "CAF\u00C9"), "caf\u00C9", true},
      {revision(7, "anything"), "", true},
      {revision(7, "lead"), " lead", false},  // nothing is trimmed
  };
  for (const Case& c : cases) {
    // Several rows share revision 7, so the trace carries the filter and the message too.
    SCOPED_TRACE(std::string(c.filter) + " in r" + std::to_string(c.rev.rev) + " " + c.rev.message);
    EXPECT_EQ(matches(c.rev, c.filter), c.expected);
  }
}

TEST(GraphFilter, FoldsOnlyAsciiLetters) {
  // The output starts with text in it to show that folding replaces the content. An append would
  // give "left overabz-" and so on.
  std::string out = "left over";
  fold_graph_filter("AbZ-\u00C9 9", out);
  EXPECT_EQ(out, "abz-\u00C9 9");
}

// The card filters the whole list every frame: with the folded text's
// storage kept, that pass allocates nothing, however long the list.
TEST(GraphFilter, SteadyPassAllocatesNothing) {
  // None of the repeated texts holds "r12", so matches come from the labels alone and can be
  // counted by hand.
  std::vector<GraphRevision> list;
  for (std::uint64_t rev = 1; rev <= 5000; ++rev)
    list.push_back(revision(rev, "Tune the harbour lighting pass for the level", "bruno", "feature/harbour-water"));
  std::string folded;
  // This first fold runs before the counter is read, so storage that folded needs to grow is not
  // charged to the frames.
  fold_graph_filter("R12", folded);
  // Everything from here to the comparison after the loop must leave the counter alone, including
  // the refold at the start of each frame.
  const long before = vesk_testing::allocations::count();
  std::size_t matched = 0;
  for (int frame = 0; frame < 3; ++frame) {
    fold_graph_filter("R12", folded);
    for (const GraphRevision& r : list) matched += revision_matches(r, folded) ? 1 : 0;
  }
  EXPECT_EQ(vesk_testing::allocations::count(), before);
  // Up to 5000 the labels that hold "r12" are one, ten and a hundred, 111 a frame and 333 over
  // three frames. Labels such as r512 or r3120 do not count, since "12" must follow the "r"
  // directly.
  EXPECT_EQ(matched, 3u * (1 + 10 + 100));  // r12, r120-r129, r1200-r1299

  std::string text;
  std::vector<std::size_t> starts;
  // Built once outside the counted part: the lowered texts belong to the list and do not depend on
  // the filter, so the frames below reuse them.
  build_graph_search(list, text, starts);
  std::vector<std::uint32_t> rows;
  (void)filter_graph_rows(text, starts, list, folded, kGraphRowLimit, rows);  // sizes the rows once
  // Read after the warm-up call, which gave rows its capacity. Reading it earlier would count that
  // growth as a frame's allocation.
  const long lowered_before = vesk_testing::allocations::count();
  // The check itself runs inside the counted part, so a passing comparison must not allocate
  // either.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(filter_graph_rows(text, starts, list, folded, kGraphRowLimit, rows), 111u);
  EXPECT_EQ(vesk_testing::allocations::count(), lowered_before);
  // The same number as the returned count, so the row limit did not cut this list.
  EXPECT_EQ(rows.size(), 111u);
}

// The lowered texts give what testing each revision gives, rows in list
// order up to the limit, a revision counted once however often it holds
// the filter, and no match across the ends of two fields.
TEST(GraphFilter, LoweredTextsAgreeWithEachRevisionsTest) {
  // For "r12" the matches are indices 0, 1, 2, 4 and 5: r120 by label and twice by message, r512
  // by author, r12 by label with its texts empty, r6 by branch, and r1201 by label. Index 3 has
  // "r" at the end of its message and "12" as its author, which must not join into a match.
  std::vector<GraphRevision> list{revision(120, "R12 rig, r12 again", "ana", "main"),
                                  revision(512, "caf\u00E9", "R12", "art"),
                                  revision(12, "", "", ""),
                                  revision(7, "ends with r", "12", "x"),
                                  revision(6, "rig", "bruno", "feature/r12"),
                                  revision(1201, "Plain", "carla", "trunk")};
  std::string text;
  std::vector<std::size_t> starts;
  build_graph_search(list, text, starts);
  // Fatal on a mismatch, because the calls below hand starts to filter_graph_rows together with
  // the list.
  ASSERT_EQ(starts.size(), list.size() + 1);
  // The last filter is a NUL byte between "r" and "12". Its length is given because a NUL would
  // end a plain C string, and the literal is split because "\012" would be read as one octal
  // escape.
  const std::vector<std::string_view> filters{"", "R12", "r1", "12", "r12 ", "rig", "r", "caf\u00C9", "caf\u00E9", "zzz",
                                        "r\x31", std::string_view("r\0" "12", 4)};
  for (const std::string_view filter : filters) {
    std::string folded;
    fold_graph_filter(filter, folded);
    // The slow answer, found by testing one revision at a time, is the reference for the fast one.
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (revision_matches(list[i], folded)) expected.push_back(static_cast<std::uint32_t>(i));
    // A limit of 2 cuts the longer results, while 120 is more than the six revisions and cuts
    // nothing.
    for (const std::size_t limit : {std::size_t{2}, std::size_t{120}}) {
      std::vector<std::uint32_t> rows;
      const std::size_t matched = filter_graph_rows(text, starts, list, folded, limit, rows);
      // The returned count is of all matches, even where rows stops early. "R12" with limit 2
      // returns 5 and gives rows 0 and 1.
      EXPECT_EQ(matched, expected.size()) << filter;
      // The minimum keeps the end iterator inside expected when there are fewer matches than the
      // limit allows.
      const std::vector<std::uint32_t> head(expected.begin(), expected.begin() + std::min(limit, expected.size()));
      EXPECT_EQ(rows, head) << filter;
    }
  }
  // "r" then "12" split over the message's end and the author does not match.
  std::string folded = "r12";
  std::vector<std::uint32_t> rows;
  (void)filter_graph_rows(text, starts, list, folded, 120, rows);
  // The 3 is the place of r7 in the list, since rows hold indices and not revision numbers.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 3u), 0);
}

// A branch's colour depends on where it stands in the list, so reordering the branches changes the
// colours.
TEST(ColourMap, PositionModSixLaterNameWinsMissingIsZero) {
  std::vector<BranchRecord> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(branch("b" + std::to_string(i)));
  const BranchColourMap colours = branch_colour_map(eight);
  // Positions 6 and 7 wrap round to 0 and 1.
  const std::uint8_t expected[] = {0, 1, 2, 3, 4, 5, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(colour_index(colours, "b" + std::to_string(i)), expected[i]) << i;
  EXPECT_EQ(colour_index(colours, "missing"), 0);
  // An empty map answers like a missing name, so a lookup needs no check beforehand.
  EXPECT_EQ(colour_index({}, "b1"), 0);

  // "x" stands at positions 0 and 3, and the later one decides, so the index is 3.
  const std::vector<BranchRecord> twice{branch("x"), branch("y"), branch("z"), branch("x")};
  EXPECT_EQ(colour_index(branch_colour_map(twice), "x"), 3);
}

// A lane number gives that many bars before the glyph, up to lane 5. Lane 9 gives the same text as
// lane 5, so the width of the column has a bound.
TEST(LaneGlyphs, BarsThenTheLaneGlyph) {
  EXPECT_EQ(lane_glyph(0), "\u25CF");
  EXPECT_EQ(lane_glyph(2), "\u2502 \u2502 \u25B2");
  EXPECT_EQ(lane_glyph(5), "\u2502 \u2502 \u2502 \u2502 \u2502 \u25C9");
  EXPECT_EQ(lane_glyph(9), lane_glyph(5));
}

// The line ends at the newline and a carriage return before it is dropped. The placeholder stands
// for a wholly empty message; one that starts with a newline has an empty first line and stays
// empty.
TEST(GraphTexts, FirstLineNoticeAndEmptyMessage) {
  EXPECT_EQ(first_message_line("Fix rig\nmore"), "Fix rig");
  EXPECT_EQ(first_message_line("Windows\r\nline"), "Windows");
  EXPECT_EQ(first_message_line(""), "(no message)");
  EXPECT_EQ(first_message_line("\nsecond"), "");
  // The last argument picks the language, true giving Portuguese. The counts are the rows shown,
  // then the total.
  EXPECT_EQ(truncation_notice(120, 345, false),
            "Showing 120 / 345 \u2014 use the search box above to filter older commits.");
  EXPECT_EQ(truncation_notice(120, 130, true),
            "Exibindo 120 / 130 \u2014 use a busca acima para filtrar commits mais antigos.");
}

// ---- topology strip ----

class Topology : public ::testing::Test {
 protected:
  // Numbers run down from 100, newest first. The subtraction is unsigned, so n must stay at 101 or
  // below or it wraps.
  std::vector<GraphRevision> revs(std::size_t n, std::string branch_name = "main") {
    std::vector<GraphRevision> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(revision(100 - i, "", "ana", branch_name));
    return out;
  }
  // The helpers read bounds as left, top, right, bottom in absolute coordinates, not as a position
  // and a size.
  static float centre_x(const DrawCmd& c) { return (c.bounds[0] + c.bounds[2]) / 2; }
  static float centre_y(const DrawCmd& c) { return (c.bounds[1] + c.bounds[3]) / 2; }
  static float width(const DrawCmd& c) { return c.bounds[2] - c.bounds[0]; }

  welmo_theme::tokens::ThemeTokens theme_ = welmo_theme::tokens::ThemeTokens::dark();
  // Left empty, it gives every branch index 0 and so keeps all dots on the rail. The side-lane
  // test fills it.
  BranchColourMap colours_;
};

// The origin is not zero, so a command that forgets to add x or y shows up. Spreading ten columns
// over the width would give (2000 - 48) / 9, about 217, so the cap of 130 decides the spacing.
TEST_F(Topology, WideCanvasTenColumnsAtTheCap) {
  const float x = 10, y = 5;
  const auto cmds = topology_commands({x, y, 2000, 54}, 1.0f, revs(15), colours_, theme_);
  // Background, rail, then halo and dot for each of ten columns on the rail.
  ASSERT_EQ(cmds.size(), 2u + 2 * 10);
  const DrawCmd& bg = cmds[0];
  EXPECT_FLOAT_EQ(bg.bounds[0], x);
  EXPECT_FLOAT_EQ(bg.bounds[2], x + 2000);
  EXPECT_FLOAT_EQ(bg.shape[0], 8.0f);
  EXPECT_EQ(bg.colour, welmo_widgets::basic::row_tints::with_alpha(theme_.bg_well_recessed, 0xB4));
  EXPECT_EQ(bg.colour2, bg.colour);
  EXPECT_FLOAT_EQ(bg.extra[0], 1.0f);
  EXPECT_FLOAT_EQ(bg.extra[3], 1.0f);

  const DrawCmd& rail = cmds[1];
  EXPECT_NEAR(rail.bounds[0], x + 24, 1e-3);
  // The tenth column sits at 24 + 9 * 130 = 1194, and the rail runs 24 past it to 1218.
  EXPECT_NEAR(rail.bounds[2], x + 1218, 1e-3);
  // The rail is 2.5 thick, centred at 30% of the height: 16.2 below the top, plus y.
  EXPECT_NEAR(rail.bounds[1], y + 0.30f * 54 - 1.25f, 1e-3);
  EXPECT_NEAR(rail.bounds[3], y + 0.30f * 54 + 1.25f, 1e-3);
  EXPECT_EQ(rail.extra[0], 0.0f);

  for (std::size_t j = 0; j < 10; ++j) {
    // Commands come in drawing order, halo before dot, so column j has its halo at 2 + 2j and its
    // dot at 3 + 2j.
    const DrawCmd& halo = cmds[2 + 2 * j];
    const DrawCmd& dot = cmds[3 + 2 * j];
    EXPECT_NEAR(centre_x(halo), x + 24 + 130.0f * j, 1e-3) << j;
    EXPECT_NEAR(width(halo), 18, 1e-3);
    EXPECT_NEAR(centre_x(dot), x + 24 + 130.0f * j, 1e-3) << j;
    EXPECT_NEAR(centre_y(dot), y + 0.30f * 54, 1e-3);
    // The first column, the newest revision, gets the larger dot.
    EXPECT_NEAR(width(dot), j == 0 ? 11.0f : 8.5f, 1e-3) << j;
    EXPECT_EQ(dot.colour, theme_.accent_ash_pearl);
    EXPECT_EQ(dot.value3, theme_.bg_canvas);
    EXPECT_FLOAT_EQ(dot.extra[0], 1.5f);
  }
  EXPECT_NEAR(centre_x(cmds[21]), x + 1194, 1e-3);
}

// Five columns in 100 would be (100 - 48) / 4 = 13 apart, but the spacing does not go below 20.
// The last dot then sits at 104, past the right edge of the canvas.
TEST_F(Topology, NarrowCanvasSpacingAndSingleRevisionRail) {
  const auto narrow = topology_commands({0, 0, 100, 54}, 1.0f, revs(5), colours_, theme_);
  ASSERT_EQ(narrow.size(), 2u + 2 * 5);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(centre_x(narrow[3 + 2 * j]), 24 + 20.0f * j, 1e-3) << j;

  // With one revision the rail is 60 times the scale, or the width less 36 if that is shorter: 44
  // for a width of 80. A scale of 0.5 is raised to 1, so that rail is still 60.
  struct Case {
    float w, f, rail;
  } cases[] = {{2000, 1, 60}, {80, 1, 80 - 36}, {2000, 2, 120}, {2000, 0.5f, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const auto one = topology_commands({0, 0, c.w, 54}, c.f, revs(1), colours_, theme_);
    ASSERT_EQ(one.size(), 4u);
    // Mirrors the lower bound on the scale, so the expected dot size and position follow the scale
    // really used.
    const float f = std::max(c.f, 1.0f);
    EXPECT_NEAR(one[1].bounds[2] - one[1].bounds[0], c.rail, 1e-3);
    EXPECT_NEAR(width(one[3]), 11.0f * f, 1e-3);
    EXPECT_NEAR(centre_x(one[3]), 24.0f * f, 1e-3);
  }
}

// The lane is the colour index modulo 3: 1 and 4 lie at 72% of the height, 2 at 52%, and 0 and 3
// on the rail.
TEST_F(Topology, SideLanesConnectorsStubsAndLargeDots) {
  colours_ = {{"main", 0}, {"art", 1}, {"fx", 2}, {"audio", 3}, {"ui", 4}, {"net", 5}};
  std::vector<GraphRevision> list{revision(9, "", "a", "art"), revision(8, "", "a", "fx"),
                                  revision(7, "", "a", "audio"), revision(6, "", "a", "ui")};
  list[2].branch_heads = {"audio"};
  const float h = 54;
  const auto cmds = topology_commands({0, 0, 400, h}, 1.0f, list, colours_, theme_);
  // art: connector, stub, halo, dot; fx: the same; audio (lane 0): halo, dot;
  // ui (lane 1, last): connector, halo, dot (no stub).
  ASSERT_EQ(cmds.size(), 2u + 4 + 4 + 2 + 3);
  const float rail = 0.30f * h;
  const DrawCmd& connector = cmds[2];
  EXPECT_NEAR(connector.bounds[1], rail, 1e-3);
  EXPECT_NEAR(connector.bounds[3], 0.72f * h, 1e-3);
  EXPECT_EQ(connector.colour, welmo_widgets::basic::row_tints::with_alpha(theme_.amber.dot, 0xAF));
  const DrawCmd& stub = cmds[3];
  // Four columns leave three gaps: 352 / 3 is about 117.3, under the cap, so the stub runs from 24
  // to the next column at about 141.3.
  const float s = std::min((400.0f - 48) / 3, 130.0f);
  EXPECT_NEAR(stub.bounds[0], 24, 1e-3);
  EXPECT_NEAR(stub.bounds[2], 24 + s, 1e-3);
  EXPECT_EQ(stub.colour, welmo_widgets::basic::row_tints::with_alpha(theme_.amber.dot, 0xA0));
  EXPECT_EQ(cmds[5].colour, theme_.amber.dot);
  EXPECT_NEAR(centre_y(cmds[9]), 0.52f * h, 1e-3);
  EXPECT_EQ(cmds[9].colour, kThirdLaneColour);
  // The fx dot is neither in the first column nor a branch head, so it keeps the small size.
  EXPECT_NEAR(width(cmds[9]), 8.5f, 1e-3);
  EXPECT_NEAR(width(cmds[11]), 11.0f, 1e-3);  // a branch head's dot is large
  EXPECT_EQ(cmds[11].colour, theme_.accent_ash_pearl);
  EXPECT_NEAR(centre_y(cmds[14]), 0.72f * h, 1e-3);
}

TEST_F(Topology, NothingWithoutRevisionsOrAUsableRectangle) {
  EXPECT_TRUE(topology_commands({0, 0, 400, 54}, 1.0f, {}, colours_, theme_).empty());
  // Comparisons with NaN are false, so a test for width <= 0 would let this rectangle through.
  // Infinity passes such a test as well, hence a row for each.
  const float nan = std::nanf("");
  for (const std::array<float, 4> rect : {std::array<float, 4>{0, 0, 0, 54}, std::array<float, 4>{0, 0, 400, 0},
                                          std::array<float, 4>{nan, 0, 400, 54},
                                          std::array<float, 4>{0, 0, INFINITY, 54}})
    EXPECT_TRUE(topology_commands(rect, 1.0f, revs(3), colours_, theme_).empty());
}

// ---- forms and cards ----

TEST(BranchPrefix, LeadingRepetitionsStrippedInFixedOrder) {
  // The rows show the order: "feature/" goes before "hotfix/" and "release/" are looked at, so a
  // "feature/" uncovered by removing one of those stays. "feature/release/x" loses both. Outer
  // spaces are trimmed, and empty text gives the bare prefix.
  struct Case {
    std::string_view text, prefix, expected;
  } cases[] = {
      {"feature/feature/x", "hotfix/", "hotfix/x"},
      {"hotfix/feature/x", "release/", "release/feature/x"},
      {"feature/release/x", "release/", "release/x"},
      {"bugfix/lighting", "feature/", "feature/lighting"},
      {"  feature/rig  ", "bugfix/", "bugfix/rig"},
      {"", "feature/", "feature/"},
      {"release/feature/x", "hotfix/", "hotfix/feature/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_branch_prefix(c.text, c.prefix), c.expected) << c.text;
}

// The order is workspace, running operation, empty name, space in the name. The first row breaks
// the first three at once and gets the workspace text. No value means nothing stands in the way.
TEST(BranchReasons, FirstRuleThatApplies) {
  struct Case {
    bool ws, busy;
    std::string_view name;
    bool pt;
    std::optional<std::string_view> expected;
  } cases[] = {
      {false, true, "", false, "Open a workspace first to create branches"},
      {true, true, "", false, "Operation in progress..."},
      {true, false, "", false, "Enter a branch name above to enable Create Branch"},
      {true, false, "feature/new rig", false, "Remove spaces from the branch name"},
      {true, false, "feature/new\trig", false, std::nullopt},  // only U+0020 counts
      {true, false, "feature/rig", false, std::nullopt},
      {false, false, "x", true, "Abra um workspace primeiro para criar branches"},
      {true, true, "x", true, "Operação em andamento..."},
      {true, false, "", true, "Digite um nome de branch acima para habilitar Criar Branch"},
      {true, false, "a b", true, "Remova os espaços do nome da branch"},
  };
  for (const Case& c : cases) EXPECT_EQ(new_branch_reason(c.ws, c.busy, c.name, c.pt), c.expected) << c.name;

  // Here too the missing workspace comes before the running operation, though both apply.
  EXPECT_EQ(refresh_graph_reason(false, true, false), "Open a workspace first to load branches");
  EXPECT_EQ(refresh_graph_reason(false, false, true), "Abra um workspace primeiro para carregar branches");
  EXPECT_EQ(refresh_graph_reason(true, true, true), "Operação em andamento...");
  EXPECT_EQ(refresh_graph_reason(true, false, false), std::nullopt);
}

TEST(BranchCards, BaseTextDeleteRuleDescriptionsAndTrashLabel) {
  // Without a loaded graph there is no current branch to name, so the text falls back to "main".
  EXPECT_EQ(base_reference_text(std::nullopt), "main");
  vesk_client::ops::CommitGraphView graph;
  graph.current_branch = "trunk";
  graph.branches = {branch("other"), branch("trunk"), branch("trunk")};
  graph.branches[0].head_rev = 7;
  // The head comes from the entry flagged as current and not from a match by name. No entry is
  // flagged yet, so it reads r0 although "trunk" is listed.
  EXPECT_EQ(base_reference_text(graph), "trunk (r0)");
  graph.branches[1].is_current = true;
  graph.branches[1].head_rev = 42;
  graph.branches[2].is_current = true;
  graph.branches[2].head_rev = 43;
  // With two flagged entries the first in the list wins, r42 over r43.
  EXPECT_EQ(base_reference_text(graph), "trunk (r42)");

  // A default branch cannot be deleted whatever its protection says. Another one can, unless it is
  // protected without allow_delete.
  struct Case {
    bool is_default, is_protected, allow_delete, deletable;
  } cases[] = {{false, false, false, true}, {false, true, false, false}, {false, true, true, true},
               {true, false, false, false}, {true, true, true, false}};
  for (const Case& c : cases) {
    BranchRecord b = branch("b");
    b.is_default = c.is_default;
    b.protection.protected_ = c.is_protected;
    b.protection.allow_delete = c.allow_delete;
    EXPECT_EQ(branch_deletable(b), c.deletable) << c.is_default << c.is_protected << c.allow_delete;
  }

  BranchRecord plain = branch("f");
  EXPECT_EQ(branch_description_text(plain, false), "Active feature branch");
  plain.is_default = true;
  EXPECT_EQ(branch_description_text(plain, true), "Branch principal padrão do estúdio");
  // The branch is still the default here, so this shows that its own description goes before the
  // stock text.
  plain.description = "Lighting pass";
  EXPECT_EQ(branch_description_text(plain, false), "Lighting pass");

  // The label is built from the name, the revision and who deleted it; the id and the kind do not
  // appear.
  vesk_client::ops::TrashRefView entry{"t1", "branch", "art/old-rig", 812, "artist1", 0, 0};
  EXPECT_EQ(trash_row_label(entry, false), "art/old-rig (r812, by artist1)");
  EXPECT_EQ(trash_row_label(entry, true), "art/old-rig (r812, por artist1)");
}

}  // namespace branches_rules_test
}  // namespace vesk_client_ui::ui::branches
