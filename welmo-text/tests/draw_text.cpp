/*
 * Lays out short texts with a TextSystem and checks the draw commands, line metrics and atlas
 * state that come back. A namespace-level constant hides dwrite.dll before main runs, so each
 * TextSystem made here serves font id 0 from the built-in font. Many cases go through two helpers:
 * one builds a style with a huge clip, the other hands draw_text a copy of it and returns the
 * commands. Expected positions are mostly worked out from the same system's own measurements and
 * glyph entries, so the checks hold relations more than fixed pixels. Cases that need an outline
 * font read it from disk, and skip or cover fewer fonts when it is not installed.
 */
#include "oslayer/modules.hpp"
#include "welmo-text/draw_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vesk-testing/files.hpp"

namespace draw_text_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace draw_text_test

namespace draw_text_test {

using namespace welmo_text::text_system;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::GlyphKind;
using welmo_math::draw_cmd::RasterFlags;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An empty result means the file is not on this machine; callers then skip the test or go on with
// the built-in font alone.
std::optional<std::vector<std::uint8_t>> installed(const char* path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vesk_testing::read_bytes(path);
}

TextStyle style_at(float x, float y, float w, float h, float size = 20) {
  TextStyle st;
  st.box = {x, y, w, h};
  // The clip runs from -10000 to 10000 on both axes, so a missing command in a test that keeps it
  // comes from the layout and not from clipping.
  st.clip = {-10000, -10000, 20000, 20000};
  st.size = size;
  return st;
}

// The style is taken by value because draw_text may rewrite the record it is given, as it does
// with a non-finite letter spacing; the caller's style stays as it was.
std::vector<DrawCmd> draw(TextSystem& ts, std::string_view text, TextStyle st, std::uint8_t align = 0) {
  std::vector<DrawCmd> out;
  ts.draw_text(text, st, align, out);
  return out;
}

// Counts lines as distinct bottom edges, since bounds[3] is the y of a glyph's lower edge. This
// holds only for texts whose glyphs share a bottom within a line: a g beside an a would count as a
// second row.
std::size_t rows(const std::vector<DrawCmd>& cmds) {
  std::set<float> bottoms;
  for (const DrawCmd& c : cmds) bottoms.insert(c.bounds[3]);
  return bottoms.size();
}

float height_of_line(TextSystem& ts, float size = 20) { return line_height(ts.line_metrics(0, size), size); }

TEST(DrawText, WrapThresholdIsOnePointSixFiveLines) {
  TextSystem ts = TextSystem::make();
  const float H = height_of_line(ts);
  // Wide enough for either word of "ace once" but not for both, so the number of rows tells
  // whether wrapping was on.
  const float narrow = ts.measure_text("hello", 0, 20, false, 0).width + 2;
  // x-height letters only, so that each line's glyphs share a bottom row.
  EXPECT_EQ(rows(draw(ts, "ace once", style_at(0, 0, narrow, 1.65f * H))), 2u);
  // A hundredth of a pixel under the limit turns wrapping off. Were H 20, the limit would be 33: a
  // box 33 high wraps and one 32.99 high stays on one line.
  EXPECT_EQ(rows(draw(ts, "ace once", style_at(0, 0, narrow, 1.65f * H - 0.01f))), 1u);
  // A line feed wraps even in a low box.
  EXPECT_EQ(rows(draw(ts, "a\nc", style_at(0, 0, 200, H))), 2u);
}

TEST(DrawText, NothingForEmptyTextOrBadBoxes) {
  TextSystem ts = TextSystem::make();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(draw(ts, "", style_at(0, 0, 100, 30)).empty());
  EXPECT_TRUE(draw(ts, "abc", style_at(0, 0, 0, 30)).empty());
  EXPECT_TRUE(draw(ts, "abc", style_at(nan, 0, 100, 30)).empty());
  EXPECT_TRUE(draw(ts, "abc", style_at(0, 0, 100, 30, nan)).empty());
  EXPECT_TRUE(draw(ts, "abc", style_at(0, 0, 100, 30, -3)).empty());
  // The control case: with a sound box and size the same text gives one command per letter, so the
  // empty results above come from the bad input.
  EXPECT_EQ(draw(ts, "abc", style_at(0, 0, 100, 30)).size(), 3u);
  // Glyphs outside the clip give no command.
  TextStyle clipped = style_at(0, 0, 100, 30);
  // The box ends at x = 100 and the clip begins at 500, so no glyph can meet it.
  clipped.clip = {500, 500, 10, 10};
  EXPECT_TRUE(draw(ts, "abc", clipped).empty());
}

TEST(DrawText, EllipsisOnlyPastHalfAPixel) {
  TextSystem ts = TextSystem::make();
  const std::string text = "abcdefgh";
  const float width = ts.measure_text(text, 0, 20, false, 0).width;
  const GlyphEntry ellipsis = ts.digit_width_and_ellipsis(0, 20).second;
  // The text overruns its box by 0.4 px, which is let through, and then by 0.6 px, which is cut.
  for (const float over : {0.4f, 0.6f}) {
    TextStyle st = style_at(0, 0, width - over, 30);
    st.single_line = kSingleLine;
    const std::vector<DrawCmd> cmds = draw(ts, text, st);
    ASSERT_FALSE(cmds.empty());
    const DrawCmd& last = cmds.back();
    // A command does not name its character, so the glyph is recognised by where it sits in the
    // atlas: the first two values of extra are the u and v of its entry's upper corner.
    const bool is_ellipsis = last.extra[0] == ellipsis.uv.u_min && last.extra[1] == ellipsis.uv.v_min;
    if (over < 0.5f) {
      EXPECT_EQ(cmds.size(), text.size()) << over;
      EXPECT_FALSE(is_ellipsis);
    } else {
      EXPECT_TRUE(is_ellipsis) << over;
      // At most eight commands for eight letters, the ellipsis included, so it has to take the
      // place of at least one letter and cannot just be appended.
      EXPECT_LT(cmds.size(), text.size() + 1);
      EXPECT_LE(last.bounds[2], width - over + 1);
    }
  }
}

TEST(DrawText, AlignmentNeverStartsLeftOfTheBox) {
  TextSystem ts = TextSystem::make();
  // Taken from the same system and size as the drawn text, since its left bearing is what
  // separates the pen position from the left edge in a command's bounds.
  const GlyphEntry a = ts.glyph(0, 'W', false, 0, 20, size_key(20), 0);
  const float one = ts.measure_text("W", 0, 20, false, 0).width;
  for (const std::uint8_t align : {0, 1, 2}) {
    // Wider than the box: every alignment starts at the box.
    const std::vector<DrawCmd> wide = draw(ts, "WWWWWWWW", style_at(10, 0, 30, 30), align);
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.front().bounds[0], 10 + std::floor(a.left)) << int(align);
    // Narrower: start, centre and end offsets.
    const std::vector<DrawCmd> narrow = draw(ts, "W", style_at(10, 0, 100, 30), align);
    ASSERT_EQ(narrow.size(), 1u);
    // If W were 20 px wide, the offsets in the 100 px box would be 0, 40 and 80. For the wide text
    // the same formulas would go negative, which is why that case is held at the left edge of the
    // box.
    const float offset = align == 0 ? 0 : align == 1 ? (100 - one) / 2 : 100 - one;
    // The pen is rounded to a whole pixel first and the bearing added afterwards; rounding the sum
    // instead could give another edge when the bearing has a fraction.
    EXPECT_EQ(narrow.front().bounds[0], std::round(10 + offset) + a.left) << int(align);
  }
}

