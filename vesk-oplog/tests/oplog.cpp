/*
 * Tests the log of workspace operations: records with their before and after snapshots, undo and
 * redo, pruning, the upgrade check on opening, and the encodings of stored values and command
 * text. Operations enter through record, mostly by way of the fixture's add, while meta_of, rows
 * and redo_stack read the tables underneath to check what was really committed. Ids start at 1 and
 * grow by one with each record, so the expected numbers follow from the order of the calls. Undo
 * and redo take two steps: begin_undo or begin_redo picks a record and the snapshot to restore,
 * then record logs the result with the picked id.
 */
#include "vesk-oplog/oplog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-oplog/schema.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace oplog_test {

using namespace vesk_oplog;
using vesk_core::error::CoreErrorKind;
using vesk_core::oplog_records::WorkspaceOperation;
using vesk_core::oplog_records::WorkspaceSnapshot;
using vesk_testing::TempDir;

// Only the revision varies, so equal numbers give equal snapshots, and base_rev is enough to tell
// which snapshot came back.
WorkspaceSnapshot snap(std::uint64_t rev) {
  WorkspaceSnapshot s;
  s.base_rev = rev;
  s.branch_path = "/main";
  s.changelists["default"] = "Default Changelist";
  return s;
}

// An empty field means that the key is missing, which differs from a stored 0: a new log stores 0
// for both the current operation and the redo target.
struct Meta {
  std::optional<std::uint64_t> next, current, redo_target;
};

// Reads in a transaction of its own, so it sees only what has been committed.
Meta meta_of(oplog::OpLog& log) {
  auto txn = log.database()->begin_read().value();
  auto t = txn.open_table(oplog::kMetaTable).value().value();
  return {txn.get_u64(t, kv::as_bytes(oplog::kKeyNextOpId)).value(),
          txn.get_u64(t, kv::as_bytes(oplog::kKeyCurrentOpId)).value(),
          txn.get_u64(t, kv::as_bytes(oplog::kKeyRedoTargetId)).value()};
}

// Counts the rows of a table that must exist; unlike an empty table, an absent one is not counted
// as 0.
std::uint64_t rows(oplog::OpLog& log, std::string_view table) {
  auto txn = log.database()->begin_read().value();
  auto t = txn.open_table(table).value().value();
  return txn.count(t).value();
}

// Redo-stack values, bottom to top.
std::vector<std::uint64_t> redo_stack(oplog::OpLog& log) {
  std::vector<std::uint64_t> out;
  auto txn = log.database()->begin_read().value();
  auto t = txn.open_table(oplog::kRedoStackTable).value().value();
  auto cur = txn.cursor(t).value();
  // The cursor goes through the keys in ascending order and later pushes come later, so the last
  // value is the top of the stack.
  for (auto row = cur.first(); row.value(); row = cur.next())
    out.push_back(kv::decode_u64_value((*row)->value).value());
  return out;
}

// Gives each test a new, empty log. dir must stay declared before log: the initialiser of log uses
// it, and members are destroyed in reverse, so the log lets go of its file while the directory
// object still exists.
class OpLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<oplog::OpLog> log = oplog::init_oplog_db(dir / ".vesk" / "oplog.mdb").value();

  // The defaults log a plain operation. With reverses alone the record is an undo, and with
  // is_redo as well it is a redo: add(3, 2, 2) undoes record 2, add(1, 2, 4, true) redoes undo
  // record 4.
  WorkspaceOperation add(std::uint64_t pre, std::uint64_t post, std::optional<std::uint64_t> reverses = {},
                         bool is_redo = false) {
    auto op = log->record("vesk add", snap(pre), snap(post), reverses, is_redo);
    if (!op) throw std::runtime_error(op.error().to_string());
    return *op;
  }
};

