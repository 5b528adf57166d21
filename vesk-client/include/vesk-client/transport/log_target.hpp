#pragma once
// The one target of the transport's warnings (pin mismatches, a corrupt
// credentials file, a protected token that cannot be recovered), so a log
// reader finds every trust and sign-in problem under one name.

#include <string_view>

namespace vesk_client::transport {

inline constexpr std::string_view kTransportTarget = "vesk_client::transport";

}  // namespace vesk_client::transport
