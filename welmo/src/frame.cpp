// One frame of the main window: input, theme transition, services, the
// application's frame, developer tools, layout, and the draw through the GPU
// back end or the CPU rasteriser.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "oslayer/numeric.hpp"
#include "welmo-hal/frame.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo/runner.hpp"

namespace welmo::frame {

float clamp_frame_dt(float dt) noexcept {
  if (!std::isfinite(dt)) return 1.0f / 120.0f;
  return std::clamp(dt, 0.0f, 0.25f);
}

welmo_platform::window_handler::Deadline earlier(welmo_platform::window_handler::Deadline a, welmo_platform::window_handler::Deadline b) noexcept {
  if (a.none()) return b;
  if (b.none()) return a;
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? a : b;
  return a.nanoseconds <= b.nanoseconds ? a : b;
}

welmo_platform::window_handler::Deadline to_deadline(std::chrono::nanoseconds span) noexcept {
  const std::int64_t ns = std::max<std::int64_t>(0, span.count());
  return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

EffectParams effect_params(const welmo_theme::tokens::ThemeTokens& theme, float scale, bool power_saving_active,
                           welmo_core::frame_start::Backdrop backdrop) noexcept {
  if (power_saving_active) return kDefaultEffectParams;
  EffectParams p = kDefaultEffectParams;
  if (theme.enable_liquid_glass && theme.enable_frosted_backdrop && !theme.reduced_transparency) {
    const float s = std::isfinite(scale) ? std::clamp(scale, 0.5f, 4.0f) : 1.0f;
    const auto& g = theme.glass_liquid;
    p = {std::isfinite(g.vibrancy_saturation) ? g.vibrancy_saturation : 1.0f,
         g.refraction_px * s,
         g.dispersion_px * s,
         g.bevel_width_px * s,
         g.fresnel_gain,
         g.adaptive_luma,
         s,
         std::fabs(g.blur_spread)};
  }
  if (p[1] > 0.0f || p[7] > 0.0f) {
    if (backdrop == welmo_core::frame_start::Backdrop::None) p[7] = std::max(p[7] * 0.92f, 0.5f);
    if (backdrop == welmo_core::frame_start::Backdrop::Acrylic) p[7] = std::min(p[7] * 1.15f, 3.5f);
  }
  return p;
}

std::array<float, 4> frame_insets(std::array<float, 4> insets, welmo_theme::tokens::FormFactor form_factor,
                                  float logical_width, float logical_height) noexcept {
  if (form_factor != welmo_theme::tokens::FormFactor::Tv) return insets;
  const auto usable = [](float v) { return std::isfinite(v) && v >= 0.0f ? v : 0.0f; };
  const float w = usable(logical_width) * 0.05f;
  const float h = usable(logical_height) * 0.05f;
  return {std::max(insets[0], h), std::max(insets[1], w), std::max(insets[2], h), std::max(insets[3], w)};
}

}  // namespace welmo::frame

namespace welmo::runner {

namespace {

using oslayer::numeric::sat_round;
using welmo_core::damage::DamageRect;
using welmo_platform::window_handler::FrameOutcome;
using Instant = oslayer::clock::MonotonicTime;

std::uint32_t micros_since(Instant from, Instant to) {
  if (to <= from) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(us, std::numeric_limits<std::uint32_t>::max()));
}

template <class T>
void saturating_increment(T& v) {
  if (v != std::numeric_limits<T>::max()) ++v;
}

// The media-key code of a key event, or none.
std::optional<std::uint8_t> media_key(const welmo_core::keys::Key& key) {
  namespace k = welmo_core::keys;
  if (key.kind == k::kMediaPlayPause) return 0;
  if (key.kind == 23) return 4;
  if (key.kind == 24) return 5;
  if (key.kind == k::kKeyCode) {
    switch (key.code) {
      case 0xE001: return 1;
      case 0xE002: return 2;
      case 0xE003: return 3;
      case 0xE004: return 6;
      case 0xE005: return 7;
      case 0xE006: return 8;
      default: break;
    }
  }
  return std::nullopt;
}

// A read hold of the text system for the draw; the frame's own code holds
// nothing at these points, so a refusal is left as a missed hold.
class SharedHold {
 public:
  explicit SharedHold(measurer::TextGuard& g) : guard_(g), held_(g.try_shared()) {}
  ~SharedHold() {
    if (held_) guard_.release_shared();
  }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  measurer::TextGuard& guard_;
  bool held_;
};

FrameOutcome gpu_presented() {
  FrameOutcome out;
  out.state = FrameOutcome::kPresentedByGpu;
  return out;
}

float plane_occupancy(const welmo_text::atlas::AtlasPlane& plane) {
  const double area = static_cast<double>(plane.side) * plane.side;
  return area > 0 ? static_cast<float>(static_cast<double>(plane.used_texels) / area) : 0.0f;
}

}  // namespace

frame::FrameEnv Runner::frame_env(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           tickers::DepartureHooks& departures, std::uint64_t viewport_id, std::string backend_name,
                           float dt, std::uint64_t frames, const std::array<float, 4>& insets, bool& software_request,
                           WakeHandle wake) {
  return frame::FrameEnv{
      .ctx = ctx,
      .theme = theme,
      .measurer = text_measurer(),
      .images = images_,
      .backend_name = std::move(backend_name),
      .backend_status = backend_ && !software_ ? backend_->adapter_luid() : std::nullopt,
      .backend_capability = backend_ && !software_ ? backend_->supports_external_textures() : false,
      .dt = dt,
      .frames_rendered = frames,
      .time_to_first_frame_ms = time_to_first_ms_,
      .position = {placement_.x, placement_.y},
      .size = {placement_.width, placement_.height},
      .safe_insets = insets,
      .viewport_id = viewport_id,
      .entrance = entrance_,
      .entrance_started = entrance_started_,
      .maximized = maximized_,
      .low_power = low_power_,
      .ui_sounds = options_.ui_sounds,
      .form_factor = form_factor_,
      .tasks = tasks_,
      .assets = assets_,
      .tickers = tickers_,
      .departures = departures,
      .sound_cues = sound_cues_,
      .next_deadline = next_deadline_,
      .software_rendering = software_request,
      .wake = std::move(wake),
  };
}

welmo_platform::window_handler::FrameOutcome Runner::redraw(float dt_in) {
  using welmo_core::input::InputEvent;
  namespace ev = welmo_core::input::event;
  // 1-3
  saturating_increment(redraw_calls_);
  const std::uint64_t frames = frames_rendered_;
  if (gpu_retry_pending_ && !software_ && frames > 0) ensure_gpu_backend();
  const float dt = frame::clamp_frame_dt(dt_in);
  const bool power_saving_active = low_power_ && options_.power_saving;

  // 4-5
  const Instant started_at = now();
  std::vector<InputEvent> events = std::move(queue_);
  queue_.clear();
  bool form_factor_changed = false;
  for (const InputEvent& e : events) {
    if (const auto* r = std::get_if<ev::Resized>(&e)) {
      const float s = std::isfinite(r->scale) && r->scale > 0.0f ? std::clamp(r->scale, 0.5f, 8.0f)
                      : (std::isfinite(scale_) && scale_ > 0.0f) ? scale_
                                                                  : 1.0f;
      const auto side = [&](float logical, float current_logical, std::uint32_t current) {
        const float l = std::isfinite(logical) ? logical : current_logical;
        const double p = static_cast<double>(std::max(1.0f, l)) * s;
        if (!std::isfinite(p)) return std::max<std::uint32_t>(1, current);
        return std::max<std::uint32_t>(1, sat_round<std::uint32_t>(p));
      };
      const std::uint32_t w = side(r->width, ctx_.viewport[0], width_);
      const std::uint32_t h = side(r->height, ctx_.viewport[1], height_);
      resize(w, h, s);
    } else if (const auto* f = std::get_if<ev::FormFactorChanged>(&e)) {
      if (options_.form_factor == run_options::kFormFactorAuto && f->form_factor <= 3 &&
          f->form_factor != static_cast<std::uint8_t>(form_factor_)) {
        form_factor_ = static_cast<welmo_theme::tokens::FormFactor>(f->form_factor);
        ctx_.form_factor = f->form_factor;
        form_factor_changed = true;
      }
    }
  }
  if (form_factor_changed) apply_theme_mode(variant_, true);

  // 6: the theme transition.
  if (theme_.running()) {
    if (theme_.current().reduced_motion || theme_.target().reduced_motion) {
      theme_.jump(theme_.target());
    } else {
      (void)theme_.step(dt, power_saving_active ? 0.5f : 1.0f);
    }
    request_repaint();
  }

  // 7-9
  if (!entrance_started_ &&
      (theme_.current().reduced_motion || surface_.kind == SurfaceHandle::kNone || frames > 0)) {
    entrance_ = 1.0f;
    entrance_started_ = true;
  }
  const std::string backend_name =
      backend_ && !software_ ? std::string(backend_->kind().name()) : std::string("CPU");
  next_deadline_ = {};
  // A request for another frame lives for one frame.
  ctx_.wants_another_frame = 0;

  // 10: services.
  departures_.reset();
  tickers_.begin_frame(ctx_.frame_counter);
  tasks_.poll();
  const WakeHandle wake = wake_handle();
  if (!power_saving_active && assets_.hot_reload(tasks_, wake, started_at) > 0) ctx_.wants_another_frame = 1;
  {
    measurer::TextGuard::Exclusive hold(text_guard_);
    assets_.collect(tasks_, text_, images_);
  }
  if (assets_.pending()) ctx_.wants_another_frame = 1;
  if (const auto t = tickers_.tick(started_at, power_saving_active))
    next_deadline_ = frame::earlier(next_deadline_, frame::to_deadline(*t));

  // 11-12
  ctx_.begin_frame(events, dt);
  // The Context knows presses and drags; a resize of the window is ours.
  if (size_moving_) ctx_.interaction_in_progress = 1;
  // Reduced motion skips transitions: every spring is where it goes at once.
  ctx_.springs.reduced_motion = theme_.current().reduced_motion;
  for (const InputEvent& e : events) {
    if (std::holds_alternative<ev::FocusGained>(e)) {
      send({.kind = SystemEvent::kResumed});
    } else if (std::holds_alternative<ev::FocusLost>(e)) {
      send({.kind = SystemEvent::kFocusLost});
    } else if (const auto* d = std::get_if<ev::FilesDropped>(&e)) {
      if (!d->files.empty() && app_) app_->on_files_dropped(d->files);
    } else if (const auto* s = std::get_if<ev::SafeAreaInsets>(&e)) {
      send({.kind = SystemEvent::kSafeAreaInsets, .insets = {s->top, s->right, s->bottom, s->left}});
    } else {
      const welmo_core::keys::Key* key = nullptr;
      if (const auto* k = std::get_if<ev::KeyPressed>(&e)) key = &k->key;
      if (const auto* k = std::get_if<ev::KeyPressedEx>(&e)) key = &k->key;
      if (key == nullptr) continue;
      if (key->kind == welmo_core::keys::kBrowserBack) {
        send({.kind = SystemEvent::kBack});
        if (app_ && !app_->handles_back() && app_->back_closes_window())
          ctx_.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(3));
      } else if (const auto code = media_key(*key)) {
        send({.kind = SystemEvent::kMediaKey, .code = *code});
      }
    }
  }

