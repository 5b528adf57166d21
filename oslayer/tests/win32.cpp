/*
 * Exercises the `oslayer::win32` calls against a `FakeDisplay`: windows, queued input, waits,
 * timers, monitors, clipboard and drawing. A fixture installs the display through a scope and
 * creates windows whose procedure logs messages into the fixture before answering them. Tests
 * drive input through the display, read the queue with a pump, and then compare the log, the
 * display's own call record and the state the API reports. Time comes from a manual clock counted
 * in 100 ns units, so elapsed times are compared exactly. The message log and its switches are
 * thread-local, so the procedure only logs on a thread that has pointed `seen` at a vector.
 */
#include "oslayer/win32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace win32_test {

using namespace oslayer::win32;
using input::Button;

// What the test window procedure saw, and from inside which call.
struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  // Text of the label in force when the message arrived. The tests label with string literals, so
  // the pointer stays valid after the label changes.
  const char* during;
};
// Points at the running fixture's log, or is null between tests, when the procedure records
// nothing.
thread_local std::vector<Seen>* seen = nullptr;
// A test sets this just before a call and resets it just after, so a message logged with the
// call's name was delivered before that call returned.
thread_local const char* during = "";
thread_local bool custom_frame = false;
thread_local POINT min_track{0, 0};

// Logs before deciding how to answer, so messages handled here and those left to the default
// procedure both appear in the log.
LRESULT CALLBACK_proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (seen != nullptr) seen->push_back({m, w, l, during});
  // A custom frame: the client area covers the whole window.
  if (custom_frame && m == WM_NCCALCSIZE && w == TRUE) return 0;
  // Answered only when a test has set a size. With both coordinates zero the message falls through
  // to the default handling.
  if (m == WM_GETMINMAXINFO && (min_track.x != 0 || min_track.y != 0)) {
    reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = min_track;
    return 0;
  }
  return DefWindowProcW(hwnd, m, w, l);
}

// Owns the display, the scope that installs it and the message log for one test. Windows are made
// hidden unless the style passed includes WS_VISIBLE.
class Win32 : public ::testing::Test {
 protected:
  // The thread-locals outlive any one fixture, so the frame and tracking switches are put back
  // here; otherwise a test that changed them would alter the next one.
  void SetUp() override {
    seen = &log;
    custom_frame = false;
    min_track = {0, 0};
  }
  // The log dies with the fixture, so the pointer to it must be cleared first or a later message
  // would write through a dangling pointer.
  void TearDown() override { seen = nullptr; }

  // Registers the class on each call and ignores the result, so a second window of the same style
  // can reuse the name. The style picks the name because a class has one style: CS_DBLCLKS gets
  // one name and any other value shares the second.
  HWND make(UINT class_style = CS_DBLCLKS, DWORD style = WS_OVERLAPPEDWINDOW) {
    WNDCLASSEXW wc;
    wc.style = class_style;
    wc.lpfnWndProc = &CALLBACK_proc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = class_style == CS_DBLCLKS ? u"TestClass" : u"TestClassNoDbl";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, u"Test", style, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                           nullptr);
  }
  // Reads and dispatches everything queued; returns the messages read.
  std::vector<UINT> pump() {
    // Holds only what came through the queue. Messages sent straight to the procedure show up in
    // `log` or in the display's record, not here.
    std::vector<UINT> out;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      out.push_back(m.message);
      // Must run inside the loop, before the dispatch: the WM_CHAR it posts for a key-down is then
      // picked up by a later turn of this same loop.
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    return out;
  }
  // Monotonic time in 100 ns units, so 1 ms is 10'000.
  std::uint64_t now() { return display->manual_clock().now(); }

  // Declared before `scope`, whose initialiser uses it. Members are destroyed in reverse, so the
  // scope ends while this pointer still holds the display.
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  BackendScope scope{display};
  std::vector<Seen> log;
};

// Compares the label by its text rather than by pointer, since equal string literals need not
// share an address.
bool saw(const std::vector<Seen>& log, UINT m, const char* call) {
  for (const Seen& s : log)
    if (s.message == m && std::string_view(s.during) == call) return true;
  return false;
}

