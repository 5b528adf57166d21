/*
 * Turns the bytes of a release feed into a ReleaseFeed, whichever of two JSON forms they hold.
 * parse_release_feed repairs the text, reads the JSON and picks the form by its keys; the full
 * form is read directly, while the compact one goes through convert_worker_release, which fills in
 * defaults for what that form lacks. Nothing is kept between calls.
 */
#include "vesk-client/updater/feed.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client::updater {

namespace {

using records::ReleaseFeed;
using records::ReleaseNotesLocale;
using records::ReleasePlatformAsset;
using records::WorkerAssetDto;
using records::WorkerReleaseDto;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;
namespace codec = vesk_core::codec;

// Counts the lines kept, not the lines read; blank ones do not use it up.
constexpr std::size_t kMaxHighlights = 12;

std::string_view trim(std::string_view s) { return oslayer::text::trim_unicode_space(s); }
bool is_blank(std::string_view s) { return trim(s).empty(); }

// Lines end at LF, a CR before it is dropped; each is trimmed and loses its
// leading bullet characters; empty lines are skipped.
std::vector<std::string> highlights_from_body(std::string_view body) {
  // A line of "  - * Faster start" is kept as "Faster start", and one of "---" is left empty and
  // skipped. A last line without LF is still taken: find gives npos, substr then returns the rest,
  // and the body is set empty to end the loop.
  std::vector<std::string> out;
  while (!body.empty() && out.size() < kMaxHighlights) {
    const std::size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    body = lf == std::string_view::npos ? std::string_view{} : body.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    while (!line.empty() && (line.front() == '-' || line.front() == '*' || line.front() == ' ')) line.remove_prefix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

}  // namespace

std::string release_notes_url() { return fmt::format("https://{}{}", kProductWebHost, kReleaseNotesPath); }

// " v1.4.0 " becomes "1.4.0". The result is a view into the caller's text, so that text must
// outlive it.
std::string_view normalize_release_version(std::string_view version) {
  version = trim(version);
  while (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  return version;
}

CoreResult<ReleaseFeed> convert_worker_release(const WorkerReleaseDto& dto) {
  // The tag name stands in only when the version field is blank. A tag of just "v" normalizes to
  // nothing and is refused below.
  const std::string_view raw = is_blank(dto.version) ? std::string_view(dto.tag_name) : std::string_view(dto.version);
  const std::string version(normalize_release_version(raw));
  if (version.empty()) return vesk_core::fail(CoreError::invalid_argument("Worker release feed did not include a version"));

  ReleaseFeed feed;
  // The installer entry wins when both are present. With neither, the feed is still returned, with
  // no platforms in it.
  const std::optional<WorkerAssetDto>& asset = dto.installer ? dto.installer : dto.asset;
  if (asset) {
    ReleasePlatformAsset entry;
    entry.kind = is_blank(asset->kind) ? std::string("msi") : asset->kind;
    entry.url = asset->download_url;
    entry.sha256 = asset->sha256.value_or(std::string{});
    entry.size_bytes = asset->size;
    // With a pinned key, download_update refuses a release that comes without a signature.
    entry.signature_ed25519 = std::nullopt;  // the compact form carries none
    feed.platforms.emplace(std::string(kWindowsPlatformKey), std::move(entry));
  }

  ReleaseNotesLocale notes;
  notes.highlights = highlights_from_body(dto.body);
  // A body that yields no lines falls back to the release name, so the notes are empty only when
  // both are blank.
  if (notes.highlights.empty() && !is_blank(dto.release_name)) notes.highlights.emplace_back(trim(dto.release_name));
  notes.headline = is_blank(dto.release_name) ? fmt::format("Vesk v{}", version) : dto.release_name;
  feed.notes.emplace(std::string(kNotesLocale), std::move(notes));

  // Zero is taken as not given and becomes 1.
  feed.schema_version = dto.schema_version == 0 ? 1 : dto.schema_version;
  feed.product = is_blank(dto.product) ? std::string("Vesk") : dto.product;
  feed.channel = is_blank(dto.channel) ? std::string("stable") : dto.channel;
  feed.version = version;
  feed.published_at = dto.published_at;
  feed.mandatory = false;
  feed.min_os = "Windows 10 x64";
  feed.notes_url = release_notes_url();
  return feed;
}

CoreResult<ReleaseFeed> parse_release_feed(std::string_view body) {
  // Invalid UTF-8 is replaced rather than refused, so a stray byte inside a text value need not
  // cost the whole feed.
  const std::string text = codec::utf8::to_lossy(body);
  auto value = codec::read_json<codec::JsonValue>(text);
  if (!value) {
    return vesk_core::fail(
        CoreError::invalid_argument(fmt::format("Invalid release feed JSON: {}", value.error().to_string())));
  }
  // Anything but an object has none of the keys and reads as the full form.
  const bool compact =
      value->find("platforms") == nullptr && (value->find("installer") != nullptr || value->find("asset") != nullptr);
  if (!compact) {
    auto feed = ReleaseFeed::from_json_value(*value);
    if (!feed) {
      return vesk_core::fail(
          CoreError::invalid_argument(fmt::format("Invalid release feed JSON: {}", feed.error().message())));
    }
    return std::move(*feed);
  }
  auto dto = WorkerReleaseDto::from_json_value(*value);
  if (!dto) {
    return vesk_core::fail(
        CoreError::invalid_argument(fmt::format("Invalid worker release JSON: {}", dto.error().message())));
  }
  return convert_worker_release(*dto);
}

// Views the bytes as characters without copying them; the other overload does the work.
CoreResult<ReleaseFeed> parse_release_feed(std::span<const std::uint8_t> body) {
  return parse_release_feed(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace vesk_client::updater
