#pragma once
// A fresh folder under the system temporary folder, removed with everything in
// it when the object goes out of scope.

#include <filesystem>
#include <string_view>

namespace vesk_testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vesk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesk_testing
