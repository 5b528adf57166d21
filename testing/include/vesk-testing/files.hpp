#pragma once
// Whole-file helpers for test set-up and checks. They throw std::runtime_error
// on failure, which GoogleTest reports as a failed test.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_testing {

// Creates or truncates the file (and its missing parent folders).
void write_file(const std::filesystem::path& path, std::string_view text);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Deterministic bytes (byte i = i mod 251), handy for payloads of any size.
std::vector<std::uint8_t> pattern_bytes(std::size_t size);

}  // namespace vesk_testing
