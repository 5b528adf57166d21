#pragma once
// The run-time module table: Windows code loads optional system libraries by
// name and looks their entry points up (LoadLibraryW, GetProcAddress). Here
// every such library is an in-process provider registered under its file
// name, with a table of entry points. Tests (and switches) can make a
// provider absent, so LoadLibraryW fails, or hide one of its entry points, so
// GetProcAddress fails, to exercise the callers' fallbacks.
//
//   register_provider("d3d11.dll", {{"D3D11CreateDevice", entry(&CreateDevice)}});
//   HMODULE m = LoadLibraryW(u"d3d11.dll");          // null when absent
//   auto* create = reinterpret_cast<Fn*>(GetProcAddress(m, "D3D11CreateDevice"));
//   FreeLibrary(m);
//
//   modules::Override o;                 // restores every setting at scope exit
//   o.set_absent("d3d11.dll", false);
//   o.set_missing("d3d11.dll", "D3D11CreateDevice", true);
//
// Names match without regard to ASCII case, as Windows file names do. The
// table is process-wide and thread-safe.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer::modules {

struct Module;
using HMODULE = Module*;
using FARPROC = void (*)();

// An entry point as the table stores it.
template <class Fn>
FARPROC entry(Fn* fn) {
  return reinterpret_cast<FARPROC>(fn);
}

using EntryPoints = std::map<std::string, FARPROC, std::less<>>;

// Adds (or replaces the entry points of) a provider; `absent` is its initial
// presence. Built-in stand-ins register themselves on first use of the table.
void register_provider(std::string_view name, EntryPoints entry_points, bool absent = false);

// Loads the provider by name: a counted handle, null when it is unknown or
// absent. The name is UTF-16 with a terminating zero.
HMODULE LoadLibraryW(const char16_t* name);
// The handle of a provider that is loaded, without counting; null otherwise.
HMODULE GetModuleHandleW(const char16_t* name);
// The entry point, null when the handle is not loaded or the name is missing.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one count; false for a handle that is not loaded.
bool FreeLibrary(HMODULE module);

// Presence switches; unknown names are remembered for a later registration.
void set_absent(std::string_view name, bool absent);
void set_missing(std::string_view name, std::string_view entry_point, bool missing);
[[nodiscard]] bool is_absent(std::string_view name);

// Outstanding LoadLibraryW counts of a provider.
[[nodiscard]] std::uint32_t load_count(std::string_view name);

// Restores the presence switches of every provider it touched when it ends.
class Override {
 public:
  Override() = default;
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

  Override& set_absent(std::string_view name, bool absent);
  Override& set_missing(std::string_view name, std::string_view entry_point, bool missing);

 private:
  struct Saved {
    std::string name;
    bool absent;
    std::vector<std::string> missing;
  };
  void save(std::string_view name);
  std::vector<Saved> saved_;
};

// Images loaded from disk (the program and its shared libraries), as the
// Windows loader's module handles of DLL files: the handle is the image's
// base address.
//
//   GetModuleHandleExW(FROM_ADDRESS | UNCHANGED_REFCOUNT)  image_containing
//   GetModuleFileNameW                                     image_file_name
using ImageHandle = const void*;

// The image that holds `address`, or null.
[[nodiscard]] ImageHandle image_containing(const void* address);
// The image's absolute file name (links resolved) as UTF-16, with the
// Windows truncation rule: when it fits, the units and a NUL, returning the
// units, `last_error` 0; when it does not, size - 1 units and a NUL,
// returning `size`, `last_error` 122; 0 with the error when the image or
// its file is unknown.
std::uint32_t image_file_name(ImageHandle image, char16_t* buffer, std::uint32_t size, std::int32_t& last_error);

namespace detail {
// The raw presence switch and every missing entry point (for Override).
bool absent_flag(std::string_view name);
std::vector<std::string> missing_entry_points(std::string_view name);
void set_missing_entry_points(std::string_view name, std::vector<std::string> missing);
}  // namespace detail

}  // namespace oslayer::modules