  // 13-15
  if (options_.form_factor != run_options::kFormFactorAuto) ctx_.form_factor = static_cast<std::uint8_t>(form_factor_);
  const std::array<float, 4> insets =
      frame::frame_insets(ctx_.safe_insets, form_factor_, ctx_.viewport[0], ctx_.viewport[1]);
  if (ctx_.paste_shortcut_pending()) {
    if (hooks_.clipboard_get) {
      if (auto text = hooks_.clipboard_get()) ctx_.clipboard_in = std::move(*text);
    } else if (auto text = welmo_platform::win32::clipboard_get_text()) {
      ctx_.clipboard_in = std::move(*text);
    }
  }
  welmo_theme::tokens::ThemeTokens frame_theme = theme_.current();
  if (power_saving_active) {
    frame_theme.enable_frosted_backdrop = false;
    frame_theme.enable_liquid_glass = false;
  }

  // 16-17: the application's frame.
  const bool software_before = software_;
  bool software_request = software_;
  frame::FrameEnv env = frame_env(ctx_, frame_theme, departures_, 0, backend_name, dt, frames, insets, software_request, wake);
  if (app_) app_->frame(env);
  if (env.request_frame) ctx_.wants_another_frame = 1;

  // 18: navigation feedback.
  if (options_.haptics && ctx_.nav_tick != 0 && hooks_.play_haptic) hooks_.play_haptic(3);
  if (options_.ui_sounds) {
    if (ctx_.nav_tick != 0) sound_cues_.push_back(0);
    for (const std::uint8_t cue : sound_cues_)
      if (app_) app_->play_sound_cue(cue);
  }
  sound_cues_.clear();

