#pragma once
// The self-update flow's event application, which poll_bridge calls for the
// update events (ClientApp's begin_update_check, start_update_install and
// mandatory_update_panel are the flow's other half).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/app/client_app.hpp"

namespace vesk_client_ui::app::update_flow {

// An offer: the download starts when no update is under way and the offer
// has a download address.
void on_available(ClientApp& app, vesk_client::updater::UpdateCheckResult offer);
// The download's progress, for the version being downloaded only.
void on_progress(ClientApp& app, std::uint8_t percent, std::string_view version);
// A verified installer: background work is told, the install waits for idle.
void on_downloaded(ClientApp& app, ui::DownloadedUpdate update);
// Any failure of the download or the install: back to none, with a notice.
void on_failed(ClientApp& app, std::string_view version, std::string_view error);

// The read and write counts the install waits on and the banner shows.
[[nodiscard]] std::uint64_t read_count(const ClientApp& app);
[[nodiscard]] std::uint64_t write_count(const ClientApp& app);

// The banner's heading ("[badge] title") and body by pending_update; none
// when no update is under way.
struct BannerTexts {
  std::string heading;
  std::string body;
};
[[nodiscard]] std::optional<BannerTexts> banner_texts(const ClientApp& app);

}  // namespace vesk_client_ui::app::update_flow
