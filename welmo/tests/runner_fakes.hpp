/*
 * Lets a test steer the runner and read afterwards what it did. FakeApp and FakeBackend write to
 * logs that the test shares, so the records survive when the runner drops either object. Answers
 * travel the other way: the test queues them, a scripted call takes the front one, and an empty
 * queue means success. BackendScript builds its back ends on one log, so a replaced back end and
 * its successor report to the same lists. The closures from BackendScript and ManualClock capture
 * `this`, so both objects must outlive the runner and stay at their address.
 */
#pragma once
// Test doubles of the runner's collaborators: an application that records
// what the runner tells it, and a scripted GPU back end that records what it
// is handed.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "welmo-hal/backend.hpp"
#include "welmo-hal/frame.hpp"
#include "welmo/runner.hpp"

namespace welmo_test {

// Holds traffic in both directions. FakeApp fills the counters and lists; the test sets the
// scripts, the cursor and IME answers and on_destroy. Those are read at the moment of the call, so
// a test can change them between frames.
struct AppLog {
  std::uint32_t starts = 0;
  std::vector<welmo::runner::SystemEvent> events;
  std::vector<std::string> failures;
  // The text of each notice with its error flag, in order of arrival.
  std::vector<std::pair<std::string, bool>> gpu_notices;
  // One inner list per drop, so two drops of one file differ from one drop of two files.
  std::vector<std::vector<std::string>> drops;
  // Counts main-window frames; viewport frames run their script without being counted.
  std::uint32_t frames = 0;
  std::function<void(welmo::frame::FrameEnv&)> frame_script;  // what each frame does
  std::function<void(welmo::frame::FrameEnv&)> viewport_frame_script;  // what each viewport frame does
  std::vector<std::array<std::uint32_t, 2>> pixel_frames;  // sizes handed to on_frame_pixels
  // nullopt here and in the two IME fields is returned as it is, meaning the application overrides
  // nothing.
  std::optional<welmo_platform::CursorIcon> cursor;
  std::optional<std::array<float, 4>> ime_area;
  std::optional<std::array<std::int32_t, 2>> ime_point;
  std::function<void()> on_destroy;  // runs when the runner drops the application
};

// Shares its log with the test, so the log outlives the runner that owns
// the application.
class FakeApp final : public welmo::runner::WelmoApp {
 public:
  explicit FakeApp(std::shared_ptr<AppLog> log) : log_(std::move(log)) {}
  ~FakeApp() override {
    // log_ is released after this body ends, so the callback can still use the log.
    if (log_->on_destroy) log_->on_destroy();
  }
  // A copy would share the log and run on_destroy a second time when it is destroyed.
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  void frame(welmo::frame::FrameEnv& env) override {
    // Counted before the script runs, so a script reading `frames` sees its own frame's number,
    // starting at 1.
    ++log_->frames;
    if (log_->frame_script) log_->frame_script(env);
  }
  void viewport_frame(welmo::frame::FrameEnv& env) override {
    if (log_->viewport_frame_script) log_->viewport_frame_script(env);
  }
  // Keeps the size and drops the pixels, so a test can tell that pixels arrived and how large, but
  // not what they showed.
  void on_frame_pixels(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t>) override {
    log_->pixel_frames.push_back({w, h});
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override { ++log_->starts; }
  void on_system_event(const welmo::runner::SystemEvent& e) override { log_->events.push_back(e); }
  void on_files_dropped(std::span<const std::string> paths) override {
    // The span only views the caller's strings, so the paths are copied to stay readable after the
    // call.
    log_->drops.emplace_back(paths.begin(), paths.end());
  }
  void on_failure(std::string_view m) override { log_->failures.emplace_back(m); }
  void on_gpu_notice(std::string_view text, bool is_error) override {
    log_->gpu_notices.emplace_back(std::string(text), is_error);
  }
  std::optional<welmo_platform::CursorIcon> cursor_override() override { return log_->cursor; }
  std::optional<std::array<float, 4>> ime_area_override() override { return log_->ime_area; }
  std::optional<std::array<std::int32_t, 2>> ime_point_override() override { return log_->ime_point; }

 private:
  std::shared_ptr<AppLog> log_;
};

// What one sync_rgba_textures call was handed: the updates and the ids listed as live.
struct UploadCall {
  struct Record {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t len = 0;
    std::uint64_t dirty_count = 0;
    // Stands in the record for the pixel pointer, whose memory belongs to the caller and may be
    // gone by the time a test looks.
    bool has_pixels = false;
    friend bool operator==(const Record&, const Record&) = default;
  };
  std::vector<Record> records;
  std::vector<std::uint32_t> live;
};

// Shared by the back ends made on it. The answer queues belong to the log and not to one back end,
// so an answer left unused by a dropped back end goes to the next one.
struct BackendLog {
  std::uint32_t created = 0;  // back ends made on this log; each takes the next serial
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
  std::vector<std::uint8_t> colour_modes;
  std::vector<UploadCall> uploads;
  // The live ids of each external-texture call; the descriptions passed with them are not kept.
  std::vector<std::vector<std::uint32_t>> external_calls;
  std::uint32_t host_flushes = 0;
  // Scripted answers: resize results in order (success once they run out).
  std::deque<welmo_hal::backend::BackendResult<>> resize_results;
  std::deque<welmo_hal::backend::BackendResult<>> attach_results;
  std::uint32_t attaches = 0;
  // Frames: the damage each render got, read-back renders, CPU presents,
  // and scripted render and present answers in order (success once they
  // run out).
  std::vector<std::vector<welmo_core::damage::DamageRect>> renders;
  // A read-back render is also listed in `renders`, so this number is part of that list's length
  // and not in addition to it.
  std::uint32_t read_backs = 0;
  std::uint32_t cpu_presents = 0;
  std::vector<welmo_hal::backend::GlassParams> glass;  // the effect parameters of each GPU frame
  // Plain renders and read-back renders draw from this one queue, so entries must follow the order
  // in which the two kinds are called.
  std::deque<welmo_hal::backend::BackendResult<>> render_results;
  std::deque<welmo_hal::backend::BackendResult<>> present_results;
  // Secondary viewports: the ids each operation got, and scripted answers of
  // creation, rendering and CPU presents in order (success once they run out).
  std::vector<std::uint64_t> viewport_creates;
  // Viewport resizes and removals have no answer queue and succeed every time.
  std::vector<std::uint64_t> viewport_resizes;
  std::vector<std::pair<std::uint64_t, std::vector<welmo_core::damage::DamageRect>>> viewport_renders;
  std::vector<std::uint64_t> viewport_presents;
  std::vector<std::uint64_t> viewport_removes;
  std::deque<welmo_hal::backend::BackendResult<>> viewport_create_results;
  std::deque<welmo_hal::backend::BackendResult<>> viewport_render_results;
  std::deque<welmo_hal::backend::BackendResult<>> viewport_present_results;
};

// Only `render` and `render_with_read_back` add to the list of main-window renders.
// `render_frame`, the main-window variants without meshes and `render_and_read_back` succeed
// without leaving a trace, so a test that counts renders does not see them.
class FakeBackend final : public welmo_hal::backend::GpuBackend {
 public:
  using BackendResult = welmo_hal::backend::BackendResult<>;
  // log_ is declared before serial_ and so is ready when serial_ counts up `created`; the
  // parameter has been moved from by then. The first serial is 1, which leaves 0 free to mean no
  // back end.
  FakeBackend(std::shared_ptr<BackendLog> log, bool external_textures, std::uint8_t hdr = 0)
      : log_(std::move(log)), external_(external_textures), hdr_(hdr), serial_(++log_->created) {}

