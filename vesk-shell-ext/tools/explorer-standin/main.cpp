// explorer-standin: plays Explorer against the built shell library. It loads
// the library as the Windows loader would, finds its thirteen exports, and
// drives its class factory, registration, overlay identifiers and context
// menu through their tables, printing what they answer. Each command ends
// by releasing everything, asking DllCanUnloadNow, detaching and unloading.
//
//   explorer-standin [--library PATH] [--home DIR] COMMAND [OPTIONS]
//
//   load                      the exports, attach and unload
//   unload                    also makes, locks and releases one object of
//                             every class before the unload
//   create                    the class factory's answers, checked
//   register [--repeat N]     DllRegisterServer
//   install [--cmdline TEXT]  DllInstall(TRUE, TEXT or null)
//   uninstall                 DllInstall(FALSE, null)
//   unregister                DllUnregisterServer
//     with --before CMD (one of these four, run first; repeatable), --dump
//     (print the registry) and --expect FILE (compare it with a layout
//     written for "C:\Vesk\vesk_shell.dll")
//   overlays [PATH...] [--generate N] [--threads N]
//   menu [--select PATH]... [--background PATH] [--first N] [--last N] [--flags N]
//   invoke --verb VERB [--select PATH]... [--select-file FILE] [--repeat N] [--no-ui]
//                             the menu, then InvokeCommand with the verb N
//                             times (FILE: one path a line)
//
// Shared options: --home DIR (a fresh folder for the user data, the
// workspace registry and the registry hives), --workspace ROOT (mounted),
// --fake-agent (a scripted agent inside this process), --state PATH=N,
// --icon FILE (an icon file in the user's "Vesk\icons" folder),
// --agent-action ID[:off] and --inside (the agent's menu answer).
//
// Exit status: 0 when every check held, 1 otherwise, 2 for bad usage.

#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data_object.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/registry.hpp"
#include "oslayer/utf16.hpp"
#include "support/fake_agent.hpp"
#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace {

using namespace vesk_shell_ext::abi;
namespace shell_api = vesk_shell_ext::shell_api;
namespace fs = std::filesystem;

// load looks up each of these by name and refuses the library when one is missing, so a new export
// has to be added here, with the array size, to be checked. The six Dll functions are called
// afterwards; the vesk_ names are looked up but not called.
constexpr std::array<const char*, 13> kExports{
    "DllMain",
    "DllGetClassObject",
    "DllCanUnloadNow",
    "DllRegisterServer",
    "DllUnregisterServer",
    "DllInstall",
    "vesk_nautilus_emblem_for_path",
    "vesk_nautilus_execute_action",
    "vesk_nautilus_free_string",
    "vesk_finder_badge_id_for_path",
    "vesk_finder_badge_label",
    "vesk_finder_execute_action",
    "vesk_finder_free_string",
};

// Indexed by the number given to overlay_class_id, not by priority, so the order must follow the
// library's class numbering. With --generate the agent's state is one higher than the index: a
// file in state 2 is expected to show index 1, Cloud.
constexpr std::array<const char*, 9> kOverlayNames{"Synced",       "Cloud",     "Modified",
                                                   "LockedByMe",   "LockedByOther", "NeedsLock",
                                                   "Added",        "Conflicted", "Ignored"};

std::string hex(HRESULT r) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(r)); }

struct Options {
  std::optional<std::string> library;
  std::optional<std::string> home;
  std::string command;
  std::vector<std::string> positional;
  bool dump = false;
  std::optional<std::string> expect;
  std::optional<std::string> cmdline;
  std::vector<std::string> before;
  int repeat = 1;
  std::vector<std::string> workspaces;
  bool fake_agent = false;
  std::vector<std::pair<std::string, std::int32_t>> states;
  std::vector<std::pair<std::string, bool>> agent_actions;
  bool inside = false;
  int generate = 0;
  int threads = 0;
  std::vector<std::string> select;
  std::optional<std::string> background;
  std::vector<std::string> icons;
  UINT first = 100, last = 0x7FFF, flags = 0;
  std::string verb;
  bool no_ui = false;
};