TEST(DrawText, TabularDigitsAndLetterSpacing) {
  const auto bytes = installed(kDejaVuSans);
  if (!bytes) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  const FontId font = *ts.add_font("DejaVu Sans", *bytes, 0, 400, 0);
  TextStyle st = style_at(0, 0, 400, 40);
  st.font = font;
  st.tabular_digits = 1;
  // The x after a "1" and after an "8" land at the same place.
  const std::vector<DrawCmd> one = draw(ts, "1x", st);
  const std::vector<DrawCmd> eight = draw(ts, "8x", st);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_EQ(one[1].bounds[0], eight[1].bounds[0]);

  // 0.1 at 20 px: 2 px between glyphs, none after the last.
  st.tabular_digits = 0;
  const std::vector<DrawCmd> tight = draw(ts, "ab", st);
  st.letter_spacing = 0.1f;
  const std::vector<DrawCmd> spaced = draw(ts, "ab", st);
  ASSERT_EQ(tight.size(), 2u);
  ASSERT_EQ(spaced.size(), 2u);
  // The two gaps differ by 0.1 * 20 = 2 px. The tolerance of a pixel leaves room for where each
  // glyph lands on the pixel grid.
  EXPECT_NEAR(spaced[1].bounds[0] - spaced[0].bounds[0], tight[1].bounds[0] - tight[0].bounds[0] + 2, 1.0f);
  const float plain = ts.measure_text("ab", font, 20, false, 0).width;
  const std::vector<DrawCmd> end = draw(ts, "a", st, 2);
  // The same end-aligned letter with spacing switched off, as a reference. The lambda changes its
  // own copy, so st keeps its 0.1 for the two-letter case below.
  const std::vector<DrawCmd> end_plain = [&] {
    TextStyle p = st;
    p.letter_spacing = 0;
    return draw(ts, "a", p, 2);
  }();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].bounds[0], end_plain[0].bounds[0]) << "one glyph: no spacing at all";
  const std::vector<DrawCmd> end_ab = draw(ts, "ab", st, 2);
  ASSERT_EQ(end_ab.size(), 2u);
  // The box starts at 0 and is 400 wide, so an end-aligned run has its last glyph finishing near x
  // = 400.
  EXPECT_NEAR(end_ab[1].bounds[2], 400, 2.0f) << plain;
  // A non-finite spacing is replaced in the caller's record.
  st.letter_spacing = std::numeric_limits<float>::infinity();
  std::vector<DrawCmd> out;
  // Called directly, without the draw helper, because the helper's copy would hide the change made
  // to st.
  ts.draw_text("ab", st, 0, out);
  EXPECT_EQ(st.letter_spacing, 0);
}

