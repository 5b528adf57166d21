#pragma once
// The client's side of the machine-wide updater service: finding and
// starting the service, and one request/response exchange on its pipe.
// Frames both ways: a u32 little-endian length, then that many bytes of
// UTF-8 JSON.
//
// The pipe's server must run as LocalSystem and must answer for the request
// it was sent; any other local process could otherwise take the pipe name
// and fake an accepted install.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vesk-client/records/updater_records.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

inline constexpr std::string_view kUpdaterServiceName = "VeskUpdater";
inline constexpr std::string_view kUpdaterPipeName = "\\\\.\\pipe\\vesk-updater-v1";
inline constexpr std::uint32_t kMaxUpdaterResponseBytes = 262'144;

struct UpdaterServiceSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds connect_retry{120};
  std::chrono::milliseconds response_timeout{45'000};  // for the response's length
  std::uint32_t server_uid = 0;                        // LocalSystem
};

UpdaterServiceSettings updater_service_settings();
void set_updater_service_settings(const UpdaterServiceSettings& settings);

// The service exists and can be queried (status and configuration rights,
// else status alone), whether it runs or not. Never fails.
bool updater_service_available();

// Blocking: starts the service when it does not run, then one exchange on a
// private single-thread runtime. Not from a runtime worker.
vesk_core::CoreResult<void> start_updater_service_and_request(const records::UpdaterServiceRequest& request);

// One connection, one request frame, one response frame. The response must
// be accepted and carry `request_id`.
runtime::Task<vesk_core::CoreResult<void>> updater_service_request(std::span<const std::uint8_t> request,
                                                                   std::string request_id);

}  // namespace vesk_client::updater
