#pragma once
// toml++ as the client's settings readers include it, and the error texts
// they share. Include this header, never <toml++/toml.h> directly: every
// translation unit of the program must see toml++ configured the same way.

// toml++ asserts on some malformed documents and, under NDEBUG, turns its
// asserts into optimiser assumptions. The access-rules reader makes each
// assert a plain check that its hook records; the inline toml++ functions
// must be token for token the same in every unit that includes them, so the
// settings readers use that very hook. toml++ then reports such a document
// as a parse error.
namespace vesk_authz::detail {
void toml_assert_failed() noexcept;
}
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::vesk_authz::detail::toml_assert_failed())
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::records::toml_support {

// The whole document's root table, or the syntax error with its position.
vesk_core::CoreResult<toml::table> parse_document(std::string_view text);

// "invalid type: {found}, expected {expected} at line L column C"
vesk_core::CoreError invalid_type(const toml::node& found, std::string_view expected);
// "missing field `name`", placed at `where` when given.
vesk_core::CoreError missing_field(std::string_view name, const toml::node* where);

vesk_core::CoreResult<bool> read_bool(const toml::node& node);
vesk_core::CoreResult<std::uint32_t> read_u32(const toml::node& node);
vesk_core::CoreResult<std::string> read_string(const toml::node& node);
vesk_core::CoreResult<std::vector<std::string>> read_string_list(const toml::node& node);

}  // namespace vesk_client::records::toml_support