TEST(DrawText, GlyphCommandKinds) {
  // push_glyph_command needs no TextSystem: the entry's texture rectangle, its two kind flags and
  // the arguments settle the whole command.
  GlyphEntry g;
  g.uv = {0.1f, 0.2f, 0.3f, 0.4f};
  g.width = 5;
  g.height = 6;
  const TextRect clip{1, 2, 30, 40};
  std::vector<DrawCmd> out;
  push_glyph_command(3, 4, 5, 6, clip, g, 0x80112233u, out);
  g.subpixel = 1;
  push_glyph_command(3, 4, 5, 6, clip, g, 0x80112233u, out);
  // Subpixel is cleared again so that the third command differs from the first by the colour flag
  // alone.
  g.subpixel = 0;
  g.colour = 1;
  push_glyph_command(3, 4, 5, 6, clip, g, 0x80112233u, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].flags, GlyphKind::kCoverage);
  EXPECT_EQ(out[1].flags, GlyphKind::kSubpixel | RasterFlags::kSubpixelText);
  EXPECT_EQ(out[2].flags, GlyphKind::kColour);
  EXPECT_EQ(out[0].colour, 0x80112233u);
  // A colour glyph keeps just the alpha of the text colour: 0x80112233 becomes 0x80FFFFFF, while
  // the coverage glyph above keeps the full value.
  EXPECT_EQ(out[2].colour, 0x80FFFFFFu);
  for (const DrawCmd& c : out) {
    EXPECT_EQ(c.bounds[0], 3);
    // Positions and sizes go in, edges come out: y 4 plus height 6 gives the bottom 10, and the
    // clip at 1, 2 sized 30 by 40 ends at 31 and 42.
    EXPECT_EQ(c.bounds[3], 10);
    EXPECT_EQ(c.clip[2], 31);
    EXPECT_EQ(c.clip[3], 42);
    EXPECT_EQ(c.extra[2], 0.3f);
    EXPECT_EQ(c.colour2, 0u);
    EXPECT_EQ(c.value3, 0u);
    EXPECT_EQ(c.shape[0], 0);
  }
}

