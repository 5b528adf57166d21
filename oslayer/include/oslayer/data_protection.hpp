#pragma once
// User-scoped data protection: what the platform's protect/unprotect calls give
// the client (a secret stored in a file that only the same user on the same
// machine can read back).
//
// Blob layout (all of it opaque to callers):
//   offset 0   1 byte   version (1)
//   offset 1  12 bytes  random nonce
//   offset 13  n bytes  AES-256-GCM ciphertext of the data
//   offset 13+n 16 bytes GCM tag
// The entropy text is authenticated as associated data, never stored.
//
// The key is derived (HKDF-SHA256) from a random 32-byte master key kept in
// "<local_app_data>/vesk-protect/master.key" (folder 0700, file 0600, created on
// first use) and this machine's id, so a copied file does not unprotect on
// another machine or for another user. Without an absolute local data folder
// both calls refuse (NotFound, kNoKeyFolderText) rather than keep the key in
// the current folder.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::data_protection {

IoResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data,
                                            std::string_view entropy);

// Fails (InvalidData) on a blob made under another key, with another entropy,
// or altered in any byte.
IoResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob,
                                              std::string_view entropy);

// Where the master key lives for the current user.
std::filesystem::path master_key_path();

// Why protect and unprotect refuse when that place is not an absolute
// folder (HOME, LOCALAPPDATA and XDG_DATA_HOME all unset or relative).
inline constexpr const char* kNoKeyFolderText =
    "no folder for the data protection key: set HOME, LOCALAPPDATA or XDG_DATA_HOME to an absolute path";

}  // namespace oslayer::data_protection
