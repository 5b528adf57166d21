#include "welmo-platform/records.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "oslayer/win32.hpp"
#include "welmo-core/task_pool.hpp"
#include "welmo-platform/virtual_keys.hpp"

namespace records_test {

using namespace welmo_platform;
namespace w = oslayer::win32;
namespace k = welmo_core::keys;

struct VkCase {
  std::uint32_t vk;
  std::uint32_t lparam;
  std::uint8_t kind;
  std::uint32_t code;  // character or key code; the function-key number for kFunction
};

TEST(VirtualKeys, TranslateByCodeAloneExceptEnterWhichReadsTheExtendedBit) {
  constexpr std::uint32_t ext = 1u << 24;
  const VkCase cases[] = {
      {0x0D, ext, k::kKeyCode, k::kNumpadEnter}, {0x0D, 0, k::kEnter, 0},
      {0x42, 0, k::kCharacter, 'b'},             {0x41, 0, k::kLetterA, 0},
      {0x5A, 0, k::kLetterZ, 0},                 {0x4A, 0, k::kCharacter, 'j'},
      {0xBB, 0, k::kCharacter, '+'},             {0xE2, 0, k::kCharacter, '\\'},
      {0xDC, 0, k::kCharacter, '\\'},            {0xC0, 0, k::kCharacter, '`'},
      {0x10, 0, k::kKeyCode, 0x10},              {0x70, 0, k::kFunction, 1},
      {0x87, 0, k::kFunction, 24},               {0x6E, 0, k::kKeyCode, 0xE114},
      {0x65, 0, k::kCharacter, '5'},             {0x37, 0, k::kCharacter, '7'},
      {0x6B, 0, k::kCharacter, '+'},             {0x5B, 0, k::kKeyCode, 0xE030},
      {0xA6, 0, k::kBrowserBack, 0},             {0xAF, 0, k::kKeyCode, 0xE004},
      {0x25, ext, k::kLeft, 0},                  {0x2E, 0, k::kDelete, 0},
      {0xFF, 0, k::kKeyCode, 0xFF},
  };
  for (const VkCase& c : cases) {
    SCOPED_TRACE(c.vk);
    const welmo_core::keys::Key key = translate_virtual_key(c.vk, c.lparam);
    EXPECT_EQ(key.kind, c.kind);
    if (c.kind == k::kFunction) {
      EXPECT_EQ(key.fkey, c.code);
    } else {
      EXPECT_EQ(key.code, c.code);
    }
  }
}

TEST(VirtualKeys, ShiftChangesNeitherKeysNorModifiersOfOtherKeys) {
  auto display = std::make_shared<w::FakeDisplay>();
  w::BackendScope scope(display);
  w::WNDCLASSEXW wc;
  wc.lpfnWndProc = &w::DefWindowProcW;
  wc.lpszClassName = u"Keys";
  w::RegisterClassExW(&wc);
  w::HWND hwnd = w::CreateWindowExW(0, u"Keys", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const welmo_core::keys::Key plain = translate_virtual_key(0x42, 0);
  display->key_down(hwnd, w::VK_SHIFT);
  display->key_down(hwnd, w::VK_CONTROL);
  display->key_down(hwnd, w::VK_RWIN);
  w::MSG m;
  while (w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE)) w::DispatchMessageW(&m);
  const welmo_core::keys::Key shifted = translate_virtual_key(0x42, 0);
  EXPECT_EQ(shifted.kind, plain.kind);
  EXPECT_EQ(shifted.code, plain.code);
  EXPECT_EQ(read_modifiers(), (welmo_core::keys::Modifiers{1, 1, 0, 1}));
  display->key_up(hwnd, w::VK_SHIFT);
  while (w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE)) w::DispatchMessageW(&m);
  EXPECT_EQ(read_modifiers(), (welmo_core::keys::Modifiers{1, 0, 0, 1}));
}

class Wake : public ::testing::Test {
 protected:
  void SetUp() override {
    w::WNDCLASSEXW wc;
    wc.lpfnWndProc = &w::DefWindowProcW;
    wc.lpszClassName = u"Wake";
    w::RegisterClassExW(&wc);
    hwnd = w::CreateWindowExW(0, u"Wake", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    w::MSG m;
    while (w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE)) {
    }
  }
  std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(hwnd); }

  std::shared_ptr<w::FakeDisplay> display = std::make_shared<w::FakeDisplay>();
  w::BackendScope scope{display};
  w::HWND hwnd = nullptr;
};

TEST_F(Wake, PostsTheWakeMessageOnlyWhileTheFlagIsSet) {
  WindowAlive alive = make_window_alive();
  EXPECT_TRUE(wake_ui(id(), alive));
  w::MSG m;
  ASSERT_TRUE(w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE));
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_EQ(m.message, kWakeMessage);
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_EQ(m.lParam, 0);
  alive->store(false);
  EXPECT_FALSE(wake_ui(id(), alive));
  EXPECT_FALSE(w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE));
  EXPECT_TRUE(wake_ui(id()));  // no flag at all: posts
  EXPECT_TRUE(w::DestroyWindow(hwnd));
  EXPECT_FALSE(wake_ui(id()));  // a destroyed window: the post fails, nothing crashes
}

TEST_F(Wake, AFinishedPoolJobWakesTheWaitingUiThread) {
  WindowAlive alive = make_window_alive();
  welmo_core::task_pool::TaskPool pool(wake_callback(), 2u);
  const auto handle = pool.spawn(welmo_core::task_pool::TaskClass::Normal, [] { return 41 + 1; },
                                 welmo_core::task_pool::WakeHandle{id(), alive});
  // Blocks until the worker's post lands: no timeout, no polling.
  ASSERT_EQ(w::MsgWaitForMultipleObjectsEx(0, nullptr, w::INFINITE, w::QS_ALLINPUT, w::MWMO_INPUTAVAILABLE),
            w::WAIT_OBJECT_0);
  w::MSG m;
  ASSERT_TRUE(w::PeekMessageW(&m, nullptr, 0, 0, w::PM_REMOVE));
  EXPECT_EQ(m.message, kWakeMessage);
  const auto r = pool.take_result<int>(handle);
  ASSERT_TRUE(r.ready());
  EXPECT_EQ(*r.value, 42);
  pool.stop();
}

TEST(WindowAttributesRecord, MakeTakesTheBaseAndLeavesTheRestOff) {
  WindowBase base;
  base.title = "Vesk";
  base.x = 10;
  base.y = 20;
  base.inner_width = 800;
  base.backdrop = 2;
  WindowAttributes a = WindowAttributes::make(base, true);
  EXPECT_EQ(a.title, "Vesk");
  EXPECT_TRUE(a.has_position);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.backdrop, 2);
  EXPECT_EQ(a.decorated, 1);
  EXPECT_FALSE(a.icon.has_value());
  EXPECT_EQ(a.transparent, 0);
  EXPECT_EQ(a.always_on_top, 0);
  a = std::move(a).with_icon(IconPixels{{1, 2, 3, 4}, 1, 1});
  ASSERT_TRUE(a.icon.has_value());
  EXPECT_EQ(a.icon->width, 1u);
  base.y.reset();  // a half position is no position
  EXPECT_FALSE(WindowAttributes::make(base, false).has_position);
}

}  // namespace records_test
