#include "vesk-client/records/difftool_config.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "toml_support.hpp"
#include "toml_writer.hpp"

namespace vesk_client::records {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;
namespace ts = toml_support;

CoreResult<DiffToolConfig> read_config(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return fail(ts::invalid_type(node, "struct DiffToolConfig"));
  // Every key that does not occur keeps its built-in value.
  DiffToolConfig config;
  for (const auto& [k, node] : ts::in_document_order(*table)) {
    const toml::node& value = *node;
    if (k == "name") {
      config.name = VESK_TRY(ts::read_string(value));
    } else if (k == "binary") {
      config.binary = VESK_TRY(ts::read_string(value));
    } else if (k == "diff_args") {
      config.diff_args = VESK_TRY(ts::read_string_list(value));
    } else if (k == "merge_args") {
      config.merge_args = VESK_TRY(ts::read_string_list(value));
    } else if (k == "changeset_args") {
      config.changeset_args = VESK_TRY(ts::read_string_list(value));
    } else if (k == "trust_exit_code") {
      config.trust_exit_code = VESK_TRY(ts::read_bool(value));
    }
  }
  return config;
}

}  // namespace

std::vector<std::string> default_mirvex_diff_args() { return {"--tab", "$LEFT", "$RIGHT"}; }

std::vector<std::string> default_mirvex_merge_args() {
  return {"--tab", "--wait", "--local", "$LOCAL", "--base", "$BASE",
          "--remote", "$REMOTE", "-o", "$MERGED", "--vesk-ipc", "$VESK_IPC"};
}

std::vector<std::string> default_mirvex_changeset_args() { return {"--tab", "--changeset", "$REPO", "$REV_SPEC"}; }

bool DiffToolConfig::is_mirvex() const {
  if (oslayer::text::eq_ignore_ascii_case(name, "mirvex")) return true;
  // Both separators count: a Windows-style setting may use either.
  std::string_view last = binary;
  if (const auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last.remove_prefix(cut + 1);
  const std::string stem = std::filesystem::path(std::string(last)).stem().string();
  return oslayer::text::eq_ignore_ascii_case(stem, "mirvex");
}

CoreResult<DiffToolTomlEnvelope> DiffToolTomlEnvelope::deserialize_toml(std::string_view text) {
  const toml::table root = VESK_TRY(ts::parse_document(text));
  const toml::node* node = root.get("diff_tool");
  if (node == nullptr) return fail(ts::missing_field("diff_tool", nullptr));
  return DiffToolTomlEnvelope{VESK_TRY(read_config(*node))};
}

CoreResult<std::string> DiffToolTomlEnvelope::to_toml_string() const {
  toml_writer::TomlWriter w;
  w.table("diff_tool");
  w.string("name", diff_tool.name);
  w.string("binary", diff_tool.binary);
  w.string_array("diff_args", diff_tool.diff_args);
  w.string_array("merge_args", diff_tool.merge_args);
  w.string_array("changeset_args", diff_tool.changeset_args);
  w.boolean("trust_exit_code", diff_tool.trust_exit_code);
  if (!w.ok()) return fail(CoreError::serialization("a text value is not valid UTF-8"));
  return w.take();
}

CoreResult<std::string> DiffToolConfig::to_toml_document() const {
  auto body = DiffToolTomlEnvelope{*this}.to_toml_string();
  if (!body) {
    return fail(CoreError::serialization(fmt::format("Failed encoding diff-tool TOML: {}", body.error().message())));
  }
  return fmt::format("{}\n{}", kDiffToolTomlHeader, *body);
}

}  // namespace vesk_client::records
