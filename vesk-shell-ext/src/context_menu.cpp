#include "vesk-shell-ext/context_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "com_internal.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/ipc/ipc.hpp"
#include "vesk-shell-ext/agent_client.hpp"
#include "vesk-shell-ext/client_launch.hpp"
#include "vesk-shell-ext/discovery.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"
#include "vesk-shell-ext/shell_api.hpp"

namespace vesk_shell_ext::context_menu {

using namespace abi;
using vesk_core::ipc::ContextMenuAction;

namespace {

constexpr std::array<std::string_view, 8> kSeparatorCommands{"log",    "graph",  "props",   "blame",
                                                             "branch", "switch", "cleanup", "repo_browser"};
constexpr std::size_t kMaxIdListNameUnits = 32'768;
constexpr DWORD kIdListPathUnits = 4096;

bool is_separator_command(std::string_view action_id) {
  for (auto c : kSeparatorCommands)
    if (c == action_id) return true;
  return false;
}

std::string locale_setting() {
  if (auto v = oslayer::env::unicode_variable("VESK_LOCALE")) {
    const auto trimmed = oslayer::text::trim_unicode_space(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "en";
}

ContextMenuAction own_action(std::string_view id, std::string_view label, std::string_view dialog) {
  ContextMenuAction a;
  a.action_id = std::string(id);
  a.label = std::string(label);
  a.dialog_cmd = std::string(dialog);
  a.direct_agent_op = false;
  a.enabled = true;
  return a;
}

bool is_existing_folder(const std::string& path) {
  auto st = oslayer::file::status(path);
  return st.has_value() && st->is_directory();
}

// A NUL-terminated UTF-16 copy for the menu calls; texts of up to 259
// units stay on the stack.
class WideText {
 public:
  explicit WideText(std::string_view text) {
    std::u16string units = oslayer::utf16::to_units(text);
    if (units.size() < small_.size()) {
      std::copy(units.begin(), units.end(), small_.begin());
      small_[units.size()] = 0;
      ptr_ = small_.data();
    } else {
      large_ = std::move(units);
      ptr_ = large_.c_str();
    }
  }
  LPCWSTR get() const { return ptr_; }

 private:
  std::array<char16_t, 260> small_;
  std::u16string large_;
  LPCWSTR ptr_ = nullptr;
};

std::string normalised(std::u16string_view units) {
  return discovery::normalize_shell_path(oslayer::utf16::from_units(units));
}

std::vector<std::string> drop_list_paths(IDataObject* data) {
  std::vector<std::string> paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->lpVtbl->GetData(data, &format, &medium) != S_OK) return paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const UINT count = std::min(shell_api::DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0), kMaxDropItems);
    for (UINT i = 0; i < count; ++i) {
      const UINT len = shell_api::DragQueryFileW(medium.hGlobal, i, nullptr, 0);
      if (len == 0 || len > kMaxDropNameUnits) continue;
      std::vector<char16_t> name(len + 1, u'\0');
      const UINT got = shell_api::DragQueryFileW(medium.hGlobal, i, name.data(), len + 1);
      if (got == 0 || got > len + 1) continue;
      paths.push_back(normalised({name.data(), got}));
    }
  }
  shell_api::ReleaseStgMedium(&medium);
  return paths;
}

std::optional<std::string> background_path(PCIDLIST_ABSOLUTE folder) {
  LPWSTR name = nullptr;
  if (shell_api::SHGetNameFromIDList(folder, shell_api::SIGDN_FILESYSPATH, &name) == S_OK && name != nullptr) {
    std::size_t units = 0;
    while (units < kMaxIdListNameUnits && name[units] != 0) ++units;
    std::string path = normalised({name, units});
    shell_api::CoTaskMemFree(name);
    if (!path.empty()) return path;
  }
  std::vector<char16_t> buffer(kIdListPathUnits, u'\0');
  if (shell_api::SHGetPathFromIDListEx(folder, buffer.data(), kIdListPathUnits, shell_api::GPFIDL_DEFAULT) != kFalse) {
    std::string path = normalised({buffer.data(), oslayer::utf16::length(buffer.data())});
    if (!path.empty()) return path;
  }
  return std::nullopt;
}

}  // namespace

bool is_known_dialog(std::string_view dialog_cmd) {
  for (auto d : kKnownDialogCommands)
    if (d == dialog_cmd) return true;
  return false;
}

