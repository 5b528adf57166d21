/*
 * Checks the text a table export produces: first the field escapers alone, then whole exports of a
 * small table, then how an export treats its arena and its sinks. The state decides which columns
 * and rows appear and in what order, and the model supplies the cell text, so a test that swaps
 * one usually has to keep the other's row count in step. Tests that compare only text go through
 * exported() or export_to_string; those that need the row count, the error or the arena's counter
 * call export_table with a sink of their own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace export_test {

using namespace welmo_table::table;
using welmo_table::export_fields::escape_csv_field;
using welmo_table::export_fields::escape_json_string;
using welmo_table::export_fields::escape_tsv_field;
using welmo_table::testing::VecModel;

// The row count is taken on trust, not read from a model, so callers pass the size of the model
// they export with.
MegaTableState state_for(std::vector<std::string> labels, std::size_t rows) {
  std::vector<ColumnSpec> cols;
  for (auto& l : labels) cols.push_back(ColumnSpec::make(std::move(l), 80.0f));
  return MegaTableState::make(std::move(cols), rows, 28.0);
}

// Makes a new arena for each call, so calls in one test share nothing but the state and the model.
// The result is an owned string and outlives that arena.
std::string exported(MegaTableState& s, VecModel& m, ExportFormat f, const ExportOptions& o, bool header = true,
                     bool selection_only = false) {
  FrameArena arena = make_scratch_arena();
  return export_to_string(s, m, f, o, header, selection_only, arena);
}

TEST(ExportFields, CsvQuotingAndFormulaGuard) {
  struct Case {
    std::string text;
    bool guard;
    char32_t delimiter;
    std::string want;
  };
  // The guard cases show its order of work. It looks past leading white space, the no-break and
  // ideographic spaces included, for a formula sign, but puts the apostrophe before that space: "
  // -5" becomes "'  -5". A leading tab is guarded whatever follows it, and a sign after other
  // text, as in "a=b", is not. Quoting comes last, so the apostrophe of "=a,b" lands inside the
  // quotes.
  const Case cases[] = {
      {"plain", false, U',', "plain"},
      {"a,b", false, U',', "\"a,b\""},
      {"\"", false, U',', "\"\"\"\""},
      {"line\nbreak", false, U',', "\"line\nbreak\""},
      {"cr\rhere", false, U',', "\"cr\rhere\""},
      {"a;b", false, U',', "a;b"},
      {"a;b", false, U';', "\"a;b\""},
      {"a,b", false, U';', "a,b"},
      {"x→y", false, U'→', "\"x→y\""},
      {"x-y", false, U'→', "x-y"},
      {"=SUM(A1)", true, U',', "'=SUM(A1)"},
      {"  -5", true, U',', "'  -5"},
      {"\u00a0\u3000@x", true, U',', "'\u00a0\u3000@x"},
      {"\tx", true, U',', "'\tx"},
      {"+1", true, U',', "'+1"},
      {"a=b", true, U',', "a=b"},
      {"  x-5", true, U',', "  x-5"},
      {"=SUM(A1)", false, U',', "=SUM(A1)"},
      {"=a,b", true, U',', "\"'=a,b\""},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.delimiter = c.delimiter;
    o.guard_formulas = c.guard;
    // Starting from "<" shows that the escaper appends and leaves earlier text alone.
    std::string out = "<";
    escape_csv_field(c.text, o, out);
    EXPECT_EQ(out, "<" + c.want) << c.text;
  }
}

TEST(ExportFields, EmptyFieldRuleAndTsv) {
  ExportOptions o;
  o.empty_text = "-";
  o.guard_formulas = true;
  std::string out;
  escape_csv_field("", o, out);
  // The replacement is itself guarded: "-" alone would start a formula.
  EXPECT_EQ(out, "'-");
  out.clear();
  // Tab, line feed and carriage return each become one space, and quotes pass through bare: a TSV
  // field is never quoted here, so a kept tab or line break would split it.
  escape_tsv_field("a\tb\nc\rd \"q\"", o, out);
  EXPECT_EQ(out, "a b c d \"q\"");
  out.clear();
  escape_tsv_field("=1", o, out);
  EXPECT_EQ(out, "'=1");
}

TEST(ExportFields, JsonEscapes) {
  std::string out;
  escape_json_string("q\" b\\ \b\t\n\f\r \x01\x1f é", out);
  EXPECT_EQ(out, R"("q\" b\\ \b\t\n\f\r \u0001\u001f é")");
}

// GoogleTest builds a new fixture for each test, so tests may change these members freely. The
// cells cover a delimiter, an empty field, a formula, a Markdown pipe and quotes.
class ExportTable : public ::testing::Test {
 protected:
  // Two columns, labels a and b; rows written in row order.
  VecModel model{{{"1", "x,y"}, {"", "=2"}, {"a|b", "\"q\""}}};
  MegaTableState state = state_for({"a", "b"}, 3);
  ExportOptions options;
};

TEST_F(ExportTable, AllFourFormats) {
  options.guard_formulas = true;
  options.empty_text = "-";
  EXPECT_EQ(exported(state, model, ExportFormat::Csv, options),
            "a,b\n1,\"x,y\"\n'-,'=2\na|b,\"\"\"q\"\"\"\n");
  EXPECT_EQ(exported(state, model, ExportFormat::Tsv, options), "a\tb\n1\tx,y\n'-\t'=2\na|b\t\"q\"\n");
  // The same options as above, yet "-" and "=2" carry no apostrophe: the guard acts on CSV and
  // TSV, while empty_text acts on all four formats.
  EXPECT_EQ(exported(state, model, ExportFormat::Json, options),
            R"([{"a":"1","b":"x,y"},{"a":"-","b":"=2"},{"a":"a|b","b":"\"q\""}])");
  // Widths count the escaped text: a\|b makes column a four wide, and "x,y" makes column b three.
  EXPECT_EQ(exported(state, model, ExportFormat::Markdown, options),
            "| a    | b   |\n"
            "| ---- | --- |\n"
            "| 1    | x,y |\n"
            "| -    | =2  |\n"
            "| a\\|b | \"q\" |\n");
  options.line_ending = "\r\n";
  EXPECT_EQ(exported(state, model, ExportFormat::Csv, options, false), "1,\"x,y\"\r\n'-,'=2\r\na|b,\"\"\"q\"\"\"\r\n");
  // Turning the header off leaves JSON unchanged, since the labels are its keys, and the CRLF line
  // ending does not show in it either.
  EXPECT_EQ(exported(state, model, ExportFormat::Json, options, false),
            R"([{"a":"1","b":"x,y"},{"a":"-","b":"=2"},{"a":"a|b","b":"\"q\""}])");
}

TEST_F(ExportTable, ColumnsFollowDisplayOrderAndVisibility) {
  // There is no column 7; the entry is skipped, which leaves b before a.
  state.column_order = {1, 7, 0};
  EXPECT_EQ(exported(state, model, ExportFormat::Csv, options), "b,a\n\"x,y\",1\n=2,\n\"\"\"q\"\"\",a|b\n");
  state.columns[0].visible = false;
  state.columns[1].visible = false;
  // With no visible column the three rows vanish altogether: no empty objects in JSON and no bare
  // line endings in CSV.
  EXPECT_EQ(exported(state, model, ExportFormat::Json, options), "[]");
  EXPECT_EQ(exported(state, model, ExportFormat::Csv, options), "");
  EXPECT_EQ(exported(state, model, ExportFormat::Markdown, options), "");
}

TEST_F(ExportTable, NoRowsWithHeader) {
  model.rows.clear();
  state = state_for({"a", "bb"}, 0);
  EXPECT_EQ(exported(state, model, ExportFormat::Csv, options), "a,bb\n");
  EXPECT_EQ(exported(state, model, ExportFormat::Json, options), "[]");
  // Columns are at least three wide, so "a" and "bb" are padded to match the three dashes.
  EXPECT_EQ(exported(state, model, ExportFormat::Markdown, options), "| a   | bb  |\n| --- | --- |\n");
}

TEST_F(ExportTable, DuplicateAndEmptyLabelsAreKeysAsGiven) {
  // Keys are neither merged nor renamed, so one object may hold "k" twice and an empty key as
  // well.
  state = state_for({"k", "k", ""}, 1);
  model.rows = {{"1", "", "3"}};
  options.empty_text = "-";
  EXPECT_EQ(exported(state, model, ExportFormat::Json, options), R"([{"k":"1","k":"-","":"3"}])");
}

TEST_F(ExportTable, SelectionOnlyClampsRangesToTheLastRow) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 11; ++i) rows.push_back({std::to_string(i)});
  model.rows = rows;
  state = state_for({"n"}, 11);
  // Both ends of a range are included: 2 to 4 gives three rows, and 10 to 12 is cut to row 10, the
  // last of eleven. That makes the four rows counted below.
  state.selection.insert(2, 4);
  state.selection.insert(10, 12);
  FrameArena arena = make_scratch_arena();
  std::string out;
  welmo_table::export_fields::StringSink sink(out);
  const auto written = export_table(state, model, ExportFormat::Tsv, options, false, true, arena, sink);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 4u);
  EXPECT_EQ(out, "2\n3\n4\n10\n");
}

TEST_F(ExportTable, RowsFollowTheView) {
  // Display row 0 is model row 2 and display row 1 is model row 0; model row 1 is not in the view
  // and is not exported.
  state.install_view(IndexView::from_indices({2, 0}, 3), 3);
  EXPECT_EQ(exported(state, model, ExportFormat::Tsv, options, false), "a|b\t\"q\"\n1\tx,y\n");
}

TEST(ExportArena, ResetBeforeEvery256thRow) {
  std::vector<std::vector<std::string>> rows(300, std::vector<std::string>{"a long cell text past the inline size"});
  VecModel model(rows);
  MegaTableState state = state_for({"c"}, 300);
  FrameArena arena = make_scratch_arena();
  std::string out;
  welmo_table::export_fields::StringSink sink(out);
  const std::uint64_t before = arena.resets;
  ASSERT_EQ(export_table(state, model, ExportFormat::Csv, {}, false, false, arena, sink).value(), 300u);
  // 300 rows give two resets, before row 0 and before row 256. The difference is taken because the
  // counter need not start at zero.
  EXPECT_EQ(arena.resets - before, 2u);
}

// Fails its n-th append.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  std::expected<void, SinkError> append(std::string_view bytes) override {
    // Counts the call before comparing, so fail_at starts at 1 and the failed call is counted too.
    // Later calls succeed, which lets calls reveal an export that carried on after the error.
    if (++calls == fail_at_) return std::unexpected(SinkError{"disk full"});
    bytes_ += bytes.size();
    return {};
  }
  int calls = 0;
  std::size_t bytes_ = 0;

 private:
  int fail_at_;
};

TEST(ExportSink, AFailedAppendEndsTheExport) {
  // 2,000 rows of ~40 bytes flush several times; the first flush fails.
  std::vector<std::vector<std::string>> rows(2000, std::vector<std::string>{std::string(40, 'x')});
  VecModel model(rows);
  MegaTableState state = state_for({"c"}, 2000);
  FrameArena arena = make_scratch_arena();
  FailingSink sink(1);
  const auto r = export_table(state, model, ExportFormat::Csv, {}, true, false, arena, sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "disk full");
  EXPECT_EQ(sink.calls, 1);
  // Fewer cell reads than rows shows that the export stopped at the failure instead of formatting
  // the rest.
  EXPECT_LT(model.total_cell_calls(), 2000u);

  // A failure on the final flush is reported too.
  VecModel small({{"a"}});
  MegaTableState one = state_for({"c"}, 1);
  FailingSink last(1);
  EXPECT_FALSE(export_table(one, small, ExportFormat::Json, {}, true, false, arena, last).has_value());
}

// Keeps what it is given, in order; offers no string to write into, so the
// export stages and flushes.
class CollectingSink final : public ByteSink {
 public:
  std::expected<void, SinkError> append(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

TEST(ExportToString, AStringThatOutgrowsItsReserveHoldsEveryRow) {
  // Short rows first, then rows five times longer: the room made from the
  // first rows' average runs out and has to be made again. A string that
  // starts empty and one that starts with text are both appended to.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 3000; ++i) {
    // A line is at most 7 bytes up to row 999 ("r999,x" and its line feed) and 63 bytes from row
    // 1000 on.
    rows.push_back({i < 1000 ? fmt::format("r{}", i) : fmt::format("{:060}", i), "x"});
  }
  VecModel model(rows);
  MegaTableState state = state_for({"a", "b"}, rows.size());
  ExportOptions options;
  options.line_ending = "\n";
  // Builds the wanted text straight from the rows, without the escapers, which works because no
  // cell needs quoting. It reads the selection when called, so ranges inserted later count.
  const auto expect = [&](bool selection_only) {
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!selection_only || state.selection.contains(r)) text += rows[r][0] + ",x\n";
    }
    return text;
  };
  for (const bool selection_only : {false, true}) {
    SCOPED_TRACE(selection_only);
    if (selection_only) {
      state.selection.insert(5, 20);
      // This range crosses row 1000, so the selected rows also change from short to long midway.
      state.selection.insert(900, 2950);
    }
    FrameArena arena = make_scratch_arena();
    const std::string whole = export_to_string(state, model, ExportFormat::Csv, options, false, selection_only, arena);
    EXPECT_EQ(whole, expect(selection_only));

    std::string appended = "before\n";
    // Asks for spare room to be dropped, so the export has to grow the string and still keep
    // "before".
    appended.shrink_to_fit();
    welmo_table::export_fields::StringSink into(appended);
    ASSERT_TRUE(export_table(state, model, ExportFormat::Csv, options, false, selection_only, arena, into));
    EXPECT_EQ(appended, "before\n" + expect(selection_only));

    CollectingSink staged;
    ASSERT_TRUE(export_table(state, model, ExportFormat::Csv, options, false, selection_only, arena, staged));
    EXPECT_EQ(staged.text, whole);
  }
}

TEST(ExportToString, HugeFirstRowsDoNotSizeTheStringForEveryRow) {
  // One 16 KiB row, then 20,000 one-byte rows: taken at face value the first
  // row's size would ask for about 330 MiB.
  std::vector<std::vector<std::string>> rows(20001, std::vector<std::string>{"y"});
  rows[0][0] = std::string(16384, 'x');
  VecModel model(rows);
  MegaTableState state = state_for({"c"}, rows.size());
  std::string out;
  welmo_table::export_fields::StringSink sink(out);
  FrameArena arena = make_scratch_arena();
  ASSERT_EQ(export_table(state, model, ExportFormat::Csv, {}, false, false, arena, sink).value(), rows.size());
  // 16,384 bytes and a line feed, then 20,000 rows of two bytes: 56,385 in all, far below the 4
  // MiB allowed for capacity.
  EXPECT_EQ(out.size(), 16384 + 1 + 2 * 20000);
  EXPECT_LT(out.capacity(), std::size_t{4} << 20);
}

TEST(ExportToString, InvalidUtf8GivesEmptyText) {
  VecModel model({{std::string("ok\xff")}});
  MegaTableState state = state_for({"c"}, 1);
  FrameArena arena = make_scratch_arena();
  // The byte 0xFF never occurs in UTF-8. The whole result is given up, header included, not just
  // the bad cell.
  EXPECT_EQ(export_to_string(state, model, ExportFormat::Csv, {}, true, false, arena), "");
}

}  // namespace export_test
