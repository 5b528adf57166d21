/*
 * Checks the toast queue and the arithmetic behind the stack without drawing anything. The queue
 * holds items and ids side by side at equal indices, so pushing, merging and pruning must change
 * both together. Repeat counts are asked for by id, which stays valid when pruning shifts the
 * indices.
 */
#include "welmo-widgets/toasts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace toasts_test {

using namespace welmo_widgets::toasts;

TEST(ToastQueue, RepeatsOfTheNewestToastAreCountedOnIt) {
  ToastQueue q;
  EXPECT_TRUE(q.is_empty());
  q.push("Saved", 4.0f, ToastSeverity::Success);
  // Lowered by hand so that the reset can be seen. The new time is 3, the repeat's own duration,
  // not the 4 of the first push.
  q.items.back().remaining = 1.0f;
  q.push("Saved", 3.0f, ToastSeverity::Success);
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.repeat_count(q.ids[0]), 2u);
  EXPECT_FLOAT_EQ(q.items[0].remaining, 3.0f) << "the repeat resets the timer";
  // The same text with another severity is not a repeat and gets an entry of its own.
  q.push("Saved", 3.0f, ToastSeverity::Error);
  ASSERT_EQ(q.items.size(), 2u);
  EXPECT_EQ(q.repeat_count(q.ids[1]), 1u);
  // Only the newest toast collects repeats.
  q.push("Saved", 3.0f, ToastSeverity::Success);
  EXPECT_EQ(q.items.size(), 3u);
  // The merged push used up no id, or the list would have a gap.
  EXPECT_EQ(q.ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(ToastQueue, DurationsAndIds) {
  ToastQueue q;
  // Short, zero, negative and NaN durations all end up at the minimum of 0.5 s.
  const float durations[] = {0.1f, 0.0f, -3.0f, NAN};
  for (float d : durations) {
    q.clear();
    q.push("x", d, ToastSeverity::Neutral);
    EXPECT_FLOAT_EQ(q.items[0].remaining, 0.5f) << d;
    EXPECT_EQ(q.items[0].dismissible, 1);
  }
  // The largest id is still handed out, then counting wraps and skips 0.
  q.next = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(q.next_id(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(q.next_id(), 1u) << "0 is never handed out";
  EXPECT_FLOAT_EQ(ToastQueue{}.width(150).stack_width, 200.0f);
  EXPECT_FLOAT_EQ(ToastQueue{}.width(320).max_visible(5).stack_width, 320.0f);
}

TEST(ToastQueue, OnlyTheNewestShowAndPruningKeepsOrder) {
  ToastQueue q;
  q.max_visible(5);
  for (int i = 0; i < 8; ++i) q.push(std::to_string(i), 4.0f, ToastSeverity::Info);
  EXPECT_EQ(q.shown(), 5u);
  q.push("7", 4.0f, ToastSeverity::Info);  // a repeat of the newest
  // Exactly zero and below zero both count as expired. Ids 3 and 6 go, so index 2 now holds id 4
  // with the text "3".
  q.items[2].remaining = 0.0f;
  q.items[5].remaining = -0.1f;
  q.prune();
  ASSERT_EQ(q.items.size(), 6u);
  EXPECT_EQ(q.ids, (std::vector<std::uint64_t>{1, 2, 4, 5, 7, 8}));
  EXPECT_EQ(q.items[2].text, "3");
  EXPECT_EQ(q.repeat_count(8), 2u) << "survivors keep their counts";
  EXPECT_EQ(ToastQueue{}.max_visible(0).shown(), 0u);
  q.max_visible(0);
  EXPECT_EQ(q.shown(), 1u) << "a limit of 0 still shows one";
}

TEST(ToastStack, FrameTimeWidthPositionAndSwipe) {
  EXPECT_FLOAT_EQ(clamp_toast_dt(1.0f), 0.25f);
  EXPECT_FLOAT_EQ(clamp_toast_dt(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(clamp_toast_dt(NAN), 0.0f);
  EXPECT_FLOAT_EQ(clamp_toast_dt(0.016f), 0.016f);

  const float w = stack_width_for(308, 150);
  EXPECT_FLOAT_EQ(w, 200.0f);
  // 150 - 200 - 16 would be -66, so the left edge is held at 8.
  EXPECT_FLOAT_EQ(stack_origin(ToastAnchor::BottomRight, w, 88, 150, 600).x, 8.0f);
  const StackOrigin br = stack_origin(ToastAnchor::BottomRight, 308, 88, 1280, 720);
  EXPECT_FLOAT_EQ(br.x, 1280 - 308 - 16);
  EXPECT_FLOAT_EQ(br.y, 720 - 88 - 16);
  EXPECT_FLOAT_EQ(stack_origin(ToastAnchor::TopCenter, 308, 88, 1280, 720).x, (1280 - 308) / 2.0f);
  EXPECT_FLOAT_EQ(stack_origin(ToastAnchor::TopRight, 308, 88, 1280, 720).y, 48.0f);
  // A stack taller than the viewport would start at 720 - 900 - 16 = -196 and is held at 56
  // instead.
  EXPECT_FLOAT_EQ(stack_origin(ToastAnchor::BottomCenter, 308, 900, 1280, 720).y, 56.0f);

  EXPECT_FALSE(swipe_dismisses(0.34f * 300, 300));
  // The limit itself already dismisses.
  EXPECT_TRUE(swipe_dismisses(0.35f * 300, 300));
  EXPECT_TRUE(swipe_dismisses(-0.5f * 300, 300));

  EXPECT_EQ(first_line("Upload failed\nretrying"), "Upload failed");
  EXPECT_EQ(first_line("one line"), "one line");
}

}  // namespace toasts_test
