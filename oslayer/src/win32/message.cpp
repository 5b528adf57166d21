// Message queues, retrieval and dispatch, waits, key state, capture, focus,
// cursors, the default window procedure and display input.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>

#include "core.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/fake_display.hpp"
#include "oslayer/win32/input.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {
namespace core {

// The descriptor is an eventfd that a waiting thread can poll. Non-blocking mode matters on both
// sides: a read with nothing pending returns at once, and a write to a full counter fails instead
// of stalling the sender.
ThreadQueue::ThreadQueue() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
ThreadQueue::~ThreadQueue() {
  if (wake_fd >= 0) ::close(wake_fd);
}

void ThreadQueue::push(QueuedMessage m, bool front) {
  {
    std::lock_guard lock(mutex);
    if (front) {
      messages.push_front(std::move(m));
    } else {
      messages.push_back(std::move(m));
    }
  }
  // Called after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  wake();
}

void ThreadQueue::wake() {
  const std::uint64_t one = 1;
  ssize_t r;
  while ((r = ::write(wake_fd, &one, sizeof one)) < 0 && errno == EINTR) {
  }
  // EAGAIN means the counter is already far from zero: the waiter wakes.
}

void ThreadQueue::drain_wake() {
  // One read takes the whole counter back to zero, so three wakes need one drain. With nothing
  // pending the read fails with EAGAIN and the loop ends.
  std::uint64_t v;
  while (::read(wake_fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

std::shared_ptr<ThreadQueue> queue_of(std::thread::id thread) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The queue is created on first use, so a message can be posted to a thread that has not read
  // any yet.
  auto& q = s.queues[thread];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

std::shared_ptr<ThreadQueue> this_queue() {
  // Caches the lookup per thread, which spares later calls the state mutex. The pointer is weak
  // because the map in the shared state owns the queue; if the queue goes, the lookup is repeated.
  thread_local std::weak_ptr<ThreadQueue> cached;
  if (auto q = cached.lock()) return q;
  auto q = queue_of(std::this_thread::get_id());
  cached = q;
  return q;
}

}  // namespace core

using core::checked;
using core::deliver;
using core::find;
using core::h;
using core::log;
using core::state;

// Swaps the display back end and clears windows, classes, input state and pending messages, so
// nothing from the old display reaches the new one. A null argument selects a FakeDisplay on the
// system clock and marks it as the default.
void install_backend(std::shared_ptr<Backend> backend) {
  const bool is_default = !backend;
  if (!backend) backend = std::make_shared<FakeDisplay>(FakeDisplay::ClockKind::System);
  core::State& s = state();
  // Holds the previous back end until the function returns. This reference is therefore dropped
  // outside the state mutex, and after the kernel has been given the new clock.
  std::shared_ptr<Backend> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::move(s.backend);
    s.backend = backend;
    s.default_backend = is_default;
    s.windows.clear();
    s.classes.clear();
    s.capture = s.focus = s.active = nullptr;
    s.cursor = nullptr;
    s.cursor_pos = {};
    s.keys.fill(0);
    s.async_keys.fill(0);
    s.last_click = {};
    s.alt_alone = false;
    // The queues are emptied but stay in the map, because running threads may be using them. The
    // lock order is state first, then queue.
    for (auto& [id, q] : s.queues) {
      std::lock_guard ql(q->mutex);
      q->messages.clear();
      q->quit_code.reset();
      q->last_key.reset();
    }
  }
  // The clock is passed by address and belongs to the back end, which s.backend keeps alive.
  kernel::set_clock(&backend->clock());
  core::reset_clipboard();
  core::reset_gdi();
  core::reset_menus();
  core::reset_ole();
}

std::shared_ptr<Backend> current_backend() { return core::backend_ref(); }

bool default_backend_installed() {
  (void)core::backend_ref();
  std::lock_guard lock(state().mutex);
  return state().default_backend;
}

// Maps a virtual key to text using the 256-byte key table, where bit 0x80 means held and bit 0x01
// means toggled. The scan code is ignored, and a key without text gives an empty string.
std::u16string Backend::key_text(UINT vk, UINT, const BYTE* keys) {
  // The US layout: enough for typing tests and a display without a keymap.
  const bool shift = (keys[VK_SHIFT] & 0x80) != 0;
  const bool ctrl = (keys[VK_CONTROL] & 0x80) != 0;
  const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  const bool alt = (keys[VK_MENU] & 0x80) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives a control character: for C that is 'C' - 'A' + 1 = 3. Ctrl together
    // with Alt skips this and gives an ordinary letter.
    if (ctrl && !alt) return std::u16string(1, static_cast<char16_t>(vk - 'A' + 1));
    // Shift and Caps Lock cancel each other, so both together give a lower-case letter.
    const bool upper = shift != caps;
    return std::u16string(1, static_cast<char16_t>(upper ? vk : vk - 'A' + 'a'));
  }
  // From here on Ctrl without Alt yields no text, also for Enter, Tab and Backspace in the table
  // below.
  if (ctrl && !alt) return {};
  if (vk >= '0' && vk <= '9') {
    // Indexed by the digit: Shift+2 reads position 2, which is '@'.
    static constexpr char16_t kShifted[] = u")!@#$%^&*(";
    return std::u16string(1, shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk));
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return std::u16string(1, static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0)));
  struct Oem {
    UINT vk;
    char16_t plain, shifted;
  };
  static constexpr Oem kOem[] = {{0xBA, u';', u':'},  {0xBB, u'=', u'+'}, {0xBC, u',', u'<'}, {0xBD, u'-', u'_'},
                                 {0xBE, u'.', u'>'},  {0xBF, u'/', u'?'}, {0xC0, u'`', u'~'}, {0xDB, u'[', u'{'},
                                 {0xDC, u'\\', u'|'}, {0xDD, u']', u'}'}, {0xDE, u'\'', u'"'}, {0xE2, u'\\', u'|'},
                                 {VK_MULTIPLY, u'*', u'*'}, {VK_ADD, u'+', u'+'}, {VK_SUBTRACT, u'-', u'-'},
                                 {VK_DECIMAL, u'.', u'.'}, {VK_DIVIDE, u'/', u'/'}, {VK_SPACE, u' ', u' '},
                                 {VK_RETURN, u'\r', u'\r'}, {VK_TAB, u'\t', u'\t'}, {VK_BACK, 0x08, 0x08},
                                 {VK_ESCAPE, 0x1B, 0x1B}};
  for (const Oem& o : kOem)
    if (o.vk == vk) return std::u16string(1, shift ? o.shifted : o.plain);
  return {};
}

