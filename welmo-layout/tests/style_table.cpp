// The style table gives one handle per style as the tree compares styles:
// field by field, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "welmo-layout/style_table.hpp"
#include "welmo-layout/tree.hpp"

namespace style_table_test {

using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
namespace table = welmo_layout::style_table;

// The End set here matters to the table below: its last-field case switches to Start, which has to
// differ from this value.
LayoutStyle base() {
  LayoutStyle s;
  s.width = SizeSpec::px(80);
  s.padding = {3, 1, 3, 1};
  s.justify_content = welmo_layout::style::Distribution::End;
  return s;
}

TEST(StyleTable, EqualStylesShareAHandleAndOthersDoNot) {
  struct Case {
    const char* what;
    void (*change)(LayoutStyle&);
    bool same;
  };
  // Each change is applied to a fresh base(), so cases do not build on each other. The negative
  // zero case needs a bitwise compare, since -0.0f == 0.0f holds for floats.
  const Case cases[] = {
      {"nothing", [](LayoutStyle&) {}, true},
      {"an empty optional's payload bytes",
       [](LayoutStyle& s) {
         // Setting and then resetting leaves the optional empty, though 5.0f may remain in its
         // storage; those bytes must not count.
         s.inset_top = 5.0f;
         s.inset_top.reset();
       },
       true},
      {"a hashed field", [](LayoutStyle& s) { s.padding.left = 4; }, false},
      {"negative zero", [](LayoutStyle& s) { s.gap = -0.0f; }, false},
      {"the last field", [](LayoutStyle& s) { s.justify_content = welmo_layout::style::Distribution::Start; }, false},
      {"an optional set", [](LayoutStyle& s) { s.aspect_ratio = 1.5f; }, false},
      {"an optional's value", [](LayoutStyle& s) { s.column_gap = 0.0f; }, false},
  };
  const table::StyleHandle h = table::intern(base());
  ASSERT_NE(h, table::kNoStyle);
  EXPECT_TRUE(welmo_layout::tree::LayoutTree::same_style_fields(table::style_of(h), base()));
  for (const Case& c : cases) {
    LayoutStyle s = base();
    c.change(s);
    const table::StyleHandle g = table::intern(s);
    EXPECT_EQ(g == h, c.same) << c.what;
    EXPECT_TRUE(welmo_layout::tree::LayoutTree::same_style_fields(table::style_of(g), s)) << c.what;
    // Interned again, the same handle: and the first one still names its style.
    EXPECT_EQ(table::intern(s), g) << c.what;
    // Checked after every insertion, so an entry that a later style overwrote or displaced would
    // show up here.
    EXPECT_TRUE(welmo_layout::tree::LayoutTree::same_style_fields(table::style_of(h), base())) << c.what;
  }
}

TEST(StyleTable, ThreadsInterningTheSameStylesGetTheSameHandles) {
  constexpr int kThreads = 4;
  constexpr int kStyles = 300;  // past one chunk of entries
  // All rows are sized before the threads start and each thread writes only got[t], so the results
  // need no lock.
  std::vector<std::vector<table::StyleHandle>> got(kThreads, std::vector<table::StyleHandle>(kStyles));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      for (int i = 0; i < kStyles; ++i) {
        LayoutStyle s = base();
        // Whole numbers from 1000 to 1299 are exact in a float, so each i makes a distinct style.
        s.min_width = 1000.0f + static_cast<float>(i);
        got[t][i] = table::intern(s);
      }
    });
  }
  // Joining first makes every thread's writes visible to the checks below.
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kStyles; ++i) {
    ASSERT_NE(got[0][i], table::kNoStyle) << i;
    // Reading back a different width for each i also proves that no two styles share a handle.
    EXPECT_EQ(table::style_of(got[0][i]).min_width, 1000.0f + static_cast<float>(i)) << i;
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][i], got[0][i]) << t << " " << i;
  }
}

}  // namespace style_table_test
