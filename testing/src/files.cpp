/*
 * Reads and writes whole files for tests and makes predictable content for them. Failures to open
 * or write throw, so a test does not go on with missing data.
 */
#include "vesk-testing/files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vesk_testing {

namespace {

// Makes missing parent folders and replaces an existing file.
void write_raw(const std::filesystem::path& path, const char* data, std::size_t size) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  // Checked after close(), because buffered data may reach the file only then and a full disk
  // would show up no earlier.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_raw(path, text.data(), text.size());
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  write_raw(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string s = read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The period 251 is no divisor of a power of two, so blocks at such offsets differ: byte 0 is 0,
// but byte 256 is 5.
std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

}  // namespace vesk_testing
