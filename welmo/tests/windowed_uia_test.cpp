// An automation client on its own thread against the real runner in the
// event loop: it asks the window for its root, walks the frame's tree,
// invokes a button, and the next frame shows the click while the core
// records the invoked event for that button.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "oslayer/uia_fake.hpp"
#include "oslayer/win32.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo/app_entry.hpp"

namespace windowed_uia_test {

namespace ow = oslayer::win32;
namespace uia = oslayer::uia;
namespace el = welmo_platform::win32::event_loop;
using oslayer::uia_fake::FakeAutomationCore;
using oslayer::uia_fake::FakeClient;

// What the client saw, written on its thread and read after it was joined.
struct ClientReport {
  bool found_root = false;
  bool found_button = false;
  std::vector<std::int32_t> button_runtime_id;
  oslayer::com::HRESULT invoke_result = oslayer::com::E_FAIL;
  bool event_seen = false;
};

class SaveApp final : public welmo::runner::WelmoApp {
 public:
  SaveApp(std::function<void()> first_frame, std::atomic<int>* clicks) : first_frame_(std::move(first_frame)), clicks_(clicks) {}
  void frame(welmo::frame::FrameEnv& env) override {
    welmo_core::context::Response r;
    welmo_widgets::basic::button(r, env.ctx, env.theme, "Save", {}, env.measurer);
    if (r.clicked) clicks_->fetch_add(1);
    if (first_frame_) std::exchange(first_frame_, nullptr)();
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}

 private:
  std::function<void()> first_frame_;
  std::atomic<int>* clicks_;
};

ow::HWND main_window(const ow::FakeDisplay& fake) {
  for (const ow::WindowSnapshot& s : fake.windows())
    if (s.class_name == el::kMainClass) return s.hwnd;
  return nullptr;
}

TEST(WindowedUia, AClientOnAnotherThreadInvokesAButtonAndTheCoreHearsOfIt) {
  vesk_testing::TempDir dir;
  // Real waits: the client's sent message and posts wake the loop.
  auto fake = std::make_shared<ow::FakeDisplay>(ow::FakeDisplay::ClockKind::System);
  ow::BackendScope scope(fake);
  FakeAutomationCore core;
  core.set_listening(true);
  const std::int64_t live_before = oslayer::com::live_objects();

  std::atomic<int> clicks{0};
  ClientReport report;
  std::thread client;
  const auto start_client = [&] {
    const ow::HWND hwnd = main_window(*fake);
    client = std::thread([&core, &report, &clicks, hwnd] {
      FakeClient c(core);
      {
        auto root = c.root_of(hwnd);
        report.found_root = static_cast<bool>(root);
        const auto elements = c.walk(root.get());
        const auto save = std::find_if(elements.begin(), elements.end(),
                                       [](const FakeClient::Element& e) { return e.name == "Save"; });
        if (save != elements.end()) {
          report.found_button = true;
          report.button_runtime_id = save->runtime_id;
          auto invoke = FakeClient::pattern<uia::IInvokeProvider>(save->simple.get(), uia::UIA_InvokePatternId);
          if (invoke) report.invoke_result = invoke->Invoke();
        }
      }
      // The action waits for a frame; a wake brings one.
      ow::PostMessageW(hwnd, welmo_platform::kWakeMessage, 0, 0);
      report.event_seen = core.wait_for_events(1);
      // The click shows in a frame after the action ran.
      for (int i = 0; i < 2000 && clicks.load() == 0; ++i) {
        ow::PostMessageW(hwnd, welmo_platform::kWakeMessage, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ow::PostMessageW(hwnd, ow::WM_CLOSE, 0, 0);
    });
  };

  welmo::run_options::WindowOptions options;
  options.title = "Automation";
  options.inner_size = {320, 200};
  options.memory_path = dir / "ui-memory.ini";
  options.software_rendering = true;
  const auto result = welmo::app_entry::run_app(std::move(options), std::make_unique<SaveApp>(start_client, &clicks));
  ASSERT_TRUE(client.joinable());
  client.join();
  ASSERT_TRUE(result.has_value()) << result.error();

  EXPECT_TRUE(report.found_root);
  ASSERT_TRUE(report.found_button);
  ASSERT_EQ(report.button_runtime_id.size(), 3u);
  EXPECT_EQ(report.button_runtime_id[0], 3);
  EXPECT_EQ(report.invoke_result, oslayer::com::S_OK);
  EXPECT_GE(clicks.load(), 1);
  ASSERT_TRUE(report.event_seen);
  const auto events = core.events();
  const oslayer::uia_fake::RaisedEvent invoked{uia::UIA_Invoke_InvokedEventId, report.button_runtime_id};
  EXPECT_NE(std::find(events.begin(), events.end(), invoked), events.end());
  EXPECT_EQ(core.pending_roots(), 0u);
  // Every provider the client or the event thread held was released.
  EXPECT_TRUE(vesk_testing::eventually([&] { return oslayer::com::live_objects() == live_before; }));
}

}  // namespace windowed_uia_test