std::optional<std::uint32_t> direct_operation(std::string_view action_id) {
  static constexpr std::array<std::pair<std::string_view, vesk_core::ipc::VfsOp>, 4> kDirect{
      {{"pin", vesk_core::ipc::VfsOp::Pin},
       {"unpin", vesk_core::ipc::VfsOp::Unpin},
       {"hydrate", vesk_core::ipc::VfsOp::Hydrate},
       {"dehydrate", vesk_core::ipc::VfsOp::Dehydrate}}};
  for (const auto& [id, op] : kDirect)
    if (id == action_id) return static_cast<std::uint32_t>(op);
  return std::nullopt;
}

std::optional<InvokeTarget> invoke_target(const CMINVOKECOMMANDINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return std::nullopt;
  const bool extended = info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info->fMask & CMIC_MASK_UNICODE) != 0;
  const auto verb_w = extended ? reinterpret_cast<std::uintptr_t>(reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(info)->lpVerbW)
                               : std::uintptr_t{0};
  const auto verb_a = reinterpret_cast<std::uintptr_t>(info->lpVerb);
  std::string verb;
  if (verb_w > 0xFFFF) {
    const auto* p = reinterpret_cast<const char16_t*>(verb_w);
    std::size_t n = 0;
    while (n < kMaxVerbUnits && p[n] != 0) ++n;
    verb = oslayer::utf16::from_units({p, n});
  } else if (verb_a <= 0xFFFF) {
    return EntryByOffset{verb_w != 0 ? (verb_w & 0xFFFF) : (verb_a & 0xFFFF)};
  } else {
    std::size_t n = 0;
    while (n < kMaxVerbUnits && info->lpVerb[n] != 0) ++n;
    verb.assign(info->lpVerb, n);
    if (!oslayer::utf8::is_valid(verb)) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "vesk_";
  if (!verb.starts_with(kPrefix)) return std::nullopt;
  return EntryByVerb{verb.substr(kPrefix.size())};
}

void show_error_box(HWND owner, DWORD mask, std::string_view text) {
  if ((mask & CMIC_MASK_FLAG_NO_UI) != 0) return;
  const std::u16string wide = oslayer::utf16::to_units(text);
  static_cast<void>(shell_api::MessageBoxW(owner, wide.c_str(), u"Vesk", shell_api::MB_ICONERROR));
}

namespace {

// The failure of an invocation: shown (unless no UI was asked for) and left
// as the thread's error information.
HRESULT invoke_failure(const CMINVOKECOMMANDINFO* info, std::string_view message) {
  show_error_box(info->hwnd, info->fMask, message);
  const std::u16string wide = oslayer::utf16::to_units(message);
  static_cast<void>(shell_api::RoOriginateErrorW(E_FAIL, static_cast<UINT>(wide.size()), wide.c_str()));
  return E_FAIL;
}

class ContextMenuHandler final : public com_server::ComObject {
 private:
  com_server::InterfaceSlot* find_interface(const IID& riid) override {
    if (riid == IID_IShellExtInit) return &init_;
    if (riid == IID_IContextMenu) return &menu_;
    return nullptr;
  }
  template <class I>
  static ContextMenuHandler* self_of(I* p) {
    return static_cast<ContextMenuHandler*>(ComObject::of(p));
  }

  static HRESULT initialize(IShellExtInit* self, PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY) {
    return com_server::guarded(E_FAIL, [&] {
      std::vector<std::string> paths;
      if (data != nullptr) paths = drop_list_paths(data);
      if (paths.empty() && folder != nullptr)
        if (auto p = background_path(folder)) paths.push_back(std::move(*p));
      auto* h = self_of(self);
      std::lock_guard lock(h->selection_mutex_);
      h->selection_ = std::move(paths);
      return S_OK;
    });
  }

  std::vector<ContextMenuAction> entries_for(const std::vector<std::string>& selection) {
    const std::string locale = locale_setting();
    const bool one_folder = selection.size() == 1 && is_existing_folder(selection[0]);
    const auto checkout = [&] {
      return own_action(kCheckoutActionId, menu_labels_for_locale(LabelKind::Checkout, locale), kCheckoutDialog);
    };
    std::vector<ContextMenuAction> entries;
    const auto answer = ipc_client::try_get_context_menu(std::nullopt, selection);
    if (!answer) {
      entries.push_back(
          own_action(kOfflineActionId, menu_labels_for_locale(LabelKind::Offline, locale), kOfflineDialog));
      if (one_folder && !discovery::in_mounted_workspace(selection[0])) entries.push_back(checkout());
    } else if (answer->inside_workspace) {
      for (const auto& a : answer->actions)
        if (a.enabled) entries.push_back(a);
    } else if (one_folder) {
      entries.push_back(checkout());
    }
    return entries;
  }

