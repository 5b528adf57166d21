#pragma once
// The schema guard of the workspace databases. Both the workspace database
// and the operation log carry a `_vesk_schema_meta` table (text -> text):
//
//   created_by_version   "1.0.0"  written only when absent
//   format_version       "2"      every guarded open
//   min_reader_version   "2"      every guarded open
//   last_writer_version  "1.0.0"  every guarded open
//   migration_state      "clean"  every guarded open
//
// Every open reads the recorded versions first, refuses a format this build
// cannot read (the file left untouched), copies the file into
// "pre-upgrade-backups" before an older format is rewritten, and then writes
// the rows above in one transaction.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/envelope.hpp"
#include "vesk-core/error.hpp"
#include "vesk-oplog/kv.hpp"

namespace vesk_oplog::schema {

using vesk_core::CoreResult;

inline constexpr std::string_view kSchemaTable = "_vesk_schema_meta";
inline constexpr std::string_view kBuildVersion = "1.0.0";
inline constexpr std::uint32_t kCurrentFormatVersion = 2;
inline constexpr std::uint32_t kMinReaderVersion = 2;
inline constexpr std::uint32_t kMaxReadableFormatVersion = 2;

inline constexpr std::string_view kWorkspaceDbName = "workspace.mdb";
inline constexpr std::string_view kOplogDbName = "oplog.mdb";

// The "already open" retries: attempts and the pause after each failure.
inline constexpr int kOpenAttempts = 200;
inline constexpr std::chrono::milliseconds kOpenRetryDelay{15};

// The guard's settings for a database named `file_name` (2, readable up to 2).
vesk_core::envelope::SchemaSpec guard_spec(std::string_view file_name);

// A decimal u32, optionally behind one "+"; anything else is nothing.
std::optional<std::uint32_t> parse_recorded_version(std::string_view text);

struct RecordedFormat {
  std::optional<std::uint32_t> format_version;
  std::optional<std::uint32_t> min_reader_version;
};
// The recorded versions; a missing table, a missing or unreadable row and a
// value that does not parse all count as absent.
RecordedFormat read_recorded_format(kv::Txn& txn);

// Writes the five rows (created_by_version only when absent).
CoreResult<void> write_schema_rows(kv::WriteTxn& txn);
// Whether the rows already hold what write_schema_rows would write.
bool schema_rows_current(kv::Txn& txn);

// Whether data existed before an open: a regular file (links followed) of
// non-zero length; a failure to read its metadata means no.
bool is_nonempty_file(const std::filesystem::path& path);

// True when an error's display text says the file is held elsewhere.
bool is_already_open_error(std::string_view display_text);

// Opens one store file read-write (creating it when `create` is set),
// retrying while it is "already open" elsewhere: 200 attempts, 15 ms apart,
// then the last failure. Other failures return at once. `file_name` is for
// messages only.
CoreResult<std::shared_ptr<kv::Database>> open_database_retrying(std::string_view file_name, bool create,
                                                                 const std::filesystem::path& path);

// The guarded open of the workspace database. Without `create` the file
// must exist. A refused format is UnsupportedFormatVersion with nothing
// written; an upgrade first copies the file aside.
CoreResult<std::shared_ptr<kv::Database>> check_schema_meta(const std::filesystem::path& path, bool create);

}  // namespace vesk_oplog::schema