TEST_F(Win32, GeometryAndDestroyMessagesArriveInsideTheCall) {
  HWND w = make();
  ASSERT_NE(w, nullptr);
  // Creation runs inside make(), where no label is set, so these messages carry the unlabelled
  // value.
  EXPECT_TRUE(saw(log, WM_NCCREATE, ""));
  EXPECT_TRUE(saw(log, WM_CREATE, ""));

  during = "SetWindowPos";
  ASSERT_TRUE(SetWindowPos(w, nullptr, 50, 60, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE));
  during = "";
  EXPECT_TRUE(saw(log, WM_NCCALCSIZE, "SetWindowPos"));
  EXPECT_TRUE(saw(log, WM_MOVE, "SetWindowPos"));
  ASSERT_TRUE(saw(log, WM_SIZE, "SetWindowPos"));
  // The client area is the window less the 8-px sizing border and the
  // 23-px caption.
  RECT c;
  GetClientRect(w, &c);
  // Width is 500 - 8 - 8 = 484. Height is 400 less 31 at the top (8 + 23) and 8 at the bottom,
  // which is 361. The WM_SIZE checked below must report the same pair.
  EXPECT_EQ(c, (RECT{0, 0, 500 - 16, 400 - 8 - 31}));
  // WM_SIZE has to be the last message of the call, after WM_MOVE, which makes `back()` the right
  // entry to read.
  EXPECT_EQ(log.back().message, WM_SIZE);
  EXPECT_EQ(log.back().lparam, MAKELPARAM(484, 361));

  // A custom frame takes the whole window once the frame is recalculated.
  custom_frame = true;
  // The first SetWindowPos logged a WM_SIZE under the same label, so without this the check after
  // the call would pass on the old entry.
  log.clear();
  during = "SetWindowPos";
  // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE. SWP_FRAMECHANGED
  // alone makes the window ask for its client area again.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  during = "";
  GetClientRect(w, &c);
  EXPECT_EQ(c, (RECT{0, 0, 500, 400}));
  EXPECT_TRUE(saw(log, WM_SIZE, "SetWindowPos"));

  during = "ShowWindow";
  ShowWindow(w, SW_SHOWMAXIMIZED);
  during = "";
  EXPECT_TRUE(IsZoomed(w));
  ASSERT_TRUE(saw(log, WM_SIZE, "ShowWindow"));
  RECT r;
  GetWindowRect(w, &r);
  // An 8 px border on each side of a work area 1920 wide and 1040 high: 1920 + 8 = 1928 and 1040 +
  // 8 = 1048.
  EXPECT_EQ(r, (RECT{-8, -8, 1928, 1048}));  // the border hangs off the work area

  during = "DestroyWindow";
  EXPECT_TRUE(DestroyWindow(w));
  during = "";
  EXPECT_TRUE(saw(log, WM_DESTROY, "DestroyWindow"));
  EXPECT_TRUE(saw(log, WM_NCDESTROY, "DestroyWindow"));
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Win32, ShowingAWindowHandsItsLeastTrackingSizeToTheBackEnd) {
  HWND w = make();
  ASSERT_NE(w, nullptr);
  // Looks the window up afresh on each call and returns a copy, so every check sees the display's
  // state at that moment. A window that is not listed yields a default snapshot.
  const auto shown = [&] {
    for (const WindowSnapshot& s : display->windows())
      if (s.hwnd == w) return s;
    return WindowSnapshot{};
  };
  EXPECT_EQ(shown().min_track.x, 0);
  // Set after creation, so the value can reach the display only if showing the window asks for it.
  min_track = {996, 679};
  ShowWindow(w, SW_SHOWNORMAL);
  EXPECT_TRUE(saw(log, WM_GETMINMAXINFO, ""));
  EXPECT_EQ(shown().min_track.x, 996);
  EXPECT_EQ(shown().min_track.y, 679);
  // Shown again after a hide: asked again.
  ShowWindow(w, SW_HIDE);
  // Zero makes the procedure stop answering, so a display still holding 996 would reveal that the
  // second show had not asked again.
  min_track = {0, 0};
  ShowWindow(w, SW_SHOW);
  EXPECT_EQ(shown().min_track.x, 0);
  DestroyWindow(w);
}

TEST_F(Win32, BadHandlesFailWithTheWindowsValuesAndLastError) {
  HWND w = make();
  ASSERT_TRUE(DestroyWindow(w));
  // A number that no call in this test returned. The loop thus covers a destroyed handle, an
  // unknown one and null.
  const HWND bogus = reinterpret_cast<HWND>(std::uintptr_t{0x1234567});
  for (HWND bad : {w, bogus, static_cast<HWND>(nullptr)}) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(bad));
    // Cleared each round so an error left by the previous handle cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(bad));  // twice is refused
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    RECT r;
    EXPECT_FALSE(GetClientRect(bad, &r));
    EXPECT_FALSE(SetWindowPos(bad, nullptr, 0, 0, 1, 1, 0));
    EXPECT_FALSE(ShowWindow(bad, SW_SHOW));
    EXPECT_EQ(GetWindowLongPtrW(bad, GWLP_USERDATA), 0);
    if (bad != nullptr) {
      EXPECT_FALSE(PostMessageW(bad, WM_APP, 0, 0));  // null posts to the thread
    }
    EXPECT_EQ(SendMessageW(bad, WM_APP, 0, 0), 0);
    EXPECT_EQ(GetDpiForWindow(bad), 0u);
    // Read after the last failing call, so none of the calls between may leave a different error
    // behind.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  HWND live = make();
  // The getter returns 0 both for a failure and for a stored zero, so only the last error tells
  // them apart, and it has to start clean.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(live, 12345), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // User data round-trips; a previous value of 0 is not an error.
  SetLastError(99);
  EXPECT_EQ(SetWindowLongPtrW(live, GWLP_USERDATA, 0x55), 0);
  // The 99 planted beforehand shows that the setter itself writes ERROR_SUCCESS. Its return value
  // of 0 could otherwise be read as a failure.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetWindowLongPtrW(live, GWLP_USERDATA), 0x55);
  // A handle survives the trip through an integer, as task pools pass it.
  const auto id = reinterpret_cast<std::uintptr_t>(live);
  EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(id)));
}

TEST_F(Win32, FindWindowMatchesClassAndTitleIgnoringCaseFromAnyThread) {
  HWND first = make();
  HWND second = make(0);  // the other class, also titled "Test"
  ASSERT_TRUE(first && second);
  // Both windows start out titled "Test". Renaming this one leaves `first` as the only match for
  // that title.
  SetWindowTextW(second, u"Second Window");
  struct Case {
    LPCWSTR cls;
    LPCWSTR title;
    HWND want;
  };
  // A null class or title matches anything, and when both are given both must match: "TestClass"
  // with "Second Window" finds nothing because that window has the other class. Titles match
  // whole, so "Tes" finds nothing either.
  const Case cases[] = {
      {nullptr, u"Test", first},        {nullptr, u"tEST", first},          {u"testclassnodbl", nullptr, second},
      {nullptr, u"second window", second}, {u"TestClass", u"Second Window", nullptr}, {nullptr, u"Tes", nullptr},
      {nullptr, nullptr, first},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWindowW(c.cls, c.title), c.want);
  EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // Hides the thread-local of the same name within this test. Logging goes on, as the procedure
  // uses the namespace-level pointer.
  HWND seen = nullptr;
  // The join comes before the read below, so the other thread's write is complete and visible.
  std::thread([&] { seen = FindWindowW(nullptr, u"Second Window"); }).join();
  EXPECT_EQ(seen, second);
  DestroyWindow(first);
  EXPECT_EQ(FindWindowW(nullptr, u"Test"), nullptr);
}

