// The kit's text sizes, paragraphs and the two text helpers.
#include "vesk-welmo-common/widgets/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "support/kit_nodes.hpp"
#include "welmo-layout/text_faces.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace kit_text_test {

using namespace vesk_welmo_common::widgets;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_testkit::WidgetHarness;

// Each wrapped line becomes a Label node of its own, so this list is the wrapped text line by
// line.
std::vector<std::string> labels(const WidgetHarness& h) { return kit_nodes::texts(h, welmo_core::context::WidgetKind::Label); }

// Null when the frame built no label, so callers assert before reading. The pointer goes into the
// harness's own node list and must not outlive it.
const Node* first_label(const WidgetHarness& h) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == welmo_core::context::WidgetKind::Label) return &n;
  return nullptr;
}

// The size is 12 times the text scale, held within limits: a scale of 0.5 would give 6 and is
// raised to 9, and 2.0 would give 24 but ends at 23. Infinity is handled like NaN and gets the
// smallest size, not the largest.
TEST(KitText, CaptionSizeFollowsTheTextScale) {
  const struct {
    float scale;
    float size;
  } cases[] = {{1.0f, 12.0f}, {0.5f, 9.0f}, {NAN, 9.0f}, {INFINITY, 9.0f}, {2.0f, 23.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    WidgetHarness h;
    // Set before the frame, since the size is worked out while the label is built.
    h.theme().text_scale = c.scale;
    h.frame([&](Context& ctx) { (void)caption_text(ctx, h.theme(), "Locked by ana", h.engine()); });
    const Node* n = first_label(h);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(h.ctx().style_of(*n).font_size, c.size);
    EXPECT_EQ(n->font_weight, 2);
    EXPECT_EQ(n->text_colour, h.theme().ink_primary);
    EXPECT_EQ(n->fill_colour, 0u);
    EXPECT_EQ(n->border_width, 0.0f);
  }
}

TEST(KitText, KitLabelsHandTheirWeightIndexToTheTextSystem) {
  // A kit weight becomes a Welmo weight index; the face follows from it and
  // the monospace flag, so a medium label is never drawn monospaced.
  WidgetHarness h;
  h.frame([&](Context& ctx) {
    (void)kit_label(ctx, h.theme(), "Subtitle", {12.0f, h.theme().ink_secondary, kKitLight}, h.engine());
    (void)kit_label(ctx, h.theme(), "Title", {12.0f, h.theme().ink_primary, kKitMedium}, h.engine());
    (void)kit_label(ctx, h.theme(), "Details", {11.0f, h.theme().ink_secondary, kKitDetail, 0.0f, true}, h.engine());
  });
  namespace faces = welmo_layout::text_faces;
  // Light and Detail both end up as weight index 0, so the index alone does not settle the face:
  // "Subtitle" gets the regular face and "Details" the monospace one, and the flag makes the
  // difference.
  const struct {
    const char* text;
    std::uint16_t weight;
    welmo_layout::text_sizer::FontId face;
  } cases[] = {{"Subtitle", 0, faces::kRegularFace},
               {"Title", 1, faces::kSemiboldFace},
               {"Details", 0, faces::kMonospaceFace}};
  for (const auto& c : cases) {
    const Node* n = kit_nodes::with_text(h, c.text);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->font_weight, c.weight) << c.text;
    // The second argument repeats how the label was built: "Details" is the one given true as its
    // last style value.
    EXPECT_EQ(faces::face_for(n->font_weight, std::string_view(c.text) == "Details"), c.face) << c.text;
  }
}

// The width is held between 180 and 1140, divided by an estimated character width and rounded
// down, and the result is held between 28 and 180. At scale 1, 500 / 7.08 = 70.6 gives 70. NaN
// gets the lower limit.
TEST(KitText, WrappedLineLimit) {
  const struct {
    float width;
    float scale;
    std::size_t limit;
  } cases[] = {
      {100.0f, 1.0f, 28},   // 180 / 7.08 = 25, raised to 28
      {2000.0f, 1.0f, 161},  // 1140 / 7.08
      {500.0f, 1.0f, 70},
      {NAN, 1.0f, 28},
      {2000.0f, 0.5f, 180},  // e = 9: 1140 / 5.8 = 196, capped
  };
  WidgetHarness h;
  // No frame is run, as the limit depends on the theme and the width alone.
  for (const auto& c : cases) {
    h.theme().text_scale = c.scale;
    EXPECT_EQ(wrapped_line_limit(h.theme(), c.width), c.limit) << c.width << " at " << c.scale;
  }
}

