/*
 * Checks how cell values store their label and how they turn into plain text. Labels of up to 23
 * bytes live inside the value and longer ones in a frame arena, so the tests work on both sides of
 * that limit. Further tests go through the canonical text kind by kind, and check that the
 * optional extras read as empty until set and keep earlier writes.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "welmo-table/table.hpp"

namespace cell_value_test {

using namespace welmo_table::table;

// Uses the copying form: the text is made first, then handed to the value. The arena must outlive
// the result, as a long label is only referenced there.
CellValue value(CellKind kind, std::string_view label, FrameArena& arena) {
  return CellValue::of_kind(kind, make_cell_text(arena, label));
}

TEST(CellText, InlineUpTo23BytesElseInTheArena) {
  FrameArena arena = make_scratch_arena();
  const std::string t23(23, 'x');
  const std::string t24(24, 'y');
  const CellText a = make_cell_text(arena, t23);
  EXPECT_TRUE(a.is_inline());
  EXPECT_EQ(a.view(), t23);
  // Taken after the 23-byte text, so the difference below measures the 24-byte one alone: exactly
  // its bytes, with no terminator or padding.
  const std::uint64_t before = arena.used_bytes();
  const CellText b = make_cell_text(arena, t24);
  EXPECT_FALSE(b.is_inline());
  EXPECT_EQ(b.view(), t24);
  EXPECT_EQ(arena.used_bytes() - before, 24u);
  const CellText empty = make_cell_text(arena, "");
  EXPECT_TRUE(empty.is_inline());
  EXPECT_TRUE(empty.view().empty());
}

// The in-place forms give the cell the copying forms give, on both sides
// of the inline limit.
TEST(CellValue, InPlaceLabelEqualsTheCopiedOne) {
  FrameArena arena = make_scratch_arena();
  // Runs from the empty label across the change at 23 to 24 bytes. The letters advance with the
  // position, so a shifted or shortened copy shows up.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i % 26));
    const CellValue copied = CellValue::of_kind(CellKind::Badge, make_cell_text(arena, text));
    const CellValue in_place = CellValue::of_kind(CellKind::Badge, arena, text);
    EXPECT_EQ(in_place.cell_kind(), CellKind::Badge);
    EXPECT_EQ(in_place.label.is_inline(), copied.label.is_inline()) << n;
    EXPECT_EQ(in_place.label.view(), text) << n;
    EXPECT_EQ(CellValue::text(arena, text).cell_kind(), CellKind::Text);
    EXPECT_EQ(CellValue::text(arena, text).label.view(), text);
  }
}

TEST(CellText, InlineOnlyFormCutsAtACharacter) {
  // 22 ASCII bytes and a 2-byte character: the character does not fit.
  const std::string text = std::string(22, 'a') + "\xC3\xA9";
  // The text is 24 bytes long. Cutting at 23 would leave half of the last character, so the cut
  // moves back to 22.
  EXPECT_EQ(inline_cell_text(text).view(), std::string(22, 'a'));
  EXPECT_EQ(inline_cell_text("short").view(), "short");
}

TEST(CellValue, CanonicalTextOfEveryKind) {
  FrameArena arena = make_scratch_arena();
  // A span does not own its numbers, so these arrays are locals that last until the loop at the
  // end has read the cases.
  const float s_two[] = {1.0f, 2.5f};
  const float s_eighth[] = {0.125f};
  const float s_three_eighths[] = {0.375f};
  const float s_neg_zero[] = {-0.0f};
  const float s_nan[] = {std::numeric_limits<float>::quiet_NaN()};
  const float s_inf[] = {std::numeric_limits<float>::infinity()};
  const float s_ninf[] = {-std::numeric_limits<float>::infinity()};
  const float s_neg[] = {-1.005f};
  const CellTag tags[] = {{inline_cell_text("a"), 0}, {inline_cell_text("b"), 1}, {inline_cell_text("c"), 2}};

  struct Case {
    const char* what;
    CellValue v;
    std::string want;
  };
  std::vector<Case> cases;
  // These kinds read as their label alone, with nothing added from the parameters or extras.
  for (const CellKind k : {CellKind::Text, CellKind::EditableText, CellKind::Number, CellKind::Status,
                           CellKind::Badge, CellKind::Progress, CellKind::StackedBar, CellKind::IconText,
                           CellKind::Color, CellKind::IconBadge, CellKind::ChipLink, CellKind::Link}) {
    cases.push_back({"label kinds", value(k, "label text", arena), "label text"});
  }
  auto spark = [&](std::span<const float> s) {
    // The label is there to be ignored: a sparkline reads as its last number with two decimals,
    // and an empty series gives an empty text, not the label.
    CellValue v = value(CellKind::Sparkline, "ignored", arena);
    v.set_extras().series = s;
    return v;
  };
  cases.push_back({"sparkline last value", spark(s_two), "2.50"});
  // 0.125 and 0.375 are exact in binary, so both are true ties at two decimals: the even digit
  // wins, giving 0.12 and 0.38.
  cases.push_back({"sparkline tie to even down", spark(s_eighth), "0.12"});
  cases.push_back({"sparkline tie to even up", spark(s_three_eighths), "0.38"});
  cases.push_back({"sparkline negative zero", spark(s_neg_zero), "-0.00"});
  cases.push_back({"sparkline NaN", spark(s_nan), "NaN"});
  cases.push_back({"sparkline inf", spark(s_inf), "inf"});
  cases.push_back({"sparkline -inf", spark(s_ninf), "-inf"});
  // -1.005f is just above -1.005 in binary: the exact value decides.
  cases.push_back({"sparkline exact binary value", spark(s_neg), "-1.00"});
  cases.push_back({"sparkline empty", spark({}), ""});
  CellValue check = value(CellKind::Check, "Done", arena);
  // A nonzero param0 means checked. The state goes in brackets after a label and stands alone
  // without one.
  check.param0 = 1;
  cases.push_back({"check with label", check, "Done (true)"});
  CellValue check_bare = value(CellKind::Check, "", arena);
  check_bare.param0 = 1;
  cases.push_back({"check without label", check_bare, "true"});
  cases.push_back({"check unset", value(CellKind::Check, "", arena), "false"});
  CellValue tagged = value(CellKind::Tags, "", arena);
  tagged.set_extras().tags = tags;
  cases.push_back({"tags", tagged, "a, b, c"});
  cases.push_back({"no tags", value(CellKind::Tags, "", arena), ""});
  CellValue delta = value(CellKind::ValueDelta, "Alice", arena);
  delta.set_extras().second = inline_cell_text("Admin");
  cases.push_back({"value with delta", delta, "Alice (Admin)"});
  CellValue rating;
  rating.kind = static_cast<std::uint8_t>(CellKind::Rating);
  // param0 is the score and param1 the maximum, and a score of zero is still written out.
  rating.param0 = 3;
  rating.param1 = 5;
  cases.push_back({"rating", rating, "3/5"});
  // The vector holds its own copy, so changing the rating here leaves the 3/5 case as it was.
  rating.param0 = 0;
  rating.param1 = 10;
  cases.push_back({"rating zero", rating, "0/10"});
  CellValue unknown = value(CellKind::Text, "fallback", arena);
  // The kind is stored as a plain byte, so it can hold a number that matches no known kind.
  unknown.kind = 200;
  cases.push_back({"unknown kind reads as its label", unknown, "fallback"});

  // Starts dirty and is shared by all cases, so text left by an earlier call must not leak into a
  // later result. Each result is compared before the next call can overwrite the buffer.
  std::string scratch = "left over";
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.plain_text(scratch), c.want) << c.what;
  }
}

TEST(CellValue, ExtrasStartEmptyAndKeepEachMemberSet) {
  // Reading extras on a value that never set them must give empty defaults.
  const CellValue plain = CellValue::text(inline_cell_text("a"));
  EXPECT_TRUE(plain.extras().second.view().empty());
  EXPECT_TRUE(plain.extras().series.empty());
  EXPECT_TRUE(plain.extras().tags.empty());
  EXPECT_EQ(plain.extras().fractions, (std::array<float, 3>{}));
  EXPECT_EQ(plain.extras().fraction_colors, (std::array<std::uint32_t, 3>{}));

  // A second write through set_extras must not clear the first.
  const float series[] = {1.0f, 2.0f};
  CellValue v = CellValue::of_kind(CellKind::StackedBar, inline_cell_text("b"));
  v.set_extras().fractions = {0.25f, 0.5f, 0.0f};
  v.set_extras().series = series;
  v.set_extras().second = inline_cell_text("two");
  // Checked through a copy, so the extras must also survive copying; members never written stay
  // empty.
  const CellValue copy = v;
  EXPECT_EQ(copy.extras().fractions, (std::array<float, 3>{0.25f, 0.5f, 0.0f}));
  EXPECT_EQ(copy.extras().fraction_colors, (std::array<std::uint32_t, 3>{}));
  EXPECT_EQ(copy.extras().series.size(), 2u);
  EXPECT_EQ(copy.extras().second.view(), "two");
  EXPECT_TRUE(copy.extras().tags.empty());
}

TEST(CellValue, LongLabelsStayInTheArenaWithoutCopying) {
  FrameArena arena = make_scratch_arena();
  const std::string long_label(100, 'z');
  const CellValue v = value(CellKind::Link, long_label, arena);
  std::string scratch;
  const std::string_view t = v.plain_text(scratch);
  EXPECT_EQ(t, long_label);
  // An untouched scratch buffer shows that the returned view points at the label itself, so it is
  // valid only as long as the label's storage.
  EXPECT_TRUE(scratch.empty());
}

}  // namespace cell_value_test
