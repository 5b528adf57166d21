/*
 * Turns the visible columns of a table, for either every displayed row or the selected ones, into
 * CSV, TSV, JSON or Markdown text. Rows are walked in display order, mapped to model rows, and
 * each cell's text is escaped into one buffer. That buffer is either the sink's own string, which
 * is grown ahead by estimate, or a staging string passed to the sink in chunks. Markdown walks the
 * rows twice, since its column widths must be known before the first line is written. The frame
 * arena passed in is reset during the walk, so callers must not hold anything in it across an
 * export.
 */
#include <algorithm>
#include <limits>
#include <new>

#include "oslayer/utf8.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/data_table_defaults.hpp"

namespace welmo_table::table {

using export_fields::escape_csv_field;
using export_fields::escape_json_string;
using export_fields::escape_tsv_field;

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, two bytes, and
// counts as 1.
std::size_t char_count(std::string_view s) noexcept {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keeps display order, not model order. An index in column_order that lies past columns is dropped
// here, so later code can index state.columns without a check.
std::vector<std::size_t> exported_columns(const MegaTableState& state) {
  std::vector<std::size_t> out;
  for (const std::size_t c : state.column_order) {
    if (c < state.columns.size() && state.columns[c].visible) out.push_back(c);
  }
  return out;
}

// Both ends are inclusive, so 3..5 gives 3. A range over the whole 64-bit domain would wrap to 0
// on the + 1 and reports the maximum instead.
std::uint64_t range_size(const welmo_arena::interval_set::Range& r) noexcept {
  return r.end - r.start == std::numeric_limits<std::uint64_t>::max() ? r.end - r.start : r.end - r.start + 1;
}

// Holds references to everything but the format, so state, model, options, arena and sink must
// outlive it. Column list and row count are taken at construction and stay fixed through the run.
class Exporter {
 public:
  Exporter(const MegaTableState& state, TableModel& model, ExportFormat format, const ExportOptions& options,
           FrameArena& arena, ByteSink& sink)
      : state_(state),
        model_(model),
        format_(format),
        options_(options),
        arena_(arena),
        sink_(sink),
        direct_(sink.direct_buffer()) {
    // A flush comes only after the row that crosses the threshold, so the extra bytes let a short
    // last row overshoot without reallocating.
    if (direct_ == nullptr) staging_.reserve(kExportFlushBytes + 256);
    cell_scratch_.reserve(64);
    escaped_.reserve(64);
    columns_ = exported_columns(state);
    // An identity view takes its length from the model, as it is now; a filtered or sorted view
    // has its own count.
    n_ = state.view.is_identity() ? model.row_count() : state.view.display_count();
    if (format_ == ExportFormat::Csv) {
      std::array<char, 4> buf{};
      // A delimiter outside ASCII takes two to four bytes, hence a string rather than a char.
      delimiter_.assign(buf.data(), oslayer::utf8::encode(options.delimiter, buf.data()));
    } else {
      delimiter_ = "\t";
    }
  }

  std::expected<std::uint64_t, SinkError> run(bool include_header, bool selection_only) {
    // With no visible column there are no rows to write, yet JSON must still yield a complete
    // document, so the empty array goes straight to the sink.
    if (columns_.empty()) {
      if (format_ == ExportFormat::Json) {
        if (auto r = sink_.append("[]"); !r) return std::unexpected(r.error());
      }
      return 0;
    }
    // Must come first: header and write_row both index widths_, which is filled here.
    if (format_ == ExportFormat::Markdown) measure(selection_only);
    // JSON enters header even when no header is wanted, because that is where the opening bracket
    // is written.
    if (include_header || format_ == ExportFormat::Json) header(include_header);
    std::uint64_t written = 0;
    std::uint64_t visited = 0;
    bool failed = false;
    SinkError error;
    const std::uint64_t rows = row_total(selection_only);
    // Taken after the header so that the average row size in grow_for leaves out the header and
    // any text the sink's string already held.
    const std::size_t rows_start = buffer_.size();
    for_each_row(selection_only, [&](std::uint64_t r) {
      // The arena can be reset between rows because the text of earlier cells has already been
      // copied into buffer_. The first row resets it too.
      if (visited++ % kExportResetRows == 0) arena_.reset();
      if (direct_ != nullptr && buffer_.capacity() - buffer_.size() < kExportFlushBytes) {
        // visited already includes the current row, which is still to be written: on the 11th of
        // 100 rows it is 11, and 90 rows are left.
        grow_for(rows - (visited - 1), buffer_.size() - rows_start, written);
      }
      // A display row without a model row is skipped but does not end the walk. As written stays
      // unchanged, the next row that is written still counts as first and JSON gets no stray
      // comma.
      if (!write_row(r, written == 0)) return true;
      ++written;
      if (direct_ == nullptr && buffer_.size() >= kExportFlushBytes) {
        if (auto res = flush(); !res) {
          error = res.error();
          failed = true;
          return false;
        }
      }
      return true;
    });
    if (failed) return std::unexpected(std::move(error));
    if (format_ == ExportFormat::Json) buffer_.push_back(']');
    if (auto res = flush(); !res) return std::unexpected(res.error());
    return written;
  }

 private:
  // Calls f(display row) for every row the export writes, in order, until f
  // returns false.
  template <class F>
  void for_each_row(bool selection_only, F&& f) const {
    // Also keeps n_ - 1 below from wrapping around.
    if (n_ == 0) return;
    if (!selection_only) {
      for (std::uint64_t r = 0; r < n_; ++r) {
        if (!f(r)) return;
      }
      return;
    }
    for (const auto& range : state_.selection.ranges()) {
      // Stopping instead of skipping relies on the ranges being in ascending order. As end is at
      // most n_ - 1, ++r cannot wrap.
      if (range.start >= n_) break;
      const std::uint64_t end = std::min(range.end, n_ - 1);
      for (std::uint64_t r = range.start; r <= end; ++r) {
        if (!f(r)) return;
      }
    }
  }

  // The number of rows for_each_row visits.
  std::uint64_t row_total(bool selection_only) const {
    if (!selection_only) return n_;
    std::uint64_t rows = 0;
    for (const auto& range : state_.selection.ranges()) {
      if (range.start >= n_) break;
      // Clamps as for_each_row does: with n_ = 10 the range 7..20 adds 9 - 7 + 1 = 3. Keep the two
      // in step, since grow_for trusts this total.
      rows += std::min(range.end, n_ - 1) - range.start + 1;
    }
    return rows;
  }

  // Makes room in the sink's own string for `rows_left` more rows at the
  // average size of the `written` rows so far (`row_bytes` in all), plus a
  // sixteenth. Growing by doubling instead would copy the text written so
  // far once per doubling and fault in up to twice the pages it needs.
  // The guess grows the string at most kMaxGrowth-fold at once: a few huge
  // first rows must not ask for terabytes on behalf of a million small ones.
  void grow_for(std::uint64_t rows_left, std::size_t row_bytes, std::uint64_t written) {
    static constexpr double kMaxGrowth = 32.0;
    // Without a written row there is no average to go by, and the division below would be by zero.
    if (written == 0) return;
    const double size = static_cast<double>(buffer_.size());
    const double per_row = static_cast<double>(row_bytes) / static_cast<double>(written);
    const double want = std::min(size + per_row * static_cast<double>(rows_left) * 1.0625 +
                                     static_cast<double>(kExportFlushBytes),
                                 std::max(size * kMaxGrowth, static_cast<double>(kExportFlushBytes) * 4.0));
    // Short of twice the capacity the string's own growth does as well.
    if (want <= 2.0 * static_cast<double>(buffer_.capacity()) || !(want < static_cast<double>(buffer_.max_size()))) {
      return;
    }
    // A request beyond max_size would throw std::length_error, which this handler does not catch;
    // the test above keeps such sizes out.
    try {
      buffer_.reserve(static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
      // Only a guess failed: the rows still go in as the string grows.
    }
  }

  std::optional<std::size_t> model_row(std::uint64_t r) const {
    const auto m = state_.view.model_row(r);
    if (!m) return std::nullopt;
    return static_cast<std::size_t>(*m);
  }

  // Calls f(canonical text) of one cell; the value lives for the call.
  template <class F>
  void with_canonical(std::size_t row, std::size_t column, F&& f) {
    // The text may point into the cell itself or into cell_scratch_, which the next cell reuses,
    // so f has to consume it before returning.
    const CellValue cell = model_.cell(row, column, arena_);
    f(cell.plain_text(cell_scratch_));
  }

  void measure(bool selection_only) {
    widths_ = welmo_widgets::data_table_defaults::markdown_header_widths(std::span<const std::size_t>(columns_),
                                                    std::span<const ColumnSpec>(state_.columns), options_, escaped_);
    std::uint64_t visited = 0;
    for_each_row(selection_only, [&](std::uint64_t r) {
      if (visited++ % kExportResetRows == 0) arena_.reset();
      const auto m = model_row(r);
      if (!m) return true;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        with_canonical(*m, columns_[i], [&](std::string_view text) {
          escaped_.clear();
          welmo_widgets::data_table_defaults::escape_markdown_cell(text, options_, escaped_);
          // Widths only grow from the header's, and are taken from the escaped text, as that is
          // what gets padded.
          widths_[i] = std::max(widths_[i], char_count(escaped_));
        });
      }
      return true;
    });
  }

  void markdown_field(std::string_view text, std::size_t width) {
    escaped_.clear();
    welmo_widgets::data_table_defaults::escape_markdown_cell(text, options_, escaped_);
    buffer_.push_back(' ');
    buffer_.append(escaped_);
    const std::size_t chars = char_count(escaped_);
    // With width 5, "ab" gets three spaces here, then the closing space and bar. Longer text is
    // left whole.
    if (chars < width) buffer_.append(width - chars, ' ');
    buffer_.append(" |");
  }

  // Runs between every two cells of a row, so the usual one-byte delimiter takes the cheaper
  // push_back.
  void append_delimiter() {
    if (delimiter_.size() == 1) {
      buffer_.push_back(delimiter_.front());
    } else {
      buffer_.append(delimiter_);
    }
  }

  void field(std::string_view text) {
    if (format_ == ExportFormat::Csv) {
      escape_csv_field(text, options_, buffer_);
    } else {
      escape_tsv_field(text, options_, buffer_);
    }
  }

  void header(bool include_header) {
    switch (format_) {
      case ExportFormat::Csv:
      case ExportFormat::Tsv:
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          if (i > 0) buffer_.append(delimiter_);
          // Labels go through the same escaping as cells, including the formula guard and the
          // replacement of empty text.
          field(state_.columns[columns_[i]].label);
        }
        buffer_.append(options_.line_ending);
        break;
      case ExportFormat::Json:
        buffer_.push_back('[');
        break;
      case ExportFormat::Markdown:
        if (!include_header) break;
        buffer_.push_back('|');
        for (std::size_t i = 0; i < columns_.size(); ++i) markdown_field(state_.columns[columns_[i]].label, widths_[i]);
        buffer_.append(options_.line_ending);
        buffer_.push_back('|');
        for (const std::size_t w : widths_) {
          buffer_.push_back(' ');
          buffer_.append(w, '-');
          buffer_.append(" |");
        }
        buffer_.append(options_.line_ending);
        break;
    }
  }

  bool write_row(std::uint64_t r, bool first) {
    const auto m = model_row(r);
    // Returns before anything is appended, so a skipped row leaves no partial output.
    if (!m) return false;
    switch (format_) {
      case ExportFormat::Csv:
      case ExportFormat::Tsv:
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          if (i > 0) append_delimiter();
          with_canonical(*m, columns_[i], [&](std::string_view text) { field(text); });
        }
        buffer_.append(options_.line_ending);
        break;
      case ExportFormat::Json:
        // The comma goes before each object but the first, so no row needs to know whether it is
        // the last.
        if (!first) buffer_.push_back(',');
        buffer_.push_back('{');
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          if (i > 0) buffer_.push_back(',');
          escape_json_string(state_.columns[columns_[i]].label, buffer_);
          buffer_.push_back(':');
          with_canonical(*m, columns_[i], [&](std::string_view text) {
            // Every value is written as a JSON string, numbers included. Empty cells become
            // empty_text here because escape_json_string, unlike the CSV and TSV functions, does
            // not replace them.
            escape_json_string(text.empty() ? options_.empty_text : text, buffer_);
          });
        }
        buffer_.push_back('}');
        break;
      case ExportFormat::Markdown:
        buffer_.push_back('|');
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          with_canonical(*m, columns_[i], [&](std::string_view text) { markdown_field(text, widths_[i]); });
        }
        buffer_.append(options_.line_ending);
        break;
    }
    return true;
  }

  std::expected<void, SinkError> flush() {
    // In direct mode the text is already in the sink's string; appending it would duplicate it and
    // clearing would erase it.
    if (direct_ != nullptr || buffer_.empty()) return {};
    auto r = sink_.append(buffer_);
    // Cleared even if the append failed: run then stops and reports the error, and the chunk is
    // not retried.
    buffer_.clear();
    return r;
  }

  const MegaTableState& state_;
  TableModel& model_;
  ExportFormat format_;
  const ExportOptions& options_;
  FrameArena& arena_;
  ByteSink& sink_;
  std::vector<std::size_t> columns_;
  std::vector<std::size_t> widths_;
  std::uint64_t n_ = 0;
  std::string delimiter_;
  std::string staging_;
  // Must stay declared before buffer_, whose initializer reads it: members are initialized in
  // declaration order.
  std::string* direct_ = nullptr;
  // Where rows are written: the sink's own string, or the staging buffer
  // that is handed to the sink in chunks.
  std::string& buffer_ = direct_ != nullptr ? *direct_ : staging_;
  // Separate from escaped_, because markdown_field fills escaped_ while its input may still view
  // this string.
  std::string cell_scratch_;
  std::string escaped_;
};

}  // namespace

