#pragma once
// The data table's model interface, cell values, per-table state and its
// batch operations: sorting, filtering, find and the aggregate footer.
//
// The table never owns or copies rows: it reads them through a TableModel,
// shows them through an IndexView (model rows in display order) and keeps
// everything it remembers between frames in the caller-owned MegaTableState.
// Batch operations run on the UI thread inside a frame; the model writes
// long cell texts into the arena it is handed, which the loops reset every
// few hundred rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "welmo-arena/frame_arena.hpp"
#include "welmo-arena/interval_set.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-core/spring.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-table/export_fields.hpp"
#include "welmo-table/height_tree.hpp"
#include "welmo-table/index_view.hpp"
#include "welmo-table/text_units.hpp"
#include "welmo-widgets/data_table_defaults.hpp"

namespace welmo_core::context {
struct Context;
}
namespace welmo_core::ui_memory {
struct MemoryStore;
}
namespace welmo_theme::tokens {
struct ThemeTokens;
}

namespace welmo_table::table {

using welmo_arena::frame_arena::FrameArena;
using welmo_arena::interval_set::IntervalSet;
using welmo_core::spring::Spring;
using height_tree::HeightTree;
using index_view::IndexView;
using export_fields::ByteSink;
using export_fields::ExportFormat;
using export_fields::ExportOptions;
using export_fields::SinkError;

// ---- cell texts and values ----

// Up to 23 bytes inline, longer texts as a view into the arena handed to
// the model call (valid until that arena is reset). Always UTF-8.
using CellText = welmo_arena::frame_arena::ShortLabel;

namespace detail {
// Makes `out`, a CellText as constructed, the text's CellText (below).
void spill_cell_text(CellText& out, FrameArena& arena, std::string_view text);
inline void write_cell_text(CellText& out, FrameArena& arena, std::string_view text) {
  // Shorter than 16 bytes first, as most labels are: the copy then knows
  // it, and such a label is placed after two compares instead of three.
  if (text.size() < 16) {
    out.set_inline(text);
  } else if (text.size() <= CellText::kInlineCapacity) {
    out.set_inline(text);
  } else {
    spill_cell_text(out, arena, text);
  }
}
}  // namespace detail

// The one way a model makes a CellText: inline below 24 bytes, else copied
// into the arena. A text the arena cannot hold becomes the empty text.
[[nodiscard]] inline CellText make_cell_text(FrameArena& arena, std::string_view text) {
  CellText out;
  detail::write_cell_text(out, arena, text);
  return out;
}
// A CellText of at most 23 bytes that needs no arena; longer texts are cut
// at the last whole character that fits.
[[nodiscard]] CellText inline_cell_text(std::string_view text) noexcept;

// What a cell shows; the painter owns the look of every kind, everything
// else reads the cell through its canonical text (CellValue::plain_text).
enum class CellKind : std::uint8_t {
  Text = 0,
  EditableText = 1,
  Number = 2,
  Status = 3,
  Badge = 4,
  Progress = 5,
  StackedBar = 6,
  IconText = 7,
  Sparkline = 8,
  Check = 9,
  Tags = 10,
  Color = 11,
  IconBadge = 12,
  ChipLink = 13,
  Link = 14,
  ValueDelta = 15,
  Rating = 16,
};
inline constexpr std::uint8_t kLastCellKind = 16;

struct CellTag {
  CellText text;
  std::uint8_t tone = 0;
};

// What only a few kinds carry. It sits apart from the rest of a cell so
// that making a cell of any other kind writes none of it.
struct CellExtras {
  CellText second;                        // value with delta: the second text
  std::array<float, 3> fractions{};       // progress: [0]; stacked bar: up to 3
  std::array<std::uint32_t, 3> fraction_colors{};
  std::span<const float> series;          // sparkline, memory of the model for the call
  std::span<const CellTag> tags;
};

struct CellValue {
  // Every member starts as written below. The constructor is user-provided
  // because g++ clears an implicit one's whole object with one `rep stos`,
  // whose start-up cost outweighs the rest of a model's `cell` call in the
  // sort, filter and export loops; this one stores each member.
  CellValue() noexcept {}

  std::uint8_t kind = 0;  // CellKind; a model produces 0..16 only
  // Tone, icon, checked state, direction or rating value, by kind.
  std::uint8_t param0 = 0;
  std::uint8_t param1 = 0;  // the rating's maximum
  // The one-byte members sit together so that no padding separates them.
  std::uint8_t fraction_count = 0;        // progress and stacked bar
  bool has_color = false;
  bool dimmed = false;                    // icon and text

 private:
  // With the one-byte members, so that a fresh cell's first 16 bytes are
  // set up together.
  bool has_extras_ = false;

 public:
  std::uint32_t color = 0;                // RGBA: colour, icon badge, own icon colour, bar text
  CellText label;

  // The second text, fractions, series and tags: all empty until a model
  // sets one through set_extras.
  [[nodiscard]] const CellExtras& extras() const noexcept { return has_extras_ ? extras_ : kNoExtras; }
  // The extras to write, made empty on first use.
  CellExtras& set_extras() noexcept {
    if (!has_extras_) {
      ::new (static_cast<void*>(&extras_)) CellExtras();
      has_extras_ = true;
    }
    return extras_;
  }

  [[nodiscard]] CellKind cell_kind() const noexcept { return static_cast<CellKind>(kind); }

  // The canonical text of the cell: a view of its own text for the text
  // kinds, else `scratch` written (it is cleared first and reused). Filters
  // and sorts ask it of every row, so the label is read here and only the
  // kinds that compose a text call out.
  [[nodiscard]] std::string_view plain_text(std::string& scratch) const {
    if (!composes_text(kind)) return label.view();
    return composed_text(scratch);
  }
  // Whether a cell of this kind byte has its label itself as canonical
  // text: a loop over many cells then reads the text's form and length from
  // the label's tag.
  [[nodiscard]] static constexpr bool text_is_label(std::uint8_t k) noexcept { return !composes_text(k); }

  [[nodiscard]] static CellValue text(CellText label) noexcept;
  [[nodiscard]] static CellValue of_kind(CellKind kind, CellText label) noexcept;
  // The same cells with the label make_cell_text makes of `text`, written in
  // place. A model over texts it keeps answers `cell` with these: a label
  // made apart and then copied in is written in small pieces and read back
  // in wide ones at once, and the read waits for the writes to land, cell
  // after cell, in the sort and filter loops.
  [[nodiscard]] static CellValue text(FrameArena& arena, std::string_view label_text) {
    return of_kind(CellKind::Text, arena, label_text);
  }
  [[nodiscard]] static CellValue of_kind(CellKind kind, FrameArena& arena, std::string_view label_text) {
    CellValue v;
    v.kind = static_cast<std::uint8_t>(kind);
    detail::write_cell_text(v.label, arena, label_text);
    return v;
  }

