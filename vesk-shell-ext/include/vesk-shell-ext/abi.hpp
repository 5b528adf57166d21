/*
 * Fixes the sizes, numbers and call tables that both sides of the library boundary must agree on,
 * with compile-time checks that stop the build if a checked layout or code drifts. Each interface
 * is a struct holding one table pointer, and each table begins with QueryInterface, AddRef and
 * Release, so a pointer to any of them can serve where just those three calls are needed. Methods
 * are reached by their slot, so entries cannot be reordered, inserted or dropped. A few constexpr
 * helpers build result codes and class ids, and the function types at the end describe the exports
 * for a host that looks them up by name.
 */
#pragma once
// The binary interface Explorer and the library speak: Windows' integer and
// text types, HRESULT codes, GUIDs, and the interfaces as explicit tables of
// C function pointers laid out as the x64 headers lay them out. Every name
// and number here is the library's own definition of what the platform
// fixes; the explorer stand-in host includes the same header, so both sides
// agree by construction.
//
// An interface pointer points at a table slot inside its object's block:
// the slot's first word is the table, which is all a caller may read.

#include <cstddef>
#include <cstdint>

#include "oslayer/com.hpp"

namespace vesk_shell_ext::abi {

// HRESULT, GUID and the common codes are oslayer's COM layer's, the same
// integers and the same 16-byte layout the platform fixes.
using oslayer::com::E_FAIL;
using oslayer::com::E_INVALIDARG;
using oslayer::com::E_NOINTERFACE;
using oslayer::com::E_NOTIMPL;
using oslayer::com::E_OUTOFMEMORY;
using oslayer::com::E_POINTER;
using oslayer::com::GUID;
using oslayer::com::hr;
using oslayer::com::HRESULT;
using oslayer::com::IID;
using oslayer::com::S_FALSE;
using oslayer::com::S_OK;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using WORD = std::uint16_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using UINT_PTR = std::uintptr_t;
using HINSTANCE = void*;
using HWND = void*;
using HKEY = void*;
using HGLOBAL = void*;
using HDROP = void*;
using HSTRING = void*;  // null is the empty string
// Left incomplete here, which makes HMENU a pointer type of its own: unlike the void* handles, it
// cannot be given another kind of handle by mistake.
struct MenuObject;
using HMENU = MenuObject*;

// BOOL is a 32-bit integer and any nonzero value means true, so compare incoming values with
// kFalse, not kTrue.
inline constexpr BOOL kTrue = 1;
inline constexpr BOOL kFalse = 0;

using CLSID = GUID;
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
// Data1 takes 4 bytes and Data2 and Data3 take 2 each, so the eight Data4 bytes start at 8 with no
// padding.
static_assert(offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);
// The type must be signed and 32 bits wide because succeeded() reads the top bit as the sign.
static_assert(sizeof(HRESULT) == 4 && static_cast<HRESULT>(-1) < 0);
// These codes come from another header; pinning them here turns a change there into a build error.
static_assert(S_OK == 0 && S_FALSE == 1 && E_NOTIMPL == hr(0x80004001) && E_NOINTERFACE == hr(0x80004002) &&
              E_POINTER == hr(0x80004003) && E_FAIL == hr(0x80004005) && E_OUTOFMEMORY == hr(0x8007000E) &&
              E_INVALIDARG == hr(0x80070057));

inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
// The same value as hresult_from_win32(ERROR_INSUFFICIENT_BUFFER): 122 is 0x7A, giving 0x8007007A.
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = hr(0x8007007A);

inline constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::int32_t ERROR_INSUFFICIENT_BUFFER = 122;

// Puts the low 16 bits of a positive code under the Win32 failure prefix: 2 becomes 0x80070002.
// Zero stays S_OK, and a negative value is taken to be an HRESULT already and returned as it is,
// so converting twice does no harm.
constexpr HRESULT hresult_from_win32(std::int32_t code) {
  return code <= 0 ? code : hr((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}
// S_FALSE is 1 and so counts as success; where it means "no", compare with S_OK instead.
constexpr bool succeeded(HRESULT r) { return r >= 0; }

// Interface identifiers.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Several ids differ only in Data1, and a wrong digit still compiles but asks for a different
// interface.
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMarshal{0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IWeakReferenceSource{0x00000038, 0x0000, 0x0000,
                                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IWeakReference{0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IInspectable{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// A marker without methods beyond IUnknown's, which is why it has no table below.
inline constexpr IID IID_IAgileObject{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr IID IID_IShellIconOverlayIdentifier{0x0C6C4200, 0xC589, 0x11D0,
                                                     {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};
inline constexpr IID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The library's classes: Data1 0xE3A70010 (context menu) and 0xE3A70011 + i
// (overlay identifier i), the rest shared.
inline constexpr std::uint32_t kClassData1Base = 0xE3A70010;
// Hosts find a class by its registered id, so changing any part of this value cuts off existing
// registrations.
constexpr CLSID shell_class_id(std::uint32_t data1) {
  return CLSID{data1, 0x7D1B, 0x4F3A, {0xB1, 0x02, 0x8B, 0x7C, 0x9D, 0x00, 0x11, 0x22}};
}
inline constexpr CLSID CLSID_ContextMenuHandler = shell_class_id(kClassData1Base);
// The extra 1 steps over the context menu's id: index 0 gives 0xE3A70011 and index 2 gives
// 0xE3A70013.
constexpr CLSID overlay_class_id(std::uint32_t index) { return shell_class_id(kClassData1Base + 1 + index); }

// ---- Interfaces -----------------------------------------------------------

struct IUnknown;
// Declared ahead because the tables take pointers to their own interface and to others defined
// further down.
struct IInspectable;
struct IClassFactory;
struct IShellIconOverlayIdentifier;
struct IShellExtInit;
struct IContextMenu;
struct IDataObject;
struct IMarshal;
struct IWeakReference;
struct IWeakReferenceSource;

// With 8-byte pointers the slots lie at offsets 0, 8 and 16, and compiled callers use those
// offsets. A successful QueryInterface hands the caller a reference that must be given back
// through Release.
struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IUnknown* self);
  ULONG (*Release)(IUnknown* self);
};
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

// The fixed underlying type makes GetTrustLevel write exactly four bytes through its pointer.
enum TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectableVtbl {
  HRESULT (*QueryInterface)(IInspectable* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IInspectable* self);
  ULONG (*Release)(IInspectable* self);
  // The callee allocates the id array and the caller frees it, so both sides must use the COM task
  // allocator.
  HRESULT (*GetIids)(IInspectable* self, ULONG* count, IID** iids);
  // A null name is the empty string, so the HRESULT and not the pointer tells whether the call
  // failed.
  HRESULT (*GetRuntimeClassName)(IInspectable* self, HSTRING* name);
  HRESULT (*GetTrustLevel)(IInspectable* self, TrustLevel* level);
};
struct IInspectable {
  const IInspectableVtbl* lpVtbl;
};

struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IClassFactory* self);
  ULONG (*Release)(IClassFactory* self);
  // A non-null outer asks for aggregation; a factory without support for it answers
  // CLASS_E_NOAGGREGATION.
  HRESULT (*CreateInstance)(IClassFactory* self, IUnknown* outer, const IID* riid, void** ppv);
  // Calls must balance: a nonzero lock keeps the library loaded until a matching call with zero.
  HRESULT (*LockServer)(IClassFactory* self, BOOL lock);
};
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

// GetOverlayInfo flags.
inline constexpr DWORD ISIOI_ICONFILE = 0x1;
// The flags combine: 0x3 says that both the icon file and the index were filled in.
inline constexpr DWORD ISIOI_ICONINDEX = 0x2;

struct IShellIconOverlayIdentifierVtbl {
  HRESULT (*QueryInterface)(IShellIconOverlayIdentifier* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IShellIconOverlayIdentifier* self);
  ULONG (*Release)(IShellIconOverlayIdentifier* self);
  // S_OK means the overlay applies and S_FALSE that it does not; succeeded() is true for both and
  // cannot tell them apart.
  HRESULT (*IsMemberOf)(IShellIconOverlayIdentifier* self, LPCWSTR path, DWORD attributes);
  // The size counts characters, not bytes, and includes the final NUL: a size of 260 means 520
  // bytes.
  HRESULT (*GetOverlayInfo)(IShellIconOverlayIdentifier* self, LPWSTR icon_file, INT size, INT* index,
                            DWORD* flags);
  // Lower numbers win, with 0 as the highest priority.
  HRESULT (*GetPriority)(IShellIconOverlayIdentifier* self, INT* priority);
};
struct IShellIconOverlayIdentifier {
  const IShellIconOverlayIdentifierVtbl* lpVtbl;
};

// Item id lists: a run of {u16 cb, cb - 2 bytes} items ended by a zero cb.
struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

struct IShellExtInitVtbl {
  HRESULT (*QueryInterface)(IShellExtInit* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IShellExtInit* self);
  ULONG (*Release)(IShellExtInit* self);
  // Called before the menu methods to pass in the selection. The data object is borrowed for the
  // call, so an implementation that keeps it must take its own reference.
  HRESULT (*Initialize)(IShellExtInit* self, PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY prog_id);
};
struct IShellExtInit {
  const IShellExtInitVtbl* lpVtbl;
};

// QueryContextMenu flags and GetCommandString types.
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
// The CMF values are single bits of one flags word, so test them with a mask and not by equality.
inline constexpr UINT CMF_NOVERBS = 0x8;
inline constexpr UINT CMF_NODEFAULT = 0x20;
inline constexpr UINT GCS_VERBA = 0;
inline constexpr UINT GCS_HELPTEXTA = 1;
inline constexpr UINT GCS_VALIDATEA = 2;
// Each wide type is its narrow counterpart plus 4 (0 and 4, 1 and 5, 2 and 6), so bit 4 tells
// which character type the buffer holds.
inline constexpr UINT GCS_VERBW = 4;
inline constexpr UINT GCS_HELPTEXTW = 5;
inline constexpr UINT GCS_VALIDATEW = 6;
inline constexpr DWORD CMIC_MASK_FLAG_NO_UI = 0x400;
// Set in fMask when the wide strings of the extended structure are meant to be used; cbSize must
// also show that they are present.
inline constexpr DWORD CMIC_MASK_UNICODE = 0x4000;

struct POINT {
  LONG x;
  LONG y;
};

// The caller states in cbSize which structure it passed: 56 for this one, 104 for the extended
// one. Check it before reading any field past hIcon.
struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  // Holds either a string or a small number. When all bits above the low 16 are zero it is a
  // command offset from first_id, so 2 means the item with id first_id + 2, and must not be
  // dereferenced.
  const char* lpVerb;
  const char* lpParameters;
  const char* lpDirectory;
  INT nShow;
  DWORD dwHotKey;
  void* hIcon;
};
// 4 + 4 for the first two fields, 8 for hwnd, 24 for three pointers, 4 + 4 and 8 for the icon make
// 56 without padding.
static_assert(sizeof(CMINVOKECOMMANDINFO) == 56);

// Repeats the fields of the shorter structure in the same order, so a pointer to one can be read
// as the other once cbSize has been checked.
struct CMINVOKECOMMANDINFOEX {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  const char* lpVerb;
  const char* lpParameters;
  const char* lpDirectory;
  INT nShow;
  DWORD dwHotKey;
  void* hIcon;
  const char* lpTitle;
  LPCWSTR lpVerbW;
  LPCWSTR lpParametersW;
  LPCWSTR lpDirectoryW;
  LPCWSTR lpTitleW;
  POINT ptInvoke;
};
// lpTitle fills 56 to 64, the four wide pointers reach 96, and the 8-byte point ends at 104.
static_assert(sizeof(CMINVOKECOMMANDINFOEX) == 104);
static_assert(offsetof(CMINVOKECOMMANDINFOEX, lpVerbW) == 64);

struct IContextMenuVtbl {
  HRESULT (*QueryInterface)(IContextMenu* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IContextMenu* self);
  ULONG (*Release)(IContextMenu* self);
  // New items must take ids from first_id to last_id. On success the result carries the highest
  // offset used plus one: items at offsets 0 to 2 return 3, so success is often not S_OK.
  HRESULT (*QueryContextMenu)(IContextMenu* self, HMENU menu, UINT position, UINT first_id, UINT last_id,
                              UINT flags);
  HRESULT (*InvokeCommand)(IContextMenu* self, CMINVOKECOMMANDINFO* info);
  // The offset counts from first_id. For the wide types the char pointer really addresses WCHARs,
  // and size counts characters in either case.
  HRESULT (*GetCommandString)(IContextMenu* self, UINT_PTR offset, UINT type, UINT* reserved, char* buffer,
                              UINT size);
};
struct IContextMenu {
  const IContextMenuVtbl* lpVtbl;
};

// Clipboard formats and storage media.
inline constexpr WORD CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
// Media types are bits: a request may accept several at once, so test with a mask.
inline constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
  WORD cfFormat;
  void* ptd;
  DWORD dwAspect;
  // -1 asks for the whole content rather than one page or item.
  LONG lindex;
  DWORD tymed;
};
// Six bytes of padding follow the 2-byte cfFormat to align ptd, and four follow tymed to round the
// size up to 32.
static_assert(sizeof(FORMATETC) == 32);

struct STGMEDIUM {
  DWORD tymed;
  // Meaningful when tymed is TYMED_HGLOBAL.
  HGLOBAL hGlobal;
  // Decides who frees the data: when null, the receiver frees the handle itself; otherwise it
  // releases this object instead.
  IUnknown* pUnkForRelease;
};
static_assert(sizeof(STGMEDIUM) == 24);

// The head of a CF_HDROP block: the names follow at pFiles, each ended by a
// NUL, the list by a second NUL.
struct DROPFILES {
  // A byte offset from the start of the block, not a count of files.
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  // Nonzero means UTF-16 names, whose NUL terminators are two bytes each; zero means single-byte
  // text.
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);

struct IDataObjectVtbl {
  HRESULT (*QueryInterface)(IDataObject* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IDataObject* self);
  ULONG (*Release)(IDataObject* self);
  // On success the medium belongs to the caller, who must release it.
  HRESULT (*GetData)(IDataObject* self, FORMATETC* format, STGMEDIUM* medium);
  HRESULT (*GetDataHere)(IDataObject* self, FORMATETC* format, STGMEDIUM* medium);
  // Answers whether GetData would accept the format, without producing any data.
  HRESULT (*QueryGetData)(IDataObject* self, FORMATETC* format);
  HRESULT (*GetCanonicalFormatEtc)(IDataObject* self, FORMATETC* in, FORMATETC* out);
  // A nonzero release passes ownership of the medium to the object; with zero the caller keeps it.
  HRESULT (*SetData)(IDataObject* self, FORMATETC* format, STGMEDIUM* medium, BOOL release);
  HRESULT (*EnumFormatEtc)(IDataObject* self, DWORD direction, void** out);
  HRESULT (*DAdvise)(IDataObject* self, FORMATETC* format, DWORD flags, void* sink, DWORD* connection);
  HRESULT (*DUnadvise)(IDataObject* self, DWORD connection);
  HRESULT (*EnumDAdvise)(IDataObject* self, void** out);
};
struct IDataObject {
  const IDataObjectVtbl* lpVtbl;
};

struct IMarshalVtbl {
  HRESULT (*QueryInterface)(IMarshal* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IMarshal* self);
  ULONG (*Release)(IMarshal* self);
  HRESULT (*GetUnmarshalClass)(IMarshal* self, const IID* riid, void* pv, DWORD dest_context, void* reserved,
                               DWORD flags, CLSID* clsid);
  HRESULT (*GetMarshalSizeMax)(IMarshal* self, const IID* riid, void* pv, DWORD dest_context, void* reserved,
                               DWORD flags, DWORD* size);
  // The stream is a bare void* because this header defines no stream interface.
  HRESULT (*MarshalInterface)(IMarshal* self, void* stream, const IID* riid, void* pv, DWORD dest_context,
                              void* reserved, DWORD flags);
  HRESULT (*UnmarshalInterface)(IMarshal* self, void* stream, const IID* riid, void** ppv);
  HRESULT (*ReleaseMarshalData)(IMarshal* self, void* stream);
  HRESULT (*DisconnectObject)(IMarshal* self, DWORD reserved);
};
struct IMarshal {
  const IMarshalVtbl* lpVtbl;
};

struct IWeakReferenceVtbl {
  HRESULT (*QueryInterface)(IWeakReference* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IWeakReference* self);
  ULONG (*Release)(IWeakReference* self);
  // Can succeed with a null object once the target is gone, so check the pointer as well as the
  // HRESULT.
  HRESULT (*Resolve)(IWeakReference* self, const IID* riid, IInspectable** object);
};
struct IWeakReference {
  const IWeakReferenceVtbl* lpVtbl;
};

struct IWeakReferenceSourceVtbl {
  HRESULT (*QueryInterface)(IWeakReferenceSource* self, const IID* riid, void** ppv);
  ULONG (*AddRef)(IWeakReferenceSource* self);
  ULONG (*Release)(IWeakReferenceSource* self);
  // The returned weak reference must itself be released, but holding it does not keep the target
  // alive.
  HRESULT (*GetWeakReference)(IWeakReferenceSource* self, IWeakReference** weak);
};
struct IWeakReferenceSource {
  const IWeakReferenceSourceVtbl* lpVtbl;
};

// ---- Exports ----------------------------------------------------------------

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
// Windows also passes 2 and 3 for thread events, so a nonzero reason does not by itself mean
// attach.
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

using DllMainFn = BOOL (*)(HINSTANCE instance, DWORD reason, void* reserved);
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllInstallFn = HRESULT (*)(BOOL install, LPCWSTR command_line);

// The file-manager entry points (plain C; strings are UTF-8, results are the
// library's to free).
using EmblemForPathFn = char* (*)(const char* path);
using ExecuteActionFn = bool (*)(const char* action_id, const char* const* paths, std::size_t path_count,
                                 char* error_buf, std::size_t error_buf_len);
using FreeStringFn = void (*)(char* string);
using BadgeLabelFn = char* (*)(std::uint32_t state, const char* locale);

}  // namespace vesk_shell_ext::abi
