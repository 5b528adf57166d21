#pragma once
// Helpers shared by the table's batch operations.

#include <string_view>

#include "oslayer/text.hpp"

namespace welmo_table::table::detail {

// Unicode white space off both ends.
inline std::string_view trim(std::string_view s) { return oslayer::text::trim_unicode_space(s); }

}  // namespace welmo_table::table::detail