// Walks the arguments once and returns nothing at the first one it can't accept, which main turns
// into status 2. The first word that isn't an option is the command and later ones are positional,
// so options may stand before or after the command.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument by moving i forward, so the loop does not see it again. It is taken
    // as it stands, even when it begins with two dashes.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    const auto number = [&]() -> std::optional<long long> {
      auto v = value();
      if (!v) return std::nullopt;
      // Base 0 lets ids and flags be given in hex, so 0x7FFF and 32767 are the same; a leading 0
      // means octal, so 010 is 8.
      return std::strtoll(v->c_str(), nullptr, 0);
    };
    std::optional<std::string> v;
    std::optional<long long> n;
    if (a == "--library") {
      if (!(o.library = value())) return std::nullopt;
    } else if (a == "--home") {
      if (!(o.home = value())) return std::nullopt;
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a == "--expect") {
      if (!(o.expect = value())) return std::nullopt;
    } else if (a == "--cmdline") {
      if (!(o.cmdline = value())) return std::nullopt;
    } else if (a == "--before" && (v = value())) {
      o.before.push_back(*v);
    } else if (a == "--repeat" && (n = number())) {
      o.repeat = static_cast<int>(*n);
    } else if (a == "--workspace" && (v = value())) {
      o.workspaces.push_back(*v);
    } else if (a == "--fake-agent") {
      o.fake_agent = true;
    } else if (a == "--state" && (v = value())) {
      // The last equals sign splits the argument, so the path may contain one itself: C:\a=b=3
      // gives the path C:\a=b and the state 3.
      const auto eq = v->rfind('=');
      if (eq == std::string::npos) return std::nullopt;
      o.states.emplace_back(v->substr(0, eq), std::atoi(v->c_str() + eq + 1));
    } else if (a == "--agent-action" && (v = value())) {
      const bool off = v->ends_with(":off");
      o.agent_actions.emplace_back(off ? v->substr(0, v->size() - 4) : *v, !off);
    } else if (a == "--inside") {
      o.inside = true;
    } else if (a == "--generate" && (n = number())) {
      o.generate = static_cast<int>(*n);
    } else if (a == "--threads" && (n = number())) {
      o.threads = static_cast<int>(*n);
    } else if (a == "--select" && (v = value())) {
      o.select.push_back(*v);
    } else if (a == "--select-file" && (v = value())) {
      auto file = oslayer::file::File::open(*v, oslayer::file::OpenMode::ReadOnly);
      if (!file) return std::nullopt;
      auto bytes = file->read_to_end();
      if (!bytes) return std::nullopt;
      const std::optional<std::string> text(std::in_place, bytes->begin(), bytes->end());
      std::size_t start = 0;
      while (start < text->size()) {
        // Without a final newline find returns npos, and min turns that into the end of the text,
        // so the last line still counts. For the four characters a, newline, newline, b the loop
        // adds a, skips the empty line and adds b.
        const std::size_t end = std::min(text->find('\n', start), text->size());
        if (end > start) o.select.push_back(text->substr(start, end - start));
        start = end + 1;
      }
    } else if (a == "--verb" && (v = value())) {
      o.verb = *v;
    } else if (a == "--no-ui") {
      o.no_ui = true;
    } else if (a == "--icon" && (v = value())) {
      o.icons.push_back(*v);
    } else if (a == "--background" && (v = value())) {
      o.background = *v;
    } else if (a == "--first" && (n = number())) {
      o.first = static_cast<UINT>(*n);
    } else if (a == "--last" && (n = number())) {
      o.last = static_cast<UINT>(*n);
    } else if (a == "--flags" && (n = number())) {
      o.flags = static_cast<UINT>(*n);
    } else if (a.starts_with("--")) {
      // Has to come after the known options. It catches unknown ones, and also those whose value
      // was missing: their condition fails, no later name matches, and they end up here instead of
      // being mistaken for the command.
      return std::nullopt;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.command.empty()) return std::nullopt;
  return o;
}

// ---- The loaded library ---------------------------------------------------------

struct Library {
  void* handle = nullptr;
  HINSTANCE instance = nullptr;  // the image base, as the loader passes it
  DllMainFn dll_main = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
  DllRegisterServerFn register_server = nullptr;
  DllUnregisterServerFn unregister_server = nullptr;
  DllInstallFn install = nullptr;
  std::string path;
};

template <class Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Opens the library, checks the exports, then attaches it through DllMain. An empty result means
// one of these steps failed; a library that is returned has accepted the attach, so the run
// functions can call it at once.
std::optional<Library> load(const std::string& path) {
  Library lib;
  lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    fmt::print(stderr, "dlopen {}: {}\n", path, ::dlerror());
    return std::nullopt;
  }
  int missing = 0;
  for (const char* name : kExports) {
    if (::dlsym(lib.handle, name) == nullptr) {
      fmt::print(stderr, "missing export {}\n", name);
      ++missing;
    }
  }
  if (missing > 0) return std::nullopt;
  lib.dll_main = symbol<DllMainFn>(lib.handle, "DllMain");
  lib.get_class_object = symbol<DllGetClassObjectFn>(lib.handle, "DllGetClassObject");
  lib.can_unload_now = symbol<DllCanUnloadNowFn>(lib.handle, "DllCanUnloadNow");
  lib.register_server = symbol<DllRegisterServerFn>(lib.handle, "DllRegisterServer");
  lib.unregister_server = symbol<DllUnregisterServerFn>(lib.handle, "DllUnregisterServer");
  lib.install = symbol<DllInstallFn>(lib.handle, "DllInstall");
  Dl_info info{};
  // There is no Windows loader to supply an instance handle, so the base address of the image that
  // contains DllMain is used.
  if (::dladdr(reinterpret_cast<void*>(lib.dll_main), &info) == 0) return std::nullopt;
  lib.instance = info.dli_fbase;
  auto real = oslayer::file::canonicalize(path);
  lib.path = real ? real->string() : path;
  if (lib.dll_main(lib.instance, DLL_PROCESS_ATTACH, nullptr) != kTrue) return std::nullopt;
  fmt::print("loaded: {} exports\n", kExports.size());
  return lib;
}

