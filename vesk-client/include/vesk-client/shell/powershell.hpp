#pragma once
// Texts for PowerShell source built by the client.

#include <string>
#include <string_view>

namespace vesk_client::shell {

// The text to place between single quotes of a PowerShell literal string.
// PowerShell ends such a string at "'" and also at the typographic quotes
// U+2018, U+2019, U+201A and U+201B, and reads any of them doubled as one
// character, so each of the five is doubled; nothing else changes.
std::string quote_powershell_literal(std::string_view text);

}  // namespace vesk_client::shell
