// The core slot behind the module's entry points, the root hand-off and the
// reading client.
#include "oslayer/uia_core.hpp"

#include <condition_variable>
#include <functional>

#include "oslayer/modules.hpp"
#include "oslayer/oleauto.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::uia_core {

namespace ole = oleauto;

namespace {

// The installed core and the entry calls running inside it. Process
// lifetime: an entry point may run on a thread still going at exit.
struct CoreSlot {
  std::mutex mutex;
  std::condition_variable idle;
  Core* core = nullptr;
  int in_flight = 0;
};
CoreSlot& slot() {
  static auto* s = new CoreSlot;
  return *s;
}

// Runs `body` on the installed core outside the slot's lock (a raise may
// wait inside a core), else answers `fallback`.
template <class R, class Body>
R with_core(R fallback, Body&& body) {
  CoreSlot& s = slot();
  Core* core = nullptr;
  {
    std::lock_guard lock(s.mutex);
    core = s.core;
    if (core == nullptr) return fallback;
    ++s.in_flight;
  }
  struct Leave {
    CoreSlot& s;
    ~Leave() {
      std::lock_guard lock(s.mutex);
      if (--s.in_flight == 0) s.idle.notify_all();
    }
  } leave{s};
  return body(*core);
}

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
  HRESULT GetPatternProvider(uia::PATTERNID, com::IUnknown** out) override {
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
  return with_core<LRESULT>(0, [&](Core& c) { return c.return_raw_element_provider(hwnd, p); });
}

HRESULT entry_host_provider(HWND, uia::IRawElementProviderSimple** out) { return host_provider(out); }

com::BOOL entry_listening() {
  return with_core<com::BOOL>(0, [](Core& c) { return c.listening() ? 1 : 0; });
}

HRESULT entry_raise(uia::IRawElementProviderSimple* p, uia::EVENTID id) {
  // A raise with no core is lost, as with a core that unloaded.
  return with_core<HRESULT>(com::S_OK, [&](Core& c) { return c.raise_automation_event(p, id); });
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

bool install(Core& core) {
  register_module();
  CoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.core != nullptr && s.core != &core) return false;
  s.core = &core;
  return true;
}

void uninstall(Core& core) {
  CoreSlot& s = slot();
  std::unique_lock lock(s.mutex);
  if (s.core != &core) return;
  s.core = nullptr;
  s.idle.wait(lock, [&] { return s.in_flight == 0; });
}

HRESULT host_provider(uia::IRawElementProviderSimple** out) {
  if (out == nullptr) return com::E_INVALIDARG;
  *out = new HostProvider;
  return com::S_OK;
}

RootHandoff::~RootHandoff() {
  std::lock_guard lock(mutex_);
  for (auto& [cookie, p] : roots_) p->Release();
  roots_.clear();
}

LRESULT RootHandoff::hand_over(uia::IRawElementProviderSimple* p) {
  if (p == nullptr) return 0;
  p->AddRef();
  std::lock_guard lock(mutex_);
  const LRESULT cookie = next_cookie_++;
  roots_.emplace(cookie, p);
  return cookie;
}

com::ComPtr<uia::IRawElementProviderSimple> RootHandoff::take(LRESULT cookie) {
  std::lock_guard lock(mutex_);
  const auto it = roots_.find(cookie);
  if (it == roots_.end()) return {};
  auto p = com::ComPtr<uia::IRawElementProviderSimple>::attach(it->second);
  roots_.erase(it);
  return p;
}

std::size_t RootHandoff::pending() const {
  std::lock_guard lock(mutex_);
  return roots_.size();
}

com::ComPtr<uia::IRawElementProviderSimple> root_of(HWND hwnd, RootHandoff& roots, std::chrono::milliseconds limit) {
  LRESULT result = 0;
  if (win32::SendMessageTimeoutW(hwnd, win32::WM_GETOBJECT, 0, uia::UiaRootObjectId, win32::SMTO_BLOCK,
                                 static_cast<win32::UINT>(limit.count()), &result) == 0) {
    return {};
  }
  return roots.take(result);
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

std::string text_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
  ole::VARIANT v;
  ole::VariantInit(&v);
  std::string out;
  if (p != nullptr && com::SUCCEEDED(p->GetPropertyValue(id, &v)) && v.vt == ole::VT_BSTR)
    out = utf16::from_units({v.bstrVal, ole::SysStringLen(v.bstrVal)});
  (void)ole::VariantClear(&v);
  return out;
}

std::int32_t int_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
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

namespace {

std::string value_of(uia::IRawElementProviderSimple* p) {
  auto value = pattern<uia::IValueProvider>(p, uia::UIA_ValuePatternId);
  if (!value) return {};
  ole::BSTR text = nullptr;
  std::string out;
  if (com::SUCCEEDED(value->get_Value(&text)) && text != nullptr)
    out = utf16::from_units({text, ole::SysStringLen(text)});
  ole::SysFreeString(text);
  return out;
}

}  // namespace

std::vector<Element> walk(uia::IRawElementProviderSimple* root) {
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
          e.value = value_of(e.simple.get());
          if (uia::UiaRect r{}; com::SUCCEEDED(child->get_BoundingRectangle(&r)))
            e.bounds = std::array<double, 4>{r.left, r.top, r.width, r.height};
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

}  // namespace oslayer::uia_core
