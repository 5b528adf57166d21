#include "welmo/assets.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"

namespace welmo::assets {

namespace {

using welmo_core::task_pool::TaskHandle;
using welmo_core::task_pool::TaskPool;
using welmo_core::task_pool::TaskClass;
using welmo_core::task_pool::TaskPoll;
using Clock = oslayer::clock::MonotonicTime;

AssetError error_of(AssetError::Kind kind, std::uint64_t size = 0, std::uint64_t limit = 0, std::string text = {}) {
  AssetError e;
  e.kind = kind;
  e.size = size;
  e.limit = limit;
  e.text = std::move(text);
  return e;
}
AssetError io_error(const oslayer::IoError& e) { return error_of(AssetError::Kind::Io, 0, 0, e.text); }
AssetError too_large(std::uint64_t size) {
  return error_of(AssetError::Kind::TooLarge, size, kMaxAssetBytes);
}

// Component by component, so "/assets-old" does not count as inside "/assets".
bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::uint64_t image_footprint(std::uint32_t w, std::uint32_t h) {
  const std::uint64_t texels = std::uint64_t{w} * h;
  return texels > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : texels * 4;
}

bool within_image_limits(const welmo_text::image::DecodedImage& img) {
  return img.width >= 1 && img.height >= 1 && img.width <= kMaxAssetSide && img.height <= kMaxAssetSide &&
         std::uint64_t{img.width} * img.height <= kMaxAssetPixels &&
         img.pixels.size() >= std::uint64_t{img.width} * img.height * 4;
}

// Runs on a worker: only its own copies and the file system.
std::expected<ReadResult, AssetError> read_job(const std::optional<std::filesystem::path>& root, bool sandboxed,
                                               const std::filesystem::path& source,
                                               const std::atomic<bool>& cancelled) {
  if (cancelled.load(std::memory_order_acquire)) return std::unexpected(error_of(AssetError::Kind::Cancelled));
  auto resolved = resolve_asset_path(root, sandboxed, source);
  if (!resolved) return std::unexpected(resolved.error());
  if (cancelled.load(std::memory_order_acquire)) return std::unexpected(error_of(AssetError::Kind::Cancelled));
  std::optional<ModifiedTime> modified;
  if (auto m = oslayer::file::modified_time(*resolved)) modified = *m;
  auto bytes = read_asset_file(*resolved, root);
  if (!bytes) return std::unexpected(bytes.error());
  return ReadResult{std::move(*bytes), modified};
}

std::optional<ReadyImage> register_image(welmo_text::text_system::TextSystem& text,
                                         welmo_text::image_store::ImageStore& store,
                                         const welmo_text::image::DecodedImage& img) {
  const bool standalone = img.width >= kStandaloneSide || img.height >= kStandaloneSide;
  const auto reg = standalone ? store.insert_rgba8(img.width, img.height, img.pixels)
                              : store.register_rgba(text.atlas(), img.width, img.height, img.pixels);
  if (!reg.ok) return std::nullopt;
  return ReadyImage{reg.image_id, img.width, img.height};
}

template <class Ready>
void set_failed(AssetEntry<Ready>& e, std::string text, welmo_text::text_system::TextSystem& t,
                welmo_text::image_store::ImageStore& store) {
  if constexpr (std::is_same_v<Ready, ReadyImage>) {
    if (const auto* ready = std::get_if<ReadyImage>(&e.state)) (void)store.release(t.atlas(), ready->texture);
  }
  (void)t;
  (void)store;
  e.state = AssetFailed{std::move(text)};
}

// A pool answer other than a value: true when it ended the load.
template <class Outcome, class Ready>
bool settle_non_value(TaskPoll<Outcome>& poll, AssetEntry<Ready>& e, welmo_text::text_system::TextSystem& t,
                      welmo_text::image_store::ImageStore& store) {
  using K = typename TaskPoll<Outcome>::Kind;
  switch (poll.kind) {
    case K::Pending: return true;
    case K::Cancelled: set_failed(e, "cancelled", t, store); return true;
    case K::Failed: set_failed(e, std::move(poll.error), t, store); return true;
    case K::Ready:
      if (!*poll.value) {
        set_failed(e, poll.value->error().message(), t, store);
        return true;
      }
      return false;
  }
  return true;
}

}  // namespace

std::string AssetError::message() const {
  switch (kind) {
    case Kind::EmptyPath: return "asset path is empty";
    case Kind::ForbiddenPath: return "asset path contains forbidden parent traversal or null byte";
    case Kind::OutsideSandbox: return "asset path resolves outside configured sandbox root";
    case Kind::NotRegularFile: return "asset path is not a regular file";
    case Kind::TooLarge: return fmt::format("asset file ({} bytes) exceeds limit ({} bytes)", size, limit);
    case Kind::Io: return fmt::format("asset I/O error: {}", text);
    case Kind::Undecodable: return "failed to decode asset payload";
    case Kind::TooManyLoads: return fmt::format("too many inflight async asset decodes (limit {})", size);
    case Kind::Cancelled: return "asset load cancelled";
    case Kind::Worker: return fmt::format("asset worker failed: {}", text);
  }
  return "asset I/O error: ";
}

std::expected<std::filesystem::path, AssetError> resolve_asset_path(const std::optional<std::filesystem::path>& root,
                                                                    bool sandboxed,
                                                                    const std::filesystem::path& requested) {
  if (requested.empty()) return std::unexpected(error_of(AssetError::Kind::EmptyPath));
  if (sandboxed && !root) return std::unexpected(error_of(AssetError::Kind::OutsideSandbox));
  auto canonical = oslayer::file::canonicalize(requested);
  if (!canonical) return std::unexpected(io_error(canonical.error()));
  if (root && !inside(*root, *canonical)) return std::unexpected(error_of(AssetError::Kind::OutsideSandbox));
  auto st = oslayer::file::status(*canonical, false);
  if (!st) return std::unexpected(io_error(st.error()));
  if (!st->is_regular()) return std::unexpected(error_of(AssetError::Kind::NotRegularFile));
  if (st->size > kMaxAssetBytes) return std::unexpected(too_large(st->size));
  return std::move(*canonical);
}

std::expected<std::vector<std::uint8_t>, AssetError> read_asset_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& confined_to) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnlyNoFollow);
  if (!file) return std::unexpected(io_error(file.error()));
  auto st = file->status();
  if (!st) return std::unexpected(io_error(st.error()));
  // Not only directories and links: reading a pipe or a device could block
  // the worker for ever.
  if (!st->is_regular()) return std::unexpected(error_of(AssetError::Kind::NotRegularFile));
  if (confined_to) {
    // A folder on the way swapped for a link after resolution is caught
    // here: the open file's real place decides.
    auto real = file->real_path();
    if (!real) return std::unexpected(io_error(real.error()));
    if (!inside(*confined_to, *real)) return std::unexpected(error_of(AssetError::Kind::OutsideSandbox));
  }
  if (st->size > kMaxAssetBytes) return std::unexpected(too_large(st->size));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st->size) + 1);
  std::size_t got = 0;
  // Never more than one byte past the limit, even when the file grows.
  while (got <= kMaxAssetBytes) {
    if (got == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxAssetBytes + 1));
    auto n = file->read(std::span<std::uint8_t>(bytes).subspan(got));
    if (!n) return std::unexpected(io_error(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  if (got > kMaxAssetBytes) return std::unexpected(too_large(got));
  bytes.resize(got);
  return bytes;
}

std::expected<welmo_text::image::DecodedImage, AssetError> decode_image_asset(welmo_text::image::Bytes bytes,
                                                                       const Decoder& custom) {
  std::optional<welmo_text::image::DecodedImage> img;
  if (custom && *custom) {
    img = welmo_text::image::decode_image(bytes, *custom);
  } else {
    img = welmo_text::image::decode_image(bytes, [](welmo_text::image::Bytes b) { return welmo_text::image::decode_image(b); });
  }
  if (!img || !within_image_limits(*img)) return std::unexpected(error_of(AssetError::Kind::Undecodable));
  return std::move(*img);
}

AssetSystem AssetSystem::make(const std::optional<std::filesystem::path>& root, oslayer::clock::MonotonicTime now) {
  AssetSystem a;
  a.scratch_keys.reserve(16);
  a.sandboxed = root.has_value();
  if (root) {
    if (auto c = oslayer::file::canonicalize(*root)) a.root = std::move(*c);
  }
  a.last_scan = now;
  return a;
}

std::expected<TaskHandle, AssetError> AssetSystem::start_image_load(TaskPool& pool,
                                                                    const welmo_core::task_pool::WakeHandle& wake,
                                                                    const std::filesystem::path& source) {
  if (inflight_loads >= kMaxInflightLoads)
    return std::unexpected(error_of(AssetError::Kind::TooManyLoads, kMaxInflightLoads));
  ++inflight_loads;
  return pool.spawn(
      TaskClass::High,
      [root = root, sandboxed = sandboxed, source = source,
       decoder = custom_decoder](const std::atomic<bool>& cancelled) -> DecodeOutcome {
        auto read = read_job(root, sandboxed, source, cancelled);
        if (!read) return std::unexpected(read.error());
        if (cancelled.load(std::memory_order_acquire)) return std::unexpected(error_of(AssetError::Kind::Cancelled));
        auto img = decode_image_asset(read->bytes, decoder);
        if (!img) return std::unexpected(img.error());
        return DecodeResult{std::move(*img), read->modified};
      },
      wake);
}

namespace {
std::expected<TaskHandle, AssetError> start_read(AssetSystem& a, TaskPool& pool, TaskClass cls,
                                                 const welmo_core::task_pool::WakeHandle& wake,
                                                 const std::filesystem::path& source) {
  if (a.inflight_loads >= kMaxInflightLoads)
    return std::unexpected(error_of(AssetError::Kind::TooManyLoads, kMaxInflightLoads));
  ++a.inflight_loads;
  return pool.spawn(
      cls,
      [root = a.root, sandboxed = a.sandboxed, source = source](const std::atomic<bool>& cancelled) -> ReadOutcome {
        return read_job(root, sandboxed, source, cancelled);
      },
      wake);
}
}  // namespace

std::expected<TaskHandle, AssetError> AssetSystem::start_data_load(TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake,
                                                                   const std::filesystem::path& source) {
  return start_read(*this, pool, TaskClass::Normal, wake, source);
}

std::expected<TaskHandle, AssetError> AssetSystem::start_animation_load(TaskPool& pool,
                                                                        const welmo_core::task_pool::WakeHandle& wake,
                                                                        const std::filesystem::path& source) {
  return start_read(*this, pool, TaskClass::High, wake, source);
}

std::size_t AssetSystem::hot_reload(TaskPool& pool, const welmo_core::task_pool::WakeHandle& wake,
                                    oslayer::clock::MonotonicTime now) {
  if (!hot_reload_on || now - last_scan < kHotReloadInterval) return 0;
  last_scan = now;
  std::size_t started = 0;
  const auto scan = [&](auto& cache, auto start) {
    for (auto& [key, e] : cache) {
      if (!e.source || e.task) continue;
      auto m = oslayer::file::modified_time(*e.source);
      if (!m) continue;  // gone or unreadable: left as it is
      if (e.modified && *e.modified == *m) continue;
      auto handle = (this->*start)(pool, wake, *e.source);
      if (!handle) return;  // the in-flight limit: try again next scan
      e.task = std::move(*handle);
      ++started;
    }
  };
  scan(images, &AssetSystem::start_image_load);
  scan(data, &AssetSystem::start_data_load);
  scan(fonts, &AssetSystem::start_data_load);
  scan(animations, &AssetSystem::start_animation_load);
  return started;
}

void AssetSystem::collect(TaskPool& pool, welmo_text::text_system::TextSystem& text,
                          welmo_text::image_store::ImageStore& store) {
  if (inflight_loads == 0) return;
  const Clock start = clock();
  bool registered = false;
  const auto over_budget = [&] { return registered && clock() - start >= kCollectBudget; };
  const auto finish = [&](auto& e) {
    e.task.reset();
    if (inflight_loads > 0) --inflight_loads;
  };

  // Each finished load of one kind: the outcome taken from the pool, a
  // failure or cancellation settled, the value handed to `on_value`. Images
  // and animations stop at the frame's budget once one was registered.
  const auto take = [&]<class Outcome>(std::type_identity<Outcome>, auto& entries, bool budgeted, auto&& on_value) {
    for (auto& [key, e] : entries) {
      if (!e.task) continue;
      if (budgeted && over_budget()) break;
      auto poll = pool.take_result<Outcome>(*e.task);
      if (poll.pending()) continue;
      finish(e);
      if (settle_non_value(poll, e, text, store)) continue;
      auto& r = **poll.value;
      if (r.modified) e.modified = r.modified;
      on_value(key, e, r);
    }
  };

  take(std::type_identity<DecodeOutcome>{}, images, true, [&](auto, auto& e, DecodeResult& r) {
    if (const auto* old = std::get_if<ReadyImage>(&e.state)) (void)store.release(text.atlas(), old->texture);
    if (auto ready = register_image(text, store, r.image)) {
      e.state = *ready;
      e.footprint = image_footprint(ready->width, ready->height);
      registered = true;
    } else {
      e.state = AssetFailed{"texture atlas registration failed"};
    }
  });

  take(std::type_identity<ReadOutcome>{}, data, false, [&](auto, auto& e, ReadResult& r) {
    e.footprint = r.bytes.size();
    e.state = ReadyData{std::make_shared<const std::vector<std::uint8_t>>(std::move(r.bytes))};
  });

  take(std::type_identity<ReadOutcome>{}, animations, true, [&](auto, auto& e, ReadResult& r) {
    const auto& b = r.bytes;
    std::optional<welmo_text::image_store::ImagePlayback> playback;
    const bool gif = b.size() >= 6 && (std::equal(b.begin(), b.begin() + 6, "GIF87a") ||
                                       std::equal(b.begin(), b.begin() + 6, "GIF89a"));
    if (gif) playback = store.insert_animated(text.atlas(), b);
    if (!playback) playback = store.insert_animated_png(text.atlas(), b);
    if (!playback) {
      if (auto img = decode_image_asset(b, custom_decoder)) {
        if (auto ready = register_image(text, store, *img)) {
          playback = welmo_text::image_store::ImagePlayback::make(
              {welmo_text::image_store::PlaybackFrame{ready->texture, 0, 100'000'000}});
        }
      }
    }
    if (playback) {
      e.footprint = b.size();
      e.state = ReadyAnimation{std::move(*playback)};
      registered = true;
    } else {
      e.state = AssetFailed{"failed to decode animated image"};
    }
  });

  take(std::type_identity<ReadOutcome>{}, fonts, false, [&](auto key, auto& e, ReadResult& r) {
    const std::uint64_t size = r.bytes.size();
    if (auto id = text.add_font(fmt::format("__welmo_asset_font_{:x}", key), std::move(r.bytes), 0, 400, 0)) {
      e.state = ReadyFont{*id};
      e.footprint = size;
    } else {
      e.state = AssetFailed{"font registration failed"};
    }
  });
}

void AssetSystem::trim(welmo_text::text_system::TextSystem& text, welmo_text::image_store::ImageStore& store) {
  const auto drop = [&](auto& cache) {
    std::erase_if(cache, [&](auto& kv) {
      auto& e = kv.second;
      if (e.pins != 0) return false;
      if (e.task) {
        e.task->cancel();
        if (inflight_loads > 0) --inflight_loads;
      }
      using Ready = std::remove_cvref_t<decltype(e)>;
      if constexpr (std::is_same_v<Ready, AssetEntry<ReadyImage>>) {
        if (const auto* ready = std::get_if<ReadyImage>(&e.state)) (void)store.release(text.atlas(), ready->texture);
      }
      return true;  // fonts stay registered with the text system
    });
  };
  drop(data);
  drop(images);
  drop(fonts);
  drop(animations);
}

void AssetSystem::cancel_all() {
  const auto cancel = [&](auto& cache) {
    for (auto& [key, e] : cache) {
      if (!e.task) continue;
      e.task->cancel();
      if (inflight_loads > 0) --inflight_loads;
      e.task.reset();
      if (std::holds_alternative<AssetLoading>(e.state)) e.state = AssetFailed{"cancelled"};
    }
  };
  cancel(images);
  cancel(data);
  cancel(fonts);
  cancel(animations);
}

std::uint64_t AssetSystem::memory_bytes() const {
  std::uint64_t total = 0;
  const auto add = [&](const auto& cache) {
    for (const auto& [key, e] : cache)
      total = e.footprint > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                              : total + e.footprint;
  };
  add(images);
  add(data);
  add(fonts);
  add(animations);
  return total;
}

}  // namespace welmo::assets
