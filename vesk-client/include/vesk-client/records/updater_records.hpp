#pragma once
// Records of the self-updater: its state file "updater-state.json", the two
// forms of the release feed, and the updater service's reply. Every reader
// skips unknown keys; a missing key takes the value its field is initialised
// with below, except the keys marked required.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/records/schema_version.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_core::codec {
struct JsonValue;
}

namespace vesk_client::records {

constexpr std::uint64_t default_check_interval_hours() { return 12; }

struct UpdaterState {
  bool auto_check_enabled = true;
  std::uint64_t check_interval_hours = default_check_interval_hours();
  std::int64_t last_checked_utc = 0;  // Unix seconds; 0 for a clock before 1970
  std::optional<std::string> skipped_version;
  std::optional<std::string> cached_latest_version;
  std::optional<std::string> last_failed_install_version;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<UpdaterState>(
        "UpdaterState", Missing::Default, field("auto_check_enabled", &UpdaterState::auto_check_enabled),
        field("check_interval_hours", &UpdaterState::check_interval_hours),
        field("last_checked_utc", &UpdaterState::last_checked_utc),
        field("skipped_version", &UpdaterState::skipped_version),
        field("cached_latest_version", &UpdaterState::cached_latest_version),
        field("last_failed_install_version", &UpdaterState::last_failed_install_version));
  }

  // The file's bytes; a repeated key or anything but white space after the
  // object fails. Serialization with the JSON reader's text.
  static vesk_core::CoreResult<UpdaterState> deserialize_json(std::span<const std::uint8_t> json);
  // Two-space indented object, one key per line, no line feed at the end.
  std::string serialize_json() const;

  // True when a skipped version is stored and equals `version`, both trimmed
  // of white space and without their leading 'v'/'V' characters.
  bool is_skipped_version(std::string_view version) const;

  friend bool operator==(const UpdaterState&, const UpdaterState&) = default;
};

struct ReleaseNotesLocale {
  std::string headline;
  std::vector<std::string> highlights;
  std::vector<std::string> fixes;
  std::vector<std::string> security;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ReleaseNotesLocale>("ReleaseNotesLocale", Missing::Default,
                                      field("headline", &ReleaseNotesLocale::headline),
                                      field("highlights", &ReleaseNotesLocale::highlights),
                                      field("fixes", &ReleaseNotesLocale::fixes),
                                      field("security", &ReleaseNotesLocale::security));
  }
  friend bool operator==(const ReleaseNotesLocale&, const ReleaseNotesLocale&) = default;
};

struct ReleasePlatformAsset {
  std::string kind;  // e.g. "msi"
  std::string url;   // required
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> signature_ed25519;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ReleasePlatformAsset>(
        "ReleasePlatformAsset", Missing::Default, field("kind", &ReleasePlatformAsset::kind),
        field("url", &ReleasePlatformAsset::url, Missing::Fail), field("sha256", &ReleasePlatformAsset::sha256),
        field("size_bytes", &ReleasePlatformAsset::size_bytes),
        field("signature_ed25519", &ReleasePlatformAsset::signature_ed25519));
  }
  friend bool operator==(const ReleasePlatformAsset&, const ReleasePlatformAsset&) = default;
};

struct ReleaseHistoryItem {
  std::string version;  // required
  std::string published_at;
  std::map<std::string, ReleaseNotesLocale> notes;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ReleaseHistoryItem>("ReleaseHistoryItem", Missing::Default,
                                      field("version", &ReleaseHistoryItem::version, Missing::Fail),
                                      field("published_at", &ReleaseHistoryItem::published_at),
                                      field("notes", &ReleaseHistoryItem::notes));
  }
  friend bool operator==(const ReleaseHistoryItem&, const ReleaseHistoryItem&) = default;
};

// The feed's first form.
struct ReleaseFeed {
  std::uint32_t schema_version = default_schema_version();
  std::string product;
  std::string channel;
  std::string version;  // required
  std::string published_at;
  bool mandatory = false;
  std::string min_os;
  std::string notes_url;
  std::map<std::string, ReleaseNotesLocale> notes;        // by locale
  std::map<std::string, ReleasePlatformAsset> platforms;  // by platform name
  std::vector<ReleaseHistoryItem> history;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ReleaseFeed>(
        "ReleaseFeed", Missing::Default, field("schema_version", &ReleaseFeed::schema_version),
        field("product", &ReleaseFeed::product), field("channel", &ReleaseFeed::channel),
        field("version", &ReleaseFeed::version, Missing::Fail), field("published_at", &ReleaseFeed::published_at),
        field("mandatory", &ReleaseFeed::mandatory), field("min_os", &ReleaseFeed::min_os),
        field("notes_url", &ReleaseFeed::notes_url), field("notes", &ReleaseFeed::notes),
        field("platforms", &ReleaseFeed::platforms), field("history", &ReleaseFeed::history));
  }

  // Reads the value tree of a parsed feed document (repeated keys already
  // reduced to their last value). Serialization with the reader's text.
  static vesk_core::CoreResult<ReleaseFeed> from_json_value(const vesk_core::codec::JsonValue& value);

  friend bool operator==(const ReleaseFeed&, const ReleaseFeed&) = default;
};