// Asks DllCanUnloadNow before detaching, while the library is still in working order. It closes
// the library whatever the answer, but reports success only when that was S_OK, so a reference or
// lock left behind by a command fails the run. Callers must have dropped their references first,
// because Release is code inside the library.
bool unload(Library& lib) {
  const HRESULT can = lib.can_unload_now();
  fmt::print("DllCanUnloadNow: {}\n", can == S_OK ? "S_OK" : hex(can));
  static_cast<void>(lib.dll_main(lib.instance, DLL_PROCESS_DETACH, nullptr));
  const bool closed = ::dlclose(lib.handle) == 0;
  fmt::print("unloaded: {}\n", closed ? "yes" : "no");
  return can == S_OK && closed;
}

// One counted interface reference, released through its table.
template <class I>
struct Ref {
  I* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    reset();
    p = std::exchange(o.p, nullptr);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    // The pointer is cleared before Release runs, so a second reset, or the destructor after it,
    // finds null and does not release twice.
    if (I* q = std::exchange(p, nullptr)) q->lpVtbl->Release(q);
  }
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p);
  }
  I* operator->() const { return p; }
};

// Goes through the class factory as Explorer does and drops the factory on return, so the caller
// holds just the object. A failure at either step leaves the reference empty, so p has to be
// tested before use.
template <class I>
Ref<I> create(const Library& lib, const CLSID& clsid, const IID& iid) {
  Ref<IClassFactory> factory;
  Ref<I> object;
  if (lib.get_class_object(&clsid, &IID_IClassFactory, factory.put()) == S_OK)
    static_cast<void>(factory->lpVtbl->CreateInstance(factory.p, nullptr, &iid, object.put()));
  return object;
}

// ---- Checks ---------------------------------------------------------------------------

struct Checks {
  int failed = 0;
  // Prints each check, passed or not, and counts the failures without stopping, so one run shows
  // them together; the run functions turn the count into their status.
  void operator()(bool ok, std::string_view what, const std::string& detail = {}) {
    fmt::print("{}: {}{}\n", ok ? "ok" : "FAIL", what, detail.empty() ? "" : " (" + detail + ")");
    if (!ok) ++failed;
  }
};

