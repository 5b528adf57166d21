#pragma once
// What every object file of the server shares: the boundary guard of a
// method and the three IUnknown entries of a table, forwarded to the object.

#include <utility>

#include "vesk-shell-ext/com_server.hpp"

namespace vesk_shell_ext::com_server {

// Runs a method body; any failure inside becomes `on_failure`.
template <class Body>
auto guarded(decltype(std::declval<Body>()()) on_failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

template <class I>
abi::HRESULT slot_query(I* self, const abi::IID* riid, void** ppv) {
  return guarded(abi::E_FAIL, [&] { return ComObject::of(self)->query_interface(riid, ppv); });
}
template <class I>
abi::ULONG slot_add_ref(I* self) {
  return guarded(abi::ULONG{0}, [&] { return ComObject::of(self)->add_ref(); });
}
template <class I>
abi::ULONG slot_release(I* self) {
  return guarded(abi::ULONG{0}, [&] { return ComObject::of(self)->release(); });
}

}  // namespace vesk_shell_ext::com_server
