// Operation-log records: their exact JSON, the lenient reader family, the
// compact layouts and the stored forms behind the envelope.

#include "vesk-core/oplog_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/envelope.hpp"

namespace oplog_records_test {

using namespace vesk_core;
using Bytes = std::vector<std::uint8_t>;

vesk_core::hash::Blake3Hash filled(std::uint8_t b) {
  vesk_core::hash::Blake3Hash h;
  h.bytes.fill(b);
  return h;
}

// Spells filled(b) as the compact writer does: 32 decimal numbers with no spaces. to_string widens
// b to int, so 255 comes out as digits and not as a character.
std::string hash_json(std::uint8_t b) {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(b);
  return s + "]";
}

// Joins byte runs so that an expected layout can be listed piece by piece. Bytes(32, 1) needs its
// parentheses: it is 32 bytes of value 1, where braces would make two bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class T>
std::string json_error(std::string_view text) {
  auto r = codec::read_json<T>(text);
  return r ? "<ok>" : r.error().message;
}

constexpr unsigned __int128 kMaxU128 = ~static_cast<unsigned __int128>(0);

// Moves the fields away from the defaults that the empty-input test checks, so a codec that
// dropped one would give an unequal record after a round trip.
vesk_core::oplog_records::WorkspaceEntrySnapshot sample_entry(std::string rel) {
  vesk_core::oplog_records::WorkspaceEntrySnapshot e;
  e.rel_path = rel;
  e.repo_path = "/" + rel;
  e.node_id = kMaxU128;
  e.kind = vesk_core::records::NodeKind::File{filled(3), 1234, true,
                          vesk_core::records::EvictionMetadata{"keep-last-5", -20, 99, filled(4)}};
  e.properties = {{"vesk:lock-policy", {'A', 'u', 't', 'o'}}, {"empty", {}}};
  e.changelist_id = "art";
  e.lock_token = "tok";
  e.lock_owner = "ana";
  e.is_dehydrated = true;
  e.scheduled_state = "awaiting-review";  // not a state the workspace writes
  e.moved_from = "old/" + rel;
  return e;
}

vesk_core::oplog_records::WorkspaceSnapshot sample_snapshot() {
  vesk_core::oplog_records::WorkspaceSnapshot s;
  s.base_rev = 41;
  s.branch_path = "feature/ui";
  s.entries.emplace("b.txt", sample_entry("b.txt"));
  vesk_core::oplog_records::WorkspaceEntrySnapshot dir;
  // Sets only the path and the kind, so the snapshot also covers a directory and unset optionals
  // next to the full entry.
  dir.rel_path = "art";
  dir.kind = vesk_core::records::NodeKind::Directory{filled(9)};
  s.entries.emplace("art", dir);
  s.changelists = {{"default", "Default Changelist"}, {"art", "Textures"}};

  // The two chunks give 10 + 5 = 15 bytes, which the reference, the manifest and backup.size
  // repeat. The leaf must be complete before leaf.hash() is taken, since that hash serves both as
  // the reference and as the key in leaves.
  vesk_core::records::ChunkTreeLeaf leaf{{vesk_core::records::ChunkDescriptor{filled(5), 0, 10}, vesk_core::records::ChunkDescriptor{filled(6), 10, 5}}};
  vesk_core::oplog_records::DirtyBlobBackup backup;
  backup.rel_path = "b.txt";
  backup.manifest = vesk_core::records::FileManifest::TwoLevel{15, filled(7), {vesk_core::records::ChunkTreeLeafRef{leaf.hash(), 0, 15, 2}}};
  backup.leaves = {{leaf.hash(), leaf}};
  backup.whole_blake3 = filled(7);
  backup.size = 15;
  s.dirty_blobs.emplace("b.txt", backup);
  return s;
}

// Checks both empty forms against T{}, then that codec::expecting and the record's own expecting()
// agree. The trace names the record, because a failure here points to the same lines for each
// type.
template <class T>
void expect_empty_object_is_default() {
  SCOPED_TRACE(std::string(T::expecting()));
  EXPECT_EQ(codec::read_json<T>("{}").value(), T{});
  EXPECT_EQ(codec::read_json<T>("[]").value(), T{});
  // The reader names the record in its type errors.
  EXPECT_EQ(codec::expecting<T>(), T::expecting());
  EXPECT_NE(json_error<T>("\"text\"").find(std::string(T::expecting())), std::string::npos)
      << json_error<T>("\"text\"");
}

TEST(OplogRecordsJson, EmptyInputGivesTheDefaultRecord) {
  expect_empty_object_is_default<vesk_core::oplog_records::WorkspaceOperation>();
  expect_empty_object_is_default<vesk_core::oplog_records::WorkspaceSnapshot>();
  expect_empty_object_is_default<vesk_core::oplog_records::WorkspaceEntrySnapshot>();
  expect_empty_object_is_default<vesk_core::oplog_records::DirtyBlobBackup>();

  const auto entry = codec::read_json<vesk_core::oplog_records::WorkspaceEntrySnapshot>("{}").value();
  // These two defaults are not empty strings, so a reader that merely cleared missing fields would
  // fail.
  EXPECT_EQ(entry.changelist_id, "default");
  EXPECT_EQ(entry.scheduled_state, "clean");
  EXPECT_EQ(entry.kind, vesk_core::records::NodeKind(vesk_core::records::NodeKind::File{}));
  EXPECT_FALSE(entry.lock_token || entry.lock_owner || entry.moved_from);
  const auto backup = codec::read_json<vesk_core::oplog_records::DirtyBlobBackup>("{}").value();
  EXPECT_EQ(backup.manifest, vesk_core::records::FileManifest(vesk_core::records::FileManifest::Flat{}));
}

TEST(OplogRecordsJson, OperationIsWrittenInFieldOrderWithNulls) {
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = 12;
  op.parent_op_id = 11;
  op.timestamp_utc = -86400;
  op.command_invoked = "vesk \"add\" \\ \b\t\n\f\r\x01 \x7F é";
  op.pre_tree_snapshot = filled(1);
  op.post_tree_snapshot = filled(255);
  op.dirty_blobs_preserved = {filled(2)};
  // Adjacent literals are joined before any + applies. The raw one is broken off around 0x7F
  // because it would hold the escape as text. In the command only the quote, the backslash and
  // characters below 0x20 are escaped; 0x7F and é pass through. The unset reverses_op_id is
  // written as null.
  const std::string expected =
      R"({"op_id":12,"parent_op_id":11,"timestamp_utc":-86400,)"
      R"("command_invoked":"vesk \"add\" \\ \b\t\n\f\r\u0001 )" "\x7F" R"( é",)"
      R"("pre_tree_snapshot":)" + hash_json(1) + R"(,"post_tree_snapshot":)" + hash_json(255) +
      R"(,"dirty_blobs_preserved":[)" + hash_json(2) + R"(],"reverses_op_id":null,"is_redo":false})";
  EXPECT_EQ(codec::to_json(op), expected);
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceOperation>(expected).value(), op);

  // A missing member and null both read as absent.
  EXPECT_FALSE(codec::read_json<vesk_core::oplog_records::WorkspaceOperation>(R"({"op_id":1})").value().reverses_op_id);
  EXPECT_FALSE(codec::read_json<vesk_core::oplog_records::WorkspaceOperation>(R"({"reverses_op_id":null})").value().reverses_op_id);
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceOperation>(R"({"reverses_op_id":4,"is_redo":true})").value().reverses_op_id,
            4u);
}

