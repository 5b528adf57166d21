/*
 * Builds the text previews for a conflicted file's three versions: mine, base and theirs. Each
 * path goes through snapshot_lines, which returns either a bounded number of shortened lines or a
 * single message when the file is missing, unreadable, binary or empty. The three results form a
 * column set that is cached per conflict path and rebuilt when the language changes. The remaining
 * helpers choose the wizard step, judge the merge tool setting, strip leading slashes and compare
 * lines.
 */
#include "vesk-client-ui/ui/conflicts/snapshot.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::conflicts {
namespace snapshot_impl {

std::vector<std::string> one(std::string line) {
  std::vector<std::string> out;
  out.push_back(std::move(line));
  return out;
}

std::string_view pick(bool portuguese, std::string_view en, std::string_view pt) { return portuguese ? pt : en; }

// The first `limit` scalars of valid UTF-8 text.
std::string_view cut_scalars(std::string_view line, std::size_t limit) {
  // Counts scalars, not bytes, so a character is never split: a limit of 2 on "éab" keeps three
  // bytes. The text must already be valid UTF-8.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < line.size(); ++n) oslayer::utf8::next(line, pos);
  return line.substr(0, pos);
}

}  // namespace snapshot_impl

using snapshot_impl::cut_scalars;
using snapshot_impl::one;
using snapshot_impl::pick;

std::vector<std::string> snapshot_lines(const std::optional<std::string>& path, bool pt) {
  if (!path || oslayer::text::trim_unicode_space(*path).empty())
    return one(std::string(pick(pt, "No sidecar snapshot available.", "Snapshot não disponível.")));
  const std::filesystem::path p(*path);
  const auto st = oslayer::file::status(p);
  if (!st || !st->exists()) return one(std::string(pick(pt, "Snapshot not staged on disk.", "Snapshot ausente no disco.")));
  const welmo::formats::ByteSize size{st->size};
  const auto unreadable = [&] { return one(fmt::format("{} ({})", *path, size)); };
  // Only a regular file is read, and what was opened is checked again: the
  // path may have been swapped for a FIFO or a device since the stat.
  if (!st->is_regular()) return unreadable();
  // On POSIX systems a blocking open of a FIFO would wait for a writer; the non-blocking mode
  // returns, so the check on the opened file can run.
  auto file = oslayer::file::File::open(p, oslayer::file::OpenMode::ReadOnlyNonBlocking);
  if (!file) return unreadable();
  const auto opened = file->status();
  if (!opened || !opened->is_regular()) return unreadable();

  std::array<std::uint8_t, kSnapshotReadBytes> buf{};
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // the file ends. The fixed buffer bounds the work on huge files.
  while (got < buf.size()) {
    auto n = file->read(std::span(buf).subspan(got));
    if (!n || *n == 0) break;  // a read error keeps what was read
    got += *n;
  }
  (void)file->close();
  const std::string_view bytes(reinterpret_cast<const char*>(buf.data()), got);
  // A zero byte is valid UTF-8, so it needs its own test. This check must stay ahead of the line
  // splitting, because cut_scalars relies on valid text.
  if (bytes.find('\0') != std::string_view::npos || !oslayer::utf8::is_valid(bytes))
    return one(fmt::format("{} · {}", pick(pt, "Binary asset", "Asset binário"), size));

  std::vector<std::string> lines;
  std::string_view rest = bytes;
  while (!rest.empty() && lines.size() < kSnapshotLines) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // A carriage return is removed only as part of a CRLF ending: "a\r\nb" gives "a" and "b",
    // while one at the very end without a line feed is kept.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(cut_scalars(line, kSnapshotLineScalars));
  }
  // Reached when no bytes were read. A file holding just a line feed gives one empty line instead
  // of this message.
  if (lines.empty()) return one(std::string(pick(pt, "(empty file)", "(arquivo vazio)")));
  return lines;
}

SnapshotColumns build_snapshot_columns(const commands::ConflictRow& entry, bool pt) {
  SnapshotColumns cols;
  std::optional<std::string> mine = entry.local_copy;
  if (mine) {
    const auto st = oslayer::file::status(std::filesystem::path(*mine));
    // A recorded local copy that is gone from disk falls back to the working file, as does an
    // entry with no copy at all.
    if (!st || !st->exists()) mine = entry.local_path;
  } else {
    mine = entry.local_path;
  }
  cols.mine = snapshot_lines(mine, pt);
  cols.base = snapshot_lines(entry.base_copy, pt);
  cols.theirs = snapshot_lines(entry.remote_copy, pt);
  cols.portuguese = pt;
  return cols;
}

// Returns a reference into the cache, valid until that entry is erased; inserting others doesn't
// move it. The key is the path alone, so later changes on disk show up only after the caller
// removes the entry or the language flips.
const SnapshotColumns& cached_snapshot_columns(std::unordered_map<std::string, SnapshotColumns>& cache,
                                               const commands::ConflictRow& entry, bool pt) {
  auto it = cache.find(entry.path);
  if (it == cache.end()) return cache.emplace(entry.path, build_snapshot_columns(entry, pt)).first->second;
  if (it->second.portuguese != pt) it->second = build_snapshot_columns(entry, pt);
  return it->second;
}

// Step 3 means no conflicts are left, 1 that at least one row has side files, and 2 that rows
// remain but none has them.
std::size_t conflicts_step(std::span<const commands::ConflictRow> conflicts) {
  if (conflicts.empty()) return 3;
  return std::ranges::any_of(conflicts, &commands::ConflictRow::has_side_files) ? 1 : 2;
}

bool merge_tool_unconfigured(std::string_view tool) {
  const std::string_view t = oslayer::text::trim_unicode_space(tool);
  return t.empty() || tool.starts_with("internal") || tool.starts_with("builtin");
}

std::string_view explorer_repo_path(std::string_view path) noexcept {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// Compares by position, so an inserted line also marks shifted lines after it. An index past the
// end of either side gives false, which leaves the longer side's extra lines unmarked.
bool snapshot_line_differs(std::span<const std::string> lines, std::span<const std::string> compare, bool compare_on,
                           std::size_t i) {
  return compare_on && i < lines.size() && i < compare.size() && lines[i] != compare[i];
}

}  // namespace vesk_client_ui::ui::conflicts
