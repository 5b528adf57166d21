/*
 * Loads the persisted map from chunk hash to a seconds value that the store starts with when it
 * opens. The file is read whole, parsed, checked for its schema version, and its hex keys are
 * turned back into hashes. Only damage to the JSON is absorbed, by setting the file aside; read
 * errors and a newer schema go back to the caller.
 */
#include "vesk-cas/quarantine.hpp"

#include <system_error>

#include <fmt/format.h>

#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_cas::quarantine {

namespace fs = std::filesystem;
using oslayer::events::field;
using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {
constexpr std::string_view kEventTarget = "vesk_cas";
}  // namespace

CoreResult<QuarantineEntries> load_quarantine(const fs::path& root) {
  const fs::path path = root / kQuarantineFileName;
  const auto status = oslayer::file::status(path);
  // A missing file is the normal state of a store that has quarantined nothing.
  if (!status || !status->exists()) return QuarantineEntries{};

  auto file = VESK_TRY_IO(oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly));
  const auto bytes = VESK_TRY_IO(file.read_to_end());

  auto parsed = vesk_core::codec::read_json<PersistedQuarantine>(std::span<const std::uint8_t>(bytes));
  if (!parsed) {
    const std::string parse_error = parsed.error().to_string();
    // Set aside, never overwritten: the next persist would otherwise replace
    // whatever the damaged file still holds.
    const auto moved = VESK_TRY(vesk_core::fs_atomic::quarantine_corrupt_file(path));
    const std::string moved_text = moved ? moved->string() : std::string("none");
    oslayer::events::warn(kEventTarget, "Quarantined corrupt CAS quarantine.json",
                          {field("path", path.string()), field("quarantined", moved_text),
                           field("error", parse_error)});
    // The damaged file is kept aside; the store goes on with an empty quarantine.
    return QuarantineEntries{};
  }
  // A newer schema fails the load and leaves the file in place, since it is intact and its entries
  // may carry a different meaning.
  if (parsed->schema_version > kQuarantineSchemaVersion) {
    return fail(CoreError::unsupported_format_version(std::string(kQuarantineWhat),
                                                      parsed->schema_version, 1, 1));
  }
  QuarantineEntries out;
  for (const auto& [key, secs] : parsed->chunks) {
    // A 32-byte hash is 64 hex digits. A key of another length or one that does not parse is
    // skipped, so one bad key does not cost the rest.
    if (key.size() != 64) continue;
    if (auto hash = vesk_core::hash::Blake3Hash::from_hex(key)) out.insert_or_assign(*hash, secs);
  }
  return out;
}

}  // namespace vesk_cas::quarantine
