#pragma once
// File removal inside the content store. A removal that fails is logged, never
// returned: the store's next opening sweeps what is left behind.

#include <filesystem>
#include <string_view>

namespace vesk_cas::files {

// Removes the file. A file that is already gone is fine; any other failure is
// a WARN event "Failed to remove CAS file" (target vesk_cas, fields path,
// context, error).
void remove_cas_file(const std::filesystem::path& path, std::string_view context);

// Owns a staging file: unless disarmed (after it was renamed into place),
// letting go of the guard removes it with the context "cleaning up temporary file".
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)), armed_(true) {}
  ~TempFileGuard() { release(); }
  TempFileGuard(TempFileGuard&& other) noexcept
      : path_(std::move(other.path_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  TempFileGuard& operator=(TempFileGuard&& other) noexcept {
    if (this != &other) {
      release();
      path_ = std::move(other.path_);
      armed_ = other.armed_;
      other.armed_ = false;
    }
    return *this;
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::filesystem::path& path() const { return path_; }

  // Removes the file now (when armed) and disarms.
  void release();

 private:
  std::filesystem::path path_;
  bool armed_ = false;
};

}  // namespace vesk_cas::files
