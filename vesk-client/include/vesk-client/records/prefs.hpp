#pragma once
// The user's client preferences, stored as the TOML document
// "client-prefs.toml". Reading fills every absent key from
// default_preferences(); writing always emits all thirteen keys in
// declaration order, so keys of other origin are dropped by the next write.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::records {

// A commit-message template offered when committing; both keys are required.
struct CommitTemplate {
  std::string name;  // the title shown in the template list
  std::string body;  // the text loaded into the commit box

  friend bool operator==(const CommitTemplate&, const CommitTemplate&) = default;
};

struct ClientPreferences {
  bool p2p_self_heal_enabled = true;
  bool offline_queue_enabled = true;
  std::uint32_t upload_limit_mbps = 0;    // units of 1,048,576 bytes per second; 0: no cap
  std::uint32_t download_limit_mbps = 0;  // same unit; 0: no cap
  bool focus_assist_notifications = false;
  bool notify_on_lock_conflict = true;
  bool notify_on_watched_unlock = true;
  bool notify_on_heal_contribution = true;
  std::string default_workspace_mode = "vfs";  // "vfs" or "full"
  bool auto_lock_on_edit = true;
  std::string default_diff_tool = "mirvex";
  std::map<std::string, std::string> external_tools;  // extension (".png") -> tool name
  std::vector<CommitTemplate> commit_templates;

  // Parses a whole TOML document. Fails with CoreError::Serialization holding
  // the reader's text ("invalid type: {found}, expected {what}", "invalid
  // value: ...", "missing field `body`", or the TOML syntax error), with the
  // position of the offending value.
  static vesk_core::CoreResult<ClientPreferences> deserialize_toml(std::string_view text);

  // The document text; fails (Serialization) only for a text that is not
  // UTF-8, which no TOML document could hold.
  vesk_core::CoreResult<std::string> to_toml_string() const;

  friend bool operator==(const ClientPreferences&, const ClientPreferences&) = default;
};

// Every field at its built-in value, with the six tool routes and the three
// built-in templates.
ClientPreferences default_preferences();

}  // namespace vesk_client::records