  // 19: developer tools.
  if (hooks_.devtools_poll_toggle) hooks_.devtools_poll_toggle(ctx_, options_.devtools);
  const bool tools_open = hooks_.devtools_open && hooks_.devtools_open();
  const std::vector<double> toasts = hooks_.devtools_toast_seconds ? hooks_.devtools_toast_seconds()
                                                                   : std::vector<double>{};
  if (tools_open || !toasts.empty()) {
    if (hooks_.devtools_frame) {
      welmo_theme::tokens::ThemeTokens edited = theme_.current();
      const auto before = edited.variant;
      devtools_viewports_.clear();
      for (const auto& v : viewports_)
        devtools_viewports_.push_back({v->title, v->id, v->width, v->height, v->scale});
      // Without an adapter the CPU rasteriser draws: no HDR, grey-scale
      // text, and only the damaged rectangles presented.
      const frame::HalInfo hal{
          .backend = backend_name,
          .adapter = adapter_ ? std::string_view(adapter_->name) : std::string_view(),
          .hdr = adapter_ && adapter_->hdr != 0,
          .subpixel = adapter_ && adapter_->subpixel_text != 0,
          .partial_present = !adapter_ || adapter_->partial_present != 0,
          .viewports = devtools_viewports_,
          .gpu_log = &gpu_log_,
          .failure_log = &failures_,
      };
      measurer::SharedTextMeasurer text = text_measurer();
      hooks_.devtools_frame({.ctx = ctx_,
                             .theme = edited,
                             .measurer = text,
                             .dt = dt,
                             .stats = stats_,
                             .asset_count = assets_.asset_count(),
                             .pending_tasks = tasks_.in_flight(),
                             .hal = hal});
      // The tools' editors change the set in place: a mode of its own goes
      // through the usual switch, any other edit shows from the next frame.
      if (env.theme_request == frame::kNoThemeRequest) {
        if (edited.variant != before) {
          apply_theme_mode(edited.variant, surface_.kind == SurfaceHandle::kNone);
        } else if (edited != theme_.current()) {
          theme_.jump(edited);
          request_repaint();
        }
      }
    }
    if (const auto t = tickers::devtools_wake_deadline(toasts))
      next_deadline_ = frame::earlier(next_deadline_, frame::to_deadline(*t));
  }

