#pragma once
// The automation data types the accessibility interfaces exchange, under
// their Windows names: length-prefixed UTF-16 texts (BSTR), tagged values
// (VARIANT: empty, 32-bit integer, boolean, text) and one-dimensional arrays
// of 32-bit integers (SAFEARRAY of VT_I4). Whoever receives one owns it and
// frees it with SysFreeString, VariantClear or SafeArrayDestroy.
//
//   VARIANT v; VariantInit(&v);
//   v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"OK");   // null: out of memory
//   VariantClear(&v);
//
// Allocations can be made to fail through com::inject ("SysAllocString",
// "SafeArrayCreateVector", "SafeArrayPutElement"), so callers' out-of-memory
// paths are testable.

#include <cstdint>

#include "oslayer/com.hpp"

namespace oslayer::oleauto {

using com::HRESULT;
using com::UINT;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using BSTR = char16_t*;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT DISP_E_BADINDEX = com::hr(0x8002000B);
inline constexpr HRESULT DISP_E_BADVARTYPE = com::hr(0x80020008);

// A copy of the units before the first zero unit; null for a null text or a
// failed allocation.
[[nodiscard]] BSTR SysAllocString(const char16_t* text);
// A copy of exactly `units` units (zeros included) plus a terminating zero.
[[nodiscard]] BSTR SysAllocStringLen(const char16_t* text, UINT units);
void SysFreeString(BSTR text);
// The units of the text, without the terminating zero; 0 for null.
[[nodiscard]] UINT SysStringLen(BSTR text);

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::uint16_t reserved[3] = {};
  union {
    LONG lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
};

void VariantInit(VARIANT* v);
// Frees what the value owns and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

struct SAFEARRAYBOUND {
  ULONG cElements = 0;
  LONG lLbound = 0;
};

struct SAFEARRAY {
  std::uint16_t cDims = 1;
  std::uint16_t fFeatures = 0;
  ULONG cbElements = 0;
  ULONG cLocks = 0;
  void* pvData = nullptr;
  SAFEARRAYBOUND rgsabound[1];
};

// A zero-filled vector of `count` elements indexed from `lower`; only VT_I4
// is supported (null otherwise, and on a failed allocation).
[[nodiscard]] SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayDestroy(SAFEARRAY* array);

}  // namespace oslayer::oleauto
