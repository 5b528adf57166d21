#include "welmo/app_entry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "welmo-platform/headless.hpp"
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo-platform/win32/haptics.hpp"

namespace welmo::app_entry {

float start_scale(const run_options::WindowOptions& options) noexcept {
  if (options.scale_factor && std::isfinite(*options.scale_factor) && *options.scale_factor > 0.0f)
    return std::clamp(*options.scale_factor, 0.5f, 8.0f);
  return 1.0f;
}

welmo_platform::WindowAttributes window_attributes(const run_options::WindowOptions& o) {
  welmo_platform::WindowBase base;
  base.title = o.title;
  if (o.position) {
    base.x = o.position->x;
    base.y = o.position->y;
  }
  base.inner_width = o.inner_size.width;
  base.inner_height = o.inner_size.height;
  base.min_width = o.min_inner_size.width;
  base.min_height = o.min_inner_size.height;
  base.maximized = o.maximized ? 1 : 0;
  base.custom_frame = o.custom_titlebar ? 1 : 0;
  base.custom_caption_buttons = o.custom_caption_buttons ? 1 : 0;
  base.resizable = o.resizable ? 1 : 0;
  base.prefer_dark = o.dark_mode ? 1 : 0;
  base.backdrop = static_cast<std::uint8_t>(o.backdrop);
  welmo_platform::WindowAttributes a = welmo_platform::WindowAttributes::make(std::move(base), o.decorations);
  a.transparent = o.transparent ? 1 : 0;
  a.always_on_top = o.always_on_top ? 1 : 0;
  if (o.icon) {
    return std::move(a).with_icon(welmo_platform::IconPixels{o.icon->pixels, o.icon->width, o.icon->height});
  }
  return a;
}

namespace {

RunResult run_windowed(run_options::WindowOptions options, std::unique_ptr<runner::WelmoApp> app,
                       runner::RunnerSeams seams) {
  // Navigation feedback reaches the controllers; a caller's hook wins.
  if (!seams.hooks.play_haptic) seams.hooks.play_haptic = &welmo_platform::win32::haptics::play_haptic_preset;
  std::unique_ptr<runner::Runner> runner = runner::Runner::make(std::move(app), std::move(options), std::move(seams));
  // From the runner's copy: a restored placement has replaced the options'.
  RunResult result = welmo_platform::win32::event_loop::run_event_loop(window_attributes(runner->options()), *runner);
  runner.reset();
  return result;
}

}  // namespace

RunResult run_app(run_options::WindowOptions options, std::unique_ptr<runner::WelmoApp> app, runner::RunnerSeams seams) {
  if (options.follow_system_theme &&
      (options.theme == welmo_theme::tokens::ThemeVariant::Dark || options.theme == welmo_theme::tokens::ThemeVariant::Light)) {
    switch (run_options::detect_dark_preference()) {
      case run_options::DarkPreference::Dark:
        options.theme = welmo_theme::tokens::ThemeVariant::Dark;
        options.dark_mode = true;
        break;
      case run_options::DarkPreference::Light:
        options.theme = welmo_theme::tokens::ThemeVariant::Light;
        options.dark_mode = false;
        break;
      case run_options::DarkPreference::Unknown:
        break;
    }
  }
  if (!options.headless_frames) return run_windowed(std::move(options), std::move(app), std::move(seams));

  const std::uint64_t frames = *options.headless_frames;
  const std::uint32_t width = std::max<std::uint32_t>(options.inner_size.width, 1);
  const std::uint32_t height = std::max<std::uint32_t>(options.inner_size.height, 1);
  const float scale = start_scale(options);
  std::unique_ptr<runner::Runner> runner = runner::Runner::make(std::move(app), std::move(options), std::move(seams));
  (void)welmo_platform::headless::run_headless(width, height, scale, *runner, frames > 1 ? frames - 1 : 0);
  runner->flush_ui_memory(true);
  runner.reset();
  return {};
}

}  // namespace welmo::app_entry