TEST(DrawText, AtlasResetsEndAfterThreePasses) {
  const auto bytes = installed(kDejaVuSans);
  if (!bytes) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  const FontId font = *ts.add_font("DejaVu Sans", *bytes, 0, 400, 0);
  // Far more large glyphs of mixed shapes than the mask plane holds, on two
  // lines: laying it out resets the plane on every pass.
  std::string text;
  // Encodes a code point as UTF-8 in one or two bytes, which is enough up to 0x7FF; the largest
  // one used is 0x24F. For 0xC0 it writes 0xC3 and 0x80.
  const auto append = [&text](std::uint32_t cp) {
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::uint32_t cp = 0x21; cp < 0x7F; ++cp) append(cp);
  text += '\n';
  for (std::uint32_t cp = 0xC0; cp < 0x250; ++cp) append(cp);
  TextStyle st = style_at(0, 0, 100000, 100000, 300);
  st.clip = {0, 0, 100000, 100000};
  st.font = font;
  std::vector<DrawCmd> out(1);
  out[0].flags = 99;  // what the list held before
  const std::uint32_t epoch = ts.atlas().glyph_epoch();
  ts.draw_text(text, st, 0, out);
  // The epoch goes up when the glyph plane is reset, which moves glyphs and makes texture
  // coordinates already handed out stale. Layout therefore starts over, and this text would do so
  // without end if the number of passes were not limited.
  EXPECT_GE(ts.atlas().glyph_epoch(), epoch + 3) << "every pass reset the plane";
  EXPECT_EQ(out[0].flags, 99u);
  // One entry from before, 94 characters from 0x21 to 0x7E and 400 from 0xC0 to 0x24F: 495 at
  // most. Commands left over from an abandoned pass could push the list past that.
  EXPECT_LE(out.size(), 1 + 94 + (0x250 - 0xC0)) << "only the last pass's commands";
  EXPECT_GT(out.size(), 1u);
  // Taking the request also clears it, as the next check shows, so the order of these two lines
  // matters.
  EXPECT_TRUE(ts.take_full_frame_request());
  EXPECT_FALSE(ts.full_frame_requested());
}

TEST(MeasureText, LinesSizesAndEmptyText) {
  TextSystem ts = TextSystem::make();
  const float h6 = line_height(ts.line_metrics(0, 6), 6);
  // Text without characters still occupies one line, so it has a line's height and ascent but no
  // width.
  const welmo_layout::text_sizer::TextMetrics empty = ts.measure_text("", 0, 6, false, 0);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.line_count, 1u);
  EXPECT_EQ(empty.height, h6);
  EXPECT_EQ(empty.ascent, ts.line_metrics(0, 6).ascent);
  EXPECT_FLOAT_EQ(empty.cap_height, 0.85f * empty.ascent);

  const float H = height_of_line(ts);
  const welmo_layout::text_sizer::TextMetrics two = ts.measure_text("a\nb", 0, 20, false, 0);
  EXPECT_EQ(two.line_count, 2u);
  EXPECT_EQ(two.height, 2 * H);
  // The width is that of the widest line, not a sum over the lines.
  EXPECT_EQ(two.width, ts.measure_text("a", 0, 20, false, 0).width);

  const welmo_layout::text_sizer::TextMetrics six = ts.measure_text("size", 0, 6, false, 0);
  // Sizes below 6, and one that is not a number, measure exactly as 6 does.
  EXPECT_EQ(ts.measure_text("size", 0, 3, false, 0), six);
  EXPECT_EQ(ts.measure_text("size", 0, std::numeric_limits<float>::quiet_NaN(), false, 0), six);

  // Wrapped: the widest line and the sum of the heights.
  const welmo_layout::text_sizer::TextMetrics wrapped = ts.measure_text("alpha beta", 0, 20, true, 70);
  EXPECT_EQ(wrapped.line_count, 2u);
  EXPECT_EQ(wrapped.height, 2 * H);
  EXPECT_LE(wrapped.width, 70);
}

