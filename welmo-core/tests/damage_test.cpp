/*
 * Feeds lists of items to a DamageTracker frame by frame and checks the pixel rectangles, reason
 * bits, counters and kept list that come out. Most tests use up the forced first frame through
 * primed(), update again with an edited list, and compare rectangles as text made by show(). A
 * second group sets the tracker against a reference: another tracker that copies its list, the
 * plain merge in plain_add_rect, or a plain float formula for rounding. The tracker remembers the
 * previous frame, so the order of update, lending, patching and reclaim calls decides what each
 * expectation means.
 */
#include "welmo-core/damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "welmo-core/spring.hpp"

namespace damage_test {

using welmo_core::damage::DamageItem;
using welmo_core::damage::DamageRect;
using welmo_core::damage::DamageTracker;
using welmo_core::spring::Spring;
using welmo_core::damage::add_repaint_rect;
using welmo_core::damage::area;
using welmo_core::damage::FloatRect;
namespace reason = welmo_core::damage::reason;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Expectations further down are written as plain numbers for this size: 800 x 600 gives the
// 480'000 pixels of the first test, and the clipped cases end at 800 and 600.
constexpr std::uint32_t kW = 800;
constexpr std::uint32_t kH = 600;

// The default hash is shared on purpose: two items built without one have equal content, so a case
// that wants a content change must pass another value, such as 8 or 99.
DamageItem item(float x, float y, float w, float h, std::uint64_t id, std::uint64_t hash = 7) {
  return DamageItem{x, y, w, h, id, hash};
}

// A row of well separated 10 x 10 items with ids 1..n.
std::vector<DamageItem> row(std::size_t n) {
  std::vector<DamageItem> out;
  // Ids start at 1 because 0 marks an item that has no id. The step of 40 leaves gaps of 30 px,
  // wider than the default merge margin of 8, so two neighbours never merge by accident. In an 800
  // px window the items from index 20 on (x = 800) lie outside and can only be counted, not drawn.
  for (std::size_t i = 0; i < n; ++i) out.push_back(item(static_cast<float>(i) * 40.0f, 100, 10, 10, i + 1));
  return out;
}

// A tracker whose forced first frame has been drawn with `items`.
DamageTracker primed(const std::vector<DamageItem>& items, std::uint32_t w = kW, std::uint32_t h = kH) {
  // The first update spends force_full, so the caller's next update is a real comparison with this
  // list. A test that primes with its own window size has to pass the same size to its later
  // updates.
  DamageTracker t = DamageTracker::make();
  t.update(items, w, h);
  return t;
}

// The result keeps list order and is empty for an empty list. Comparing text rather than vectors
// makes a failed check print both lists in full; callers that do not care about order pass both
// sides through sorted() first.
std::string show(const std::vector<DamageRect>& rects) {
  std::string s;
  for (const DamageRect& r : rects)
    s += "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," + std::to_string(r.x1) + "," +
         std::to_string(r.y1) + ")";
  return s;
}

// Takes a copy, so the tracker's own list keeps its order. Merging moves the last entry into freed
// places, which makes the order a poor thing to expect in tests that only ask which pixels are
// covered.
std::vector<DamageRect> sorted(std::vector<DamageRect> v) {
  std::sort(v.begin(), v.end(), [](const DamageRect& a, const DamageRect& b) {
    return std::tie(a.x0, a.y0, a.x1, a.y1) < std::tie(b.x0, b.y0, b.x1, b.y1);
  });
  return v;
}

TEST(DamageTracker, FirstUpdateIsTheWholeWindowWhateverTheItems) {
  struct Case {
    // The name only feeds SCOPED_TRACE, so a failure inside the shared loop tells which case it
    // belongs to.
    const char* name;
    std::vector<DamageItem> items;
    bool many;
  };
  const Case cases[] = {
      {"no items", {}, false},
      {"a few items", row(3), false},
      {"broken rectangles", {item(kNaN, 0, 10, 10, 1), item(0, 0, -5, 10, 0)}, false},
      {"more than 256 items", row(300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker t = DamageTracker::make();
    EXPECT_TRUE(t.force_full);
    // Queued before the forced frame to show that the whole window absorbs it: the second update
    // below must not bring it back.
    add_repaint_rect(t, {5, 5, 10, 10});
    t.update(c.items, kW, kH);
    EXPECT_EQ(show(t.rects), show({{0, 0, 800, 600}}));
    EXPECT_EQ(t.bounds, (DamageRect{0, 0, 800, 600}));
    EXPECT_NE(t.reasons & reason::kFull, 0u);
    // Three values are seen in these tests: 3 after a forced frame, 1 when a comparison or a
    // repaint request produced rectangles, 0 when no rectangle came out.
    EXPECT_EQ(t.damage_state, 3);
    EXPECT_TRUE(t.full_frame);
    EXPECT_FALSE(t.force_full);
    // A forced frame counts all items as changed, the NaN and negative ones included. With 300
    // items the count passes 256 and many_changes is set, with 3 it is not.
    EXPECT_EQ(t.changed_items, c.items.size());
    EXPECT_EQ(t.many_changes, c.many);
    EXPECT_EQ(t.frame_area, 480'000u);
    EXPECT_EQ(t.damaged_area, 480'000u);
    EXPECT_EQ(t.damage_ppm, 1'000'000u);
    // The queued repaint went with the forced frame: nothing is left over.
    EXPECT_TRUE(t.repaint_rects.empty());
    // The same list again must be quiet even with a NaN coordinate in it, although NaN never
    // equals itself as a float.
    t.update(c.items, kW, kH);
    EXPECT_TRUE(t.rects.empty()) << show(t.rects);
    EXPECT_EQ(t.reasons, 0u);
    EXPECT_EQ(t.damage_state, 0);
    EXPECT_FALSE(t.full_frame);
  }
}

// One frame after a primed first frame: what is damaged and why.
TEST(DamageTracker, FrameDifferences) {
  const auto base = row(4);  // items at x = 0, 40, 80, 120; y 100..110
  // Each helper edits a copy of base, so the cases stay independent and an unedited base can serve
  // as the frame before.
  auto with = [&](std::size_t i, DamageItem it) {
    auto v = base;
    v[i] = it;
    return v;
  };
  auto without = [&](std::size_t i) {
    auto v = base;
    // Every later item moves down one index here, so the tracker has to recognise those items by
    // id and report only the removed one.
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
    return v;
  };
  auto inserted = [&](std::size_t i, DamageItem it) {
    auto v = base;
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), it);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<DamageItem> before;
    std::vector<DamageItem> after;
    // An empty list also means damage_state 0, even where reasons is not 0: an item that moves
    // wholly outside the window is reported but has no pixels to draw.
    std::vector<DamageRect> rects;
    // Compared as an exact mask, so an extra bit fails the case as surely as a lacking one.
    std::uint32_t reasons;
    std::uint32_t changed;
  };
  // Far edges are summed before rounding: 40.25 + 30.5 = 70.75 gives 71, and 20.5 + 5.25 = 25.75
  // gives 26. A move from 40 to 40.005 is under the 0.01 epsilon and sets no reason, yet its far
  // edge 50.005 rounds up to 51, so the damage is 40..51. An item with id 0 cannot be matched, so
  // its new hash counts twice, once as added and once as removed, while both equal rectangles
  // merge into one.
  const Case cases[] = {
      {"identical lists", base, base, {}, 0, 0},
      {"content hash changed: floor of the origin, ceiling of the far edge",
       with(1, item(40.25f, 20.5f, 30.5f, 5.25f, 2)),
       with(1, item(40.25f, 20.5f, 30.5f, 5.25f, 2, 99)),
       {{40, 20, 71, 26}},
       reason::kContent,
       1},
      {"move by 0.005 damages both rectangles without a reason",
       with(1, item(40.0f, 100, 10, 10, 2)),
       with(1, item(40.005f, 100, 10, 10, 2)),
       {{40, 100, 51, 110}},
       0,
       1},
      {"move by 0.5", base, with(2, item(80.5f, 100, 10, 10, 3)), {{80, 100, 91, 110}}, reason::kMoved, 1},
      {"resize", base, with(2, item(80, 100, 10, 12, 3)), {{80, 100, 90, 112}}, reason::kResized, 1},
      {"move, resize and repaint together",
       base,
       with(0, item(2, 100, 12, 10, 1, 8)),
       {{0, 100, 14, 110}},
       reason::kMoved | reason::kResized | reason::kContent,
       1},
      {"two items swap places", base, [&] {
         auto v = base;
         // Only the positions in the list change. Both items are found by id with the same
         // rectangle and hash, so the new order by itself causes no damage.
         std::swap(v[1], v[2]);
         return v;
       }(),
       {}, 0, 0},
      {"item removed from the middle", base, without(1), {{40, 100, 50, 110}},
       reason::kCountChanged | reason::kAddedRemoved, 1},
      {"item inserted at the front: the others are found by id", base, inserted(0, item(300, 300, 5, 5, 50)),
       {{300, 300, 305, 305}}, reason::kCountChanged | reason::kAddedRemoved, 1},
      {"unchanged id 0 items are skipped with the common run",
       with(1, item(40, 100, 10, 10, 0)),
       with(1, item(40, 100, 10, 10, 0)),
       {},
       0,
       0},
      {"new id 0 item in the changed range is damaged, the old one removed",
       with(1, item(40, 100, 10, 10, 0, 1)),
       with(1, item(40, 100, 10, 10, 0, 2)),
       {{40, 100, 50, 110}},
       reason::kAddedRemoved,
       2},
      {"id replaced in place", base, with(3, item(120, 100, 10, 10, 77)), {{120, 100, 130, 110}},
       reason::kAddedRemoved, 2},
      {"two old items with one id: the first is claimed, the second removed",
       {item(600, 0, 10, 10, 1), item(0, 0, 10, 10, 5), item(300, 0, 10, 10, 5)},
       {item(0, 0, 10, 10, 5), item(600, 0, 10, 10, 1)},
       {{300, 0, 310, 10}},
       reason::kCountChanged | reason::kAddedRemoved,
       1},
      {"reaching outside the window is clipped", with(0, item(-5, 590, 20, 30, 1)),
       with(0, item(-5, 590, 20, 30, 1, 8)), {{0, 590, 15, 600}}, reason::kContent, 1},
      {"lying wholly outside yields nothing", with(0, item(900, 700, 10, 10, 1)),
       with(0, item(950, 700, 10, 10, 1)), {}, reason::kMoved, 1},
      {"non-finite rectangles compare equal", with(0, item(kNaN, 0, 10, 10, 1)),
       with(0, item(kInf, 0, 10, 10, 1)), {}, 0, 0},
      {"non-finite rectangle with a new hash counts but draws no rectangle",
       with(0, item(kNaN, 0, 10, 10, 1)), with(0, item(kNaN, 0, 10, 10, 1, 8)), {}, reason::kContent, 1},
      {"becoming non-finite damages the old place", base, with(0, item(0, kNaN, 10, 10, 1)),
       {{0, 100, 10, 110}}, 0, 1},
      {"zero and negative sizes draw no rectangle", base, with(0, item(0, 100, 0, -3, 1)), {{0, 100, 10, 110}},
       reason::kResized, 1},
      // In place as floats only: -0 against 0 with a new hash is one
      // rectangle and a content change, no move.
      {"new hash at a place written as -0", with(2, item(80, 0.0f, 10.5f, 10, 3)),
       with(2, item(80, -0.0f, 10.5f, 10, 3, 8)), {{80, 0, 91, 10}}, reason::kContent, 1},
      {"non-finite both times but moved: a move, no rectangle", with(0, item(kInf, 0, 10, 10, 1)),
       with(0, item(-kInf, 0, 10, 10, 1, 8)), {}, reason::kMoved | reason::kContent, 1},
      {"a new hash out of sight", with(3, item(120, 700, 10, 10, 4)), with(3, item(120, 700, 10, 10, 4, 8)), {},
       reason::kContent, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker for each case keeps the list remembered by one case from becoming the
    // comparison base of the next.
    DamageTracker t = primed(c.before);
    t.update(c.after, kW, kH);
    EXPECT_EQ(show(sorted(t.rects)), show(sorted(c.rects)));
    EXPECT_EQ(t.reasons, c.reasons);
    EXPECT_EQ(t.changed_items, c.changed);
    EXPECT_EQ(t.damage_state, c.rects.empty() ? 0 : 1);
    EXPECT_FALSE(t.full_frame);
    EXPECT_FALSE(t.many_changes);
    // Rebuilds the bounds from the expected rectangles. The first one is taken as it is, because a
    // union with the empty start value would pull the box towards that value's own edges.
    DamageRect b;
    for (const DamageRect& r : c.rects)
      b = b.empty() ? r : DamageRect{std::min(b.x0, r.x0), std::min(b.y0, r.y0), std::max(b.x1, r.x1),
                                     std::max(b.y1, r.y1)};
    EXPECT_EQ(t.bounds, b);
    // The list is kept for the next frame exactly when something was reported.
    const auto& expect_prev = t.reasons != 0 ? c.after : c.before;
    // Stops the test on a size mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(t.prev_items.size(), expect_prev.size());
    for (std::size_t i = 0; i < expect_prev.size(); ++i) {
      EXPECT_EQ(t.prev_items[i].id, expect_prev[i].id) << i;
      EXPECT_EQ(t.prev_items[i].content_hash, expect_prev[i].content_hash) << i;
    }
  }
}

// The unchanged run before the first difference is found several items at
// a time: a difference or an item equal only by the non-finite rule must
// be told wherever it sits in a longer list, and equal floats (0 and -0)
// stay equal.
TEST(DamageTracker, DifferencesAreFoundAtEveryPositionOfALongList) {
  // Eleven items put the change at each index from 0 to 10, so it falls at the start, inside and
  // at the end of any small group compared together. All of them lie inside the window, the last
  // at x = 400.
  const auto base = row(11);
  for (std::size_t p = 0; p < base.size(); ++p) {
    SCOPED_TRACE(p);
    const float x = static_cast<float>(p) * 40.0f;
    auto repainted = base;
    repainted[p].content_hash = 99;
    DamageTracker t = primed(base);
    t.update(repainted, kW, kH);
    EXPECT_EQ(show(t.rects), show({{static_cast<std::int32_t>(x), 100, static_cast<std::int32_t>(x) + 10, 110}}));
    EXPECT_EQ(t.reasons, reason::kContent);
    EXPECT_EQ(t.changed_items, 1u);

    auto broken = base;
    // Both frames hold the same NaN, so a plain float comparison would call the item changed. Only
    // the rule that treats two non-finite rectangles as equal keeps this frame quiet.
    broken[p].y = kNaN;
    DamageTracker kept = primed(broken);
    kept.update(broken, kW, kH);
    EXPECT_TRUE(kept.rects.empty());
    EXPECT_EQ(kept.reasons, 0u);

    auto signed_zero = base;
    // Both lists get y = 0 at this index, leaving the sign bit as the only difference. The bytes
    // then differ while the floats are equal, which a comparison by bytes alone would report as a
    // change.
    signed_zero[p].y = 0.0f;
    auto negative_zero = signed_zero;
    negative_zero[p].y = -0.0f;
    DamageTracker zero = primed(signed_zero);
    zero.update(negative_zero, kW, kH);
    EXPECT_TRUE(zero.rects.empty());
    EXPECT_EQ(zero.reasons, 0u);
  }
}

// A list long enough to be compared in several runs: one change found
// wherever it lies, also past an item that is equal only as floats (-0
// against 0), before or after it and in its run or another.
TEST(DamageTracker, OneChangeInALongListIsFoundPastItemsEqualOnlyAsFloats) {
  std::vector<DamageItem> base;
  for (std::size_t i = 0; i < 600; ++i) {
    // Forty items to a row and 15 rows reach x = 790 and y = 290, so every change is visible in
    // the 800 x 600 window. The gaps of 10 px are above the margin of 8, and a single change stays
    // a single 10 x 10 rectangle.
    base.push_back(item(static_cast<float>(i % 40) * 20.0f, static_cast<float>(i / 40) * 20.0f, 10, 10, i + 1));
  }
  struct Case {
    std::size_t negative_zero;  // base.size(): none
    std::size_t changed;
  };
  // The positions sit at both ends of the list and on both sides of index 256, with the item equal
  // only as a float before, after or next to the changed one. In the last case both are item 10.
  const Case cases[] = {{600, 0},   {600, 255}, {600, 256}, {600, 257}, {600, 599}, {0, 1},     {0, 599},
                        {254, 255}, {255, 256}, {256, 255}, {300, 520}, {520, 300}, {599, 598}, {10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "-0 at " << c.negative_zero << ", change at " << c.changed);
    // Copied before base is edited, so the two lists differ in the sign of one zero and in one
    // hash, and in nothing else.
    std::vector<DamageItem> now = base;
    if (c.negative_zero < base.size()) {
      base[c.negative_zero].x = 0.0f;
      now[c.negative_zero].x = -0.0f;
    }
    now[c.changed].content_hash = 99;
    DamageTracker t = primed(base);
    t.update(now, kW, kH);
    // Read from the new list because x may have been replaced above: for the pair 10, 10 it is -0,
    // which converts to 0, and the expected rectangle is 0,0 to 10,10.
    const auto x = static_cast<std::int32_t>(now[c.changed].x);
    const auto y = static_cast<std::int32_t>(now[c.changed].y);
    EXPECT_EQ(show(t.rects), show({{x, y, x + 10, y + 10}}));
    EXPECT_EQ(t.reasons, reason::kContent);
    EXPECT_EQ(t.changed_items, 1u);
    // base is shared by all cases, so the replaced x has to be put back before the next one. For
    // index 300 that is 300 % 40 = 20, times 20 = 400.
    if (c.negative_zero < base.size()) base[c.negative_zero].x = static_cast<float>(c.negative_zero % 40) * 20.0f;
  }
}

TEST(DamageTracker, SubThresholdDriftIsDamagedAgainEveryFrame) {
  const std::vector<DamageItem> before = {item(10.0f, 10, 10, 10, 1)};
  const std::vector<DamageItem> after = {item(10.005f, 10, 10, 10, 1)};
  DamageTracker t = primed(before);
  // Three rounds are needed to see the repetition: had the first frame replaced the kept list, the
  // second would compare 10.005 with itself and be quiet.
  for (int frame = 0; frame < 3; ++frame) {
    t.update(after, kW, kH);
    // The old rectangle spans 10..20 and the new one 10.005..20.005, whose far edge rounds up to
    // 21, so their union is 21 at the right.
    EXPECT_EQ(show(t.rects), show({{10, 10, 21, 20}})) << frame;
    EXPECT_EQ(t.reasons, 0u);
    EXPECT_EQ(t.prev_items[0].x, 10.0f);
  }
}

TEST(DamageTracker, ReorderedFramesKeepTheOldOrder) {
  // Large enough that the id index grows past its first size.
  auto items = row(2000);
  DamageTracker t = primed(items);
  auto reversed = items;
  std::reverse(reversed.begin(), reversed.end());
  // The second round shows that the first did not adopt the reversed list: a frame without a
  // reason keeps the old one, whose front item has id 1.
  for (int frame = 0; frame < 2; ++frame) {
    t.update(reversed, kW, kH);
    EXPECT_TRUE(t.rects.empty()) << show(t.rects);
    EXPECT_EQ(t.reasons, 0u);
    EXPECT_EQ(t.changed_items, 0u);
    EXPECT_EQ(t.prev_items.front().id, 1u);
  }
  // A new tracker's index has 512 places, fewer than the 2000 ids here, so this many items cannot
  // be looked up by id without growing it.
  EXPECT_GE(t.id_index.capacity(), 4096u);
}

// What a tracker reports of a frame, as a whole-copy tracker reports it.
void expect_same_report(const DamageTracker& got, const DamageTracker& want) {
  // The rectangles are compared unsorted, so both trackers must also have merged them in the same
  // order.
  EXPECT_EQ(show(got.rects), show(want.rects));
  // Wrapped in a list of one so that show() can print the two boxes when they differ.
  EXPECT_EQ(show({got.bounds}), show({want.bounds}));
  EXPECT_EQ(got.reasons, want.reasons);
  EXPECT_EQ(got.changed_items, want.changed_items);
  EXPECT_EQ(got.full_frame, want.full_frame);
  EXPECT_EQ(got.many_changes, want.many_changes);
  EXPECT_EQ(got.damage_ppm, want.damage_ppm);
}

// A tracker that borrows the caller's list reports what one that copies it
// does, frame by frame: changes, a quiet frame, a reordering (whose old
// order must stay the kept one), a count change, and a second update of the
// same list with no reclaim between.
TEST(DamageTracker, LendingTheListReportsAsCopyingIt) {
  const std::vector<DamageItem> base = row(40);
  std::vector<DamageItem> moved = base;
  // Item 3 goes from x = 120 to 127 and is drawn. Item 30 sits at x = 1200, outside the window, so
  // its new hash adds a reason and a count but no rectangle.
  moved[3].x += 7;
  moved[30].content_hash = 99;
  std::vector<DamageItem> reversed = moved;
  std::reverse(reversed.begin(), reversed.end());
  std::vector<DamageItem> shorter(base.begin(), base.begin() + 25);
  struct Step {
    // Points at one of the four lists above, which therefore must stay unchanged while the steps
    // run.
    const std::vector<DamageItem>* items;
    bool reclaim;  // false: the caller updates again with its list unchanged
  };
  // The order of steps matters, since each is compared with what the ones before left behind. The
  // reversed list after the moved one must report nothing and leave the moved order as the kept
  // one, so the following base step is still measured against that. The shorter list drops from 40
  // items to 25 and the next base step brings them back.
  const Step steps[] = {{&base, true},     {&moved, true},   {&moved, true},   {&reversed, true},
                        {&base, true},     {&base, false},   {&moved, true},   {&moved, false},
                        {&shorter, true},  {&shorter, false}, {&base, true},   {&reversed, true},
                        {&moved, true}};
  DamageTracker copying = DamageTracker::make();
  DamageTracker lending = DamageTracker::make();
  std::vector<DamageItem> list;
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(k);
    if (steps[k].reclaim) {
      // Has to come before the refill below: the tracker may still be using this list as its
      // previous frame, and assigning new items first would overwrite what the next comparison
      // needs. On the first step nothing has been lent yet and the list is empty.
      lending.reclaim(list);
      list.assign(steps[k].items->begin(), steps[k].items->end());
    } else {
      // Without a refill the list still holds the items of the step before, so a step that does
      // not reclaim must name the same list as its predecessor.
      ASSERT_EQ(list.size(), steps[k].items->size());
    }
    // Both trackers see the very same items in the same step, so any difference in their reports
    // comes from lending alone.
    copying.update(list, kW, kH);
    lending.update_lending(list, kW, kH);
    expect_same_report(lending, copying);
    EXPECT_EQ(lending.damage_state, copying.damage_state);
    // The caller's list is its own until it refills it.
    ASSERT_EQ(list.size(), steps[k].items->size());
    EXPECT_EQ(list.front().id, steps[k].items->front().id);
    std::vector<DamageItem> taken = list;
    // Reclaiming brings the kept list into prev_items, where it can be read. It is done on a copy
    // of the tracker with a copy of the list, because on the real one it would end the loan that
    // the steps without reclaim rely on.
    DamageTracker probe = lending;
    probe.reclaim(taken);
    ASSERT_EQ(probe.prev_items.size(), copying.prev_items.size());
    for (std::size_t i = 0; i < probe.prev_items.size(); ++i) {
      EXPECT_EQ(probe.prev_items[i].id, copying.prev_items[i].id) << i;
      EXPECT_EQ(probe.prev_items[i].x, copying.prev_items[i].x) << i;
      EXPECT_EQ(probe.prev_items[i].content_hash, copying.prev_items[i].content_hash) << i;
    }
  }
}

// A tracker told which items of its lent list were written over reports,
// frame by frame, what one comparing whole copies does: changes in place,
// a list with nothing written over, a drift too small to report (whose old
// list stays the one compared against), changes around an item without an
// id, and an item that takes another id.
TEST(DamageTracker, PatchedListsReportAsWholeListsDo) {
  std::vector<DamageItem> base = row(40);
  // One item without an id in the middle of the list, at the slot that no_id names below. The
  // later writes to slots 19 and 21 change its two neighbours and leave it alone.
  base[20].id = 0;
  struct Write {
    std::uint32_t slot;
    // A function rather than a finished item, because several steps build on what earlier ones
    // wrote, such as taking the 0.005 drift back again.
    std::function<void(DamageItem&)> change;
  };
  // The hash is captured by value: the returned function is called long after this call's
  // parameter is gone.
  const auto content = [](std::uint64_t hash) { return [hash](DamageItem& it) { it.content_hash = hash; }; };
  // The third step shifts x by 0.005, too little for a reason, so the list from before it stays
  // the reference. The empty step after it writes nothing, yet must still report that drift,
  // because the comparison is with the kept list and not with the last frame shown. Slot 7 later
  // changes from id 8 to 77, which counts as one item removed and one added.
  const std::vector<std::vector<Write>> steps = {
      {{3, content(11)}, {30, content(12)}},
      {},
      {{5, [](DamageItem& it) { it.x += 0.005f; }}},
      {},
      {{5, [](DamageItem& it) { it.x -= 0.005f; }}, {10, content(13)}},
      {},
      {{19, content(14)}, {21, content(15)}},
      {{7, [](DamageItem& it) { it.id = 77; }}},
      {{2, [](DamageItem& it) { it.y += 30; }}, {33, content(16)}},
      {},
  };
  // Must list exactly the slots whose id is 0, here the one set in base; no step gives an item id
  // 0 or changes slot 20.
  std::vector<std::uint32_t> no_id = {20};
  DamageTracker copying = DamageTracker::make();
  DamageTracker patched = DamageTracker::make();
  copying.update(base, kW, kH);
  std::vector<DamageItem> list = base;
  // Spends the forced first frame and lends the list, so that every patched update in the loop has
  // a previous frame to work from.
  patched.update_lending(list, kW, kH);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<std::uint32_t> slots;
    std::vector<DamageItem> old;
    for (const Write& w : steps[k]) {
      slots.push_back(w.slot);
      // The old item has to be saved before the change is applied, and old[n] belongs to slots[n].
      // With the two lines swapped the tracker would be handed the new values as the old ones.
      old.push_back(list[w.slot]);
      w.change(list[w.slot]);
    }
    // The list already holds the new values here; slots and old let the tracker recover the
    // previous frame without a second full list.
    patched.update_patched(list, slots, old, no_id, kW, kH);
    copying.update(list, kW, kH);
    expect_same_report(patched, copying);
    // The list compared against next is the copying tracker's.
    std::vector<DamageItem> taken = list;
    DamageTracker probe = patched;
    probe.reclaim(taken);
    ASSERT_EQ(probe.prev_items.size(), copying.prev_items.size());
    for (std::size_t i = 0; i < probe.prev_items.size(); ++i) {
      // Compares bytes, which is stricter than comparing fields as floats: even a zero with the
      // other sign would fail.
      EXPECT_EQ(std::memcmp(&probe.prev_items[i], &copying.prev_items[i], sizeof(DamageItem)), 0) << i;
    }
  }
}

TEST(DamageTracker, ManyChangedItemsAreFlagged) {
  struct Case {
    std::size_t changed;
    bool many;
  };
  // The two cases stand on either side of the limit: 256 changed items are still allowed, 257 set
  // the flag.
  for (const Case c : {Case{256, false}, Case{257, true}}) {
    auto items = row(400);
    for (auto& it : items) it.y = 1000;  // outside the window: counted, never drawn
    DamageTracker t = primed(items);
    // Changing the hash alone keeps ids and count the same, so exactly the first c.changed items
    // differ.
    for (std::size_t i = 0; i < c.changed; ++i) items[i].content_hash = 1234;
    t.update(items, kW, kH);
    EXPECT_EQ(t.changed_items, c.changed);
    EXPECT_EQ(t.many_changes, c.many);
    EXPECT_TRUE(t.rects.empty());
  }
}

TEST(DamageTracker, MergeMarginAndRescan) {
  struct Case {
    const char* name;
    std::vector<DamageRect> added;
    std::vector<DamageRect> rects;
    // Cases that leave this out run with 8. The sign matters: 0 still merges rectangles that
    // touch, and -2 demands an overlap of 2 px.
    std::int32_t margin = 8;
  };
  // With margin 8 a right edge at 10 reaches up to 18, so a rectangle starting at 18 merges and
  // one at 19 does not. In the case that reaches back, 20,0..30,15 first passes 0,0..10,10 at a
  // distance of 10, then merges with 10,20..30,30 into 10,0..30,30. That now touches the first
  // one, so the list must be scanned again to end with 0,0..30,30.
  const Case cases[] = {
      {"8 px apart merge", {{0, 0, 10, 10}, {18, 0, 28, 10}}, {{0, 0, 28, 10}}},
      {"touching merge without a margin", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}, 0},
      {"1 px apart stay separate without a margin",
       {{0, 0, 10, 10}, {11, 0, 20, 10}},
       {{0, 0, 10, 10}, {11, 0, 20, 10}},
       0},
      {"a negative margin asks for that much overlap", {{0, 0, 10, 10}, {8, 0, 20, 10}}, {{0, 0, 20, 10}}, -2},
      {"less overlap than a negative margin stays separate",
       {{0, 0, 10, 10}, {9, 0, 20, 10}},
       {{0, 0, 10, 10}, {9, 0, 20, 10}},
       -2},
      {"9 px apart stay separate", {{0, 0, 10, 10}, {19, 0, 29, 10}}, {{0, 0, 10, 10}, {19, 0, 29, 10}}},
      {"8 px apart vertically", {{0, 0, 10, 10}, {0, 18, 10, 20}}, {{0, 0, 10, 20}}},
      {"near on one axis only", {{0, 0, 10, 10}, {15, 40, 20, 50}}, {{0, 0, 10, 10}, {15, 40, 20, 50}}},
      {"a bridge joins both neighbours",
       {{0, 0, 10, 10}, {40, 0, 50, 10}, {18, 0, 32, 10}},
       {{0, 0, 50, 10}}},
      {"a grown rectangle reaches one passed earlier",
       {{0, 0, 10, 10}, {10, 20, 30, 30}, {20, 0, 30, 15}},
       {{0, 0, 30, 30}}},
      {"empty rectangles are ignored", {{5, 5, 5, 10}, {7, 7, 3, 9}}, {}},
      {"extreme coordinates saturate instead of wrapping",
       {{std::numeric_limits<std::int32_t>::max() - 4, 0, std::numeric_limits<std::int32_t>::max(), 5},
        {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::min() + 4, 5}},
       {{std::numeric_limits<std::int32_t>::max() - 4, 0, std::numeric_limits<std::int32_t>::max(), 5},
        {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::min() + 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker t = DamageTracker::make();
    // Set before the first add_rect, since the margin is applied as each rectangle arrives and
    // rectangles already kept apart are not joined later by a change of it.
    t.merge_margin = c.margin;
    // Added one at a time in the given order: the bridge comes last, so it finds two separate
    // neighbours. In the extreme case a right edge near the 32-bit maximum plus 8 would wrap round
    // to the minimum, where the other rectangle lies, and merge the two.
    for (const DamageRect& r : c.added) t.add_rect(r);
    EXPECT_EQ(show(sorted(t.rects)), show(sorted(c.rects)));
    if (c.rects.empty()) {
      EXPECT_EQ(t.bounds, DamageRect{});
    }
  }
}

TEST(DamageTracker, NearbyItemsMergeThroughUpdate) {
  // The second item starts at 18 or 19, one pixel on either side of the margin. The bounds grow
  // with the gap in both cases, whether or not the rectangles merge.
  for (const float gap : {8.0f, 9.0f}) {
    const std::vector<DamageItem> before = {item(0, 0, 10, 10, 1), item(10 + gap, 0, 10, 10, 2)};
    auto after = before;
    // Both items get a new hash, so two rectangles reach the merge in the same frame.
    for (auto& it : after) it.content_hash = 3;
    DamageTracker t = primed(before);
    t.update(after, kW, kH);
    EXPECT_EQ(t.rects.size(), gap == 8.0f ? 1u : 2u) << gap;
    EXPECT_EQ(t.bounds, (DamageRect{0, 0, static_cast<std::int32_t>(20 + gap), 10}));
  }
}

TEST(DamageTracker, TheThirtyThirdRectangleJoinsTheOneThatGrowsLeast) {
  DamageTracker t = DamageTracker::make();
  std::vector<DamageRect> grid;
  for (int i = 0; i < 32; ++i) {
    // Gaps of 90 px keep all 32 apart under the margin of 8, and the last square ends at 710,310,
    // which fixes the expected bounds.
    const DamageRect r{(i % 8) * 100, (i / 8) * 100, (i % 8) * 100 + 10, (i / 8) * 100 + 10};
    grid.push_back(r);
    t.add_rect(r);
  }
  // The join by least growth only starts once the list is full, so a merge during the filling
  // would leave the rest of the test checking something else.
  ASSERT_EQ(t.rects.size(), 32u);
  // 30 px right of (200,100,210,110): joining it adds the least area.
  t.add_rect({240, 100, 250, 110});
  // Joining 200..210 makes a strip of 50 x 10, which adds 400 pixels to its 100. Joining 300..310
  // would make 70 x 10 and add 600, so the left neighbour wins.
  EXPECT_EQ(t.rects.size(), 32u);
  const auto it = std::find(t.rects.begin(), t.rects.end(), DamageRect{200, 100, 250, 110});
  EXPECT_NE(it, t.rects.end()) << show(t.rects);
  EXPECT_EQ(t.bounds, (DamageRect{0, 0, 710, 310}));
  // Equally far from two entries: the first in the list wins.
  DamageTracker u = DamageTracker::make();
  for (const DamageRect& r : grid) u.add_rect(r);
  const DamageRect first = u.rects[0];
  const DamageRect second = u.rects[1];
  ASSERT_EQ(first, (DamageRect{0, 0, 10, 10}));
  ASSERT_EQ(second, (DamageRect{100, 0, 110, 10}));
  // The gap is 40 px to either side and both unions are 60 x 10, growing their entry by 500, so
  // only list order decides.
  u.add_rect({50, 0, 60, 10});
  EXPECT_EQ(u.rects[0], (DamageRect{0, 0, 60, 10}));
  EXPECT_EQ(u.rects[1], second);
}

// `count` 10 px squares 100 px apart, eight to a row.
std::vector<DamageRect> grid_of(int count) {
  std::vector<DamageRect> grid;
  // Entry k lies at column k % 8 and row k / 8, so entry 3 is 300,0..310,10 and entry 11 is right
  // below it at 300,100.
  for (int i = 0; i < count; ++i) grid.push_back({(i % 8) * 100, (i / 8) * 100, (i % 8) * 100 + 10, (i / 8) * 100 + 10});
  return grid;
}

TEST(DamageTracker, AFullListMergesWithTheEntryInReachAtEveryPosition) {
  // 32 entries 100 px apart; the new rectangle lies 5 px right of entry k,
  // inside the 8 px margin: it merges with k (the last entry moves into
  // k's place) and the union is appended, whatever k is.
  const std::vector<DamageRect> grid = grid_of(32);
  for (std::size_t k = 0; k < grid.size(); ++k) {
    DamageTracker t = DamageTracker::make();
    // Writes the list directly, which skips the merging and fixes the order of the entries before
    // the call under test.
    t.rects = grid;
    const DamageRect near_k{grid[k].x0 + 15, grid[k].y0, grid[k].x0 + 25, grid[k].y1};
    t.add_rect(near_k);
    std::vector<DamageRect> want = grid;
    // Mirrors the removal that moves the last entry into the gap instead of shifting the rest. For
    // k = 31 the entry is copied onto itself and then dropped.
    want[k] = want.back();
    want.pop_back();
    want.push_back({grid[k].x0, grid[k].y0, grid[k].x0 + 25, grid[k].y1});
    // Unsorted on purpose: the place of the moved entry and of the appended union is part of what
    // is checked.
    EXPECT_EQ(show(t.rects), show(want)) << "entry " << k;
  }
}

TEST(DamageTracker, LeastGrowthMergesOfFullAndOverfullLists) {
  // Lists of `count` entries (40: more than the tracker keeps itself, as a
  // caller may leave them), `want` edits the list to the expected one.
  struct Case {
    const char* name;
    int count;
    std::int32_t margin;
    int empty_at;  // an entry a caller left empty, or -1
    DamageRect added;
    // Called with the starting list after the tracker has taken its own copy, and turns it into
    // the expected one.
    std::function<void(std::vector<DamageRect>&)> want;
  };
  const auto take_last_into = [](std::vector<DamageRect>& w, std::size_t k) {
    w[k] = w.back();
    w.pop_back();
  };
  // In the first case 315..325 is 5 px from entry 3 and they become 300..325. Removing entry 3
  // leaves 39 entries, still not below 32, so the union cannot be appended and joins the least
  // growing entry instead. Entry 4 at 400..410 makes a strip of 110 x 10 and grows by 1000, while
  // entry 2 at 200..210 would grow by 1150.
  const Case cases[] = {
      {"overfull: merges with entry 3, then the union joins entry 4, which it grows least", 40, 8, -1,
       {315, 0, 325, 10},
       [&](auto& w) {
         take_last_into(w, 3);
         w[4] = {300, 0, 410, 10};
       }},
      {"overfull, nothing in reach: joins entry 3", 40, 8, -1, {330, 0, 340, 10},
       [](auto& w) { w[3] = {300, 0, 340, 10}; }},
      // An empty entry grows by the rectangle's own area, less than any
      // real entry does.
      {"full with an empty entry: the rectangle takes its place", 32, 8, 5, {330, 0, 340, 10},
       [](auto& w) { w[5] = {330, 0, 340, 10}; }},
      // A negative margin asks for overlap.
      {"negative margin, inside entry 3: merges with it", 32, -1, -1, {302, 2, 308, 8},
       [&](auto& w) {
         take_last_into(w, 3);
         // Removing entry 3 left 31, so there is room to append, unlike in the overfull case.
         w.push_back({300, 0, 310, 10});
       }},
      {"negative margin, 2 px beside entry 3: joins it as the least growth", 32, -1, -1, {312, 0, 320, 10},
       [](auto& w) { w[3] = {300, 0, 320, 10}; }},
  };
  for (const Case& c : cases) {
    std::vector<DamageRect> list = grid_of(c.count);
    // Replaced before the tracker takes the list, so the expected side holds the same empty entry.
    if (c.empty_at >= 0) list[static_cast<std::size_t>(c.empty_at)] = {};
    DamageTracker t = DamageTracker::make();
    t.merge_margin = c.margin;
    t.rects = list;
    t.add_rect(c.added);
    c.want(list);
    EXPECT_EQ(show(t.rects), show(list)) << c.name;
  }
}

// The merge as plainly stated: merge with every entry in reach (64-bit
// edges) until none is, then append, or join the first entry that grows
// least once 32 are kept.
void plain_add_rect(std::vector<DamageRect>& rects, DamageRect r, std::int64_t m) {
  if (r.empty()) return;
  // An empty side is ignored instead of stretching the result to its coordinates. The lists given
  // to this function may hold empty and inverted entries, so the check is needed for both
  // arguments.
  const auto unite = [](DamageRect a, DamageRect b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return DamageRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  };
  // Repeats whole passes until one merges nothing, because r grows with each merge and may then
  // reach an entry that was passed earlier.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size();) {
      const DamageRect q = rects[i];
      // m is 64 bits wide, so each sum is formed in 64 bits and cannot wrap at the ends of the
      // 32-bit range. Equality counts as in reach, which makes a gap of exactly m merge.
      if (r.x0 - m <= q.x1 && r.x1 + m >= q.x0 && r.y0 - m <= q.y1 && r.y1 + m >= q.y0) {
        r = unite(r, q);
        // The last entry takes the freed place and i is not advanced, so the moved entry is tested
        // as well.
        rects[i] = rects.back();
        rects.pop_back();
        merged = true;
      } else {
        ++i;
      }
    }
  }
  if (rects.size() < 32) {
    rects.push_back(r);
    return;
  }
  std::size_t best = 0;
  // The strict comparison in the loop keeps the earliest of several entries that grow equally. It
  // measures growth, not final size, so a large entry that already covers r is a cheap choice.
  for (std::size_t i = 1; i < rects.size(); ++i)
    if (area(unite(rects[i], r)) - area(rects[i]) < area(unite(rects[best], r)) - area(rects[best])) best = i;
  rects[best] = unite(rects[best], r);
}

TEST(DamageTracker, ListsOfEveryLengthMergeAsThePlainMergeDoes) {
  // Random short, full and overfull lists (lengths that are and are not a
  // multiple of four), with entries at the ends of the 32-bit range, empty
  // and inverted entries, against the plainly stated merge.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 gen(165);
  // About one value in ten lies within 11 of the lowest 32-bit value and one in ten within 11 of
  // the highest; the rest fall in -500..3499.
  const auto coord = [&]() -> std::int32_t {
    switch (gen() % 10) {
      case 0: return kMin + static_cast<std::int32_t>(gen() % 12);
      case 1: return kMax - static_cast<std::int32_t>(gen() % 12);
      default: return static_cast<std::int32_t>(gen() % 4000) - 500;
    }
  };
  const auto rect = [&]() {
    DamageRect q{coord(), coord(), 0, 0};
    const std::uint32_t shape = gen() % 8;
    if (shape == 0) return DamageRect{};                                  // empty
    if (shape == 1) return DamageRect{q.x0, q.y0, coord(), coord()};      // anything, inverted too
    const auto grow = [&](std::int32_t v) {
      // Adds 1 to 60 in 64 bits and then caps at the maximum, so a start near the top does not
      // overflow. A start at the maximum itself gives a side of length 0 and so an empty
      // rectangle.
      return static_cast<std::int32_t>(std::min<std::int64_t>(kMax, std::int64_t{v} + 1 + gen() % 60));
    };
    return DamageRect{q.x0, q.y0, grow(q.x0), grow(q.y0)};
  };
  for (const std::int32_t margin : {8, 0, 1000}) {
    // The counts surround the limit of 32 from both sides and go on past it, as lists set directly
    // may be longer than the tracker would build.
    for (const int count : {0, 3, 5, 8, 17, 31, 32, 33, 35, 36, 40, 44, 47}) {
      for (int round = 0; round < 80; ++round) {
        std::vector<DamageRect> list;
        // Well apart mostly, so that many additions find nothing in reach.
        for (int i = 0; i < count; ++i) {
          if (gen() % 4 == 0) {
            list.push_back(rect());
          } else {
            // Each entry has its own cell of 300 px. It starts less than 100 px in and is at most
            // 150 px long, so it ends by 249 and at least 51 px separate neighbours: out of reach
            // for margins 0 and 8, within reach for 1000.
            const std::int32_t x = (i % 8) * 300 + static_cast<std::int32_t>(gen() % 100);
            const std::int32_t y = (i / 8) * 300 + static_cast<std::int32_t>(gen() % 100);
            const auto side = [&] { return 1 + static_cast<std::int32_t>(gen() % 150); };
            const std::int32_t w = side(), h = side();
            list.push_back({x, y, x + w, y + h});
          }
        }
        // Mostly a small rectangle among the entries, else any of rect()'s.
        DamageRect added = rect();
        // Two additions in three are small and land on or near the cells, which exercises near
        // misses and single merges; the others may be empty, inverted or at the ends of the range.
        if (gen() % 3 != 0) {
          const std::int32_t x = static_cast<std::int32_t>(gen() % 2600), y = static_cast<std::int32_t>(gen() % 1400);
          added = {x, y, x + 1 + static_cast<std::int32_t>(gen() % 40), y + 1 + static_cast<std::int32_t>(gen() % 40)};
        }
        DamageTracker t = DamageTracker::make();
        t.merge_margin = margin;
        t.rects = list;
        t.add_rect(added);
        std::vector<DamageRect> want = list;
        plain_add_rect(want, added, margin);
        // Order counts here too. The message holds the complete input, so a failure can be rebuilt
        // without running the generator up to that round.
        ASSERT_EQ(show(t.rects), show(want)) << "margin " << margin << " count " << count << " round " << round
                                             << " list " << show(list) << " added " << show({added});
      }
    }
  }
}

TEST(DamageTracker, ItemRectanglesRoundOutwardAndClipAtEveryScale) {
  // One item whose content changes: its damage is its rectangle's pixels,
  // floor of the origin and ceiling of the far edge clipped to the window,
  // as the plain float formula gives them. Fractions on both sides of zero
  // and of the window's edges, sums that overflow to infinity, windows past
  // float's whole numbers (2^24 + 1) and past 32 bits; then random ones.
  const auto plain = [](float x, float y, float w, float h, std::uint32_t ww, std::uint32_t wh) {
    const auto extent = [](std::uint32_t v) {
      // The limit is the largest int32, but as a float it rounds up to 2147483648, one more than
      // an int32 can hold.
      return static_cast<float>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
    };
    const auto px = [](float v) {
      // Catches that rounded limit: converting 2147483648.0f to int32 directly would be undefined
      // behaviour.
      return v >= 2147483648.0f ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(v);
    };
    // Written as a negated comparison so that a NaN size also ends here, since every comparison
    // with NaN is false.
    if (!(w > 0.0f) || !(h > 0.0f)) return std::vector<DamageRect>{};
    const float mx = extent(ww), my = extent(wh);
    // Clamping comes before the conversion, which therefore sees only values from 0 to the
    // window's extent, even when x + w is infinite.
    const DamageRect r{px(std::clamp(std::floor(x), 0.0f, mx)), px(std::clamp(std::floor(y), 0.0f, my)),
                       px(std::clamp(std::ceil(x + w), 0.0f, mx)), px(std::clamp(std::ceil(y + h), 0.0f, my))};
    return r.empty() ? std::vector<DamageRect>{} : std::vector<DamageRect>{r};
  };
  struct Case {
    float x, y, w, h;
    std::uint32_t ww, wh;
  };
  // For example, x = -0.5 with width 10 has its origin rounded to -1 and clipped to 0, and its far
  // edge 9.5 rounded up to 10. An item at x = 800 in an 800 px window gets both edges at 800 and
  // is empty.
  std::vector<Case> cases = {
      {0.5f, 0.25f, 10.25f, 3.5f, 800, 600},      {-0.5f, -0.25f, 10.0f, 3.0f, 800, 600},
      {-1.0f, -1.5f, 1.0f, 1.25f, 800, 600},      {-0.75f, 2.0f, 0.5f, 1.0f, 800, 600},
      {795.5f, 598.25f, 10.0f, 10.0f, 800, 600},  {799.0f, 599.0f, 0.25f, 0.25f, 800, 600},
      {800.0f, 0.0f, 5.0f, 5.0f, 800, 600},       {-1e30f, -1e30f, 3e30f, 3e30f, 800, 600},
      {3e38f, 1.0f, 3e38f, 2.0f, 800, 600},       {-3e38f, 0.5f, 3e38f, 3e38f, 800, 600},
      {16777215.0f, 3.0f, 4.0f, 1.5f, 16777217, 9}, {1e9f, 0.0f, 2e9f, 1.0f, 0xFFFFFFFFu, 2},
      {-0.0f, -0.0f, 1.0f, 1.0f, 4, 4},           {2147483520.0f, 0.0f, 512.0f, 1.0f, 0x80000001u, 1},
  };
  std::mt19937 gen(7);
  const auto any = [&](float scale) {
    // Gives a multiple of scale between -1 and 1 in steps of 1/10000, zero included, so some
    // random items have no width or height.
    return (static_cast<float>(gen() % 20001) / 10000.0f - 1.0f) * scale;
  };
  const float scales[] = {2.0f, 50.0f, 900.0f, 1e6f, 3e9f, 1e38f};
  const std::uint32_t windows[] = {1, 3, 800, 16777217, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (int i = 0; i < 3000; ++i) {
    const float s = scales[gen() % 6];
    cases.push_back({any(s), any(s), std::abs(any(s)), std::abs(any(s)), windows[gen() % 6], windows[gen() % 6]});
  }
  for (const Case& c : cases) {
    DamageTracker t = DamageTracker::make();
    // No frame can pass this limit, since a whole window is 1'000'000 ppm. Without it a large item
    // would be replaced by the whole window and its own rounding would not be seen.
    t.full_threshold_ppm = std::numeric_limits<std::uint32_t>::max();
    // Spends the forced first frame. The second update differs only in the hash, so the old and
    // new rectangles coincide and the damage is that one rectangle.
    t.update(std::vector<DamageItem>{item(c.x, c.y, c.w, c.h, 1, 1)}, c.ww, c.wh);
    t.update(std::vector<DamageItem>{item(c.x, c.y, c.w, c.h, 1, 2)}, c.ww, c.wh);
    ASSERT_EQ(show(t.rects), show(plain(c.x, c.y, c.w, c.h, c.ww, c.wh)))
        << c.x << " " << c.y << " " << c.w << " " << c.h << " in " << c.ww << " x " << c.wh;
  }
}

TEST(DamageTracker, MoveAndResizeReasonsFollowEachEdgeAlone) {
  // A changed item whose one field goes from a to b, every field and every
  // pair of these values: moved (x, y) or resized (width, height) exactly
  // where |a - b| is over the 0.01 epsilon, as the plain float formula says
  // (never for a NaN difference, always for an infinite one).
  const float values[] = {0.0f, -0.0f, 0.005f, 0.01f, 0.0100001f, 0.02f, 5.0f, -5.0f, 1e30f, kNaN, kInf, -kInf};
  for (int field = 0; field < 4; ++field) {
    for (const float a : values) {
      for (const float b : values) {
        DamageItem before = item(100, 100, 20, 20, 1, 1);
        DamageItem after = item(100, 100, 20, 20, 1, 2);
        // Tables of pointers to the same four fields of each item, so one loop index picks the
        // field to set in both.
        float* const fb[] = {&before.x, &before.y, &before.width, &before.height};
        float* const fa[] = {&after.x, &after.y, &after.width, &after.height};
        *fb[field] = a;
        *fa[field] = b;
        DamageTracker t = primed({before});
        t.update(std::vector<DamageItem>{after}, kW, kH);
        // Infinity minus the same infinity is NaN, and NaN > 0.01f is false, so that pair does not
        // count as moved. Infinity against a finite value differs by infinity and does. The step
        // from 0 to 0.01f is not over the limit, that from 0 to 0.0100001f is.
        const bool over = std::fabs(a - b) > 0.01f;
        // The hash goes from 1 to 2 in each pair, so the content bit is expected even where the
        // rectangle is unchanged.
        const std::uint32_t want = reason::kContent | (over ? (field < 2 ? reason::kMoved : reason::kResized) : 0);
        EXPECT_EQ(t.reasons, want) << "field " << field << " from " << a << " to " << b;
      }
    }
  }
}

TEST(DamageTracker, FullWindowFallbackAboveTheThreshold) {
  // 1000 x 1000 window: one million pixels, so pixels and ppm coincide.
  struct Case {
    const char* name;
    std::vector<DamageItem> after;
    bool full;
    std::uint32_t ppm;
  };
  // The large item covers 650 x 1000 = 650'000 pixels, exactly the default threshold. The small
  // one lies far enough away to stay a separate rectangle of one pixel.
  const std::vector<DamageItem> before = {item(0, 0, 650, 1000, 1), item(990, 990, 1, 1, 2)};
  // The second case adds that pixel: 650'001 is above 650'000, and the report jumps to the whole
  // window at 1'000'000 ppm. Equality alone does not trigger it.
  const Case cases[] = {
      {"exactly 65% stays partial", {item(0, 0, 650, 1000, 1, 8), item(990, 990, 1, 1, 2)}, false, 650'000},
      {"one pixel more is the whole window", {item(0, 0, 650, 1000, 1, 8), item(990, 990, 1, 1, 2, 8)}, true,
       1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker t = primed(before, 1000, 1000);
    t.update(c.after, 1000, 1000);
    EXPECT_EQ(t.full_frame, c.full);
    EXPECT_EQ(t.damage_ppm, c.ppm);
    EXPECT_EQ(t.damaged_area, c.ppm);
    // Stays 1 even when the fallback sets full_frame, so the state tells a forced frame (3) from
    // one that merely grew to the whole window.
    EXPECT_EQ(t.damage_state, 1);
    if (c.full) {
      EXPECT_EQ(show(t.rects), show({{0, 0, 1000, 1000}}));
      EXPECT_EQ(t.bounds, (DamageRect{0, 0, 1000, 1000}));
    } else {
      EXPECT_EQ(t.rects.size(), 1u);
    }
  }
}

TEST(DamageTracker, InvalidateRectClipsMergesAndFallsBack) {
  struct Case {
    const char* name;
    DamageRect r;
    std::vector<DamageRect> rects;
    bool full;
  };
  // A 100 x 100 window has 10'000 pixels, so a height of 66 gives 660'000 ppm, over the limit of
  // 650'000, and a height of 65 meets it exactly.
  const Case cases[] = {
      {"inside", {10, 10, 20, 20}, {{10, 10, 20, 20}}, false},
      {"negative start becomes 0", {-50, -5, 20, 20}, {{0, 0, 20, 20}}, false},
      {"clipped at the far edges", {90, 95, 500, 500}, {{90, 95, 100, 100}}, false},
      {"wholly outside is ignored", {150, 0, 160, 10}, {}, false},
      {"empty is ignored", {30, 30, 30, 40}, {}, false},
      {"over the threshold turns into the whole window", {0, 0, 100, 66}, {{0, 0, 100, 100}}, true},
      {"65% exactly stays", {0, 0, 100, 65}, {{0, 0, 100, 65}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker t = primed(row(2), 100, 100);
    // Needed because the first frame leaves the whole window in rects, and any rectangle added to
    // that would disappear into it.
    t.update(row(2), 100, 100);  // a quiet frame
    t.invalidate_rect(c.r, 100, 100);
    EXPECT_EQ(show(t.rects), show(c.rects));
    EXPECT_EQ(t.full_frame, c.full);
    std::uint64_t sum = 0;
    for (const DamageRect& r : c.rects) sum += area(r);
    EXPECT_EQ(t.damaged_area, sum);
    // One pixel out of 10'000 is 100 ppm.
    EXPECT_EQ(t.damage_ppm, sum * 100);
    // What update reported is left alone.
    EXPECT_EQ(t.damage_state, 0);
    EXPECT_EQ(t.reasons, 0u);
    EXPECT_EQ(t.changed_items, 0u);
  }
}

TEST(DamageTracker, InvalidateAfterAFullFrameKeepsTheWholeWindow) {
  DamageTracker t = primed({}, 100, 100);
  ASSERT_TRUE(t.full_frame);
  t.invalidate_rect({10, 10, 20, 20}, 100, 100);
  // The new rectangle lies inside the one already kept, so the merge changes nothing and the
  // figures stay those of a whole window.
  EXPECT_EQ(show(t.rects), show({{0, 0, 100, 100}}));
  EXPECT_EQ(t.damage_ppm, 1'000'000u);
  EXPECT_EQ(t.damage_state, 3);
}

TEST(DamageTracker, RepaintRectanglesAreDamagedOnceThenGone) {
  DamageTracker t = primed(row(3));
  add_repaint_rect(t, {500.5f, 300, 10, 4.5f});
  add_repaint_rect(t, {700, 500, 200, 200});  // clipped at the window's corner
  t.update(row(3), kW, kH);
  // Repaint requests round outward like items do: 500.5 + 10 = 510.5 gives 511 and 300 + 4.5 =
  // 304.5 gives 305.
  EXPECT_EQ(show(sorted(t.rects)), show({{500, 300, 511, 305}, {700, 500, 800, 600}}));
  // A repaint request makes rectangles but is no difference between the lists, so no reason is set
  // although the state is 1.
  EXPECT_EQ(t.reasons, 0u);
  EXPECT_EQ(t.damage_state, 1);
  EXPECT_TRUE(t.repaint_rects.empty());
  t.update(row(3), kW, kH);
  EXPECT_TRUE(t.rects.empty());

  // Requested before a forced frame: dropped, not carried into the next one.
  t.force_full = true;
  add_repaint_rect(t, {10, 10, 5, 5});
  t.update(row(3), kW, kH);
  EXPECT_TRUE(t.full_frame);
  // The frame after the forced one is where a request that had been carried over would show up.
  t.update(row(3), kW, kH);
  EXPECT_TRUE(t.rects.empty()) << show(t.rects);
}

TEST(DamageTracker, RepaintQueueMergesAndStaysBounded) {
  struct Case {
    const char* name;
    std::vector<FloatRect> added;
    std::vector<FloatRect> queue;
  };
  // Queue entries are x, y, width, height, unlike the edge pairs of DamageRect. In the last case
  // 15..25 is 5 px from both entries and joins the first, giving 0..25. The result is again 5 px
  // from the second, yet the two stay apart: the queue is not rescanned as add_rect rescans its
  // list.
  const Case cases[] = {
      {"not finite or not positive is ignored",
       {{kNaN, 0, 1, 1}, {0, kInf, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, -1}, {0, 0, 1, kNaN}},
       {}},
      {"within the margin joins the queued one", {{0, 0, 10, 10}, {18, 0, 2, 10}}, {{0, 0, 20, 10}}},
      {"just beyond the margin is queued apart", {{0, 0, 10, 10}, {18.5f, 0, 2, 10}},
       {{0, 0, 10, 10}, {18.5f, 0, 2, 10}}},
      {"the first near entry takes it", {{0, 0, 10, 10}, {30, 0, 10, 10}, {15, 0, 10, 10}},
       {{0, 0, 25, 10}, {30, 0, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageTracker t = DamageTracker::make();
    for (const FloatRect& r : c.added) add_repaint_rect(t, r);
    EXPECT_EQ(t.repaint_rects, c.queue);
  }

  DamageTracker t = DamageTracker::make();
  for (int i = 0; i < 64; ++i) add_repaint_rect(t, {static_cast<float>(i % 8) * 100, static_cast<float>(i / 8) * 100, 4, 4});
  ASSERT_EQ(t.repaint_rects.size(), 64u);
  // Noted while the queue is full, to show that one more request is folded into an entry and the
  // storage does not grow.
  const auto capacity = t.repaint_rects.capacity();
  add_repaint_rect(t, {320, 100, 4, 4});  // nearest to (300, 100)
  EXPECT_EQ(t.repaint_rects.size(), 64u);
  EXPECT_EQ(t.repaint_rects.capacity(), capacity);
  // Index 11 is row 1, column 3. The new rectangle starts 16 px past its right edge, beyond the
  // margin, and is joined only because the queue is full; the union runs from 300 to 324, a width
  // of 24.
  EXPECT_EQ(t.repaint_rects[11], (FloatRect{300, 100, 24, 4}));
}

TEST(DamageTracker, ZeroSizedWindowDamagesNothing) {
  struct Case {
    std::uint32_t w, h;
    // A side of 0 counts as 1 here: 0 x 600 gives 600 and 0 x 0 gives 1, so the area is never 0.
    std::uint64_t frame_area;
  };
  for (const Case c : {Case{0, 600, 600}, Case{800, 0, 800}, Case{0, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    DamageTracker t = DamageTracker::make();
    t.update(row(3), c.w, c.h);
    EXPECT_TRUE(t.rects.empty());
    EXPECT_EQ(t.bounds, DamageRect{});
    EXPECT_EQ(t.frame_area, c.frame_area);
    EXPECT_EQ(t.damage_ppm, 0u);
    EXPECT_EQ(t.damage_state, 3);
    EXPECT_NE(t.reasons & reason::kFull, 0u);

    auto changed = row(3);
    changed[0].content_hash = 5;
    add_repaint_rect(t, {0, 0, 10, 10});
    t.update(changed, c.w, c.h);
    EXPECT_TRUE(t.rects.empty());
    // The comparison of items still runs and reports the new hash; only the drawing comes out
    // empty, which is why the state is 0.
    EXPECT_EQ(t.reasons, reason::kContent);
    EXPECT_EQ(t.damage_state, 0);
    t.invalidate_rect({0, 0, 10, 10}, c.w, c.h);
    EXPECT_TRUE(t.rects.empty());
  }
}

TEST(DamageTracker, HugeWindowsAndCoordinatesSaturate) {
  const std::uint32_t big = 0xFFFFFFFFu;
  DamageTracker t = DamageTracker::make();
  t.update({}, big, 2);
  EXPECT_EQ(show(t.rects), show({{0, 0, std::numeric_limits<std::int32_t>::max(), 2}}));
  // The frame area uses the full window width in 64 bits, 8'589'934'590 pixels, while the
  // rectangle's edge stops at the largest int32.
  EXPECT_EQ(t.frame_area, std::uint64_t{big} * 2);
  // Runs from -1e30 to about 2e30 and is clipped on both sides to the whole width. It is one pixel
  // high in a window of two, which is about a quarter of the frame area and stays below the
  // threshold.
  const std::vector<DamageItem> wide = {item(-1e30f, 0, 3e30f, 1, 1)};
  t.update(wide, big, 2);
  ASSERT_EQ(t.rects.size(), 1u);
  EXPECT_EQ(t.rects[0], (DamageRect{0, 0, std::numeric_limits<std::int32_t>::max(), 1}));
}

// A spring slides one small item across a busy window; each frame damages
// exactly the item's old and new place, never more.
TEST(DamageTracker, AnimatedItemDamagesOnlyItsOwnArea) {
  auto items = row(60);
  // Puts the still items at y = 300, 340 and 380, well below the moving one at 50..62, so that any
  // extra rectangle would stand out.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].y = static_cast<float>(300 + (i % 3) * 40);
  // Taken before the push_back, so it is the index the moving item is about to get.
  const std::size_t mover = items.size();
  items.push_back(item(100, 50, 12, 12, 999, 1));
  DamageTracker t = primed(items);

  Spring s{100.0f, 400.0f, 0.0f, 12.0f, 1.0f, 0};
  int moving_frames = 0;
  for (int frame = 0; frame < 600; ++frame) {
    // A copy, because the item is overwritten before the expected union of its old and new place
    // is worked out.
    const DamageItem old_item = items[mover];
    const bool moving = s.step(1.0f / 60);
    items[mover].x = s.value;
    // The hash differs from the last frame's each time, starting with 0 against the initial 1.
    // That guarantees a reason, so the kept list advances every frame; without it a step under
    // 0.01 near rest would leave an older place as the reference.
    items[mover].content_hash = frame;  // its appearance also changes
    t.update(items, kW, kH);
    // The union of both places, rounded outward: going from 100 to 103.2 would give 100..116,
    // since 103.2 + 12 = 115.2.
    const DamageRect expect{static_cast<std::int32_t>(std::floor(std::min(old_item.x, s.value))), 50,
                            static_cast<std::int32_t>(std::ceil(std::max(old_item.x, s.value) + 12)), 62};
    ASSERT_EQ(show(t.rects), show({expect})) << frame;
    ASSERT_FALSE(t.full_frame);
    ASSERT_EQ(t.changed_items, 1u);
    ASSERT_EQ(t.damage_state, 1);
    // Leaves only after the checks, so the frame in which the spring comes to rest is tested as
    // well.
    if (!moving) break;
    ++moving_frames;
  }
  // Guards against a spring that rests at once, which would let the loop pass with almost nothing
  // checked.
  EXPECT_GT(moving_frames, 10);
  // Once it rests and stops changing, frames are quiet.
  t.update(items, kW, kH);
  EXPECT_TRUE(t.rects.empty());
}

TEST(DamageTracker, ListsKeepTheirCapacityAcrossFrames) {
  DamageTracker t = DamageTracker::make();
  // Lower bounds, because a vector may reserve more than it is asked for; the index capacity below
  // is checked exactly.
  EXPECT_GE(t.prev_items.capacity(), 256u);
  EXPECT_GE(t.rects.capacity(), 64u);
  EXPECT_GE(t.repaint_rects.capacity(), 64u);
  EXPECT_GE(t.matched.capacity(), 256u);
  EXPECT_EQ(t.id_index.capacity(), 512u);
  // Other tests lean on these two defaults without setting them: the gaps of 8 and 9 px, and the
  // 65% cases.
  EXPECT_EQ(t.merge_margin, 8);
  EXPECT_EQ(t.full_threshold_ppm, 650'000u);
}

}  // namespace damage_test
