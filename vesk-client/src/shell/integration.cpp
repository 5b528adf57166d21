#include "vesk-client/shell/integration.hpp"

#include <fmt/format.h>

#include "oslayer/registry.hpp"
#include "vesk-core/shell_registration.hpp"

namespace vesk_client::shell {

namespace {

namespace reg = oslayer::registry;
namespace layout = vesk_core::shell_registration;

std::string class_key(std::string_view clsid) { return fmt::format("{}{}", layout::kClsidKeyPrefix, clsid); }

}  // namespace

std::string overlay_identifier_key(std::size_t index) {
  return fmt::format("{}\\{}", layout::kOverlayIdentifiersKey, layout::kOverlays.at(index).identifier);
}

RegistryResult set_registry_string(std::string_view key_path, std::optional<std::string_view> name,
                                   std::string_view data) {
  reg::Key key;
  if (const reg::Status st = reg::create_key(reg::Key::current_user(), key_path, key); st != reg::status::kSuccess) {
    return std::unexpected(fmt::format("RegCreateKeyExW failed for HKCU\\{}: {}", key_path, st));
  }
  const auto bytes = reg::sz_data(data);
  const reg::Status st = reg::set_value(key, name.value_or(std::string_view{}), reg::kRegSz, bytes);
  (void)reg::close_key(key);
  if (st != reg::status::kSuccess) {
    return std::unexpected(fmt::format("RegSetValueExW failed for HKCU\\{}: {}", key_path, st));
  }
  return {};
}

void delete_registry_tree(std::string_view key_path) {
  (void)reg::delete_tree(reg::Key::current_user(), key_path);
}

RegistryResult register_com_class(std::string_view library_path, std::string_view clsid,
                                  std::string_view description) {
  const std::string key = class_key(clsid);
  const std::string server = fmt::format("{}\\{}", key, layout::kInprocServerSubkey);
  if (auto r = set_registry_string(key, std::nullopt, description); !r) return r;
  if (auto r = set_registry_string(server, std::nullopt, library_path); !r) return r;
  return set_registry_string(server, layout::kThreadingModelValue, layout::kThreadingModel);
}

RegistryResult install_shell_integration(std::string_view library_path, bool essential_only) {
  if (auto r = register_com_class(library_path, layout::kContextMenuClsid, layout::kContextMenuDescription); !r) {
    return r;
  }
  for (const std::string_view handler : layout::kContextMenuHandlerKeys) {
    if (auto r = set_registry_string(handler, std::nullopt, layout::kContextMenuClsid); !r) return r;
  }
  for (std::size_t i = 0; i < layout::kOverlays.size(); ++i) {
    const auto& overlay = layout::kOverlays[i];
    if (essential_only && i >= layout::kEssentialOverlayCount) {
      delete_registry_tree(overlay_identifier_key(i));
      delete_registry_tree(class_key(overlay.clsid));
      continue;
    }
    if (auto r = register_com_class(library_path, overlay.clsid, overlay.description); !r) return r;
    if (auto r = set_registry_string(overlay_identifier_key(i), std::nullopt, overlay.clsid); !r) return r;
  }
  return {};
}

void uninstall_shell_integration() {
  for (const std::string_view handler : layout::kContextMenuHandlerKeys) delete_registry_tree(handler);
  delete_registry_tree(class_key(layout::kContextMenuClsid));
  for (std::size_t i = 0; i < layout::kOverlays.size(); ++i) {
    delete_registry_tree(overlay_identifier_key(i));
    delete_registry_tree(class_key(layout::kOverlays[i].clsid));
  }
}

bool shell_integration_installed(std::string_view key_path) {
  reg::Key key;
  if (reg::open_key(reg::Key::current_user(), key_path, key) != reg::status::kSuccess) return false;
  (void)reg::close_key(key);
  return true;
}

std::size_t installed_overlay_count() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < layout::kOverlays.size(); ++i) n += shell_integration_installed(overlay_identifier_key(i));
  return n;
}

}  // namespace vesk_client::shell