int run_create(const Library& lib) {
  Checks check;
  // Out-pointers start with this non-null value, so finding null after a refused call proves that
  // the library wrote it. It is compared, never dereferenced or released.
  void* const poison = reinterpret_cast<void*>(0x1);
  {
    void* out = poison;
    const CLSID unknown = shell_class_id(0xE3A7001A);
    check(lib.get_class_object(&unknown, &IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE && out == nullptr,
          "an unknown class id is not available");
    // One flipped bit in Data2 leaves Data1 right, which catches a lookup that compares just the
    // first field.
    CLSID data2 = overlay_class_id(0);
    data2.Data2 ^= 1;
    out = poison;
    check(lib.get_class_object(&data2, &IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE && out == nullptr,
          "a right Data1 with a wrong Data2 is not available");
    check(lib.get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, nullptr) == E_INVALIDARG,
          "a null out-pointer is invalid");
  }
  {
    Ref<IClassFactory> factory;
    check(lib.get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, factory.put()) == S_OK,
          "a factory for the context menu");
    check(lib.can_unload_now() == S_FALSE, "no unload while a factory lives");
    // No lock has been taken here, and giving one back must not push the count below 0. The last
    // check of this block would show it, as the library must then be ready to unload.
    check(factory->lpVtbl->LockServer(factory.p, kFalse) == S_OK, "LockServer(FALSE) at 0");
    Ref<IUnknown> outer;
    // The aggregation check needs some non-null outer object, and the factory's own IUnknown
    // serves. It is a second reference to the factory, so it must be dropped before the last check
    // of this block.
    static_cast<void>(factory->lpVtbl->QueryInterface(factory.p, &IID_IUnknown, outer.put()));
    void* out = poison;
    check(factory->lpVtbl->CreateInstance(factory.p, outer.p, &IID_IUnknown, &out) == CLASS_E_NOAGGREGATION &&
              out == nullptr,
          "aggregation refused");
    out = poison;
    check(factory->lpVtbl->CreateInstance(factory.p, nullptr, &IID_IShellIconOverlayIdentifier, &out) ==
                  E_NOINTERFACE &&
              out == nullptr,
          "a missing interface is no interface");
    outer.reset();
    factory.reset();
    check(lib.can_unload_now() == S_OK, "unload once the factory is released",
          "LockServer(FALSE) left the lock count at 0");
  }
  {
    auto object = create<IInspectable>(lib, overlay_class_id(8), IID_IInspectable);
    check(object.p != nullptr, "an overlay identifier answers IInspectable");
    if (object.p != nullptr) {
      // These start with values that differ from the right answers, for the same reason as poison:
      // 9 must become 0 and FullTrust must become BaseTrust.
      ULONG count = 9;
      IID* iids = reinterpret_cast<IID*>(poison);
      HSTRING name = poison;
      TrustLevel level = FullTrust;
      check(object->lpVtbl->GetIids(object.p, &count, &iids) == S_OK && count == 0 && iids == nullptr,
            "GetIids: none");
      check(object->lpVtbl->GetRuntimeClassName(object.p, &name) == S_OK && name == nullptr,
            "GetRuntimeClassName: empty");
      check(object->lpVtbl->GetTrustLevel(object.p, &level) == S_OK && level == BaseTrust, "GetTrustLevel: base");
      check(object->lpVtbl->GetTrustLevel(object.p, nullptr) == E_POINTER &&
                object->lpVtbl->GetRuntimeClassName(object.p, nullptr) == E_POINTER &&
                object->lpVtbl->GetIids(object.p, nullptr, nullptr) == E_POINTER &&
                object->lpVtbl->QueryInterface(object.p, &IID_IUnknown, nullptr) == E_POINTER,
            "null out-pointers give E_POINTER");
      void* out = poison;
      check(object->lpVtbl->QueryInterface(object.p, &IID_IContextMenu, &out) == E_NOINTERFACE && out == nullptr,
            "an overlay identifier is no context menu");
    }
  }
  return check.failed == 0 ? 0 : 1;
}

// Objects of every class, a server lock taken and given back, and all of
// it released: the library must be ready to unload afterwards.
int run_unload(const Library& lib) {
  Checks check;
  std::vector<Ref<IUnknown>> objects;
  objects.push_back(create<IUnknown>(lib, CLSID_ContextMenuHandler, IID_IUnknown));
  for (std::uint32_t i = 0; i < 9; ++i) objects.push_back(create<IUnknown>(lib, overlay_class_id(i), IID_IUnknown));
  check(std::all_of(objects.begin(), objects.end(), [](const Ref<IUnknown>& r) { return r.p != nullptr; }),
        "an object of every class");
  Ref<IClassFactory> factory;
  check(lib.get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, factory.put()) == S_OK &&
            factory->lpVtbl->LockServer(factory.p, kTrue) == S_OK,
        "a server lock");
  // The lock has to keep the library loaded without the factory it was taken through, so the
  // factory goes first. The next two checks then test objects and lock together, and after that
  // the lock alone.
  factory.reset();
  check(lib.can_unload_now() == S_FALSE, "no unload while objects live or a lock is held");
  objects.clear();
  check(lib.can_unload_now() == S_FALSE, "no unload while the lock is held");
  // A new factory gives the lock back, which relies on the lock count being shared by the whole
  // library and not kept in one factory.
  check(lib.get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, factory.put()) == S_OK &&
            factory->lpVtbl->LockServer(factory.p, kFalse) == S_OK,
        "the lock given back");
  factory.reset();
  // There is no check for S_OK here, because unload asks DllCanUnloadNow right afterwards and
  // fails the run if something is left.
  return check.failed == 0 ? 0 : 1;
}

// ---- Registration ------------------------------------------------------------------

// A layout written for "C:\Vesk\vesk_shell.dll", made to name this library.
std::string with_library_path(std::string text, const std::string& path) {
  // The number in brackets is the value's size in bytes, as UTF-16 with its terminator:
  // C:\Vesk\vesk_shell.dll has 22 units, and 2 * (22 + 1) is 46. It changes with the path, so it
  // is computed again below: 30 units give 62. The layout doubles each backslash, which is why the
  // literal has four.
  const std::string placeholder = "REG_SZ[46] \"C:\\\\Vesk\\\\vesk_shell.dll\"";
  const std::size_t units = oslayer::utf16::to_units(path).size();
  const std::string actual = fmt::format("REG_SZ[{}] \"{}\"", 2 * (units + 1), path);
  // The search resumes behind the inserted text, so a replacement is not searched again.
  for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += actual.size())
    text.replace(at, placeholder.size(), actual);
  return text;
}

