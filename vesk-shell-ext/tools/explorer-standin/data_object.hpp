/*
 * Builds a COM object by hand from a static table of functions and a slot whose address is handed
 * out as the interface pointer. A call through the table arrives with that pointer, follows the
 * slot back to the owning C++ object and works on its names, call counter and reference count. The
 * selection is produced in get_data, while the other data, format and notification entries just
 * answer E_NOTIMPL. The object must stay in place and outlive the receiver's use of it, since no
 * release destroys it.
 */
#pragma once
// The data object Explorer hands a context-menu handler: the selection as a
// CF_HDROP drop block, made anew for every GetData (the receiver frees it).
// It lives on the caller's stack; its count is only watched.

#include <atomic>
#include <string>
#include <vector>

#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace explorer_standin {

namespace abi = vesk_shell_ext::abi;

class DropDataObject {
 public:
  explicit DropDataObject(std::vector<std::u16string> names) : names_(std::move(names)) {}
  // A copy would carry a slot whose owner still points at the first object.
  DropDataObject(const DropDataObject&) = delete;
  DropDataObject& operator=(const DropDataObject&) = delete;

  // The slot's first member is the table pointer, which is the layout a COM caller expects behind
  // an interface pointer, so the slot's address can stand for one. No reference is added for the
  // caller.
  abi::IDataObject* get() { return reinterpret_cast<abi::IDataObject*>(&slot_); }
  bool fail_get_data = false;
  int get_data_calls = 0;

 private:
  struct Slot {
    const abi::IDataObjectVtbl* vtbl;
    DropDataObject* owner;
  };
  static DropDataObject* self(abi::IDataObject* p) { return reinterpret_cast<Slot*>(p)->owner; }

  static abi::HRESULT query(abi::IDataObject* p, const abi::IID* riid, void** ppv) {
    if (riid == nullptr || ppv == nullptr) return abi::E_POINTER;
    *ppv = nullptr;
    if (*riid != abi::IID_IUnknown && *riid != abi::IID_IDataObject) return abi::E_NOINTERFACE;
    self(p)->refs_.fetch_add(1);
    *ppv = p;
    return abi::S_OK;
  }
  static abi::ULONG add_ref(abi::IDataObject* p) { return self(p)->refs_.fetch_add(1) + 1; }
  static abi::ULONG release(abi::IDataObject* p) { return self(p)->refs_.fetch_sub(1) - 1; }

  static abi::HRESULT get_data(abi::IDataObject* p, abi::FORMATETC* format, abi::STGMEDIUM* medium) {
    auto* d = self(p);
    ++d->get_data_calls;
    if (format == nullptr || medium == nullptr) return abi::E_INVALIDARG;
    // The tymed field is a bit mask, so a request that lists other media besides the global handle
    // is accepted too.
    const bool drop_list = format->cfFormat == abi::CF_HDROP && format->dwAspect == abi::DVASPECT_CONTENT &&
                           format->lindex == -1 && (format->tymed & abi::TYMED_HGLOBAL) != 0 &&
                           format->ptd == nullptr;
    if (d->fail_get_data || !drop_list) return abi::hr(0x80040064);  // DV_E_FORMATETC
    medium->tymed = abi::TYMED_HGLOBAL;
    medium->hGlobal = vesk_shell_ext::shell_api::make_drop_files(d->names_);
    // With no release object set, the receiver owns the handle and frees it through
    // ReleaseStgMedium.
    medium->pUnkForRelease = nullptr;
    return abi::S_OK;
  }

  // What a handler never asks of a selection.
  static abi::HRESULT get_data_here(abi::IDataObject*, abi::FORMATETC*, abi::STGMEDIUM*) { return abi::E_NOTIMPL; }
  static abi::HRESULT query_get_data(abi::IDataObject*, abi::FORMATETC*) { return abi::E_NOTIMPL; }
  static abi::HRESULT canonical(abi::IDataObject*, abi::FORMATETC*, abi::FORMATETC*) { return abi::E_NOTIMPL; }
  static abi::HRESULT set_data(abi::IDataObject*, abi::FORMATETC*, abi::STGMEDIUM*, abi::BOOL) {
    return abi::E_NOTIMPL;
  }
  static abi::HRESULT enum_formats(abi::IDataObject*, abi::DWORD, void**) { return abi::E_NOTIMPL; }
  static abi::HRESULT advise(abi::IDataObject*, abi::FORMATETC*, abi::DWORD, void*, abi::DWORD*) {
    return abi::E_NOTIMPL;
  }
  static abi::HRESULT unadvise(abi::IDataObject*, abi::DWORD) { return abi::E_NOTIMPL; }
  static abi::HRESULT enum_advise(abi::IDataObject*, void**) { return abi::E_NOTIMPL; }

  static inline const abi::IDataObjectVtbl kTable{&query,         &add_ref,        &release,   &get_data,
                                                  &get_data_here, &query_get_data, &canonical, &set_data,
                                                  &enum_formats,  &advise,         &unadvise,  &enum_advise};

  Slot slot_{&kTable, this};
  std::atomic<abi::ULONG> refs_{1};
  std::vector<std::u16string> names_;
};

}  // namespace explorer_standin
