#pragma once
// The mechanical checks of one settled frame of the whole client, for the
// screen tour: each finding names the fault and the elements it concerns.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/client_driver.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app::screen_tour {

using Findings = std::vector<std::string>;

// What a scene asks beyond the checks every frame takes.
struct SceneRules {
  // A text some element of the frame must show whole, not cut off, inside
  // an element of this kind (an alert, a toast).
  std::string shown_text;
  welmo_core::context::WidgetKind shown_in = welmo_core::context::WidgetKind::Root;
  // A text no element of the frame may show: in Portuguese, a field's
  // English placeholder.
  std::string hidden_text;
  // Something on screen moves while the frame is checked (a toast's
  // countdown): the picture never stands still.
  bool moving = false;
  // Puts another page under the scene's overlays (true) and the scene's own
  // page back (false): the overlays' surfaces over the two pages show what
  // of the page reads through them.
  std::function<void(bool)> page_under;
};

class FrameChecker {
 public:
  // Watches the runs the runner's text system lays out, from now on.
  explicit FrameChecker(welmo::runner::Runner& runner);
  ~FrameChecker();
  FrameChecker(const FrameChecker&) = delete;
  FrameChecker& operator=(const FrameChecker&) = delete;

  // Draws the frame on screen once more from scratch, then checks it.
  [[nodiscard]] Findings check(test_support::ClientDriver& driver, const welmo_theme::tokens::ThemeTokens& theme,
                               const SceneRules& rules);
  // The checked frame as it was on screen (RGBA), and whether drawing it
  // again from scratch changed it (the driver's frame is then the redrawn one).
  [[nodiscard]] const std::vector<std::uint8_t>& shown() const noexcept { return shown_; }
  [[nodiscard]] bool redrawn_differs() const noexcept { return redrawn_differs_; }

 private:
  struct Run {
    std::string text;
    welmo_layout::text_sizer::FontId font = 0;
    std::uint8_t monospace = 0;
  };
  static void observe(void* self, std::string_view text, const welmo_layout::text_sizer::TextRun& run);

  welmo::runner::Runner& runner_;
  std::vector<Run> runs_;
  std::vector<std::uint8_t> shown_;
  bool redrawn_differs_ = false;
};

}  // namespace vesk_client_ui::app::screen_tour
