// Form rows: the text field's message line and invalid flag, the disabled
// hint, and the path strip against stand-in explorer and wt.exe programs.
#include "vesk-welmo-common/widgets/form_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "support/kit_nodes.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace form_rows_test {

namespace fs = std::filesystem;
using namespace vesk_welmo_common::widgets;
using namespace std::chrono_literals;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
using welmo_widgets::text_input_state::TextInputState;
using welmo_widgets::toasts::ToastQueue;

// The non-empty label texts in node order. Icons are labels with an empty text, as the folder icon
// of the path strip is, so dropping the empty ones lets a test compare the whole list exactly.
std::vector<std::string> texts(const WidgetHarness& h) {
  std::vector<std::string> out;
  for (const std::string& t : kit_nodes::texts(h, WidgetKind::Label))
    if (!t.empty()) out.push_back(t);
  return out;
}

TEST(FormTextField, TheMessageLineAndTheInvalidFlag) {
  // The order must match the inks array below, which is indexed by these values. None marks the
  // rows without a line, which skip that lookup.
  enum Ink { None, Amber, Crimson, Secondary };
  // A warning or an error shows its message in place of the hint, and an empty message falls back
  // to the hint. Messages under the other tags are ignored. The invalid flag follows the tag
  // alone, so an error with no message still marks the field.
  const struct {
    std::uint8_t tag;
    std::string_view message;
    std::string_view hint;
    std::string_view line;  // empty: no line
    Ink ink;
    bool invalid;
  } cases[] = {
      {kFieldWarning, "Looks like a local address", "https://host:port", "Looks like a local address", Amber, false},
      {kFieldError, "Server URL is required", "https://host:port", "Server URL is required", Crimson, true},
      {kFieldError, "", "https://host:port", "https://host:port", Secondary, true},
      {kFieldError, "", "", "", None, true},
      {kFieldWarning, "", "https://host:port", "https://host:port", Secondary, false},
      {1, "Valid", "https://host:port", "https://host:port", Secondary, false},
      {0, "Valid", "", "", None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.tag) << " '" << c.message << "'");
    WidgetHarness h;
    TextInputState state;
    state.invalid = !c.invalid;  // set every frame, whatever it was
    h.frame([&](Context& ctx) {
      (void)form_text_field(ctx, h.theme(), "url", "Server URL", state, true, c.hint, {c.tag, c.message}, h.engine());
    });
    EXPECT_EQ(state.invalid, c.invalid);
    std::vector<std::string> want{"Server URL", "*"};
    if (!c.line.empty()) want.emplace_back(c.line);
    // Comparing the whole list also proves that message and hint are not shown together. The star
    // of a required field is a label of its own.
    EXPECT_EQ(texts(h), want);
    if (c.line.empty()) continue;
    const Node* line = kit_nodes::with_text(h, c.line, WidgetKind::Label);
    ASSERT_NE(line, nullptr);
    const std::uint32_t inks[] = {0, h.theme().amber.dot, h.theme().crimson.dot, h.theme().ink_secondary};
    EXPECT_EQ(line->text_colour, inks[c.ink]);
    EXPECT_EQ(h.ctx().style_of(*line).font_size, 11.0f);
  }

  // Not required and no label: the field alone.
  WidgetHarness h;
  TextInputState state;
  h.frame([&](Context& ctx) { (void)form_text_field(ctx, h.theme(), "url", "", state, false, "", {}, h.engine()); });
  EXPECT_TRUE(texts(h).empty());
  EXPECT_EQ(kit_nodes::count_kind(h, WidgetKind::TextInput), 1u);
}

TEST(DisabledHint, AVisibleLineUnlessTheTextIsBlank) {
  // Blank covers more than the empty string: spaces, a tab and a no-break space also draw nothing.
  const struct {
    std::optional<std::string_view> text;
    bool shown;
  } cases[] = {{std::nullopt, false}, {"", false}, {"  \t\u00a0 ", false}, {"Sign in to commit", true}};
  for (const auto& c : cases) {
    WidgetHarness h;
    h.frame([&](Context& ctx) { disabled_hint(ctx, h.theme(), c.text, h.engine()); });
    // A frame that draws nothing still has one node, so the hint is there only when the count is
    // above 1.
    EXPECT_EQ(h.ctx().nodes.size() > 1, c.shown) << c.text.value_or("(none)");
    if (c.shown) {
      EXPECT_EQ(texts(h), std::vector<std::string>{"Sign in to commit"});
      EXPECT_EQ(kit_nodes::with_text(h, "Sign in to commit")->text_colour, h.theme().ink_secondary);
    }
  }
}

