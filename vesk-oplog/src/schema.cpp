/*
 * Stamps the workspace database with its format versions and decides at open time whether this
 * build may use the file. check_schema_meta drives the rest: it opens the database with retries,
 * reads the recorded versions in a read transaction, passes them to the format guard, backs up the
 * file if the guard wants an upgrade, and then writes the rows in one committed transaction.
 * Versions are stored as decimal text, which both the reading and the writing side rely on.
 */
#include "vesk-oplog/schema.hpp"

#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "oslayer/file.hpp"
#include "vesk-core/schema_guard.hpp"

namespace vesk_oplog::schema {

using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

constexpr std::string_view kKeyCreatedBy = "created_by_version";
constexpr std::string_view kKeyFormat = "format_version";
constexpr std::string_view kKeyMinReader = "min_reader_version";
constexpr std::string_view kKeyLastWriter = "last_writer_version";
constexpr std::string_view kKeyMigration = "migration_state";
constexpr std::string_view kMigrationClean = "clean";

// A failed read, a missing row and text that is not a version all come back as nullopt, so a
// caller cannot tell them apart.
std::optional<std::uint32_t> read_version_row(kv::Txn& txn, const kv::Table& table, std::string_view key) {
  auto text = txn.get_text(table, kv::as_bytes(key));
  if (!text || !*text) return std::nullopt;
  return parse_recorded_version(**text);
}

bool table_exists(kv::Txn& txn, std::string_view name) {
  auto table = txn.open_table(name);
  return table && table->has_value();
}

}  // namespace

vesk_core::envelope::SchemaSpec guard_spec(std::string_view file_name) {
  return vesk_core::envelope::SchemaSpec{std::string(file_name), kCurrentFormatVersion, kMaxReadableFormatVersion};
}

std::optional<std::uint32_t> parse_recorded_version(std::string_view text) {
  // from_chars takes no leading plus, so one is dropped first: "+7" gives 7, while "++7" still
  // fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to fill the whole text and fit 32 bits: "12a" stops at the letter, and
  // "4294967296" is out of range.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RecordedFormat read_recorded_format(kv::Txn& txn) {
  RecordedFormat out;
  auto table = txn.open_table(kSchemaTable);
  if (!table || !*table) return out;
  out.format_version = read_version_row(txn, **table, kKeyFormat);
  out.min_reader_version = read_version_row(txn, **table, kKeyMinReader);
  return out;
}

// The creator row is written once and then kept; the other four are overwritten on each call.
// Nothing is committed here, that is left to the caller.
CoreResult<void> write_schema_rows(kv::WriteTxn& txn) {
  const kv::Table table = VESK_TRY(txn.create_table(kSchemaTable));
  const auto created = VESK_TRY(txn.get(table, kv::as_bytes(kKeyCreatedBy)));
  if (!created) VESK_TRY(txn.put(table, kv::as_bytes(kKeyCreatedBy), kv::as_bytes(kBuildVersion)));
  const std::string version = std::to_string(kCurrentFormatVersion);
  const std::string reader = std::to_string(kMinReaderVersion);
  VESK_TRY(txn.put(table, kv::as_bytes(kKeyFormat), kv::as_bytes(version)));
  VESK_TRY(txn.put(table, kv::as_bytes(kKeyMinReader), kv::as_bytes(reader)));
  VESK_TRY(txn.put(table, kv::as_bytes(kKeyLastWriter), kv::as_bytes(kBuildVersion)));
  VESK_TRY(txn.put(table, kv::as_bytes(kKeyMigration), kv::as_bytes(kMigrationClean)));
  return {};
}

// The creator row only has to exist, since an older build may have written it. The others must
// match the text write_schema_rows would store, so a number with a plus sign parses but does not
// count as current.
bool schema_rows_current(kv::Txn& txn) {
  auto table = txn.open_table(kSchemaTable);
  if (!table || !*table) return false;
  const auto holds = [&](std::string_view key, std::string_view value) {
    auto text = txn.get_text(**table, kv::as_bytes(key));
    return text && *text && **text == value;
  };
  auto created = txn.get(**table, kv::as_bytes(kKeyCreatedBy));
  return created && *created && holds(kKeyFormat, std::to_string(kCurrentFormatVersion)) &&
         holds(kKeyMinReader, std::to_string(kMinReaderVersion)) && holds(kKeyLastWriter, kBuildVersion) &&
         holds(kKeyMigration, kMigrationClean);
}

bool is_nonempty_file(const std::filesystem::path& path) {
  const auto st = oslayer::file::status(path);
  return st && st->is_regular() && st->size > 0;
}

bool is_already_open_error(std::string_view display_text) {
  return display_text.find("already open") != std::string_view::npos;
}

// Only an "already open" failure is retried, after a pause; any other error returns at once. The
// last error is dereferenced after the loop, so kOpenAttempts must be at least 1.
CoreResult<std::shared_ptr<kv::Database>> open_database_retrying(std::string_view file_name, bool create,
                                                                 const std::filesystem::path& path) {
  (void)file_name;
  std::optional<CoreError> last;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    auto db = kv::Database::open(path, kv::OpenOptions{.create = create});
    if (db) return db;
    if (!is_already_open_error(db.error().to_string())) return fail(std::move(db).error());
    last = std::move(db).error();
    std::this_thread::sleep_for(kOpenRetryDelay);
  }
  return fail(std::move(*last));
}

CoreResult<std::shared_ptr<kv::Database>> check_schema_meta(const std::filesystem::path& path, bool create) {
  // Has to be asked before the open, because opening with create may itself produce a nonempty
  // file.
  const bool had_file = is_nonempty_file(path);
  std::shared_ptr<kv::Database> db = VESK_TRY(open_database_retrying(kWorkspaceDbName, create, path));

  RecordedFormat recorded;
  bool existing = false;
  {
    // The read transaction ends with this block, before the database is closed or written below.
    kv::ReadTxn txn = VESK_TRY(db->begin_read());
    existing = had_file && (table_exists(txn, "ws_meta_v2") || table_exists(txn, "ws_state"));
    recorded = read_recorded_format(txn);
  }
  const vesk_core::envelope::FormatCheck decision =
      VESK_TRY(vesk_core::envelope::check_format_version(guard_spec(kWorkspaceDbName), existing, recorded.format_version,
                                               recorded.min_reader_version));
  if (decision.kind == vesk_core::envelope::FormatCheck::Kind::NeedsUpgrade) {
    db.reset();  // the copy is taken of a closed file
    VESK_TRY(vesk_core::schema_guard::backup_before_upgrade(path, decision.version));
    db = VESK_TRY(open_database_retrying(kWorkspaceDbName, create, path));
  }

  // Reached without an upgrade too, so each successful call records this build as the last writer.
  kv::WriteTxn txn = VESK_TRY(db->begin_write());
  VESK_TRY(write_schema_rows(txn));
  VESK_TRY(txn.commit());
  return db;
}

}  // namespace vesk_oplog::schema
