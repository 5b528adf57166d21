#include "vesk-shell-ext/com_server.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include "com_internal.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/utf16.hpp"
#include "vesk-shell-ext/context_menu.hpp"
#include "vesk-shell-ext/overlay_handler.hpp"

namespace vesk_shell_ext::com_server {

using namespace abi;

namespace {

std::atomic<std::uint32_t> g_object_count{0};
std::uint32_t g_server_locks = 0;  // under module_lock
std::atomic<const void*> g_module_handle{nullptr};

bool is_identity_iid(const IID& riid) {
  return riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IAgileObject;
}

}  // namespace

// ---- Module state -------------------------------------------------------------

std::uint32_t com_object_count() { return g_object_count.load(); }

std::uint32_t server_lock_count() {
  std::lock_guard lock(module_lock());
  return g_server_locks;
}

std::mutex& module_lock() {
  static std::mutex m;
  return m;
}

void count_object_created() { g_object_count.fetch_add(1); }

void count_object_destroyed() {
  // Destructions run outside module_lock; the count must never wrap.
  std::uint32_t n = g_object_count.load();
  while (n > 0 && !g_object_count.compare_exchange_weak(n, n - 1)) {
  }
}

BOOL dll_main(HINSTANCE instance, DWORD reason, void*) {
  // Thread notifications are never asked for here, so nothing to disable.
  if (reason == DLL_PROCESS_ATTACH && instance != nullptr) g_module_handle.store(instance);
  return kTrue;
}

std::optional<std::string> module_file_path_from(const ModuleFileName& get_name) {
  constexpr std::uint32_t kFirst = 520, kLast = 16'640;
  for (std::uint32_t size = kFirst; size <= kLast; size *= 2) {
    std::vector<char16_t> buffer(size, u'\0');
    std::int32_t error = 0;
    const std::uint32_t n = get_name(buffer.data(), size, error);
    if (n == 0) return std::nullopt;
    if (error == ERROR_INSUFFICIENT_BUFFER || n >= size - 1) continue;
    std::string path = oslayer::utf16::from_units({buffer.data(), n});
    const bool windows_absolute = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (!std::filesystem::path(path).is_absolute() && !windows_absolute) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<std::string> module_file_path() {
  const void* handle = g_module_handle.load();
  if (handle == nullptr) {
    handle = oslayer::modules::image_containing(reinterpret_cast<const void*>(&module_file_path));
    if (handle == nullptr) return std::nullopt;
    g_module_handle.store(handle);
  }
  return module_file_path_from([handle](char16_t* buffer, std::uint32_t size, std::int32_t& error) {
    return oslayer::modules::image_file_name(handle, buffer, size, error);
  });
}

// ---- Weak references ----------------------------------------------------------

// Outlives the object: the weak references hold it, and the object clears
// `target` under the mutex before its block is freed.
struct ComObject::WeakControl {
  std::mutex mutex;
  ComObject* target = nullptr;
};

struct WeakReference {
  InterfaceSlot slot;  // first: the interface pointer is the object's address
  std::atomic<ULONG> refs{1};
  std::shared_ptr<ComObject::WeakControl> control;

  static WeakReference* of(IWeakReference* p) { return reinterpret_cast<WeakReference*>(p); }

  static HRESULT query(IWeakReference* self, const IID* riid, void** ppv) {
    return guarded(E_FAIL, [&] {
      if (riid == nullptr || ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      if (*riid != IID_IUnknown && *riid != IID_IWeakReference && *riid != IID_IAgileObject) return E_NOINTERFACE;
      of(self)->refs.fetch_add(1);
      *ppv = self;
      return S_OK;
    });
  }
  static ULONG add_ref(IWeakReference* self) { return of(self)->refs.fetch_add(1) + 1; }
  static ULONG release(IWeakReference* self) {
    WeakReference* w = of(self);
    const ULONG left = w->refs.fetch_sub(1) - 1;
    if (left == 0) {
      delete w;
      count_object_destroyed();
    }
    return left;
  }
  static HRESULT resolve(IWeakReference* self, const IID* riid, IInspectable** object) {
    return guarded(E_FAIL, [&] {
      if (riid == nullptr || object == nullptr) return E_POINTER;
      *object = nullptr;
      ComObject* target = nullptr;
      {
        auto& control = *of(self)->control;
        std::lock_guard lock(control.mutex);
        if (control.target != nullptr && control.target->add_ref_if_alive()) target = control.target;
      }
      if (target == nullptr) return S_OK;  // gone: an empty answer, not a failure
      const HRESULT r = target->query_interface(riid, reinterpret_cast<void**>(object));
      target->release();
      return r;
    });
  }
  static const IWeakReferenceVtbl kTable;
};
const IWeakReferenceVtbl WeakReference::kTable{&WeakReference::query, &WeakReference::add_ref,
                                               &WeakReference::release, &WeakReference::resolve};

// ---- Object base ----------------------------------------------------------------

ComObject::ComObject() : identity_{&kIdentityTable, this}, weak_source_{&kWeakSourceTable, this} {}

ComObject::~ComObject() {
  if (weak_) {
    std::lock_guard lock(weak_->mutex);
    weak_->target = nullptr;
  }
}

ULONG ComObject::add_ref() { return refs_.fetch_add(1) + 1; }

ULONG ComObject::release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    delete this;
    count_object_destroyed();
  }
  return left;
}

bool ComObject::add_ref_if_alive() {
  ULONG n = refs_.load();
  while (n > 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

InterfaceSlot* ComObject::marshaler() {
  // The aggregated marshaler is made once and lives as long as this object;
  // its IUnknown calls go to this object.
  std::lock_guard lock(aux_mutex_);
  if (!marshaler_) marshaler_ = std::make_unique<InterfaceSlot>(InterfaceSlot{&kMarshalTable, this});
  return marshaler_.get();
}

HRESULT ComObject::weak_reference(IWeakReference** out) {
  {
    std::lock_guard lock(aux_mutex_);
    if (!weak_) {
      weak_ = std::make_shared<WeakControl>();
      weak_->target = this;
    }
  }
  WeakReference* w = nullptr;
  {
    std::lock_guard lock(module_lock());
    w = new WeakReference{InterfaceSlot{&WeakReference::kTable, nullptr}, {1}, weak_};
    count_object_created();
  }
  *out = reinterpret_cast<IWeakReference*>(w);
  return S_OK;
}

HRESULT ComObject::query_interface(const IID* riid, void** ppv) {
  if (riid == nullptr || ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  InterfaceSlot* slot = nullptr;
  if (is_identity_iid(*riid)) {
    slot = &identity_;
  } else if (*riid == IID_IMarshal) {
    slot = marshaler();
  } else if (*riid == IID_IWeakReferenceSource) {
    slot = &weak_source_;
  } else {
    slot = find_interface(*riid);
  }
  if (slot == nullptr) return E_NOINTERFACE;
  add_ref();
  *ppv = slot;
  return S_OK;
}

namespace {

HRESULT get_iids(IInspectable*, ULONG* count, IID** iids) {
  if (count == nullptr || iids == nullptr) return E_POINTER;
  *count = 0;
  *iids = nullptr;
  return S_OK;
}
HRESULT get_runtime_class_name(IInspectable*, HSTRING* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  return S_OK;
}
HRESULT get_trust_level(IInspectable*, TrustLevel* level) {
  if (level == nullptr) return E_POINTER;
  *level = BaseTrust;
  return S_OK;
}

// No marshalling exists in-process here: the marshaler only has to be there.
HRESULT m_get_unmarshal_class(IMarshal*, const IID*, void*, DWORD, void*, DWORD, CLSID*) { return E_NOTIMPL; }
HRESULT m_get_marshal_size_max(IMarshal*, const IID*, void*, DWORD, void*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT m_marshal_interface(IMarshal*, void*, const IID*, void*, DWORD, void*, DWORD) { return E_NOTIMPL; }
HRESULT m_unmarshal_interface(IMarshal*, void*, const IID*, void**) { return E_NOTIMPL; }
HRESULT m_release_marshal_data(IMarshal*, void*) { return E_NOTIMPL; }
HRESULT m_disconnect_object(IMarshal*, DWORD) { return E_NOTIMPL; }

}  // namespace

const IInspectableVtbl ComObject::kIdentityTable{&slot_query<IInspectable>, &slot_add_ref<IInspectable>,
                                                 &slot_release<IInspectable>, &get_iids,
                                                 &get_runtime_class_name, &get_trust_level};

const IWeakReferenceSourceVtbl ComObject::kWeakSourceTable{
    &slot_query<IWeakReferenceSource>, &slot_add_ref<IWeakReferenceSource>, &slot_release<IWeakReferenceSource>,
    [](IWeakReferenceSource* self, IWeakReference** weak) -> HRESULT {
      return guarded(E_FAIL, [&] {
        if (weak == nullptr) return E_POINTER;
        *weak = nullptr;
        return ComObject::of(self)->weak_reference(weak);
      });
    }};

const IMarshalVtbl ComObject::kMarshalTable{&slot_query<IMarshal>,   &slot_add_ref<IMarshal>,
                                            &slot_release<IMarshal>, &m_get_unmarshal_class,
                                            &m_get_marshal_size_max, &m_marshal_interface,
                                            &m_unmarshal_interface,  &m_release_marshal_data,
                                            &m_disconnect_object};

// ---- Class factory --------------------------------------------------------------

std::optional<ShellClass> find_shell_class(const CLSID& clsid) {
  if (clsid == CLSID_ContextMenuHandler) return ShellClass{true, 0};
  for (std::uint32_t i = 0; i < overlay_handler::kOverlayCount; ++i)
    if (clsid == overlay_class_id(i)) return ShellClass{false, i};
  return std::nullopt;
}

namespace {

class ShellClassFactory final : public ComObject {
 public:
  explicit ShellClassFactory(ShellClass product) : product_(product) {}

 private:
  InterfaceSlot* find_interface(const IID& riid) override {
    return riid == IID_IClassFactory ? &factory_ : nullptr;
  }

  static HRESULT create_instance(IClassFactory* self, IUnknown* outer, const IID* riid, void** ppv) {
    return guarded(E_FAIL, [&] {
      if (riid == nullptr || ppv == nullptr) return E_INVALIDARG;
      *ppv = nullptr;
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      const ShellClass product = static_cast<ShellClassFactory*>(ComObject::of(self))->product_;
      return create_and_query(
          [&]() -> ComObject* {
            return product.context_menu ? context_menu::new_context_menu_handler()
                                        : overlay_handler::new_overlay_icon_handler(product.overlay_index);
          },
          riid, ppv);
    });
  }

  static HRESULT lock_server(IClassFactory*, BOOL lock) {
    return guarded(E_FAIL, [&] {
      std::lock_guard guard(module_lock());
      if (lock != kFalse) {
        ++g_server_locks;
      } else if (g_server_locks > 0) {
        --g_server_locks;
      }
      return S_OK;
    });
  }

  static const IClassFactoryVtbl kTable;
  InterfaceSlot factory_{&kTable, this};
  ShellClass product_;
};

const IClassFactoryVtbl ShellClassFactory::kTable{&slot_query<IClassFactory>, &slot_add_ref<IClassFactory>,
                                                  &slot_release<IClassFactory>, &ShellClassFactory::create_instance,
                                                  &ShellClassFactory::lock_server};

}  // namespace

HRESULT dll_get_class_object(const CLSID* clsid, const IID* riid, void** ppv) {
  if (clsid == nullptr || riid == nullptr || ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  const auto product = find_shell_class(*clsid);
  if (!product) return CLASS_E_CLASSNOTAVAILABLE;
  return create_and_query([&] { return new ShellClassFactory(*product); }, riid, ppv);
}

HRESULT dll_can_unload_now() {
  std::lock_guard lock(module_lock());
  return g_object_count.load() > 0 || g_server_locks > 0 ? S_FALSE : S_OK;
}

}  // namespace vesk_shell_ext::com_server
