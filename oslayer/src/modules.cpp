#include "oslayer/modules.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "modules_builtin.hpp"
#include "oslayer/file.hpp"
#include "oslayer/utf16.hpp"

namespace oslayer::modules {

struct Module {
  std::string name;  // folded
  EntryPoints entry_points;
  std::set<std::string, std::less<>> missing;
  bool absent = false;
  bool registered = false;
  std::uint32_t loads = 0;
  bool linked = false;
};

namespace {

std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Table {
  std::mutex mutex;
  // Records are never freed, so a handle stays a valid key for the process.
  std::map<std::string, std::unique_ptr<Module>, std::less<>> modules;

  Module& at(std::string_view name) {
    const std::string key = fold(name);
    auto it = modules.find(key);
    if (it == modules.end()) {
      auto m = std::make_unique<Module>();
      m->name = key;
      it = modules.emplace(key, std::move(m)).first;
    }
    return *it->second;
  }
  bool holds(HMODULE m) const {
    return m != nullptr && std::any_of(modules.begin(), modules.end(),
                                       [&](const auto& kv) { return kv.second.get() == m; });
  }
};

Table& table() {
  static Table* t = [] {
    auto* table = new Table;
    for (detail::BuiltinProvider& b : detail::builtin_providers()) {
      Module& m = table->at(b.name);
      m.entry_points = std::move(b.entry_points);
      m.absent = b.absent;
      m.registered = true;
      m.linked = b.linked;
      m.loads = b.linked ? 1 : 0;
    }
    return table;
  }();
  return *t;
}

std::string narrow(const char16_t* name) { return utf16::from_zstring(name); }

}  // namespace

void register_provider(std::string_view name, EntryPoints entry_points, bool absent) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Module& m = t.at(name);
  m.entry_points = std::move(entry_points);
  if (!m.registered) m.absent = absent;
  m.registered = true;
}

HMODULE LoadLibraryW(const char16_t* name) {
  const std::string key = fold(narrow(name));
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.modules.find(key);
  if (it == t.modules.end() || !it->second->registered || it->second->absent) return nullptr;
  ++it->second->loads;
  return it->second.get();
}

HMODULE GetModuleHandleW(const char16_t* name) {
  const std::string key = fold(narrow(name));
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.modules.find(key);
  if (it == t.modules.end() || it->second->loads == 0) return nullptr;
  return it->second.get();
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return nullptr;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.holds(module) || module->loads == 0 || module->missing.contains(std::string_view(name))) return nullptr;
  auto it = module->entry_points.find(std::string_view(name));
  return it == module->entry_points.end() ? nullptr : it->second;
}

bool FreeLibrary(HMODULE module) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.holds(module) || module->loads == 0) return false;
  if (module->linked && module->loads == 1) return true;  // never unloaded
  --module->loads;
  return true;
}

void set_absent(std::string_view name, bool absent) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.at(name).absent = absent;
}

void set_missing(std::string_view name, std::string_view entry_point, bool missing) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Module& m = t.at(name);
  if (missing) {
    m.missing.emplace(entry_point);
  } else if (auto it = m.missing.find(entry_point); it != m.missing.end()) {
    m.missing.erase(it);
  }
}

bool is_absent(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.modules.find(fold(name));
  return it == t.modules.end() || !it->second->registered || it->second->absent;
}

std::uint32_t load_count(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.modules.find(fold(name));
  return it == t.modules.end() ? 0 : it->second->loads;
}

namespace detail {

bool absent_flag(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.at(name).absent;
}

std::vector<std::string> missing_entry_points(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const Module& m = t.at(name);
  return {m.missing.begin(), m.missing.end()};
}

void set_missing_entry_points(std::string_view name, std::vector<std::string> missing) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Module& m = t.at(name);
  m.missing = {missing.begin(), missing.end()};
}

}  // namespace detail

Override::~Override() {
  // Newest first, so a name saved twice ends in its oldest state.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    modules::set_absent(it->name, it->absent);
    detail::set_missing_entry_points(it->name, it->missing);
  }
}

void Override::save(std::string_view name) {
  saved_.push_back({std::string(name), detail::absent_flag(name), detail::missing_entry_points(name)});
}

Override& Override::set_absent(std::string_view name, bool absent) {
  save(name);
  modules::set_absent(name, absent);
  return *this;
}

Override& Override::set_missing(std::string_view name, std::string_view entry_point, bool missing) {
  save(name);
  modules::set_missing(name, entry_point, missing);
  return *this;
}

ImageHandle image_containing(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::uint32_t image_file_name(ImageHandle image, char16_t* buffer, std::uint32_t size, std::int32_t& last_error) {
  constexpr std::int32_t kModNotFound = 126, kInsufficientBuffer = 122, kInvalidParameter = 87;
  Dl_info info{};
  if (image == nullptr || ::dladdr(image, &info) == 0 || info.dli_fbase != image || info.dli_fname == nullptr) {
    last_error = kModNotFound;
    return 0;
  }
  // The program itself may be named by how it was started; its link is exact.
  const std::filesystem::path named = info.dli_fname[0] == '\0' ? "/proc/self/exe" : info.dli_fname;
  auto resolved = file::canonicalize(named);
  if (!resolved) {
    last_error = resolved.error().os_code != 0 ? resolved.error().os_code : kModNotFound;
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    last_error = kInvalidParameter;
    return 0;
  }
  const std::u16string units = utf16::to_units(resolved->string());
  if (units.size() < size) {
    std::memcpy(buffer, units.data(), units.size() * 2);
    buffer[units.size()] = 0;
    last_error = 0;
    return static_cast<std::uint32_t>(units.size());
  }
  std::memcpy(buffer, units.data(), (size - 1) * 2);
  buffer[size - 1] = 0;
  last_error = kInsufficientBuffer;
  return size;
}

}  // namespace oslayer::modules