struct WorkerAssetDto {
  std::string kind;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
  std::string download_url;  // required

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<WorkerAssetDto>("WorkerAssetDto", Missing::Default, field("kind", &WorkerAssetDto::kind),
                                  field("size", &WorkerAssetDto::size), field("sha256", &WorkerAssetDto::sha256),
                                  field("download_url", &WorkerAssetDto::download_url, Missing::Fail));
  }
  friend bool operator==(const WorkerAssetDto&, const WorkerAssetDto&) = default;
};

// The feed's second form: one release described by its tag and installer.
struct WorkerReleaseDto {
  std::uint32_t schema_version = 0;  // absent reads 0 in this form
  std::string product;
  std::string channel;
  std::string tag_name;
  std::string version;
  std::string release_name;
  std::string body;
  std::string published_at;
  std::optional<WorkerAssetDto> asset;
  std::optional<WorkerAssetDto> installer;  // read and kept apart from `asset`

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<WorkerReleaseDto>(
        "WorkerReleaseDto", Missing::Default, field("schema_version", &WorkerReleaseDto::schema_version),
        field("product", &WorkerReleaseDto::product), field("channel", &WorkerReleaseDto::channel),
        field("tag_name", &WorkerReleaseDto::tag_name), field("version", &WorkerReleaseDto::version),
        field("release_name", &WorkerReleaseDto::release_name), field("body", &WorkerReleaseDto::body),
        field("published_at", &WorkerReleaseDto::published_at), field("asset", &WorkerReleaseDto::asset),
        field("installer", &WorkerReleaseDto::installer));
  }

  static vesk_core::CoreResult<WorkerReleaseDto> from_json_value(const vesk_core::codec::JsonValue& value);

  friend bool operator==(const WorkerReleaseDto&, const WorkerReleaseDto&) = default;
};

// One hand-off to the updater service, written compact with its keys in
// this order.
struct UpdaterServiceRequest {
  std::string request_id;  // 32 lower-case hex digits
  std::string version;
  std::string msi_path;
  std::string expected_sha256;
  std::optional<std::string> signature_ed25519;  // null when there is none
  std::vector<std::uint32_t> wait_pids;
  bool restart_vesk_server_service = false;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<UpdaterServiceRequest>(
        "UpdaterServiceRequest", field("request_id", &UpdaterServiceRequest::request_id),
        field("version", &UpdaterServiceRequest::version), field("msi_path", &UpdaterServiceRequest::msi_path),
        field("expected_sha256", &UpdaterServiceRequest::expected_sha256),
        field("signature_ed25519", &UpdaterServiceRequest::signature_ed25519),
        field("wait_pids", &UpdaterServiceRequest::wait_pids),
        field("restart_vesk_server_service", &UpdaterServiceRequest::restart_vesk_server_service));
  }

  // Compact JSON; Serialization "Encode updater request: {}" when a text is
  // not valid UTF-8.
  vesk_core::CoreResult<std::string> serialize_json() const;

  friend bool operator==(const UpdaterServiceRequest&, const UpdaterServiceRequest&) = default;
};

struct UpdaterServiceResponse {
  bool accepted = false;
  std::string request_id;
  std::string message;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<UpdaterServiceResponse>("UpdaterServiceResponse",
                                          field("accepted", &UpdaterServiceResponse::accepted),
                                          field("request_id", &UpdaterServiceResponse::request_id),
                                          field("message", &UpdaterServiceResponse::message));
  }

  // One reply body; every key required, only white space may follow it.
  static vesk_core::CoreResult<UpdaterServiceResponse> deserialize_json(std::span<const std::uint8_t> json);

  friend bool operator==(const UpdaterServiceResponse&, const UpdaterServiceResponse&) = default;
};

}  // namespace vesk_client::records