 private:
  // The kinds whose canonical text is more than their label.
  // One bit a kind, tested at once: the compares in turn cost a filter or
  // sort loop more than the rest of its test of a text cell.
  static constexpr std::uint32_t kComposingKinds =
      1u << static_cast<unsigned>(CellKind::Sparkline) | 1u << static_cast<unsigned>(CellKind::Check) |
      1u << static_cast<unsigned>(CellKind::Tags) | 1u << static_cast<unsigned>(CellKind::ValueDelta) |
      1u << static_cast<unsigned>(CellKind::Rating);
  static_assert(kLastCellKind < 32);
  static constexpr bool composes_text(std::uint8_t k) noexcept {
    return k <= kLastCellKind && ((kComposingKinds >> k) & 1u) != 0;
  }
  [[nodiscard]] std::string_view composed_text(std::string& scratch) const;

  static constexpr CellExtras kNoExtras{};
  // Left unwritten until set_extras: a union's copy copies its bytes, so a
  // cell without extras copies without reading members never stored.
  union {
    CellExtras extras_;
  };
};

// "{:.2}" of the exact binary value with ties to even, NaN as "NaN",
// infinities as "inf"/"-inf" and a minus sign for -0, appended to out.
void append_two_decimals(double value, std::string& out);

// ---- cell editors, group headers, aggregates ----

struct NumberEditor {
  std::optional<double> minimum;
  std::optional<double> maximum;
  double step = 1.0;
  bool integer = false;
};
struct TextEditor {};
struct ToggleEditor {};
struct ChoiceEditor {
  std::vector<std::string> options;
};
struct ColorEditor {};
struct DateEditor {};
using CellEditor = std::variant<NumberEditor, TextEditor, ToggleEditor, ChoiceEditor, ColorEditor, DateEditor>;

struct GroupHeader {
  CellText label;
  std::size_t count = 0;
  bool expanded = false;
};

enum class Aggregate : std::uint8_t {
  None = 0,
  Count = 1,
  CountNonEmpty = 2,
  Distinct = 3,
  Sum = 4,
  Average = 5,
  Median = 6,
  Min = 7,
  Max = 8,
};

// ---- the model interface ----

// An application's rows. Row and column arguments are model indices; rows
// or columns out of range are answered with an empty text and a kind-0
// value. Operations run on the UI thread inside a frame and must not block.
// Mutating operations are only called after the frame has been drawn.
class TableModel {
 public:
  virtual ~TableModel() = default;

  [[nodiscard]] virtual std::size_t row_count() = 0;
  [[nodiscard]] virtual CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) = 0;
  [[nodiscard]] virtual CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) = 0;
  // True when plain text and number cells accept edits.
  [[nodiscard]] virtual bool is_editable() { return false; }
  [[nodiscard]] virtual std::optional<CellEditor> cell_editor(std::size_t /*row*/, std::size_t /*column*/) {
    return std::nullopt;
  }
  [[nodiscard]] virtual std::uint8_t row_depth(std::size_t /*row*/) { return 0; }
  [[nodiscard]] virtual bool row_has_children(std::size_t /*row*/) { return false; }
  [[nodiscard]] virtual bool row_is_expanded(std::size_t /*row*/) { return false; }
  [[nodiscard]] virtual bool row_is_dimmed(std::size_t /*row*/) { return false; }
  virtual void toggle_row_expanded(std::size_t /*row*/, bool /*shift*/) {}
  // An error text rejects the edit; none accepts it.
  [[nodiscard]] virtual std::optional<std::string> set_cell_text(std::size_t /*row*/, std::size_t /*column*/,
                                                                 std::string_view /*text*/) {
    return std::nullopt;
  }
  // A present text is the column's footer, shown instead of its aggregate.
  [[nodiscard]] virtual std::optional<CellText> column_footer(std::size_t /*column*/, FrameArena& /*arena*/) {
    return std::nullopt;
  }
  [[nodiscard]] virtual std::optional<GroupHeader> group_header(std::size_t /*row*/) { return std::nullopt; }
  virtual void expand_all() {}
  virtual void collapse_all() {}
  virtual void move_rows(std::span<const std::size_t> /*rows*/, std::size_t /*target*/) {}
};

// ---- columns, filters, sort keys ----

struct ColumnSpec {
  std::optional<CellEditor> editor;  // when the model's cell_editor gives none
  std::string label;
  float width = 0.0f;
  float min_width = 48.0f;
  bool sortable = true;
  bool visible = true;
  bool wrap = false;
  bool filterable = true;
  std::uint8_t pin = 0;  // 0 none, 1 left, 2 right
  Aggregate aggregate = Aggregate::None;

  [[nodiscard]] static ColumnSpec make(std::string label, float width);
};

struct RangeFilter {
  std::optional<double> minimum;  // inclusive
  std::optional<double> maximum;  // inclusive
};
struct TextFilter {
  std::string text;
};
struct ValuesFilter {
  std::vector<std::string> values;
};
using ColumnFilter = std::variant<RangeFilter, TextFilter, ValuesFilter>;

struct SortKey {
  std::size_t column = 0;
  bool descending = false;
  friend bool operator==(const SortKey&, const SortKey&) = default;
};

// ---- sorting ----

// One cell of a sort column reduced once per sort: a finite number, or the
// canonical text (inline up to 24 bytes, else in the sort's shared buffer).
class SortValue {
 public:
  static constexpr std::size_t kInlineBytes = 24;
  enum Tag : std::uint8_t { kNumber = 0, kInline = 1, kShared = 2 };

  [[nodiscard]] static SortValue number(double v) noexcept;
  [[nodiscard]] static SortValue text(std::string_view t, std::string& shared);

  [[nodiscard]] Tag tag() const noexcept { return static_cast<Tag>(tag_); }
  [[nodiscard]] double as_number() const noexcept;
  [[nodiscard]] std::string_view as_text(std::string_view shared) const noexcept;

 private:
  std::array<char, kInlineBytes> bytes_{};
  std::uint8_t tag_ = kInline;
  std::uint8_t len_ = 0;
};

// The sort value of a canonical text: a number when it reads as one once a
// currency sign, a percent sign and digit separators are set aside.
[[nodiscard]] SortValue sort_value_of(std::string_view canonical, std::string& shared);
// Natural order: ASCII letters ignore case, digit runs compare by value.
[[nodiscard]] int compare_natural(std::string_view a, std::string_view b) noexcept;

// ---- filters and find ----

// The number in a text, keeping only digits, signs and points (12 MB is 12).
[[nodiscard]] std::optional<double> cell_number(std::string_view text);
[[nodiscard]] bool matches_filter(const ColumnFilter& filter, std::string_view canonical);

// At most this many display rows are scanned by find.
inline constexpr std::uint64_t kFindRowLimit = 200000;
// The value aggregates read at most this many rows.
inline constexpr std::uint64_t kAggregateRowLimit = 100000;
// Batch loops reset the model's arena before every this many rows.
inline constexpr std::uint64_t kBatchResetRows = 512;
// First chunk of the arenas the table's batch operations use.
inline constexpr std::size_t kScratchArenaBytes = 4096;
[[nodiscard]] FrameArena make_scratch_arena();

