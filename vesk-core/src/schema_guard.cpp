#include "vesk-core/schema_guard.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_core::schema_guard {

namespace {

namespace fs = std::filesystem;
using oslayer::file::File;
using oslayer::file::OpenMode;

constexpr std::size_t kCopyBufferBytes = 1 << 20;

std::optional<std::string> utf8_text(const std::string& s) {
  if (!oslayer::utf8::is_valid(s)) return std::nullopt;
  return s;
}

std::string backup_name(const fs::path& db_path, std::uint32_t from_version) {
  const fs::path name = db_path.filename();
  std::optional<std::string> stem;
  std::optional<std::string> extension;
  if (!name.empty() && name != "." && name != "..") {
    if (const std::string s = name.stem().native(); !s.empty()) stem = utf8_text(s);
    // extension() keeps its dot; "db." has an empty extension, "db" none.
    if (const std::string e = name.extension().native(); !e.empty()) extension = utf8_text(e.substr(1));
  }
  return fmt::format("{}-v{}-{}-{}.{}", stem.value_or("vesk-db"), from_version,
                     oslayer::clock::compact_timestamp(oslayer::clock::utc_now()),
                     oslayer::random::uuid_v4_simple().substr(0, 6),
                     extension.value_or(kDefaultDbExtension));
}

CoreResult<void> copy_into(const fs::path& source, File& out) {
  auto in = VESK_TRY_IO(File::open(source, OpenMode::ReadOnly));
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  for (;;) {
    const std::size_t n = VESK_TRY_IO(in.read(buffer));
    if (n == 0) break;
    VESK_TRY_IO(out.write_all(std::span(buffer.data(), n)));
  }
  VESK_TRY_IO(out.sync_all());
  VESK_TRY_IO(out.close());
  return {};
}

void remove_temp(const fs::path& tmp) {
  auto removed = oslayer::file::remove_file(tmp);
  if (removed || removed.error().kind == oslayer::IoErrorKind::NotFound) return;
  fs_atomic::force_writable(tmp);
  (void)oslayer::file::remove_file(tmp);
}

}  // namespace

CoreResult<std::optional<fs::path>> backup_before_upgrade(const fs::path& db_path,
                                                          std::uint32_t from_version) {
  auto attrs = oslayer::attributes::get_attributes(db_path, true);
  if (!attrs) {
    if (attrs.error().kind == oslayer::IoErrorKind::NotFound) return std::optional<fs::path>();
    return fail(error::CoreError::from_io(std::move(attrs.error())));
  }
  if (attrs->size == 0) return std::optional<fs::path>();

  const fs::path parent = db_path.parent_path();
  const fs::path folder = (parent.empty() ? fs::path(".") : parent) / kBackupFolderName;
  VESK_TRY_IO(oslayer::dirs::create_dir_all(folder));

  const fs::path backup = folder / backup_name(db_path, from_version);
  const fs::path tmp = fs_atomic::temp_path_for(backup);
  auto out = VESK_TRY_IO(File::open(tmp, OpenMode::CreateNew));
  if (auto copied = copy_into(db_path, out); !copied) {
    out = File();
    remove_temp(tmp);
    return fail(std::move(copied.error()));
  }
  if (auto replaced = fs_atomic::atomic_replace(tmp, backup); !replaced) {
    remove_temp(tmp);
    return fail(std::move(replaced.error()));
  }
  return std::optional<fs::path>(backup);
}

}  // namespace vesk_core::schema_guard
