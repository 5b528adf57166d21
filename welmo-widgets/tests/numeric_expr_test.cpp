/*
 * Checks the evaluator from the outside by text in and float or refusal out, then steps an
 * ExprParser directly to see where it stops. The accepted and refused tables together pin the
 * grammar, so a change to one usually needs a look at the other.
 */
#include "welmo-widgets/basic/numeric_expr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace numeric_expr_test {

using welmo_widgets::basic::numeric_expr::eval_numeric_expr;
using welmo_widgets::basic::numeric_expr::ExprParser;

// A percent sign is a postfix hundredth unless an operand follows: "50 % 7" is the remainder 1,
// while "50%-1" is 0.5 - 1 = -0.5.
TEST(NumericExpr, ValidExpressions) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"2pi/3", 2.0943952f},  {"90deg", 1.5707964f}, {"90 DEG", 1.5707964f}, {"(1+1)pi", 6.2831855f},
      {"3 tau", 18.849556f},  {"50%", 0.5f},         {"50% + 1", 1.5f},      {"50%-1", -0.5f},
      {"50 % 7", 1.0f},       {"-5%", -0.05f},       {"--5", 5.0f},          {"+-+5", -5.0f},
      {"1e38", 1e38f},        {"-7 % 3", -1.0f},     {"1 rad", 1.0f},        {"Pi", 3.1415927f},
      {"2 * (3 + 4) / 7", 2}, {" \t12.5\n", 12.5f},  {".5", 0.5f},           {"1e-3", 0.001f},
      {"2.5E+2", 250.0f},     {"10 - 2 - 3", 5.0f},  {"- 2 deg", -0.034906585f}, {"\u00a042\u2003", 42.0f},
  };
  for (const auto& c : cases) {
    const auto v = eval_numeric_expr(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_FLOAT_EQ(*v, c.value) << c.text;
  }
}

TEST(NumericExpr, InvalidExpressions) {
  // Near-zero divisors such as 1e-13 are refused like zero, and 1e39 because it exceeds the float
  // range.
  for (const char* text : {"1/0", "1 % 0", "1/1e-13", "1e39", "-1e39", "2(3)", "2 foo", "2 pi deg", "50%%", "1 000",
                           "1.2.3", "", "   ", "1e", ".", "(1+2", "1+", "*2", "2 ^ 3", "1,5", "5\v+1", "pi pi pi",
                           "5 )"}) {
    EXPECT_FALSE(eval_numeric_expr(text).has_value()) << '"' << text << '"';
  }
}

TEST(NumericExpr, DeepInputIsRefusedWithoutExhaustingTheStack) {
  // An even number of minus signs cancels out, hence plain 5.
  const std::string signs(200000, '-');
  EXPECT_EQ(eval_numeric_expr(signs + "5"), 5.0f);
  const std::string nested = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_FALSE(eval_numeric_expr(nested).has_value());
  const std::string fine = std::string(20, '(') + "1" + std::string(20, ')');
  EXPECT_EQ(eval_numeric_expr(fine), 1.0f);
}

TEST(NumericExpr, ParserPiecesStopWhereTheirGrammarEnds) {
  ExprParser terms{"2*3%4 + 1"};
  const auto t = terms.parse_terms();
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.value, 2.0);
  // Index 6 is the plus itself, so the blank before it was skipped.
  EXPECT_EQ(terms.pos, 6u) << "stops at the plus";

  ExprParser factor{"-3 deg % + 1"};
  const auto f = factor.parse_factor();
  EXPECT_TRUE(f.ok);
  EXPECT_NEAR(f.value, -3 * 3.14159265358979 / 180 * 0.01, 1e-12);
  // Index 8 is the blank right after the percent sign; here it stays unread.
  EXPECT_EQ(factor.pos, 8u);
}

}  // namespace numeric_expr_test