// Row heights by density: compact, normal, comfortable.
inline constexpr std::array<float, 3> kDensityRowHeights = {22.0f, 28.0f, 36.0f};

inline constexpr std::string_view kEmptyTitle = "No rows to display";
inline constexpr std::string_view kEmptyHint = "Try adjusting your search or filter criteria.";
inline constexpr std::string_view kTableId = "MegaTable";
inline constexpr std::string_view kClearFilterLabel = "Clear Filter";
inline constexpr std::string_view kCopiedLabel = "Copied";

// ---- per-frame response ----

struct ModelCell {
  std::size_t row = 0;
  std::size_t column = 0;
  friend bool operator==(const ModelCell&, const ModelCell&) = default;
};

struct ContextRequest {
  enum class Target : std::uint8_t { Header, Body };
  Target target = Target::Header;
  std::size_t column = 0;
  std::size_t model_row = 0;
  std::uint64_t display_row = 0;
  float x = 0.0f;
  float y = 0.0f;
};

// What happened this frame; every field is absent unless its event did.
struct MegaTableResponse {
  std::optional<std::size_t> row_clicked;
  std::optional<std::size_t> row_double_clicked;
  struct RowPoint {
    std::size_t row = 0;
    float x = 0.0f;
    float y = 0.0f;
  };
  std::optional<RowPoint> row_context_clicked;
  std::optional<std::size_t> row_middle_clicked;
  std::optional<std::size_t> hovered_row;
  std::optional<std::size_t> sort_cleared;
  std::optional<ModelCell> cell_clicked;
  std::optional<ModelCell> link_clicked;
  std::optional<ModelCell> button_clicked;
  struct RatingChange {
    ModelCell cell;
    std::uint8_t value = 0;
  };
  std::optional<RatingChange> rating_changed;
  std::optional<std::size_t> header_clicked;
  std::optional<ModelCell> edit_started;
  std::optional<ModelCell> edit_committed;
  std::optional<ModelCell> edit_cancelled;
  struct RowHeight {
    std::uint64_t display_row = 0;
    float height = 0.0f;
  };
  std::optional<RowHeight> row_height_changed;
  struct RowsMoved {
    std::size_t row = 0;
    std::size_t target = 0;
  };
  std::optional<RowsMoved> rows_moved;
  struct RowAction {
    std::size_t row = 0;
    std::uint32_t action = 0;
  };
  std::optional<RowAction> row_action_clicked;
  std::optional<std::size_t> file_drop_row;
  std::optional<ContextRequest> context_request;
  struct SortChange {
    std::size_t column = 0;
    bool descending = false;
    friend bool operator==(const SortChange&, const SortChange&) = default;
  };
  std::optional<SortChange> sort_changed;
  bool selection_changed = false;
  bool reached_end = false;
  bool filters_cleared = false;
  bool exported = false;
};

// ---- the table state ----

struct ColumnGroup {
  std::string label;
  std::size_t span = 0;
};

struct EditUndoEntry {
  std::string text;
  std::size_t caret = 0;
};

// What editing a cell starts with; no editor means the cell is read-only.
struct EditStart {
  std::string text;
  std::optional<CellEditor> editor;
};

struct ChevronSpring {
  std::uint64_t key = 0;  // the tree row's model row
  Spring spring;
};
inline constexpr std::size_t kChevronSprings = 64;

struct ChevronAngle {
  bool moving = false;
  float angle = 0.0f;
};

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct DateParts {
  std::int32_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};

inline constexpr std::size_t kEditUndoLimit = 64;

// ---- band and column layout ----

// The table's horizontal bands, top to bottom.
enum class Band : std::uint8_t {
  FindBar = 0,
  Caption,
  ColumnGroups,
  Header,
  FilterRow,
  TopPinned,
  Body,
  BottomPinned,
  Footer,
};
inline constexpr std::size_t kBandCount = 9;
inline constexpr float kMinBodyHeight = 32.0f;
inline constexpr float kGutterWidth = 32.0f;
inline constexpr std::size_t kMaxPinnedRowsShown = 6;

// Column regions; a pin value above 2 counts as right.
inline constexpr std::uint8_t kRegionCentre = 0;
inline constexpr std::uint8_t kRegionLeft = 1;
inline constexpr std::uint8_t kRegionRight = 2;

struct RegionSpan {
  float start = 0.0f;  // logical px
  float end = 0.0f;
  float device_start = 0.0f;
  float device_end = 0.0f;
};

struct BandLayout {
  std::array<float, kBandCount> height{};         // logical px, 0 when absent
  std::array<float, kBandCount> device_y{};       // device px
  std::array<float, kBandCount> device_height{};  // device px
  float gutter = 0.0f;
  std::array<RegionSpan, 3> regions{};  // by region number
  float centre_content_width = 0.0f;
  float table_device_x = 0.0f;
  float table_device_width = 0.0f;
  std::int64_t content_height = 0;  // 1/64 px
  std::int64_t scroll_max_y = 0;    // usable maxima, 1/64 px
  std::int64_t scroll_max_x = 0;
  bool scrolls_y = false;

  [[nodiscard]] float band(Band b) const noexcept { return height[static_cast<std::size_t>(b)]; }
};

struct HeaderRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const HeaderRect&, const HeaderRect&) = default;
};

struct HeaderCell {
  std::uint64_t column = 0;
  HeaderRect region_rect;  // device px
  HeaderRect clip_rect;    // device px
  float x_logical = 0.0f;
  float x_device = 0.0f;
  float width_logical = 0.0f;
  float width_device = 0.0f;
  std::uint8_t region = 0;
};

