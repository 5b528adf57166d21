#pragma once
// The one entry of a Welmo program: builds the runner from the options and
// the application and runs it, headless when the options carry a frame
// count. Whether a run is headless is decided by the program's start-up
// (WELMO_HEADLESS, WELMO_HEADLESS_FRAMES), not here.

#include <expected>
#include <memory>
#include <string>

#include "welmo/run_options.hpp"
#include "welmo/runner.hpp"

namespace welmo::app_entry {

using RunResult = std::expected<void, std::string>;

// The start scale: a positive finite scale_factor clamped to 0.5..8, else 1.
[[nodiscard]] float start_scale(const run_options::WindowOptions& options) noexcept;

// The main window's attributes from the options (title, position, sizes,
// frame flags, dark preference, backdrop, decorations, transparency, always
// on top and the icon).
[[nodiscard]] welmo_platform::WindowAttributes window_attributes(const run_options::WindowOptions& options);

// Headless: max(frames, 1) frames without input, then the UI memory is
// written and the runner (with the application) dropped; the result is
// success. Windowed: the native event loop with the runner as its handler;
// its result ("CreateWindowExW failed"), and a failure caught in a window
// procedure is raised again once the window is gone (run_program turns it
// into exit code 101).
[[nodiscard]] RunResult run_app(run_options::WindowOptions options, std::unique_ptr<runner::WelmoApp> app, runner::RunnerSeams seams = {});

}  // namespace welmo::app_entry