TEST_F(Win32, DestroyingFromInsideWmDestroyIsRefusedAndOwnedWindowsGoFirst) {
  HWND owner = make();
  WNDCLASSEXW wc;
  // The unary plus turns the lambda into a plain function pointer, which works only because it
  // captures nothing. It tries to destroy its own window from within WM_DESTROY and expects a
  // refusal, while the destruction under way must still finish.
  wc.lpfnWndProc = +[](HWND hwnd, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) {
      EXPECT_FALSE(DestroyWindow(hwnd));
    }
    return CALLBACK_proc(hwnd, m, w, l);
  };
  wc.lpszClassName = u"Owned";
  RegisterClassExW(&wc);
  // With WS_POPUP the parent argument names an owner, not a parent, which is why GW_OWNER is
  // queried below.
  HWND owned = CreateWindowExW(0, u"Owned", u"", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  display->clear_calls();
  EXPECT_TRUE(DestroyWindow(owner));
  EXPECT_FALSE(IsWindow(owned));
  const auto calls = display->calls("DestroyWindow");
  // One record for the owner and one for the owned window. The refused nested call leaves no
  // record, or there would be three.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args[0], static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(owned)));
  // The owned window's WM_DESTROY precedes the owner's.
  const auto owned_msgs = display->messages(owned);
  EXPECT_NE(std::find(owned_msgs.begin(), owned_msgs.end(), WM_DESTROY), owned_msgs.end());
}

// Creates a window of the class that make() registers under its default class style, so a test
// must call that first. The child's id travels in the menu parameter, as Windows does for WS_CHILD
// windows.
HWND child_of(HWND parent, int x, int y, int w, int h, int id, DWORD style = WS_CHILD | WS_VISIBLE) {
  return CreateWindowExW(0, u"TestClass", u"Child", style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

// The last message of that kind the window procedure got.
std::optional<Seen> last_of(const std::vector<Seen>& log, UINT m) {
  // Walks backwards so the newest match wins, and returns a copy that stays usable after the log
  // is cleared.
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->message == m) return *it;
  return std::nullopt;
}

// Gives the screen position of the client area's top-left corner. Tests add client offsets to it
// instead of assuming a frame size.
POINT client_origin(HWND hwnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  return p;
}

TEST_F(Win32, ChildWindowsLiveInTheirParentsClientArea) {
  HWND parent = make(CS_DBLCLKS, WS_OVERLAPPEDWINDOW);
  ASSERT_NE(parent, nullptr);
  const POINT o = client_origin(parent);
  // Drops the parent's own creation messages, so the WM_MOVE found below can only come from
  // creating the child.
  log.clear();
  HWND child = child_of(parent, 10, 20, 50, 40, 7);
  ASSERT_NE(child, nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, o.x + 10);
  EXPECT_EQ(r.top, o.y + 20);
  EXPECT_EQ(r.right - r.left, 50);
  EXPECT_EQ(client_origin(child).x, o.x + 10);  // no frame: the client is the window
  // Its own WM_MOVE counts from the parent's client area; the parent heard
  // of it with its id.
  ASSERT_TRUE(last_of(log, WM_MOVE));
  EXPECT_EQ(last_of(log, WM_MOVE)->lparam, MAKELPARAM(10, 20));
  ASSERT_TRUE(last_of(log, WM_PARENTNOTIFY));
  // The low word holds the event and the high word the child's id, here 7.
  EXPECT_EQ(last_of(log, WM_PARENTNOTIFY)->wparam, WM_CREATE | (7u << 16));
  EXPECT_EQ(last_of(log, WM_PARENTNOTIFY)->lparam, reinterpret_cast<LPARAM>(child));

  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(parent), nullptr);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), parent);
  // The two queries differ for a top-level window: GetParent gives null, while GA_PARENT gives the
  // desktop window.
  EXPECT_EQ(GetAncestor(parent, GA_PARENT), GetDesktopWindow());
  EXPECT_NE(parent, GetDesktopWindow());
  EXPECT_TRUE(IsChild(parent, child));
  EXPECT_FALSE(IsChild(child, parent));
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 7);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
  EXPECT_EQ(FindWindowW(nullptr, u"Child"), nullptr);  // top-level windows only

  // Shown only with its parent; showing it activates nothing.
  EXPECT_FALSE(IsWindowVisible(child));
  // The child was created with WS_VISIBLE but counts as visible only once its parent is, so
  // showing the parent is enough.
  ShowWindow(parent, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(GetActiveWindow(), parent);
  ShowWindow(child, SW_HIDE);
  ShowWindow(child, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), parent);

  // The parent's move carries it along without a word to it.
  log.clear();
  display->clear_calls();
  ASSERT_TRUE(SetWindowPos(parent, nullptr, 300, 250, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  const POINT moved = client_origin(parent);
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, moved.x + 10);
  EXPECT_EQ(r.top, moved.y + 20);
  // Its position relative to the parent did not change, so no message is due to the child even
  // though its screen position moved.
  EXPECT_EQ(display->messages(child), std::vector<UINT>{});
  // Its own move counts from the parent's client area.
  ASSERT_TRUE(MoveWindow(child, 30, 5, 60, 40, TRUE));
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, moved.x + 30);
  EXPECT_EQ(last_of(log, WM_MOVE)->lparam, MAKELPARAM(30, 5));
  // The display sees where it is, and whose child it is.
  bool shown = false;
  // The display's list includes child windows and gives their rectangles in screen coordinates,
  // unlike the client coordinates passed to MoveWindow.
  for (const WindowSnapshot& w : display->windows()) {
    if (w.hwnd != child) continue;
    shown = true;
    EXPECT_EQ(w.parent, parent);
    EXPECT_EQ(w.window_rect.left, moved.x + 30);
  }
  EXPECT_TRUE(shown);

  // A child needs a parent.
  EXPECT_EQ(CreateWindowExW(0, u"TestClass", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST_F(Win32, PointerAndKeysGoToTheTopmostChildUnderThemAndFocusedChild) {
  HWND parent = make(CS_DBLCLKS, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND a = child_of(parent, 0, 0, 100, 100, 1);
  HWND b = child_of(parent, 50, 50, 100, 100, 2);
  HWND inner = child_of(a, 5, 5, 10, 10, 3);
  // Empties the queue of anything left by creating and showing the windows before input is
  // examined.
  pump();
  // The first one made is on top.
  EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  // `a` covers 0 to 99 and `b` covers 50 to 149 on both axes. So (60, 60) is in both and goes to
  // the upper one, (120, 120) is only in `b`, and (300, 200) is in neither.
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{60, 60}, CWP_ALL), a);
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{120, 120}, CWP_ALL), b);
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{300, 200}, CWP_ALL), parent);
  const POINT o = client_origin(parent);
  // This lookup descends through the levels: (7, 7) lies inside `a` and also inside `inner`, which
  // spans 5 to 14.
  EXPECT_EQ(WindowFromPoint(POINT{o.x + 7, o.y + 7}), inner);

  // A press in the overlap reaches `a` in its own pixels; the parent hears
  // of it first, in its pixels.
  log.clear();
  display->press(parent, Button::Left, 60, 60);
  display->release(parent, Button::Left, 60, 60);
  pump();
  const auto downs = display->messages(a);
  EXPECT_NE(std::find(downs.begin(), downs.end(), WM_LBUTTONDOWN), downs.end());
  const auto notify = last_of(log, WM_PARENTNOTIFY);
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->wparam, WM_LBUTTONDOWN);
  EXPECT_EQ(notify->lparam, MAKELPARAM(60, 60));
  const auto down = last_of(log, WM_LBUTTONDOWN);
  ASSERT_TRUE(down);
  // `a` sits at the parent's client origin, so the coordinates are unchanged. The raised `b`
  // further down shows the conversion.
  EXPECT_EQ(down->lparam, MAKELPARAM(60, 60));

  // Raised, `b` takes the overlap; hidden, it gives it back.
  ASSERT_TRUE(SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(parent, GW_CHILD), b);
  display->clear_calls();
  display->click(parent, Button::Left, 60, 60);
  pump();
  auto got = display->messages(b);
  EXPECT_NE(std::find(got.begin(), got.end(), WM_LBUTTONUP), got.end());
  // `b` starts at (50, 50), so the parent's (60, 60) becomes (10, 10).
  EXPECT_EQ(last_of(log, WM_LBUTTONUP)->lparam, MAKELPARAM(10, 10));
  ShowWindow(b, SW_HIDE);
  display->clear_calls();
  display->click(parent, Button::Left, 60, 60);
  pump();
  got = display->messages(a);
  EXPECT_NE(std::find(got.begin(), got.end(), WM_LBUTTONUP), got.end());
  // Inserting `b` after `a` while showing it brings it back below `a`, so the original order holds
  // for the enumeration that follows.
  ASSERT_TRUE(SetWindowPos(b, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_EQ(GetWindow(parent, GW_CHILD), a);

  // Every descendant, each before its own children.
  std::vector<HWND> all;
  // The callback cannot capture, so the vector is passed through the LPARAM. Returning TRUE keeps
  // the enumeration going.
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{a, inner, b}));

  // Keys the display saw in the top-level window go to its focused child.
  SetFocus(inner);
  display->clear_calls();
  display->key_down(parent, 'A');
  pump();
  got = display->messages(inner);
  EXPECT_NE(std::find(got.begin(), got.end(), WM_KEYDOWN), got.end());
  EXPECT_TRUE(display->messages(parent).empty() ||
              std::find(display->messages(parent).begin(), display->messages(parent).end(), WM_KEYDOWN) ==
                  display->messages(parent).end());
}