// A filter box of the filter row as last drawn, logical px.
struct FilterBoxHit {
  std::size_t column = 0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct PendingCommit {
  ModelCell cell;
  std::optional<std::string> text;
};

struct PendingMove {
  std::vector<std::size_t> rows;
  std::size_t target = 0;
};

struct PendingToggle {
  std::size_t row = 0;
  bool shift = false;
};

struct RowCol {
  std::uint64_t row = 0;
  std::size_t column = 0;
  friend bool operator==(const RowCol&, const RowCol&) = default;
};

// The last press on a body cell, kept for double-click detection: the
// display row, the column (none for a press outside every column) and the
// frame time, s.
struct CellPress {
  std::uint64_t row = 0;
  std::optional<std::size_t> column;
  double time = 0.0;
};
// A row border being dragged: the row, the pointer y at the press and the
// row's height then, logical px.
struct RowResize {
  std::uint64_t row = 0;
  double press_y = 0.0;
  double press_height = 0.0;
};
// Where a dragged column would land: the slot in the region's cells and the
// drop indicator's x, device px.
struct DropSlot {
  std::size_t slot = 0;
  std::uint8_t region = 0;
  float x = 0.0f;
};
struct ColumnResize {
  std::size_t column = 0;
  float press_x = 0.0f;
  float press_width = 0.0f;
};
struct HeaderPress {
  std::size_t column = 0;
  float x = 0.0f;
};
// A second press on the same row (and cell) within this many seconds is a
// double click.
inline constexpr double kDoubleClickSeconds = 0.4;
// The gutter's width and the row drag handle's zone, logical px.
inline constexpr float kDragHandleZone = 18.0f;
// A check box cell's box spans this much from the cell's left edge.
inline constexpr float kCheckBoxZone = 28.0f;
// Row action buttons: width of one, the block's padding and its distance
// from the table's right edge, logical px; the pressed scale.
inline constexpr float kRowActionWidth = 24.0f;
inline constexpr float kRowActionPadding = 6.0f;
inline constexpr float kRowActionInset = 16.0f;
inline constexpr float kRowActionPressed = 0.88f;

// Direction byte of the primary sort mirror.
inline constexpr std::uint8_t kSortAscending = 0;
inline constexpr std::uint8_t kSortDescending = 1;
inline constexpr std::uint8_t kSortNone = 2;
// Pending expand-all / collapse-all request.
inline constexpr std::uint8_t kCollapseAll = 0;
inline constexpr std::uint8_t kExpandAll = 1;
inline constexpr std::uint8_t kNoTreeRequest = 2;

// The horizontal scrollbar's track, logical px.
struct ScrollTrack {
  float start = 0.0f;
  float width = 0.0f;
};
// The response reports the end reached within this many units of it.
inline constexpr std::int64_t kReachedEndUnits = 128;

// What the accessibility pass reads of the painted body rows.
struct BodyRowRecord {
  std::uint64_t display_row = 0;
  std::uint64_t model_row = 0;
  std::uint64_t first_cell = 0;
  std::uint64_t cell_count = 0;
  float y = 0.0f;  // logical px from the table's top edge
  float height = 0.0f;
  std::uint8_t selected = 0;
  std::uint8_t has_children = 0;
  std::uint8_t expanded = 0;
};
struct BodyCellRecord {
  std::uint64_t column = 0;
  std::uint64_t text_start = 0;  // in MegaTableState::record_text
  std::uint64_t text_length = 0;
  float x = 0.0f;  // logical px
  float width = 0.0f;
  std::uint8_t role = 0;    // WidgetKind: check box or label
  std::uint8_t toggle = 2;  // 0 or 1 for check boxes, else 2
};
inline constexpr std::size_t kMaxRowRecords = 48;

// A header cell the body paints: its index in header_cells and the column's
// position in the visible order.
struct BodyColumn {
  std::size_t cell = 0;
  std::size_t position = 0;
};

// A row action button: the id reported on click and its theme icon.
struct RowActionEntry {
  std::uint32_t id = 0;
  std::uint8_t icon = 0;
};

// A footer cell, logical px, recorded every frame for the press.
struct FooterRect {
  std::size_t column = 0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct MegaTableState {
  // Columns (group 1).
  std::vector<ColumnSpec> columns;
  std::vector<std::size_t> column_order;
  std::vector<ColumnGroup> column_groups;
  std::vector<std::optional<ColumnFilter>> filters;
  std::vector<std::string> footer_texts;
  welmo_widgets::data_table_defaults::HeaderSprings header_springs;
  std::vector<float> measured_widths;

  // Rows (group 2).
  HeightTree heights;
  IndexView view;
  std::uint64_t last_row_count = 0;
  std::vector<std::size_t> pinned_top;
  std::vector<std::size_t> pinned_bottom;
  std::vector<RowActionEntry> row_actions;

  // Cursor and selection (group 3).
  std::optional<std::uint64_t> cursor_row;
  std::optional<std::size_t> cursor_column;
  std::optional<std::uint64_t> anchor_row;
  std::optional<RowCol> range_anchor;
  std::optional<RowCol> range_cursor;
  IntervalSet selection;
  std::uint8_t selection_mode = 1;  // 0 single, 1 rows, 2 cells, 3 single
  bool drag_select = false;          // a cell-mode press is being dragged
  std::optional<CellPress> last_cell_press;
  bool repaint_wanted = false;  // a keyboard step moved a scroll target
  // Row borders: the hovered one, the drag in progress and the last press.
  std::optional<std::uint64_t> hovered_row_border;
  std::optional<RowResize> row_resize;
  std::optional<CellPress> last_border_press;
  // Header gestures.
  std::optional<std::size_t> hovered_header;
  std::optional<std::size_t> hovered_resize_edge;
  std::optional<ColumnResize> column_resize;
  std::optional<std::pair<std::size_t, double>> last_edge_press;
  std::optional<HeaderPress> header_press;
  std::optional<std::size_t> column_drag;
  // The display rows [first, end) whose wrapped heights were last measured.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> measured_window;

  // Sorting and filtering (group 4).
  std::vector<SortKey> sort_keys;
  std::size_t primary_sort_column = 0;
  std::uint8_t primary_sort_direction = kSortNone;
  bool sort_pending = false;
  bool auto_resort = true;
  bool refilter_requested = false;
  bool research_requested = false;
  bool aggregates_stale = true;
  // The filter box being edited in the filter row.
  std::optional<std::size_t> filter_edit_column;
  std::string filter_edit_text;
  std::size_t filter_edit_caret = 0;
  std::vector<FilterBoxHit> filter_box_hits;

  // Find bar (group 5).
  bool find_open = false;
  bool find_case_sensitive = false;
  bool find_filters_rows = false;
  std::string find_query;
  std::vector<std::uint64_t> find_matches;
  std::size_t find_current = 0;
  std::size_t find_caret = 0;
  bool find_truncated = false;
  std::array<std::array<float, 4>, 5> find_buttons{};
  // Counts the runs of find_rows.
  std::uint64_t find_generation = 0;

  // Inline editor (group 6).
  std::optional<ModelCell> edit_cell;
  std::string edit_buffer;
  std::size_t edit_caret = 0;
  std::optional<std::size_t> edit_anchor;
  std::optional<CellEditor> open_cell_editor;
  std::size_t editor_choice = 0;
  std::array<std::uint8_t, 4> color_pick = {0x58, 0xA6, 0xFF, 0xFF};
  std::int32_t date_view_year = 2026;
  std::uint8_t date_view_month = 1;
  std::vector<EditUndoEntry> edit_undo;
  std::vector<EditUndoEntry> edit_redo;
  std::optional<std::string> edit_error;
  // A pointer drag inside the editor is moving its caret.
  bool edit_mouse_selecting = false;
  // The open editor's cell, device px: x, y, width, height.
  std::array<float, 4> edit_cell_rect{};
  // The whole edited cell, device px; the picker popup hangs below it.
  std::array<float, 4> edit_cell_bounds{};
  std::optional<PendingCommit> pending_commit;
  std::optional<PendingMove> pending_move;
  std::optional<PendingToggle> pending_toggle;
  std::uint8_t pending_tree_request = kNoTreeRequest;

  // Scrolling (group 7); positions in 1/64 px.
  std::int64_t scroll_y = 0;
  std::int64_t scroll_y_target = 0;
  std::int64_t scroll_x = 0;
  std::int64_t scroll_x_target = 0;
  // Momentum: positions move by kMomentumRate x velocity units per second.
  double scroll_velocity_y = 0.0;
  double scroll_velocity_x = 0.0;
  // Smoothed pointer velocity while panning, units per second.
  double drag_velocity_y = 0.0;
  double drag_velocity_x = 0.0;
  // Rubber-band offsets, logical px (positive: pulled past the end).
  float overscroll_y = 0.0f;
  float overscroll_x = 0.0f;
  bool autoscroll = false;
  std::array<float, 2> autoscroll_anchor{};
  bool pan_active = false;
  bool vscroll_drag = false;
  bool hscroll_drag = false;
  bool fling_y = false;
  bool fling_x = false;
  float hscroll_idle = 0.0f;
  bool hscroll_hovered = false;
  float scrollbar_activity = 0.0f;
  std::uint64_t first_visible_row = 0;
  std::uint64_t last_visible_row = 0;
  double last_frame_time = 0.0;
  float frame_dt = 1.0f / 120.0f;  // this frame's animation step, s
  // The table node's rectangle of the previous frame (x, y, width, height).
  std::array<float, 4> table_rect{};
  bool card_mode = false;
  // The table node's id, and this frame's pointer and focus answers.
  std::uint64_t node_id = 0;
  std::uint32_t table_node = 0;  // index of this frame's node
  bool hovered = false;
  bool focused = false;
  std::optional<std::uint64_t> hovered_display_row;
  std::optional<RowCol> hovered_cell;
  // The hover fade: the current and the previous hovered row, which of the
  // two spring channels is the current one, and both amounts.
  std::optional<std::uint64_t> hover_row;
  std::optional<std::uint64_t> prev_hover_row;
  bool hover_flip = false;
  float hover_in = 0.0f;
  float hover_out = 0.0f;
  bool rating_hover = false;
  // The column with the tree's indent and expander this frame.
  std::optional<std::size_t> tree_column;
  // Gestures in progress (set by the header and body gestures).
  bool column_resizing = false;
  bool column_dragging = false;
  bool row_resizing = false;
  bool row_dragging = false;
  // Row gestures' hit results the painters read.
  std::optional<std::uint64_t> row_drop_target;
  std::optional<std::size_t> hovered_row_action;
  std::optional<std::size_t> pressed_row_action;
  float row_action_press = 1.0f;  // 0.88 while pressed
  Spring row_action_spring{1.0f, 1.0f, 0.0f, 56.0f, 1.0f, 1};
  // The display row being dragged from its handle.
  std::optional<std::uint64_t> row_drag;
  // The right edge (device px) of the column being resized.
  std::optional<float> resize_guide_x;
  // Heights of the last frame's table and body band, logical px.
  float last_table_height = 0.0f;
  float last_body_height = 0.0f;

  // Options (group 8).
  bool footer_shown = false;
  bool filter_row_shown = false;
  bool gutter_shown = false;
  bool zebra = true;
  bool vertical_grid = false;
  bool rows_resizable = false;
  bool row_drag_handles = false;
  bool find_shortcut = true;
  bool context_menu_enabled = false;
  bool a11y_enabled = true;
  bool loading = false;
  // An outline over each run of selected rows, on top of the cells: the
  // selection stays plain even where the cells paint badges over the
  // selected band.
  bool selection_highlight = false;
  std::uint8_t density = 1;
  std::optional<float> card_threshold;
  float header_height_factor = 28.0f;
  float footer_height_factor = 26.0f;

  // Texts (group 9).
  std::string empty_title{kEmptyTitle};
  std::string empty_hint{kEmptyHint};
  std::string table_id{kTableId};
  std::optional<std::string> caption;
  std::optional<std::string> persist_key;
  // Set before the first restore of the persisted column layout is read, so
  // a failed or partial restore is never retried; never cleared.
  bool layout_restored = false;

  // Popups and transient interaction (group 10).
  bool column_menu_open = false;
  std::array<float, 2> column_menu_pos{};
  std::size_t column_menu_highlight = 0;
  bool context_menu_open = false;
  std::array<float, 2> context_menu_pos{};
  std::size_t context_menu_highlight = 0;
  std::optional<ContextRequest> context_target;
  std::optional<std::size_t> aggregate_menu_column;
  std::array<float, 2> aggregate_menu_pos{};
  // The popups' node ids (0 until a popup has been drawn).
  std::uint64_t column_menu_node = 0;
  std::uint64_t context_menu_node = 0;
  std::uint64_t aggregate_menu_node = 0;
  std::uint64_t cell_editor_popup_node = 0;
  float copy_flash = 0.0f;
  float copied_timer = 0.0f;
  // After an accepted edit: the edited cell and its row light up.
  std::optional<ModelCell> flash_cell;
  float cell_flash = 0.0f;
  float row_flash = 0.0f;
  std::uint8_t hovered_star = 0;

  // Springs of the table itself (group 11).
  std::vector<ChevronSpring> chevrons;  // at most kChevronSprings, never regrown
  Spring resize_edge;
  Spring overscroll_spring_y;
  Spring overscroll_spring_x;
  std::array<Spring, 5> focus_ring;  // x, y, width, height, second y
  bool focus_ring_shown = false;     // the ring has a target this frame
  // The content's shift by the scroll positions last frame (device px), so
  // scrolling carries the ring instead of trailing it.
  std::array<float, 2> focus_ring_origin{};
  Spring row_actions_reveal;
  Spring scrollbar_emphasis;
  Spring hscroll_opacity;
  Spring column_menu_anim;
  Spring context_menu_anim;
  Spring column_menu_highlight_anim;
  Spring context_menu_highlight_anim;
  Spring editor_shake;
  Spring editor_error_anim;

  // The last frame's response (group 12).
  MegaTableResponse response;

  // This frame's band layout and header cells.
  BandLayout bands;
  std::vector<HeaderCell> header_cells;

  // Scratch arrays reused every frame (group 13).
  std::vector<welmo_math::draw_cmd::DrawCmd> draw_list;
  std::vector<std::size_t> visible_columns;
  std::vector<std::array<float, 4>> filter_rects;
  std::vector<FooterRect> footer_rects;
  std::vector<std::pair<std::uint64_t, std::int64_t>> queued_heights;
  std::string text_scratch;
  std::string short_scratch;
  std::vector<BodyColumn> body_columns;
  std::vector<std::size_t> display_positions;  // by column, for the column groups
  std::vector<BodyRowRecord> row_records;
  std::vector<BodyCellRecord> cell_records;
  std::string record_text;

  // Columns moved in; the row height is in px (the tree keeps at least 1 px).
  [[nodiscard]] static MegaTableState make(std::vector<ColumnSpec> columns, std::size_t row_count,
                                           double row_height);

  // The density's row height; an index outside 0..2 reads clamped.
  [[nodiscard]] float density_row_height() const noexcept;

  // Sorting.
  // The sort click of a header or a menu: cycles descending, ascending, off.
  void toggle_sort(std::size_t column, bool shift);
  // A click on a header cell, applying the sort at once when the table
  // sorts its own view.
  void header_click(std::size_t column, bool shift, TableModel& model, FrameArena& arena);
  // Brings the view in line with the sort keys (and the filters, when any is
  // active).
  void apply_sort(TableModel& model, FrameArena& arena);
  // Whether a column filter, or find in filtering mode with a query, hides
  // rows. Sorting and filtering both ask this, so neither calls back into
  // the other.
  [[nodiscard]] bool filters_active() const noexcept;

  // Filtering and find.
  void set_column_filter(std::size_t column, std::optional<ColumnFilter> filter);
  void clear_filters();
  void refilter(TableModel& model, FrameArena& arena);
  void find_rows(TableModel& model, FrameArena& arena);

  // The footer texts of every column.
  void compute_footer(TableModel& model, FrameArena& arena);

  // Per-frame intake of the model's row count: the identity view, the row
  // heights and the cursor follow it.
  void intake(std::uint64_t model_rows);
  // Replaces the view, carrying selection and cursor over by model row.
  void install_view(IndexView next, std::uint64_t model_rows);

  // Column auto-fit: sets the column's width from its label and a sample
  // of at most 16 + 64 + 16 rows (the first, those in view, the last).
  // Texts are measured with the weight index as the font id.
  void auto_fit_column(std::size_t column, float body_height, FrameArena& arena, TableModel& model,
                       welmo_layout::text_sizer::TextSizer& sizer);
  void auto_fit_all_columns(float body_height, FrameArena& arena, TableModel& model, welmo_layout::text_sizer::TextSizer& sizer);
  // Whether the column holds the tree's indent and expander.
  [[nodiscard]] bool is_tree_column(std::size_t column) const noexcept;

  // The rotation of a tree row's expander chevron.
  [[nodiscard]] ChevronAngle chevron_angle(std::uint64_t key, bool expanded, float dt, bool reduced_motion);
  // The editor text's byte offset under the pointer x (device px).
  [[nodiscard]] std::size_t caret_from_x(float x, float font_size, welmo_layout::text_sizer::TextSizer& sizer) const;

  // Cell editing.
  [[nodiscard]] EditStart begin_edit(TableModel& model, std::size_t row, std::size_t column, FrameArena& arena) const;
  void open_editor(std::size_t row, std::size_t column, std::string text, CellEditor editor);
  void close_editor();
  void push_undo();

  // The bands, column regions and scroll ranges of this frame from the
  // table rectangle (logical px), at the given density scale and DPI scale.
  void layout_bands(float density_scale, float scale);
  // The header cells of the visible columns: centre, then left, then right
  // region, each in display order; also fills visible_columns with the
  // left-to-right order (left, centre, right).
  void layout_header_cells(float scale);

  // The display row at a position of the body's content (1/64 px),
  // clamped to the rows; 0 without rows.
  [[nodiscard]] std::uint64_t row_at_units(std::int64_t p) const noexcept;
  // The display rows [first_visible_row, last_visible_row) that meet the
  // body at the current scroll position.
  void visible_window(std::int64_t body_units) noexcept;
  // The body's top and bottom edges, logical px.
  [[nodiscard]] float body_top() const noexcept;
  [[nodiscard]] float body_bottom() const noexcept;

  // Scrolling: autoscroll, clamping, wheel, pan and fling, the rubber band,
  // the horizontal scrollbar, horizontal momentum, smoothing and fade.
  void scroll_input(welmo_core::context::Context& ctx, bool reduced_motion);
  // The vertical scrollbar drag, vertical momentum and smoothing, the bar's
  // activity glow and the end-reached report.
  void scroll_vertical(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme);
  [[nodiscard]] ScrollTrack hscroll_track() const noexcept;
  // The body pass: cell hover, cursor hints, the hover fade and the cells
  // the painter walks; then the rows (or the empty state), scrollbars and
  // the copy badge into draw_list.
  void hover_cells(welmo_core::context::Context& ctx, TableModel& model, const welmo_theme::tokens::ThemeTokens& theme);
  void paint_body(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                  welmo_layout::text_sizer::TextEngine& engine);
  void paint_group_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_layout::text_sizer::TextEngine& engine, const GroupHeader& group, std::size_t model_row, float y,
                       float h);
  void paint_card_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                      TableModel& model, welmo_layout::text_sizer::TextEngine& engine, std::size_t model_row, float y, float h);
  void paint_grid_cells(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        TableModel& model, welmo_layout::text_sizer::TextEngine& engine, std::uint64_t display_row,
                        std::size_t model_row, float y, float h, std::uint8_t depth, bool children, bool expanded,
                        bool dimmed, float cell_size, bool record);
  void paint_empty(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                   welmo_layout::text_sizer::TextEngine& engine);
  void paint_scrollbars(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        welmo_layout::text_sizer::TextEngine& engine);
  // The row's action buttons, sliding in with its hover amount.
  void paint_row_actions(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         welmo_layout::text_sizer::TextEngine& engine, std::uint64_t display_row, float y, float h, float hover);
  // The header's springs: the resize-edge highlight and, per column, hover,
  // press, the sort chevron's angle and the rank badge's pop.
  void header_animations(welmo_core::context::Context& ctx, bool reduced_motion);
  // Caption, column groups, the header band with its select-all box and the
  // header cells (hover, separators, resize glow, marks, label, rank badge
  // and sort chevron).
  void paint_header(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextEngine& engine);
  // The focus ring's springs move toward the cursor cell (or the cursor
  // row's band when there is no cursor column).
  void focus_ring_step(welmo_core::context::Context& ctx, bool reduced_motion);
  // Focus ring, row drop line and ghost.
  void paint_row_overlays(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                          welmo_layout::text_sizer::TextEngine& engine);
  // Pinned-edge and header shadows, the resize guide, and the dragged
  // column's drop indicator and ghost.
  void paint_edge_overlays(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextEngine& engine);
  // One pinned band (top or bottom), then the footer and its press.
  void paint_pinned_band(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         TableModel& model, welmo_layout::text_sizer::TextEngine& engine, bool top);
  void paint_footer(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextEngine& engine);
  // The middle-button autoscroll's marker at its anchor.
  void paint_autoscroll_marker(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::text_sizer::TextEngine& engine);
  void paint_copied_badge(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                          welmo_layout::text_sizer::TextEngine& engine);
  // Invisible child nodes that describe the shown headers, rows and cells
  // to assistive technology; none with a11y_enabled off or in a hidden scope.
  void accessibility_nodes(welmo_core::context::Context& ctx, welmo_layout::text_sizer::TextSizer& sizer);
  // The table node's cursor kind.
  void set_cursor(welmo_core::context::Context& ctx, std::uint8_t kind) const;

