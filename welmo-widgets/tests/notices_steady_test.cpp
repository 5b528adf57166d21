// An identical second frame of the banner, the alert, a property list, an
// image view and a timeline changes no node's content hash.
#include <gtest/gtest.h>

#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/notices.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/timeline.hpp"

namespace notices_steady_test {

using welmo_core::context::Context;
using welmo_testkit::WidgetHarness;
namespace wid = welmo_widgets;

// Each widget gets the same arguments on every run, so a hash that differs between the two frames
// comes from something the widget itself changed, such as an animation or a value carried over
// from the frame before.
TEST(SteadyNotices, IdenticalFramesKeepEveryContentHash) {
  WidgetHarness h;
  const std::vector<wid::property_list::PropertyListRow> rows{{"Name", "hero.fbx"}, {"Size", "3 MB"}};
  const std::vector<wid::property_list::PropertyListSection> sections{{"File", rows}};
  const std::vector<wid::timeline::TimelineItem> items{{std::nullopt, "10:00", "Checked in", 94, 1},
                                                       {std::string_view{"note"}, "10:05", "Locked", 94, 3}};
  wid::basic::ImageSource src;
  src.atlas = {32, 16, {0, 0, 0.5f, 0.5f}};
  const WidgetHarness::Body body = [&](Context& c) {
    (void)wid::notices::notice_banner(c, h.theme(), "empty", 22, "Nothing", "Add files", std::string_view{"Add"},
                                      h.engine());
    (void)wid::notices::alert(c, h.theme(), "warn", wid::basic::Tone::Warning, "Low space", "2 GB left", true,
                              h.engine());
    wid::property_list::property_list(c, h.theme(), "props", sections, {true, false, true}, h.engine());
    (void)wid::image_view::image_view(c, h.theme(), "img", src, 48, 48, wid::image_view::ImageFit::Cover,
                                      wid::image_view::kNoTint, 6, h.engine());
    (void)wid::timeline::timeline(c, h.theme(), "hist", items, h.engine());
  };
  // Animations change what is drawn, so they are run to rest first. One more frame then gives the
  // hashes to compare with.
  h.settle(body);
  h.frame(body);
  std::vector<std::uint64_t> hashes;
  // The hashes are copied out because the next frame builds the node list anew.
  for (const auto& n : h.ctx().nodes) hashes.push_back(n.content_hash);
  h.frame(body);
  // The loop below uses one index for both lists, so a differing node count has to stop the test
  // here.
  ASSERT_EQ(hashes.size(), h.ctx().nodes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], h.ctx().nodes[i].content_hash) << i;
}

}  // namespace notices_steady_test
