#pragma once
// Access tokens are stored only in protected form: "dpapi:" followed by the
// lower-case hex of a user-scoped protected blob (oslayer/data_protection.hpp).

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk_client::token_protection {

inline constexpr std::string_view kProtectedPrefix = "dpapi:";

// The fixed entropy text bound into every protected token. Exactly 25 ASCII
// characters; it only authenticates, it is not a secret.
inline constexpr std::string_view kTokenEntropy = "VeskClientTokenProtection";

inline constexpr std::string_view kUnprotectWarning =
    "Failed to decrypt DPAPI-protected Vesk access token; re-authentication required";

// Empty and already-protected texts come back unchanged. When protection fails
// the result is empty: a token is never written unprotected.
std::string protect_token(std::string_view token);

// Texts without the prefix come back unchanged (stored before protection
// existed). Any failure logs the warning and gives the empty text.
std::string unprotect_token(std::string_view stored);

// VESK_CONFIG_DIR when set and not blank, else "Vesk" in the local
// application-data folder. Not created.
std::filesystem::path client_config_dir();

}  // namespace vesk_client::token_protection
