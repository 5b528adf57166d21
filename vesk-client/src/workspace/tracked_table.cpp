/*
 * Holds the tracked paths, each with an optional entry and an optional manifest, as a packed
 * sorted base plus an overlay of changes. The base shares path prefixes within blocks, stores
 * ordinary entries as small records and keeps the others whole in a side list. A write first
 * copies the path's base content into an overlay slot, and lookups try the overlay first, so a
 * slot fully replaces its base path. When the overlay grows large, it is merged with the base
 * through the builder, which needs paths in strictly rising order. Ids count base paths only and
 * lose their meaning after a merge.
 */
#include "vesk-client/workspace/tracked_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "vesk-core/codec/compact.hpp"

namespace vesk_client::workspace {

namespace {

namespace records = vesk_core::records;

// The scheduled states the workspace writes; any other text is kept whole.
constexpr std::array<std::string_view, 6> kStateNames = {"clean",    "added", "deleted",
                                                         "modified", "moved", "conflicted"};

// Bits of a record's flags, which add up: an executable, pinned file has 1 + 2 + 8 = 11.
constexpr std::uint8_t kHasEntry = 1;
constexpr std::uint8_t kExecutable = 2;
constexpr std::uint8_t kDehydrated = 4;
constexpr std::uint8_t kPinned = 8;

// The lock getters return references, so plain records need an empty value that outlives the call.
const std::optional<std::string> kNoText;

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The offset of the whole-file hash in a manifest's compact bytes: both forms
// begin with the variant index (one byte) and total_size (a varint).
struct ManifestHead {
  std::uint64_t total_size = 0;
  std::size_t hash_at = 0;
};
// Needs the bytes of a real manifest, not an empty span. A size of 200 is the single byte 200,
// with the hash at 2. A size of 300 is 0xFB 0x2C 0x01, read low byte first, with the hash at 4.
ManifestHead manifest_head(std::span<const std::uint8_t> b) {
  ManifestHead head;
  const std::uint8_t marker = b[1];
  std::size_t len = 0;
  if (marker <= 250) {
    head.total_size = marker;
    head.hash_at = 2;
    return head;
  }
  len = marker == 0xFB ? 2 : marker == 0xFC ? 4 : 8;
  for (std::size_t i = 0; i < len; ++i) head.total_size |= static_cast<std::uint64_t>(b[2 + i]) << (8 * i);
  head.hash_at = 2 + len;
  return head;
}

}  // namespace

// ---- views ----------------------------------------------------------------------

bool TrackedTable::View::has_entry() const {
  // A view with a slot reads the overlay; one without reads the base record of its id.
  return slot_ ? slot_->entry.has_value() : (table_->records_[id_].flags & kHasEntry) != 0;
}

// Answers for the base alone: a change waiting in the overlay does not show here.
bool TrackedTable::has_entry_at(std::uint32_t id) const { return (records_[id].flags & kHasEntry) != 0; }

bool TrackedTable::View::has_manifest() const {
  return slot_ ? slot_->manifest.has_value() : !table_->manifest_bytes(id_).empty();
}

TrackedTable::Kind TrackedTable::View::kind() const {
  // Ask has_entry() first: a slot's entry is dereferenced without a check.
  const WorkspaceEntrySnapshot* whole = slot_ ? &*slot_->entry : nullptr;
  if (!slot_) {
    const Record& r = table_->records_[id_];
    if (r.full == kNone) return static_cast<Kind>(r.kind);
    whole = &table_->full_[r.full];
  }
  // The order of Kind must match the order of the alternatives in the entry's variant.
  return static_cast<Kind>(whole->kind.value.index());
}

std::uint64_t TrackedTable::View::logical_size() const {
  const WorkspaceEntrySnapshot* whole = slot_ ? &*slot_->entry : nullptr;
  if (!slot_) {
    const Record& r = table_->records_[id_];
    if (r.full == kNone) return r.logical_size;
    whole = &table_->full_[r.full];
  }
  const auto* file = std::get_if<records::NodeKind::File>(&whole->kind.value);
  // Directories and symlinks have no size of their own and give 0.
  return file ? file->logical_size : 0;
}

// Tries the overlay slot, then the entry kept whole, then the plain record, where `plain_expr` may
// use `r`. What it returns can point into the slot or the side list, so it must not be kept across
// a change to the table.
#define VESK_TRACKED_FIELD(whole_expr, plain_expr)          \
  if (slot_) {                                              \
    const WorkspaceEntrySnapshot& whole = *slot_->entry;    \
    return whole_expr;                                      \
  }                                                         \
  const Record& r = table_->records_[id_];                  \
  if (r.full != kNone) {                                    \
    const WorkspaceEntrySnapshot& whole = table_->full_[r.full]; \
    return whole_expr;                                      \
  }                                                         \
  return plain_expr;

bool TrackedTable::View::is_dehydrated() const {
  VESK_TRACKED_FIELD(whole.is_dehydrated, (r.flags & kDehydrated) != 0)
}
std::string_view TrackedTable::View::scheduled_state() const {
  VESK_TRACKED_FIELD(std::string_view(whole.scheduled_state), kStateNames[r.state])
}
std::string_view TrackedTable::View::changelist_id() const {
  // A plain record needs no field for this, because append makes one only for entries in the
  // default changelist.
  VESK_TRACKED_FIELD(std::string_view(whole.changelist_id), std::string_view(kDefaultChangelistId))
}
const std::optional<std::string>& TrackedTable::View::lock_owner() const {
  VESK_TRACKED_FIELD(whole.lock_owner, kNoText)
}
const std::optional<std::string>& TrackedTable::View::lock_token() const {
  VESK_TRACKED_FIELD(whole.lock_token, kNoText)
}
bool TrackedTable::View::has_properties() const { VESK_TRACKED_FIELD(!whole.properties.empty(), false) }

std::string_view TrackedTable::View::symlink_target() const {
  const WorkspaceEntrySnapshot* whole = slot_ ? &*slot_->entry : nullptr;
  if (!slot_) {
    const Record& r = table_->records_[id_];
    // A symlink is not stored as a plain record, so a plain one has no target.
    if (r.full == kNone) return {};
    whole = &table_->full_[r.full];
  }
  const auto* link = std::get_if<records::NodeKind::Symlink>(&whole->kind.value);
  return link ? std::string_view(link->target_utf8) : std::string_view();
}

#undef VESK_TRACKED_FIELD

WorkspaceEntrySnapshot TrackedTable::View::entry() const {
  if (slot_) return *slot_->entry;
  // Records do not hold their path, so the view has to supply it for the rebuilt entry.
  return table_->entry_at(id_, path_);
}

std::uint64_t TrackedTable::View::manifest_total_size() const {
  if (slot_) return slot_->manifest->total_size();
  // Reads the size from the head of the bytes and spares decoding the whole manifest. The path
  // must have one.
  return manifest_head(table_->manifest_bytes(id_)).total_size;
}

Blake3Hash TrackedTable::View::manifest_whole_hash() const {
  if (slot_) return slot_->manifest->whole_file_blake3();
  const auto bytes = table_->manifest_bytes(id_);
  Blake3Hash hash;
  std::memcpy(hash.bytes.data(), bytes.data() + manifest_head(bytes).hash_at, Blake3Hash::size);
  return hash;
}

FileManifest TrackedTable::View::manifest() const {
  if (slot_) return *slot_->manifest;
  // The bytes were encoded from a manifest here, so they decode.
  return std::move(vesk_core::codec::decode_compact<FileManifest>(table_->manifest_bytes(id_))->value);
}

TrackedTable::View TrackedTable::Reader::at(std::uint32_t id) {
  const TrackedTable& t = *table_;
  // If blocks were 16 long and the reader stood at 18, id 20 would take two steps, 17 would start
  // again from 16, and 40 would start from 32.
  const std::uint32_t block = id - id % kRestartEvery;
  // Forward within the block from where we are; else from its first path.
  if (id_ == kNone || id < id_ || id_ < block) {
    id_ = block;
    path_.assign(t.suffix(block));
  }
  while (id_ < id) {
    ++id_;
    // Cut back to the shared part, then extended: from "src/a.c" with 4 shared bytes, "src/" plus
    // "b.c" gives "src/b.c".
    path_.resize(t.shared_[id_]);
    path_.append(t.suffix(id_));
  }
  View v;
  v.table_ = table_;
  v.path_ = path_;
  v.id_ = id;
  return v;
}

// Finds a path's base id and is cheapest when paths are asked for in rising order. Overlay changes
// are not seen.
std::optional<std::uint32_t> TrackedTable::PathIds::find(std::string_view path) {
  const std::uint32_t n = static_cast<std::uint32_t>(table_->base_size());
  // Forward from the last place, a few steps; else a search.
  for (int step = 0; step < 8 && next_ < n; ++step) {
    const View v = reader_.at(next_);
    const int order = v.path().compare(path);
    if (order == 0) return next_++;
    // Suppose the place is at d and the path before it is b. Asking for c proves it absent at
    // once, while asking for a came out of order and needs the search.
    if (order > 0) {
      // Past it: the path is absent, or came out of order.
      if (next_ == 0 || reader_.at(next_ - 1).path() < path) return std::nullopt;
      break;
    }
    ++next_;
  }
  const auto [id, found] = table_->locate(path);
  // After a miss, stands where the path would have been, so the next larger path is still found by
  // stepping forward.
  next_ = found ? id + 1 : id;
  if (!found) return std::nullopt;
  return id;
}

// ---- building ---------------------------------------------------------------------

void TrackedTable::append(std::string_view path, const WorkspaceEntrySnapshot* entry,
                          std::span<const std::uint8_t> manifest_compact, std::string_view previous) {
  // The number of paths so far is the new path's id, so it must be read before anything is pushed.
  const std::size_t id = base_size();
  // The first path of a block is stored whole, so a search can compare it without rebuilding
  // others.
  std::size_t shared = id % kRestartEvery == 0 ? 0 : common_prefix(previous, path);
  // The count is kept in 16 bits. Bytes shared beyond 65535 are simply written out again, so no
  // path is cut short.
  shared = std::min<std::size_t>(shared, 0xFFFF);
  shared_.push_back(static_cast<std::uint16_t>(shared));
  text_.append(path.substr(shared));
  // Each path adds the end of its text, and the next path's text begins there.
  offsets_.push_back(text_origin_ + text_.size());
  manifest_bytes_.insert(manifest_bytes_.end(), manifest_compact.begin(), manifest_compact.end());
  // Pushed even without a manifest: two equal offsets in a row are how an absent one is
  // recognised.
  manifest_offsets_.push_back(manifest_bytes_.size());

  Record r;
  if (entry != nullptr) {
    r.flags |= kHasEntry;
    ++base_entries_;
    const WorkspaceEntrySnapshot& e = *entry;
    const auto* file = std::get_if<records::NodeKind::File>(&e.kind.value);
    const auto* dir = std::get_if<records::NodeKind::Directory>(&e.kind.value);
    const auto state = std::find(kStateNames.begin(), kStateNames.end(), e.scheduled_state);
    // The path a/b may have the repo path "a/b" or "/a/b" and still be plain; with any other, the
    // entry is kept whole.
    const bool repo_is_key = e.repo_path == path;
    const bool repo_is_rooted_key =
        !repo_is_key && e.repo_path.size() == path.size() + 1 && e.repo_path[0] == '/' &&
        std::string_view(e.repo_path).substr(1) == path;
    // Plain means that entry_at can rebuild the entry from the record alone. A new field in the
    // snapshot must be stored in the record or tested here, or it would be lost without notice.
    const bool plain = e.rel_path == path && (repo_is_key || repo_is_rooted_key) &&
                       ((file && !file->evicted_by_retention) || dir) && e.properties.empty() &&
                       e.changelist_id == kDefaultChangelistId && !e.lock_token && !e.lock_owner &&
                       state != kStateNames.end() && !e.moved_from;
    r.node_id_lo = static_cast<std::uint64_t>(e.node_id);
    r.node_id_hi = static_cast<std::uint64_t>(e.node_id >> 64);
    if (plain) {
      if (file) {
        r.kind = static_cast<std::uint8_t>(Kind::File);
        r.hash = file->manifest_hash;
        r.logical_size = file->logical_size;
        if (file->executable) r.flags |= kExecutable;
      } else {
        r.kind = static_cast<std::uint8_t>(Kind::Directory);
        r.hash = dir->entries_btree_root;
      }
      r.state = static_cast<std::uint8_t>(state - kStateNames.begin());
      if (e.is_dehydrated) r.flags |= kDehydrated;
      if (e.is_pinned) r.flags |= kPinned;
      r.repo_form = repo_is_key ? 0 : 1;
    } else {
      // The record points at the copy by its place in the list, and this index is what marks it as
      // not plain.
      r.full = static_cast<std::uint32_t>(full_.size());
      full_.push_back(e);
    }
  }
  // A path with only a manifest gets a record too, so one id fits all the arrays.
  records_.push_back(r);
}

void TrackedTable::Builder::reserve(std::size_t paths, std::size_t path_bytes, std::size_t manifest_bytes) {
  TrackedTable* t = out();
  t->shared_.reserve(paths);
  // One more than the paths, for the offset that opens the first text.
  t->offsets_.reserve(paths + 1);
  t->records_.reserve(paths);
  t->manifest_offsets_.reserve(paths + 1);
  t->text_.reserve(path_bytes);
  t->manifest_bytes_.reserve(manifest_bytes);
}

void TrackedTable::Builder::start_texts_at(PathOffset origin) {
  TrackedTable* t = out();
  t->text_origin_ = origin;
  // Drops all offsets gathered so far, so it has to come before the first path is added.
  t->offsets_.assign(1, origin);
}

TrackedTable* TrackedTable::Builder::out() {
  if (!table_) table_.emplace();
  return &*table_;
}

bool TrackedTable::Builder::accepts(std::string_view path) const {
  // After b, both b and a are refused. The add calls do not check this themselves, so input of
  // unknown order should be asked about here first.
  return !table_ || table_->base_size() == 0 || last_ < path;
}

void TrackedTable::Builder::add(std::string_view path, const WorkspaceEntrySnapshot* entry,
                                std::span<const std::uint8_t> manifest_compact) {
  TrackedTable* t = out();
  t->append(path, entry, manifest_compact, last_);
  last_.assign(path);
}

void TrackedTable::Builder::add(std::string_view path, const PlainEntry& entry,
                                std::span<const std::uint8_t> manifest_compact) {
  TrackedTable* t = out();
  // Passing no entry makes append write the path, the manifest and a bare record, which is then
  // filled in below. The caller vouches that the entry is plain and that its state is an index
  // from plain_state.
  t->append(path, nullptr, manifest_compact, last_);
  last_.assign(path);
  // As append makes the record of such an entry.
  Record& r = t->records_.back();
  r.flags |= kHasEntry;
  // append counted no entry for this path, so it is counted here.
  ++t->base_entries_;
  r.node_id_lo = static_cast<std::uint64_t>(entry.node_id);
  r.node_id_hi = static_cast<std::uint64_t>(entry.node_id >> 64);
  r.kind = static_cast<std::uint8_t>(entry.kind);
  r.hash = entry.hash;
  if (entry.kind == Kind::File) {
    r.logical_size = entry.logical_size;
    if (entry.executable) r.flags |= kExecutable;
  }
  r.state = entry.state;
  if (entry.dehydrated) r.flags |= kDehydrated;
  if (entry.pinned) r.flags |= kPinned;
  r.repo_form = entry.repo_rooted ? 1 : 0;
}

// Gives the index stored in a record, such as 4 for "moved", or nothing for text that only a whole
// entry can keep.
std::optional<std::uint8_t> TrackedTable::plain_state(std::string_view name) {
  const auto state = std::find(kStateNames.begin(), kStateNames.end(), name);
  if (state == kStateNames.end()) return std::nullopt;
  return static_cast<std::uint8_t>(state - kStateNames.begin());
}

TrackedTable TrackedTable::Builder::finish() && {
  TrackedTable t = table_ ? std::move(*table_) : TrackedTable{};
  table_.reset();
  // Room kept that is a small share of a buffer stays: the move to one of
  // the exact size copies it all (a table reserved from an estimate).
  const auto shrink = [](auto& v) {
    // With a capacity of 1600 the limit is 100: a size of 1520 leaves 80 spare and stays, while
    // 1400 leaves 200 and is shrunk.
    if (v.capacity() - v.size() > v.capacity() / 16) v.shrink_to_fit();
  };
  shrink(t.text_);
  shrink(t.shared_);
  shrink(t.offsets_);
  shrink(t.records_);
  shrink(t.manifest_bytes_);
  shrink(t.manifest_offsets_);
  shrink(t.full_);
  // A new table has no overlay yet, so the live counts start equal to those of the base.
  t.live_ = t.base_size();
  t.live_entries_ = t.base_entries_;
  return t;
}

TrackedTable TrackedTable::from_maps(const std::map<std::string, WorkspaceEntrySnapshot>& entries,
                                     const std::map<std::string, FileManifest>& manifests) {
  Builder builder;
  auto e = entries.begin();
  auto m = manifests.begin();
  std::vector<std::uint8_t> bytes;
  while (e != entries.end() || m != manifests.end()) {
    // Both flags are true only when the two maps stand at the same path, which then becomes one
    // row with both parts. Otherwise the smaller path goes first, alone.
    const bool take_e = e != entries.end() && (m == manifests.end() || e->first <= m->first);
    const bool take_m = m != manifests.end() && (e == entries.end() || m->first <= e->first);
    const std::string& path = take_e ? e->first : m->first;
    // Cleared for each path, so one without a manifest is added with an empty span.
    bytes.clear();
    if (take_m) (void)encode_record_bin(m->second, bytes);
    builder.add(path, take_e ? &e->second : nullptr, bytes);
    if (take_e) ++e;
    if (take_m) ++m;
  }
  return std::move(builder).finish();
}

// Gives a table that is already built its manifests in one forward pass. They are gathered to the
// side, and the table must not change until finish() puts them in.
TrackedTable::ManifestFiller::ManifestFiller(TrackedTable& table) : table_(table) {
  offsets_.reserve(table.base_size() + 1);
  if (table.base_size() > 0) current_ = table.path_at(0);
}

void TrackedTable::ManifestFiller::step(bool with_manifest) {
  // A path without a manifest repeats the current end, which makes its span empty. For a path with
  // one, add has already pushed the offset.
  if (!with_manifest) offsets_.push_back(bytes_.size());
  if (++next_ < table_.base_size()) {
    current_.resize(table_.shared_[next_]);
    current_.append(table_.suffix(next_));
  }
}

bool TrackedTable::ManifestFiller::add(std::string_view path, std::span<const std::uint8_t> manifest_compact) {
  // A path that repeats or goes back is refused, since the walk cannot return to it.
  if (given_any_ && path <= last_) return false;
  given_any_ = true;
  last_.assign(path);
  // Paths before this one have no manifest: the manifests come in path order.
  while (next_ < table_.base_size() && current_ < path) step(false);
  // The path is not in the base. The walk has already moved past the smaller paths, so they can no
  // longer be given a manifest.
  if (next_ == table_.base_size() || current_ != path) return false;
  bytes_.insert(bytes_.end(), manifest_compact.begin(), manifest_compact.end());
  offsets_.push_back(bytes_.size());
  step(true);
  return true;
}

// Closes the remaining paths without manifests. Until this runs, the table still has its old ones.
void TrackedTable::ManifestFiller::finish() {
  while (next_ < table_.base_size()) step(false);
  bytes_.shrink_to_fit();
  // Bytes and offsets are replaced together, because the offsets mean nothing for other bytes.
  table_.manifest_bytes_ = std::move(bytes_);
  table_.manifest_offsets_ = std::move(offsets_);
}

// ---- reading ------------------------------------------------------------------------

std::string TrackedTable::path_at(std::uint32_t id) const {
  // Only a block's first path is stored whole, so rebuilding begins there.
  const std::uint32_t start = id - id % kRestartEvery;
  std::string path(suffix(start));
  for (std::uint32_t i = start + 1; i <= id; ++i) {
    path.resize(shared_[i]);
    path.append(suffix(i));
  }
  return path;
}

// Returns the id and true, or the id the path would take and false. A binary search over the first
// paths of the blocks picks one block, which is then read path by path.
std::pair<std::uint32_t, bool> TrackedTable::locate(std::string_view path) const {
  const std::size_t n = base_size();
  if (n == 0) return {0, false};
  const auto restart_text = [&](std::size_t block) {
    const std::size_t id = block * kRestartEvery;
    return suffix(static_cast<std::uint32_t>(id));
  };
  // The first block whose first path is past `path`.
  std::size_t lo = 0;
  // Rounded up, so a last block that is not full counts too: 33 paths in blocks of 16 would make
  // 3.
  std::size_t hi = (n + kRestartEvery - 1) / kRestartEvery;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (restart_text(mid) <= path)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The path sorts before the very first one.
  if (lo == 0) return {0, false};
  std::uint32_t id = static_cast<std::uint32_t>((lo - 1) * kRestartEvery);
  const std::uint32_t block_end = static_cast<std::uint32_t>(std::min(n, lo * kRestartEvery));
  std::string current(restart_text(lo - 1));
  for (;;) {
    const int order = std::string_view(current).compare(path);
    if (order == 0) return {id, true};
    if (order > 0) return {id, false};
    // The next block is known to begin past `path`, so reaching the end of this one settles that
    // it is absent.
    if (++id == block_end) return {id, false};
    current.resize(shared_[id]);
    current.append(suffix(id));
  }
}

// The reverse of the plain case in append. Fields not set here keep the snapshot's defaults, so
// the two must be changed together.
WorkspaceEntrySnapshot TrackedTable::entry_at(std::uint32_t id, std::string_view path) const {
  const Record& r = records_[id];
  if (r.full != kNone) return full_[r.full];
  WorkspaceEntrySnapshot e;
  e.rel_path = std::string(path);
  e.repo_path = r.repo_form == 0 ? std::string(path) : "/" + std::string(path);
  // Widened before the shift, because shifting a 64-bit value by 64 is undefined.
  e.node_id = (static_cast<unsigned __int128>(r.node_id_hi) << 64) | r.node_id_lo;
  if (r.kind == static_cast<std::uint8_t>(Kind::Directory)) {
    e.kind = records::NodeKind::Directory{.entries_btree_root = r.hash};
  } else {
    e.kind = records::NodeKind::File{.manifest_hash = r.hash,
                                     .logical_size = r.logical_size,
                                     .executable = (r.flags & kExecutable) != 0,
                                     .evicted_by_retention = std::nullopt};
  }
  e.is_dehydrated = (r.flags & kDehydrated) != 0;
  e.is_pinned = (r.flags & kPinned) != 0;
  e.scheduled_state = std::string(kStateNames[r.state]);
  return e;
}

std::span<const std::uint8_t> TrackedTable::manifest_bytes(std::uint32_t id) const {
  return std::span<const std::uint8_t>(manifest_bytes_.data() + manifest_offsets_[id],
                                       manifest_offsets_[id + 1] - manifest_offsets_[id]);
}

// Counts paths with an entry or a manifest, overlay included, without walking the table.
std::size_t TrackedTable::size() const { return live_; }
std::size_t TrackedTable::entry_count() const { return live_entries_; }

std::optional<TrackedTable::View> TrackedTable::find(std::string_view path) const {
  View v;
  v.table_ = this;
  if (const auto it = overlay_.find(path); it != overlay_.end()) {
    // An empty slot marks an erased path. Falling through to the base here would bring it back.
    if (!it->second.entry && !it->second.manifest) return std::nullopt;
    v.path_ = it->first;
    v.slot_ = &it->second;
    return v;
  }
  const auto [id, found] = locate(path);
  if (!found) return std::nullopt;
  v.path_ = path;
  v.id_ = id;
  return v;
}

bool TrackedTable::contains_entry(std::string_view path) const {
  const auto v = find(path);
  return v && v->has_entry();
}

std::optional<WorkspaceEntrySnapshot> TrackedTable::entry(std::string_view path) const {
  const auto v = find(path);
  if (!v || !v->has_entry()) return std::nullopt;
  return v->entry();
}

std::optional<FileManifest> TrackedTable::manifest(std::string_view path) const {
  const auto v = find(path);
  if (!v || !v->has_manifest()) return std::nullopt;
  return v->manifest();
}

std::map<std::string, WorkspaceEntrySnapshot> TrackedTable::entries() const {
  std::map<std::string, WorkspaceEntrySnapshot> out;
  for_each([&](const View& v) {
    // Paths arrive in rising order, so the hint at the end makes each insertion cheap.
    if (v.has_entry()) out.emplace_hint(out.end(), std::string(v.path()), v.entry());
  });
  return out;
}

std::map<std::string, FileManifest> TrackedTable::manifests() const {
  std::map<std::string, FileManifest> out;
  for_each([&](const View& v) {
    if (v.has_manifest()) out.emplace_hint(out.end(), std::string(v.path()), v.manifest());
  });
  return out;
}

bool operator==(const TrackedTable& a, const TrackedTable& b) {
  // Compares content, not layout: a table with changes in its overlay equals its compacted form.
  // Both are expanded into maps, which is costly for large tables, so the sizes are compared
  // first.
  return a.size() == b.size() && a.entries() == b.entries() && a.manifests() == b.manifests();
}

// ---- changing -------------------------------------------------------------------------

TrackedOverlaySlot& TrackedTable::slot_for(std::string_view path) {
  auto it = overlay_.find(path);
  if (it != overlay_.end()) return it->second;
  TrackedOverlaySlot slot;
  if (const auto [id, found] = locate(path); found) {
    View v;
    v.table_ = this;
    v.path_ = path;
    v.id_ = id;
    if (v.has_entry()) slot.entry = v.entry();
    if (v.has_manifest()) slot.manifest = v.manifest();
  }
  return overlay_.emplace(std::string(path), std::move(slot)).first->second;
}

namespace {
struct Counts {
  bool live = false;
  bool entry = false;
};
Counts counts_of(const TrackedOverlaySlot& s) { return {s.entry || s.manifest, s.entry.has_value()}; }
}  // namespace

// Applies a change to the path's slot and corrects the live counts by the difference. Giving an
// entry to a path that had only a manifest leaves live_ as it was and raises live_entries_ by one.
#define VESK_TRACKED_CHANGE(path, change)                                          \
  TrackedOverlaySlot& slot = slot_for(path);                                       \
  const Counts before = counts_of(slot);                                           \
  change;                                                                          \
  const Counts after = counts_of(slot);                                            \
  live_ = live_ - (before.live ? 1 : 0) + (after.live ? 1 : 0);                     \
  live_entries_ = live_entries_ - (before.entry ? 1 : 0) + (after.entry ? 1 : 0);

void TrackedTable::put_entry(std::string_view path, WorkspaceEntrySnapshot entry) {
  VESK_TRACKED_CHANGE(path, slot.entry = std::move(entry))
  maybe_compact();
}

void TrackedTable::put_manifest(std::string_view path, FileManifest manifest) {
  VESK_TRACKED_CHANGE(path, slot.manifest = std::move(manifest))
  maybe_compact();
}

bool TrackedTable::erase(std::string_view path) {
  // Checked first, so erasing an unknown path does not leave a useless empty slot behind.
  if (!find(path)) return false;
  // The emptied slot stays and hides the base path until the next merge. The extra parentheses
  // keep the comma from splitting the macro's argument.
  VESK_TRACKED_CHANGE(path, (slot.entry.reset(), slot.manifest.reset()))
  maybe_compact();
  return true;
}

bool TrackedTable::erase_manifest(std::string_view path) {
  const auto v = find(path);
  if (!v || !v->has_manifest()) return false;
  VESK_TRACKED_CHANGE(path, slot.manifest.reset())
  maybe_compact();
  return true;
}

#undef VESK_TRACKED_CHANGE

// Moves a path and all below it and returns how many moved: from a to b, "a/x" becomes "b/x".
std::size_t TrackedTable::move(std::string_view from, std::string_view to) {
  if (from.empty() || from == to) return 0;
  struct Moved {
    std::string path;
    std::optional<WorkspaceEntrySnapshot> entry;
    std::optional<FileManifest> manifest;
  };
  std::vector<Moved> moved;
  // `from` and the paths below it: from the place of `from` on, up to the
  // first path past "from/" ('/' + 1 is '0').
  const std::string stop = std::string(from) + '0';
  // Matches are collected first, since erasing and putting change the table that is being walked.
  for_each([&](const View& v) -> bool {
    if (v.path() >= stop) return false;
    const bool below = v.path().size() > from.size() && v.path().starts_with(from) && v.path()[from.size()] == '/';
    // "a.txt" sorts between "a" and "a/x" without lying below a, so it is passed over and the walk
    // goes on.
    if (v.path() != from && !below) return true;
    Moved m{std::string(v.path()), std::nullopt, std::nullopt};
    if (v.has_entry()) m.entry = v.entry();
    if (v.has_manifest()) m.manifest = v.manifest();
    moved.push_back(std::move(m));
    return true;
  });
  // All old paths go before any new one is put. Moving a to "a/b" shows why: erasing the old "a/b"
  // later would remove what a had just become.
  for (const Moved& m : moved) erase(m.path);
  for (Moved& m : moved) {
    const std::string path = std::string(to) + m.path.substr(from.size());
    if (m.entry) {
      // Only rel_path follows the move. The repo path keeps its old value, so such an entry is
      // usually kept whole from then on.
      m.entry->rel_path = path;
      put_entry(path, std::move(*m.entry));
    }
    if (m.manifest) put_manifest(path, std::move(*m.manifest));
  }
  return moved.size();
}

void TrackedTable::maybe_compact() {
  // A base of 80000 paths allows 10000 slots, and one below 8192 allows 1024. As a put or an erase
  // can trigger the merge, views and ids must not be held across one.
  if (overlay_.size() > std::max<std::size_t>(1024, base_size() / 8)) compact();
}

void TrackedTable::compact() {
  if (overlay_.empty()) return;
  // Built to the side and assigned at the end, because the views below still read the old base and
  // overlay.
  Builder builder;
  builder.reserve(live_, text_.size());
  builder.start_texts_at(text_origin_);
  std::vector<std::uint8_t> bytes;
  for_each([&](const View& v) {
    if (v.slot_ == nullptr) {
      // A base path: its record and bytes copied as they are.
      const Record& r = records_[v.id_];
      std::optional<WorkspaceEntrySnapshot> whole;
      // A path with only a manifest stays without an entry.
      if ((r.flags & kHasEntry) != 0) whole = entry_at(v.id_, v.path());
      builder.add(v.path(), whole ? &*whole : nullptr, manifest_bytes(v.id_));
      return;
    }
    bytes.clear();
    if (v.slot_->manifest) (void)encode_record_bin(*v.slot_->manifest, bytes);
    builder.add(v.path(), v.slot_->entry ? &*v.slot_->entry : nullptr, bytes);
  });
  *this = std::move(builder).finish();
}

}  // namespace vesk_client::workspace