std::optional<std::string> read_text(const std::string& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  std::string text;
  std::array<std::uint8_t, 4096> buf;
  for (std::uint64_t at = 0;;) {
    auto n = file->read_at(buf, at);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), *n);
    at += *n;
  }
  return text;
}

HRESULT registry_step(const Library& lib, const std::string& command, const std::optional<std::string>& cmdline) {
  HRESULT r = E_INVALIDARG;
  if (command == "register") {
    r = lib.register_server();
    fmt::print("DllRegisterServer: {}\n", hex(r));
  } else if (command == "unregister") {
    r = lib.unregister_server();
    fmt::print("DllUnregisterServer: {}\n", hex(r));
  } else if (command == "install") {
    // The converted text needs a name of its own so that it lives through the call. Without
    // --cmdline the library gets a null pointer instead of a text.
    const std::u16string cmd = oslayer::utf16::to_units(cmdline.value_or(""));
    r = lib.install(kTrue, cmdline ? cmd.c_str() : nullptr);
    fmt::print("DllInstall(TRUE, {}): {}\n", cmdline ? "\"" + *cmdline + "\"" : "null", hex(r));
  } else if (command == "uninstall") {
    r = lib.install(kFalse, nullptr);
    fmt::print("DllInstall(FALSE, null): {}\n", hex(r));
  } else {
    fmt::print(stderr, "not a registry command: {}\n", command);
  }
  return r;
}

int run_registry(const Library& lib, const Options& o) {
  // The preparing steps run once each, in the order given and without the --cmdline text. The
  // first one that fails, or isn't a registry command, ends the run before the dump.
  for (const auto& step : o.before)
    if (registry_step(lib, step, std::nullopt) != S_OK) return 1;
  HRESULT r = S_OK;
  // Only the last result decides the status. The dump is taken after the loop, so repeating shows
  // whether registering again still leaves the expected layout.
  for (int i = 0; i < o.repeat; ++i) r = registry_step(lib, o.command, o.cmdline);
  auto dump = oslayer::registry::dump(oslayer::registry::Hive::CurrentUser);
  if (!dump) {
    fmt::print(stderr, "registry dump: {}\n", dump.error().text);
    return 1;
  }
  if (o.dump) fmt::print("{}", *dump);
  if (o.expect) {
    auto golden = read_text(*o.expect);
    if (!golden) {
      fmt::print(stderr, "cannot read {}\n", *o.expect);
      return 1;
    }
    const bool same = with_library_path(*golden, lib.path) == *dump;
    fmt::print("layout matches {}: {}\n", fs::path(*o.expect).filename().string(), same ? "yes" : "no");
    if (!same) return 1;
  }
  return r == S_OK ? 0 : 1;
}

// ---- Environment ------------------------------------------------------------------

