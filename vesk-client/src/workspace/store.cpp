/*
 * Opens a workspace's database and operation log as one pair and shares that pair within the
 * process. The registry holds only weak references under the workspace's canonical path, so the
 * stores handed out decide how long the files stay open. Opening reuses a pair that is still
 * alive, while creating makes the directory and opens both files itself. Both work under one mutex
 * and drop dead entries before they go on.
 */
#include "vesk-client/workspace/store.hpp"

#include <thread>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "vesk-oplog/schema.hpp"

namespace vesk_client::workspace {

using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

struct Paths {
  std::filesystem::path meta;
  std::filesystem::path db;
  std::filesystem::path oplog;
};

Paths paths_for(const std::filesystem::path& root) {
  Paths p;
  p.meta = root / kMetadataDirName;
  p.db = p.meta / kWorkspaceDbFile;
  p.oplog = p.meta / kOplogDbFile;
  return p;
}

// Two spellings of one directory should meet in one entry, hence the canonical path. If it cannot
// be resolved, the path as given serves as the key.
std::filesystem::path registry_key(const std::filesystem::path& root) {
  auto canonical = oslayer::file::canonicalize(root);
  return canonical ? *canonical : root;
}

// The operation log, waiting while its file is still held elsewhere.
CoreResult<std::shared_ptr<vesk_oplog::oplog::OpLog>> init_oplog_retrying(const std::filesystem::path& path) {
  std::optional<CoreError> last;
  for (int attempt = 0; attempt < vesk_oplog::schema::kOpenAttempts; ++attempt) {
    auto log = vesk_oplog::oplog::init_oplog_db(path);
    if (log) return log;
    // Only "already open" is worth waiting for; any other error goes back at once.
    if (!vesk_oplog::schema::is_already_open_error(log.error().to_string())) return fail(std::move(log).error());
    last = std::move(log).error();
    std::this_thread::sleep_for(vesk_oplog::schema::kOpenRetryDelay);
  }
  return fail(std::move(*last));
}

}  // namespace

WorkspaceStoreRegistry& WorkspaceStoreRegistry::instance() {
  static WorkspaceStoreRegistry registry;
  return registry;
}

void WorkspaceStoreRegistry::prune_locked() {
  // An entry stays while either half is alive, and open then deals with the half that is gone.
  std::erase_if(entries_, [](const auto& kv) { return kv.second.db.expired() && kv.second.oplog.expired(); });
}

std::size_t WorkspaceStoreRegistry::live_entries() {
  std::lock_guard lock(mutex_);
  prune_locked();
  return entries_.size();
}

CoreResult<WorkspaceStore> WorkspaceStoreRegistry::open(const std::filesystem::path& root) {
  const Paths p = paths_for(root);
  // Checked before the lock is taken, so opening a directory without a workspace leaves the
  // registry alone.
  const auto db_file = oslayer::file::status(p.db);
  if (!db_file || !db_file->exists())
    return fail(CoreError::not_found(fmt::format("No Vesk workspace found at {}", root.string())));
  const std::filesystem::path key = registry_key(root);

  std::lock_guard lock(mutex_);
  prune_locked();
  if (auto it = entries_.find(key); it != entries_.end()) {
    // Both are turned into owning pointers before the test, so neither can expire between the
    // check and the return.
    auto db = it->second.db.lock();
    auto log = it->second.oplog.lock();
    if (db && log) return WorkspaceStore{root, std::move(db), std::move(log)};
    // Half of the pair is gone: open both again. The half still held
    // answers "already open" until its holder lets go.
  }
  auto db = VESK_TRY(vesk_oplog::schema::check_schema_meta(p.db, false));
  auto log = VESK_TRY(init_oplog_retrying(p.oplog));
  // Stored before the moves below empty `db` and `log`. The entry itself keeps neither file open.
  entries_[key] = Entry{db, log};
  return WorkspaceStore{root, std::move(db), std::move(log)};
}

CoreResult<WorkspaceStore> WorkspaceStoreRegistry::create(const std::filesystem::path& root) {
  const Paths p = paths_for(root);
  // Making the directory first means the root exists by the time its key is resolved, so a later
  // open finds the same key.
  if (auto made = oslayer::dirs::create_dir_all(p.meta); !made) return fail(CoreError::from_io(std::move(made).error()));
  const std::filesystem::path key = registry_key(root);

  std::lock_guard lock(mutex_);
  prune_locked();
  auto db = VESK_TRY(vesk_oplog::schema::check_schema_meta(p.db, true));
  // Unlike open, this tries the log once and does not wait for another holder.
  auto log = VESK_TRY(vesk_oplog::oplog::init_oplog_db(p.oplog));
  entries_[key] = Entry{db, log};
  return WorkspaceStore{root, std::move(db), std::move(log)};
}

CoreResult<WorkspaceStore> open_workspace_store(const std::filesystem::path& root) {
  return WorkspaceStoreRegistry::instance().open(root);
}

CoreResult<std::shared_ptr<WorkspaceStore>> open_workspace_store_shared(const std::filesystem::path& root) {
  auto store = VESK_TRY(open_workspace_store(root));
  return std::make_shared<WorkspaceStore>(std::move(store));
}

CoreResult<WorkspaceStore> create_workspace_store(const std::filesystem::path& root) {
  return WorkspaceStoreRegistry::instance().create(root);
}

}  // namespace vesk_client::workspace
