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

class DropDataObject {
 public:
  explicit DropDataObject(std::vector<std::u16string> names) : names_(std::move(names)) {}
  DropDataObject(const DropDataObject&) = delete;
  DropDataObject& operator=(const DropDataObject&) = delete;
  vesk_shell_ext::abi::IDataObject* get() { return reinterpret_cast<vesk_shell_ext::abi::IDataObject*>(&slot_); }
  bool fail_get_data = false;
  int get_data_calls = 0;

 private:
  using HRESULT = vesk_shell_ext::abi::HRESULT;
  using IDataObject = vesk_shell_ext::abi::IDataObject;
  static DropDataObject* self(IDataObject* p) { return reinterpret_cast<Slot*>(p)->owner; }
  static HRESULT query(IDataObject* p, const vesk_shell_ext::abi::IID* riid, void** ppv) {
    using namespace vesk_shell_ext::abi;
    if (riid == nullptr || ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (*riid != IID_IUnknown && *riid != IID_IDataObject) return E_NOINTERFACE;
    self(p)->refs_.fetch_add(1);
    *ppv = p;
    return S_OK;
  }
  static vesk_shell_ext::abi::ULONG add_ref(IDataObject* p) { return self(p)->refs_.fetch_add(1) + 1; }
  static vesk_shell_ext::abi::ULONG release(IDataObject* p) { return self(p)->refs_.fetch_sub(1) - 1; }
  static HRESULT get_data(IDataObject* p, vesk_shell_ext::abi::FORMATETC* format,
                          vesk_shell_ext::abi::STGMEDIUM* medium) {
    using namespace vesk_shell_ext::abi;
    auto* d = self(p);
    ++d->get_data_calls;
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    if (d->fail_get_data || format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT ||
        format->lindex != -1 || (format->tymed & TYMED_HGLOBAL) == 0 || format->ptd != nullptr)
      return hr(0x80040064);  // DV_E_FORMATETC
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = vesk_shell_ext::shell_api::make_drop_files(d->names_);
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

  struct Slot {
    const vesk_shell_ext::abi::IDataObjectVtbl* vtbl;
    DropDataObject* owner;
  };
  static inline const vesk_shell_ext::abi::IDataObjectVtbl kTable{
      &query,
      &add_ref,
      &release,
      &get_data,
      [](IDataObject*, vesk_shell_ext::abi::FORMATETC*, vesk_shell_ext::abi::STGMEDIUM*) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::FORMATETC*) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::FORMATETC*, vesk_shell_ext::abi::FORMATETC*) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::FORMATETC*, vesk_shell_ext::abi::STGMEDIUM*, vesk_shell_ext::abi::BOOL) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::DWORD, void**) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::FORMATETC*, vesk_shell_ext::abi::DWORD, void*, vesk_shell_ext::abi::DWORD*) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, vesk_shell_ext::abi::DWORD) { return vesk_shell_ext::abi::E_NOTIMPL; },
      [](IDataObject*, void**) { return vesk_shell_ext::abi::E_NOTIMPL; },
  };

  Slot slot_{&kTable, this};
  std::atomic<vesk_shell_ext::abi::ULONG> refs_{1};
  std::vector<std::u16string> names_;
};

}  // namespace explorer_standin
