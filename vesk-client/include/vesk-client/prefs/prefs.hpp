#pragma once
// The user's client preferences on disk ("client-prefs.toml" in the client
// configuration folder), the bandwidth caps they set on the process-wide
// transfer limiters, and the workspace presets' ignore templates and
// lock-policy rules. Everything here is synchronous.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-client/records/prefs.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::prefs {

inline constexpr std::string_view kPrefsFileName = "client-prefs.toml";

// The stored preferences, or default_preferences() when the file is missing,
// unreadable or not valid. Never fails and never writes: a damaged file stays
// as it is until the user saves.
records::ClientPreferences load_client_preferences();

// Writes the record atomically, then applies its bandwidth caps; the path
// written. A failed write keeps the old file and changes no limiter.
[[nodiscard]] vesk_core::CoreResult<std::filesystem::path> save_client_preferences(
    const records::ClientPreferences& prefs);

// Resets the upload, then the download limiter to the limits (units of
// 1,048,576 bytes per second; 0: unlimited), each full at its new rate.
void apply_bandwidth_caps(std::uint32_t upload_limit_mbps, std::uint32_t download_limit_mbps);

// The process-wide download limiter, created on first use from the saved
// preferences' download limit; never destroyed.
sync::RateLimiter& bandwidth_caps();

// The ".veskignore" text of a workspace preset; keys are compared exactly and
// an unknown key (the empty one too) gives the code preset.
std::string_view ignore_template_for_preset(std::string_view preset);

struct LockPolicyRule {
  std::string_view pattern;
  std::string_view policy;

  friend bool operator==(const LockPolicyRule&, const LockPolicyRule&) = default;
};

// The (pattern, policy) pairs of a workspace preset, in order; keys as above.
std::vector<LockPolicyRule> lock_policy_rules_for_preset(std::string_view preset);

}  // namespace vesk_client::prefs
