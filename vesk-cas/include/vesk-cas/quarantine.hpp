#pragma once
// The persisted quarantine: "quarantine.json" in the store's root folder,
// chunk hashes that failed verification and the Unix time (seconds, UTC) at
// which each was quarantined.
//
//   {
//     "schema_version": 1,
//     "chunks": { "<64 lower-case hex digits>": <unix seconds>, ... }
//   }
//
// Written pretty-printed (two-space indent). Read: a missing key takes its
// default (schema 1, no chunks), other keys are skipped, a repeated key fails,
// the positional form [schema_version, chunks] is accepted, and a chunk key
// that is not a valid hash is skipped.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::quarantine {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

inline constexpr std::string_view kQuarantineFileName = "quarantine.json";
inline constexpr std::uint32_t kQuarantineSchemaVersion = 1;
// The `what` of the version error.
inline constexpr std::string_view kQuarantineWhat = "CAS quarantine.json";

struct PersistedQuarantine {
  std::uint32_t schema_version = kQuarantineSchemaVersion;
  std::map<std::string, std::int64_t> chunks;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<PersistedQuarantine>("PersistedQuarantine", Missing::Default,
                                       field("schema_version", &PersistedQuarantine::schema_version),
                                       field("chunks", &PersistedQuarantine::chunks));
  }
};

// Chunk hash -> Unix seconds at which it was quarantined.
using QuarantineEntries = std::unordered_map<Blake3Hash, std::int64_t>;

// Loads `root`/quarantine.json. Missing or inaccessible: empty. A read
// failure: Io. Schema 2 or later: UnsupportedFormatVersion. Unparsable: the
// file is moved aside (quarantine_corrupt_file), a WARN is logged and the
// load returns empty, while the damaged file is kept for inspection; only a
// failure to move it aside fails the load.
CoreResult<QuarantineEntries> load_quarantine(const std::filesystem::path& root);

}  // namespace vesk_cas::quarantine