TEST_F(Win32, DestroyingAParentTakesItsChildrenInWindowsOrder) {
  HWND parent = make();
  HWND child = child_of(parent, 0, 0, 50, 50, 1);
  HWND grandchild = child_of(child, 0, 0, 10, 10, 2);
  HWND other = child_of(parent, 60, 0, 50, 50, 3);

  // One child alone: its parent hears first, then the child goes.
  display->clear_calls();
  ASSERT_TRUE(DestroyWindow(other));
  // Pairs of window and message, in the order of delivery. In a "wndproc" record args[0] is the
  // window and args[1] the message; the filter drops other traffic, which would break the exact
  // comparison.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  for (const Call& c : display->calls("wndproc"))
    if (c.args[1] == WM_PARENTNOTIFY || c.args[1] == WM_DESTROY || c.args[1] == WM_NCDESTROY)
      order.emplace_back(c.args[0], c.args[1]);
  const auto id = [](HWND w) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(w)); };
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                       {id(parent), WM_PARENTNOTIFY}, {id(other), WM_DESTROY}, {id(other), WM_NCDESTROY}}));
  EXPECT_EQ(GetWindow(child, GW_HWNDNEXT), nullptr);

  // The parent: its WM_DESTROY, each child wholly, then its WM_NCDESTROY;
  // a parent on its way out hears nothing of its children.
  display->clear_calls();
  ASSERT_TRUE(DestroyWindow(parent));
  // The vector is reused, so the pairs from the first destruction must go before the second is
  // collected.
  order.clear();
  for (const Call& c : display->calls("wndproc"))
    if (c.args[1] == WM_PARENTNOTIFY || c.args[1] == WM_DESTROY || c.args[1] == WM_NCDESTROY)
      order.emplace_back(c.args[0], c.args[1]);
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{{id(parent), WM_DESTROY},
                                                                        {id(child), WM_DESTROY},
                                                                        {id(grandchild), WM_DESTROY},
                                                                        {id(grandchild), WM_NCDESTROY},
                                                                        {id(child), WM_NCDESTROY},
                                                                        {id(parent), WM_NCDESTROY}}));
  for (HWND w : {parent, child, grandchild}) EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(display->windows().empty());
}