// Text within the limit is kept untouched, double spaces and line breaks included. Longer text is
// split at white space and refilled: "alpha beta gamma delta" has 22 characters, and a space plus
// "epsilon" would make 30, over 28, so a new line starts. A word longer than the limit is not
// broken but gets its own line.
TEST(KitText, WrappedTextFillsLinesGreedily) {
  const std::string word27(27, 'w');
  const std::string exactly28_with_breaks = "line one\nline two\n\nfour.....";
  // Guards the sample itself: one character more and the text would be refilled, losing its line
  // breaks.
  ASSERT_EQ(exactly28_with_breaks.size(), 28u);
  const std::string long_word(40, 'x');
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"fits: kept as given", "  two  spaces ", {"  two  spaces "}},
      {"empty", "", {""}},
      {"exactly the limit, line breaks kept", exactly28_with_breaks, {exactly28_with_breaks}},
      {"greedy at 28", "alpha beta gamma delta epsilon zeta eta theta",
       {"alpha beta gamma delta", "epsilon zeta eta theta"}},
      {"white space runs collapse between words", "alpha\n\nbeta\t gamma delta epsilon zeta eta",
       {"alpha beta gamma delta", "epsilon zeta eta"}},
      {"one long word stands alone", "a " + long_word + " b", {"a", long_word, "b"}},
      {"a word of exactly the room left joins the line", "a " + word27 + "x", {"a", word27 + "x"}},
      {"1 + 1 + 26 fits exactly", "a " + std::string(26, 'y') + " z", {"a " + std::string(26, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WidgetHarness h;
    // A width of 100 gives the lower limit of 28 characters, which the samples above are measured
    // against.
    h.frame([&](Context& ctx) { wrapped_text(ctx, h.theme(), c.text, 100.0f, h.engine()); });
    EXPECT_EQ(labels(h), c.lines);
    const Node* n = first_label(h);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->text_colour, h.theme().ink_secondary);
    EXPECT_EQ(n->font_weight, 0);
  }
}

TEST(KitText, WrappedTextCountsCharactersNotBytes) {
  // 28 characters of two bytes each: one line, although 56 bytes.
  std::string wide;
  for (int i = 0; i < 28; ++i) wide += "\xC3\xA9";
  WidgetHarness h;
  // With the space and one more character the text has 30, so it no longer fits and the last
  // character moves to a second line.
  h.frame([&](Context& ctx) { wrapped_text(ctx, h.theme(), wide + " \xC3\xA9", 100.0f, h.engine()); });
  EXPECT_EQ(labels(h), (std::vector<std::string>{wide, "\xC3\xA9"}));
}

TEST(KitText, WideCardTakesTheViewportLessItsMargins) {
  // The same 70-character text: one line at 500 wide (limit 70), two when
  // the viewport's 400 - 160 is raised to 260 (limit 36).
  const std::string text = std::string(33, 'a') + " " + std::string(36, 'b');
  // 660 - 160 = 500 allows 70, just enough for 33 + 1 + 36. At 36 the first word takes one line
  // and the second, itself 36 long, exactly fills the next.
  for (const auto& [viewport, lines] : {std::pair{660.0f, 1u}, std::pair{400.0f, 2u}}) {
    WidgetHarness h({.width = viewport});
    h.frame([&](Context& ctx) { wide_card(ctx, h.theme(), text, h.engine()); });
    EXPECT_EQ(labels(h).size(), lines) << viewport;
  }
}

// The limit counts code points, not bytes, so the cut never lands inside a character. The ellipsis
// comes on top of the limit: "abcdef" cut at 5 keeps five characters and then adds it. Empty text
// stays empty even at 0. In the last row the literal is split because "ab" would otherwise be read
// as part of the hex escape.
TEST(KitText, Ellipsize) {
  const struct {
    std::string_view text;
    std::size_t n;
    std::string_view out;
  } cases[] = {
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {"", 5, ""},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde\u2026"},
      {"a\u00e9\u4e2d\U0001F600z", 4, "a\u00e9\u4e2d\U0001F600\u2026"},
      {"a\u00e9\u4e2d\U0001F600", 4, "a\u00e9\u4e2d\U0001F600"},
      {"\xFF\xFE" "ab", 3, "\xFF\xFE" "a\u2026"},  // a stray byte counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(ellipsize(c.text, c.n), c.out) << c.text << " / " << c.n;
}

// Units step by 1024 and plain bytes have no decimals. TiB is the largest unit, so 2 to the power
// 50 reads 1024.00 TiB. The middle row is 1179648 / 1048576 = 1.125.
TEST(KitText, ByteSizesAreWelmosText) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {1023, "1023 B"},
      {1179648, "1.12 MiB"},  // exactly 1.125: the tie goes to the even digit
      {std::uint64_t{1} << 50, "1024.00 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.n), c.text) << c.n;
}

}  // namespace kit_text_test
