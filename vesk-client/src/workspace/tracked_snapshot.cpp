/*
 * Converts the workspace state and tracked table to the snapshot bytes kept in the operation log,
 * and back. Encoding streams the table straight into JSON behind an envelope header and then packs
 * the result. Decoding first tries a direct read into a table and falls back to the general map
 * reader for anything unusual, so that reader also decides which error is reported. Restoring puts
 * a snapshot's entries back while keeping the manifests of the present table, since snapshots
 * carry none.
 */
#include "vesk-client/workspace/tracked_snapshot.hpp"

#include <array>
#include <utility>

#include "vesk-core/codec/json.hpp"
#include "vesk-core/envelope.hpp"
#include "vesk-oplog/schema.hpp"

namespace vesk_client::workspace {

namespace tracked_snapshot_impl {

namespace codec = vesk_core::codec;
namespace envelope = vesk_core::envelope;
using vesk_core::oplog_records::kOplogSchemaVersion;
using Buf = std::vector<std::uint8_t>;

// The snapshot's field names from its description, so the keys written here
// cannot drift from the ones the map route writes.
template <std::size_t I>
constexpr std::string_view field_name() {
  // The index is the field's position in the description, so reordering the fields there means
  // changing the reader and the writer below as well.
  return std::get<I>(codec::kDescription<WorkspaceSnapshot>.fields).name;
}

// The entries of the stored JSON read straight into a table; false when the
// text is not the form the client writes (or not valid), for the caller to
// read it through the map and report what the reader says.
bool read_plain_json(std::string_view text, TrackedSnapshot& out) {
  // On false, `out` may be half filled, so the caller has to throw it away.
  codec::JsonReader r(text);
  if (r.peek() != codec::JsonReader::Token::Object || !r.begin_object()) return false;
  std::array<bool, 5> seen{};
  bool first = true;
  bool done = false;
  std::string_view key;
  TrackedTable::Builder builder;
  while (true) {
    if (!r.next_member(first, key, done)) return false;
    if (done) break;
    // An index equal to the array's size stands for a key that matches no field.
    std::size_t idx = seen.size();
    if (key == field_name<0>()) idx = 0;
    else if (key == field_name<1>()) idx = 1;
    else if (key == field_name<2>()) idx = 2;
    else if (key == field_name<3>()) idx = 3;
    else if (key == field_name<4>()) idx = 4;
    if (idx == seen.size()) {
      if (!r.skip_value()) return false;
      continue;
    }
    // A field given twice is left to the map reader, so its rule for duplicates applies.
    if (seen[idx]) return false;
    seen[idx] = true;
    switch (idx) {
      case 0: if (!codec::read_json_value(r, out.base_rev)) return false; break;
      case 1: if (!codec::read_json_value(r, out.branch_path)) return false; break;
      case 3: if (!codec::read_json_value(r, out.changelists)) return false; break;
      case 4: if (!codec::read_json_value(r, out.dirty_blobs)) return false; break;
      // Only index 2, the entries, gets here, because unknown keys were skipped above.
      default: {
        if (r.peek() != codec::JsonReader::Token::Object || !r.begin_object()) return false;
        bool first_entry = true;
        bool entries_done = false;
        std::string path;
        WorkspaceEntrySnapshot entry;
        while (true) {
          std::string_view path_text;
          if (!r.next_member(first_entry, path_text, entries_done)) return false;
          if (entries_done) break;
          // A key out of order or twice: the map keeps the last value.
          if (!builder.accepts(path_text)) return false;
          // Copied because the path is needed again after the reader has moved on through the
          // value.
          path.assign(path_text);
          // Starts each entry afresh, so a field missing from the text cannot keep the value of
          // the path before.
          entry = WorkspaceEntrySnapshot{};
          if (!codec::read_json_value(r, entry)) return false;
          builder.add(path, &entry, {});
        }
      }
    }
  }
  if (!r.finish()) return false;
  out.entries = std::move(builder).finish();
  return true;
}

}  // namespace tracked_snapshot_impl

CoreResult<std::vector<std::uint8_t>> encode_tracked_snapshot_plain(const WorkspaceState& state,
                                                                    const TrackedTable& tracked,
                                                                    const DirtyBlobMap& dirty_blobs) {
  using namespace tracked_snapshot_impl;
  Buf out;
  // The entries' JSON is most of it: a few hundred bytes each.
  out.reserve(256 + tracked.entry_count() * 384);
  const auto header =
      envelope::RecordEnvelope{envelope::kStoredEnvelopeVersion, envelope::kCodecJson, kOplogSchemaVersion}.to_bytes();
  out.insert(out.end(), header.begin(), header.end());

  codec::JsonWriter<Buf> w(out, codec::JsonStyle::Compact);
  w.begin_object();
  bool first = true;
  w.key(first, field_name<0>());
  codec::write_json_value(w, state.base_rev);
  w.key(first, field_name<1>());
  codec::write_json_value(w, state.branch_path);
  w.key(first, field_name<2>());
  w.begin_object();
  bool first_entry = true;
  tracked.for_each([&](const TrackedTable::View& v) {
    // A path with only a manifest has no place in the snapshot. The rest are written in table
    // order, the rising order that the direct reader needs.
    if (!v.has_entry()) return;
    w.key(first_entry, v.path());
    codec::write_json_value(w, v.entry());
  });
  w.end_object(first_entry);
  w.key(first, field_name<3>());
  codec::write_json_value(w, state.changelists);
  w.key(first, field_name<4>());
  codec::write_json_value(w, dirty_blobs);
  w.end_object(first);

  // Checks the JSON alone, so the header bytes at the front are stepped over.
  VESK_TRY(envelope::detail::check_written_json(std::span<const std::uint8_t>(out).subspan(envelope::kHeaderSize)));
  return out;
}

CoreResult<std::vector<std::uint8_t>> encode_tracked_snapshot(const WorkspaceState& state,
                                                              const TrackedTable& tracked,
                                                              const DirtyBlobMap& dirty_blobs) {
  return vesk_oplog::oplog::pack_oplog_value(VESK_TRY(encode_tracked_snapshot_plain(state, tracked, dirty_blobs)));
}

CoreResult<TrackedSnapshot> decode_tracked_snapshot(std::span<const std::uint8_t> stored) {
  using namespace tracked_snapshot_impl;
  // Declared out here because `plain` may point into it and is read until the end of the direct
  // attempt.
  std::vector<std::uint8_t> scratch;
  const std::span<const std::uint8_t> plain = VESK_TRY(vesk_oplog::oplog::unpack_oplog_value(stored, scratch));
  const envelope::detail::StoredBody body =
      VESK_TRY(envelope::detail::open_stored(plain, kOplogSchemaVersion, vesk_oplog::schema::kOplogDbName));
  if (body.json) {
    TrackedSnapshot out;
    const std::string_view text(reinterpret_cast<const char*>(body.body.data()), body.body.size());
    if (read_plain_json(text, out)) return out;
  }
  // Starts again from the stored bytes, so nothing of a failed direct read gets into the result.
  WorkspaceSnapshot whole = VESK_TRY(vesk_oplog::oplog::decode_oplog_value(stored));
  TrackedSnapshot out;
  out.base_rev = whole.base_rev;
  out.branch_path = std::move(whole.branch_path);
  out.entries = TrackedTable::from_maps(whole.entries, {});
  out.changelists = std::move(whole.changelists);
  out.dirty_blobs = std::move(whole.dirty_blobs);
  return out;
}

CoreResult<EncodedSnapshot> encode_tracked_snapshot_record(const WorkspaceState& state, const TrackedTable& tracked,
                                                           const DirtyBlobMap& dirty_blobs) {
  EncodedSnapshot out;
  out.value = VESK_TRY(encode_tracked_snapshot(state, tracked, dirty_blobs));
  out.preserved = vesk_oplog::oplog::preserved_backups(dirty_blobs);
  return out;
}

CoreResult<vesk_core::oplog_records::WorkspaceOperation> record_tracked_operation(
    vesk_oplog::oplog::OpLog& log, std::string_view command, const EncodedSnapshot& pre, const EncodedSnapshot& post,
    std::optional<std::uint64_t> reverses_op_id, bool is_redo) {
  // Only the backups preserved by the earlier snapshot go to the log; those of `post` are not
  // passed on.
  return log.record_values(command, pre.value, post.value, pre.preserved, reverses_op_id, is_redo);
}

void restore_tracked_snapshot(WorkspaceState& state, TrackedTable& tracked, TrackedSnapshot snapshot) {
  state.base_rev = snapshot.base_rev;
  state.branch_path = std::move(snapshot.branch_path);
  state.changelists = std::move(snapshot.changelists);
  // Adds the default changelist only if the snapshot lacks it; an existing one keeps its
  // description.
  state.changelists.try_emplace(kDefaultChangelistId, kDefaultChangelistDescription);

  // The snapshot's entries and the table's manifests, merged in path order.
  tracked.compact();
  // The reader walks the base alone by id. After the compaction above, the base holds all the
  // paths and ids run from 0 to size() - 1.
  TrackedTable::Reader manifests(tracked);
  const auto count = static_cast<std::uint32_t>(tracked.size());
  std::uint32_t next = 0;
  TrackedTable::Builder builder;
  std::vector<std::uint8_t> manifest_bytes;
  const auto encode_manifest = [&](const TrackedTable::View& m) {
    manifest_bytes.clear();
    (void)encode_record_bin(m.manifest(), manifest_bytes);
  };
  // Paths of the old table before `path` that keep only their manifest.
  const auto manifests_before = [&](std::string_view path, bool to_end) {
    for (; next < count; ++next) {
      const TrackedTable::View m = manifests.at(next);
      // Leaves `next` on the first path not before `path`, where the caller looks for a match.
      if (!to_end && m.path() >= path) return;
      if (!m.has_manifest()) continue;
      encode_manifest(m);
      builder.add(m.path(), nullptr, manifest_bytes);
    }
  };
  snapshot.entries.for_each([&](const TrackedTable::View& v) {
    if (!v.has_entry()) return;
    // Say the old table has manifests for a, b and d, and the snapshot has entries b and c. At b,
    // a is added with its manifest alone and b then gets both parts. At c, d is not yet due, so c
    // is added without a manifest. The last call below adds d.
    manifests_before(v.path(), false);
    // Without this, a path with no manifest would take over the bytes of the one before.
    manifest_bytes.clear();
    if (next < count) {
      const TrackedTable::View m = manifests.at(next);
      if (m.path() == v.path()) {
        if (m.has_manifest()) encode_manifest(m);
        // Stepped over even without a manifest, so the path is not added a second time.
        ++next;
      }
    }
    const WorkspaceEntrySnapshot entry = v.entry();
    builder.add(v.path(), &entry, manifest_bytes);
  });
  manifests_before({}, true);
  // Replaced only now, because `manifests` has been reading the old table up to here.
  tracked = std::move(builder).finish();
}

}  // namespace vesk_client::workspace