namespace {

// Applies the filter of PeekMessageW. A window handle of -1 accepts just the messages that belong
// to no window, null accepts any window, and another handle must be equal, so messages of its
// children do not match. The range is inclusive, and 0 to 0 means no range.
bool matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd != nullptr) return false;
  } else if (filter != nullptr && m.hwnd != filter) {
    return false;
  }
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

// Bit 0x80 is the held state, and bit 0x01 flips on each change from up to down. Starting at 0,
// press gives 0x81, release 0x01, the next press 0x80 and its release 0. A repeated press of a
// held key leaves the toggle alone, so auto-repeat does not flicker Caps Lock. The caller holds
// the lock that guards the table.
void set_key(UINT vk, bool down, std::array<BYTE, 256>& keys) {
  vk &= 0xFF;
  if (down) {
    if ((keys[vk] & 0x80) == 0) keys[vk] ^= 0x01;
    keys[vk] |= 0x80;
  } else {
    keys[vk] &= static_cast<BYTE>(~0x80);
  }
}

// Key and mouse-button state follows the messages as they are read.
void update_key_state(const MSG& m) {
  std::lock_guard lock(state().mutex);
  // The qualified name is needed because the lambda hides the function of the same name. It writes
  // to the shared key table, so the lock above must be held.
  const auto set_key = [](UINT vk, bool down) { oslayer::win32::set_key(vk, down, state().keys); };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: set_key(static_cast<UINT>(m.wParam), true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: set_key(static_cast<UINT>(m.wParam), false); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: set_key(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set_key(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: set_key(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set_key(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: set_key(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set_key(VK_MBUTTON, false); break;
    case WM_XBUTTONDOWN:
    // Both X buttons share the same messages; the high word of wParam tells them apart.
    case WM_XBUTTONDBLCLK: set_key(GET_XBUTTON_WPARAM(m.wParam) == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, true); break;
    case WM_XBUTTONUP: set_key(GET_XBUTTON_WPARAM(m.wParam) == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, false); break;
    default: break;
  }
}

// Readiness callback for the kernel waits. The context is the waiting thread's queue, which the
// caller has to keep alive for the whole wait.
bool queue_ready(void* context) {
  auto* q = static_cast<core::ThreadQueue*>(context);
  core::backend().pump();
  // Drained before the queue is examined, so a push that comes after the check leaves the
  // descriptor signalled. In the opposite order a wake that arrives between check and drain would
  // be lost.
  q->drain_wake();
  std::lock_guard lock(q->mutex);
  // Sent messages count as well, so a waiting GetMessageW goes back to PeekMessageW, which
  // delivers them.
  return !q->messages.empty() || q->quit_code.has_value() || !q->sent.empty();
}

// Delivers the messages other threads sent to this thread's windows and
// hands back their results; a window gone meanwhile answers 0.
void deliver_sent(core::ThreadQueue& q) {
  for (;;) {
    std::shared_ptr<core::SentMessage> m;
    {
      std::lock_guard lock(q.mutex);
      if (q.sent.empty()) return;
      // Taken off the queue before delivery, so a window procedure that reads messages itself does
      // not deliver this one twice, and a sender that times out meanwhile finds nothing to
      // withdraw.
      m = std::move(q.sent.front());
      q.sent.pop_front();
    }
    // No queue lock is held here, because the procedure may post, send or peek on the same queue.
    const LRESULT result = find(m->hwnd) ? deliver(m->hwnd, m->message, m->wparam, m->lparam) : 0;
    {
      std::lock_guard lock(q.mutex);
      m->result = result;
      // Set under the mutex the sender waits with, so the reply cannot slip in between the
      // sender's test and its sleep.
      m->done = true;
    }
    // Senders to this queue share one condition variable, so all are woken and each tests its own
    // done flag.
    q.replied.notify_all();
  }
}

}  // namespace

// Lets the display add its input, delivers what other threads have sent, then looks for the first
// queued message that passes the filter. Sent messages do not show in the result: a call that does
// nothing but deliver them returns FALSE.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  core::backend().pump();
  auto q = core::this_queue();
  // Runs before the queue is locked, since it takes the same mutex and calls window procedures.
  deliver_sent(*q);
  std::unique_lock lock(q->mutex);
  auto it = std::find_if(q->messages.begin(), q->messages.end(),
                         [&](const core::QueuedMessage& m) { return matches(m.msg, hwnd, lo, hi); });
  if (it == q->messages.end()) {
    // WM_QUIT is made up from quit_code once the queue holds no messages at all, including those
    // the filter rejects. The range must admit WM_QUIT, but the window filter is not consulted: a
    // peek for one window can return it.
    if (q->quit_code && q->messages.empty() && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<std::intptr_t>(*q->quit_code)), 0,
                 GetTickCount(), {}};
      // A peek without PM_REMOVE keeps the code, so the quit is reported again next time.
      if ((remove & PM_REMOVE) != 0) q->quit_code.reset();
      return TRUE;
    }
    return FALSE;
  }
  *msg = it->msg;
  // A message left in place changes no key state and does not become last_key.
  if ((remove & PM_REMOVE) == 0) return TRUE;
  core::QueuedMessage taken = std::move(*it);
  q->messages.erase(it);
  // Kept together with the display's text for TranslateMessage, which is given just the MSG and
  // cannot see that text.
  if (taken.msg.message == WM_KEYDOWN || taken.msg.message == WM_SYSKEYDOWN) q->last_key = taken;
  // Released before update_key_state takes the state mutex. install_backend locks the state and
  // then each queue, so nesting them the other way round here could deadlock.
  lock.unlock();
  update_key_state(taken.msg);
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  for (;;) {
    if (PeekMessageW(msg, hwnd, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // A wait can end without a matching message, for instance after a sent message or one that the
    // filter rejects, and then the loop goes round again.
    if (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) return -1;
  }
}

// Turns a key press into WM_CHAR messages, or WM_SYSCHAR for a system key, placed at the front of
// this thread's queue. A release returns TRUE without adding anything, and a press returns TRUE
// even if the key has no text.
BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  const bool sys = msg->message == WM_SYSKEYDOWN;
  if (msg->message != WM_KEYDOWN && !sys) {
    return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP ? TRUE : FALSE;
  }
  auto q = core::this_queue();
  std::optional<std::u16string> text;
  {
    std::lock_guard lock(q->mutex);
    // Compares the message with the press last removed from this queue. On a match the text that
    // came with the key is used; an empty text is an answer too and produces no characters, while
    // an absent one leads to the lookup below.
    if (q->last_key && q->last_key->msg.hwnd == msg->hwnd && q->last_key->msg.message == msg->message &&
        q->last_key->msg.wParam == msg->wParam && q->last_key->msg.lParam == msg->lParam) {
      text = q->last_key->text;
    }
  }
  if (!text) {
    // The table is copied so that the back end is called without the state mutex held.
    std::array<BYTE, 256> keys;
    {
      std::lock_guard lock(state().mutex);
      keys = state().keys;
    }
    // The scan code sits in bits 16 to 23 of lParam: 0x001E0001 gives 0x1E.
    text = core::backend().key_text(static_cast<UINT>(msg->wParam), (static_cast<UINT>(msg->lParam) >> 16) & 0xFF,
                                    keys.data());
  }
  // The characters are read next, ahead of anything queued behind the key.
  for (auto u = text->rbegin(); u != text->rend(); ++u) {
    MSG c{msg->hwnd, sys ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(*u), msg->lParam, msg->time, msg->pt};
    // Pushing to the front from last to first keeps the reading order: for the text "ab", b goes
    // in first and a lands before it.
    q->push({c, std::nullopt}, true);
  }
  return TRUE;
}

// Calls the window on the current thread, whichever thread owns it. A message without a window is
// dropped with 0 and no error code.
LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  auto w = find(msg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<core::ThreadQueue> q;
  // Without a window the message goes to the calling thread's own queue, where a filter of null or
  // -1 finds it.
  if (hwnd == nullptr) {
    q = core::this_queue();
  } else {
    auto w = checked(hwnd);
    if (!w) return FALSE;
    q = core::queue_of(w->thread);
  }
  log("PostMessageW", {h(hwnd), message, static_cast<std::int64_t>(wparam), lparam});
  q->push({MSG{hwnd, message, wparam, lparam, GetTickCount(), state().cursor_pos}, std::nullopt});
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  log("PostQuitMessage", {exit_code});
  auto q = core::this_queue();
  {
    std::lock_guard lock(q->mutex);
    // Kept apart from the messages, so whatever is still queued is read before the quit. A second
    // call replaces the code.
    q->quit_code = exit_code;
  }
  q->wake();
}

// Waits without a time limit. A failed send and a procedure that answers 0 look the same here.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  (void)SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_BLOCK, INFINITE, &result);
  return result;
}

// Returns 1 once the window has answered and 0 on failure. The answer itself goes to result, which
// may be null and is set to 0 first, so it is defined after a failure as well.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT, UINT milliseconds,
                            LRESULT* result) {
  if (result != nullptr) *result = 0;
  auto w = checked(hwnd);
  if (!w) return 0;
  // A window of the calling thread is called directly, since queueing would mean waiting for a
  // reply that this same thread has to give. The timeout does not apply on this path.
  if (w->thread == std::this_thread::get_id()) {
    const LRESULT r = deliver(hwnd, message, wparam, lparam);
    if (result != nullptr) *result = r;
    return 1;
  }
  auto q = core::queue_of(w->thread);
  // Shared with the receiver, so the record outlives a sender that gives up while delivery is
  // running.
  auto sent = std::make_shared<core::SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wparam = wparam;
  sent->lparam = lparam;
  {
    std::lock_guard lock(q->mutex);
    q->sent.push_back(sent);
  }
  q->wake();
  std::unique_lock lock(q->mutex);
  // The reply may arrive before the wait begins. The predicate is tested before sleeping, so that
  // case returns at once.
  const auto done = [&] { return sent->done; };
  if (milliseconds == INFINITE) {
    q->replied.wait(lock, done);
  } else if (!q->replied.wait_for(lock, std::chrono::milliseconds(milliseconds), done)) {
    // Not delivered in time: withdrawn, unless its delivery has begun.
    const auto it = std::find(q->sent.begin(), q->sent.end(), sent);
    if (it != q->sent.end()) q->sent.erase(it);
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  if (result != nullptr) *result = sent->result;
  return 1;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : 0;
}

// Reports posted messages and a pending quit, and ignores the requested flags. Messages sent by
// other threads are not counted, and the display is not pumped first.
DWORD GetQueueStatus(UINT) {
  auto q = core::this_queue();
  std::lock_guard lock(q->mutex);
  return q->messages.empty() && !q->quit_code ? 0 : (QS_POSTMESSAGE << 16) | QS_POSTMESSAGE;
}

// Waits for the given handles together with this thread's messages and the display. Input is
// reported as WAIT_OBJECT_0 + count, one past the last handle.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD, DWORD flags) {
  // Staying one below the kernel's limit leaves an index for the input result.
  if (count > kernel::MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = core::this_queue();
  std::vector<int> extra{q->wake_fd};
  // A back end without a descriptor returns a negative number and is then served just by the pump
  // in queue_ready.
  if (const int fd = core::backend().event_fd(); fd >= 0) extra.push_back(fd);
  // Every object and input, at one moment.
  if ((flags & MWMO_WAITALL) != 0)
    return kernel::detail::wait_all({handles, count}, extra, milliseconds, &queue_ready, q.get());
  // The extra descriptors rank behind the handles: with two handles, indexes 2 and 3 are both
  // turned into index 2 below.
  const DWORD r = kernel::detail::wait_any({handles, count}, extra, milliseconds, &queue_ready, q.get());
  // Every readiness of the queue or the display counts as input.
  if (r != WAIT_FAILED && r != WAIT_TIMEOUT && r >= WAIT_OBJECT_0 + count) return WAIT_OBJECT_0 + count;
  return r;
}

// Reads the table that follows the messages as they are removed, so a press still in the queue
// does not show yet. An entry of 0x81 becomes 0x8001, which is negative as a SHORT.
SHORT GetKeyState(int vk) {
  std::lock_guard lock(state().mutex);
  const BYTE k = state().keys[static_cast<std::size_t>(vk) & 0xFF];
  return static_cast<SHORT>(((k & 0x80) != 0 ? 0x8000 : 0) | (k & 0x01));
}

// Reads the table that input::key and input::pointer_button change at once, ahead of the queue.
// The toggle bit is left out of the result.
SHORT GetAsyncKeyState(int vk) {
  std::lock_guard lock(state().mutex);
  const BYTE k = state().async_keys[static_cast<std::size_t>(vk) & 0xFF];
  return static_cast<SHORT>((k & 0x80) != 0 ? 0x8000 : 0);
}

// The buffer must have room for 256 bytes.
BOOL GetKeyboardState(BYTE* out) {
  if (out == nullptr) return FALSE;
  std::lock_guard lock(state().mutex);
  std::copy(state().keys.begin(), state().keys.end(), out);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  if (!checked(hwnd)) return nullptr;
  HWND old;
  {
    std::lock_guard lock(state().mutex);
    old = std::exchange(state().capture, hwnd);
  }
  log("SetCapture", {h(hwnd)});
  // Sent after the lock is released, because the old window's procedure may ask for the capture or
  // change it. Capturing the same window again sends nothing.
  if (old != nullptr && old != hwnd && find(old)) deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

// Succeeds even when no window has the capture; then there is no one to notify.
BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard lock(state().mutex);
    old = std::exchange(state().capture, nullptr);
  }
  log("ReleaseCapture", {h(old)});
  if (old != nullptr && find(old)) deliver(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(state().mutex);
  return state().capture;
}

// A null handle takes the focus away from every window. The result is the previous focus, so null
// can mean either that there was none or that the handle was invalid.
HWND SetFocus(HWND hwnd) {
  if (hwnd != nullptr && !checked(hwnd)) return nullptr;
  HWND old = GetFocus();
  log("SetFocus", {h(hwnd)});
  core::set_focus(hwnd);
  return old;
}

HWND GetFocus() {
  std::lock_guard lock(state().mutex);
  return state().focus;
}

HWND SetActiveWindow(HWND hwnd) {
  if (!checked(hwnd)) return nullptr;
  HWND old = GetActiveWindow();
  // Activation works on top-level windows, so a child handle is replaced by its root.
  core::activate(core::root_of(hwnd));
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard lock(state().mutex);
  return state().active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!checked(hwnd)) return FALSE;
  log("SetForegroundWindow", {h(hwnd)});
  core::activate(core::root_of(hwnd));
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// The name must be a numeric resource id in pointer form. A pointer to a real string lies outside
// the id range and is refused. The id itself becomes the handle, so equal names give equal
// handles.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  // The system cursors are shared handles; resources of a module are not
  // supported.
  if (instance != nullptr || id < 32512 || id > 32650) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(id);
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard lock(state().mutex);
    old = std::exchange(state().cursor, cursor);
  }
  // The display hears about real changes alone, so setting the same cursor on each mouse move
  // costs no log entry and no call.
  if (old != cursor) {
    log("SetCursor", {h(cursor)});
    core::backend().cursor_changed(cursor);
  }
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard lock(state().mutex);
  return state().cursor;
}