bool prepare_home(const Options& o) {
  if (!o.home) return true;
  const fs::path home = *o.home;
  // Deletes the whole folder, so DIR must not hold anything worth keeping. The result is ignored,
  // as the folder need not exist yet.
  static_cast<void>(oslayer::dirs::remove_all(home));
  for (const auto& d : {home / "appdata", home / "config"})
    if (!oslayer::dirs::create_dir_all(d)) return false;
  ::setenv("LOCALAPPDATA", (home / "appdata").c_str(), 1);
  ::setenv("VESK_CONFIG_DIR", (home / "config").c_str(), 1);
  const fs::path icons = home / "appdata" / "Vesk" / "icons";
  for (const auto& name : o.icons) {
    if (!oslayer::dirs::create_dir_all(icons)) return false;
    if (!oslayer::file::File::open(icons / name, oslayer::file::OpenMode::CreateAlways)) return false;
  }
  if (o.workspaces.empty()) return true;
  std::string json = "{\"workspaces\": [";
  for (std::size_t i = 0; i < o.workspaces.size(); ++i) {
    json += i == 0 ? "\"" : ", \"";
    // Windows paths are full of backslashes, which JSON needs escaped: C:\Work is written as
    // C:\\Work.
    for (char c : o.workspaces[i]) {
      if (c == '\\' || c == '"') json += '\\';
      json += c;
    }
    json += "\"";
  }
  json += "]}";
  auto file = oslayer::file::File::open(home / "config" / "mounted-workspaces.json",
                                        oslayer::file::OpenMode::CreateAlways);
  return file && file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Sets VESK_AGENT_IPC in both cases and returns an agent only if one was asked for, so callers
// must expect null. The process id in the name keeps runs at the same time apart.
std::unique_ptr<vesk_vfs::testing::FakeAgent> start_agent(const Options& o) {
  if (!o.fake_agent) {
    // Nobody listens there: the agent is stopped.
    ::setenv("VESK_AGENT_IPC", fmt::format("explorer-standin-none-{}", ::getpid()).c_str(), 1);
    return nullptr;
  }
  auto agent = std::make_unique<vesk_vfs::testing::FakeAgent>(fmt::format("explorer-standin-{}", ::getpid()));
  ::setenv("VESK_AGENT_IPC", agent->name().c_str(), 1);
  for (const auto& [path, state] : o.states) agent->set_overlay_state(path, state);
  if (!o.agent_actions.empty() || o.inside) {
    vesk_core::ipc::GetContextMenuResponse menu{.inside_workspace = o.inside};
    for (const auto& [id, enabled] : o.agent_actions)
      menu.actions.push_back({.action_id = id, .label = "Vesk " + id, .dialog_cmd = id, .enabled = enabled});
    agent->set_menu(std::move(menu));
  }
  return agent;
}

// ---- Overlays ---------------------------------------------------------------------

struct Identifier {
  Ref<IShellIconOverlayIdentifier> object;
  INT priority = 0;
  // The class number, kept because sorting by priority moves the identifiers; names and results go
  // by it.
  std::uint32_t index = 0;
};

// Makes one identifier of each overlay class and asks them about the paths as Explorer would.
// Without --threads the marks are printed and not judged; with it the marks collected by the
// threads are compared with each other and with the generated states.
int run_overlays(const Library& lib, Options o, vesk_vfs::testing::FakeAgent* agent) {
  Checks check;
  std::vector<std::string> paths = o.positional;
  std::map<std::string, int> expected;
  const std::string root = o.workspaces.empty() ? "C:\\Work" : o.workspaces.front();
  for (int i = 0; i < o.generate; ++i) {
    const std::string p = fmt::format("{}\\file{:04}.bin", root, i);
    paths.push_back(p);
    // File 10 is expected to show index 1, since 10 % 9 is 1, and the agent is told state 2,
    // because its states start one above the indexes.
    expected[p] = i % 9;
    if (agent != nullptr) agent->set_overlay_state(p, i % 9 + 1);
  }

  std::vector<Identifier> ids;
  for (std::uint32_t i = 0; i < 9; ++i) {
    Identifier id{create<IShellIconOverlayIdentifier>(lib, overlay_class_id(i), IID_IShellIconOverlayIdentifier),
                  0, i};
    if (id.object.p == nullptr || id.object->lpVtbl->GetPriority(id.object.p, &id.priority) != S_OK) {
      check(false, "an overlay identifier for every row");
      return 1;
    }
    ids.push_back(std::move(id));
  }
  // Explorer asks in priority order; the first identifier that claims a file wins.
  std::sort(ids.begin(), ids.end(), [](const Identifier& a, const Identifier& b) { return a.priority < b.priority; });
  for (const auto& id : ids) {
    std::array<char16_t, 4096> icon{};
    INT index = 0;
    DWORD flags = 0;
    const HRESULT r = id.object->lpVtbl->GetOverlayInfo(id.object.p, icon.data(), 4096, &index, &flags);
    fmt::print("identifier {} {} priority {}: {} icon \"{}\" index {} flags {}\n", id.index, kOverlayNames[id.index],
               id.priority, r == S_OK ? "S_OK" : hex(r), oslayer::utf16::from_zstring(icon.data()), index, flags);
  }
  // Returns the class number of the first identifier that answers S_OK, or -1 when none does. Any
  // other answer, an error included, counts as no claim, and the next identifier is asked.
  const auto overlay_of = [&](const std::u16string& path) -> int {
    for (const auto& id : ids)
      if (id.object->lpVtbl->IsMemberOf(id.object.p, path.c_str(), 0) == S_OK) return static_cast<int>(id.index);
    return -1;
  };
  std::vector<std::u16string> wide;
  for (const auto& p : paths) wide.push_back(oslayer::utf16::to_units(p));

  if (o.threads <= 0) {
    for (std::size_t f = 0; f < paths.size(); ++f) {
      const int got = overlay_of(wide[f]);
      fmt::print("{} -> {}\n", paths[f], got < 0 ? "none" : kOverlayNames[got]);
    }
  } else {
    // One row for each thread and one slot for each file, so the threads write to separate places
    // and need no lock; the rows are read after the joins. The value -2 marks a slot that was not
    // filled.
    std::vector<std::vector<int>> seen(static_cast<std::size_t>(o.threads), std::vector<int>(paths.size(), -2));
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
      threads.emplace_back([&, t] {
        // Every thread walks all files, from its own starting point.
        for (std::size_t k = 0; k < paths.size(); ++k) {
          // With 100 files, thread 3 starts at file 11, since 3 * 37 is 111. The remainder wraps
          // round, so each thread still asks about each file once. With no paths the loop body
          // does not run, so there is no division by zero.
          const std::size_t f = (k + static_cast<std::size_t>(t) * 37) % paths.size();
          seen[static_cast<std::size_t>(t)][f] = overlay_of(wide[f]);
        }
      });
    }
    for (auto& t : threads) t.join();
    // A query that misses its deadline on a loaded machine is "no mark" by
    // design, so "none" is not a disagreement; a different mark is.
    std::size_t conflicting = 0, wrong = 0, shown = 0;
    for (std::size_t f = 0; f < paths.size(); ++f) {
      std::optional<int> mark;
      bool all_shown = true;
      for (int t = 0; t < o.threads; ++t) {
        const int got = seen[static_cast<std::size_t>(t)][f];
        if (got < 0) {
          all_shown = false;
          continue;
        }
        // Compares with the last mark seen for this file, leaving out the threads that saw none:
        // the answers 2, none, 2, 5 count as one conflict.
        if (mark && *mark != got) ++conflicting;
        mark = got;
        if (auto it = expected.find(paths[f]); it != expected.end() && it->second != got) ++wrong;
      }
      if (mark && all_shown) ++shown;
    }
    check(conflicting == 0, fmt::format("{} threads never report different overlays for one of {} files", o.threads,
                                        paths.size()));
    check(wrong == 0, "no file shows another file's state", fmt::format("{} wrong", wrong));
    // Without this the two checks above would pass even if each query had answered none.
    check(shown > 0, "files shown by every thread", fmt::format("{} of {}", shown, paths.size()));
    if (agent != nullptr) {
      const std::size_t open = agent->max_open_overlay_requests_per_path();
      check(open <= 1, "never two queries of one path open at once", fmt::format("at most {}", open));
    }
  }
  ids.clear();
  return check.failed == 0 ? 0 : 1;
}