// A line outside the clip is passed over whole; one that meets it keeps
// exactly the glyphs that meet it. Clip bands swept across a single-line and
// a wrapped text, in quarter pixels, drawn twice (the second time from what
// the first one cached), must give the unclipped commands that overlap them.
TEST(DrawText, ClippingKeepsExactlyTheGlyphsThatMeetTheClip) {
  const auto dejavu = installed(kDejaVuSans);
  TextSystem ts = TextSystem::make();
  // Font 0 is tested on every machine and DejaVu Sans where it is installed, so this test has no
  // skip.
  std::vector<FontId> fonts{0};
  if (dejavu) fonts.push_back(*ts.add_font("sans", *dejavu, 0, 400, 0));
  struct Case {
    const char* text;
    float width;
    float height;
  };
  // The first box is 30 high and holds its text on one line; the second is narrow and tall enough
  // to wrap.
  const Case cases[] = {{"Quick (jumpy) fox", 400, 30}, {"gyp Quick brown fox jumps over", 90, 200}};
  for (const FontId font : fonts) {
    for (const Case& c : cases) {
      TextStyle st = style_at(3, 5, c.width, c.height);
      st.font = font;
      const std::vector<DrawCmd> all = draw(ts, c.text, st);
      ASSERT_FALSE(all.empty());
      for (float band : {0.25f, 3.0f, 40.0f}) {
        for (float y = -50; y <= 220; y += 0.25f) {
          TextStyle clipped = st;
          clipped.clip = {-10000, y, 20000, band};
          std::vector<DrawCmd> want;
          for (DrawCmd cmd : all) {
            // Both comparisons are strict: a glyph whose bottom is at y = 12 is dropped by a clip
            // that starts at 12, because they share an edge and no area.
            if (cmd.bounds[1] < y + band && cmd.bounds[3] > y) {
              cmd.clip[1] = y;
              cmd.clip[3] = y + band;
              cmd.clip[0] = -10000;
              // Clips are stored as edges, so the x range becomes -10000 to 10000. The values are
              // formed with the same sums as a rectangle's edges because the comparison below is
              // made on raw bytes, with no rounding allowed for.
              cmd.clip[2] = -10000 + 20000.0f;
              want.push_back(cmd);
            }
          }
          for (int pass = 0; pass < 2; ++pass) {
            const std::vector<DrawCmd> got = draw(ts, c.text, clipped);
            ASSERT_EQ(got.size(), want.size()) << c.text << " font " << font << " clip y " << y << " band " << band;
            for (std::size_t i = 0; i < got.size(); ++i) {
              EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(DrawCmd)), 0) << c.text << " clip y " << y;
            }
          }
        }
      }
    }
  }
}