  // Selection rules of the pointer. The select-all box: all rows, or none
  // when all are already selected.
  void select_all_press();
  // The gutter check box of display row d.
  void gutter_toggle(std::uint64_t d);
  // A click no control consumed, on display row d, in the column (none
  // outside every column), with Shift and Ctrl/Command.
  void click_select(std::uint64_t d, std::optional<std::size_t> column, bool shift, bool ctrl);
  // A cell-mode drag over display row d and the column under the pointer.
  void drag_select_to(std::uint64_t d, std::optional<std::size_t> column);
  // The secondary click keeps a selected row's selection and replaces an
  // unselected one.
  void context_select(std::uint64_t d);
  // Escape during one of the table's pointer gestures, or the Context's
  // cancel of a drag the table started: the gesture ends without effect.
  [[nodiscard]] bool gesture_cancelled(const welmo_core::context::Context& ctx) const noexcept;
  // The position of the column in the visible order (0 when absent).
  [[nodiscard]] std::optional<std::size_t> visible_position(std::size_t column) const noexcept;

  // The row action buttons under the pointer and their press feedback.
  void row_action_hit(welmo_core::context::Context& ctx, bool reduced_motion);
  // Body clicks: the gutter, row actions, the drag handle, group headers,
  // the expander, interactive cells, editor entry and selection; the
  // secondary and middle clicks; the drop of a dragged row.
  void body_clicks(welmo_core::context::Context& ctx, TableModel& model);
  // Ends a row drag: a drop on another row becomes the pending move.
  void drop_row();

