#pragma once
// Field writers of the table's text export (CSV, TSV, JSON, Markdown) and the
// options and byte sink the export driver (table.hpp) writes through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace welmo_table::export_fields {

enum class ExportFormat : std::uint8_t { Csv = 0, Tsv = 1, Json = 2, Markdown = 3 };

struct ExportOptions {
  std::string_view line_ending = "\n";  // after every CSV, TSV and Markdown line
  std::string_view empty_text;          // written in place of an empty field
  char32_t delimiter = U',';            // CSV only; TSV always uses the tab
  bool guard_formulas = false;          // an apostrophe before formula-like fields
};

struct SinkError {
  std::string message;
};

// Where an export appends its bytes. An append may fail (a full disk, a
// closed pipe); the export then stops and reports the error.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual std::expected<void, SinkError> append(std::string_view bytes) = 0;
  // A sink that is itself a growable string may offer it, so the export
  // writes into it directly instead of staging every byte twice.
  [[nodiscard]] virtual std::string* direct_buffer() noexcept { return nullptr; }
};

// A sink into a caller-owned growable string; never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  [[nodiscard]] std::expected<void, SinkError> append(std::string_view bytes) override;
  [[nodiscard]] std::string* direct_buffer() noexcept override { return &out_; }

 private:
  std::string& out_;
};

// Whether a spreadsheet would read the field as a formula: its first byte
// is tab, CR, "+", "-", "=" or "@", or its first character after leading
// Unicode white space is one of the last four.
[[nodiscard]] bool looks_like_formula(std::string_view text) noexcept;

// Each appends one field to out. An empty text is replaced by the options'
// empty_text first.
void escape_csv_field(std::string_view text, const ExportOptions& options, std::string& out);
void escape_tsv_field(std::string_view text, const ExportOptions& options, std::string& out);
// The JSON string literal of the text, quotes included.
void escape_json_string(std::string_view text, std::string& out);

}  // namespace welmo_table::export_fields
