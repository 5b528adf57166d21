#pragma once
// The in-process server's object model and module state: one heap block per
// object holding a table slot per interface and one reference count for all
// of them; the class factory; the module-wide counters that decide when the
// library may be unloaded; and the library's own path on disk.
//
// Every method reached through a table catches at its boundary: a failure
// inside becomes the method's failure code, never an exception in the caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vesk-shell-ext/abi.hpp"

namespace vesk_shell_ext::com_server {

// ---- Module state -------------------------------------------------------------

// Live objects, class factories and weak references included.
[[nodiscard]] std::uint32_t com_object_count();
[[nodiscard]] std::uint32_t server_lock_count();
// Held while an object is made, while LockServer counts and while the unload
// check reads both counters.
std::mutex& module_lock();
// One more live object; the caller holds module_lock.
void count_object_created();
// One fewer, never below 0.
void count_object_destroyed();

[[nodiscard]] abi::BOOL dll_main(abi::HINSTANCE instance, abi::DWORD reason, void* reserved);
[[nodiscard]] abi::HRESULT dll_get_class_object(const abi::CLSID* clsid, const abi::IID* riid, void** ppv);
[[nodiscard]] abi::HRESULT dll_can_unload_now();

// The library file's absolute path, or nothing.
[[nodiscard]] std::optional<std::string> module_file_path();
// The same from a GetModuleFileNameW-shaped call (for the buffer rule: 520
// units, doubled up to 16,640 while the name does not fit).
using ModuleFileName = std::function<std::uint32_t(char16_t* buffer, std::uint32_t size, std::int32_t& last_error)>;
[[nodiscard]] std::optional<std::string> module_file_path_from(const ModuleFileName& get_name);

// ---- Objects ----------------------------------------------------------------

class ComObject;

// What an interface pointer points at: the table, then the owning object.
struct InterfaceSlot {
  const void* vtable = nullptr;
  ComObject* owner = nullptr;
};

class ComObject {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  abi::ULONG add_ref();
  abi::ULONG release();
  // The object's interface for riid, AddRef'd.
  abi::HRESULT query_interface(const abi::IID* riid, void** ppv);
  abi::IUnknown* identity() { return reinterpret_cast<abi::IUnknown*>(&identity_); }

  // The object behind any of its interface pointers.
  template <class Interface>
  static ComObject* of(Interface* p) {
    return reinterpret_cast<InterfaceSlot*>(p)->owner;
  }

 protected:
  ComObject();
  virtual ~ComObject();
  // The slot of one of the object's own interfaces, or null.
  virtual InterfaceSlot* find_interface(const abi::IID& riid) = 0;

 private:
  struct WeakControl;
  friend struct WeakReference;
  // Adds a reference unless the count already reached 0.
  bool add_ref_if_alive();
  InterfaceSlot* marshaler();
  abi::HRESULT weak_reference(abi::IWeakReference** out);
  static const abi::IInspectableVtbl kIdentityTable;
  static const abi::IWeakReferenceSourceVtbl kWeakSourceTable;
  static const abi::IMarshalVtbl kMarshalTable;

  InterfaceSlot identity_;
  InterfaceSlot weak_source_;
  std::atomic<abi::ULONG> refs_{1};
  std::mutex aux_mutex_;  // makes the marshaler and the weak control block once
  std::unique_ptr<InterfaceSlot> marshaler_;
  std::shared_ptr<WeakControl> weak_;
};

// Makes an object of the given class with module_lock held and the live
// count raised, then queries it for riid and drops the creation reference.
template <class Make>
abi::HRESULT create_and_query(Make make, const abi::IID* riid, void** ppv) {
  ComObject* object = nullptr;
  {
    std::lock_guard lock(module_lock());
    object = make();
    count_object_created();
  }
  const abi::HRESULT result = object->query_interface(riid, ppv);
  object->release();
  return result;
}

// The class factory's product: the context-menu handler, or an overlay
// identifier of index 0 to 8.
struct ShellClass {
  bool context_menu = false;
  std::uint32_t overlay_index = 0;
};
[[nodiscard]] std::optional<ShellClass> find_shell_class(const abi::CLSID& clsid);

}  // namespace vesk_shell_ext::com_server
