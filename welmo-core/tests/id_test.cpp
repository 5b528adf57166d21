#include "welmo-core/id.hpp"

#include <gtest/gtest.h>

#include "welmo-arena/hash.hpp"

namespace id_test {

using welmo_arena::hash::fold_mul;
using welmo_arena::hash::hash_bytes;
using welmo_arena::hash::kSecret1;
using welmo_core::id::IdStack;
using welmo_core::id::kChildConstant;
using welmo_core::id::kRootSeed;

TEST(IdStack, StartsAtTheRootScope) {
  IdStack s = IdStack::make();
  ASSERT_EQ(s.scope_ids.size(), 1u);
  EXPECT_EQ(s.scope_ids[0], kRootSeed);
  EXPECT_EQ(s.scope_counters, std::vector<std::uint32_t>{0});
  EXPECT_GE(s.scope_ids.capacity(), 32u);
  EXPECT_EQ(s.labelled_id("abc"), 0xba85517a9cea8539ULL);
}

TEST(IdStack, LabelledIdsDependOnTheScope) {
  IdStack s = IdStack::make();
  const auto at_root = s.labelled_id("Save");
  EXPECT_EQ(at_root, s.labelled_id("Save"));
  s.push_str("left panel");
  const auto in_left = s.labelled_id("Save");
  s.pop();
  s.push_str("right panel");
  const auto in_right = s.labelled_id("Save");
  EXPECT_NE(in_left, in_right);
  EXPECT_NE(in_left, at_root);
  s.pop();
  EXPECT_EQ(s.labelled_id("Save"), at_root);
}

TEST(IdStack, EmptyLabelIsHashedWhenPushed) {
  IdStack s = IdStack::make();
  s.push_str("");
  EXPECT_EQ(s.top(), hash_bytes("", kRootSeed));
  EXPECT_EQ(s.scope_counters.back(), 0u);
}

TEST(IdStack, CountersNumberUnlabelledSiblingsOnly) {
  IdStack s = IdStack::make();
  const auto first = s.counter_id();
  (void)s.labelled_id("between");  // a labelled sibling does not advance the counter
  const auto second = s.counter_id();
  EXPECT_EQ(first, fold_mul(kRootSeed ^ kSecret1, kChildConstant ^ 0));
  EXPECT_EQ(second, fold_mul(kRootSeed ^ kSecret1, kChildConstant ^ 1));

  // Stable across frames once the stack is cut back to the root.
  s.push_str("scope");
  (void)s.counter_id();
  s.reset_to_root();
  EXPECT_EQ(s.scope_ids.size(), 1u);
  EXPECT_EQ(s.counter_id(), first);
  EXPECT_EQ(s.counter_id(), second);
}

TEST(IdStack, ChildScopesAreEnteredAndLeftWithTheirCounter) {
  IdStack s = IdStack::make();
  const auto container = s.labelled_id("list");
  const auto scope = s.child_scope(container);
  EXPECT_EQ(scope, fold_mul(kRootSeed ^ kSecret1, container ^ kChildConstant));
  (void)s.counter_id();
  s.push_child_scope(container);
  EXPECT_EQ(s.top(), scope);
  EXPECT_EQ(s.scope_counters.back(), 0u);
  EXPECT_EQ(s.counter_id(), fold_mul(scope ^ kSecret1, kChildConstant));
  s.pop();
  EXPECT_EQ(s.scope_counters.back(), 1u);
}

TEST(IdStack, EmptyStackUsesSeedZero) {
  IdStack s;  // no root entry
  EXPECT_EQ(s.top(), 0u);
  EXPECT_EQ(s.labelled_id("abc"), 0x60a6c22d4cde567eULL);
  EXPECT_EQ(s.counter_id(), fold_mul(kSecret1, kChildConstant));
  EXPECT_TRUE(s.scope_counters.empty());
  EXPECT_EQ(s.child_scope(5), fold_mul(kSecret1, 5 ^ kChildConstant));
  s.pop();  // popping an empty stack is harmless
  s.reset_to_root();
  EXPECT_EQ(s.scope_ids, std::vector<std::uint64_t>{kRootSeed});
}

TEST(IdStack, ZeroBecomesOneInIdRules) {
  EXPECT_EQ(welmo_core::id::nonzero_id(0), 1u);
  EXPECT_EQ(welmo_core::id::nonzero_id(7), 7u);
  // A child scope of x = kSecret1 ^ ... with top 0 multiplies by 0 when the right
  // factor is 0: x = C gives fold_mul(kSecret1, 0) = 0, which must come out as 1.
  IdStack empty;
  EXPECT_EQ(empty.child_scope(kChildConstant), 1u);
  // A counter rule reaching 0: top = kSecret1 makes the left factor 0.
  IdStack zero_left;
  zero_left.scope_ids.push_back(kSecret1);
  zero_left.scope_counters.push_back(0);
  EXPECT_EQ(zero_left.counter_id(), 1u);
}

}  // namespace id_test
