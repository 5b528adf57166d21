/*
 * Writes a small shell script that stands in for a program and records its arguments, one per
 * line, for a test to wait for and read.
 */
#include "vesk-testing/recorder.hpp"

#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_testing {

namespace {

// The text as one single-quoted shell word.
std::string shell_quoted(const std::string& text) {
  // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

void write_recorder(const std::filesystem::path& program, const std::filesystem::path& record) {
  const std::string target = shell_quoted(record.string());
  const std::string temporary = shell_quoted(record.string() + ".tmp");
  // The rename within one folder makes the record appear complete, so wait_record may read it as
  // soon as it exists.
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + temporary + " && mv " + temporary + " " + target + "\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::optional<std::string> wait_record(const std::filesystem::path& record) {
  if (!eventually([&] { return std::filesystem::exists(record); })) return std::nullopt;
  return read_file(record);
}

}  // namespace vesk_testing