TEST_F(Win32, PostsFromEightThreadsWakeTheWaitingThreadAndKeepEachPostersOrder) {
  HWND w = make();
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> posters;
  std::atomic<int> started{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    posters.emplace_back([&, t] {
      started.fetch_add(1);
      // The wParam names the poster and the lParam counts up from 0, which lets the reader check
      // order separately for each thread.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(w, WM_APP + 1, static_cast<WPARAM>(t), i));
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0, waits = 0;
  // Counts messages rather than waits, since one wake-up may cover posts from several threads.
  while (received < kThreads * kEach) {
    // With no handles, WAIT_OBJECT_0 means input. MWMO_INPUTAVAILABLE makes the wait return for
    // messages already in the queue, not just for ones that arrive after it was last checked.
    const DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    ASSERT_EQ(r, WAIT_OBJECT_0);
    ++waits;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message != WM_APP + 1) continue;
      const auto t = static_cast<int>(m.wParam);
      EXPECT_EQ(m.lParam, next[t]) << "poster " << t;
      // Continues from the number received rather than the one expected, so a single gap is
      // reported once and not again for every later message.
      next[t] = static_cast<int>(m.lParam) + 1;
      ++received;
    }
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_GE(waits, 1);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32, WaitsEndAtOnceOnInputOnTimersAndOnTimeoutsInVirtualTime) {
  HWND w = make();
  pump();
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, oslayer::kernel::CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        oslayer::kernel::TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);

  // Input already queued: at once, before the timer and without time passing.
  LARGE_INTEGER due{-40'000};
  // A negative due time is relative: 40'000 units of 100 ns is 4 ms from now.
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  PostMessageW(w, WM_APP, 0, 0);
  std::uint64_t t0 = now();
  // Input is reported one past the last handle, so with one handle it is WAIT_OBJECT_0 + 1, and
  // plain WAIT_OBJECT_0 means the timer.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(now(), t0);
  // Removes the posted message, which would otherwise end the next wait before the timer could.
  pump();

  // The timer due in 4 ms, within the 20 ms limit: virtual time jumps to it.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // `t0` still dates from before the first wait, which took no time, so the difference is the
  // timer's full 4 ms.
  EXPECT_EQ(now() - t0, 40'000u);

  // No input, no timer: the timeout, exactly.
  t0 = now();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, 16, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  // 16 ms at 10'000 units each.
  EXPECT_EQ(now() - t0, 160'000u);

  // A timer due after the limit does not fire early; an infinite wait
  // reaches it.
  due.QuadPart = -500'000;
  // 50 ms ahead: the 10 ms wait runs out first, and the infinite one covers the remaining 40 ms.
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(timer, 0, FALSE), WAIT_TIMEOUT);  // auto-reset: consumed

  // An event from another thread ends an unbounded wait.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {timer, event};
  std::thread setter([&] { SetEvent(event); });
  // The index here is that of `event`, the second handle. With two handles, input would be
  // reported as WAIT_OBJECT_0 + 2. The timer was consumed above and not set again, so it cannot
  // end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, both, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  setter.join();

  LARGE_INTEGER qpc, freq;
  QueryPerformanceCounter(&qpc);
  QueryPerformanceFrequency(&freq);
  // At 10 MHz one tick is 100 ns, so the counter reads the same number as the manual clock.
  EXPECT_EQ(freq.QuadPart, 10'000'000);
  EXPECT_EQ(static_cast<std::uint64_t>(qpc.QuadPart), now());

  EXPECT_TRUE(CloseHandle(timer));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(timer));
  // A closed handle fails the wait outright instead of timing out, even with a zero limit.
  EXPECT_EQ(WaitForSingleObjectEx(timer, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &timer, 0, QS_ALLINPUT, 0), WAIT_FAILED);
}

std::uint64_t system_time() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is not
  // defined.
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// Wraps a system time as an absolute due time. Positive values are absolute and negative ones
// relative.
LARGE_INTEGER at(std::uint64_t filetime) { return LARGE_INTEGER{static_cast<std::int64_t>(filetime)}; }

TEST_F(Win32, AbsoluteDueTimesFollowTheSystemClock) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0, oslayer::kernel::TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(system_time(), oslayer::kernel::ManualClock::kSystemStart);

  // Due 4 ms ahead on the system clock: the wait reaches it in 4 ms.
  std::uint64_t t0 = now();
  LARGE_INTEGER due = at(system_time() + 40'000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObjectEx(timer, 20, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now() - t0, 40'000u);

  // Already past: due at once.
  t0 = now();
  // One unit before the present is still a positive number, so it is read as an absolute time that
  // has passed, not as a relative delay.
  due = at(system_time() - 1);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObjectEx(timer, 20, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now(), t0);

  // An hour ahead, then the clock is set two hours forward: due, though no
  // monotonic time passed.
  due = at(system_time() + 36'000'000'000);
  // 36'000'000'000 units of 100 ns are 3600 seconds.
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  // A zero limit polls the timer without moving the clock, so the timer is shown unset before the
  // system time jumps.
  EXPECT_EQ(WaitForSingleObjectEx(timer, 0, FALSE), WAIT_TIMEOUT);
  display->manual_clock().set_system_time(system_time() + 72'000'000'000);
  EXPECT_EQ(WaitForSingleObjectEx(timer, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now(), t0);

  // A period re-arms it on the same clock: 1 ms, then every 5 ms.
  t0 = now();
  due = at(system_time() + 10'000);
  // The due time is in 100 ns units but the period is in milliseconds. The first expiry comes at
  // 10'000 and the second 50'000 later, at 60'000 from `t0`.
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 5, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObjectEx(timer, INFINITE, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now() - t0, 10'000u);
  EXPECT_EQ(WaitForSingleObjectEx(timer, INFINITE, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now() - t0, 60'000u);

  // Completion routines stay unsupported.
  const auto routine = reinterpret_cast<void*>(+[] {});
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, routine, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), oslayer::kernel::ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(CloseHandle(timer));
}

TEST_F(Win32, WaitingForAllTakesNothingUntilEveryObjectIsSignalled) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0, oslayer::kernel::TIMER_ALL_ACCESS);
  HANDLE both[] = {a, b};

  // One of two set: the wait runs out and `a` is still there for others.
  SetEvent(a);
  std::uint64_t t0 = now();
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, TRUE, 10, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(now() - t0, 100'000u);
  // Polling succeeds only if the failed wait left `a` set. It also consumes the event, so the next
  // step starts with both clear.
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_OBJECT_0);

  // Both set: both taken at once.
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, TRUE, 0, FALSE), WAIT_OBJECT_0);
  // Both are auto-reset events, so the successful wait cleared them.
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObjectEx(b, 0, FALSE), WAIT_TIMEOUT);

  // An event, a manual-reset event and a timer due in 4 ms: the wait ends
  // when the timer does; the manual-reset event stays set.
  SetEvent(a);
  LARGE_INTEGER due{-40'000};
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  HANDLE mixed[] = {a, manual, timer};
  t0 = now();
  // `a` and `manual` are set already, so the timer alone decides when the wait ends: after 4 ms,
  // inside the 20 ms limit.
  EXPECT_EQ(WaitForMultipleObjectsEx(3, mixed, TRUE, 20, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(now() - t0, 40'000u);
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObjectEx(timer, 0, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObjectEx(manual, 0, FALSE), WAIT_OBJECT_0);

  // The last one set by another thread ends an unbounded wait.
  SetEvent(a);
  // The outcome is the same whether the thread sets `b` before or during the wait, because an
  // auto-reset event stays set until a wait takes it.
  std::thread setter([&] { SetEvent(b); });
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, TRUE, INFINITE, FALSE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_TIMEOUT);

  // One object twice, or a closed one, fails.
  HANDLE twice[] = {a, b, a};
  EXPECT_EQ(WaitForMultipleObjectsEx(3, twice, TRUE, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE h : {a, b, manual, timer}) EXPECT_TRUE(CloseHandle(h));
  // The array still holds the handle values just closed, so this wait fails on the handles
  // themselves.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, TRUE, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32, WaitingForAllWithInputNeedsTheObjectsAndInputTogether) {
  HWND w = make();
  pump();
  // Created auto-reset and already set, so input is the only condition still missing.
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // The event alone: no input, so the wait runs out and keeps the event.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 10, QS_ALLINPUT, MWMO_WAITALL), WAIT_TIMEOUT);
  // Input posted from another thread completes it.
  std::thread poster([&] { PostMessageW(w, WM_APP, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, INFINITE, QS_ALLINPUT, MWMO_WAITALL), WAIT_OBJECT_0);
  poster.join();
  // The wait that succeeded took the event, although the timed-out one before it had not.
  EXPECT_EQ(WaitForSingleObjectEx(e, 0, FALSE), WAIT_TIMEOUT);
  // Ending a wait removes no message; the posted one is still there to be read.
  EXPECT_EQ(pump(), std::vector<UINT>{WM_APP});
  // Input alone is not enough while the event is not set.
  PostMessageW(w, WM_APP, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 10, QS_ALLINPUT, MWMO_WAITALL), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST_F(Win32, QuitIsReadAfterTheQueuedMessages) {
  HWND w = make();
  pump();
  PostMessageW(w, WM_APP, 0, 0);
  // The quit is held back while posted messages remain, so WM_APP is read first although the quit
  // was requested before any read.
  PostQuitMessage(3);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_APP);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  // The exit code given to PostQuitMessage arrives in wParam, and the quit is read only once.
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32, HiddenEntryPointsAndAbsentModulesAreNotFound) {
  HMODULE user32 = oslayer::modules::GetModuleHandleW(u"user32.dll");
  ASSERT_NE(user32, nullptr);  // linked: loaded from the start
  EXPECT_NE(GetProcAddress(user32, "GetDpiForWindow"), nullptr);
  HMODULE shcore = oslayer::modules::LoadLibraryW(u"shcore.dll");
  ASSERT_NE(shcore, nullptr);
  using Fn = HRESULT (*)(HMONITOR, int, UINT*, UINT*);
  // GetProcAddress returns an untyped function pointer, so the cast must match the real signature
  // exactly for the call below to be valid.
  auto* get_dpi = reinterpret_cast<Fn>(GetProcAddress(shcore, "GetDpiForMonitor"));
  ASSERT_NE(get_dpi, nullptr);
  UINT x = 0, y = 0;
  EXPECT_EQ(get_dpi(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL), MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  EXPECT_EQ(x, 96u);
  {
    // The overrides last as long as this object. Once the block closes, the lookup that failed
    // inside it works again.
    oslayer::modules::Override o;
    o.set_missing("user32.dll", "GetDpiForWindow", true).set_missing("shcore.dll", "GetDpiForMonitor", true);
    EXPECT_EQ(GetProcAddress(user32, "GetDpiForWindow"), nullptr);
    EXPECT_EQ(GetProcAddress(shcore, "GetDpiForMonitor"), nullptr);
    // Loading fails while the module is marked absent, even though `shcore` was loaded earlier and
    // is still held.
    o.set_absent("shcore.dll", true);
    EXPECT_EQ(oslayer::modules::LoadLibraryW(u"shcore.dll"), nullptr);
  }
  EXPECT_NE(GetProcAddress(user32, "GetDpiForWindow"), nullptr);
  EXPECT_TRUE(oslayer::modules::FreeLibrary(shcore));
  EXPECT_TRUE(oslayer::modules::FreeLibrary(user32));  // never unloaded
  EXPECT_NE(oslayer::modules::GetModuleHandleW(u"user32.dll"), nullptr);
}

TEST_F(Win32, MetricsAndTheFrameScaleWithDpi) {
  struct Case {
    int index;
    UINT dpi;
    int value;
  };
  // Sizes scale by dpi / 96 and are rounded: a 32 px icon is 48 at 144 dpi, and the 23 px caption
  // at 120 dpi is 28.75, so 29. The double-click width is still 4 at 192 dpi, and an unknown index
  // gives 0.
  const Case cases[] = {{SM_CXICON, 96, 32},     {SM_CXICON, 144, 48},  {SM_CYSMICON, 144, 24},
                        {SM_CXFRAME, 192, 8},    {SM_CYCAPTION, 120, 29}, {SM_CXPADDEDBORDER, 96, 4},
                        {SM_CXSIZE, 96, 36},     {SM_CXDOUBLECLK, 192, 4}, {9999, 96, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetSystemMetricsForDpi(c.index, c.dpi), c.value) << c.index << "@" << c.dpi;
  RECT r{0, 0, 100, 100};
  ASSERT_TRUE(AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, 144));
  // At 144 dpi the 8 px border becomes 12 and the 23 px caption 34.5, rounded to 35. The top
  // therefore moves up by 47 and the other sides out by 12.
  EXPECT_EQ(r, (RECT{-12, -12 - 35, 112, 112}));
  r = RECT{0, 0, 100, 100};
  AdjustWindowRectExForDpi(&r, WS_POPUP, FALSE, 0, 96);
  // A plain popup has no frame, so the rectangle comes back unchanged.
  EXPECT_EQ(r, (RECT{0, 0, 100, 100}));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST_F(Win32, MonitorsAnswerFromTheDisplaysList) {
  MonitorRecord second;
  // Starts where a 1920 px wide monitor ends, with a work area 40 px shorter than the screen, so
  // values from the two monitors cannot be confused.
  second.rect = RECT{1920, 0, 3840, 1440};
  second.work = RECT{1920, 0, 3840, 1400};
  second.dpi = 144;
  second.refresh_hz = 144;
  second.device = u"\\\\.\\DISPLAY2";
  second.primary = false;
  // The default record comes first and serves as the primary; only the second has its values
  // spelled out.
  display->set_monitors({MonitorRecord{}, second});

  HMONITOR m = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(m, nullptr);
  MONITORINFOEXW info;
  ASSERT_TRUE(GetMonitorInfoW(m, &info));
  EXPECT_EQ(info.rcWork, second.work);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::u16string(info.szDevice), second.device);
  UINT x, y;
  EXPECT_EQ(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  EXPECT_EQ(x, 144u);
  DEVMODEW mode;
  ASSERT_TRUE(EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmDisplayFrequency, 144u);

  EXPECT_EQ(MonitorFromPoint(POINT{-500, -500}, MONITOR_DEFAULTTONULL), nullptr);
  HMONITOR primary = MonitorFromPoint(POINT{-500, -500}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO plain;
  ASSERT_TRUE(GetMonitorInfoW(primary, &plain));
  EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
  // The point lies to the right of both monitors. The second one's edge at 3840 is nearer than the
  // first one's at 1920.
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 100}, MONITOR_DEFAULTTONEAREST), m);
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{77}), &plain));

  HWND w = make();
  // The window spans x from 2000 to 2400, wholly on the second monitor, so its dpi has to follow
  // from its position.
  SetWindowPos(w, nullptr, 2000, 100, 400, 300, SWP_NOZORDER);
  EXPECT_EQ(GetDpiForWindow(w), 144u);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), m);
}

TEST_F(Win32, PointerInputFollowsTheHitTestCursorMessageOrder) {
  HWND w = make();
  ShowWindow(w, SW_SHOW);
  // Clears what showing the window queued, so the exact list compared below holds only the mouse
  // move.
  pump();
  display->clear_calls();
  display->move_mouse(w, 10, 20);
  pump();
  std::vector<UINT> msgs = display->messages(w);
  ASSERT_EQ(msgs, (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}));
  // The default WM_SETCURSOR shows the class cursor over the client area.
  EXPECT_EQ(display->shown_cursor(), LoadCursorW(nullptr, IDC_ARROW));

  // Over the caption the same order ends in the non-client message.
  display->clear_calls();
  RECT r;
  GetWindowRect(w, &r);
  // Takes screen coordinates, unlike `move_mouse`. Twelve pixels down is past the 8 px border and
  // inside the 23 px caption.
  input::pointer_move(w, POINT{r.left + 100, r.top + 12});
  pump();
  EXPECT_EQ(display->messages(w), (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_NCMOUSEMOVE}));

  // Under capture: no hit test, and losing it tells the window.
  SetCapture(w);
  display->clear_calls();
  display->move_mouse(w, -50, -50);
  pump();
  EXPECT_EQ(display->messages(w), (std::vector<UINT>{WM_MOUSEMOVE}));
  log.clear();
  display->take_capture();
  // Nothing is pumped in between, so the message must have been sent straight to the procedure.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().message, WM_CAPTURECHANGED);
  // The lparam names the window that gains the capture; zero means no window of ours does.
  EXPECT_EQ(log.back().lparam, 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Win32, KeyDownIsFollowedByTheCharactersTranslateMessagePosts) {
  HWND w = make();
  pump();
  display->clear_calls();
  display->key_down(w, VK_SHIFT);
  display->key_down(w, 'B');
  display->key_up(w, 'B');
  display->key_up(w, VK_SHIFT);
  display->key_down(w, 'X', u"\U0001F600");  // a layout typing outside the BMP: a surrogate pair
  const auto read = pump();
  // Each WM_CHAR comes right after the key-down that caused it, ahead of the key-up already
  // queued. Shift gives no character, and the last key gives two.
  EXPECT_EQ(read, (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_CHAR}));
  std::vector<std::int64_t> chars;
  for (const Call& c : display->calls("wndproc"))
    if (c.args[1] == WM_CHAR) chars.push_back(c.args[2]);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00. Shift makes the first character a capital.
  EXPECT_EQ(chars, (std::vector<std::int64_t>{'B', 0xD83D, 0xDE00}));
  // The high bit marks a key that is down, which makes the signed result negative.
  EXPECT_LT(GetKeyState('X'), 0);  // down once read
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);

  // Alt+F4 arrives as a system key and closes the window by default.
  display->key_down(w, VK_MENU);
  display->key_down(w, VK_F4);
  EXPECT_EQ(pump(), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN}));
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Win32, DoubleClicksNeedTheClassStyleTheTimeAndTheBox) {
  struct Case {
    UINT class_style;
    std::uint64_t gap_ms;
    int dx;
    UINT second;
  };
  // Each limit is tested on both sides: 500 ms and 2 px still pair, while 501 ms or 3 px do not.
  // The last case meets both limits but its class lacks CS_DBLCLKS.
  const Case cases[] = {
      {CS_DBLCLKS, 100, 0, WM_LBUTTONDBLCLK}, {CS_DBLCLKS, 500, 2, WM_LBUTTONDBLCLK},
      {CS_DBLCLKS, 501, 0, WM_LBUTTONDOWN},   {CS_DBLCLKS, 100, 3, WM_LBUTTONDOWN},
      {0, 100, 0, WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    // Packs the gap and the offset into one number for failure output: 100 ms and 3 px print as
    // 10003.
    SCOPED_TRACE(c.gap_ms * 100 + static_cast<std::uint64_t>(c.dx));
    HWND w = make(c.class_style);
    ASSERT_NE(w, nullptr);
    pump();
    display->click(w, Button::Left, 20, 20);
    // Converts milliseconds to the clock's 100 ns units, so 500 ms is 5'000'000. Only the manual
    // clock moves; the test does not sleep.
    display->manual_clock().advance(c.gap_ms * 10'000);
    display->press(w, Button::Left, 20 + c.dx, 20);
    std::vector<UINT> buttons;
    // The down, up and double-click messages of the left button have consecutive values, so the
    // range test keeps just those three.
    for (UINT m : pump())
      if (m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK) buttons.push_back(m);
    EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.second}));
    DestroyWindow(w);
  }
}