  static HRESULT query_context_menu(IContextMenu* self, HMENU menu, UINT position, UINT first_id, UINT last_id,
                                    UINT flags) {
    // Every failure is an empty menu: Explorer must never see an error here.
    return com_server::guarded(S_OK, [&]() -> HRESULT {
      auto* h = self_of(self);
      {
        std::lock_guard lock(h->actions_mutex_);
        h->menu_actions_.clear();
      }
      if ((flags & (CMF_NOVERBS | CMF_NODEFAULT)) != 0 || last_id < first_id) return S_OK;
      std::vector<std::string> selection;
      {
        std::lock_guard lock(h->selection_mutex_);
        selection = h->selection_;
      }
      if (selection.empty()) return S_OK;
      const std::vector<ContextMenuAction> entries = h->entries_for(selection);
      if (entries.empty()) return S_OK;
      HMENU submenu = shell_api::CreatePopupMenu();
      if (submenu == nullptr) return S_OK;

      std::vector<ContextMenuAction> added;
      std::uint32_t j = 0;
      bool separated = false;
      for (const auto& entry : entries) {
        const std::uint64_t id = std::uint64_t{first_id} + j;
        if (id > std::numeric_limits<UINT>::max() || id > last_id) break;
        // One separator, before the first of the separator commands; none
        // when that one opens the submenu.
        if (!separated && is_separator_command(entry.action_id)) {
          if (j > 0) static_cast<void>(shell_api::AppendMenuW(submenu, shell_api::MF_SEPARATOR, 0, nullptr));
          separated = true;
        }
        const WideText label(entry.label);
        if (shell_api::AppendMenuW(submenu, shell_api::MF_STRING, static_cast<UINT_PTR>(id), label.get()) ==
            kFalse)
          continue;
        added.push_back(entry);
        ++j;
      }
      if (j == 0) {
        shell_api::DestroyMenu(submenu);
        return S_OK;
      }
      const WideText title(kSubmenuText);
      if (shell_api::InsertMenuW(menu, position, shell_api::MF_BYPOSITION | shell_api::MF_POPUP,
                                 reinterpret_cast<UINT_PTR>(submenu), title.get()) == kFalse) {
        shell_api::DestroyMenu(submenu);
        return S_OK;
      }
      {
        std::lock_guard lock(h->actions_mutex_);
        h->menu_actions_ = std::move(added);
      }
      return static_cast<HRESULT>(std::min<std::uint32_t>(j, 0x7FFFFFFF));
    });
  }

  // Runs the chosen entry: a direct operation through the agent at once; a
  // dialog through the client program.
  static HRESULT invoke_command(IContextMenu* self, CMINVOKECOMMANDINFO* info) {
    return com_server::guarded(E_FAIL, [&]() -> HRESULT {
      auto* h = self_of(self);
      const auto target = invoke_target(info);
      if (!target) return E_INVALIDARG;
      ContextMenuAction entry;
      {
        std::lock_guard lock(h->actions_mutex_);
        if (const auto* by_offset = std::get_if<EntryByOffset>(&*target)) {
          if (by_offset->offset >= h->menu_actions_.size()) return E_INVALIDARG;
          entry = h->menu_actions_[by_offset->offset];
        } else {
          const auto& id = std::get<EntryByVerb>(*target).action_id;
          auto it = std::find_if(h->menu_actions_.begin(), h->menu_actions_.end(),
                                 [&](const ContextMenuAction& a) { return oslayer::text::eq_ignore_ascii_case(a.action_id, id); });
          if (it == h->menu_actions_.end()) return E_INVALIDARG;
          entry = *it;
        }
      }
      std::vector<std::string> selection;
      {
        std::lock_guard lock(h->selection_mutex_);
        selection = h->selection_;
      }
      if (entry.direct_agent_op) {
        const auto op = direct_operation(entry.action_id);
        if (!op) return E_INVALIDARG;
        auto answer = ipc_client::AgentPipeClient::vfs_control(std::nullopt, *op, selection);
        if (!answer) {
          return invoke_failure(info,
                                fmt::format("Vesk VFS command '{}' failed: {}", entry.action_id, answer.error().message));
        }
        overlay::invalidate_overlay_cache(selection);
        return S_OK;
      }
      if (entry.dialog_cmd.empty()) return S_OK;
      if (!is_known_dialog(entry.dialog_cmd)) return E_INVALIDARG;
      if (auto launched = client_launch::launch_client(entry.dialog_cmd, selection); !launched)
        return invoke_failure(info, launched.error());
      return S_OK;
    });
  }