// Opens no log beforehand, so the tests can prepare the file themselves before it is initialised.
class FreshLog : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FreshLog, NewLogIsInitialisedAndFirstRecordGetsIdOne) {
  auto log = oplog::init_oplog_db(dir / ".vesk" / "oplog.mdb");
  ASSERT_TRUE(log) << log.error().to_string();
  Meta m = meta_of(**log);
  EXPECT_EQ(m.next, 1u);
  EXPECT_EQ(m.current, 0u);
  EXPECT_EQ(m.redo_target, 0u);

  auto op = (*log)->record("vesk add", snap(1), snap(2), std::nullopt, false);
  ASSERT_TRUE(op) << op.error().to_string();
  EXPECT_EQ(op->op_id, 1u);
  // The first record has no predecessor, which is stored as 0; ids begin at 1, so 0 never names a
  // record.
  EXPECT_EQ(op->parent_op_id, 0u);
  EXPECT_EQ(op->command_invoked, "vesk add");
  m = meta_of(**log);
  EXPECT_EQ(m.next, 2u);
  EXPECT_EQ(m.current, 1u);
  EXPECT_EQ((*log)->get_operation(1).value(), *op);
  EXPECT_EQ((*log)->load_snapshot(op->pre_tree_snapshot).value(), snap(1));
  EXPECT_EQ((*log)->load_snapshot(op->post_tree_snapshot).value(), snap(2));
}

TEST_F(FreshLog, ZeroLengthOrCounterlessFilesAreNewLogsWithoutBackup) {
  for (bool zero_length : {true, false}) {
    // A directory for each round keeps the second round from finding the log or the files of the
    // first.
    TempDir d;
    const auto path = d / "oplog.mdb";
    if (zero_length) {
      vesk_testing::write_file(path, "");
    } else {
      auto db = kv::Database::open(path, kv::OpenOptions{.create = true}).value();
      auto txn = db->begin_write().value();
      auto t = txn.create_table(oplog::kMetaTable).value();
      // The meta table exists but lacks the next-id counter, so the presence of the table alone
      // must not pass for an existing log. The database is closed at the end of this block, as
      // initialising the log has to open the file again.
      ASSERT_TRUE(txn.put_u64(t, kv::as_bytes("something_else"), 9));
      ASSERT_TRUE(txn.commit());
    }
    auto log = oplog::init_oplog_db(path);
    ASSERT_TRUE(log) << log.error().to_string();
    EXPECT_EQ(meta_of(**log).next, 1u);
    EXPECT_FALSE(std::filesystem::exists(d / "pre-upgrade-backups")) << zero_length;
  }
}

TEST_F(FreshLog, NewerLogIsRefusedUntouchedAndOlderOneCopiedAside) {
  const auto path = dir / "oplog.mdb";
  {
    auto log = oplog::init_oplog_db(path).value();
    auto txn = log->database()->begin_write().value();
    auto t = txn.open_table(schema::kSchemaTable).value().value();
    // Version 3 is one past the newest supported version. The log is closed with this block, so
    // the file can be read and opened again below.
    ASSERT_TRUE(txn.put(t, kv::as_bytes("format_version"), kv::as_bytes("3")));
    ASSERT_TRUE(txn.commit());
  }
  const auto before = vesk_testing::read_bytes(path);
  auto refused = oplog::init_oplog_db(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Unsupported oplog.mdb format version 3 (this Vesk binary supports versions 1..=2; upgrade Vesk to "
            "open this data safely)");
  // Comparing the whole file shows that the version is checked before anything is written.
  EXPECT_EQ(vesk_testing::read_bytes(path), before);

  {
    // Goes through the key-value layer because init_oplog_db refuses the file while it is marked
    // as version 3.
    auto db = kv::Database::open(path, kv::OpenOptions{}).value();
    auto txn = db->begin_write().value();
    auto t = txn.open_table(schema::kSchemaTable).value().value();
    ASSERT_TRUE(txn.put(t, kv::as_bytes("format_version"), kv::as_bytes("1")));
    ASSERT_TRUE(txn.commit());
  }
  auto upgraded = oplog::init_oplog_db(path);
  ASSERT_TRUE(upgraded) << upgraded.error().to_string();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "pre-upgrade-backups"))
    names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // rfind with position 0 is a test for the prefix: the backup's name carries the version it was
  // made from, and the rest of the name is left open.
  EXPECT_EQ(names[0].rfind("oplog-v1-", 0), 0u) << names[0];
}