  // Header hover, column resize and auto-fit, click, drag and drop, the
  // unpin gestures, the filter icon and the column menu; the release step
  // that ends every pointer gesture.
  void header_gestures(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       TableModel& model, welmo_layout::text_sizer::TextSizer& sizer);
  // The slot a dragged column would drop into at x (logical px); none for
  // an invalid column or a region it alone fills.
  [[nodiscard]] std::optional<DropSlot> drop_slot(std::size_t column, float x) const;
  // Slides the dragged column's neighbours aside to show the drop slot;
  // without a drag every offset springs back to 0.
  void drag_preview(welmo_core::context::Context& ctx, bool reduced_motion);
  // Moves the column into the slot at x, pinning or unpinning it.
  void drop_column(std::size_t column, float x, welmo_core::context::Context& ctx);

  // Row border hover, press, double-click reset and drag.
  void row_borders(welmo_core::context::Context& ctx);
  // Heights of the visible rows whose wrap columns need more than one line,
  // measured only when the window or a wrap column's width moved.
  void auto_row_heights(TableModel& model, const welmo_theme::tokens::ThemeTokens& theme,
                        welmo_layout::text_sizer::TextSizer& sizer, FrameArena& arena);

  // Keyboard navigation, select all and copy (only with the keys, rows and
  // the find bar closed).
  void keyboard(welmo_core::context::Context& ctx, TableModel& model);
  // Moves the cursor to display row t (Shift extends from the anchor) and
  // scrolls it into view; the column gives the cell range's position.
  void row_step(std::uint64_t t, bool shift, std::optional<std::size_t> column);
  // Moves the column cursor, scrolling an unpinned column into view.
  void column_step(std::size_t column);
  void scroll_row_into_view(std::uint64_t row);
  // F2: a toggle commits the flipped text, another editor opens.
  void edit_key(TableModel& model, FrameArena& arena, std::optional<std::size_t> column);
  // The open inline editor's pointer and keys, in place of `keyboard`.
  void editor_input(welmo_core::context::Context& ctx, TableModel& model,
                    welmo_layout::text_sizer::TextSizer& sizer, float text_scale);
  // Commits the editor, then opens the next (or, backward, the previous)
  // editable cell in the visible column order, if one is near enough.
  void editor_tab(TableModel& model, FrameArena& arena, bool backward);
  // Closes the editor without a commit and forgets its history.
  void cancel_editor();
  // The editor box in place of its cell's content (device px).
  void paint_editor(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextEngine& engine, float content_x, float content_w, float row_y,
                    float row_h, const std::array<float, 4>& cell_clip);
  // The filter row: a press opens or ends a box's editing, then the
  // edited box takes the frame's typing and the filter follows at once.
  void filter_row_input(welmo_core::context::Context& ctx, TableModel& model);
  // Starts editing the column's filter box with its text filter's text.
  void begin_filter_edit(std::size_t column);
  void paint_filter_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        welmo_layout::text_sizer::TextEngine& engine);
  // The find bar's buttons and query (while it is open).
  void find_bar_input(welmo_core::context::Context& ctx, TableModel& model);
  // Moves the cursor (and the only selected row) to the next or previous
  // match and jumps there; nothing without matches.
  void go_to_match(bool next);
  // Closes the find bar; a view filtered to the matches shows all rows again.
  void close_find(TableModel& model, FrameArena& arena);
  void paint_find_bar(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                      welmo_layout::text_sizer::TextEngine& engine);
  // The context menu's items for its target column, in menu order.
  [[nodiscard]] std::vector<std::string_view> context_menu_items() const;
  // Runs a context menu item (the menu is closed first).
  void context_menu_action(std::string_view item, welmo_core::context::Context& ctx, TableModel& model,
                           welmo_layout::text_sizer::TextSizer& sizer);
  // The column chooser: keys, its rows and their actions.
  void column_menu(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                   welmo_layout::text_sizer::TextEngine& engine);
  // The quick picker under an open choice, colour or date editor.
  void cell_editor_popup(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         welmo_layout::text_sizer::TextEngine& engine);
  // The table's popups, above everything it draws: column, context and
  // aggregate menus, then the cell editor's picker.
  void popups(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
              welmo_layout::text_sizer::TextEngine& engine);
  // Key 19: the row alone is selected and a parent toggles.
  void activate_row(std::uint64_t row, TableModel& model);

  // Resets the display order to the identity unless it holds every column
  // index exactly once; true when it was reset.
  bool check_column_order();

  // Puts the selected rows (or the cell range in cell mode) of the visible
  // columns on the context's outgoing clipboard text, tab-separated and raw,
  // and starts the copy feedback. Nothing happens without a selected row.
  void copy_rows(welmo_core::context::Context& ctx, TableModel& model, bool with_header);
};

