/*
 * Checks the helpers that give a data table its default springs and its Markdown export text. The
 * spring tests build lists for a number of columns or an index range and compare each spring with
 * its resting state; the resize test adds that existing columns keep their motion. The text tests
 * run cell escaping and header widths over tables of cases. The two are linked: a header's width
 * is that of its escaped text, counted in characters and never below 3. No window or frame is
 * needed, as the helpers work on plain values.
 */
#include "welmo-widgets/data_table_defaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace data_table_defaults_test {

using welmo_core::spring::Spring;
using welmo_widgets::data_table_defaults::escape_markdown_cell;
using welmo_widgets::data_table_defaults::HeaderSprings;
using welmo_widgets::data_table_defaults::markdown_header_widths;
using welmo_widgets::data_table_defaults::pulse_springs;
using welmo_widgets::data_table_defaults::resting_springs;

// Column and Options are declared here and still accepted by the helpers, which thus depend on the
// member names label, line_ending and empty_text and not on one fixed type.
struct Column {
  std::string label;
};
struct Options {
  std::string_view line_ending = "\n";
  std::string_view empty_text;
};

// At rest means that value and target agree, velocity is zero and settled is 1. The comparisons
// are exact on purpose: a resting spring is set to these numbers, not computed towards them.
void expect_at_rest(const Spring& s, float value, float omega, float zeta) {
  EXPECT_EQ(s.value, value);
  EXPECT_EQ(s.target, value);
  EXPECT_EQ(s.velocity, 0.0f);
  EXPECT_EQ(s.omega, omega);
  EXPECT_EQ(s.zeta, zeta);
  EXPECT_EQ(s.settled, 1);
}

