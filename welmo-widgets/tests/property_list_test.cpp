// Property rows and lists: copying and the copied badge's lifetime, the
// filter's folding and matching, dividers, collapsing, and the copied state
// staying with its row while the filter hides rows before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/property_list.hpp"

namespace property_list_test {

using namespace welmo_widgets::property_list;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;

// Scans the context's nodes in index order. The indices hold for the nodes as they stand now, so
// the tests ask again after running more frames.
std::vector<std::uint32_t> nodes_of(const WidgetHarness& h, WidgetKind kind) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
    if (h.ctx().nodes[i].kind == kind) out.push_back(i);
  }
  return out;
}

// Tries the span in arena 0 and falls back to arena 1 when that gives nothing. Text that is really
// empty comes back empty from both. The result is a copy, so it doesn't depend on the arenas
// afterwards.
std::string text_of(const WidgetHarness& h, std::uint32_t node) {
  const auto& span = h.ctx().nodes[node].text;
  std::string_view t = h.ctx().arenas.arenas[0].resolve(span);
  if (t.empty()) t = h.ctx().arenas.arenas[1].resolve(span);
  return std::string(t);
}

// The value leaf (a Button of a copyable row) whose text is `value`.
std::optional<std::uint32_t> value_node(const WidgetHarness& h, std::string_view value) {
  // Takes the first button whose whole text is equal, so "ABC" does not find "xabcx". The list
  // test reads nullopt as "this row is not shown".
  for (const auto n : nodes_of(h, WidgetKind::Button)) {
    if (text_of(h, n) == value) return n;
  }
  return std::nullopt;
}

TEST(PropertyFilter, FoldsAsciiOnlyAndMatchesSubstrings) {
  std::array<char, 32> room{};
  EXPECT_EQ(fold_filter("  ABC \t", room), "abc");
  // Only COLE is lowered; É keeps its two bytes C3 89. The expected literal is split because c is
  // a hex digit and would otherwise be read as part of the \x89 escape.
  EXPECT_EQ(fold_filter("ÉCOLE", room), "\xC3\x89"
                                          "cole");
  struct Case {
    std::string_view text, filter;
    bool match;
  };
  // The filters are given already folded while the text is raw: "ABC" matches "abc" because the
  // text is folded during the match. In the last case T folds to t and the É bytes are equal as
  // they stand.
  for (const Case& c : std::vector<Case>{{"xabcx", "abc", true},
                                         {"ABC", "abc", true},
                                         {"ab", "abc", false},
                                         {"anything", "", true},
                                         {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\x89", false},  // é is not folded
                                         {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", true}}) {
    EXPECT_EQ(matches_filter(c.text, c.filter), c.match) << c.text << " / " << c.filter;
  }
}

TEST(PropertyRow, CopiesAndShowsTheBadgeForItsTime) {
  WidgetHarness h;
  bool copied = false;
  const WidgetHarness::Body body = [&](Context& c) {
    // The call stands left of || so that the row is built in every frame; with copied first, the
    // row would vanish once it was true. The || keeps a copy seen in one frame from being lost in
    // the next.
    copied = property_row_with(c, h.theme(), "Path", "//depot/main", true, true, h.engine()) || copied;
    (void)property_row(c, h.theme(), "Server", "vesk.local", h.engine());
  };
  h.settle(body);
  const auto v = value_node(h, "//depot/main");
  ASSERT_TRUE(v);
  const auto c = h.centre(h.ctx().nodes[*v].id);
  ASSERT_TRUE(c);
  h.click(body, (*c)[0], (*c)[1]);
  EXPECT_TRUE(copied);
  ASSERT_TRUE(h.ctx().clipboard_out);
  EXPECT_EQ(*h.ctx().clipboard_out, "//depot/main");
  const double at = h.ctx().elapsed;
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 0u) << "the badge shows from the next frame";
  h.advance(body, 0.5f);
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 1u);
  while (h.ctx().elapsed < at + kCopiedSeconds - 0.02) h.frame(body);
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 1u) << "still copied just before 1.25 s";
  // The loop stopped about 0.02 s short of the limit, so another 0.1 s is sure to pass it.
  h.advance(body, 0.1f);
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 0u);

  // The plain row's value is a label and takes no click.
  h.ctx().clipboard_out.reset();
  for (const auto n : nodes_of(h, WidgetKind::Label)) {
    if (text_of(h, n) != "vesk.local") continue;
    const auto p = h.centre(h.ctx().nodes[n].id);
    ASSERT_TRUE(p);
    h.click(body, (*p)[0], (*p)[1]);
  }
  EXPECT_FALSE(h.ctx().clipboard_out);
}