// Lines of a text wrapped word by word at the width (logical px, regular
// weight); at least 1.
[[nodiscard]] std::uint32_t wrapped_line_count(std::string_view text, float width, float size,
                                               welmo_layout::text_sizer::TextSizer& sizer);

// Copying stops after this many rows.
inline constexpr std::size_t kCopyRowLimit = 50000;
inline constexpr float kCopyFlash = 1.0f;
inline constexpr float kCopiedSeconds = 1.2f;

// Whether the widget with this id lay above the table node last frame: on a
// higher layer, or on the same layer later in the paint order. False for 0,
// the table itself and ids without a record.
[[nodiscard]] bool covered_by(const welmo_core::context::Context& ctx, std::uint64_t table_id, std::uint64_t id);

// The table's one call per frame: show, post-pass, and a copy of the
// frame's response.
[[nodiscard]] MegaTableResponse mega_table(MegaTableState& state, welmo_core::context::Context& ctx,
                                           const welmo_theme::tokens::ThemeTokens& theme, TableModel& model,
                                           welmo_layout::text_sizer::TextEngine& engine);

// Frame steps are clamped to this range (s); a first frame or a clock that
// did not advance steps by kFallbackDt.
inline constexpr float kMinFrameDt = 1.0f / 240.0f;
inline constexpr float kMaxFrameDt = 0.05f;
inline constexpr float kFallbackDt = 1.0f / 120.0f;
inline constexpr float kRejectShake = 14.0f;

