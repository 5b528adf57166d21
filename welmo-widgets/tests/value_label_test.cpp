/*
 * Covers the text shown beside a value: writing it into a fixed 64-byte buffer, rounding by step,
 * and keeping the made label in the slider's state. The last test calls the cache repeatedly on
 * one state, so its calls depend on their order. Each looks at whether the label was made again or
 * reused.
 */
#include "welmo-widgets/basic/value_label.hpp"

#include <gtest/gtest.h>

#include <string>

#include "welmo-testkit/widget_harness.hpp"

namespace value_label_test {

namespace vl = welmo_widgets::basic::value_label;

TEST(ValueLabel, FormatsPrefixValueAndSuffixWithinSixtyFourBytes) {
  vl::LabelBuffer buf{};
  EXPECT_EQ(vl::format_value_label(buf, "x ", 1.5f, " px"), "x 1.5 px");
  // Rounding gives zero, and the minus sign is dropped with it.
  EXPECT_EQ(vl::format_value_label(buf, "", -0.004f, "\u00b0"), "0\u00b0");

  // A prefix filling 63 bytes leaves room for one digit; a two-byte
  // character of the suffix does not fit any more and ends the suffix.
  const std::string prefix(63, 'p');
  const std::string_view t = vl::format_value_label(buf, prefix, 42, "\u00b0!");
  EXPECT_EQ(t, prefix + "4");
  // 62 bytes of prefix and the 7 leave one byte. The "!" alone would fit, but the suffix stops at
  // the first character that does not, so nothing is shown with a hole in it.
  const std::string almost(62, 'p');
  // The degree sign needs 2 bytes where 1 is left.
  EXPECT_EQ(vl::format_value_label(buf, almost, 7, "\u00b0!"), almost + "7");
  // 62 + 2 bytes fill the buffer exactly, and the value is left out entirely.
  EXPECT_EQ(vl::format_value_label(buf, almost + "\u00e9", 7, ""), almost + "\u00e9");
}

TEST(ValueLabel, KeyAndDisplayedValue) {
  const std::uint64_t basis = 0xcbf29ce484222325ull;
  // The shifts by 17 and 47 add up to 64 and so form a left rotation. Without it, swapping prefix
  // and suffix would give the same key.
  EXPECT_EQ(vl::label_key("", ""), basis ^ ((basis << 17) | (basis >> 47)));
  EXPECT_NE(vl::label_key("a", "b"), vl::label_key("b", "a"));

  // Steps of 1 and 2 show a whole number, while 0.5, 2.5 and no step leave the value as it is.
  // Halves round away from zero, so -2.5 becomes -3.
  const struct {
    float value;
    std::optional<float> step;
    float shown;
  } cases[] = {{41.6f, 1.0f, 42}, {41.6f, 0.5f, 41.6f}, {41.6f, std::nullopt, 41.6f},
               {41.6f, 2.0f, 42}, {41.6f, 2.5f, 41.6f}, {-2.5f, 1.0f, -3}};
  for (const auto& c : cases) EXPECT_EQ(vl::displayed_value(c.value, c.step), c.shown) << c.value;
}

TEST(ValueLabel, MadeOnceForAnUnchangedValueAndAgainWhenTheSuffixChanges) {
  welmo_testkit::WidgetHarness h;
  vl::SliderState st;
  const auto first = vl::cached_label(st, "", 41.6f, "%", 1.0f, h.engine());
  EXPECT_TRUE(first.remade);
  EXPECT_EQ(first.text, "42%");
  EXPECT_GT(first.width, 0.0f);
  for (int i = 0; i < 3; ++i) {
    const auto again = vl::cached_label(st, "", 41.7f, "%", 1.0f, h.engine());
    EXPECT_FALSE(again.remade) << "41.7 also shows 42";
    EXPECT_EQ(again.text, "42%");
    EXPECT_EQ(again.width, first.width);
  }
  const auto suffix = vl::cached_label(st, "", 41.6f, " px", 1.0f, h.engine());
  EXPECT_TRUE(suffix.remade);
  EXPECT_EQ(suffix.text, "42 px");
  // The state still holds the label for 42, so this one is new. The following 0.0 must find it
  // although the two zeros differ in their bits.
  EXPECT_TRUE(vl::cached_label(st, "", -0.0f, " px", std::nullopt, h.engine()).remade);
  EXPECT_FALSE(vl::cached_label(st, "", 0.0f, " px", std::nullopt, h.engine()).remade) << "negative zero is zero";
  EXPECT_TRUE(vl::cached_label(st, "~", 0.0f, " px", std::nullopt, h.engine()).remade);
}

}  // namespace value_label_test
