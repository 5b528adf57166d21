// Secondary viewports: the runner's side of creating, drawing and closing
// them. The platform owns the windows; commands travel as WindowCommand.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "welmo-hal/frame.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo/frame.hpp"
#include "welmo/runner.hpp"
#include "welmo/texture_sync.hpp"

namespace welmo::viewport {

Viewport::Viewport(std::uint64_t id_in, std::uint64_t parent_in, std::string title_in, float logical_w,
                   float logical_h, std::uint32_t w, std::uint32_t h, float scale_in,
                   const welmo_theme::tokens::ThemeTokens& tokens, oslayer::clock::MonotonicTime now)
    : id(id_in),
      parent(parent_in),
      title(std::move(title_in)),
      ctx(welmo_core::context::Context::make(logical_w, logical_h, scale_in)),
      last_frame(now),
      theme(tokens),
      width(w),
      height(h),
      scale(scale_in) {}

bool theme_identity_differs(const welmo_theme::tokens::ThemeTokens& a, const welmo_theme::tokens::ThemeTokens& b) noexcept {
  return a.variant != b.variant || a.is_high_contrast != b.is_high_contrast ||
         a.color_blind_mode != b.color_blind_mode || a.reduced_motion != b.reduced_motion ||
         a.reduced_transparency != b.reduced_transparency;
}

}  // namespace welmo::viewport