// In a narrow column a long disabled reason breaks into lines inside it
// rather than running past its edge.
TEST(DisabledHint, ALongReasonWrapsInsideItsColumn) {
  const std::string reason = "No modified files to commit — edit or drop files in your workspace first";
  WidgetHarness h;
  welmo_layout::style::LayoutStyle narrow;
  narrow.mode = welmo_layout::style::LayoutMode::Column;
  narrow.width = welmo_layout::style::SizeSpec::px(220.0f);
  const auto body = [&](Context& ctx) {
    ctx.begin_container("narrow", WidgetKind::Column, narrow, welmo_core::context::kInheritLayer);
    disabled_hint(ctx, h.theme(), reason, h.engine());
    ctx.end_container();
  };
  h.frame(body);
  h.frame(body);
  const Node* line = kit_nodes::with_text(h, reason, WidgetKind::Label);
  ASSERT_NE(line, nullptr);
  // Layout rectangles run parallel to the node list, so the pointer's distance from the first node
  // is the index of its rectangle.
  const auto& box = h.ctx().layout.rect[static_cast<std::size_t>(line - h.ctx().nodes.data())];
  // The column's 220 pixels, counted from the left edge of the window, plus half a pixel for
  // rounding.
  EXPECT_LE(box.x + box.width, 220.5f);
  EXPECT_GT(box.height, 2.0f * h.ctx().style_of(*line).font_size) << "more than one line";
}

// A path strip in a harness, with explorer and wt.exe stand-ins on PATH
// and the frame's instant under the test's control.
class PathStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "rec");
    fs::create_directories(folder_);
    vesk_testing::write_recorder(dir_ / "bin" / "explorer", dir_ / "rec" / "explorer");
    vesk_testing::write_recorder(dir_ / "bin" / "wt.exe", dir_ / "rec" / "wt");
  }

  // The frame's instant is overwritten with now_ each time, so the age of the strip's last look at
  // the disk grows only when a test moves now_.
  WidgetHarness::Body body() {
    return [this](Context& ctx) {
      ctx.frame_start = now_;
      result_ = path_strip(ctx, h_.theme(), "ws_path", "Workspace", path_, true, 0, toasts_, h_.engine());
    };
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) h_.frame(body());
  }
  // The strip's result in the frame of the click's release.
  std::uint8_t click(std::string_view label) {
    const auto at = h_.centre_of(label);
    EXPECT_TRUE(at.has_value()) << label;
    // The expectation above has already failed the test; returning here keeps the empty position
    // from being read.
    if (!at) return 0xFF;
    h_.press((*at)[0], (*at)[1]);
    h_.frame(body());
    // A button acts on the release, so the frame of the press must report nothing.
    EXPECT_EQ(result_, kPathStripNothing);
    h_.release((*at)[0], (*at)[1]);
    h_.frame(body());
    // Kept before the pointer leaves, because the frame after that stores a new result.
    const std::uint8_t r = result_;
    h_.hover(1, 1);
    h_.frame(body());
    return r;
  }
  const Node* button(std::string_view label) const { return h_.find_node(label); }
  bool disabled(std::string_view label) const {
    const Node* b = button(label);
    EXPECT_NE(b, nullptr) << label;
    return b != nullptr && b->disabled != 0;
  }
  // The hover text after resting on a button.
  bool shows_hover_text(std::string_view label, std::string_view text) {
    const auto at = h_.centre_of(label);
    EXPECT_TRUE(at.has_value()) << label;
    if (!at) return false;
    h_.hover((*at)[0], (*at)[1]);
    h_.advance(body(), 0.3f);
    const bool shown = kit_nodes::with_text(h_, text, WidgetKind::Tooltip) != nullptr;
    h_.hover(1, 1);
    h_.advance(body(), 0.5f);
    return shown;
  }
  // The colour the folder icon (the strip's first icon leaf) paints with.
  std::uint32_t folder_icon_colour() {
    // Draws a frame of its own because the colour is read from that frame's paint commands. The
    // result is 0 when there is no icon or when it paints nothing.
    const auto f = h_.frame(body());
    for (std::uint32_t i = 0; i < h_.ctx().nodes.size(); ++i) {
      const Node& n = h_.ctx().nodes[i];
      if (n.kind == WidgetKind::Label && n.text.empty()) {
        const auto cmds = f.slice(i);
        return cmds.empty() ? 0u : cmds[0].colour;
      }
    }
    return 0;
  }

  // Comes first among the members because the folder and PATH below are built from it. Members are
  // destroyed in reverse, so PATH is restored before the directory goes.
  vesk_testing::TempDir dir_{"vesk-path-strip"};
  // Longer than the 80 characters the toast keeps.
  fs::path folder_ = dir_ / "Team's Assets" / std::string(70, 'a');
  // PATH names the test's bin folder alone, so an explorer or wt.exe installed on the machine is
  // not found through it.
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"PATH", (dir_ / "bin").string()}}};
  WidgetHarness h_{{.width = 1000, .height = 300}};
  ToastQueue toasts_;
  std::string path_ = folder_.string();
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::uint8_t result_ = 0;
};

