#pragma once
// The external diff and merge tool's settings, stored as "diff-tool.toml":
// the header comment line, then the table `diff_tool`. A default-constructed
// DiffToolConfig is the built-in setting every missing key reads as.

#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::records {

inline constexpr std::string_view kDiffToolTomlHeader = "# Vesk Diff/Merge Tool Configuration";

struct DiffToolConfig {
  std::string name = "mirvex";
  std::string binary;  // empty: still to be found
  std::vector<std::string> diff_args = {"--tab", "$LEFT", "$RIGHT"};
  std::vector<std::string> merge_args = {"--tab",   "--wait", "--local", "$LOCAL",  "--base",     "$BASE",
                                         "--remote", "$REMOTE", "-o",     "$MERGED", "--vesk-ipc", "$VESK_IPC"};
  std::vector<std::string> changeset_args = {"--tab", "--changeset", "$REPO", "$REV_SPEC"};
  bool trust_exit_code = true;

  // The whole text of diff-tool.toml: the header line, a line break, then the
  // envelope's TOML. Fails with Serialization "Failed encoding diff-tool
  // TOML: {}" when the writer refuses a value.
  vesk_core::CoreResult<std::string> to_toml_document() const;

  friend bool operator==(const DiffToolConfig&, const DiffToolConfig&) = default;
};

// The document root: the settings under the required key `diff_tool`.
struct DiffToolTomlEnvelope {
  DiffToolConfig diff_tool;

  // Parses a whole TOML document (comments ignored). Fails with
  // CoreError::Serialization holding the reader's text, e.g. "missing field
  // `diff_tool`" or "invalid type: ..., expected a sequence at line L column C".
  static vesk_core::CoreResult<DiffToolTomlEnvelope> deserialize_toml(std::string_view text);

  // The `[diff_tool]` section with all six keys in order; no header line.
  vesk_core::CoreResult<std::string> to_toml_string() const;

  friend bool operator==(const DiffToolTomlEnvelope&, const DiffToolTomlEnvelope&) = default;
};

}  // namespace vesk_client::records
