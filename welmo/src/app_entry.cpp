#include "welmo/app_entry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "welmo-platform/headless.hpp"

namespace welmo::app_entry {

float start_scale(const WindowOptions& options) noexcept {
  if (options.scale_factor && std::isfinite(*options.scale_factor) && *options.scale_factor > 0.0f)
    return std::clamp(*options.scale_factor, 0.5f, 8.0f);
  return 1.0f;
}

RunResult run_app(WindowOptions options, std::unique_ptr<WelmoApp> app, RunnerSeams seams) {
  if (options.follow_system_theme &&
      (options.theme == welmo_theme::ThemeVariant::Dark || options.theme == welmo_theme::ThemeVariant::Light)) {
    switch (detect_dark_preference()) {
      case DarkPreference::Dark:
        options.theme = welmo_theme::ThemeVariant::Dark;
        options.dark_mode = true;
        break;
      case DarkPreference::Light:
        options.theme = welmo_theme::ThemeVariant::Light;
        options.dark_mode = false;
        break;
      case DarkPreference::Unknown:
        break;
    }
  }
  if (!options.headless_frames) return std::unexpected(std::string(kNoWindowedLayer));

  const std::uint64_t frames = *options.headless_frames;
  const std::uint32_t width = std::max<std::uint32_t>(options.inner_size.width, 1);
  const std::uint32_t height = std::max<std::uint32_t>(options.inner_size.height, 1);
  const float scale = start_scale(options);
  std::unique_ptr<Runner> runner = Runner::make(std::move(app), std::move(options), std::move(seams));
  const std::vector<welmo_platform::headless::Step> steps(frames > 1 ? frames - 1 : 0);
  (void)welmo_platform::headless::run_headless(width, height, scale, *runner, steps);
  runner->flush_ui_memory(true);
  runner.reset();
  return {};
}

}  // namespace welmo::app_entry
