/*
 * Makes a uniquely named folder for a test and removes it with all its content when the object
 * goes.
 */
#include "vesk-testing/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vesk_testing {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / std::string(prefix)).string();
  tmpl += "-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in tmpl, so path_ is taken afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; give write access back so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its rights before the iterator steps into it. With nofollow, a link's target
    // outside the folder is left alone.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ec);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vesk_testing