namespace welmo::runner {

namespace {

using welmo::viewport::Viewport;

constexpr float kDefaultViewportWidth = 640.0f;
constexpr float kDefaultViewportHeight = 480.0f;

float logical_side(float v, float fallback) { return std::isfinite(v) ? std::max(v, 1.0f) : fallback; }

std::uint32_t physical_side(float logical, float scale, float fallback) {
  const double p = std::round(static_cast<double>(logical) * static_cast<double>(scale));
  if (!std::isfinite(p)) return static_cast<std::uint32_t>(fallback);
  if (p >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::max(p, 1.0));
}

bool valid(float s) { return std::isfinite(s) && s > 0.0f; }

}  // namespace

Viewport* Runner::find_viewport(std::uint64_t id) noexcept {
  for (auto& v : viewports_)
    if (v->id == id) return v.get();
  return nullptr;
}

void Runner::apply_window_commands(std::span<const welmo_core::frame_start::WindowCommand> commands) {
  for (const welmo_core::frame_start::WindowCommand& c : commands) {
    if (c.viewport == 0 || c.close != 0) continue;
    const float lw = logical_side(c.width, kDefaultViewportWidth);
    const float lh = logical_side(c.height, kDefaultViewportHeight);
    if (Viewport* v = find_viewport(c.viewport)) {
      if (!c.title.empty()) v->title = c.title;
      if (c.parent != 0) v->parent = c.parent;
      continue;
    }
    viewports_.push_back(std::make_unique<Viewport>(
        c.viewport, c.parent, c.title, lw, lh, physical_side(lw, scale_, kDefaultViewportWidth),
        physical_side(lh, scale_, kDefaultViewportHeight), scale_, theme_.current(), now()));
  }
}

void Runner::push_viewport_input(std::uint64_t id, std::span<const welmo_core::input::InputEvent> events) {
  if (id == 0 || events.empty()) return;
  Viewport* v = find_viewport(id);
  if (v == nullptr) {
    v = viewports_
            .emplace_back(std::make_unique<Viewport>(
                id, 0, std::string(), kDefaultViewportWidth, kDefaultViewportHeight,
                static_cast<std::uint32_t>(kDefaultViewportWidth), static_cast<std::uint32_t>(kDefaultViewportHeight),
                scale_, theme_.current(), now()))
            .get();
  }
  v->queue.insert(v->queue.end(), events.begin(), events.end());
}

void Runner::close_viewport(std::uint64_t id) {
  std::vector<std::uint64_t> stack{id};
  std::vector<std::uint64_t> visited;
  while (!stack.empty()) {
    const std::uint64_t cur = stack.back();
    stack.pop_back();
    if (std::ranges::find(visited, cur) != visited.end()) continue;
    visited.push_back(cur);
    for (const auto& v : viewports_)
      if (v->parent == cur && std::ranges::find(visited, v->id) == visited.end()) stack.push_back(v->id);
  }
  for (const std::uint64_t vid : visited) {
    const auto it = std::ranges::find_if(viewports_, [&](const auto& v) { return v->id == vid; });
    if (it != viewports_.end()) viewports_.erase(it);
    if (backend_) (void)backend_->remove_viewport(vid);
    if (vid != id) {
      welmo_core::frame_start::WindowCommand close;
      close.viewport = vid;
      close.close = 1;
      ctx_.window_commands.push_back(std::move(close));
    }
  }
}

std::optional<welmo_platform::window_handler::CpuFrame> Runner::viewport_cpu_frame(std::uint64_t id) {
  Viewport* v = find_viewport(id);
  if (v == nullptr || !v->cpu) return std::nullopt;
  welmo_platform::window_handler::CpuFrame f;
  f.pixels = {reinterpret_cast<const std::uint8_t*>(v->cpu->pixels.data()), v->cpu->pixels.size() * 4};
  f.width = v->cpu->width;
  f.height = v->cpu->height;
  f.damage = v->ctx.damage.rects;
  return f;
}

void Runner::render_viewport(Viewport& v, const welmo_theme::tokens::ThemeTokens& frame_theme, bool full) {
  images_.convert_video_frames();
  texture_views_.clear();
  images_.list_textures(texture_views_);
  texture_entries_.clear();
  for (const auto& t : texture_views_)
    texture_entries_.push_back({t.pixels.data(), t.pixels.size(), t.texture, t.w, t.h});
  if (!v.cpu) v.cpu.emplace(welmo_cpu::renderer::CpuRenderer::make(v.width, v.height));
  v.cpu->resize(v.width, v.height);
  const frame::EffectParams effects = frame::effect_params(frame_theme, v.ctx.scale, low_power_ && options_.power_saving, options_.backdrop);
  v.cpu->glass_optics = {effects[0], effects[1], effects[2], effects[3]};
  v.cpu->glass_optics2 = {effects[4], effects[5], effects[6], effects[7]};
  v.cpu->time_secs = static_cast<float>(v.ctx.elapsed);
  const std::vector<welmo_core::damage::DamageRect> whole{
      {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(v.width, INT32_MAX)),
       static_cast<std::int32_t>(std::min<std::uint32_t>(v.height, INT32_MAX))}};
  {
    const bool held = text_guard_.try_shared();
    const auto& mask = text_.atlas().mask();
    const auto& colour = text_.atlas().colour();
    const welmo_cpu::renderer::AtlasViews atlases{{mask.pixels.data(), mask.pixels.size(), mask.side, mask.side},
                                        {colour.pixels.data(), colour.pixels.size(), colour.side, colour.side}};
    const welmo_cpu::renderer::MeshInput meshes{v.ctx.meshes.mesh_vertices, v.ctx.meshes.mesh_indices, v.ctx.meshes.meshes,
                                      static_cast<std::size_t>(v.ctx.base_mesh_count),
                                      static_cast<std::size_t>(v.ctx.overlay_start)};
    v.cpu->render(v.ctx.display_list, full ? whole : v.ctx.damage.rects, frame_theme.bg_canvas, atlases,
                  texture_entries_, meshes);
    if (held) text_guard_.release_shared();
  }
  if (!v.cpu->frame_completed) v.ctx.damage.force_full = true;
  if (full) {
    v.cpu->read_pixels(pixel_copy_);
    if (app_) app_->on_frame_pixels(v.cpu->width, v.cpu->height, pixel_copy_);
  }
}

void Runner::render_viewport_cpu(std::size_t index, const welmo_theme::tokens::ThemeTokens& frame_theme) {
  if (index < viewports_.size()) render_viewport(*viewports_[index], frame_theme, true);
}