TEST(OplogRecordsJson, ReaderRules) {
  // Unknown members are skipped whatever they hold; order does not matter.
  const auto op = codec::read_json<vesk_core::oplog_records::WorkspaceOperation>(
      R"({"is_redo":true,"later":{"a":[1,{"b":null}]},"op_id":5})").value();
  EXPECT_TRUE(op.is_redo);
  EXPECT_EQ(op.op_id, 5u);

  // A short array takes defaults for the fields it lacks.
  const auto positional = codec::read_json<vesk_core::oplog_records::WorkspaceOperation>("[1,2,-3]").value();
  // Elements fill the fields in declared order, so 1, 2 and -3 land in the three members set here.
  vesk_core::oplog_records::WorkspaceOperation want;
  want.op_id = 1;
  want.parent_op_id = 2;
  want.timestamp_utc = -3;
  EXPECT_EQ(positional, want);

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // a part of the reader's message
  };
  // The row with too many elements lists ten for nine fields: the lenient rule covers what is
  // missing, not what is extra. The fraction 1.5 is refused, not rounded.
  const Case refusals[] = {
      {"repeated field", R"({"op_id":1,"op_id":2})", "duplicate field `op_id`"},
      {"negative op_id", R"({"op_id":-1})", "u64"},
      {"fraction", R"({"op_id":1.5})", "u64"},
      {"short hash", R"({"pre_tree_snapshot":[1,2,3]})", "an array of length 32"},
      {"text for a number", R"({"timestamp_utc":"now"})", "i64"},
      {"too many elements", "[0,0,0,\"\"," + hash_json(0) + "," + hash_json(0) + ",[],null,false,1]", ""},
      {"trailing garbage", R"({} x)", ""},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    const std::string message = json_error<vesk_core::oplog_records::WorkspaceOperation>(c.text);
    EXPECT_NE(message, "<ok>");
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
  }
}

