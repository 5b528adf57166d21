#pragma once
// The update check: fetch the release feed (the override, else the primary
// endpoint with the fallback behind it), compare it with the running client,
// record what was learned in updater-state.json, and pick the Windows
// installer out of the feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/records/updater_records.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/http.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

inline constexpr std::string_view kFeedOverrideVariable = "VESK_UPDATE_FEED_URL";
inline constexpr std::string_view kFeedHost = "updates.vesk.dev";
inline constexpr std::string_view kPrimaryFeedPath = "/vesk/latest";
inline constexpr std::string_view kFallbackFeedPath = "/vesk/releases/latest.json";

// A feed larger than this is refused while it is read.
inline constexpr std::uint64_t kMaxFeedBytes = 16u * 1024 * 1024;

inline constexpr std::chrono::seconds kCheckTimeout{15};

struct FeedEndpoints {
  std::string primary;   // "https://{feed host}/vesk/latest"
  std::string fallback;  // "https://{web host}/vesk/releases/latest.json"
};

// The built-in endpoints, or what a test pointed them at.
FeedEndpoints update_feed_endpoints();
// Tests point the built-in endpoints at a loopback server; none restores them.
void set_update_feed_endpoints(std::optional<FeedEndpoints> endpoints);

struct UpdateCheckResult {
  std::string current_version;
  records::ReleaseFeed feed;
  std::string feed_url;  // the address whose fetch succeeded
  std::optional<std::string> installer_url;
  std::optional<std::string> installer_sha256;     // trimmed, lower case
  std::optional<std::string> installer_signature;  // trimmed, lower case
  std::optional<std::uint64_t> installer_size;
  bool update_available = false;
  bool skipped = false;
  bool mandatory = false;
  std::int64_t checked_at = 0;  // Unix seconds
};

// One feed address: the policy, one GET, a 2xx status, the body (at most
// kMaxFeedBytes), the parse.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<records::ReleaseFeed>> fetch_update_feed(const UpdateHttpClient& client,
                                                                             std::string address);

[[nodiscard]] runtime::Task<vesk_core::CoreResult<UpdateCheckResult>> check_for_update();

}  // namespace vesk_client::updater
