#include "vesk-client/records/prefs.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "toml_support.hpp"
#include "toml_writer.hpp"

namespace vesk_client::records {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;
namespace ts = toml_support;

CoreResult<CommitTemplate> read_template(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return fail(ts::invalid_type(node, "struct CommitTemplate"));
  std::optional<std::string> name;
  std::optional<std::string> body;
  for (const auto& [key, value] : ts::in_document_order(*table)) {
    if (key == "name") {
      name = VESK_TRY(ts::read_string(*value));
    } else if (key == "body") {
      body = VESK_TRY(ts::read_string(*value));
    }
  }
  if (!name) return fail(ts::missing_field("name", &node));
  if (!body) return fail(ts::missing_field("body", &node));
  return CommitTemplate{std::move(*name), std::move(*body)};
}

CoreResult<std::map<std::string, std::string>> read_tools(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return fail(ts::invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : ts::in_document_order(*table)) {
    out[std::string(key)] = VESK_TRY(ts::read_string(*value));
  }
  return out;
}

CoreResult<std::vector<CommitTemplate>> read_templates(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return fail(ts::invalid_type(node, "a sequence"));
  std::vector<CommitTemplate> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) out.push_back(VESK_TRY(read_template(element)));
  return out;
}

// Reads the known keys into fields that start out unset; the caller fills the
// rest from the default record.
struct SeenPreferences {
  std::optional<bool> p2p_self_heal_enabled, offline_queue_enabled, focus_assist_notifications,
      notify_on_lock_conflict, notify_on_watched_unlock, notify_on_heal_contribution, auto_lock_on_edit;
  std::optional<std::uint32_t> upload_limit_mbps, download_limit_mbps;
  std::optional<std::string> default_workspace_mode, default_diff_tool;
  std::optional<std::map<std::string, std::string>> external_tools;
  std::optional<std::vector<CommitTemplate>> commit_templates;
};

CoreResult<void> read_key(SeenPreferences& seen, std::string_view key, const toml::node& value) {
  struct BoolKey {
    std::string_view name;
    std::optional<bool> SeenPreferences::*slot;
  };
  static constexpr BoolKey bool_keys[] = {
      {"p2p_self_heal_enabled", &SeenPreferences::p2p_self_heal_enabled},
      {"offline_queue_enabled", &SeenPreferences::offline_queue_enabled},
      {"focus_assist_notifications", &SeenPreferences::focus_assist_notifications},
      {"notify_on_lock_conflict", &SeenPreferences::notify_on_lock_conflict},
      {"notify_on_watched_unlock", &SeenPreferences::notify_on_watched_unlock},
      {"notify_on_heal_contribution", &SeenPreferences::notify_on_heal_contribution},
      {"auto_lock_on_edit", &SeenPreferences::auto_lock_on_edit},
  };
  for (const auto& b : bool_keys) {
    if (key == b.name) {
      seen.*(b.slot) = VESK_TRY(ts::read_bool(value));
      return {};
    }
  }
  if (key == "upload_limit_mbps") {
    seen.upload_limit_mbps = VESK_TRY(ts::read_u32(value));
  } else if (key == "download_limit_mbps") {
    seen.download_limit_mbps = VESK_TRY(ts::read_u32(value));
  } else if (key == "default_workspace_mode") {
    seen.default_workspace_mode = VESK_TRY(ts::read_string(value));
  } else if (key == "default_diff_tool") {
    seen.default_diff_tool = VESK_TRY(ts::read_string(value));
  } else if (key == "external_tools") {
    seen.external_tools = VESK_TRY(read_tools(value));
  } else if (key == "commit_templates") {
    seen.commit_templates = VESK_TRY(read_templates(value));
  }
  // Any other key is someone else's: skipped with its value.
  return {};
}

template <class T>
void take(T& field, std::optional<T>& seen) {
  if (seen) field = std::move(*seen);
}

}  // namespace

ClientPreferences default_preferences() {
  ClientPreferences p;
  p.external_tools = {
      {".omap", "mirvex"},           {".png", "internal-preview"}, {".tga", "internal-preview"},
      {".uasset", "mirvex"},         {".umap", "mirvex"},          {".wav", "internal-waveform"},
  };
  p.commit_templates = {
      {"KZR Asset Update", "Updated KZR assets:\n- "},
      {"Gameplay / C++ Change", "Implemented gameplay update:\n- "},
      {"Level / World Partition", "Updated level actors & lighting:\n- "},
  };
  return p;
}

CoreResult<ClientPreferences> ClientPreferences::deserialize_toml(std::string_view text) {
  const toml::table root = VESK_TRY(ts::parse_document(text));
  SeenPreferences seen;
  for (const auto& [key, value] : ts::in_document_order(root)) VESK_TRY(read_key(seen, key, *value));

  ClientPreferences p = default_preferences();
  take(p.p2p_self_heal_enabled, seen.p2p_self_heal_enabled);
  take(p.offline_queue_enabled, seen.offline_queue_enabled);
  take(p.upload_limit_mbps, seen.upload_limit_mbps);
  take(p.download_limit_mbps, seen.download_limit_mbps);
  take(p.focus_assist_notifications, seen.focus_assist_notifications);
  take(p.notify_on_lock_conflict, seen.notify_on_lock_conflict);
  take(p.notify_on_watched_unlock, seen.notify_on_watched_unlock);
  take(p.notify_on_heal_contribution, seen.notify_on_heal_contribution);
  take(p.default_workspace_mode, seen.default_workspace_mode);
  take(p.auto_lock_on_edit, seen.auto_lock_on_edit);
  take(p.default_diff_tool, seen.default_diff_tool);
  take(p.external_tools, seen.external_tools);
  take(p.commit_templates, seen.commit_templates);
  return p;
}

CoreResult<std::string> ClientPreferences::to_toml_string() const {
  toml_writer::TomlWriter w;
  w.boolean("p2p_self_heal_enabled", p2p_self_heal_enabled);
  w.boolean("offline_queue_enabled", offline_queue_enabled);
  w.unsigned_int("upload_limit_mbps", upload_limit_mbps);
  w.unsigned_int("download_limit_mbps", download_limit_mbps);
  w.boolean("focus_assist_notifications", focus_assist_notifications);
  w.boolean("notify_on_lock_conflict", notify_on_lock_conflict);
  w.boolean("notify_on_watched_unlock", notify_on_watched_unlock);
  w.boolean("notify_on_heal_contribution", notify_on_heal_contribution);
  w.string("default_workspace_mode", default_workspace_mode);
  w.boolean("auto_lock_on_edit", auto_lock_on_edit);
  w.string("default_diff_tool", default_diff_tool);
  // An empty list cannot be an array of tables; it stays among the plain keys.
  if (commit_templates.empty()) w.empty_array("commit_templates");
  w.table("external_tools");
  for (const auto& [extension, tool] : external_tools) w.string(extension, tool);
  for (const auto& t : commit_templates) {
    w.array_table("commit_templates");
    w.string("name", t.name);
    w.string("body", t.body);
  }
  if (!w.ok()) return fail(CoreError::serialization("a text value is not valid UTF-8"));
  return w.take();
}

}  // namespace vesk_client::records