  // 20: runner commands.
  std::optional<welmo_theme::tokens::ThemeVariant> command_variant;
  for (welmo_core::frame_start::RunnerCommand& c : std::exchange(ctx_.runner_commands, {})) {
    using K = welmo_core::frame_start::RunnerCommand::Kind;
    switch (c.kind) {
      case K::LogLine:
        if (hooks_.devtools_log) {
          hooks_.devtools_log(c.text, c.value, std::min<std::uint8_t>(c.level, 4));
          // The line becomes a toast that a frame must draw.
          ctx_.wants_another_frame = 1;
        }
        break;
      case K::SetThemeVariant:
        command_variant = static_cast<welmo_theme::tokens::ThemeVariant>(c.variant > 3 ? 0 : c.variant);
        break;
      case K::SetSoftwareRendering: software_request = c.flag; break;
      case K::FullRedraw: full_redraw_requested_ = true; break;
      case K::CloseViewport: break;
    }
  }
  // 21-23
  if (software_request != software_before) set_software_rendering(software_request);
  if (ctx_.clipboard_out) {
    const std::string out = std::move(*ctx_.clipboard_out);
    ctx_.clipboard_out.reset();
    if (hooks_.clipboard_set) {
      (void)hooks_.clipboard_set(out);
    } else {
      (void)welmo_platform::win32::clipboard_set_text(out);
    }
  }
  std::optional<welmo_theme::tokens::ThemeVariant> theme_request = command_variant;
  if (env.theme_request < frame::kNoThemeRequest)
    theme_request = static_cast<welmo_theme::tokens::ThemeVariant>(env.theme_request);
  if (theme_request) apply_theme_mode(*theme_request, surface_.kind == SurfaceHandle::kNone);
  // 24: the runner's side of new viewports; the commands stay queued for
  // the platform (take_window_commands).
  apply_window_commands(ctx_.window_commands);

