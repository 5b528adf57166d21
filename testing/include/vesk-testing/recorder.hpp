#pragma once
// Stand-in programs for tests that start other programs: a shell script
// that records the arguments it was started with.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk_testing {

// Writes an executable script at `program` that writes its arguments, one a
// line, to `record` (through a temporary file renamed over it, so a reader
// never sees half a record).
void write_recorder(const std::filesystem::path& program, const std::filesystem::path& record);

// The record once the program has written it (it runs detached); none when
// it has not appeared within 20 s.
std::optional<std::string> wait_record(const std::filesystem::path& record);

}  // namespace vesk_testing