TEST_F(OpLogTest, EqualSnapshotsShareOneRow) {
  add(1, 2);
  add(2, 1);
  // Four snapshots were handed in, but only 1 and 2 are distinct. The next record uses 7 for both
  // sides and so adds a single row.
  EXPECT_EQ(rows(*log, oplog::kSnapshotsTable), 2u);
  add(7, 7);
  EXPECT_EQ(rows(*log, oplog::kSnapshotsTable), 3u);
}

TEST_F(OpLogTest, The201stRecordPrunesTheOldestAndItsOrphanedSnapshots) {
  // Record i goes from snapshot i to i+1, so record 1 alone names snapshot 1.
  for (std::uint64_t i = 1; i <= 200; ++i) add(i, i + 1);
  EXPECT_EQ(rows(*log, oplog::kOpsTable), 200u);
  EXPECT_EQ(rows(*log, oplog::kSnapshotsTable), 201u);
  // Fetched while record 1 still exists, because its snapshot hashes are needed after it has been
  // pruned.
  const WorkspaceOperation first = log->get_operation(1).value();

  const WorkspaceOperation op = add(201, 202);
  EXPECT_EQ(op.op_id, 201u);
  EXPECT_EQ(op.parent_op_id, 200u);
  EXPECT_EQ(rows(*log, oplog::kOpsTable), 200u);
  // The new record brings in snapshot 202, as 201 was already stored, and pruning takes out
  // snapshot 1, so the count stays at 201.
  EXPECT_EQ(rows(*log, oplog::kSnapshotsTable), 201u);
  auto gone = log->get_operation(1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "Not found: Workspace Op #1");
  auto orphan = log->load_snapshot(first.pre_tree_snapshot);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "Not found: Snapshot " + first.pre_tree_snapshot.to_hex());
  // Snapshot 2 is still the pre snapshot of record 2.
  EXPECT_TRUE(log->load_snapshot(first.post_tree_snapshot));
  EXPECT_EQ(meta_of(*log).next, 202u);
  // The id comes from the stored counter and not from the number of rows, which stays at 200;
  // pruned ids are not given out again.
  EXPECT_EQ(add(1, 1).op_id, 202u);
}

TEST_F(OpLogTest, ListingIsNewestFirstUpToTheLimit) {
  EXPECT_TRUE(log->list_operations(5).value().empty());
  for (std::uint64_t i = 1; i <= 4; ++i) add(i, i + 1);
  EXPECT_TRUE(log->list_operations(0).value().empty());
  const auto ids = [&](std::size_t limit) {
    std::vector<std::uint64_t> out;
    // Held in a local, because looping directly over the value of a temporary result could leave
    // the loop reading a destroyed object.
    const auto ops = log->list_operations(limit).value();
    for (const auto& op : ops) out.push_back(op.op_id);
    return out;
  };
  EXPECT_EQ(ids(100), (std::vector<std::uint64_t>{4, 3, 2, 1}));
  EXPECT_EQ(ids(2), (std::vector<std::uint64_t>{4, 3}));
}