// ---- Menu ---------------------------------------------------------------------------

int run_menu(const Library& lib, const Options& o) {
  auto menu = create<IContextMenu>(lib, CLSID_ContextMenuHandler, IID_IContextMenu);
  Ref<IShellExtInit> init;
  // Both interfaces belong to one object, so the selection given to Initialize through the second
  // is what the menu calls through the first work on.
  if (menu.p == nullptr || menu->lpVtbl->QueryInterface(menu.p, &IID_IShellExtInit, init.put()) != S_OK) {
    fmt::print(stderr, "no context-menu handler\n");
    return 1;
  }
  std::vector<std::u16string> names;
  for (const auto& s : o.select) names.push_back(oslayer::utf16::to_units(s));
  explorer_standin::DropDataObject data(names);
  std::vector<std::uint8_t> pidl;
  if (o.background) pidl = shell_api::make_path_id_list(oslayer::utf16::to_units(*o.background));
  // An empty id list becomes null here, and the data object is null below when nothing is
  // selected. The pointer leads into pidl, which must stay alive and unchanged through Initialize.
  const auto* folder = pidl.empty() ? nullptr : reinterpret_cast<PCIDLIST_ABSOLUTE>(pidl.data());
  const HRESULT ir = init->lpVtbl->Initialize(init.p, folder, names.empty() ? nullptr : data.get(), nullptr);
  fmt::print("Initialize: {}\n", ir == S_OK ? "S_OK" : hex(ir));

  HMENU root = shell_api::CreatePopupMenu();
  const HRESULT count = menu->lpVtbl->QueryContextMenu(menu.p, root, 0, o.first, o.last, o.flags);
  fmt::print("QueryContextMenu: {}\n", count);
  fmt::print("{}", shell_api::dump_menu(root));
  // A successful count is the highest offset used plus one. A count of 3 covers offsets 0 to 2,
  // and the loop goes on to 3 to show how the handler refuses it. A failure code is negative and
  // is raised to 0, which leaves a single probe of offset 0.
  for (UINT_PTR offset = 0; offset <= static_cast<UINT_PTR>(std::max<HRESULT>(count, 0)); ++offset) {
    const HRESULT valid = menu->lpVtbl->GetCommandString(menu.p, offset, GCS_VALIDATEW, nullptr, nullptr, 0);
    if (valid != S_OK) {
      fmt::print("offset {}: VALIDATEW {}\n", offset, valid == S_FALSE ? "S_FALSE" : hex(valid));
      break;
    }
    std::array<char16_t, 512> verb{}, help{};
    std::array<char, 1024> help_ansi{};
    // GetCommandString takes a char pointer for both widths. For the W forms it points at UTF-16
    // units, and the size is counted in characters, so 512 is passed and not the 1024 bytes.
    static_cast<void>(menu->lpVtbl->GetCommandString(menu.p, offset, GCS_VERBW, nullptr,
                                                     reinterpret_cast<char*>(verb.data()), 512));
    static_cast<void>(menu->lpVtbl->GetCommandString(menu.p, offset, GCS_HELPTEXTW, nullptr,
                                                     reinterpret_cast<char*>(help.data()), 512));
    static_cast<void>(menu->lpVtbl->GetCommandString(menu.p, offset, GCS_HELPTEXTA, nullptr, help_ansi.data(), 1024));
    const bool same = std::string(help_ansi.data()) == oslayer::utf16::from_zstring(help.data());
    fmt::print("offset {}: VALIDATEW S_OK verb \"{}\" help \"{}\" ansi help {}\n", offset,
               oslayer::utf16::from_zstring(verb.data()), oslayer::utf16::from_zstring(help.data()),
               same ? "same" : "DIFFERENT");
  }
  shell_api::DestroyMenu(root);
  return 0;
}

