// The avatar upload: the picked file's bytes, bounded, to SetUserAvatar on
// the workspace's server.

#include <algorithm>
#include <cstdint>
#include <span>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/avatars/cache.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/auth.hpp"

namespace vesk_client_ui::commands {

namespace {

using vesk_client::runtime::Task;
using vesk_core::error::CoreError;

// The file's bytes, but never more than one past the limit: the size seen
// when it was opened may be stale by the time it is read.
CommandResult<std::vector<std::uint8_t>> read_avatar_file(const std::string& path) {
  auto file = oslayer::file::File::open(std::filesystem::path(path), oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(core_error_message(CoreError::from_io(std::move(file).error())));
  auto status = file->status();
  if (!status) return std::unexpected(core_error_message(CoreError::from_io(std::move(status).error())));
  // Refuses an oversized file before reading any of it. A file of exactly kMaxAvatarBytes passes.
  if (status->size > kMaxAvatarBytes) {
    return std::unexpected(core_error_message(CoreError::invalid_argument(
        fmt::format("Avatar file '{}' exceeds 2 MiB limit ({} bytes)", path, status->size))));
  }
  // Room for the size seen and one byte more, which tells a file that grew.
  constexpr std::size_t kReadBound = kMaxAvatarBytes + 1;
  // A file of 1000 bytes gets a buffer of 1001. Once 1000 are read there is still room for one
  // more read, which returns 0 and ends the loop without growing. An empty file still gets one
  // byte, so the doubling below never starts from zero.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status->size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // The buffer must have room before each read, because a read into an empty span could return 0
    // and pass for the end of the file. If the file grew, 1001 becomes 2002 and so on, capped at
    // kReadBound; a buffer full at that bound stops the loop.
    if (filled == bytes.size()) {
      if (bytes.size() == kReadBound) break;
      bytes.resize(std::min(kReadBound, bytes.size() * 2));
    }
    auto got = file->read(std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(core_error_message(CoreError::from_io(std::move(got).error())));
    // Only a zero count ends the file; a short read just advances filled and goes round again.
    if (*got == 0) break;
    filled += *got;
  }
  // Cuts off the unread tail. The result may be one byte over the limit, which is not an error
  // here: cmd_set_avatar must check the size itself.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Task<CommandResult<vesk_core::rpc::SetUserAvatarResponse>> cmd_set_avatar(std::string root,
                                                                          std::optional<std::string> image_path,
                                                                          vesk_client::transport::Transport& transport) {
  // Without a path this stays empty, and the request is sent with empty picture bytes.
  std::vector<std::uint8_t> image;
  if (image_path) {
    // Read before connecting, so a missing or oversized file fails without contacting the server.
    auto read = read_avatar_file(*image_path);
    if (!read) co_return std::unexpected(std::move(read).error());
    image = std::move(*read);
  }
  auto client = co_await vesk_client::ops::client_for_path(std::move(root), /*insecure_tls=*/true, transport);
  if (!client) co_return std::unexpected(core_error_message(std::move(client).error()));
  // Catches a file that grew past the limit after its size was checked. The count in the message
  // is then the read bound, limit plus one, not the file's full size.
  if (image.size() > kMaxAvatarBytes) {
    co_return std::unexpected(core_error_message(
        CoreError::invalid_argument(fmt::format("Avatar image exceeds 2 MiB limit ({} bytes)", image.size()))));
  }
  vesk_core::rpc::SetUserAvatarRequest request;  // field 1 stays empty
  request.png_bytes = vesk_core::pb::Bytes(std::move(image));
  auto auth = client->services().auth;
  auto answered = co_await auth.set_user_avatar(request);
  if (!answered) {
    co_return std::unexpected(server_error_message(std::move(answered.error())));
  }
  co_return std::move(answered->message);
}

// The picture comes from one of three places: the local cache, the bytes in the reply, or a
// generated default. The returned hash is empty exactly when the default was generated, unless the
// server sent a picture without a hash.
Task<CommandResult<FetchedAvatar>> cmd_get_avatar(std::string root, std::string user,
                                                  std::optional<std::string> known_hash, std::uint32_t size,
                                                  vesk_client::transport::Transport& transport) {
  namespace avatars = vesk_client::avatars;
  auto connecting = vesk_client::ops::client_for_path(std::move(root), /*insecure_tls=*/true, transport);
  auto client = co_await std::move(connecting);
  if (!client) co_return std::unexpected(core_error_message(std::move(client).error()));

  // The server answers not-modified only to a hash whose file is still here.
  vesk_core::rpc::GetUserAvatarRequest request{.username = user, .known_avatar_hash = {}};
  if (known_hash) {
    std::string trimmed(oslayer::text::trim_unicode_space(*known_hash));
    if (auto cached = avatars::avatar_cache_path(trimmed)) {
      auto there = oslayer::file::status(*cached);
      // The hash is sent only if it maps to a cache path and a regular file is there; otherwise
      // the field stays empty and the request claims no known picture.
      if (there && there->kind == oslayer::file::FileStatus::Kind::Regular) request.known_avatar_hash = std::move(trimmed);
    }
  }
  auto auth = client->services().auth;
  auto answering = auth.get_user_avatar(request);
  auto answered = co_await std::move(answering);
  if (!answered) {
    co_return std::unexpected(
        server_error_message(std::move(answered.error())));
  }

  vesk_core::rpc::GetUserAvatarResponse& reply = answered->message;
  std::vector<std::uint8_t> picture;
  bool from_cache = false;
  // Looked up by the hash in the reply, not the one sent. If the path, the open or the read fails,
  // from_cache stays false and the code falls through to the reply's own bytes.
  if (reply.has_avatar && reply.not_modified) {
    if (auto cached = avatars::avatar_cache_path(reply.avatar_hash)) {
      if (auto file = oslayer::file::File::open(*cached, oslayer::file::OpenMode::ReadOnly)) {
        if (auto bytes = file->read_to_end()) {
          picture = std::move(*bytes);
          from_cache = true;
        }
      }
    }
  }
  if (reply.has_avatar && !from_cache) {
    const std::span<const std::uint8_t> sent(reply.png_bytes.data(), reply.png_bytes.size());
    picture.assign(sent.begin(), sent.end());
    // A copy that cannot be stored only costs the next fetch the bytes again.
    if (!picture.empty() && !reply.avatar_hash.empty()) (void)avatars::cache_avatar_png(reply.avatar_hash, picture);
  }
  // Also reached when a not-modified reply carries no bytes and the cached file could not be read,
  // or when that file was empty.
  if (!reply.has_avatar || picture.empty()) {
    co_return FetchedAvatar{.hash = {}, .image = avatars::generate_default_avatar(user, size)};
  }
  // Stored and sent pictures take the same decoding step at the requested size. Bytes that do not
  // decode are reported as an error, not replaced by the default picture.
  auto decoded = avatars::load_cached_avatar(picture, size);
  if (!decoded) co_return std::unexpected(core_error_message(std::move(decoded).error()));
  co_return FetchedAvatar{.hash = std::move(reply.avatar_hash), .image = std::move(*decoded)};
}

}  // namespace vesk_client_ui::commands