TEST(DataTableDefaults, NewStateSpringsRestWithTheirListDefaults) {
  HeaderSprings springs = HeaderSprings::make(3);
  // list points into springs, so that object has to stay alive and must not be resized while the
  // table is used.
  struct Case {
    const char* name;
    std::vector<Spring>* list;
    float value, omega, zeta;
  };
  const Case cases[] = {
      {"hover", &springs.hover, 0, 56, 1},          {"press", &springs.press, 0, 56, 1},
      {"drag offset", &springs.drag_offset, 0, 42, 1}, {"sort angle", &springs.sort_angle, 0, 42, 1},
      {"pulse", &springs.pulse, 1, 28, 0.55f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal check: with a wrong size the loop below would skip columns and still pass.
    ASSERT_EQ(c.list->size(), 3u);
    for (Spring& s : *c.list) {
      expect_at_rest(s, c.value, c.omega, c.zeta);
      // Settled: nothing animates until the table moves a target.
      EXPECT_FALSE(s.step(1.0f / 60));
      EXPECT_EQ(s.value, c.value);
    }
  }

  // Zero columns is a valid table and must give five empty lists.
  const HeaderSprings none = HeaderSprings::make(0);
  for (const auto* list : {&none.hover, &none.press, &none.drag_offset, &none.sort_angle, &none.pulse})
    EXPECT_TRUE(list->empty());
}

TEST(DataTableDefaults, SpringListsCoverTheIndexRange) {
  struct Case {
    std::size_t first, end, count;
  };
  // The ranges are half open: 2..5 gives 3 springs. For 6..2 the count must be 0; an unsigned 2 -
  // 6 would wrap round to a huge number.
  for (const Case c : {Case{0, 4, 4}, Case{2, 5, 3}, Case{5, 5, 0}, Case{6, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end));
    const auto rest = resting_springs(c.first, c.end, 42, 1);
    EXPECT_EQ(rest.size(), c.count);
    // Capacity equals the count exactly, so the list is allocated once at its final size, without
    // spare room.
    EXPECT_EQ(rest.capacity(), c.count);
    for (const Spring& s : rest) expect_at_rest(s, 0, 42, 1);
    const auto pulse = pulse_springs(c.first, c.end);
    EXPECT_EQ(pulse.size(), c.count);
    EXPECT_EQ(pulse.capacity(), c.count);
    for (const Spring& s : pulse) expect_at_rest(s, 1, 28, 0.55f);
  }
}

TEST(DataTableDefaults, ResizeKeepsMotionAndRestsNewColumns) {
  HeaderSprings springs = HeaderSprings::make(2);
  // Column 1 is given an unsettled pulse halfway at 0.5, so that a resize which rebuilt the lists
  // would show up as a value of 1 and settled 1.
  springs.pulse[1] = Spring{0.5f, 1.0f, 0.0f, 28, 0.55f, 0};  // a click in flight
  springs.drag_offset[0].target = 120;
  springs.resize(4);
  EXPECT_EQ(springs.pulse[1].value, 0.5f);
  EXPECT_EQ(springs.pulse[1].settled, 0);
  EXPECT_EQ(springs.drag_offset[0].target, 120.0f);
  // Indices 0 and 1 existed before; going from 2 to 4 columns adds 2 and 3, and these get the same
  // defaults as a new state, with the pulse resting at 1.
  for (std::size_t i = 2; i < 4; ++i) {
    expect_at_rest(springs.hover[i], 0, 56, 1);
    expect_at_rest(springs.press[i], 0, 56, 1);
    expect_at_rest(springs.drag_offset[i], 0, 42, 1);
    expect_at_rest(springs.sort_angle[i], 0, 42, 1);
    expect_at_rest(springs.pulse[i], 1, 28, 0.55f);
  }
  // Shrinking cuts the five lists together, so one column index stays valid in each of them.
  springs.resize(1);
  for (const auto* list :
       {&springs.hover, &springs.press, &springs.drag_offset, &springs.sort_angle, &springs.pulse})
    EXPECT_EQ(list->size(), 1u);
}

TEST(DataTableDefaults, EscapeMarkdownCell) {
  struct Case {
    const char* name;
    std::string_view text, empty_text, out;
  };
  // Characters are replaced one by one, so the carriage return and the line feed in "a\tb\r\nc"
  // give two spaces. In the raw literals "\\|" stands for one backslash and a bar.
  const Case cases[] = {
      {"plain text", "abc", "-", "abc"},
      {"breaks and tabs become spaces", "a\tb\r\nc", "", "a b  c"},
      {"a bar gets a backslash", "x|y||", "", "x\\|y\\|\\|"},
      {"other characters stay", "*_`\\#é", "", "*_`\\#é"},
      {"empty takes the empty text", "", "n/a", "n/a"},
      {"the empty text is escaped too", "", "a|\tb", "a\\| b"},
      {"empty with no empty text appends nothing", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker at the front proves that the text is appended and what was there is kept.
    std::string out = "<";
    escape_markdown_cell(c.text, Options{"\n", c.empty_text}, out);
    EXPECT_EQ(out, "<" + std::string(c.out));
  }
}

TEST(DataTableDefaults, MarkdownHeaderWidths) {
  struct Case {
    const char* name;
    std::string label;
    std::string_view empty_text;
    std::size_t width;
  };
  // "a|b" is 3 characters plus a backslash, so 4; "none|" is 5 plus 1, so 6. Width counts
  // characters, not bytes: the two accented letters take 4 bytes but count 2, raised to the
  // minimum of 3, and the mixed text has 1 + 2 + 3 + 4 = 10 bytes but counts 4.
  const Case cases[] = {
      {"two letters", "ab", "", 3},
      {"empty header, empty text", "", "", 3},
      {"four letters", "abcd", "", 4},
      {"a bar counts with its backslash", "a|b", "", 4},
      {"a line feed counts as one space", "a\nbc", "", 4},
      {"two accented letters in four bytes", "\xc3\xa9\xc3\xa8", "", 3},
      {"four characters of mixed widths", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "", 4},
      {"empty header takes the empty text", "", "none|", 6},
  };
  std::vector<Column> columns;
  // Column i carries the label of case i, so the loop below can export exactly one column by its
  // case index.
  for (const Case& c : cases) columns.push_back({c.label});
  // The buffer starts with text in it and is passed to each call, so leftovers that were counted
  // would make a width too large.
  std::string scratch = "left over";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::size_t exported[] = {i};
    const auto widths =
        markdown_header_widths(std::span<const std::size_t>(exported), std::span<const Column>(columns),
                               Options{"\n", cases[i].empty_text}, scratch);
    ASSERT_EQ(widths.size(), 1u);
    EXPECT_EQ(widths[0], cases[i].width);
  }

  // Export order, repeats and an index past the column list.
  const std::size_t order[] = {2, 0, 2, 99};
  const auto widths = markdown_header_widths(std::span<const std::size_t>(order),
                                             std::span<const Column>(columns), Options{}, scratch);
  // Columns 2, 0 and 2 have widths 4, 3 and 4, in the order asked for and with the repeat kept.
  // Index 99 has no column and counts as an empty header, hence 3.
  EXPECT_EQ(widths, (std::vector<std::size_t>{4, 3, 4, 3}));
  EXPECT_TRUE(markdown_header_widths(std::span<const std::size_t>(), std::span<const Column>(columns), Options{},
                                     scratch)
                  .empty());
}

}  // namespace data_table_defaults_test