TEST_F(OpLogTest, UndoAndRedoFollowTheRedoStack) {
  // Operation A, operation B, undo, undo, redo, redo, operation C: the
  // records, the stack and the redo target after each step.
  struct Step {
    enum Kind { Op, Undo, Redo } kind;
    std::uint64_t expect_reverses;  // Undo/Redo: the record chosen
    std::uint64_t restores;         // the snapshot handed back (its base_rev)
    std::vector<std::uint64_t> stack;
    std::uint64_t redo_target;
  };
  const Step steps[] = {
      {Step::Op, 0, 0, {}, 0},          // 1: A, 10 -> 11
      {Step::Op, 0, 0, {}, 0},          // 2: B, 11 -> 12
      {Step::Undo, 2, 11, {3}, 3},      // 3 reverses 2, restores pre of B
      {Step::Undo, 1, 10, {3, 4}, 4},   // 4 reverses 1, restores pre of A
      {Step::Redo, 4, 11, {3}, 3},      // 5 replays 4: post of A
      {Step::Redo, 3, 12, {}, 0},       // 6 replays 3: post of B
      {Step::Op, 0, 0, {}, 0},          // 7: C
  };
  // Moves only with plain operations. After A and B it is 12, which is also the snapshot that step
  // 6 restores, so C goes from 12 to 13.
  std::uint64_t rev = 10;
  for (const Step& s : steps) {
    if (s.kind == Step::Op) {
      add(rev, rev + 1);
      ++rev;
    } else {
      // This only yields the chosen record and the snapshot to restore. The undo or redo itself
      // gets its id from the record call below, which is given the chosen id as the one it
      // reverses.
      auto chosen = s.kind == Step::Undo ? log->begin_undo(std::nullopt) : log->begin_redo();
      ASSERT_TRUE(chosen) << chosen.error().to_string();
      const std::uint64_t target = chosen->first.op_id;
      EXPECT_EQ(target, s.expect_reverses);
      EXPECT_EQ(chosen->second.base_rev, s.restores);
      // 99 is a before snapshot that no step expects back. In step 5, redoing record 4 must follow
      // it to record 1 and return that record's after snapshot, 11; taking record 4's own before
      // snapshot would give 99.
      log->record(s.kind == Step::Undo ? "vesk undo" : "vesk redo", snap(99), chosen->second, target,
                  s.kind == Step::Redo)
          .value();
    }
    // The stack holds the ids of undo records, not of the operations they undid: {3, 4} after both
    // undos. The redo target repeats the top of the stack, or is 0 when the stack is empty.
    EXPECT_EQ(redo_stack(*log), s.stack);
    EXPECT_EQ(meta_of(*log).redo_target, s.redo_target);
  }
  auto nothing = log->begin_redo();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().to_string(), "Not found: No undone operation available to redo");
}

