// The shared text measurer's answers with the text system free and held, its
// atlas mirror, and the cursor mapping.

#include <gtest/gtest.h>

#include <vector>

#include "welmo/measurer.hpp"

namespace measurer_test {

using welmo::measurer::SharedTextMeasurer;
using welmo::measurer::TextGuard;
using welmo_layout::text_sizer::TextMetrics;
using welmo_text::text_system::TextSystem;

// The measurer is built from the three members above it, so they must stay declared before it.
// Tests take holds on `guard` and read `misses` directly, and the measurer works on those same
// objects.
struct Rig {
  TextSystem text = TextSystem::make();
  TextGuard guard;
  std::uint64_t misses = 0;
  SharedTextMeasurer measurer{text, guard, misses};
};

// With the guard held the measurer answers from the font size alone: height is the size, ascent is
// 0.8 of it (14 × 0.8 = 11.2), and width, descent, cap height and line count are zero.
TEST(SharedTextMeasurer, AnswersTheEstimateAndCountsAMissWhileHeld) {
  // A shared hold blocks measuring just as an exclusive one does. The hold is not released here,
  // so each pass needs a fresh Rig, which also restarts the miss count at 0.
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive hold" : "shared hold");
    Rig rig;
    ASSERT_TRUE(exclusive ? rig.guard.try_exclusive() : rig.guard.try_shared());
    const TextMetrics m = rig.measurer.measure("Save", 0, 14.0f, false, 0.0f);
    EXPECT_EQ(m.width, 0.0f);
    EXPECT_EQ(m.height, 14.0f);
    EXPECT_FLOAT_EQ(m.ascent, 11.2f);
    EXPECT_EQ(m.descent, 0.0f);
    EXPECT_EQ(m.cap_height, 0.0f);
    EXPECT_EQ(m.line_count, 0u);
    EXPECT_EQ(rig.misses, 1u);
    // Below the text system's minimum size the estimate keeps the size asked.
    EXPECT_EQ(rig.measurer.measure("Save", 0, 3.0f, false, 0.0f).height, 3.0f);
    EXPECT_EQ(rig.misses, 2u);
  }
}

TEST(SharedTextMeasurer, ForwardsToTheTextSystemWhenFree) {
  Rig rig;
  const TextMetrics m = rig.measurer.measure("Save", 0, 14.0f, false, 0.0f);
  // The direct call goes to the text system without passing the guard, so it gives a reference
  // value and cannot add a miss.
  EXPECT_EQ(m, rig.text.measure_text("Save", 0, 14.0f, false, 0.0f));
  EXPECT_GT(m.width, 0.0f);
  EXPECT_EQ(rig.misses, 0u);
  EXPECT_FALSE(rig.guard.held()) << "the hold is given back";
}

TEST(SharedTextMeasurer, LayoutWhileHeldLeavesTheOutputUntouched) {
  Rig rig;
  welmo_layout::text_sizer::TextRun run;
  run.size = {200.0f, 20.0f};
  run.clip = {0.0f, 0.0f, 200.0f, 20.0f};
  std::vector<welmo_math::draw_cmd::DrawCmd> out(1);
  // A recognisable colour in the one existing command shows whether a refused layout cleared,
  // replaced or appended to the output.
  out[0].colour = 0x12345678u;
  ASSERT_TRUE(rig.guard.try_exclusive());
  rig.measurer.layout("Save", run, out);
  rig.measurer.layout_aligned("Save", run, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].colour, 0x12345678u);
  // Each refused call adds one miss, whichever layout method was used.
  EXPECT_EQ(rig.misses, 2u);

  rig.guard.release_exclusive();
  rig.measurer.layout("Save", run, out);
  // More than the one command put there beforehand, so this layout did write; the miss count stays
  // at 2.
  EXPECT_GT(out.size(), 1u);
  EXPECT_EQ(rig.misses, 2u);
}

TEST(SharedTextMeasurer, MirrorCopiesOnlyStaleBuffers) {
  Rig rig;
  std::vector<std::uint8_t> mask, colour;
  welmo_layout::text_sizer::AtlasSnapshot snap = rig.measurer.mirror_atlas(mask, colour);
  EXPECT_EQ(snap.mask_present, 0u) << "no glyph drawn yet";
  EXPECT_EQ(snap.colour_present, 0u);
  EXPECT_EQ(snap.mask_width, 2048u);

  // One coverage byte for each pixel of a 4 by 4 glyph, hence 16.
  const std::vector<std::uint8_t> coverage(16, 200);
  ASSERT_TRUE(rig.text.atlas().insert_mask(7, 4, 4, coverage));
  snap = rig.measurer.mirror_atlas(mask, colour);
  EXPECT_EQ(snap.mask_present, 1u);
  EXPECT_EQ(snap.mask_height, 2048u);
  EXPECT_EQ(mask, rig.text.atlas().mask().pixels);

  // Unchanged plane and a buffer of the right length: no copy.
  rig.text.atlas().dirty(welmo_text::atlas::PlaneKind::Mask).clear();
  // Flipping every bit makes the byte differ from the atlas whatever its value was, so a copy
  // would show by restoring it.
  mask[0] ^= 0xFF;
  const std::uint8_t marker = mask[0];
  EXPECT_EQ(rig.measurer.mirror_atlas(mask, colour).mask_present, 1u);
  EXPECT_EQ(mask[0], marker);
  // A buffer of another length is refreshed.
  mask.pop_back();
  (void)rig.measurer.mirror_atlas(mask, colour);
  EXPECT_EQ(mask, rig.text.atlas().mask().pixels);

  ASSERT_TRUE(rig.guard.try_exclusive());
  // An exclusive hold yields a default snapshot, in which no plane is marked present.
  EXPECT_EQ(rig.measurer.mirror_atlas(mask, colour), welmo_layout::text_sizer::AtlasSnapshot{});
  rig.guard.release_exclusive();
  ASSERT_TRUE(rig.guard.try_shared());
  EXPECT_EQ(rig.measurer.mirror_atlas(mask, colour).mask_present, 1u) << "readers share";
}

TEST(MapCursorIcon, Table) {
  using welmo_platform::CursorIcon;
  const std::pair<int, CursorIcon> cases[] = {
      {0, CursorIcon::Arrow},        {1, CursorIcon::Hand},          {2, CursorIcon::Text},
      {3, CursorIcon::ResizeWe},     {4, CursorIcon::ResizeNs},      {5, CursorIcon::NotAllowed},
      {6, CursorIcon::ResizeNwse},   {7, CursorIcon::Crosshair},     {8, CursorIcon::Grab},
      {9, CursorIcon::Grabbing},     {10, CursorIcon::Move},         {11, CursorIcon::ResizeNs},
      {12, CursorIcon::ResizeWe},    {13, CursorIcon::ResizeNwse},   {14, CursorIcon::ResizeNesw},
      {15, CursorIcon::Hidden},      {16, CursorIcon::Arrow},        {200, CursorIcon::Arrow},
      {255, CursorIcon::Arrow},
  };
  // The table keeps kinds as int, so a failure prints a number where a uint8_t would print as a
  // character. Kinds 16, 200 and 255 check that values past the last known one fall back to Arrow.
  for (const auto& [kind, icon] : cases)
    EXPECT_EQ(welmo::measurer::map_cursor_icon(static_cast<std::uint8_t>(kind)), icon) << "kind " << kind;
}

}  // namespace measurer_test
