#pragma once
// Files the UI shows (still and animated images, fonts, raw data), loaded
// without blocking the UI thread. Reading and still-image decoding run as
// jobs of the background task pool; registering the results with the image
// store and the text system happens on the UI thread in `collect`, within a
// time budget per frame. Every file may be confined to a sandbox folder, is
// reloaded when it changes on disk (when asked), and idle entries go on a
// low-memory trim.
//
//   auto assets = AssetSystem::make(options.asset_root);
//   auto handle = assets.start_image_load(pool, wake, path);   // a request
//   assets.collect(pool, text, images);                        // each frame

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "oslayer/clock.hpp"
#include "welmo-core/task_pool.hpp"
#include "welmo-text/image.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-text/text_system.hpp"

namespace welmo::assets {

inline constexpr std::uint64_t kMaxAssetBytes = 67'108'864;
inline constexpr std::size_t kMaxInflightLoads = 16;
inline constexpr std::uint32_t kMaxAssetSide = 8192;
inline constexpr std::uint64_t kMaxAssetPixels = 67'108'864;
// Images with a side this long or longer get a standalone texture: a shared
// page's usable width is 2045 texels.
inline constexpr std::uint32_t kStandaloneSide = 2046;
inline constexpr auto kHotReloadInterval = std::chrono::milliseconds(250);
inline constexpr auto kCollectBudget = std::chrono::milliseconds(2);

struct AssetError {
  enum class Kind : std::uint8_t {
    EmptyPath = 0,
    ForbiddenPath = 1,
    OutsideSandbox = 2,
    NotRegularFile = 3,
    TooLarge = 4,
    Io = 5,
    Undecodable = 6,
    TooManyLoads = 7,
    Cancelled = 8,
    Worker = 9,
  };
  Kind kind = Kind::Io;
  std::uint64_t size = 0;   // TooLarge: the size; TooManyLoads: the limit
  std::uint64_t limit = 0;  // TooLarge
  std::string text;         // Io: the system's text; Worker: the failure

  [[nodiscard]] std::string message() const;
  friend bool operator==(const AssetError&, const AssetError&) = default;
};

using ModifiedTime = std::filesystem::file_time_type;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct AssetLoading {};
struct AssetFailed {
  std::string text;
};
template <class Ready>
using AssetState = std::variant<AssetLoading, Ready, AssetFailed>;

struct ReadyImage {
  std::uint32_t texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct ReadyData {
  SharedBytes bytes;
};
struct ReadyFont {
  std::uint16_t font = 0;
};
struct ReadyAnimation {
  welmo_text::image_store::ImagePlayback playback;
};

template <class Ready>
struct AssetEntry {
  std::optional<std::filesystem::path> source;  // none: never reloaded
  AssetState<Ready> state;
  std::uint64_t pins = 0;  // not 0: survives trim
  std::uint64_t footprint = 0;
  std::optional<welmo_core::task_pool::TaskHandle> task;
  std::optional<ModifiedTime> modified;  // as read by the last successful load
};

// What a job hands back: the file's bytes (read jobs) or its decoded pixels
// (image jobs), with its modification time when it could be read.
struct ReadResult {
  std::vector<std::uint8_t> bytes;
  std::optional<ModifiedTime> modified;
};
struct DecodeResult {
  welmo_text::image::DecodedImage image;
  std::optional<ModifiedTime> modified;
};
using ReadOutcome = std::expected<ReadResult, AssetError>;
using DecodeOutcome = std::expected<DecodeResult, AssetError>;

using Decoder = std::shared_ptr<const welmo_text::image::FallbackDecoder>;

// The canonical form of `requested` (relative to the current folder), which
// must lie inside `root` when there is one and be a regular file of at most
// kMaxAssetBytes. `sandboxed` without a root refuses everything.
[[nodiscard]] std::expected<std::filesystem::path, AssetError> resolve_asset_path(
    const std::optional<std::filesystem::path>& root, bool sandboxed, const std::filesystem::path& requested);
// The file's bytes. The last path component is never followed as a link,
// and with `confined_to` the opened file must really lie inside that folder,
// so a link swapped in after resolution cannot lead out of the sandbox.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AssetError> read_asset_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& confined_to = std::nullopt);
// Width, height and RGBA8 pixels within the image limits.
[[nodiscard]] std::expected<welmo_text::image::DecodedImage, AssetError> decode_image_asset(
    welmo_text::image::Bytes bytes, const Decoder& custom = nullptr);

using AssetKey = std::uint64_t;

class AssetSystem {
 public:
  // With a root, it is made canonical; a root that cannot be still leaves
  // the system sandboxed, so every path is refused.
  [[nodiscard]] static AssetSystem make(const std::optional<std::filesystem::path>& root,
                                        oslayer::clock::MonotonicTime now = oslayer::clock::monotonic_now());

  // Start a load of `source` (kind 7 once kMaxInflightLoads are in flight).
  [[nodiscard]] std::expected<welmo_core::task_pool::TaskHandle, AssetError> start_image_load(
      welmo_core::task_pool::TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake, const std::filesystem::path& source);
  [[nodiscard]] std::expected<welmo_core::task_pool::TaskHandle, AssetError> start_data_load(
      welmo_core::task_pool::TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake, const std::filesystem::path& source);
  [[nodiscard]] std::expected<welmo_core::task_pool::TaskHandle, AssetError> start_animation_load(
      welmo_core::task_pool::TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake, const std::filesystem::path& source);

  // At most every kHotReloadInterval when on: restarts the load of every
  // idle entry whose file changed. The answer is the number started.
  std::size_t hot_reload(welmo_core::task_pool::TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake,
                         oslayer::clock::MonotonicTime now = oslayer::clock::monotonic_now());
  // Applies finished loads; images and animations stop after the budget
  // once one was registered.
  void collect(welmo_core::task_pool::TaskPool& pool, welmo_text::text_system::TextSystem& text,
               welmo_text::image_store::ImageStore& images);
  // Drops every unpinned entry (low memory).
  void trim(welmo_text::text_system::TextSystem& text, welmo_text::image_store::ImageStore& images);
  // Cancels every load (the runner is going).
  void cancel_all();
  [[nodiscard]] std::uint64_t memory_bytes() const;
  [[nodiscard]] std::size_t asset_count() const {
    return images.size() + data.size() + fonts.size() + animations.size();
  }
  [[nodiscard]] bool pending() const noexcept { return inflight_loads > 0; }

  std::vector<AssetKey> scratch_keys;
  std::optional<std::filesystem::path> root;
  oslayer::clock::MonotonicTime last_scan{};
  std::unordered_map<AssetKey, AssetEntry<ReadyImage>> images;
  std::unordered_map<AssetKey, AssetEntry<ReadyData>> data;
  std::unordered_map<AssetKey, AssetEntry<ReadyFont>> fonts;
  std::unordered_map<AssetKey, AssetEntry<ReadyAnimation>> animations;
  Decoder custom_decoder;
  std::size_t inflight_loads = 0;
  bool sandboxed = false;
  bool hot_reload_on = false;
  // The monotonic clock by default; tests drive the collect budget.
  oslayer::clock::MonotonicTime (*clock)() = &oslayer::clock::monotonic_now;
};

}  // namespace welmo::assets