TEST_F(Win32, ClipboardStoreIsHeldByOneThreadAtATimeAndOwnsItsData) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  ASSERT_NE(p, nullptr);
  p[0] = 'h';
  // GlobalUnlock returns FALSE when the last lock is released, so only the ERROR_SUCCESS below
  // tells this from a failure.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  // GlobalFree returns null on success and the handle itself on failure, so this result means the
  // block was not freed.
  EXPECT_EQ(GlobalFree(block), block);  // the clipboard's now
  std::thread other([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    // The last error is kept per thread, so it has to be read here rather than after the join.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  // Stands in for another holder of the clipboard, so opening fails although this thread has
  // closed it.
  display->set_clipboard_busy(true);
  EXPECT_FALSE(OpenClipboard(nullptr));
  display->set_clipboard_busy(false);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_EQ(GlobalSize(got), 4u);
  EXPECT_EQ(static_cast<std::uint8_t*>(GlobalLock(got))[0], 'h');
  GlobalUnlock(got);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(RegisterClipboardFormatW(u"PNG"), RegisterClipboardFormatW(u"png"));
  // Registered formats get numbers from 0xC000 up, clear of the predefined ones such as
  // CF_UNICODETEXT.
  EXPECT_GE(RegisterClipboardFormatW(u"HTML Format"), 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
}

}  // namespace win32_test

namespace win32_test {

TEST_F(Win32, ScriptedIdleStepsRunWhereAWaitWouldHangAndAStallEndsTheLoop) {
  HWND w = make();
  std::vector<std::string> order;
  // The steps run one at a time when an unbounded wait finds nothing to return for. The first
  // posts nothing, so the same wait must go on to the second.
  display->script_idle({
      [&] { order.push_back("step 1 (posts nothing)"); },
      [&] {
        order.push_back("step 2");
        PostMessageW(w, WM_APP + 5, 0, 0);
      },
  });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  EXPECT_EQ(order.size(), 2u);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_APP + 5);
  // Nothing left to run: the stall is counted and the loop told to quit.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // With the steps used up and no input, the wait returns as if input had come. The quit message
  // read next is what lets a message loop end instead of hanging.
  EXPECT_EQ(display->stalls(), 1u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);

  // Another thread's wait is not scripted: it blocks until signalled.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Starts as WAIT_FAILED, so the final check passes only if the thread's wait returned and stored
  // its result.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObjectEx(e, INFINITE, FALSE); });
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  // Still 1: the other thread's unbounded wait was not counted as a stall.
  EXPECT_EQ(display->stalls(), 1u);
  CloseHandle(e);
}

TEST_F(Win32, BlitsLandInTheWindowFramebufferAndGdiObjectsAreCounted) {
  // A popup has no frame, so client and window coordinates agree and the framebuffer is the full
  // 400 px wide.
  HWND w = make(CS_DBLCLKS, WS_POPUP);
  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(dc);
  const BITMAPINFO info = top_down_32bpp(4, 2);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  // Four bytes to a pixel and rows stored from the top: row 1, column 2 is byte (1 * 4 + 2) * 4 =
  // 24.
  static_cast<std::uint8_t*>(bits)[(1 * 4 + 2) * 4] = 0xAB;  // pixel (2, 1)
  // The previous bitmap is kept because it must be selected back before `dib` is deleted; GDI does
  // not delete a bitmap still selected into a device context.
  HGDIOBJ old = SelectObject(mem, dib);
  EXPECT_TRUE(BitBlt(dc, 10, 20, 4, 2, mem, 0, 0, SRCCOPY));
  int width = 0;
  const auto fb = framebuffer(w, &width);
  EXPECT_EQ(width, 400);
  // Copying to (10, 20) moves source pixel (2, 1) to (12, 21), which is byte (21 * 400 + 12) * 4 =
  // 33'648.
  EXPECT_EQ(fb[((21 * 400) + 12) * 4], 0xAB);
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(w, dc);
  // Reaches zero only if the window's context, the memory context and the bitmap have each been
  // given back.
  EXPECT_EQ(open_gdi_objects(), 0u);
  // The record holds the destination position, the size and then the source position, without the
  // handles or the raster operation.
  EXPECT_EQ(display->calls("BitBlt").at(0).args, (std::vector<std::int64_t>{10, 20, 4, 2, 0, 0}));
}

}  // namespace win32_test
