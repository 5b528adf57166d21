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

inline constexpr const char* kNoWindowedLayer = "no windowed platform layer is available";

// The start scale: a positive finite scale_factor clamped to 0.5..8, else 1.
[[nodiscard]] float start_scale(const WindowOptions& options) noexcept;

// Headless: max(frames, 1) frames without input, then the UI memory is
// written and the runner (with the application) dropped; the result is
// success. A windowed run needs the native platform layer.
[[nodiscard]] RunResult run_app(WindowOptions options, std::unique_ptr<WelmoApp> app, RunnerSeams seams = {});

}  // namespace welmo::app_entry

namespace welmo {
using app_entry::run_app;
using app_entry::RunResult;
}  // namespace welmo