std::optional<std::uint8_t> Runner::redraw_viewport_gpu(Viewport& v, SurfaceHandle surface,
                                                        const welmo_theme::tokens::ThemeTokens& frame_theme,
                                                        bool forced) {
  using welmo_hal::backend::BackendError;
  using welmo_platform::window_handler::FrameOutcome;
  const welmo::viewport::ViewportId vid{v.id};
  bool fresh_chain = false;
  if (!v.swap_chain_created) {
    auto created = backend_->create_viewport(v.id, surface, v.width, v.height);
    if (!created) {
      if (created.error().kind() == BackendError::Kind::DeviceLost) {
        log_gpu_event(fmt::format("frame {}: secondary DeviceLost create({})", frames_rendered_, vid));
        drop_backend();
        if (!software_) gpu_retry_pending_ = true;
        mark_all_uploads();
      } else {
        log_gpu_event(fmt::format("frame {}: secondary create({}) {}", frames_rendered_, vid, created.error().text()));
      }
      return FrameOutcome::kNothing;
    }
    v.swap_chain_created = true;
    v.ctx.repaint_requested = 1;
    fresh_chain = true;
  }
  // Software rendering keeps the swap chain but fills it with CPU pixels.
  if (software_) return std::nullopt;

  (void)texture_sync::sync_textures(images_, *backend_, texture_sync_);
  const frame::EffectParams effects =
      frame::effect_params(frame_theme, v.ctx.scale, low_power_ && options_.power_saving, options_.backdrop);
  // A new swap chain holds nothing yet, so its first frame covers it whole.
  const std::vector<welmo_core::damage::DamageRect> whole{
      {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(v.width, INT32_MAX)),
       static_cast<std::int32_t>(std::min<std::uint32_t>(v.height, INT32_MAX))}};
  const bool full = fresh_chain || forced || v.ctx.damage.full_frame;
  welmo_hal::backend::BackendResult<> rendered;
  {
    const bool held = text_guard_.try_shared();
    const auto& mask = text_.atlas().mask();
    const auto& colour = text_.atlas().colour();
    const welmo_hal::backend::FrameInput input{
        .commands = v.ctx.display_list,
        .damage = full ? std::span<const welmo_core::damage::DamageRect>(whole)
                       : std::span<const welmo_core::damage::DamageRect>(v.ctx.damage.rects),
        .glyph = {mask.pixels, mask.side, mask.side, {}},
        .color = {colour.pixels, colour.side, colour.side, {}},
        .clear_color = frame_theme.bg_canvas,
    };
    welmo_hal::backend::MeshLayer meshes;
    meshes.mode = welmo_hal::backend::MeshLayer::kShort;
    meshes.records = v.ctx.meshes.meshes;
    meshes.vertices = v.ctx.meshes.mesh_vertices;
    meshes.indices = v.ctx.meshes.mesh_indices;
    meshes.split_meshes = v.ctx.base_mesh_count;
    meshes.split_primitives = v.ctx.overlay_start;
    const auto& pointer = v.ctx.input.pointer_pos;
    backend_->set_frame_params(pointer.x * v.ctx.scale, pointer.y * v.ctx.scale, static_cast<float>(v.ctx.elapsed));
    backend_->set_glass_params(effects);
    rendered = backend_->render_viewport(v.id, input, meshes);
    if (held) text_guard_.release_shared();
  }
  if (rendered) {
    if (forced) render_viewport(v, frame_theme, true);
    return FrameOutcome::kPresentedByGpu;
  }
  mark_all_uploads();
  if (rendered.error().kind() == BackendError::Kind::DeviceLost) {
    log_gpu_event(fmt::format("frame {}: secondary DeviceLost present({})", frames_rendered_, vid));
    drop_backend();
    gpu_retry_pending_ = true;
  } else {
    log_gpu_event(fmt::format("frame {}: secondary present({}) {}", frames_rendered_, vid, rendered.error().text()));
    v.swap_chain_created = false;
  }
  return std::nullopt;
}

