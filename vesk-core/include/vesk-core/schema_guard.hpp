#pragma once
// Copies of a database taken before its schema is upgraded.
//
// The copy goes to "pre-upgrade-backups" beside the database, named
//   {stem}-v{from}-{UTC %Y%m%d-%H%M%S}-{6 hex of a v4 UUID}.{extension}
// ("vesk-db" for a missing stem, the key-value store's "mdb" for a missing
// extension). It is written through a temporary file and one atomic rename,
// so a failed backup leaves no partial file and the upgrade is not started.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "vesk-core/error.hpp"

namespace vesk_core::schema_guard {

inline constexpr const char* kBackupFolderName = "pre-upgrade-backups";
inline constexpr const char* kDefaultDbExtension = "mdb";

// The backup written, or nothing when the database is missing or empty.
CoreResult<std::optional<std::filesystem::path>> backup_before_upgrade(
    const std::filesystem::path& db_path, std::uint32_t from_version);

}  // namespace vesk_core::schema_guard