TEST_F(OpLogTest, UndoSkipsUndoneRecordsAndUndoesRedoRecords) {
  add(1, 2);                                     // 1
  add(2, 3);                                     // 2
  add(3, 2, 2);                                  // 3 undoes 2
  // Record 3 is itself an undo and record 2 is undone by it, so the search backwards passes both
  // and stops at 1.
  EXPECT_EQ(log->begin_undo(std::nullopt).value().first.op_id, 1u);
  add(2, 1, 1);                                  // 4 undoes 1
  auto none = log->begin_undo(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Not found: No workspace operation to undo");
  add(1, 2, 4, true);                            // 5 redoes 4
  // Record 5 is a redo and counts as an ordinary operation here, so it can be undone in its turn.
  EXPECT_EQ(log->begin_undo(std::nullopt).value().first.op_id, 5u);
  // An explicit id is taken as it is, undone or not.
  auto again = log->begin_undo(2).value();
  EXPECT_EQ(again.first.op_id, 2u);
  // Record 2 went from snapshot 2 to 3, and undoing it hands back the one before it.
  EXPECT_EQ(again.second.base_rev, 2u);
  auto missing = log->begin_undo(77);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Not found: Workspace Op #77");
}

TEST_F(OpLogTest, EmptyLogHasNothingToUndoOrRedo) {
  EXPECT_EQ(log->begin_undo(std::nullopt).error().to_string(), "Not found: No workspace operation to undo");
  EXPECT_EQ(log->begin_redo().error().to_string(), "Not found: No undone operation available to redo");
}

TEST_F(OpLogTest, RedoOfAPrunedRecordNamesIt) {
  // These two records and the 199 below make 201, one over the 200 that are kept, so record 1 is
  // pruned and nothing else.
  add(1, 2);                       // 1
  add(2, 1, 1);                    // 2 undoes 1: stack [2]
  // Undo records only push onto the stack, so it outlives the records.
  for (std::uint64_t i = 0; i < 199; ++i) add(5, 5, 1);
  // The top of the stack is the newest undo, whose undone record 1 is pruned.
  auto redo = log->begin_redo();
  ASSERT_FALSE(redo);
  // The top of the stack is record 201, which still exists, but its redo needs record 1. The
  // message therefore names the missing record 1 and not the stack entry.
  EXPECT_EQ(redo.error().to_string(), "Not found: Workspace Op #1");
}

TEST_F(OpLogTest, FailedRecordLeavesTheLogAsBefore) {
  add(1, 2);
  // Given a reversed id, so it is pushed onto the redo stack; with an empty stack, a failed record
  // that had already cleared it would go unnoticed.
  add(2, 3, 2);
  const auto before_ops = log->list_operations(10).value();
  const Meta before = meta_of(*log);
  const auto stack = redo_stack(*log);
  // Each of the record's six writes in turn fails (two snapshots, the
  // record, two counters, the redo target); none may leave a trace.
  for (std::uint32_t passes = 0; passes < 6; ++passes) {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Write,
               oslayer::fault::Script().pass(passes).fail(oslayer::win_error::kDiskFull));
    auto op = log->record("vesk commit", snap(40), snap(41), std::nullopt, false);
    ASSERT_FALSE(op) << passes;
    EXPECT_EQ(op.error().kind(), CoreErrorKind::Database);
    // An empty script replaces the failing one, so that no fault is pending while the state is
    // compared.
    faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script());
    EXPECT_EQ(log->list_operations(10).value(), before_ops);
    EXPECT_EQ(meta_of(*log).next, before.next);
    EXPECT_EQ(meta_of(*log).current, before.current);
    EXPECT_EQ(meta_of(*log).redo_target, before.redo_target);
    EXPECT_EQ(redo_stack(*log), stack);
    // Snapshots 1, 2 and 3 from the setup. Snapshots 40 and 41 must not remain, even in the rounds
    // where both were written before the failure.
    EXPECT_EQ(rows(*log, oplog::kSnapshotsTable), 3u);
  }
  // The six failed attempts used up no id.
  EXPECT_EQ(add(40, 41).op_id, 3u);
}

TEST(SnapshotValue, SmallSnapshotsArePlainAndCompressibleOnesTagged) {
  const WorkspaceSnapshot small = snap(1);
  const auto plain = oplog::encode_oplog_value(small).value();
  // The first byte already separates the two forms: a plain value begins with 0x71, a tagged one
  // with the 'V' of its tag.
  EXPECT_EQ(plain[0], 0x71);
  EXPECT_EQ(oplog::decode_oplog_value(plain).value(), small);

  WorkspaceSnapshot big = snap(2);
  // 200 entries with the same description give the compression enough repetition to be worth the
  // tag.
  for (int i = 0; i < 200; ++i) big.changelists[fmt::format("cl-{:04}", i)] = "the same description again";
  const auto packed = oplog::encode_oplog_value(big).value();
  ASSERT_EQ(std::string(packed.begin(), packed.begin() + 4), "VKZ1");
  const auto envelope = vesk_core::envelope::encode_record(big, 1).value();
  // The length of the unpacked record follows the tag, lowest byte first: 0x10 0x27 0 0 would be
  // 10000. The top byte is cast before its shift, since it would otherwise be promoted to int and
  // could reach the sign bit.
  const std::uint32_t len = packed[4] | packed[5] << 8 | packed[6] << 16 | static_cast<std::uint32_t>(packed[7]) << 24;
  EXPECT_EQ(len, envelope.size());
  EXPECT_LT(packed.size(), envelope.size() * 94 / 100);
  EXPECT_EQ(oplog::decode_oplog_value(packed).value(), big);
}

