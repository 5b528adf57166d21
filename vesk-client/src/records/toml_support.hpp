#pragma once
// toml++ for the client's settings readers, and the error texts they share.

// The access-rules component includes toml++ in the one configuration every
// unit of the program must share (its inline functions must be the same
// everywhere), with its faults on malformed documents mended.
#include "vesk-authz/toml.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::records::toml_support {

// The whole document's root table, or the syntax error with its position.
vesk_core::CoreResult<toml::table> parse_document(std::string_view text);

// "invalid type: {found}, expected {expected} at line L column C"
vesk_core::error::CoreError invalid_type(const toml::node& found, std::string_view expected);
// "missing field `name`", placed at `where` when given.
vesk_core::error::CoreError missing_field(std::string_view name, const toml::node* where);

// The entries of a table in the order the document wrote them (toml++ keeps
// a table sorted by key), so the first bad value in the text is the one
// reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table);

vesk_core::CoreResult<bool> read_bool(const toml::node& node);
vesk_core::CoreResult<std::uint32_t> read_u32(const toml::node& node);
vesk_core::CoreResult<std::string> read_string(const toml::node& node);
vesk_core::CoreResult<std::vector<std::string>> read_string_list(const toml::node& node);

}  // namespace vesk_client::records::toml_support