  // 25: layout, hit testing and damage.
  {
    measurer::TextGuard::Exclusive hold(text_guard_);
    ctx_.end_frame(&text_);
  }
  apply_devtools_overlays();
  (void)departures_.run(ctx_);
  (void)tickers_.end_frame(ctx_.frame_counter);
  ctx_.state_map.collect(ctx_.frame_counter, 240);

  // 26-30
  if (memory_path_) {
    if (ctx_.memory.revision != written_revision_) memory_dirty_ = true;
    if (memory_dirty_ && ctx_.interaction_in_progress == 0) flush_ui_memory(false);
  }
  keep_animating_ = ctx_.nav_tick != 0 ? 1 : (keep_animating_ > 0 ? keep_animating_ - 1 : 0);
  if (frames == 0) time_to_first_ms_ = static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_).count());
  events.clear();
  queue_ = std::move(events);
  const std::uint32_t build_us = micros_since(started_at, now());
  const bool full_requested = std::exchange(full_redraw_requested_, false);
  saturating_increment(frames_rendered_);

  // 31: the draw decision. The canvas is what no node covers: a new clear
  // colour (a theme switch and each step of its transition) changes pixels
  // that no damage rectangle names, so it repaints the whole frame.
  const bool canvas_changed = theme_.current().bg_canvas != drawn_canvas_;
  if (frames > 0 && ctx_.damage.bounds.empty() && !full_requested && !canvas_changed) {
    update_frame_stats(dt, build_us, 0);
    return {};
  }

  // 32: drawing.
  const Instant draw_start = now();
  if (frames > 0 && gpu_retry_pending_ && !software_) ensure_gpu_backend();
  const frame::EffectParams effects = frame::effect_params(theme_.current(), ctx_.scale, power_saving_active,
                                                           options_.backdrop);
  const bool full = full_requested || frames == 0 || ctx_.damage.full_frame || canvas_changed;
  drawn_canvas_ = theme_.current().bg_canvas;
  damage_.clear();
  if (full) {
    damage_.push_back({0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(width_, INT32_MAX)),
                       static_cast<std::int32_t>(std::min<std::uint32_t>(height_, INT32_MAX))});
  } else {
    damage_.assign(ctx_.damage.rects.begin(), ctx_.damage.rects.end());
  }
  if (software_ || !backend_) return present_cpu(effects, full_requested, dt, build_us, draw_start);

  // The GPU path.
  (void)texture_sync::sync_textures(images_, *backend_, texture_sync_);
  welmo_hal::backend::BackendResult<> rendered;
  {
    SharedHold hold(text_guard_);
    const auto& mask = text_.atlas().mask();
    const auto& colour = text_.atlas().colour();
    const welmo_hal::backend::FrameInput input{
        .commands = ctx_.display_list,
        .damage = damage_,
        .glyph = {mask.pixels, mask.side, mask.side, {}},
        .color = {colour.pixels, colour.side, colour.side, {}},
        .clear_color = theme_.current().bg_canvas,
    };
    welmo_hal::backend::MeshLayer meshes;
    meshes.mode = welmo_hal::backend::MeshLayer::kShort;
    meshes.records = ctx_.meshes.meshes;
    meshes.vertices = ctx_.meshes.mesh_vertices;
    meshes.indices = ctx_.meshes.mesh_indices;
    meshes.split_meshes = ctx_.base_mesh_count;
    meshes.split_primitives = ctx_.overlay_start;
    const auto& pointer = ctx_.input.pointer_pos;
    backend_->set_frame_params(pointer.x * ctx_.scale, pointer.y * ctx_.scale, static_cast<float>(ctx_.elapsed));
    backend_->set_glass_params(effects);
    if (full_requested) {
      auto read = backend_->render_with_read_back(input, meshes);
      if (read) {
        if (app_) app_->on_frame_pixels(read->width, read->height, read->rgba);
      } else {
        rendered = std::unexpected(read.error());
      }
    } else {
      rendered = backend_->render(input, meshes);
    }
  }
  if (rendered) {
    update_frame_stats(dt, build_us, micros_since(draw_start, now()));
    return gpu_presented();
  }
  mark_all_uploads();
  if (rendered.error().kind() == welmo_hal::backend::BackendError::Kind::DeviceLost) {
    log_gpu_event(fmt::format("frame {}: DeviceLost during present", frames_rendered_));
    drop_backend();
    const std::uint32_t n = gpu_failures_;
    saturating_increment(gpu_failures_);
    gpu_retry_countdown_ = std::min<std::uint32_t>(1u << std::min<std::uint32_t>(n, 7), 120);
    gpu_retry_pending_ = true;
    request_repaint();
    if (app_) app_->on_gpu_notice("GPU device lost", true);
  } else {
    log_gpu_event(fmt::format("frame {}: render error {}", frames_rendered_, rendered.error().text()));
    drop_backend();
  }
  return present_cpu(effects, full_requested, dt, build_us, draw_start);
}

