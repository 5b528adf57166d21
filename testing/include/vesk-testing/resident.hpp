#pragma once
// This process's resident size as the kernel counts it, for tests that check
// memory is let go.

#include <cstddef>
#include <fstream>
#include <string>

namespace vesk_testing {

// The file-backed part (mapped files: the program, a database's map), in KiB;
// 0 when the kernel does not say.
inline std::size_t resident_file_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssFile:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

}  // namespace vesk_testing
