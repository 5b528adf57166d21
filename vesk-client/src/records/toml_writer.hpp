#pragma once
// A small TOML emitter for the client's own settings files. It writes what
// it is told in the order it is told, so the files keep their field order;
// toml++ is used for reading only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_client::records::toml_writer {

class TomlWriter {
 public:
  // `key = "text"`; a text holding a line break becomes a multi-line string.
  void string(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);
  void unsigned_int(std::string_view key, std::uint64_t value);
  // Zero or one element on one line; more one per line, indented by four
  // spaces, each followed by a comma.
  void string_array(std::string_view key, const std::vector<std::string>& values);
  void empty_array(std::string_view key);
  // "[name]" / "[[name]]"; a blank line separates it from earlier content.
  void table(std::string_view name);
  void array_table(std::string_view name);

  // False when a text was not UTF-8 (TOML cannot hold it); the text is then
  // not to be used.
  bool ok() const { return ok_; }
  std::string take() { return std::move(out_); }

 private:
  void key(std::string_view k);
  void value_string(std::string_view s, bool multiline_allowed = true);
  void section_break();

  std::string out_;
  bool ok_ = true;
};

}  // namespace vesk_client::records::toml_writer
