// The test kit's headless harness over the real runner: a small screen, its
// snapshot, its requests, its pixels and the clipboard.
#include "welmo-testkit/headless_harness.hpp"

#include <gtest/gtest.h>

namespace headless_harness_test {

using welmo_core::context::WidgetKind;
namespace fs = welmo_core::frame_start;

// Node key 0x1f and the text "Save" are what the test later looks up, so change them together with
// its expectations. The text goes into the frame's arena.
void save_button(welmo::frame::FrameEnv& env) {
  welmo_layout::style::LayoutStyle style;
  style.min_width = 80.0f;
  style.min_height = 24.0f;
  const std::uint32_t i = env.ctx.create_node(0x1f, WidgetKind::Button, env.ctx.arenas.arena().alloc_text("Save"), style, 80.0f,
                                              24.0f, {}, 1, 0, 1, welmo_core::context::kInheritLayer);
  (void)i;
}

TEST(HeadlessHarness, RunsAScreenAndShowsWhatItDid) {
  std::uint64_t frame = 0;
  welmo::run_options::WindowOptions options;
  options.inner_size = {320, 200};
  options.title = "Harness";
  welmo_testkit::headless_harness::HeadlessHarness h(
      [&](welmo::frame::FrameEnv& env) {
        ++frame;
        save_button(env);
        // The counter is raised before this check, so the first frame sees 1. The frame guard
        // keeps the URL request to one entry, as the test counts exactly one.
        if (frame == 1) {
          welmo_core::frame_start::PlatformRequest open = welmo_core::frame_start::PlatformRequest::make(fs::kRequestOpenUrl);
          open.text = "https://example.invalid/docs";
          env.ctx.platform_requests.push_back(open);
          env.ctx.clipboard_out = "copied";
        }
        // The command waits until the second frame and uses a non-zero viewport id.
        if (frame == 2) {
          welmo_core::frame_start::WindowCommand c;
          c.viewport = 3;
          c.title = "Tool";
          c.width = 100;
          c.height = 60;
          env.ctx.window_commands.push_back(c);
        }
      },
      options);
  h.set_clipboard("before");
  // Two steps and the opening frame make three frames, enough for both scripted frames to be
  // played.
  h.step({welmo_core::input::event::FocusGained{}}).step({});
  const auto& report = h.run();
  EXPECT_EQ(report.frames, 3u);
  EXPECT_EQ(h.frames_drawn(), 3u);
  ASSERT_NE(report.a11y, nullptr);
  EXPECT_EQ(report.a11y->root_name, "Harness");
  const auto* save = h.find_node("Save");
  ASSERT_NE(save, nullptr);
  // The automation id carries the node key as 16 hex digits, so 0x1f ends in 1f after fourteen
  // zeros.
  EXPECT_EQ(save->automation_id, "welmo-000000000000001f");
  EXPECT_GT(save->rect[2], 0.0f);
  EXPECT_EQ(h.requests_of(fs::kRequestOpenUrl).size(), 1u);
  EXPECT_EQ(report.opened_urls, std::vector<std::string>{"https://example.invalid/docs"});
  ASSERT_EQ(h.window_commands().size(), 1u);
  ASSERT_EQ(report.viewports.size(), 1u);
  EXPECT_EQ(report.viewports[0].title, "Tool");
  // Frame 1 replaces the "before" that was set ahead of the run.
  EXPECT_EQ(h.clipboard(), std::optional<std::string>("copied"));
  const auto pixels = h.last_cpu_frame();
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(pixels->width, 320u);
  EXPECT_EQ(pixels->height, 200u);
  // Four bytes per pixel without row padding: 320 x 200 x 4 = 256000.
  EXPECT_EQ(pixels->bgra.size(), 320u * 200u * 4u);
}

}  // namespace headless_harness_test
