#include "welmo/runner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "oslayer/numeric.hpp"

namespace welmo::runner {

namespace {

using oslayer::numeric::sat_cast;
using oslayer::numeric::sat_round;

constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 8.0f;
constexpr float kScaleEpsilon = 0.0001f;
constexpr std::uint64_t kFirstBackoffMs = 500;
constexpr std::uint64_t kMaxBackoffMs = 30'000;
constexpr std::uint64_t kRetainFrames = 240;
constexpr std::uint64_t kRetainFramesUnderPressure = 30;
constexpr std::uint64_t kTextTrim = 60;
constexpr auto kViewportIdleBeforeTrim = std::chrono::seconds(2);

bool valid_scale(float s) { return std::isfinite(s) && s > 0.0f; }

// The given scale when usable, else the previous one when that is, else 1;
// then kept within 0.5..8.
float pick_scale(float given, float previous) {
  const float s = valid_scale(given) ? given : valid_scale(previous) ? previous : 1.0f;
  return std::clamp(s, kMinScale, kMaxScale);
}

// A logical side times the scale as a physical side: rounded, at least 1,
// saturating; `fallback` when the product is not finite.
std::uint32_t physical_side(double logical, double scale, std::uint32_t fallback) {
  const double p = logical * scale;
  if (!std::isfinite(p)) return fallback;
  return std::max<std::uint32_t>(1, sat_round<std::uint32_t>(p));
}

std::uint64_t elapsed_ms(oslayer::clock::MonotonicTime from, oslayer::clock::MonotonicTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

std::uint64_t FailureLog::record(std::uint64_t frame, std::string_view message) {
  while (entries.size() >= kMaxFailures) entries.pop_front();
  entries.push_back({frame, std::string(message)});
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
  return count;
}

void GpuLog::push(std::string line) {
  while (lines.size() >= kMaxGpuLines) lines.pop_front();
  lines.push_back(std::move(line));
}

std::unique_ptr<Runner> Runner::make(std::unique_ptr<WelmoApp> app, run_options::WindowOptions options, RunnerSeams seams) {
  const float scale = options.scale_factor && valid_scale(*options.scale_factor)
                          ? std::clamp(*options.scale_factor, kMinScale, kMaxScale)
                          : 1.0f;

  // A placement remembered in the UI memory replaces the options' one; a
  // remembered size below 64 x 64 is not trusted.
  welmo_core::ui_memory::MemoryStore memory;
  if (options.memory_path) {
    if (auto loaded = welmo_core::ui_memory::read_store_ini(*options.memory_path)) {
      memory = std::move(*loaded);
      if (options.placement_key) {
        const std::string& section = *options.placement_key;
        if (const auto m = memory.get_bool(section, "maximized")) options.maximized = *m;
        if (const auto b = memory.get_rect(section, "bounds"); b && (*b)[2] >= 64.0f && (*b)[3] >= 64.0f) {
          options.position = run_options::WindowPosition{sat_round<std::int32_t>((*b)[0]), sat_round<std::int32_t>((*b)[1])};
          options.inner_size = {std::max<std::uint32_t>(1, sat_round<std::uint32_t>((*b)[2])),
                                std::max<std::uint32_t>(1, sat_round<std::uint32_t>((*b)[3]))};
        }
      }
    }
  }

  const std::uint32_t lw = std::max<std::uint32_t>(1, options.inner_size.width);
  const std::uint32_t lh = std::max<std::uint32_t>(1, options.inner_size.height);
  const std::array<std::uint32_t, 2> physical = {physical_side(lw, scale, lw), physical_side(lh, scale, lh)};
  return std::unique_ptr<Runner>(
      new Runner(std::move(app), std::move(options), std::move(seams), scale, physical, std::move(memory)));
}

namespace {
welmo_theme::tokens::ThemeTokens start_tokens(const run_options::WindowOptions& options) {
  welmo_theme::tokens::ThemeTokens t = welmo_theme::tokens::ThemeTokens::base_variant(options.theme);
  t.set_form_factor(run_options::resolve_form_factor(options.form_factor));
  return t;
}
}  // namespace

Runner::Runner(std::unique_ptr<WelmoApp> app, run_options::WindowOptions options, RunnerSeams seams, float scale,
               std::array<std::uint32_t, 2> physical, welmo_core::ui_memory::MemoryStore memory)
    : options_(std::move(options)),
      ctx_(welmo_core::context::Context::make(static_cast<float>(std::max<std::uint32_t>(1, options_.inner_size.width)),
                                     static_cast<float>(std::max<std::uint32_t>(1, options_.inner_size.height)),
                                     scale)),
      images_(welmo_text::image_store::ImageStore::make()),
      text_(welmo_text::text_system::TextSystem::make()),
      tasks_(welmo_platform::wake_callback()),
      assets_(assets::AssetSystem::make(options_.asset_root, seams.now ? seams.now() : oslayer::clock::monotonic_now())),
      hooks_(std::move(seams.hooks)),
      make_backend_(std::move(seams.make_backend)),
      clock_(std::move(seams.now)),
      width_(physical[0]),
      height_(physical[1]),
      scale_(scale),
      theme_(start_tokens(options_)),
      app_(std::move(app)) {
  if (!make_backend_) make_backend_ = &welmo_hal::backend::GpuBackend::create_for_window;
  if (!clock_) clock_ = &oslayer::clock::monotonic_now;
  ctx_.memory = std::move(memory);
  form_factor_ = run_options::resolve_form_factor(options_.form_factor);
  ctx_.form_factor = static_cast<std::uint8_t>(form_factor_);
  start_ = now();
  last_write_ = start_;
  variant_ = options_.theme;
  follow_system_theme_ = options_.follow_system_theme;
  software_ = options_.software_rendering;
  maximized_ = options_.maximized;
  placement_ = {options_.position ? options_.position->x : 0, options_.position ? options_.position->y : 0,
                width_, height_};
  memory_path_ = options_.memory_path;
  written_revision_ = ctx_.memory.revision;
  assets_.hot_reload_on = options_.asset_hot_reload;
}

Runner::~Runner() {
  flush_ui_memory(true);
  assets_.cancel_all();
  tasks_.stop();
  if (backend_) {
    for (const auto& v : std::exchange(viewports_, {}))
      if (v->swap_chain_created) (void)backend_->remove_viewport(v->id);
  }
  // The application goes first (members are released in reverse order).
  app_.reset();
}

void Runner::request_repaint() noexcept { ctx_.repaint_requested = 1; }

void Runner::send(const SystemEvent& event) {
  if (app_) app_->on_system_event(event);
}

void Runner::drop_backend() noexcept {
  backend_.reset();
  adapter_.reset();
  mark_viewport_swap_chains_lost();
}

void Runner::mark_viewport_swap_chains_lost() noexcept {
  for (const auto& v : viewports_) v->swap_chain_created = false;
}

void Runner::mark_all_uploads() noexcept {
  text_.atlas().mark_all_dirty();
  images_.invalidate_all();
}

void Runner::on_window_attached(SurfaceHandle surface, std::uint32_t width, std::uint32_t height, float scale,
                                std::uintptr_t window, WindowAlive alive) {
  surface_ = surface;
  width_ = std::max<std::uint32_t>(1, width);
  height_ = std::max<std::uint32_t>(1, height);
  scale_ = pick_scale(scale, scale_);
  window_ = window;
  alive_ = std::move(alive);

  ctx_.viewport = {std::max(1.0f, static_cast<float>(width_) / scale_),
                   std::max(1.0f, static_cast<float>(height_) / scale_)};
  ctx_.scale = scale_;

  if (backend_) {
    if (surface_.kind == SurfaceHandle::kAdoptable) {
      if (auto r = backend_->attach_surface(surface_, width_, height_)) {
        gpu_retry_pending_ = false;
        mark_viewport_swap_chains_lost();
      } else {
        if (app_) app_->on_gpu_notice(r.error().text(), true);
        drop_backend();
        ensure_gpu_backend();
      }
    } else if (auto r = backend_->resize(width_, height_); !r) {
      if (app_) app_->on_gpu_notice(r.error().text(), true);
      if (r.error().kind() == welmo_hal::backend::BackendError::Kind::DeviceLost) {
        drop_backend();
        gpu_retry_pending_ = true;
      }
    }
  }
  if (!backend_ && !software_ && surface_.kind != SurfaceHandle::kNone) {
    if (surface_.kind == SurfaceHandle::kAdoptable || !options_.defer_gpu_init)
      ensure_gpu_backend();
    else
      gpu_retry_pending_ = true;  // the first frame is drawn in software
  }
  if (cpu_) cpu_->resize(width_, height_);

  request_repaint();
  ctx_.damage.force_full = true;
  if (!started_) {
    started_ = true;
    if (app_) app_->on_start(window, alive_);
  }
}

void Runner::on_surface_recreated(SurfaceHandle surface, std::uint32_t width, std::uint32_t height, float scale,
                                  std::uintptr_t window, WindowAlive alive) {
  on_window_attached(surface, width, height, scale, window, std::move(alive));
  mark_all_uploads();
  request_repaint();
  send({.kind = SystemEvent::kResumed});
}

void Runner::resize(std::uint32_t width, std::uint32_t height, float scale) {
  width = std::max<std::uint32_t>(1, width);
  height = std::max<std::uint32_t>(1, height);
  scale = pick_scale(scale, scale_);
  if (width == width_ && height == height_ && std::fabs(scale - scale_) <= kScaleEpsilon) return;
  width_ = width;
  height_ = height;
  scale_ = scale;
  ctx_.viewport = {std::max(1.0f, static_cast<float>(width_) / scale_),
                   std::max(1.0f, static_cast<float>(height_) / scale_)};
  ctx_.scale = scale_;
  request_repaint();
  ctx_.damage.force_full = true;
  if (cpu_) cpu_->resize(width_, height_);
  if (backend_) {
    if (auto r = backend_->resize(width_, height_);
        !r && r.error().kind() == welmo_hal::backend::BackendError::Kind::DeviceLost) {
      log_gpu_event(fmt::format("frame {}: resize DeviceLost ({}x{})", frames_rendered_, width_, height_));
      drop_backend();
      if (!software_) gpu_retry_pending_ = true;
    }
  }
}

void Runner::on_resize(std::uint32_t width, std::uint32_t height, float scale) { resize(width, height, scale); }

void Runner::set_size_move_finished(bool finished) {
  size_moving_ = !finished;
  if (backend_) backend_->set_present_sync(finished ? 1 : 0);
}

void Runner::suspend() {
  flush_ui_memory(true);
  if (backend_) backend_->on_host_flush();
  send({.kind = SystemEvent::kSuspended});
}

void Runner::push_input_events(std::span<const welmo_core::input::InputEvent> events) {
  queue_.insert(queue_.end(), events.begin(), events.end());
}

void Runner::arm_gpu_retry() noexcept {
  if (!backend_ && !software_ && surface_.kind != SurfaceHandle::kNone) {
    gpu_retry_countdown_ = 0;
    gpu_retry_pending_ = true;
  }
}

void Runner::on_scale_changed(float scale) {
  const float s = pick_scale(scale, scale_);
  if (std::fabs(s - scale_) > kScaleEpsilon) {
    const auto side = [&](float logical, std::uint32_t current) {
      return physical_side(std::max(1.0f, logical), s, std::max<std::uint32_t>(1, current));
    };
    resize(side(ctx_.viewport[0], width_), side(ctx_.viewport[1], height_), s);
  }
  arm_gpu_retry();
  send({.kind = SystemEvent::kScaleChanged});
}

void Runner::set_display_info(float refresh_hz, std::uint8_t hdr, float hdr_headroom) {
  (void)refresh_hz, (void)hdr_headroom;
  display_hdr_ = hdr != 0;
  if (backend_) {
    const std::uint8_t wanted = display_hdr_ && adapter_ ? adapter_->hdr : 0;
    if (wanted != hdr_sent_) {
      backend_->set_color_mode(wanted);
      hdr_sent_ = wanted;
    }
  } else {
    arm_gpu_retry();
  }
  send({.kind = SystemEvent::kDisplayChanged, .flag = hdr});
}

void Runner::on_theme_changed(bool system_prefers_dark) {
  using welmo_theme::tokens::ThemeVariant;
  if (!follow_system_theme_ || (variant_ != ThemeVariant::Dark && variant_ != ThemeVariant::Light)) return;
  apply_theme_mode(system_prefers_dark ? ThemeVariant::Dark : ThemeVariant::Light,
                   surface_.kind == SurfaceHandle::kNone);
}

void Runner::set_high_contrast(bool high_contrast, bool animations_off) {
  // Reduced motion ends a running transition at once, so both the set on
  // screen and the target take the flag.
  system_reduced_motion_ = animations_off;
  welmo_theme::tokens::ThemeTokens target = theme_.target();
  target.reduced_motion = animations_off;
  if (theme_.running() && animations_off) {
    theme_.jump(target);
  } else if (theme_.running()) {
    welmo_theme::tokens::ThemeTokens current = theme_.current();
    current.reduced_motion = animations_off;
    theme_.jump(current);
    theme_.start(target, false);
  } else {
    theme_.jump(target);
  }
  if (high_contrast && follow_system_theme_)
    apply_theme_mode(welmo_theme::tokens::ThemeVariant::HighContrast, surface_.kind == SurfaceHandle::kNone);
  request_repaint();
  ctx_.damage.force_full = true;
}

void Runner::apply_theme_mode(welmo_theme::tokens::ThemeVariant variant, bool immediate) {
  welmo_theme::tokens::ThemeTokens set = welmo_theme::tokens::ThemeTokens::base_variant(variant);
  set.set_form_factor(form_factor_);
  // The system's "animations off" outlives theme switches: a fresh set
  // would otherwise turn transitions back on.
  set.reduced_motion = set.reduced_motion || system_reduced_motion_;
  variant_ = variant;
  theme_.start(set, immediate);
  request_repaint();
}

void Runner::set_software_rendering(bool on) {
  software_ = on;
  if (on) {
    gpu_retry_pending_ = false;
    if (backend_) backend_->set_color_mode(0);
    if (!cpu_) cpu_.emplace(welmo_cpu::renderer::CpuRenderer::make(width_, height_));
    cpu_->resize(width_, height_);
  } else {
    gpu_retry_countdown_ = 0;
    gpu_retry_pending_ = !backend_;
    if (backend_)
      backend_->set_color_mode(hdr_sent_);
    else
      mark_viewport_swap_chains_lost();
  }
  mark_all_uploads();
  request_repaint();
}

void Runner::ensure_gpu_backend() {
  if (software_ || backend_) return;
  if (surface_.kind == SurfaceHandle::kNone) {
    gpu_retry_pending_ = false;
    return;
  }
  if (gpu_retry_countdown_ > 0) {
    --gpu_retry_countdown_;
    return;
  }
  auto created = make_backend_(surface_, width_, height_);
  if (created && *created) {
    std::unique_ptr<welmo_hal::backend::GpuBackend> backend = std::move(*created);
    welmo_hal::backend::AdapterInfo info = backend->adapter_info();
    hdr_sent_ = display_hdr_ ? info.hdr : 0;
    backend->set_color_mode(hdr_sent_);
    text_.set_subpixel_text(info.subpixel_text != 0);
    adapter_ = std::move(info);
    backend_ = std::move(backend);
    mark_viewport_swap_chains_lost();
    gpu_retry_pending_ = false;
    gpu_failures_ = 0;
    gpu_retry_countdown_ = 0;
    mark_all_uploads();
    request_repaint();
    return;
  }
  const welmo_hal::backend::BackendError error =
      created ? welmo_hal::backend::BackendError::init_failed("no back end") : created.error();
  const std::string text = error.text();
  log_gpu_event(fmt::format("frame {}: init {} ({}x{})", frames_rendered_, text, width_, height_));
  adapter_.reset();
  const std::uint32_t n = gpu_failures_;
  if (gpu_failures_ != std::numeric_limits<std::uint32_t>::max()) ++gpu_failures_;
  if (error.kind() == welmo_hal::backend::BackendError::Kind::DeviceLost) {
    gpu_retry_countdown_ = std::min<std::uint32_t>(1u << std::min<std::uint32_t>(n, 7), 120);
    gpu_retry_pending_ = true;
  } else {
    gpu_retry_pending_ = false;
  }
  if (app_) app_->on_gpu_notice(text, true);
}

void Runner::on_low_power(bool on) {
  low_power_ = on;
  request_repaint();
  send({.kind = SystemEvent::kLowPower, .flag = static_cast<std::uint8_t>(on ? 1 : 0)});
}

void Runner::on_memory_pressure() {
  ctx_.state_map.collect(ctx_.frame_counter, kRetainFramesUnderPressure);
  assets_.trim(text_, images_);
  pixel_copy_.clear();
  pixel_copy_.shrink_to_fit();
  if (!software_ && surface_.kind != SurfaceHandle::kNone && backend_) cpu_.reset();
  // A software-rendered viewport keeps its renderer while it is in use: it
  // would be rebuilt at once by its next frame.
  const oslayer::clock::MonotonicTime t = now();
  for (const auto& v : viewports_)
    if (!software_ || t - v->last_frame > kViewportIdleBeforeTrim) v->cpu.reset();
  {
    measurer::TextGuard::Exclusive hold(text_guard_);
    text_.trim(kTextTrim);
  }
  send({.kind = SystemEvent::kLowMemory});
}

void Runner::save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t maximized) {
  placement_ = {x, y, width, height};
  maximized_ = maximized != 0;
  if (options_.placement_key) {
    const std::string& section = *options_.placement_key;
    ctx_.memory.set_bool(section, "maximized", maximized_);
    if (width != 0 && height != 0 && !maximized_) {
      // Screen position in physical pixels, size in logical pixels.
      const float s = std::max(scale_, kMinScale);
      ctx_.memory.set_rect(section, "bounds",
                           {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width) / s,
                            static_cast<float>(height) / s});
    }
  }
  memory_dirty_ = true;
}

void Runner::flush_ui_memory(bool forced) {
  if (!memory_path_) return;
  const auto t = now();
  if (!forced) {
    if (ctx_.interaction_in_progress != 0) return;
    if (elapsed_ms(last_write_, t) < options_.memory_flush_ms) return;
    if (last_failed_write_ && elapsed_ms(*last_failed_write_, t) < backoff_ms_) return;
  }
  if (!ctx_.memory.dirty && ctx_.memory.revision == written_revision_) return;
  if (!ctx_.memory.save(*memory_path_)) {
    // Retried later, silently; the previous file stays as it was.
    last_failed_write_ = t;
    backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs : std::min(backoff_ms_ * 2, kMaxBackoffMs);
    return;
  }
  written_revision_ = ctx_.memory.revision;
  ctx_.memory.dirty = false;
  memory_dirty_ = false;
  last_write_ = t;
  backoff_ms_ = 0;
  last_failed_write_.reset();
}

std::uint64_t Runner::record_failure(std::string_view message) {
  const std::uint64_t count = failures_.record(frames_rendered_, message);
  if (app_) app_->on_failure(message);
  return count;
}

// ---- the frame and secondary viewports: drawn by the frame code ----

std::optional<welmo_hal::backend::HANDLE> Runner::frame_latency_waitable() {
  if (!backend_) return std::nullopt;
  return backend_->frame_latency_waitable();
}

bool Runner::allow_close(std::uint64_t) { return true; }

}  // namespace welmo::runner