  // Which back end this is: an address can be handed out again once the
  // one before it is freed, a serial is not.
  std::uint32_t serial() const { return serial_; }

  welmo_hal::backend::AdapterInfo adapter_info() const override {
    // Only the name and the HDR mode are filled in; the rest keeps its defaults.
    welmo_hal::backend::AdapterInfo a;
    a.name = "fake";
    a.hdr = hdr_;
    return a;
  }
  void set_present_sync(std::uint8_t) override {}
  void set_color_mode(std::uint8_t mode) override { log_->colour_modes.push_back(mode); }
  welmo_hal::backend::GpuFrameStats frame_stats() const override { return {}; }
  void sync_rgba_textures(std::span<const welmo_hal::textures::RgbaTextureUpdate> updates,
                          std::span<const std::uint32_t> live) override {
    UploadCall call;
    for (const auto& u : updates)
      call.records.push_back({u.id, u.width, u.height, u.len, u.dirty_count, u.pixels != nullptr});
    // The ids are copied because the span is only a view of the caller's data.
    call.live.assign(live.begin(), live.end());
    log_->uploads.push_back(std::move(call));
  }
  bool supports_external_textures() const override { return external_; }
  void sync_external_textures(std::span<const welmo_hal::textures::ExternalTextureDesc>,
                              std::span<const std::uint32_t> live) override {
    log_->external_calls.emplace_back(live.begin(), live.end());
  }
  std::optional<std::uint64_t> adapter_luid() const override { return std::nullopt; }
  BackendResult resize(std::uint32_t w, std::uint32_t h) override {
    // Logged before the answer is looked up, so a resize that is scripted to fail still appears in
    // the list.
    log_->resizes.emplace_back(w, h);
    if (log_->resize_results.empty()) return {};
    BackendResult r = std::move(log_->resize_results.front());
    log_->resize_results.pop_front();
    return r;
  }
  BackendResult render_frame(const welmo_hal::backend::FrameInput&) override { return {}; }
  welmo_hal::backend::BackendResult<welmo_hal::backend::ReadBack> read_back() override { return welmo_hal::backend::ReadBack{}; }
  void set_frame_params(float, float, float) override {}
  void set_glass_params(const welmo_hal::backend::GlassParams& p) override { log_->glass.push_back(p); }
  std::optional<welmo_hal::backend::HANDLE> frame_latency_waitable() override { return std::nullopt; }
  welmo_hal::backend::BackendResult<welmo_hal::backend::ReadBack> render_and_read_back(const welmo_hal::backend::FrameInput&) override {
    return welmo_hal::backend::ReadBack{};
  }
  BackendResult render_no_meshes(const welmo_hal::backend::FrameInput&, const welmo_hal::backend::MeshLayer&) override { return {}; }
  BackendResult render(const welmo_hal::backend::FrameInput& frame, const welmo_hal::backend::MeshLayer&) override {
    // The damage rectangles are copied out of the frame, which is only borrowed for the call.
    log_->renders.emplace_back(frame.damage.begin(), frame.damage.end());
    return next(log_->render_results);
  }
  welmo_hal::backend::BackendResult<welmo_hal::backend::ReadBack> render_with_read_back_no_meshes(
      const welmo_hal::backend::FrameInput&, const welmo_hal::backend::MeshLayer&) override {
    return welmo_hal::backend::ReadBack{};
  }
  welmo_hal::backend::BackendResult<welmo_hal::backend::ReadBack> render_with_read_back(const welmo_hal::backend::FrameInput& frame,
                                                                      const welmo_hal::backend::MeshLayer&) override {
    log_->renders.emplace_back(frame.damage.begin(), frame.damage.end());
    ++log_->read_backs;
    // A scripted failure is passed on as the read-back's error. The render and the read-back have
    // been counted by then.
    if (auto r = next(log_->render_results); !r) return std::unexpected(r.error());
    // A tiny image of 2 by 1 pixels at four bytes each, which makes the 8 zero bytes.
    return welmo_hal::backend::ReadBack{2, 1, std::vector<std::uint8_t>(8, 0)};
  }
  BackendResult create_viewport(std::uint64_t id, welmo_hal::backend::SurfaceHandle, std::uint32_t, std::uint32_t) override {
    // The id is recorded even when the scripted answer is an error, so the list shows attempts and
    // not living viewports.
    log_->viewport_creates.push_back(id);
    return next(log_->viewport_create_results);
  }
  BackendResult resize_viewport(std::uint64_t id, std::uint32_t, std::uint32_t) override {
    log_->viewport_resizes.push_back(id);
    return {};
  }
  BackendResult present_cpu_frame(std::span<const std::uint32_t>, std::uint32_t, std::uint32_t,
                                  std::span<const welmo_core::damage::DamageRect>) override {
    ++log_->cpu_presents;
    return next(log_->present_results);
  }
  BackendResult present_viewport_cpu_frame(std::uint64_t id, std::span<const std::uint32_t>, std::uint32_t,
                                           std::uint32_t, std::span<const welmo_core::damage::DamageRect>) override {
    log_->viewport_presents.push_back(id);
    return next(log_->viewport_present_results);
  }
  BackendResult render_viewport_no_meshes(std::uint64_t, const welmo_hal::backend::FrameInput&,
                                          const welmo_hal::backend::MeshLayer&) override {
    return {};
  }
  BackendResult render_viewport(std::uint64_t id, const welmo_hal::backend::FrameInput& frame,
                                const welmo_hal::backend::MeshLayer&) override {
    // Main-window damage goes to `renders` and viewport damage here, paired with its id, so frames
    // of several viewports can be told apart.
    log_->viewport_renders.emplace_back(id, std::vector<welmo_core::damage::DamageRect>(frame.damage.begin(), frame.damage.end()));
    return next(log_->viewport_render_results);
  }
  BackendResult remove_viewport(std::uint64_t id) override {
    log_->viewport_removes.push_back(id);
    return {};
  }
  void on_host_flush() override { ++log_->host_flushes; }
  BackendResult attach_surface(welmo_hal::backend::SurfaceHandle, std::uint32_t, std::uint32_t) override {
    // Counts adoptions of a new surface by an existing back end, whether they succeed or not. A
    // queued error makes the adoption fail.
    ++log_->attaches;
    if (log_->attach_results.empty()) return {};
    BackendResult r = std::move(log_->attach_results.front());
    log_->attach_results.pop_front();
    return r;
  }
  void begin_debug_event(std::string_view) override {}
  void end_debug_event() override {}
  void set_transforms(std::span<const welmo_hal::backend::Transform>) override {}
  void set_rounded_clips(std::span<const welmo_hal::backend::RoundedClip>) override {}
  void upload_gradient_lut(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {}
  void set_msaa(std::uint8_t) override {}
  BackendResult render_with_mesh_records(const welmo_hal::backend::FrameInput&, const welmo_hal::backend::MeshRecordLists*) override {
    return {};
  }

 private:
  // Takes one scripted answer. The front is moved out before pop_front destroys it, and an empty
  // queue gives success, so a test scripts just the calls up to the last failure it wants.
  static BackendResult next(std::deque<BackendResult>& script) {
    if (script.empty()) return {};
    BackendResult r = std::move(script.front());
    script.pop_front();
    return r;
  }

  std::shared_ptr<BackendLog> log_;
  bool external_;
  std::uint8_t hdr_;
  std::uint32_t serial_;
};

// A back-end factory whose answers are scripted in order: nullopt creates a
// FakeBackend sharing `log`, an error fails. Counts the calls.
struct BackendScript {
  std::shared_ptr<BackendLog> log = std::make_shared<BackendLog>();
  // A nullopt uses up one turn: nullopt followed by an error lets the first creation succeed and
  // the second fail.
  std::deque<std::optional<welmo_hal::backend::BackendError>> answers;
  std::uint32_t calls = 0;
  bool external_textures = true;
  std::uint8_t hdr = 0;  // the adapters' HDR output mode