namespace {

// The pixels a list of commands may touch (bounds within clips, whole
// pixels), or none.
std::optional<welmo_core::damage::DamageRect> touched(std::span<const welmo_math::draw_cmd::DrawCmd> cmds) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& c : cmds) {
    x0 = std::fmin(x0, std::fmax(c.bounds[0], c.clip[0]));
    y0 = std::fmin(y0, std::fmax(c.bounds[1], c.clip[1]));
    x1 = std::fmax(x1, std::fmin(c.bounds[2], c.clip[2]));
    y1 = std::fmax(y1, std::fmin(c.bounds[3], c.clip[3]));
  }
  if (!(x0 < x1) || !(y0 < y1)) return std::nullopt;
  const auto px = [](float v) { return static_cast<std::int32_t>(std::clamp(v, -1.0e9f, 1.0e9f)); };
  return welmo_core::damage::DamageRect{px(std::floor(x0)), px(std::floor(y0)), px(std::ceil(x1)), px(std::ceil(y1))};
}

bool same_commands(std::span<const welmo_math::draw_cmd::DrawCmd> a, std::span<const welmo_math::draw_cmd::DrawCmd> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace

void Runner::apply_devtools_overlays() {
  if (!hooks_.devtools_overlays) return;
  overlay_cmds_.clear();
  // Read from the frame as it will be drawn: this frame's list, damage and
  // meshes, not the last one's.
  hooks_.devtools_overlays(ctx_, theme_.current(), overlay_cmds_);
  if (!same_commands(overlay_cmds_, drawn_overlay_)) {
    // The overlays are no part of the laid-out frame, so its damage knows
    // nothing of them: where they were and where they are is drawn again,
    // and one more frame shows what they make of this one's changes.
    for (const auto* list : {&drawn_overlay_, &overlay_cmds_})
      if (const auto r = touched(*list)) ctx_.damage.invalidate_rect(*r, width_, height_);
    ctx_.wants_another_frame = 1;
  }
  ctx_.display_list.insert(ctx_.display_list.end(), overlay_cmds_.begin(), overlay_cmds_.end());
  drawn_overlay_.swap(overlay_cmds_);
}

welmo_platform::window_handler::FrameOutcome Runner::present_cpu(const frame::EffectParams& effects, bool full, float dt,
                                                 std::uint32_t build_us, Instant draw_start) {
  images_.convert_video_frames();
  texture_views_.clear();
  images_.list_textures(texture_views_);
  texture_entries_.clear();
  for (const auto& t : texture_views_)
    texture_entries_.push_back({t.pixels.data(), t.pixels.size(), t.texture, t.w, t.h});

  if (!cpu_) cpu_.emplace(welmo_cpu::renderer::CpuRenderer::make(width_, height_));
  cpu_->resize(width_, height_);
  const auto& pointer = ctx_.input.pointer_pos;
  cpu_->pointer_pos = {pointer.x * ctx_.scale, pointer.y * ctx_.scale};
  cpu_->glass_optics = {effects[0], effects[1], effects[2], effects[3]};
  cpu_->glass_optics2 = {effects[4], effects[5], effects[6], effects[7]};
  cpu_->time_secs = static_cast<float>(ctx_.elapsed);
  {
    SharedHold hold(text_guard_);
    const auto& mask = text_.atlas().mask();
    const auto& colour = text_.atlas().colour();
    const welmo_cpu::renderer::AtlasViews atlases{{mask.pixels.data(), mask.pixels.size(), mask.side, mask.side},
                                        {colour.pixels.data(), colour.pixels.size(), colour.side, colour.side}};
    const welmo_cpu::renderer::MeshInput meshes{ctx_.meshes.mesh_vertices, ctx_.meshes.mesh_indices, ctx_.meshes.meshes,
                                      static_cast<std::size_t>(ctx_.base_mesh_count),
                                      static_cast<std::size_t>(ctx_.overlay_start)};
    cpu_->render(ctx_.display_list, damage_, theme_.current().bg_canvas, atlases, texture_entries_, meshes);
  }
  // The renderer drew more than the damage around glass: all of it shows.
  if (cpu_->frame_completed && !cpu_->drawn_damage.empty()) damage_ = cpu_->drawn_damage;
  // A frame that failed part-way leaves stale tiles: draw all next time.
  if (!cpu_->frame_completed) ctx_.damage.force_full = true;
  if (full) {
    cpu_->read_pixels(pixel_copy_);
    if (app_) app_->on_frame_pixels(cpu_->width, cpu_->height, pixel_copy_);
  }
  if (backend_) {
    auto presented = backend_->present_cpu_frame(cpu_->pixels, cpu_->width, cpu_->height, damage_);
    if (presented) {
      update_frame_stats(dt, build_us, micros_since(draw_start, now()));
      return gpu_presented();
    }
    log_gpu_event(fmt::format("frame {}: present_cpu_bgra {}", frames_rendered_, presented.error().text()));
    drop_backend();
    if (presented.error().kind() == welmo_hal::backend::BackendError::Kind::DeviceLost && !software_)
      gpu_retry_pending_ = true;
    request_repaint();
  }
  update_frame_stats(dt, build_us, micros_since(draw_start, now()));
  welmo_platform::window_handler::FrameOutcome out;
  out.state = welmo_platform::window_handler::FrameOutcome::kCpuFrame;
  out.frame.pixels = {reinterpret_cast<const std::uint8_t*>(cpu_->pixels.data()), cpu_->pixels.size() * 4};
  out.frame.width = cpu_->width;
  out.frame.height = cpu_->height;
  out.frame.damage = damage_;
  return out;
}

void Runner::update_frame_stats(float dt, std::uint32_t build_us, std::uint32_t present_us) {
  stats_.frames_rendered = frames_rendered_;
  stats_.redraw_calls = redraw_calls_;
  stats_.build_us = build_us;
  stats_.present_us = present_us;
  stats_.layout_us = ctx_.stats.layout_us;
  stats_.asset_bytes = assets_.memory_bytes();
  stats_.failures = failures_.count;
  stats_.task_outcomes_dropped = tasks_.dropped_outcomes();
  stats_.mesh_triangles = ctx_.meshes.mesh_indices.size() / 3;
  stats_.mesh_batches = ctx_.meshes.meshes.size();
  stats_.heap_bytes = ctx_.stats.arena_bytes;
  stats_.conflicts = 0;
  {
    SharedHold hold(text_guard_);
    stats_.r8_atlas_occupancy = plane_occupancy(text_.atlas().mask());
    stats_.rgba_atlas_occupancy = plane_occupancy(text_.atlas().colour());
  }
  if (std::isfinite(dt) && dt > 0.00001f) {
    const float x = std::clamp(1.0f / dt, 1.0f, 1000.0f);
    stats_.fps = stats_.fps <= 0.0f ? x : 0.1f * x + 0.9f * stats_.fps;
  }
  if (backend_ && !software_) {
    const auto g = backend_->frame_stats();
    stats_.gpu_time_ns = g.gpu_time_ns;
    stats_.draw_calls = g.draw_calls;
    stats_.draws_skipped = g.reserved_count;
  }
  if (cpu_) {
    const auto& r = cpu_->stats;
    stats_.tiles_drawn = r.tiles_dirty;
    stats_.tiles_culled = r.tiles_clean;
    stats_.raster_us = r.frame_micros;
    stats_.overdraw = r.avg_draws_per_tile;
    stats_.frosted = r.backdrop_builds;
    stats_.subpixel = 0;
  }
  if (hooks_.devtools_record_frame && hooks_.devtools_open && hooks_.devtools_open())
    hooks_.devtools_record_frame(stats_);
}

bool Runner::wants_animation_frame() {
  if (gpu_retry_pending_ && !software_ && gpu_retry_countdown_ == 0) return true;
  if (theme_.running()) return true;
  if (keep_animating_ != 0) return true;
  if (ctx_.springs_animating != 0) return true;
  if (ctx_.springs.first_active() != nullptr || ctx_.wants_another_frame != 0) return true;
  if (ctx_.input.long_press_timer > 0.0f && !ctx_.input.long_press_fired) return true;
  return false;
}

welmo_platform::window_handler::Deadline Runner::next_deadline() { return next_deadline_; }

}  // namespace welmo::runner
