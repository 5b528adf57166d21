#pragma once
// The release feed: the JSON document that names the newest client release.
// Two forms are served: the full `ReleaseFeed` record, and a compact record
// of one release with one installer (`WorkerReleaseDto`), which is converted
// here so that everything after parsing sees one shape.

#include <cstdint>
#include <span>
#include <string_view>

#include "vesk-client/records/updater_records.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

// The platform entry the client installs from, and the locale the compact
// form's notes are written under.
inline constexpr std::string_view kWindowsPlatformKey = "windows-x86_64";
inline constexpr std::string_view kNotesLocale = "en";

// The product's web host: the release notes and the fallback feed live there.
inline constexpr std::string_view kProductWebHost = "vesk.dev";
inline constexpr std::string_view kReleaseNotesPath = "/vesk/releases/";

// "https://{web host}/vesk/releases/".
std::string release_notes_url();

// The response body as bytes. InvalidArgument "Invalid release feed JSON: {}",
// "Invalid worker release JSON: {}" or "Worker release feed did not include a
// version". Touches no file and no network.
[[nodiscard]] vesk_core::CoreResult<records::ReleaseFeed> parse_release_feed(std::span<const std::uint8_t> body);
[[nodiscard]] vesk_core::CoreResult<records::ReleaseFeed> parse_release_feed(std::string_view body);

// The compact form's release as a feed (the version rule, the installer under
// the Windows key, the highlights from the body, and the fixed defaults).
[[nodiscard]] vesk_core::CoreResult<records::ReleaseFeed> convert_worker_release(const records::WorkerReleaseDto& dto);

// The text trimmed of white space, then of every leading 'v' and 'V'.
std::string_view normalize_release_version(std::string_view version);

}  // namespace vesk_client::updater