BOOL GetCursorPos(POINT* p) {
  if (p == nullptr) return FALSE;
  std::lock_guard lock(state().mutex);
  *p = state().cursor_pos;
  return TRUE;
}

// Changes the stored position and logs it. No mouse message is queued and the back end is not
// told.
BOOL SetCursorPos(int x, int y) {
  {
    std::lock_guard lock(state().mutex);
    state().cursor_pos = POINT{x, y};
  }
  log("SetCursorPos", {x, y});
  return TRUE;
}

namespace {

// Finds the part of a window under a point in screen pixels, working inwards by exclusion:
// outside, client area, sizing frame, caption. Right and bottom edges are exclusive, so a window
// from 0 to 100 is hit at 99 but not at 100.
LRESULT hit_test(HWND hwnd, POINT p) {
  auto w = find(hwnd);
  if (!w) return HTNOWHERE;
  const RECT r = w->window_rect;
  if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) return HTNOWHERE;
  const RECT c = w->client_rect;
  if (p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom) return HTCLIENT;
  const RECT in = core::frame_insets(w->style, core::has_menu_bar(*w), w->ex_style, core::window_dpi(*w));
  // A maximized window has no sizing edges, so its border falls through to the tests below.
  if ((w->style & WS_THICKFRAME) != 0 && !w->maximized) {
    const bool left = p.x < r.left + in.left, right = p.x >= r.right - in.right;
    // in.top reaches down to the client area and so includes the caption. The left inset serves as
    // the height of the top sizing strip.
    const bool top = p.y < r.top + in.left, bottom = p.y >= r.bottom - in.bottom;
    // Corners come before edges, because a point in a corner passes both edge tests.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  // WS_CAPTION consists of two style bits, so both must be present; one of them alone is just a
  // border.
  if ((w->style & WS_CAPTION) == WS_CAPTION && p.y < c.top) {
    const int button = GetSystemMetricsForDpi(SM_CXSIZE, core::window_dpi(*w));
    const LONG inner_right = r.right - in.right;
    // The buttons lie in equal slots from the right. With inner_right at 800 and a width of 30,
    // close starts at 770, maximize at 740 and minimize at 710. The order of the tests matters,
    // since each one checks just its left limit.
    if ((w->style & WS_SYSMENU) != 0 && p.x >= inner_right - button) return HTCLOSE;
    if ((w->style & WS_MAXIMIZEBOX) != 0 && p.x >= inner_right - 2 * button) return HTMAXBUTTON;
    if ((w->style & WS_MINIMIZEBOX) != 0 && p.x >= inner_right - 3 * button) return HTMINBUTTON;
    return HTCAPTION;
  }
  return HTBORDER;
}

// The move and size loops: Windows follows the mouse until the button is
// released; without a user at the display the loop has no steps, so the
// messages around it are what callers see.
void size_move_loop(HWND hwnd, WPARAM command) {
  deliver(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  // The low four bits carry the edge or the hit code, so they are masked off to compare the
  // command.
  if ((command & 0xFFF0) == SC_SIZE) {
    MINMAXINFO mmi{};
    deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    RECT r{};
    GetWindowRect(hwnd, &r);
    // The handler may alter the rectangle, but the result is not applied: the window keeps its
    // size.
    deliver(hwnd, WM_SIZING, command & 0x0F, reinterpret_cast<LPARAM>(&r));
  }
  deliver(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

// Default handling for messages a window procedure passes on. Larger actions are sent on as
// further messages, such as a click on the close button that becomes WM_SYSCOMMAND and then
// WM_CLOSE, so the window's own procedure can step in at each stage.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_NCCALCSIZE: {
      // With a nonzero wparam the rectangle is the first one in the parameter block, otherwise
      // lparam points to it directly. It is shrunk in place from window to client area: insets of
      // 8, 31, 8 and 8 turn 0, 0, 800, 600 into 8, 31, 792, 592.
      RECT* r = wparam != 0 ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
      if (r == nullptr) return 0;
      const RECT in = core::frame_insets(w->style, core::has_menu_bar(*w), w->ex_style, core::window_dpi(*w));
      r->left += in.left;
      r->top += in.top;
      r->right -= in.right;
      r->bottom -= in.bottom;
      return 0;
    }
    case WM_NCHITTEST: return hit_test(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_SETCURSOR: {
      // Read as a signed value, because some hit codes are negative.
      const LRESULT hit = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lparam)));
      HCURSOR c = LoadCursorW(nullptr, IDC_ARROW);
      if (hit == HTCLIENT) {
        // Inside the client area the class decides. A class without a cursor leaves the current
        // one as it is.
        c = w->cls ? w->cls->wc.hCursor : nullptr;
      } else if (hit == HTLEFT || hit == HTRIGHT) {
        c = LoadCursorW(nullptr, IDC_SIZEWE);
      } else if (hit == HTTOP || hit == HTBOTTOM) {
        c = LoadCursorW(nullptr, IDC_SIZENS);
      } else if (hit == HTTOPLEFT || hit == HTBOTTOMRIGHT) {
        c = LoadCursorW(nullptr, IDC_SIZENWSE);
      } else if (hit == HTTOPRIGHT || hit == HTBOTTOMLEFT) {
        c = LoadCursorW(nullptr, IDC_SIZENESW);
      }
      if (c != nullptr) SetCursor(c);
      return FALSE;
    }
    // A window that wants to stay open has to handle WM_CLOSE itself and not pass it on.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETICON:
      // The display shows the big icon (taskbars, switchers).
      if (wparam == 1) core::backend().window_icon(hwnd, reinterpret_cast<HICON>(lparam));
      return 0;
    case WM_SETTEXT: {
      std::lock_guard lock(state().mutex);
      const auto* text = reinterpret_cast<LPCWSTR>(lparam);
      // The text is copied into the window record, so the caller's buffer is not needed
      // afterwards. A null pointer clears the title.
      w->title = text == nullptr ? std::u16string() : std::u16string(text, utf16::length(text));
      return TRUE;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SYSCOMMAND: {
      switch (wparam & 0xFFF0) {
        // Goes through the window procedure and not straight to DestroyWindow, so the window can
        // still refuse to close.
        case SC_CLOSE: deliver(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        case SC_MOVE:
        case SC_SIZE: size_move_loop(hwnd, wparam); return 0;
        case SC_KEYMENU: log("menu mode", {h(hwnd), lparam}); return 0;
        default: return 0;
      }
    }
    case WM_NCLBUTTONDOWN: {
      if (wparam == HTCAPTION) {
        deliver(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
      } else if (wparam >= static_cast<WPARAM>(HTLEFT) && wparam <= static_cast<WPARAM>(HTBOTTOMRIGHT)) {
        // The sizing hit codes and the WMSZ values run in the same order, so a shift converts
        // them: HTTOPLEFT is 13, and 13 - 10 + 1 = 4 is WMSZ_TOPLEFT. size_move_loop takes this
        // value from the low bits.
        deliver(hwnd, WM_SYSCOMMAND, SC_SIZE | (wparam - HTLEFT + WMSZ_LEFT), lparam);
      }
      return 0;
    }
    case WM_NCLBUTTONUP: {
      // The caption buttons act on release, while moving and sizing start on the press.
      if (wparam == static_cast<WPARAM>(HTCLOSE)) deliver(hwnd, WM_SYSCOMMAND, SC_CLOSE, lparam);
      if (wparam == static_cast<WPARAM>(HTMAXBUTTON))
        deliver(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lparam);
      if (wparam == static_cast<WPARAM>(HTMINBUTTON)) deliver(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, lparam);
      return 0;
    }
    case WM_SYSKEYDOWN: {
      // The Alt bit is tested as well, since a system key message can also come without Alt.
      if (wparam == VK_F4 && (lparam & KF_ALTDOWN_BIT) != 0) deliver(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    }
    case WM_SYSCHAR: {
      // The space in lparam distinguishes Alt+Space from a lone Alt, which sends 0.
      if (wparam == u' ') deliver(hwnd, WM_SYSCOMMAND, SC_KEYMENU, u' ');
      return 0;
    }
    case WM_SYSKEYUP: {
      bool alone;
      {
        std::lock_guard lock(state().mutex);
        // Read and cleared in one step, so one press of Alt opens the menu mode at most once.
        alone = std::exchange(state().alt_alone, false);
      }
      if ((wparam == VK_MENU || wparam == VK_F10) && alone) deliver(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    }
    case WM_GETMINMAXINFO:
    case WM_GETOBJECT:
    default: return 0;
  }
}

namespace input {
namespace {

// The message numbers and flags for one mouse button. Zero in nc_down marks a button without
// messages for the window frame, and xbutton is nonzero for the two X buttons alone.
struct ButtonCodes {
  UINT down, up, dblclk, nc_down, nc_up;
  WPARAM mk;
  WORD xbutton;
};

ButtonCodes codes(Button b) {
  switch (b) {
    case Button::Left: return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, MK_LBUTTON, 0};
    case Button::Right: return {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, MK_RBUTTON, 0};
    case Button::Middle: return {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, WM_NCMBUTTONDOWN, WM_NCMBUTTONUP, MK_MBUTTON, 0};
    case Button::X1: return {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, 0, 0, MK_XBUTTON1, XBUTTON1};
    case Button::X2: return {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, 0, 0, MK_XBUTTON2, XBUTTON2};
  }
  return {};
}

// The MK_* flags of the buttons and keys held now.
WPARAM mouse_flags() {
  std::lock_guard lock(state().mutex);
  // Uses the immediate key table and not the one that lags behind with the queue, so the flags fit
  // the moment of the input.
  const auto& k = state().async_keys;
  WPARAM f = 0;
  if ((k[VK_LBUTTON] & 0x80) != 0) f |= MK_LBUTTON;
  if ((k[VK_RBUTTON] & 0x80) != 0) f |= MK_RBUTTON;
  if ((k[VK_MBUTTON] & 0x80) != 0) f |= MK_MBUTTON;
  if ((k[VK_XBUTTON1] & 0x80) != 0) f |= MK_XBUTTON1;
  if ((k[VK_XBUTTON2] & 0x80) != 0) f |= MK_XBUTTON2;
  if ((k[VK_SHIFT] & 0x80) != 0) f |= MK_SHIFT;
  if ((k[VK_CONTROL] & 0x80) != 0) f |= MK_CONTROL;
  return f;
}

LPARAM client_lparam(HWND hwnd, POINT screen) {
  POINT p = screen;
  ScreenToClient(hwnd, &p);
  // Each coordinate is cut to 16 bits. Under capture it can be negative: -5 is stored as 0xFFFB
  // and read back as -5 by GET_X_LPARAM.
  return MAKELPARAM(p.x, p.y);
}

// The window the pointer talks to and the hit code (HTCLIENT under capture).
std::pair<HWND, LRESULT> pointer_target(HWND hwnd, POINT screen, UINT mouse_message) {
  {
    std::lock_guard lock(state().mutex);
    // Stored before any window is asked, so a handler that calls GetCursorPos sees the new point,
    // and post_input stamps its message with it.
    state().cursor_pos = screen;
  }
  // The capturing window gets the input wherever the pointer is, without a hit test or a cursor
  // change.
  if (HWND cap = GetCapture(); cap != nullptr) return {cap, HTCLIENT};
  if (!find(hwnd)) return {nullptr, HTNOWHERE};
  // The display names the window it saw the pointer in; a child of it under
  // the pointer takes the message, as on Windows.
  hwnd = core::child_at(hwnd, screen);
  const LRESULT hit = deliver(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  // The low word is the hit code and the high word the mouse message; DefWindowProcW picks the
  // cursor from the low word.
  deliver(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(static_cast<int>(hit), static_cast<int>(mouse_message)));
  return {hwnd, hit};
}

}  // namespace

// Queues input on the thread that owns the window, stamped with the current time and cursor
// position. Unlike PostMessageW it writes no log entry, so simulated input stays out of the call
// log.
BOOL post_input(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  POINT pt;
  {
    std::lock_guard lock(state().mutex);
    pt = state().cursor_pos;
  }
  core::queue_of(w->thread)->push({MSG{hwnd, message, wparam, lparam, GetTickCount(), pt}, std::nullopt});
  return TRUE;
}

void pointer_move(HWND hwnd, POINT screen) {
  auto [target, hit] = pointer_target(hwnd, screen, WM_MOUSEMOVE);
  if (target == nullptr) return;
  if (hit == HTCLIENT) {
    post_input(target, WM_MOUSEMOVE, mouse_flags(), client_lparam(target, screen));
  } else if (hit != HTNOWHERE) {
    // Messages for the frame carry the hit code and screen coordinates, those for the client area
    // the held buttons and client coordinates.
    post_input(target, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
  }
}

void pointer_button(HWND hwnd, Button button, bool down, POINT screen) {
  const ButtonCodes c = codes(button);
  auto [target, hit] = pointer_target(hwnd, screen, down ? c.down : c.up);
  if (target == nullptr) return;
  if (hit != HTCLIENT) {
    // Over the frame the X buttons have no message and are dropped.
    if (hit != HTNOWHERE && c.nc_down != 0)
      post_input(target, down ? c.nc_down : c.nc_up, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
    return;
  }
  UINT message = down ? c.down : c.up;
  if (down && GetParent(target) != nullptr && (GetWindowLongPtrW(target, GWL_STYLE) & WS_CHILD) != 0) {
    // The ancestors of a pressed child hear of it first, each with the
    // point in its own client pixels.
    std::vector<HWND> chain;
    // The chain is collected in full before anyone is told, so a handler that changes the parents
    // does not disturb the walk. A button in a panel in a top-level window gives the panel, then
    // the top-level window. A window with WS_EX_NOPARENTNOTIFY ends the climb.
    for (HWND a = target; a != nullptr && (GetWindowLongPtrW(a, GWL_STYLE) & WS_CHILD) != 0 &&
                          (GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY) == 0;
         a = GetParent(a))
      chain.push_back(GetParent(a));
    for (HWND a : chain) deliver(a, WM_PARENTNOTIFY, c.down, client_lparam(a, screen));
  }
  if (down) {
    auto w = find(target);
    const bool dblclks = w && w->cls && (w->cls->wc.style & CS_DBLCLKS) != 0;
    const DWORD now = GetTickCount();
    const UINT limit = GetDoubleClickTime();
    const int box_x = GetSystemMetrics(SM_CXDOUBLECLK) / 2, box_y = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    std::lock_guard lock(state().mutex);
    core::ClickRecord& last = state().last_click;
    // A second click needs the same window and button, the time limit, and a point near the first.
    // With a metric of 4 the box is 2, so an offset of 2 pixels counts and 3 does not.
    const bool second = last.valid && last.hwnd == target && last.button == c.down && now - last.time <= limit &&
                        std::abs(screen.x - last.pt.x) <= box_x && std::abs(screen.y - last.pt.y) <= box_y;
    if (second && dblclks) {
      message = c.dblclk;
      last.valid = false;  // a third press starts a new pair
    } else {
      // A window class without CS_DBLCLKS also comes here, so it receives plain presses however
      // fast they follow.
      last = core::ClickRecord{target, c.down, now, screen, true};
    }
  }
  {
    std::lock_guard lock(state().mutex);
    const UINT vk = button == Button::Left ? VK_LBUTTON : button == Button::Right ? VK_RBUTTON
                    : button == Button::Middle ? VK_MBUTTON : button == Button::X1 ? VK_XBUTTON1 : VK_XBUTTON2;
    // Updated before mouse_flags is read, so a press includes its own button flag and a release no
    // longer does.
    set_key(vk, down, state().async_keys);
  }
  WPARAM flags = mouse_flags();
  // The high word names the X button; update_key_state reads it from there.
  if (c.xbutton != 0) flags |= static_cast<WPARAM>(c.xbutton) << 16;
  post_input(target, message, flags, client_lparam(target, screen));
}

void wheel(HWND hwnd, int delta, POINT screen, bool horizontal) {
  {
    std::lock_guard lock(state().mutex);
    state().cursor_pos = screen;
  }
  HWND target = GetCapture() != nullptr ? GetCapture() : hwnd;
  // The delta goes into the high word as 16 bits: -120 becomes 0xFF88. Without the cast to WORD
  // the sign would spread into the bits above.
  const WPARAM w = (static_cast<WPARAM>(static_cast<WORD>(static_cast<SHORT>(delta))) << 16) | mouse_flags();
  // Wheel messages keep screen coordinates, unlike the button messages.
  post_input(target, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, w, MAKELPARAM(screen.x, screen.y));
}

void key(HWND hwnd, const KeyStroke& k) {
  // Keys go to the focus, when it is this window or one inside it.
  if (HWND focus = GetFocus(); focus != nullptr && focus != hwnd && core::root_of(focus) == core::root_of(hwnd))
    hwnd = focus;
  auto w = checked(hwnd);
  if (!w) return;
  bool alt, was_down;
  {
    std::lock_guard lock(state().mutex);
    auto& keys = state().async_keys;
    // Read before set_key changes the entry; it is what separates a first press from a repeat.
    was_down = (keys[k.vk & 0xFF] & 0x80) != 0;
    set_key(k.vk, k.down, keys);
    // On the release of Alt its bit has just been cleared, so the second test still treats that
    // release as a system key.
    alt = (keys[VK_MENU] & 0x80) != 0 || (k.vk == VK_MENU && !k.down);
    // A lone Alt: its release enters the menu mode unless another key came.
    if (k.down) state().alt_alone = k.vk == VK_MENU ? (was_down ? state().alt_alone : true) : false;
  }
  const bool sys = alt || k.vk == VK_F10;
  // The low word is a repeat count of 1 and the scan code goes into bits 16 to 23: scan 0x1E gives
  // 0x001E0001.
  LPARAM lp = 1 | (static_cast<LPARAM>(k.scan & 0xFF) << 16);
  if (k.extended) lp |= KF_EXTENDED_BIT;
  if (alt) lp |= KF_ALTDOWN_BIT;
  if (k.down) {
    if (was_down) lp |= KF_REPEAT_BIT;
  } else {
    // A release reports the key as previously down and sets bit 31, the mark of a key going up.
    lp |= KF_REPEAT_BIT | (static_cast<LPARAM>(1) << 31);
  }
  const UINT message = k.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  core::queue_of(w->thread)->push({MSG{hwnd, message, k.vk, lp, GetTickCount(), state().cursor_pos}, k.text});
  // Key state changes as the message is read; the back end's text for a
  // press is taken then.
}

// For a capture taken away from outside. It informs the old window as ReleaseCapture does, but
// adds no log entry because the program did not make the call.
void capture_lost() {
  HWND old;
  {
    std::lock_guard lock(state().mutex);
    old = std::exchange(state().capture, nullptr);
  }
  if (old != nullptr && find(old)) deliver(old, WM_CAPTURECHANGED, 0, 0);
}

}  // namespace input

}  // namespace oslayer::win32