TEST(OplogRecordsJson, EntryPropertiesAndWideNodeIds) {
  const auto entry =
      codec::read_json<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"properties":{"p":[97,98,99],"q":[]}})").value();
  EXPECT_EQ(entry.properties.at("p"), (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(entry.properties.at("q").empty());
  // Property values are lists of numbers from 0 to 255. Text is refused even where its characters
  // would fit in bytes, and 256 is one too many.
  EXPECT_NE(json_error<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"properties":{"p":"abc"}})"), "<ok>");
  EXPECT_NE(json_error<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"properties":{"p":[256]}})"), "<ok>");
  // A key repeated inside a map keeps its last value.
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"properties":{"p":[1],"p":[2]}})")
                .value()
                .properties.at("p"),
            Bytes{2});

  vesk_core::oplog_records::WorkspaceEntrySnapshot wide;
  wide.node_id = kMaxU128;
  const std::string text = codec::to_json(wide);
  // The comma at the end of the searched text pins the last digit, so a longer number cannot
  // match.
  EXPECT_NE(text.find(R"("node_id":340282366920938463463374607431768211455,)"), std::string::npos) << text;
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceEntrySnapshot>(text).value().node_id, kMaxU128);
  EXPECT_NE(json_error<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"node_id":340282366920938463463374607431768211456})"),
            "<ok>");
  EXPECT_NE(json_error<vesk_core::oplog_records::WorkspaceEntrySnapshot>(R"({"node_id":-1})"), "<ok>");

  const Bytes compact = codec::to_compact(wide);
  // The largest id takes the marker 0xFE and then all 16 of its bytes. With the two zero bytes
  // written ahead of it that makes 2 + 1 + 16 = 19, the length compared below.
  const Bytes marker = cat({{0x00, 0x00, 0xFE}, Bytes(16, 0xFF)});
  EXPECT_EQ(Bytes(compact.begin(), compact.begin() + 19), marker);
}

TEST(OplogRecordsJson, SnapshotsEncodeDeterministically) {
  vesk_core::oplog_records::WorkspaceSnapshot descending;
  // Inserted from z to a, so the order a, m, z in the text must come from the keys and not from
  // insertion.
  for (const char* key : {"z", "m", "a"}) {
    vesk_core::oplog_records::WorkspaceEntrySnapshot e;
    e.rel_path = key;
    descending.entries.emplace(key, e);
  }
  const std::string text = codec::to_json(descending);
  EXPECT_LT(text.find(R"("a":)"), text.find(R"("m":)"));
  EXPECT_LT(text.find(R"("m":)"), text.find(R"("z":)"));

  // Keys order as bytes: non-ASCII after ASCII.
  vesk_core::oplog_records::WorkspaceSnapshot bytes_order;
  // é starts with byte 0xC3 and z is 0x7A, so z comes first. A comparison on signed chars would
  // see 0xC3 as negative and reverse the two.
  bytes_order.changelists = {{"\xC3\xA9", "e-acute"}, {"z", "zed"}};
  const std::string order_text = codec::to_json(bytes_order);
  EXPECT_LT(order_text.find("\"z\""), order_text.find("\"\xC3\xA9\""));

  const vesk_core::oplog_records::WorkspaceSnapshot full = sample_snapshot();
  // Encodes a copy as well: equal snapshots must give equal bytes, however their containers lie in
  // memory.
  EXPECT_EQ(vesk_core::envelope::encode_record(full, 1).value(), vesk_core::envelope::encode_record(vesk_core::oplog_records::WorkspaceSnapshot(full), 1).value());
}

