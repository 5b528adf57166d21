// The test automation core and its client.
#include "oslayer/uia_fake.hpp"

#include <atomic>
#include <functional>
#include <thread>

#include "oslayer/modules.hpp"
#include "oslayer/oleauto.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::uia_fake {

namespace ole = oleauto;

namespace {

std::mutex& current_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
FakeAutomationCore*& current() {
  static FakeAutomationCore* c = nullptr;
  return c;
}

// Runs `body` on the current core under the registry lock, else answers
// `fallback`.
template <class R, class Body>
R with_core(R fallback, Body&& body) {
  std::lock_guard lock(current_mutex());
  FakeAutomationCore* c = current();
  return c == nullptr ? fallback : body(*c);
}

// The provider the core makes for a window itself: no patterns, no
// properties.
class HostProvider final : public com::RefCounted, public uia::IRawElementProviderSimple {
 public:
  HRESULT QueryInterface(com::REFIID iid, void** out) override {
    return com::query<uia::IRawElementProviderSimple>(this, iid, out);
  }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }
  HRESULT get_ProviderOptions(uia::ProviderOptions* out) override {
    if (out == nullptr) return com::E_POINTER;
    *out = uia::ProviderOptions_ClientSideProvider;
    return com::S_OK;
  }
  HRESULT GetPatternProvider(uia::PATTERNID, IUnknown** out) override {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    return com::S_OK;
  }
  HRESULT GetPropertyValue(uia::PROPERTYID, ole::VARIANT* out) override {
    if (out == nullptr) return com::E_POINTER;
    ole::VariantInit(out);
    return com::S_OK;
  }
  HRESULT get_HostRawElementProvider(uia::IRawElementProviderSimple** out) override {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    return com::S_OK;
  }

 private:
  ~HostProvider() override = default;
};

LRESULT entry_return_provider(HWND hwnd, win32::WPARAM, win32::LPARAM, uia::IRawElementProviderSimple* p) {
  // The reference is taken outside the registry lock's callers' view but
  // under it, so a core going away never strands one.
  return with_core<LRESULT>(0, [&](FakeAutomationCore& c) { return c.return_raw_element_provider(hwnd, p); });
}

HRESULT entry_host_provider(HWND hwnd, uia::IRawElementProviderSimple** out) {
  if (out == nullptr) return com::E_INVALIDARG;
  *out = new HostProvider;
  (void)hwnd;
  return com::S_OK;
}

com::BOOL entry_listening() {
  return with_core<com::BOOL>(0, [](FakeAutomationCore& c) { return c.listening() ? 1 : 0; });
}

// Raises running inside the current core; its destructor waits for them.
std::atomic<int>& raises_in_flight() {
  static auto* n = new std::atomic<int>(0);
  return *n;
}

HRESULT entry_raise(uia::IRawElementProviderSimple* p, uia::EVENTID id) {
  FakeAutomationCore* c = nullptr;
  {
    std::lock_guard lock(current_mutex());
    c = current();
    if (c != nullptr) raises_in_flight().fetch_add(1);
  }
  // A raise after the core is gone is lost, as with a core that unloaded.
  if (c == nullptr) return com::S_OK;
  const HRESULT r = c->raise_automation_event(p, id);
  raises_in_flight().fetch_sub(1);
  return r;
}

void register_module() {
  static std::once_flag once;
  std::call_once(once, [] {
    modules::register_provider(
        "uiautomationcore.dll",
        {{"UiaReturnRawElementProvider", modules::entry(&entry_return_provider)},
         {"UiaHostProviderFromHwnd", modules::entry(&entry_host_provider)},
         {"UiaClientsAreListening", modules::entry(&entry_listening)},
         {"UiaRaiseAutomationEvent", modules::entry(&entry_raise)}});
    // Linked into the program: loaded once for good.
    (void)modules::LoadLibraryW(uia::kCoreModule);
  });
}

}  // namespace

FakeAutomationCore::FakeAutomationCore() {
  register_module();
  std::lock_guard lock(current_mutex());
  current() = this;
}

FakeAutomationCore::~FakeAutomationCore() {
  {
    std::lock_guard lock(current_mutex());
    if (current() == this) current() = nullptr;
  }
  // Let a held raise go, and wait until none is running inside this core.
  hold_raises(false);
  while (raises_in_flight().load() != 0) std::this_thread::yield();
  std::lock_guard lock(mutex_);
  for (auto& [cookie, p] : roots_) p->Release();
  roots_.clear();
}

void FakeAutomationCore::set_listening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
}

bool FakeAutomationCore::listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