// Metrics and wrapped lines are kept per text and font id: adding a font
// under an id that measured like font 0, or replacing it, measures anew.
TEST(MeasureText, AddingOrReplacingAFontMeasuresAnew) {
  const auto dejavu = installed(kDejaVuSans);
  if (!dejavu) GTEST_SKIP() << kDejaVuSans << " is not installed";
  TextSystem ts = TextSystem::make();
  // The id that the first added font will receive. It is measured before that font exists, when it
  // gives the figures of font 0, to fill whatever is kept for this id with results that must be
  // dropped later.
  const FontId next = kFirstAddedFont;
  const welmo_layout::text_sizer::TextMetrics builtin = ts.measure_text("Quit now", 0, 20, false, 0);
  const welmo_layout::text_sizer::TextMetrics builtin_wrapped = ts.measure_text("Quit now", 0, 20, true, 50);
  EXPECT_EQ(ts.measure_text("Quit now", next, 20, false, 0), builtin);
  EXPECT_EQ(ts.measure_text("Quit now", next, 20, true, 50), builtin_wrapped);
  ts.wrap_text("Quit now", next, 20, true, 50);
  const float builtin_line = ts.lines()[0].width;

  ASSERT_EQ(ts.add_font("sans", *dejavu, 0, 400, 0), next);
  // A second system that has not measured this text before its font is added. Agreement with it
  // shows that ts holds no figures left from before.
  TextSystem fresh = TextSystem::make();
  ASSERT_EQ(fresh.add_font("sans", *dejavu, 0, 400, 0), next);
  const welmo_layout::text_sizer::TextMetrics outline = ts.measure_text("Quit now", next, 20, false, 0);
  EXPECT_NE(outline, builtin);
  EXPECT_EQ(outline, fresh.measure_text("Quit now", next, 20, false, 0));
  EXPECT_EQ(ts.measure_text("Quit now", next, 20, true, 50), fresh.measure_text("Quit now", next, 20, true, 50));
  ts.wrap_text("Quit now", next, 20, true, 50);
  fresh.wrap_text("Quit now", next, 20, true, 50);
  EXPECT_NE(ts.lines()[0].width, builtin_line);
  EXPECT_EQ(ts.lines()[0].width, fresh.lines()[0].width);
  // Adding a font under another id leaves the figures of font 0 alone.
  EXPECT_EQ(ts.measure_text("Quit now", 0, 20, false, 0), builtin);

  // Bytes that do not parse: the id measures like font 0 again.
  ASSERT_EQ(ts.add_font("sans", {0}, 0, 400, 0), next);
  EXPECT_EQ(ts.measure_text("Quit now", next, 20, false, 0), builtin);
  ts.wrap_text("Quit now", next, 20, true, 50);
  EXPECT_EQ(ts.lines()[0].width, builtin_line);
}

TEST(TextEngine, RunsMapOntoStyles) {
  welmo_layout::text_sizer::TextRun run;
  run.position = {10, 20};
  run.size = {100, 30};
  // A run gives its clip as edges and a style as origin and size: x from 5 to 50 becomes a width
  // of 45, y from 6 to 60 a height of 54.
  run.clip = {5, 6, 50, 60};
  run.font_size = 18;
  run.letter_spacing = std::numeric_limits<float>::quiet_NaN();
  run.colour = 0x44332211u;
  run.font = 7;
  run.single_line = 1;
  run.monospace = 1;
  const TextStyle st = style_from_run(run);
  EXPECT_EQ(st.box.x, 10);
  EXPECT_EQ(st.box.height, 30);
  EXPECT_EQ(st.clip.x, 5);
  EXPECT_EQ(st.clip.width, 45);
  EXPECT_EQ(st.clip.height, 54);
  EXPECT_EQ(st.letter_spacing, 0);
  // The lowest byte comes first: 0x44332211 unpacks to 0x11, 0x22, 0x33, 0x44, and pack_colour
  // puts the same number together again.
  EXPECT_EQ(st.colour, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(pack_colour(st.colour), 0x44332211u);
  EXPECT_EQ(st.font, 7);
  EXPECT_EQ(st.single_line, kSingleLine);
  EXPECT_EQ(st.tabular_digits, 1);

  TextSystem ts = TextSystem::make();
  // The calls below go through the TextEngine interface, to show that they reach the same layout
  // and measuring as the direct ones.
  welmo_layout::text_sizer::TextEngine& engine = ts;
  // The earlier clip ended at x = 50 and could cut letters off the end, so it is widened before
  // commands are counted.
  run.clip = {0, 0, 1000, 1000};
  run.single_line = 0;
  std::vector<DrawCmd> out;
  engine.layout("abc", run, out);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(engine.measure("abc", 0, 18, false, 0), ts.measure_text("abc", 0, 18, false, 0));
  std::vector<std::uint8_t> mask, colour;
  EXPECT_EQ(engine.mirror_atlas(mask, colour), welmo_layout::text_sizer::AtlasSnapshot{});
}

}  // namespace draw_text_test
