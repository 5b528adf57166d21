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

// Mirvex's argument templates: the built-in settings and the Mirvex preset
// both take them from here.
std::vector<std::string> default_mirvex_diff_args();
std::vector<std::string> default_mirvex_merge_args();
std::vector<std::string> default_mirvex_changeset_args();

struct DiffToolConfig {
  std::string name = "mirvex";
  std::string binary;  // empty: still to be found
  std::vector<std::string> diff_args = default_mirvex_diff_args();
  std::vector<std::string> merge_args = default_mirvex_merge_args();
  std::vector<std::string> changeset_args = default_mirvex_changeset_args();
  bool trust_exit_code = true;

  // Mirvex is the tool when `name` is "mirvex" or the file stem of `binary`
  // is "mirvex", both ignoring ASCII case: it alone gets the label and
  // structural-diff arguments.
  bool is_mirvex() const;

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