TEST_F(PathStrip, AnEmptyPathIsNotConfiguredAndOnlyExplainsItself) {
  path_.clear();
  frames();
  EXPECT_EQ(texts(h_), (std::vector<std::string>{"Workspace", "Not configured"}));
  EXPECT_EQ(folder_icon_colour(), h_.theme().amber.dot);
  for (const std::string_view b : {"Open Folder", "Copy", "Terminal"}) EXPECT_TRUE(disabled(b)) << b;
  EXPECT_TRUE(shows_hover_text("Open Folder", "Folder or file not found on disk"));
  EXPECT_TRUE(shows_hover_text("Terminal", "Folder or file not found on disk"));
  // Copy gives a different reason from the other two buttons because it needs only a text, not a
  // folder on disk.
  EXPECT_TRUE(shows_hover_text("Copy", "No path available"));
  // A click on a disabled button gives no result and raises no toast.
  EXPECT_EQ(click("Copy"), kPathStripNothing);
  EXPECT_TRUE(toasts_.is_empty());
}

TEST_F(PathStrip, AnExistingFolderIsRevealedCopiedAndOpenedInATerminal) {
  frames();
  EXPECT_EQ(folder_icon_colour(), h_.theme().accent_glacial);
  EXPECT_TRUE(shows_hover_text("Open Folder", "Reveal this path in Explorer / Finder"));
  EXPECT_TRUE(shows_hover_text(path_, path_)) << "the whole path on the path text";

  EXPECT_EQ(click("Open Folder"), kPathStripRevealed);
  // The record holds one argument per line, so the path arrived whole as a single argument in
  // spite of its space and apostrophe.
  EXPECT_EQ(vesk_testing::wait_record(dir_ / "rec" / "explorer"), path_ + "\n");

  EXPECT_EQ(click("Copy"), kPathStripCopied);
  // A count of 1 also shows that the successful reveal before it raised no toast.
  ASSERT_EQ(toasts_.items.size(), 1u);
  // The last two parts of the path alone have 13 + 1 + 70 = 84 characters, so the toast really has
  // to shorten it to 80.
  EXPECT_EQ(toasts_.items[0].text, "Copied \u2014 " + ellipsize(path_, 80));
  EXPECT_EQ(toasts_.items[0].severity, Severity::Success);

  EXPECT_EQ(click("Terminal"), kPathStripTerminal);
  // Two arguments, the switch and then the folder, each on its own line.
  EXPECT_EQ(vesk_testing::wait_record(dir_ / "rec" / "wt"), "-d\n" + path_ + "\n");
  EXPECT_EQ(toasts_.items.size(), 1u) << "nothing more to say";
}

TEST_F(PathStrip, CopyPutsTheWholePathOnTheClipboard) {
  frames();
  const auto at = h_.centre_of("Copy");
  ASSERT_TRUE(at.has_value());
  h_.press((*at)[0], (*at)[1]);
  h_.frame(body());
  h_.release((*at)[0], (*at)[1]);
  // The clipboard text is part of the release frame's result, which click() drops, so the click is
  // written out here.
  const welmo_testkit::FrameResult f = h_.frame(body());
  EXPECT_EQ(result_, kPathStripCopied);
  ASSERT_TRUE(f.clipboard_out().has_value());
  EXPECT_EQ(*f.clipboard_out(), path_);
}

TEST_F(PathStrip, AFailedRevealIsOneErrorToastAndNoResult) {
  // The folder still exists, so the button stays enabled and the failure comes from starting the
  // program.
  fs::remove(dir_ / "bin" / "explorer");
  frames();
  EXPECT_EQ(click("Open Folder"), kPathStripNothing);
  ASSERT_EQ(toasts_.items.size(), 1u);
  EXPECT_EQ(toasts_.items[0].severity, Severity::Error);
}

TEST_F(PathStrip, ADeletedFolderStaysPresentForUpToTwoSeconds) {
  frames();
  EXPECT_FALSE(disabled("Open Folder"));
  // Removes the parent as well, after the frames above have already found the folder present.
  fs::remove_all(dir_ / "Team's Assets");
  now_ += 1900ms;
  frames();
  EXPECT_FALSE(disabled("Open Folder")) << "the answer of 1.9 s ago";
  EXPECT_EQ(folder_icon_colour(), h_.theme().accent_glacial);
  // Now 1900 + 200 = 2100 ms after the first look. The frames at 1.9 s did not renew the old
  // answer; had they done so, it would be only 0.2 s old and the button still enabled.
  now_ += 200ms;
  frames();
  EXPECT_TRUE(disabled("Open Folder"));
  EXPECT_TRUE(disabled("Terminal"));
  EXPECT_FALSE(disabled("Copy")) << "the text is still there to copy";
  EXPECT_EQ(folder_icon_colour(), h_.theme().amber.dot);
}

}  // namespace form_rows_test