std::vector<RaisedEvent> FakeAutomationCore::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeAutomationCore::wait_for_events(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

void FakeAutomationCore::hold_raises(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

bool FakeAutomationCore::wait_for_raises_entered(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
}

com::ComPtr<uia::IRawElementProviderSimple> FakeAutomationCore::take_root(LRESULT result) {
  std::lock_guard lock(mutex_);
  const auto it = roots_.find(result);
  if (it == roots_.end()) return {};
  auto p = com::ComPtr<uia::IRawElementProviderSimple>::attach(it->second);
  roots_.erase(it);
  return p;
}

std::size_t FakeAutomationCore::pending_roots() const {
  std::lock_guard lock(mutex_);
  return roots_.size();
}

LRESULT FakeAutomationCore::return_raw_element_provider(HWND, uia::IRawElementProviderSimple* p) {
  if (p == nullptr) return 0;
  p->AddRef();
  std::lock_guard lock(mutex_);
  const LRESULT cookie = next_cookie_++;
  roots_.emplace(cookie, p);
  return cookie;
}

HRESULT FakeAutomationCore::host_provider_from_hwnd(HWND hwnd, uia::IRawElementProviderSimple** out) {
  return entry_host_provider(hwnd, out);
}

HRESULT FakeAutomationCore::raise_automation_event(uia::IRawElementProviderSimple* p, uia::EVENTID id) {
  // Read the provider before recording, as a core does while the raiser
  // still holds it.
  RaisedEvent e{id, runtime_id_of(p)};
  std::unique_lock lock(mutex_);
  ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !hold_; });
  events_.push_back(std::move(e));
  changed_.notify_all();
  return com::S_OK;
}

std::vector<std::int32_t> runtime_id_of(uia::IRawElementProviderFragment* f) {
  std::vector<std::int32_t> out;
  if (f == nullptr) return out;
  ole::SAFEARRAY* array = nullptr;
  if (com::FAILED(f->GetRuntimeId(&array)) || array == nullptr) return out;
  ole::LONG lo = 0;
  ole::LONG hi = -1;
  (void)ole::SafeArrayGetLBound(array, 1, &lo);
  (void)ole::SafeArrayGetUBound(array, 1, &hi);
  for (ole::LONG i = lo; i <= hi; ++i) {
    ole::LONG v = 0;
    if (com::SUCCEEDED(ole::SafeArrayGetElement(array, &i, &v))) out.push_back(v);
  }
  (void)ole::SafeArrayDestroy(array);
  return out;
}

std::vector<std::int32_t> runtime_id_of(uia::IRawElementProviderSimple* p) {
  if (p == nullptr) return {};
  com::ComPtr<uia::IRawElementProviderFragment> f;
  if (com::FAILED(p->QueryInterface(uia::IRawElementProviderFragment::kIid, f.put_void()))) return {};
  return runtime_id_of(f.get());
}

com::ComPtr<uia::IRawElementProviderSimple> FakeClient::root_of(HWND hwnd, std::chrono::milliseconds limit) {
  LRESULT result = 0;
  if (win32::SendMessageTimeoutW(hwnd, win32::WM_GETOBJECT, 0, uia::UiaRootObjectId, win32::SMTO_BLOCK,
                                 static_cast<win32::UINT>(limit.count()), &result) == 0) {
    return {};
  }
  return core_.take_root(result);
}

std::string FakeClient::text_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
  ole::VARIANT v;
  ole::VariantInit(&v);
  std::string out;
  if (p != nullptr && com::SUCCEEDED(p->GetPropertyValue(id, &v)) && v.vt == ole::VT_BSTR)
    out = utf16::from_units({v.bstrVal, ole::SysStringLen(v.bstrVal)});
  (void)ole::VariantClear(&v);
  return out;
}

std::int32_t FakeClient::int_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
  ole::VARIANT v;
  ole::VariantInit(&v);
  std::int32_t out = 0;
  if (p != nullptr && com::SUCCEEDED(p->GetPropertyValue(id, &v))) {
    if (v.vt == ole::VT_I4) out = v.lVal;
    if (v.vt == ole::VT_BOOL) out = v.boolVal;
  }
  (void)ole::VariantClear(&v);
  return out;
}

std::vector<FakeClient::Element> FakeClient::walk(uia::IRawElementProviderSimple* root) const {
  std::vector<Element> out;
  if (root == nullptr) return out;
  com::ComPtr<uia::IRawElementProviderFragment> top;
  if (com::FAILED(root->QueryInterface(uia::IRawElementProviderFragment::kIid, top.put_void()))) return out;
  const std::function<void(uia::IRawElementProviderFragment*, std::size_t)> children =
      [&](uia::IRawElementProviderFragment* parent, std::size_t depth) {
        com::ComPtr<uia::IRawElementProviderFragment> child;
        if (com::FAILED(parent->Navigate(uia::NavigateDirection_FirstChild, child.put()))) return;
        while (child) {
          Element e;
          (void)child->QueryInterface(uia::IRawElementProviderSimple::kIid, e.simple.put_void());
          e.name = text_property(e.simple.get(), uia::UIA_NamePropertyId);
          e.automation_id = text_property(e.simple.get(), uia::UIA_AutomationIdPropertyId);
          e.control_type = int_property(e.simple.get(), uia::UIA_ControlTypePropertyId);
          e.runtime_id = runtime_id_of(child.get());
          e.depth = depth;
          com::ComPtr<uia::IRawElementProviderFragment> next;
          (void)child->Navigate(uia::NavigateDirection_NextSibling, next.put());
          uia::IRawElementProviderFragment* here = child.get();
          e.fragment = std::move(child);
          out.push_back(std::move(e));
          children(here, depth + 1);
          child = std::move(next);
        }
      };
  children(top.get(), 0);
  return out;
}

}  // namespace oslayer::uia_fake