  static HRESULT get_command_string(IContextMenu* self, UINT_PTR offset, UINT type, UINT*, char* buffer,
                                    UINT size) {
    return com_server::guarded(E_FAIL, [&]() -> HRESULT {
      auto* h = self_of(self);
      if (type == GCS_VALIDATEA || type == GCS_VALIDATEW) {
        std::lock_guard lock(h->actions_mutex_);
        return offset < h->menu_actions_.size() ? S_OK : S_FALSE;
      }
      if (buffer == nullptr || size == 0) return E_INVALIDARG;
      ContextMenuAction entry;
      {
        std::lock_guard lock(h->actions_mutex_);
        if (offset >= h->menu_actions_.size()) return E_INVALIDARG;
        entry = h->menu_actions_[offset];
      }
      std::string text;
      if (type == GCS_VERBA || type == GCS_VERBW) {
        text = fmt::format("vesk_{}", entry.action_id);
      } else if (type == GCS_HELPTEXTA || type == GCS_HELPTEXTW) {
        text = fmt::format("Vesk: {}", entry.label);
      } else {
        return E_INVALIDARG;
      }
      const std::u16string wide = oslayer::utf16::to_units(text);  // c_str() holds the NUL
      if (type == GCS_VERBW || type == GCS_HELPTEXTW) {
        auto* out = reinterpret_cast<char16_t*>(buffer);
        if (size < wide.size() + 1) {
          out[0] = 0;
          return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
        return S_OK;
      }
      const INT needed = shell_api::WideCharToMultiByte(shell_api::CP_ACP, 0, wide.c_str(), -1, nullptr, 0);
      if (needed <= 0) return E_FAIL;
      if (size < static_cast<UINT>(needed)) {
        buffer[0] = 0;
        return STRSAFE_E_INSUFFICIENT_BUFFER;
      }
      const INT limit = static_cast<INT>(std::min<UINT>(size, 0x7FFFFFFF));
      return shell_api::WideCharToMultiByte(shell_api::CP_ACP, 0, wide.c_str(), -1, buffer, limit) > 0 ? S_OK
                                                                                                      : E_FAIL;
    });
  }

  static const IShellExtInitVtbl kInitTable;
  static const IContextMenuVtbl kMenuTable;
  com_server::InterfaceSlot init_{&kInitTable, this};
  com_server::InterfaceSlot menu_{&kMenuTable, this};
  // Each held only to copy or replace its list, never across the agent
  // request or the menu calls.
  std::mutex selection_mutex_;
  std::vector<std::string> selection_;
  std::mutex actions_mutex_;
  std::vector<ContextMenuAction> menu_actions_;
};

const IShellExtInitVtbl ContextMenuHandler::kInitTable{&com_server::slot_query<IShellExtInit>,
                                                       &com_server::slot_add_ref<IShellExtInit>,
                                                       &com_server::slot_release<IShellExtInit>,
                                                       &ContextMenuHandler::initialize};
const IContextMenuVtbl ContextMenuHandler::kMenuTable{
    &com_server::slot_query<IContextMenu>,    &com_server::slot_add_ref<IContextMenu>,
    &com_server::slot_release<IContextMenu>,  &ContextMenuHandler::query_context_menu,
    &ContextMenuHandler::invoke_command,      &ContextMenuHandler::get_command_string};

}  // namespace

std::string_view menu_labels_for_locale(LabelKind kind, std::string_view locale) {
  const std::size_t cut = locale.find_first_of("_-");
  std::string language(locale.substr(0, cut));
  for (char& c : language) c = oslayer::text::ascii_lower(c);
  const bool checkout = kind == LabelKind::Checkout;
  if (language == "pt")
    return checkout ? "Fazer Checkout do Vesk Aqui..." : "Vesk Agent Offline \u2014 Abrir Vesk Client...";
  if (language == "es")
    return checkout ? "Clonar Repositorio Vesk Aqu\u00ed..." : "Vesk Agent Desconectado \u2014 Abrir Vesk Client...";
  return checkout ? "Vesk Checkout Here..." : "Vesk Agent Offline \u2014 Open Vesk Client...";
}

com_server::ComObject* new_context_menu_handler() { return new ContextMenuHandler(); }

}  // namespace vesk_shell_ext::context_menu
