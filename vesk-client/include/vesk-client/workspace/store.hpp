#pragma once
// The handle on a workspace's two databases, `.vesk/workspace.mdb` and
// `.vesk/oplog.mdb`, shared by every operation of the process.
//
// A database file can be open only once, and opening one runs the schema
// guard, so the process keeps a registry: canonical root -> weak references
// to the open pair. An open of a root whose pair is still held somewhere
// returns the same databases; the files close when the last handle goes.
// The registry's one mutex is held for a whole open, including the "already
// open" retries (up to 200 x 15 ms per database), so two opens of one root
// never open its files twice.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/error.hpp"
#include "vesk-oplog/kv.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;

// metadata_dir_name and workspace_db_file_name come from paths.hpp.
inline constexpr const char* kWorkspaceDbFile = kWorkspaceDbFileName;
inline constexpr const char* kOplogDbFile = "oplog.mdb";

struct WorkspaceStore {
  std::filesystem::path root;  // as the caller passed it
  std::shared_ptr<vesk_oplog::kv::Database> db;
  std::shared_ptr<vesk_oplog::oplog::OpLog> oplog;

  std::filesystem::path metadata_dir() const { return root / kMetadataDirName; }
};

// The process-wide registry of open workspace databases.
class WorkspaceStoreRegistry {
 public:
  static WorkspaceStoreRegistry& instance();

  CoreResult<WorkspaceStore> open(const std::filesystem::path& root);
  CoreResult<WorkspaceStore> create(const std::filesystem::path& root);

  // Entries alive now (for tests): at least one of the pair is still held.
  std::size_t live_entries();

 private:
  struct Entry {
    std::weak_ptr<vesk_oplog::kv::Database> db;
    std::weak_ptr<vesk_oplog::oplog::OpLog> oplog;
  };
  void prune_locked();

  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
};

// Opens an existing workspace: NotFound "No Vesk workspace found at {root}"
// when `.vesk/workspace.mdb` is missing.
CoreResult<WorkspaceStore> open_workspace_store(const std::filesystem::path& root);
// The same, boxed for handing between asynchronous tasks.
CoreResult<std::shared_ptr<WorkspaceStore>> open_workspace_store_shared(const std::filesystem::path& root);
// Creates `.vesk` and both databases of a new workspace.
CoreResult<WorkspaceStore> create_workspace_store(const std::filesystem::path& root);

}  // namespace vesk_client::workspace
