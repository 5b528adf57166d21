// Texts, tagged values and integer vectors of the automation interfaces.
#include "oslayer/oleauto.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "oslayer/utf16.hpp"

namespace oslayer::oleauto {

namespace {

// A text is its length in bytes (32 bits), the units and a zero unit; the
// handle points at the units.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// The array's element type travels in a header in front of it.
struct ArrayBlock {
  VARTYPE vt;
  SAFEARRAY array;
};

ArrayBlock* block_of(SAFEARRAY* a) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(a) - offsetof(ArrayBlock, array));
}

}  // namespace

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = utf16::length(text);
  if (n > std::numeric_limits<UINT>::max() / 2 - kPrefix) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const char16_t* text, UINT units) {
  if (com::inject::check("SysAllocString") != com::S_OK) return nullptr;
  if (units > std::numeric_limits<std::uint32_t>::max() / 2 - kPrefix) return nullptr;
  auto* raw = static_cast<char*>(std::malloc(kPrefix + (static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
  if (raw == nullptr) return nullptr;
  const std::uint32_t bytes = units * static_cast<std::uint32_t>(sizeof(char16_t));
  std::memcpy(raw, &bytes, kPrefix);
  auto* out = reinterpret_cast<char16_t*>(raw + kPrefix);
  if (text != nullptr && units > 0) std::memcpy(out, text, units * sizeof(char16_t));
  if (text == nullptr && units > 0) std::memset(out, 0, units * sizeof(char16_t));
  out[units] = 0;
  return out;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - kPrefix, kPrefix);
  return bytes / static_cast<std::uint32_t>(sizeof(char16_t));
}

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->lVal = 0;
  v->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return com::E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return com::S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count) {
  if (vt != VT_I4) return nullptr;
  if (com::inject::check("SafeArrayCreateVector") != com::S_OK) return nullptr;
  auto* block = new (std::nothrow) ArrayBlock{};
  if (block == nullptr) return nullptr;
  block->vt = vt;
  block->array.cbElements = sizeof(LONG);
  block->array.rgsabound[0] = {count, lower};
  if (count > 0) {
    block->array.pvData = std::calloc(count, sizeof(LONG));
    if (block->array.pvData == nullptr) {
      delete block;
      return nullptr;
    }
  }
  return &block->array;
}

namespace {
// The offset of an index, or none outside the bounds.
bool offset_of(const SAFEARRAY* a, const LONG* index, std::size_t& at) {
  if (index == nullptr) return false;
  const std::int64_t i = static_cast<std::int64_t>(*index) - a->rgsabound[0].lLbound;
  if (i < 0 || i >= static_cast<std::int64_t>(a->rgsabound[0].cElements)) return false;
  at = static_cast<std::size_t>(i);
  return true;
}
}  // namespace

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value) {
  if (array == nullptr || value == nullptr) return com::E_INVALIDARG;
  if (const HRESULT r = com::inject::check("SafeArrayPutElement"); r != com::S_OK) return r;
  std::size_t at = 0;
  if (!offset_of(array, index, at)) return DISP_E_BADINDEX;
  std::memcpy(static_cast<LONG*>(array->pvData) + at, value, sizeof(LONG));
  return com::S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value) {
  if (array == nullptr || value == nullptr) return com::E_INVALIDARG;
  std::size_t at = 0;
  if (!offset_of(array, index, at)) return DISP_E_BADINDEX;
  std::memcpy(value, static_cast<const LONG*>(array->pvData) + at, sizeof(LONG));
  return com::S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return com::E_INVALIDARG;
  *vt = block_of(array)->vt;
  return com::S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return com::E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return com::S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return com::E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<std::int64_t>(array->rgsabound[0].lLbound) +
                             static_cast<std::int64_t>(array->rgsabound[0].cElements) - 1);
  return com::S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return com::S_OK;
  std::free(array->pvData);
  delete block_of(array);
  return com::S_OK;
}

}  // namespace oslayer::oleauto