// ---- export ----

// Rows between two resets of the model's arena during an export.
inline constexpr std::uint64_t kExportResetRows = 256;
// The export's buffer goes to the sink whenever it holds this much.
inline constexpr std::size_t kExportFlushBytes = 16384;
// export_to_string reserves at most this much up front.
inline constexpr std::size_t kExportReserveLimit = 4194304;

// Writes the shown rows (display order; the selected ones with
// selection_only) of the visible columns (display order) into the sink.
// Returns the number of rows written, or the sink's error, which ends the
// export.
[[nodiscard]] std::expected<std::uint64_t, SinkError> export_table(const MegaTableState& state, TableModel& model,
                                                                   ExportFormat format, const ExportOptions& options,
                                                                   bool include_header, bool selection_only,
                                                                   FrameArena& arena, ByteSink& sink);
// The same export as text; bytes that are not valid UTF-8 give "".
[[nodiscard]] std::string export_to_string(const MegaTableState& state, TableModel& model, ExportFormat format,
                                           const ExportOptions& options, bool include_header, bool selection_only,
                                           FrameArena& arena);

// ---- painting ----

// One cell handed to the cell value painter; rectangles in device px.
struct CellPaintInput {
  bool dimmed = false;
  std::array<float, 4> content{};   // x, y, width, height (x after the tree indent)
  std::array<float, 4> text_box{};  // the content inset 10 s left, 16 s narrower
  std::array<float, 4> clip{};      // x0, y0, x1, y1
  float text_size = 12.5f;          // logical
  float scale = 1.0f;
  bool hovered = false;
  bool star_hovered = false;
  std::uint8_t hovered_star = 0;  // 1-based
  bool flashed = false;
  float wrap = 0.0f;  // 1 when the column wraps its texts
};

// Paints a cell's value by its kind: shapes into the list, texts through the
// engine into the same list. Kinds above the last are painted as text.
void paint_cell_value(const CellValue& value, const CellPaintInput& in, const welmo_theme::tokens::ThemeTokens& theme,
                      welmo_layout::text_sizer::TextEngine& engine, std::vector<welmo_math::draw_cmd::DrawCmd>& list);
// Greedy word wrap into the box (device px), one text run per line; size is
// logical. Lines stop at the box's bottom.
void draw_wrapped_text(std::string_view text, const std::array<float, 4>& box, const std::array<float, 4>& clip,
                       std::uint32_t colour, float size, float scale, welmo_layout::text_sizer::TextEngine& engine,
                       std::vector<welmo_math::draw_cmd::DrawCmd>& list);
// Two line segments from a tip ahead of the centre; angle 0 points right,
// pi/2 down.
void draw_chevron(float cx, float cy, float size, float angle, const std::array<float, 4>& clip, std::uint32_t colour,
                  float width, std::vector<welmo_math::draw_cmd::DrawCmd>& list);
// The card layout's line buffer: whole characters appended while they fit.
using ClippedLine = welmo_table::text_units::FixedText256;
inline bool append_clipped(ClippedLine& buffer, std::string_view text) noexcept { return buffer.append(text); }

// ---- editor texts ----

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" (the "#" optional, any case).
[[nodiscard]] std::optional<Rgba> parse_color_text(std::string_view text) noexcept;
// "year-month-day" of a real calendar day; signs as "+2024-+2-+3" allowed.
[[nodiscard]] std::optional<DateParts> parse_date_text(std::string_view text) noexcept;
// Days the date picker shows for a month; 30 for a month out of 1..12.
[[nodiscard]] std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) noexcept;
// "YYYY-MM", the year padded to four characters with its sign.
[[nodiscard]] std::string month_title(std::int32_t year, std::uint8_t month);
[[nodiscard]] std::optional<std::uint8_t> parse_hex_pair(char high, char low) noexcept;

// ---- column layout persistence ----

inline constexpr std::string_view kOrderKey = "col_order";
inline constexpr std::string_view kVisibleKey = "col_visible";
inline constexpr std::string_view kWidthsKey = "col_widths";
inline constexpr std::string_view kPinnedKey = "col_pinned";

// Persisted value items, trimmed of white space first; none when invalid.
[[nodiscard]] std::optional<bool> parse_visible(std::string_view item) noexcept;
[[nodiscard]] std::optional<std::uint8_t> parse_pin(std::string_view item) noexcept;
// Any decimal 32-bit float, "inf" and "nan" included (callers drop those).
[[nodiscard]] std::optional<float> parse_width(std::string_view item) noexcept;

struct MegaTable {
  // The frame body: keeps the per-column arrays in step, restores the
  // layout once, refreshes the view from the model, advances the fades and
  // springs and opens the table's node.
  static void show(MegaTableState& state, welmo_core::context::Context& ctx,
                   const welmo_theme::tokens::ThemeTokens& theme, TableModel& model, welmo_layout::text_sizer::TextEngine& engine);
  // After the frame: hands the frame's structural requests to the model in
  // the order expand/collapse all, toggle, move, then the cell commit.
  static void post_frame(MegaTableState& state, TableModel& model);
  // Writes the column layout into the UI memory under the persistence key;
  // nothing without a key. An unchanged layout leaves the store clean.
  static void persist_columns(const MegaTableState& state, welmo_core::context::Context& ctx);
  static void persist_columns(const MegaTableState& state, welmo_core::ui_memory::MemoryStore& memory);
  // Reads the layout back once per state; malformed items are skipped and a
  // list whose length does not match the columns is ignored.
  static void restore_columns(MegaTableState& state, const welmo_core::ui_memory::MemoryStore& memory);
};

// Sorts `rows` (model rows) by the state's keys; in tree mode the blocks
// that start at top-level rows move as a whole. Keys naming no column are
// ignored; with none left the rows keep their order.
void sort_rows(const MegaTableState& state, std::vector<std::uint32_t>& rows, bool tree_mode, TableModel& model,
               FrameArena& arena);

}  // namespace welmo_table::table