TEST(OplogRecordsForms, FullRecordsSurviveBothForms) {
  const vesk_core::oplog_records::WorkspaceSnapshot snap = sample_snapshot();
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceSnapshot>(codec::to_json(snap)).value(), snap);
  // The call value() opens the result; the member value behind it is the decoded record.
  EXPECT_EQ(codec::decode_compact<vesk_core::oplog_records::WorkspaceSnapshot>(codec::to_compact(snap)).value().value, snap);
  const vesk_core::oplog_records::WorkspaceEntrySnapshot entry = sample_entry("x/y.bin");
  EXPECT_EQ(codec::decode_compact<vesk_core::oplog_records::WorkspaceEntrySnapshot>(codec::to_compact(entry)).value().value.scheduled_state,
            "awaiting-review");
  EXPECT_EQ(codec::read_json<vesk_core::oplog_records::WorkspaceEntrySnapshot>(codec::to_json(entry)).value(), entry);

  // The two stored forms of an operation row decode to the same record.
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = 300;
  op.timestamp_utc = -1;
  op.command_invoked = "vesk redo #299";
  op.dirty_blobs_preserved = {filled(8), filled(9)};
  op.reverses_op_id = 299;
  op.is_redo = true;
  // The same record is encoded once inside the envelope and once as bare compact bytes.
  // decode_record is called the same way for both and has to tell them apart itself.
  const Bytes enveloped = vesk_core::envelope::encode_record(op, oplog_records::kOplogSchemaVersion).value();
  const Bytes bare = codec::to_compact(op);
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(enveloped, 1, "oplog.mdb").value(), op);
  EXPECT_EQ(vesk_core::envelope::decode_record<vesk_core::oplog_records::WorkspaceOperation>(bare, 1, "oplog.mdb").value(), op);
}

TEST(OplogRecordsForms, CompactLayouts) {
  vesk_core::oplog_records::WorkspaceOperation op;
  op.op_id = 251;
  op.parent_op_id = 1;
  op.timestamp_utc = -2;
  op.command_invoked = "ab";
  op.pre_tree_snapshot = filled(1);
  op.post_tree_snapshot = filled(2);
  op.dirty_blobs_preserved = {filled(3)};
  op.reverses_op_id = 7;
  op.is_redo = true;
  // op_id 251 takes the marker 0xFB and two bytes, low byte first, while parent 1 is a single
  // byte. The signed -2 is zigzag coded as 2 * 2 - 1 = 3. Text and lists carry a count in front,
  // 0x02 for ab and 0x01 for the one preserved hash, but a hash has a fixed size and carries none.
  // The last three bytes are the tag of the set optional, its value 7 and is_redo.
  const Bytes expected = cat({{0xFB, 0xFB, 0x00, 0x01, 0x03, 0x02, 'a', 'b'}, Bytes(32, 1), Bytes(32, 2),
                              {0x01}, Bytes(32, 3), {0x01, 0x07, 0x01}});
  EXPECT_EQ(codec::to_compact(op), expected);

  vesk_core::oplog_records::DirtyBlobBackup backup;
  backup.rel_path = "f";
  backup.leaves = {{filled(4), vesk_core::records::ChunkTreeLeaf{}}};
  backup.size = 2;
  // Fields left at their defaults still take up bytes, since the layout has no names to show what
  // was left out. size is 2 and is written as 0x02, without the zigzag step that timestamp_utc
  // gets.
  const Bytes backup_expected = cat({{0x01, 'f', 0x00, 0x00}, Bytes(32, 0), {0x00, 0x01}, Bytes(32, 4),
                                     {0x00}, Bytes(32, 0), {0x02, 0x00}});
  EXPECT_EQ(codec::to_compact(backup), backup_expected);

  // Tag and boolean bytes other than 0 and 1 are refused; so is a cut-off record.
  Bytes bad_tag = expected;
  // expected ends with 01 07 01, so the third byte from the end is the tag of reverses_op_id.
  bad_tag[bad_tag.size() - 3] = 0x02;
  EXPECT_FALSE(codec::decode_compact<vesk_core::oplog_records::WorkspaceOperation>(bad_tag).has_value());
  Bytes bad_bool = expected;
  bad_bool.back() = 0x02;
  EXPECT_EQ(codec::decode_compact<vesk_core::oplog_records::WorkspaceOperation>(bad_bool).error().kind,
            codec::CompactDecodeError::Kind::InvalidBooleanValue);
  // Tries each proper prefix, from no bytes to one short of the full record. Unlike a short JSON
  // array, a cut compact record gets no defaults.
  for (std::size_t n = 0; n < expected.size(); ++n) {
    EXPECT_FALSE(codec::decode_compact<vesk_core::oplog_records::WorkspaceOperation>(std::span(expected).first(n)).has_value()) << n;
  }
}

}  // namespace oplog_records_test
