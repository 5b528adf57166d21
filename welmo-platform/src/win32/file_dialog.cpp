#include "welmo-platform/win32/file_dialog.hpp"

#include "oslayer/com.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32.hpp"
#include "window_state.hpp"

namespace welmo_platform::win32::file_dialog {

namespace ow = oslayer::win32;
namespace com = oslayer::com;
namespace mod = oslayer::modules;

namespace {

using CoCreateInstanceFn = com::HRESULT(const ow::CLSID&, com::IUnknown*, ow::DWORD, com::REFIID, void**);
using CreateItemFn = com::HRESULT(const char16_t*, void*, com::REFIID, void**);

template <class Fn>
Fn* entry(const char16_t* library, const char* name) {
  mod::HMODULE m = mod::GetModuleHandleW(library);
  return m == nullptr ? nullptr : reinterpret_cast<Fn*>(mod::GetProcAddress(m, name));
}

std::optional<std::string> shell_item_path(ow::IShellItem* item) {
  char16_t* name = nullptr;
  if (com::FAILED(item->GetDisplayName(ow::SIGDN_DESKTOPABSOLUTEPARSING, &name)) || name == nullptr)
    return std::nullopt;
  std::string path = oslayer::utf16::from_zstring(name);
  ow::CoTaskMemFree(name);
  return path;
}

}  // namespace

std::string filter_pattern(const FileFilter& filter) {
  std::string out;
  for (const auto& extension : filter.extensions) {
    if (!out.empty()) out += ';';
    out += "*.";
    out += extension.substr(std::min(extension.find_first_not_of('.'), extension.size()));
  }
  return out;
}

std::vector<std::string> show_file_dialog(const std::string& title, const std::optional<std::string>& initial_folder,
                                          const std::vector<FileFilter>& filters, bool allow_multiple,
                                          bool pick_folders) {
  static_cast<void>(ow::CoInitializeEx(nullptr, ow::COINIT_APARTMENTTHREADED));
  auto* create = entry<CoCreateInstanceFn>(u"ole32.dll", "CoCreateInstance");
  if (create == nullptr) return {};
  com::ComPtr<ow::IFileOpenDialog> dialog;
  if (com::FAILED(create(ow::CLSID_FileOpenDialog, nullptr, ow::CLSCTX_INPROC_SERVER, ow::IFileOpenDialog::kIid,
                         dialog.put_void())) ||
      !dialog)
    return {};

  ow::DWORD options = 0;
  if (com::FAILED(dialog->GetOptions(&options))) options = 0;
  options |= ow::FOS_FORCEFILESYSTEM;
  if (pick_folders) options |= ow::FOS_PICKFOLDERS;
  if (allow_multiple) options |= ow::FOS_ALLOWMULTISELECT;
  static_cast<void>(dialog->SetOptions(options));

  if (!title.empty()) static_cast<void>(dialog->SetTitle(oslayer::utf16::to_units(title).c_str()));

  if (initial_folder) {
    if (auto* make_item = entry<CreateItemFn>(u"shell32.dll", "SHCreateItemFromParsingName")) {
      com::ComPtr<ow::IShellItem> folder;
      if (com::SUCCEEDED(make_item(oslayer::utf16::to_units(*initial_folder).c_str(), nullptr, ow::IShellItem::kIid,
                                   folder.put_void())) &&
          folder)
        static_cast<void>(dialog->SetFolder(folder.get()));
    }
  }

  if (!pick_folders) {
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    for (const auto& f : filters)
      if (!f.extensions.empty())
        strings.emplace_back(oslayer::utf16::to_units(f.name), oslayer::utf16::to_units(filter_pattern(f)));
    if (!strings.empty()) {
      std::vector<ow::COMDLG_FILTERSPEC> specs;
      for (const auto& [name, pattern] : strings) specs.push_back({name.c_str(), pattern.c_str()});
      static_cast<void>(dialog->SetFileTypes(static_cast<ow::UINT>(specs.size()), specs.data()));
    }
  }

  ow::HWND owner = event_loop::detail::main_window_slot();
  if (owner == nullptr) owner = ow::GetActiveWindow();
  if (dialog->Show(owner) != com::S_OK) return {};

  std::vector<std::string> out;
  if (allow_multiple) {
    com::ComPtr<ow::IShellItemArray> items;
    if (com::FAILED(dialog->GetResults(items.put())) || !items) return {};
    ow::DWORD count = 0;
    if (com::FAILED(items->GetCount(&count))) return {};
    for (ow::DWORD i = 0; i < count; ++i) {
      com::ComPtr<ow::IShellItem> item;
      if (com::FAILED(items->GetItemAt(i, item.put())) || !item) continue;
      if (auto path = shell_item_path(item.get())) out.push_back(std::move(*path));
    }
  } else {
    com::ComPtr<ow::IShellItem> item;
    if (com::FAILED(dialog->GetResult(item.put())) || !item) return {};
    if (auto path = shell_item_path(item.get())) out.push_back(std::move(*path));
  }
  return out;
}

std::vector<std::string> pick_file_paths(const std::string& title, const std::optional<std::string>& initial_folder,
                                         const std::vector<FileFilter>& filters, bool allow_multiple) {
  return show_file_dialog(title, initial_folder, filters, allow_multiple, false);
}

std::optional<std::string> pick_files(const std::string& title, const std::optional<std::string>& initial_folder,
                                      const std::vector<FileFilter>& filters) {
  auto paths = pick_file_paths(title, initial_folder, filters, false);
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

std::optional<std::string> pick_folder(const std::string& title, const std::optional<std::string>& initial_folder) {
  auto paths = show_file_dialog(title, initial_folder, {}, false, true);
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace welmo_platform::win32::file_dialog