std::uint8_t Runner::redraw_viewport(std::uint64_t id, SurfaceHandle surface, std::uint32_t width_in,
                                     std::uint32_t height_in, float scale_in) {
  using welmo_platform::window_handler::FrameOutcome;
  if (id == 0) return FrameOutcome::kNothing;
  const float scale = std::clamp(valid(scale_in) ? scale_in : valid(scale_) ? scale_ : 1.0f, 0.5f, 8.0f);
  const std::uint32_t width = std::max<std::uint32_t>(width_in, 1);
  const std::uint32_t height = std::max<std::uint32_t>(height_in, 1);
  const float lw = std::max(1.0f, static_cast<float>(width) / scale);
  const float lh = std::max(1.0f, static_cast<float>(height) / scale);
  Viewport* vp = find_viewport(id);
  if (vp == nullptr)
    vp = viewports_
             .emplace_back(std::make_unique<Viewport>(id, 0, std::string(), lw, lh, width, height, scale,
                                                      theme_.current(), now()))
             .get();
  Viewport& v = *vp;

  // 4: size.
  if (width != v.width || height != v.height || std::fabs(scale - v.scale) > 0.0001f) {
    v.ctx.repaint_requested = 1;
    if (v.swap_chain_created && backend_) (void)backend_->resize_viewport(id, width, height);
  }
  v.width = width;
  v.height = height;
  v.scale = scale;
  v.ctx.viewport = {lw, lh};
  v.ctx.scale = scale;

  // 5: frame time.
  const auto t = now();
  float dt = std::min(std::chrono::duration<float>(t - v.last_frame).count(), 0.1f);
  if (!(std::isfinite(dt) && dt > 0.0f)) dt = 1.0f / 120.0f;
  v.last_frame = t;

  // 6-7: input and paste.
  v.ctx.form_factor = static_cast<std::uint8_t>(form_factor_);
  v.ctx.begin_frame(v.queue, dt);
  v.queue.clear();
  if (options_.form_factor != run_options::kFormFactorAuto) v.ctx.form_factor = static_cast<std::uint8_t>(form_factor_);
  if (v.ctx.paste_shortcut_pending()) {
    if (hooks_.clipboard_get) {
      if (auto text = hooks_.clipboard_get()) v.ctx.clipboard_in = std::move(*text);
    } else if (auto text = welmo_platform::win32::clipboard_get_text()) {
      v.ctx.clipboard_in = std::move(*text);
    }
  }

  // 8: theme, following the main window or the viewport's own variant.
  welmo_theme::tokens::ThemeTokens wanted = theme_.current();
  if (v.theme_request != viewport::kFollowMainTheme) {
    wanted = welmo_theme::tokens::ThemeTokens::base_variant(static_cast<welmo_theme::tokens::ThemeVariant>(v.theme_request));
    wanted.set_form_factor(form_factor_);
  }
  if (viewport::theme_identity_differs(wanted, v.theme.target())) {
    v.theme.start(wanted, wanted.reduced_motion || surface.kind == SurfaceHandle::kNone);
  }
  if (v.theme.running()) {
    (void)v.theme.step(dt);
    v.ctx.repaint_requested = 1;
  }

  // 9-10: the application's viewport frame.
  const std::array<float, 4> insets =
      frame::frame_insets(v.ctx.safe_insets, form_factor_, v.ctx.viewport[0], v.ctx.viewport[1]);
  welmo_theme::tokens::ThemeTokens frame_theme = v.theme.current();
  if (low_power_ && options_.power_saving) {
    frame_theme.enable_frosted_backdrop = false;
    frame_theme.enable_liquid_glass = false;
  }
  bool software_request = software_;
  const bool software_before = software_;
  frame::FrameEnv env = frame_env(v.ctx, frame_theme, v.departures, id, backend_ ? "gpu" : "cpu", dt, frames_rendered_,
                            insets, software_request, wake_handle());
  if (app_) app_->viewport_frame(env);

  // 11: the viewport's runner commands.
  std::optional<welmo_theme::tokens::ThemeVariant> command_variant;
  for (welmo_core::frame_start::RunnerCommand& c : std::exchange(v.ctx.runner_commands, {})) {
    using K = welmo_core::frame_start::RunnerCommand::Kind;
    switch (c.kind) {
      case K::LogLine:
        if (hooks_.devtools_log) {
          hooks_.devtools_log(c.text, c.value, std::min<std::uint8_t>(c.level, 4));
          // Its toast is drawn in the main window's next frame.
          ctx_.wants_another_frame = 1;
        }
        break;
      case K::SetThemeVariant:
        command_variant = static_cast<welmo_theme::tokens::ThemeVariant>(c.variant > 3 ? 0 : c.variant);
        break;
      case K::SetSoftwareRendering: software_request = c.flag; break;
      case K::FullRedraw: v.force_redraw = true; break;
      case K::CloseViewport: {
        welmo_core::frame_start::WindowCommand close;
        close.viewport = id;
        close.close = 1;
        ctx_.window_commands.push_back(std::move(close));
        break;
      }
    }
  }
  // 12-14
  if (env.request_frame) v.ctx.wants_another_frame = 1;
  if (v.ctx.clipboard_out) {
    const std::string out = std::move(*v.ctx.clipboard_out);
    v.ctx.clipboard_out.reset();
    if (hooks_.clipboard_set) {
      (void)hooks_.clipboard_set(out);
    } else {
      (void)welmo_platform::win32::clipboard_set_text(out);
    }
  }
  if (env.viewport_theme_request != frame::kNoViewportThemeRequest) {
    v.theme_request = env.viewport_theme_request;
    v.ctx.repaint_requested = 1;
  }
  next_deadline_ = frame::earlier(next_deadline_, env.next_deadline);
  // 15
  if (software_request != software_before) set_software_rendering(software_request);
  std::optional<welmo_theme::tokens::ThemeVariant> main_request = command_variant;
  if (env.theme_request < frame::kNoThemeRequest)
    main_request = static_cast<welmo_theme::tokens::ThemeVariant>(env.theme_request);
  if (main_request) apply_theme_mode(*main_request, surface_.kind == SurfaceHandle::kNone);

  // 16: layout and damage.
  {
    measurer::TextGuard::Exclusive hold(text_guard_);
    v.ctx.end_frame(&text_);
  }
  (void)v.departures.run(v.ctx);
  v.ctx.state_map.collect(v.ctx.frame_counter, 240);

  // 17: draw decision. A new clear colour (a theme switch and each step of
  // its transition) changes pixels no damage rectangle names: all of them.
  if (frame_theme.bg_canvas != v.drawn_canvas)
    v.ctx.damage.invalidate_rect({0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(v.width, INT32_MAX)),
                                  static_cast<std::int32_t>(std::min<std::uint32_t>(v.height, INT32_MAX))},
                                 v.width, v.height);
  v.drawn_canvas = frame_theme.bg_canvas;
  const bool forced = std::exchange(v.force_redraw, false);
  if (v.ctx.damage.bounds.empty() && !forced && v.swap_chain_created) return FrameOutcome::kNothing;

  // 18: the GPU path.
  if (surface.kind != SurfaceHandle::kNone && backend_) {
    if (auto outcome = redraw_viewport_gpu(v, surface, frame_theme, forced)) return *outcome;
  }

  // 19: the CPU path.
  render_viewport(v, frame_theme, forced);
  if (surface.kind != SurfaceHandle::kNone && backend_ && v.swap_chain_created) {
    auto presented =
        backend_->present_viewport_cpu_frame(id, v.cpu->pixels, v.cpu->width, v.cpu->height, v.ctx.damage.rects);
    if (presented) return FrameOutcome::kPresentedByGpu;
    if (presented.error().kind() == welmo_hal::backend::BackendError::Kind::DeviceLost)
      drop_backend();
    else
      v.swap_chain_created = false;
  }
  return FrameOutcome::kCpuFrame;
}

}  // namespace welmo::runner