// The menu for the selection, then the verb invoked as Explorer would, with
// each result and any error box printed.
int run_invoke(const Library& lib, const Options& o) {
  auto menu = create<IContextMenu>(lib, CLSID_ContextMenuHandler, IID_IContextMenu);
  Ref<IShellExtInit> init;
  if (menu.p == nullptr || menu->lpVtbl->QueryInterface(menu.p, &IID_IShellExtInit, init.put()) != S_OK) {
    fmt::print(stderr, "no context-menu handler\n");
    return 1;
  }
  std::vector<std::u16string> names;
  for (const auto& s : o.select) names.push_back(oslayer::utf16::to_units(s));
  explorer_standin::DropDataObject data(names);
  // A refusal ends the command here, while run_menu prints it and goes on, since the verb has to
  // act on what Initialize took in.
  if (init->lpVtbl->Initialize(init.p, nullptr, names.empty() ? nullptr : data.get(), nullptr) != S_OK) {
    fmt::print("FAIL: Initialize\n");
    return 1;
  }
  HMENU root = shell_api::CreatePopupMenu();
  fmt::print("QueryContextMenu: {}\n", menu->lpVtbl->QueryContextMenu(menu.p, root, 0, o.first, o.last, o.flags));
  // The command is named by its verb text and not by a menu item, so the menu can go before the
  // first invocation.
  shell_api::DestroyMenu(root);
  for (int i = 0; i < o.repeat; ++i) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.fMask = o.no_ui ? CMIC_MASK_FLAG_NO_UI : 0;
    info.lpVerb = o.verb.c_str();
    const HRESULT r = menu->lpVtbl->InvokeCommand(menu.p, &info);
    fmt::print("InvokeCommand: {}\n", r == S_OK ? "S_OK" : hex(r));
  }
  // Failures of InvokeCommand are printed but do not change the status, so a caller has to read
  // the output to notice them.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: explorer-standin [--library PATH] [--home DIR] COMMAND [OPTIONS] (see the source)\n");
    return 2;
  }
  const Options& o = *options;
  // The order matters: the folders and environment variables have to be in place before load,
  // because the library's code can read them from its attach onwards. The agent is started before
  // load for the same reason.
  if (!prepare_home(o)) {
    fmt::print(stderr, "cannot prepare {}\n", o.home.value_or(""));
    return 1;
  }
  std::string library = o.library.value_or("");
  if (library.empty()) {
    auto dir = oslayer::env::current_exe_dir();
    library = ((dir ? *dir : fs::path(".")) / "libvesk-shell.so").string();
  }
  // Held here so that the agent lives until main returns, which is after the library has been
  // unloaded.
  auto agent = start_agent(o);
  auto lib = load(library);
  if (!lib) return 1;

  int status = 0;
  if (o.command == "load") {
  } else if (o.command == "unload") {
    status = run_unload(*lib);
  } else if (o.command == "create") {
    status = run_create(*lib);
  } else if (o.command == "register" || o.command == "unregister" || o.command == "install" ||
             o.command == "uninstall") {
    status = run_registry(*lib, o);
  } else if (o.command == "overlays") {
    status = run_overlays(*lib, o, agent.get());
  } else if (o.command == "menu") {
    status = run_menu(*lib, o);
  } else if (o.command == "invoke") {
    status = run_invoke(*lib, o);
  } else {
    // Command names are tested only at this point, so an unknown one still loads and unloads the
    // library.
    fmt::print(stderr, "unknown command {}\n", o.command);
    status = 2;
  }
  // Runs after each command, once the run function has returned and its references are gone. A
  // failed unload turns a success into 1 but leaves an earlier failure status as it is.
  if (!unload(*lib) && status == 0) status = 1;
  return status;
}