// The sections are built from file and meta, which must be declared first because members are
// initialised in declaration order. With the filter "abc", Name and Kind match, Size between them
// does not, and nothing in Meta does.
struct ListFixture {
  std::vector<PropertyListRow> file{{"Name", "xabcx"}, {"Size", "12 MB"}, {"Kind", "ABC"}};
  std::vector<PropertyListRow> meta{{"Author", "Ana"}, {"Tool", "Blend"}};
  std::vector<PropertyListSection> sections{{"File", file}, {"Meta", meta}};
  PropertyListOptions options{true, true, true};
};

TEST(PropertyList, FilterDividersAndCollapsing) {
  WidgetHarness h;
  ListFixture f;
  const WidgetHarness::Body body = [&](Context& c) {
    property_list(c, h.theme(), "props", f.sections, f.options, h.engine());
  };
  h.settle(body);
  // Three rows and two rows: two and one dividers.
  EXPECT_EQ(nodes_of(h, WidgetKind::Divider).size(), 3u);

  // Copy the last row of the first section, then filter so rows before it go.
  const auto kind_value = value_node(h, "ABC");
  ASSERT_TRUE(kind_value);
  const auto kc = h.centre(h.ctx().nodes[*kind_value].id);
  ASSERT_TRUE(kc);
  h.click(body, (*kc)[0], (*kc)[1]);
  // The badge shows from the frame after the copy, hence one more frame.
  h.frame(body);
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 1u);

  const auto field = nodes_of(h, WidgetKind::TextInput);
  ASSERT_FALSE(field.empty());
  const auto fc = h.centre(h.ctx().nodes[field[0]].id);
  ASSERT_TRUE(fc);
  h.click(body, (*fc)[0], (*fc)[1]);
  // The click before this put the focus in the field. The blanks and capitals are folded away,
  // leaving "abc", which finds both "xabcx" and "ABC".
  h.type("  ABC ");
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(value_node(h, "xabcx"));
  EXPECT_TRUE(value_node(h, "ABC"));
  EXPECT_FALSE(value_node(h, "12 MB"));
  EXPECT_FALSE(value_node(h, "Ana"));
  EXPECT_EQ(nodes_of(h, WidgetKind::Divider).size(), 1u) << "none before a section's first shown row";
  // Kind was the third row and is now the second one shown, so state tied to the shown position
  // would have lost the badge.
  EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 1u) << "the copied row keeps its state";

  // Clear the filter (select all, delete); then "Meta" collapses and keeps
  // its title.
  h.key(welmo_core::keys::kLetterA, welmo_core::keys::Modifiers{1, 0, 0, 0});
  h.key(welmo_core::keys::kBackspace);
  for (int i = 0; i < 3; ++i) h.frame(body);
  ASSERT_TRUE(value_node(h, "Ana"));
  // The section title is a button too, so the same lookup finds it.
  const auto meta = value_node(h, "Meta");
  ASSERT_TRUE(meta);
  const auto mc = h.centre(h.ctx().nodes[*meta].id);
  ASSERT_TRUE(mc);
  h.click(body, (*mc)[0], (*mc)[1]);
  h.frame(body);
  EXPECT_FALSE(value_node(h, "Ana"));
  EXPECT_TRUE(value_node(h, "Meta")) << "the collapsed section keeps its title";
  // More frames without a click: the flag must last by itself.
  for (int i = 0; i < 5; ++i) h.frame(body);
  EXPECT_FALSE(value_node(h, "Ana")) << "the collapsed flag stays";
}

}  // namespace property_list_test