// The count returned is of data rows, without the header. On failure, chunks the sink accepted
// earlier are not taken back.
std::expected<std::uint64_t, SinkError> export_table(const MegaTableState& state, TableModel& model,
                                                     ExportFormat format, const ExportOptions& options,
                                                     bool include_header, bool selection_only, FrameArena& arena,
                                                     ByteSink& sink) {
  Exporter exporter(state, model, format, options, arena, sink);
  return exporter.run(include_header, selection_only);
}

std::string export_to_string(const MegaTableState& state, TableModel& model, ExportFormat format,
                             const ExportOptions& options, bool include_header, bool selection_only,
                             FrameArena& arena) {
  std::uint64_t rows = 0;
  if (selection_only) {
    for (const auto& r : state.selection.ranges()) {
      const std::uint64_t size = range_size(r);
      // Saturates instead of wrapping, so a huge selection cannot look small to the reserve
      // estimate.
      rows = std::numeric_limits<std::uint64_t>::max() - rows < size ? std::numeric_limits<std::uint64_t>::max()
                                                                      : rows + size;
    }
  } else {
    rows = state.view.is_identity() ? state.view.source_rows() : state.view.display_count();
  }
  // At least 1, as it is a divisor below.
  const auto visible = static_cast<std::uint64_t>(
      std::max<std::ptrdiff_t>(1, std::count_if(state.columns.begin(), state.columns.end(),
                                                [](const ColumnSpec& c) { return c.visible; })));
  std::uint64_t reserve = kExportReserveLimit;
  // Allows 12 bytes per visible cell: 1000 rows of 5 columns ask for 60000. Comparing by division
  // first keeps the product from overflowing; larger tables reserve just the limit.
  if (rows <= kExportReserveLimit / visible / 12) reserve = std::min<std::uint64_t>(rows * visible * 12, reserve);
  std::string out;
  out.reserve(static_cast<std::size_t>(reserve));
  export_fields::StringSink sink(out);
  (void)export_table(state, model, format, options, include_header, selection_only, arena, sink);
  // Text that is not valid UTF-8 is dropped whole, so an empty result can mean that as well as an
  // empty export.
  if (!oslayer::utf8::is_valid(out)) return {};
  return out;
}

}  // namespace welmo_table::table