  welmo::runner::BackendFactory factory() {
    // The surface and the size are ignored. Queue, log and flags are read when the closure is
    // called, so a test can still set `answers` or `hdr` after the runner has been made.
    return [this](welmo_hal::backend::SurfaceHandle, std::uint32_t, std::uint32_t)
               -> welmo_hal::backend::BackendResult<std::unique_ptr<welmo_hal::backend::GpuBackend>> {
      // Counted before the answer is looked at, so failed creations are included.
      ++calls;
      // Stays nullopt when the queue is empty, which leads to a successful creation.
      std::optional<welmo_hal::backend::BackendError> answer;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      if (answer) return std::unexpected(*answer);
      return std::unique_ptr<welmo_hal::backend::GpuBackend>(std::make_unique<FakeBackend>(log, external_textures, hdr));
    };
  }
};

// A clock the test moves by hand.
struct ManualClock {
  // Starting an hour past the zero time keeps a reading apart from a default-constructed
  // MonotonicTime.
  oslayer::clock::MonotonicTime t = oslayer::clock::MonotonicTime{} + std::chrono::hours(1);
  void advance_ms(std::int64_t ms) { t += std::chrono::milliseconds(ms); }
  welmo::runner::Clock clock() {
    // Reads `t` at each call, so the runner sees an advance at its next look at the clock.
    return [this] { return t; };
  }
};

}  // namespace welmo_test