TEST(SnapshotValue, BrokenTaggedValuesFail) {
  // Seven bytes are too short for the tag's header: read as a plain record.
  const std::vector<std::uint8_t> seven = {'V', 'K', 'Z', '1', 0, 0, 0};
  auto short_value = oplog::decode_oplog_value(seven);
  ASSERT_FALSE(short_value);
  // This kind of error shows that the record decoder handled the value; the tagged values below
  // fail with IntegrityMismatch instead.
  EXPECT_EQ(short_value.error().kind(), CoreErrorKind::Serialization);

  // The length bytes read 0x01000001, a claim of 16,777,217 unpacked bytes with only four bytes
  // behind the header.
  std::vector<std::uint8_t> huge = {'V', 'K', 'Z', '1', 0x01, 0x00, 0x00, 0x01, 0x28, 0xB5, 0x2F, 0xFD};
  auto too_long = oplog::decode_oplog_value(huge);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), CoreErrorKind::IntegrityMismatch);

  // The claimed length of 100 is modest here, so the failure has to come from the four bytes after
  // the header, which are no compressed data.
  std::vector<std::uint8_t> garbage = {'V', 'K', 'Z', '1', 100, 0, 0, 0, 1, 2, 3, 4};
  auto bad_frame = oplog::decode_oplog_value(garbage);
  ASSERT_FALSE(bad_frame);
  EXPECT_EQ(bad_frame.error().kind(), CoreErrorKind::IntegrityMismatch);
}

// What a reader of a recorded command gets back from one quoted argument.
std::optional<std::string> unquote(std::string_view quoted) {
  // The length is checked first because a lone quote is both front and back, and would otherwise
  // pass as a complete argument.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;  // would end the argument or the line
    if (c == '\\') {
      // An escape needs a character before the closing quote. For a quote, a backslash and a
      // quote, i is 1 and the size 3, so the backslash would swallow the closing quote and the
      // text is rejected.
      if (i + 2 >= quoted.size()) return std::nullopt;
      c = quoted[++i];
      if (c == 'n') c = '\n';
      else if (c == 'r') c = '\r';
      else if (c != '\\' && c != '"') return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

TEST(CommandText, UserTextIsQuotedSoTheCommandReadsBackAsTyped) {
  // quoted is what quote_command_text gives, and argument what command_argument gives. The second
  // leaves paths, URLs and non-ASCII letters bare, but quotes empty text and text with spaces,
  // tabs, quotes, apostrophes, backslashes or line breaks.
  struct Case {
    std::string_view text;
    std::string_view quoted;
    std::string_view argument;
  } cases[] = {
      {"Fix the build", "\"Fix the build\"", "\"Fix the build\""},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
      {"line one\nline two", R"("line one\nline two")", R"("line one\nline two")"},
      {"crlf\r\n", R"("crlf\r\n")", R"("crlf\r\n")"},
      {"C:\\art\\", R"("C:\\art\\")", R"("C:\\art\\")"},
      {"\" -m \"other", R"("\" -m \"other")", R"("\" -m \"other")"},
      {"", "\"\"", "\"\""},
      {"art/hero.png", "\"art/hero.png\"", "art/hero.png"},
      {"https://h:7443/repos/x", "\"https://h:7443/repos/x\"", "https://h:7443/repos/x"},
      {"caf\xC3\xA9.txt", "\"caf\xC3\xA9.txt\"", "caf\xC3\xA9.txt"},
      {"it's", "\"it's\"", "\"it's\""},
      {"tab\there", "\"tab\there\"", "\"tab\there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(oplog::quote_command_text(c.text), c.quoted);
    EXPECT_EQ(oplog::command_argument(c.text), c.argument);
    EXPECT_EQ(unquote(oplog::quote_command_text(c.text)), std::string(c.text));
  }
  // Every byte, and runs of the awkward ones, come back whole.
  std::string all;
  // Covers the bytes 1 to 255. The counter is an int because an unsigned char could never reach
  // 256, and the loop would not end.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const std::string& text : {all, std::string("\\\"\n\\\\\"\"\r\\")}) {
    EXPECT_EQ(unquote(oplog::quote_command_text(text)), text);
    // Works only because both texts contain characters that force quotes; a bare argument such as
    // art/hero.png would make unquote return nothing.
    EXPECT_EQ(unquote(oplog::command_argument(text)), text);
  }
}

}  // namespace oplog_test
