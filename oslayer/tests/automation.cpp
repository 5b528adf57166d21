// The automation data types, messages sent from another thread, and the
// test automation core in the module table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oslayer/oleauto.hpp"
#include "oslayer/uia.hpp"
#include "oslayer/uia_fake.hpp"
#include "oslayer/win32.hpp"

namespace automation_test {

namespace ole = oslayer::oleauto;
namespace com = oslayer::com;
namespace ow = oslayer::win32;
namespace uia = oslayer::uia;

TEST(OleAuto, TextsKeepTheirLengthAndValuesFreeWhatTheyOwn) {
  ole::BSTR empty = ole::SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(ole::SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  ole::SysFreeString(empty);
  EXPECT_EQ(ole::SysAllocString(nullptr), nullptr);
  EXPECT_EQ(ole::SysStringLen(nullptr), 0u);
  // A counted text may hold zero units; the length still counts them.
  const char16_t units[] = {u'a', 0, u'b'};
  ole::BSTR counted = ole::SysAllocStringLen(units, 3);
  EXPECT_EQ(ole::SysStringLen(counted), 3u);
  EXPECT_EQ(counted[2], u'b');
  EXPECT_EQ(counted[3], u'\0');

  ole::VARIANT v;
  ole::VariantInit(&v);
  v.vt = ole::VT_BSTR;
  v.bstrVal = counted;  // freed by VariantClear, or ASan reports the leak
  EXPECT_EQ(ole::VariantClear(&v), com::S_OK);
  EXPECT_EQ(v.vt, ole::VT_EMPTY);

  com::inject::Guard faults;
  faults.arm("SysAllocString", com::inject::Script().fail(com::E_OUTOFMEMORY));
  EXPECT_EQ(ole::SysAllocString(u"x"), nullptr);
  ole::BSTR after = ole::SysAllocString(u"x");
  EXPECT_NE(after, nullptr);
  ole::SysFreeString(after);
}

TEST(OleAuto, IntegerVectorsCheckTheirBounds) {
  EXPECT_EQ(ole::SafeArrayCreateVector(ole::VT_BSTR, 0, 3), nullptr);
  ole::SAFEARRAY* a = ole::SafeArrayCreateVector(ole::VT_I4, 1, 3);
  ASSERT_NE(a, nullptr);
  ole::VARTYPE vt = 0;
  EXPECT_EQ(ole::SafeArrayGetVartype(a, &vt), com::S_OK);
  EXPECT_EQ(vt, ole::VT_I4);
  ole::LONG lo = 0, hi = 0;
  EXPECT_EQ(ole::SafeArrayGetLBound(a, 1, &lo), com::S_OK);
  EXPECT_EQ(ole::SafeArrayGetUBound(a, 1, &hi), com::S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  for (ole::LONG i = 1; i <= 3; ++i) {
    const ole::LONG value = i * 10;
    EXPECT_EQ(ole::SafeArrayPutElement(a, &i, &value), com::S_OK);
  }
  const ole::LONG outside[] = {0, 4};
  ole::LONG got = 0;
  for (ole::LONG i : outside) {
    EXPECT_EQ(ole::SafeArrayPutElement(a, &i, &got), ole::DISP_E_BADINDEX);
    EXPECT_EQ(ole::SafeArrayGetElement(a, &i, &got), ole::DISP_E_BADINDEX);
  }
  const ole::LONG two = 2;
  EXPECT_EQ(ole::SafeArrayGetElement(a, &two, &got), com::S_OK);
  EXPECT_EQ(got, 20);
  EXPECT_EQ(ole::SafeArrayDestroy(a), com::S_OK);
}

using ow::LRESULT;

LRESULT answer_with_thread(ow::HWND hwnd, ow::UINT m, ow::WPARAM w, ow::LPARAM l) {
  if (m == ow::WM_USER + 1) return static_cast<LRESULT>(w + 1000);
  return ow::DefWindowProcW(hwnd, m, w, l);
}

class CrossThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &answer_with_thread;
    wc.lpszClassName = u"CrossThreadClass";
    ow::RegisterClassExW(&wc);
    hwnd_ = ow::CreateWindowExW(0, wc.lpszClassName, u"", ow::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  // Reads messages until `done`, as a message loop would.
  void pump_until(const std::atomic<bool>& done) {
    while (!done.load()) {
      ow::MSG msg;
      while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE)) ow::DispatchMessageW(&msg);
      (void)ow::MsgWaitForMultipleObjectsEx(0, nullptr, 50, ow::QS_ALLINPUT, ow::MWMO_INPUTAVAILABLE);
    }
  }
  std::shared_ptr<ow::FakeDisplay> display_ = std::make_shared<ow::FakeDisplay>(ow::FakeDisplay::ClockKind::System);
  ow::BackendScope scope_{display_};
  ow::HWND hwnd_ = nullptr;
};

TEST_F(CrossThread, ASentMessageRunsOnTheWindowsThreadAndReturnsItsResult) {
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = ow::SendMessageW(hwnd_, ow::WM_USER + 1, 7, 0);
    done.store(true);
    ow::PostMessageW(hwnd_, ow::WM_NULL, 0, 0);  // ends the wait at once
  });
  pump_until(done);
  sender.join();
  EXPECT_EQ(result, 1007);
  // It went through the window procedure on this thread (logged here).
  bool delivered = false;
  for (const ow::Call& c : display_->calls("wndproc"))
    delivered = delivered || (c.args.size() >= 2 && c.args[1] == ow::WM_USER + 1);
  EXPECT_TRUE(delivered);
}

TEST_F(CrossThread, ASendThatTimesOutIsWithdrawn) {
  LRESULT result = 99;
  std::thread sender([&] {
    EXPECT_EQ(ow::SendMessageTimeoutW(hwnd_, ow::WM_USER + 1, 1, 0, ow::SMTO_BLOCK, 20, &result), 0);
    EXPECT_EQ(ow::GetLastError(), ow::ERROR_TIMEOUT);
  });
  sender.join();  // this thread never read its messages meanwhile
  EXPECT_EQ(result, 0);
  display_->clear_calls();
  ow::MSG msg;
  while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE)) ow::DispatchMessageW(&msg);
  EXPECT_TRUE(display_->calls("wndproc").empty());
}

TEST_F(CrossThread, TheTestCoreHandsTheRootOverThroughTheModuleTable) {
  oslayer::uia_fake::FakeAutomationCore core;
  EXPECT_EQ(uia::UiaReturnRawElementProvider(hwnd_, 0, uia::UiaRootObjectId, nullptr), 0);
  uia::IRawElementProviderSimple* host = nullptr;
  ASSERT_EQ(uia::UiaHostProviderFromHwnd(hwnd_, &host), com::S_OK);
  // The host provider itself stands in for a root here.
  const LRESULT cookie = uia::UiaReturnRawElementProvider(hwnd_, 0, uia::UiaRootObjectId, host);
  host->Release();
  EXPECT_NE(cookie, 0);
  EXPECT_EQ(core.pending_roots(), 1u);
  EXPECT_FALSE(core.take_root(cookie + 1));
  auto root = core.take_root(cookie);
  ASSERT_TRUE(root);
  EXPECT_EQ(core.pending_roots(), 0u);
  // A module handle is there without loading it, as for a linked library.
  EXPECT_NE(oslayer::modules::GetModuleHandleW(uia::kCoreModule), nullptr);
}

}  // namespace automation_test
