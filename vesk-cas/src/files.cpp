/*
 * Removes CAS files on a best-effort basis: a file already missing counts as removed, and other
 * failures become a warning event, not an error.
 */
#include "vesk-cas/files.hpp"

#include "oslayer/events.hpp"
#include "oslayer/file.hpp"

namespace vesk_cas::files {

void remove_cas_file(const std::filesystem::path& path, std::string_view context) {
  auto removed = oslayer::file::remove_file(path);
  if (removed || removed.error().kind == oslayer::IoErrorKind::NotFound) return;
  oslayer::events::warn("vesk_cas", "Failed to remove CAS file",
                        {{"path", path.string()},
                         {"context", std::string(context)},
                         {"error", removed.error().text}});
}

void TempFileGuard::release() {
  if (!armed_) return;
  // Disarmed first, so a repeated release does nothing, even after a failed removal.
  armed_ = false;
  remove_cas_file(path_, "cleaning up temporary file");
}

}  // namespace vesk_cas::files
